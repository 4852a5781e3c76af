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

# Ctrl-C while the SVF file is written over an old one named in the device namespace: the old
# file stays whole, or the run was in its last moments and the new one is whole; never a part.
awk 'BEGIN { for (a = 0; a < 139264; a += 16) {
    if (a % 65536 == 0) { h = a / 65536; printf ":02000004%04X%02X\n", h, (256 - 6 - h) % 256 }
    printf ":10%04X0000000000000000000000000000000000%02X\n", a % 65536,
        (256 - (16 + int(a % 65536 / 256) + a % 256) % 256) % 256 }
    print ":00000001FF" }' >whole.hex
"$linux" -dxmega128a1 -pf -vf -ifwhole.hex -ovwhole.svf || fail "the Linux build writes no whole.svf"
printf 'old\r\n' >old.svf
env --default-signal=INT "$wine" "$exe" -dxmega128a1 -pf -vf -ifwhole.hex \
    "-ov\\\\.\\$(windows_path "$work/old.svf")" </dev/null >written.out 2>&1 &
pid=$!
for ((wait = 0; wait < 4000; wait++)); do
    compgen -G '.old.svf.*' >/dev/null || ! cmp -s <(printf 'old\r\n') old.svf && break
    sleep 0.002
done
kill -INT "$pid" 2>/dev/null
wait "$pid"
rc=$?
[ "$wait" -lt 4000 ] || fail "Ctrl-C while writing: the run never wrote"
# A run that got the signal ends with 3; one that had finished before it, with 0.
if cmp -s <(printf 'old\r\n') old.svf; then
    [ "$rc" -ne 0 ] || fail "Ctrl-C while writing: exit code 0 and old.svf as it was"
elif ! cmp -s whole.svf old.svf; then
    fail "Ctrl-C while writing: old.svf is neither the old file nor the whole new one" \
        "($(wc -c <old.svf) bytes, exit code $rc)"
fi
left=$(compgen -G '.old.svf*')
[ -n "$left" ] && fail "Ctrl-C while writing: left $left"
rm whole.hex whole.svf old.svf

# A disk that fills in the middle of the file: a small file system of its own, mounted in a
# namespace of the test's, where Linux fails too. The wine server opens the files, so wine
# there needs a server of its own, and so a prefix of its own: a light copy of the test's, one
# for each namespace, as a server outlives its last process for a while.
own_prefix() {
    mkdir -p "$1"
    cp -a "$WINEPREFIX"/{dosdevices,*.reg,.update-timestamp} "$1"/
    ln -s "$WINEPREFIX/drive_c" "$1/drive_c"
}
mkdir -p full/linux full/windows
if unshare -rm true 2>/dev/null; then
    own_prefix full/prefix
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

    # The same over an old file named in the device namespace (\\.\Z:\...): it is replaced
    # as any file is, so the full disk leaves it whole and nothing beside it.
    mkdir -p namespace
    own_prefix namespace.prefix
    # shellcheck disable=SC2016 # expanded by the inner shell
    keep='mount -t tmpfs -o size=32k tmpfs "$1" && printf "old\r\n" >"$1/old.svf" && dir=$1 &&
        shift && "$@"; rc=$?; ls -A "$dir" >namespace.files; cat "$dir/old.svf" >namespace.old
        exit $rc'
    WINEPREFIX=$work/namespace.prefix unshare -rm sh -c "$keep" sh namespace "$wine" "$exe" \
        -dxmega128a1 -pf -ifin.hex "-ov\\\\.\\$(windows_path "$work/namespace/old.svf")" \
        >namespace.out 2>&1
    rc=$?
    [ "$rc" -eq 1 ] || fail "device namespace, full disk: exit code $rc: $(cat -A namespace.out)"
    grep -q 'No space left on device$' namespace.out ||
        fail "device namespace, full disk: [$(cat -A namespace.out)]"
    [ "$(cat namespace.files)" = old.svf ] && cmp -s <(printf 'old\r\n') namespace.old ||
        fail "device namespace, full disk: left $(cat namespace.files), old.svf [$(cat -A namespace.old)]"

    # A folder where no file can be made (no inode left) is named as typed, as on Linux.
    mkdir -p inodes/linux inodes/windows
    own_prefix inodes.prefix
    # shellcheck disable=SC2016 # expanded by the inner shell
    no_inode='mkdir -p "$1/d" && mount -t tmpfs -o size=64k,nr_inodes=2 tmpfs "$1/d" &&
        printf "old\r\n" >"$1/d/out.svf" && cp in.hex "$1" && cd "$1" && shift &&
        "$@" -dxmega128a1 -pf -ifin.hex -ovd/out.svf'
    unshare -rm sh -c "$no_inode" sh inodes/linux "$linux" >inodes.linux 2>&1
    linux_rc=$?
    WINEPREFIX=$work/inodes.prefix unshare -rm sh -c "$no_inode" sh inodes/windows "$wine" "$exe" \
        >inodes.windows 2>&1
    rc=$?
    [ "$rc" -eq "$linux_rc" ] || fail "no inode: exit code $rc, Linux $linux_rc"
    cmp -s inodes.linux inodes.windows ||
        fail "no inode: [$(cat -A inodes.windows)], Linux [$(cat -A inodes.linux)]"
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
