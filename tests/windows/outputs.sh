#!/usr/bin/env bash
# What tolvane.exe promises about its output beyond the names: runs writing one name at once
# each succeed and leave one run's whole file, a run stopped by Ctrl-C never exits with 0,
# and a full disk and a closed pipe are told in the words the Linux build uses.
#   outputs.sh WINE_LOADER TOLVANE_EXE LINUX_TOLVANE EXAMPLES_DIR WORK_DIR
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"
: "${WINEPREFIX:?the full-disk case copies the wine prefix that WINEPREFIX names}"

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
cp "$examples/atxmega128a1-blink.hex" in.hex
"$linux" -dxmega128a1 -pf -vf -ifin.hex -ovreference.svf || fail "the Linux build writes no reference"

# Four runs at once writing one name, five times over.
for round in 1 2 3 4 5; do
    for run in 1 2 3 4; do
        ("$wine" "$exe" -dxmega128a1 -pf -vf -ifin.hex -ovshared.svf >"run$run.out" 2>&1
            echo $? >"run$run.rc") &
    done
    wait
    for run in 1 2 3 4; do
        [ "$(cat "run$run.rc")" = 0 ] ||
            fail "concurrent round $round, run $run: exit code $(cat "run$run.rc"): $(cat "run$run.out")"
    done
    cmp -s reference.svf shared.svf || fail "concurrent round $round: shared.svf holds other bytes"
done
left=$(compgen -G '.*.tmp')
[ -n "$left" ] && fail "concurrent runs left $left"

# Ctrl-C while the run reads its HEX file, before the SVF file exists. A background job of a
# script ignores SIGINT unless told otherwise, hence env.
yes ':1000000011111111111111111111111111111111E0' | head -n 1000000 >big.hex
echo ':00000001FF' >>big.hex
env --default-signal=INT "$wine" "$exe" -dxmega128a1 -pf -ifbig.hex -ovstopped.svf \
    </dev/null >stopped.out 2>&1 &
pid=$!
for ((wait = 0; wait < 2000; wait++)); do
    [[ $(readlink "/proc/$pid/fd/"* 2>/dev/null) == *"$work/big.hex"* ]] && break
    sleep 0.005
done
kill -INT "$pid"
wait "$pid"
rc=$?
[ "$wait" -lt 2000 ] || fail "Ctrl-C: the run never had big.hex open"
[ "$rc" -ne 0 ] || fail "Ctrl-C: exit code 0"
left=$(compgen -G '*stopped.svf*'; compgen -G '.stopped.svf*')
[ -n "$left" ] && fail "Ctrl-C: left $left"
rm big.hex

# A disk that fills in the middle of the file: a small file system of its own, mounted in a
# namespace of the test's, where Linux fails too. The wine server opens the files, so wine
# there needs a server of its own, and so a prefix of its own: a light copy of the test's.
mkdir -p full/linux full/windows full/prefix
if unshare -rm true 2>/dev/null; then
    cp -a "$WINEPREFIX"/{dosdevices,*.reg,.update-timestamp} full/prefix/
    ln -s "$WINEPREFIX/drive_c" full/prefix/drive_c
    # shellcheck disable=SC2016 # expanded by the inner shell
    fill='mount -t tmpfs -o size=32k tmpfs "$1" && cp in.hex "$1" && cd "$1" && shift &&
        "$@" -dxmega128a1 -pf -ifin.hex -ovfull.svf; rc=$?; ls -A; exit $rc'
    unshare -rm sh -c "$fill" sh full/linux "$linux" >full.linux 2>&1
    linux_rc=$?
    WINEPREFIX=$work/full/prefix unshare -rm sh -c "$fill" sh full/windows "$wine" "$exe" \
        >full.windows 2>&1
    rc=$?
    [ "$rc" -eq "$linux_rc" ] || fail "full disk: exit code $rc, Linux $linux_rc"
    cmp -s full.linux full.windows ||
        fail "full disk: [$(cat -A full.windows)], Linux [$(cat -A full.linux)]"
else
    echo "SKIP: full disk: no mount namespace for the test (unshare -rm)"
fi

# A pipe whose reader is gone: the help text cannot be written. (Linux ends by SIGPIPE.)
mkfifo pipe
exec {reader}<>pipe
exec {writer}>pipe
exec {reader}<&-
"$wine" "$exe" 1>&"$writer" 2>pipe.err
rc=$?
exec {writer}>&-
[ "$rc" -eq 1 ] || fail "closed pipe: exit code $rc"
[ "$(cat pipe.err)" = 'tolvane: write standard output: Broken pipe' ] ||
    fail "closed pipe: [$(cat -A pipe.err)]"

echo "concurrent runs, Ctrl-C, full disk and closed pipe: $failures failed"
[ "$failures" -eq 0 ]
