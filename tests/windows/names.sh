#!/usr/bin/env bash
# Names as the user typed them, from the command line to the file system and back into the
# messages. Each case runs tolvane.exe through the launcher built beside it, which hands over
# an exact UTF-16 command line, and the Linux build with the arguments that line must give;
# the two runs must give the same exit code, the same messages and the same files, and the
# file named last must exist afterwards with the bytes it must hold. Nothing may appear beside
# the two folders, as a name escaping its folder would.
#   names.sh WINE_LOADER TOLVANE_EXE LINUX_TOLVANE EXAMPLES_DIR WORK_DIR
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"
launch=${exe%/*}/tolvane_launch.exe
hex=$examples/atxmega128a1-blink.hex
: "${WINEPREFIX:?the serial port cases change the wine prefix that WINEPREFIX names}"

# A folder name that makes the path of out.svf in the case path-250 250 characters long as
# Windows spells it: the name fits the plain calls, the temporary file beside it does not.
path250=$(windows_path "$work/path-250/windows/")
fill250=$(printf 'f%.0s' $(seq $((250 - ${#path250} - 8))))
# A name of 250 characters, whose temporary file's name must be cut short.
name250=$(printf 'n%.0s' $(seq 246)).svf
# A file's path spelled in the device namespace, \\.\Z:\...: the file, no device.
device_namespace=\\\\.\\$(windows_path "$work")
# Past what the plain calls take: two folders of 150 characters.
long=$(printf 'l%.0s' $(seq 150))
long_absolute=$(windows_path "$work/path-long-prefix/windows/")$long\\$long

# name | setup (see make_folders; "NAME%DEVICE" also makes the wine prefix's DEVICE the file
# NAME of the Windows folder) | the command line after the program's name | the arguments it
# gives, split at "|" | the file that must exist afterwards: "NAME" holding the SVF file of the
# example, "NAME<hex" or "NAME<old" holding what the setup put there; or "-"
cases=(
    in-latin1 'é.hex<hex' '-dxmega128a1 -pf -ifé.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifé.hex|-ovout.svf' out.svf
    in-cp1252 'v1–2.hex<hex' '-dxmega128a1 -pf -ifv1–2.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifv1–2.hex|-ovout.svf' out.svf
    in-euro 'x€.hex<hex' '-dxmega128a1 -pf -ifx€.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifx€.hex|-ovout.svf' out.svf
    in-caron 'Škoda.hex<hex' '-dxmega128a1 -pf -ifŠkoda.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifŠkoda.hex|-ovout.svf' out.svf
    in-cjk '日本.hex<hex' '-dxmega128a1 -pf -if日本.hex -ovout.svf'
    '-dxmega128a1|-pf|-if日本.hex|-ovout.svf' out.svf
    in-folder 'dé/|dé/f.hex<hex' '-dxmega128a1 -pf -ifdé\f.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifdé/f.hex|-ovout.svf' out.svf
    # The user's old file is replaced, not one whose name the code page would make of it.
    out-latin1 'in.hex<hex|old-é.svf<old' '-dxmega128a1 -pf -ifin.hex -ovold-é.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ovold-é.svf' old-é.svf
    out-cp1252 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ovv1–2.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ovv1–2.svf' v1–2.svf
    out-cjk 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ov日本.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ov日本.svf' 日本.svf
    out-folder 'in.hex<hex|dé/' '-dxmega128a1 -pf -ifin.hex -ovdé\x.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ovdé/x.svf' dé/x.svf
    message-cjk '' '-dxmega128a1 -pf -if日本.hex -ovout.svf'
    '-dxmega128a1|-pf|-if日本.hex|-ovout.svf' -
    message-cp1252 'x.hex<hex' '-dxmega128a1 -pf -ifx.hex -ovout.svf -wc–€'
    '-dxmega128a1|-pf|-ifx.hex|-ovout.svf|-wc–€' -
    # The code page's look-alikes: Ω is no O, a full-width quote no quote, an ideographic
    # space no blank and U+2215 no backslash.
    omega-in 'O.hex<hex' '-dxmega128a1 -pf -ifΩ.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifΩ.hex|-ovout.svf' -
    omega-out 'in.hex<hex|O.svf<old' '-dxmega128a1 -pf -ifin.hex -ovΩ.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ovΩ.svf' Ω.svf
    full-width-quotes 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex "-ovabc＂ -s ＂.svf"'
    '-dxmega128a1|-pf|-ifin.hex|-ovabc＂ -s ＂.svf' 'abc＂ -s ＂.svf'
    ideographic-space 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ovideo　-s.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ovideo　-s.svf' 'ideo　-s.svf'
    division-slash 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ov..∕esc.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ov..∕esc.svf' '..∕esc.svf'
    # A character past U+FFFF is a surrogate pair (see launch.cpp for \u), also where a
    # quote stands between its halves.
    pair-out 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ova\uD83D\uDE00.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ova😀.svf' 'a😀.svf'
    pair-quoted 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex "-ova\uD83D"\uDE00.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ova😀.svf' 'a😀.svf'
    # The same file, beside a name whose bytes read as another code page are those of its name.
    same-file 'Ã©.hex<hex|é.hex<hex' '-dxmega128a1 -pf -ifé.hex -ové.hex'
    '-dxmega128a1|-pf|-ifé.hex|-ové.hex' 'é.hex<hex'
    # Device names are no HEX files: reading CON would wait for the console.
    in-nul '' '-dxmega128a1 -pf -ifNUL -ovout.svf' '-dxmega128a1|-pf|-ifNUL|-ovout.svf' -
    in-nul-hex '' '-dxmega128a1 -pf -ifnul.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifnul.hex|-ovout.svf' -
    in-con '' '-dxmega128a1 -pf -ifCON -ovout.svf' '-dxmega128a1|-pf|-ifCON|-ovout.svf' -
    in-drive-nul '' '-dxmega128a1 -pf -ifC:\NUL -ovout.svf'
    '-dxmega128a1|-pf|-ifC:\NUL|-ovout.svf' -
    # As outputs they are written straight, as /dev/null is on Linux; COM1 and AUX are the
    # serial port, here a file.
    out-nul 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ovNUL' '-dxmega128a1|-pf|-ifin.hex|-ov/dev/null' -
    out-nul-lower 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ovnul'
    '-dxmega128a1|-pf|-ifin.hex|-ov/dev/null' -
    out-drive-nul 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ovC:\NUL'
    '-dxmega128a1|-pf|-ifin.hex|-ov/dev/null' -
    out-nul-svf 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ovnul.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ov/dev/null' -
    out-com1 'in.hex<hex|com1.out<old|com1.out%com1' '-dxmega128a1 -pf -ifin.hex -ovCOM1'
    '-dxmega128a1|-pf|-ifin.hex|-ovcom1.out' com1.out
    out-aux-txt 'in.hex<hex|com1.out<old|com1.out%com1' '-dxmega128a1 -pf -ifin.hex -ovaux.txt'
    '-dxmega128a1|-pf|-ifin.hex|-ovcom1.out' com1.out
    # A file's path in the device namespace is that file: read as such, and replaced as an
    # existing file is, not written straight as a device.
    in-device-namespace 'in.hex<hex'
    "-dxmega128a1 -pf -if$device_namespace\\in-device-namespace\\windows\\in.hex -ovout.svf"
    '-dxmega128a1|-pf|-ifin.hex|-ovout.svf' out.svf
    out-device-namespace 'in.hex<hex|old.svf<old'
    "-dxmega128a1 -pf -ifin.hex -ov$device_namespace\\out-device-namespace\\windows\\old.svf"
    '-dxmega128a1|-pf|-ifin.hex|-ovold.svf' old.svf
    # A name that ends in a separator names a folder, not the file before it; on Linux the
    # backslash is part of a name that no file has.
    in-trailing-backslash 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex\ -ovout.svf'
    '-dxmega128a1|-pf|-ifin.hex\|-ovout.svf' -
    in-trailing-slash 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex/ -ovout.svf'
    '-dxmega128a1|-pf|-ifin.hex/|-ovout.svf' -
    # A link stays, and the file it names is replaced.
    link 'in.hex<hex|target.svf<old|link.svf@target.svf' '-dxmega128a1 -pf -ifin.hex -ovlink.svf'
    '-dxmega128a1|-pf|-ifin.hex|-ovlink.svf' target.svf
    link-in-folder 'in.hex<hex|target.svf<old|sub/|sub/rel.svf@../target.svf'
    '-dxmega128a1 -pf -ifin.hex -ovsub\rel.svf' '-dxmega128a1|-pf|-ifin.hex|-ovsub/rel.svf'
    target.svf
    path-250 "$fill250/|$fill250/in.hex<hex|$fill250/out.svf<old"
    "-dxmega128a1 -pf -if$fill250\\in.hex -ov$fill250\\out.svf"
    "-dxmega128a1|-pf|-if$fill250/in.hex|-ov$fill250/out.svf" "$fill250/out.svf"
    name-250 "in.hex<hex|$name250<old" "-dxmega128a1 -pf -ifin.hex -ov$name250"
    "-dxmega128a1|-pf|-ifin.hex|-ov$name250" "$name250"
    path-long "$long/$long/|$long/$long/in.hex<hex|$long/$long/out.svf<old"
    "-dxmega128a1 -pf -if$long\\$long\\in.hex -ov$long\\$long\\out.svf"
    "-dxmega128a1|-pf|-if$long/$long/in.hex|-ov$long/$long/out.svf" "$long/$long/out.svf"
    path-long-prefix "$long/$long/|$long/$long/in.hex<hex|$long/$long/out.svf<old"
    "-dxmega128a1 -pf -if\\\\?\\$long_absolute\\in.hex -ov\\\\?\\$long_absolute\\out.svf"
    "-dxmega128a1|-pf|-if$long/$long/in.hex|-ov$long/$long/out.svf" "$long/$long/out.svf"
)

kinds() {
    (cd "$1" && find . -printf '%y %p\n' | sort)
}

# The bytes the file named by a case's last field must hold.
expected_bytes() {
    case $1 in
    *'<hex') cat "$hex" ;;
    *'<old') printf 'old\r\n' ;;
    *) cat "$work/reference.svf" ;;
    esac
}

# Nothing may appear beside a case's two folders, as a name escaping its folder would.
check_nothing_beside() {
    local beside
    beside=$(cd "$2" && ls -A | grep -v -x -e linux -e windows -e line -e '.*\.std...')
    if [ -n "$beside" ]; then
        fail "$1: written beside its folder: $beside"
    fi
}

rm -rf "$work"
mkdir -p "$work"
"$linux" -dxmega128a1 -pf "-if$hex" "-ov$work/reference.svf" ||
    fail "the Linux build writes no reference"
serial=$(readlink "$WINEPREFIX/dosdevices/com1" || true)
for ((i = 0; i < ${#cases[@]}; i += 5)); do
    name=${cases[i]} setup=${cases[i + 1]} line=${cases[i + 2]} expected=${cases[i + 4]}
    IFS='|' read -r -a arguments <<<"${cases[i + 3]}"
    dir=$work/$name
    make_folders "$dir" "$setup"
    IFS='|' read -r -a items <<<"$setup"
    for item in "${items[@]}"; do
        [[ $item == *%* ]] && ln -sfn "$dir/windows/${item%%%*}" "$WINEPREFIX/dosdevices/${item#*%}"
    done
    printf '%s' "$line" >"$dir/line"

    windows=("$launch" "$(windows_path "$exe")" "$(windows_path "$dir/line")")
    run_both "$name" "$dir" "${arguments[@]}"
    # A link replaced by a file has the same bytes, but not the same kind.
    [ "$(kinds "$dir/linux")" = "$(kinds "$dir/windows")" ] ||
        fail "$name: kinds of files: $(kinds "$dir/windows" | tr '\n' ' ')"
    if [ "$expected" != - ]; then
        file=${expected%<*}
        if [ ! -f "$dir/windows/$file" ]; then
            fail "$name: no $file"
        elif ! cmp -s <(expected_bytes "$expected") "$dir/windows/$file"; then
            fail "$name: $file holds other bytes"
        fi
    fi
    check_nothing_beside "$name" "$dir"
done

# Half of a surrogate pair is no character, and no name holds it: the argument is refused as
# an invalid parameter, shown with U+FFFD in its place, and nothing is written, not even the
# name that U+FFFD would make. No Linux command line gives such text, so the Linux folder is
# not run in: it stays as the setup made it, and the Windows folder must too.
# name | setup (see make_folders) | the command line after the program's name | the line
# on standard output
refused=(
    lone-high 'in.hex<hex|a�.svf<old' '-dxmega128a1 -pf -ifin.hex -ova\uD800.svf'
    'Invalid parameter: -ova�.svf'
    lone-low '' '-dxmega128a1 -pf -if\uDC00.hex -ovout.svf' 'Invalid parameter: -if�.hex'
    reversed-pair 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ova\uDE00\uD83D.svf'
    'Invalid parameter: -ova��.svf'
    pair-split-by-a-blank 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ova\uD83D \uDE00.svf'
    'Invalid parameter: -ova�'
    high-at-the-end 'in.hex<hex' '-dxmega128a1 -pf -ifin.hex -ovout.svf -s\uD83D'
    'Invalid parameter: -s�'
)
for ((i = 0; i < ${#refused[@]}; i += 4)); do
    name=${refused[i]} line=${refused[i + 2]} shown=${refused[i + 3]}
    dir=$work/$name
    make_folders "$dir" "${refused[i + 1]}"
    printf '%s' "$line" >"$dir/line"
    (cd "$dir/windows" && "$wine" "$launch" "$(windows_path "$exe")" "$(windows_path "$dir/line")") \
        >"$dir/windows.stdout" 2>"$dir/windows.stderr"
    rc=$?
    [ "$rc" -eq 2 ] || fail "$name: exit code $rc"
    cmp -s <(printf '%s\r\n' "$shown") "$dir/windows.stdout" ||
        fail "$name: standard output [$(cat -A "$dir/windows.stdout")]"
    [ -s "$dir/windows.stderr" ] && fail "$name: standard error [$(cat -A "$dir/windows.stderr")]"
    diff -r "$dir/linux" "$dir/windows" >/dev/null ||
        fail "$name: files changed: $(diff -rq "$dir/linux" "$dir/windows" 2>&1)"
    check_nothing_beside "$name" "$dir"
done

if [ -n "$serial" ]; then
    ln -sfn "$serial" "$WINEPREFIX/dosdevices/com1"
else
    rm -f "$WINEPREFIX/dosdevices/com1"
fi

# A console window shows the name as typed, not its UTF-8 bytes read in the console's code
# page; CON is that console.
mkdir -p "$work/console"
cp "$hex" "$work/console/in.hex"
in_console() {
    (cd "$work/console" && script -qec "$(printf '%q ' "$wine" "$exe" "$@"); echo \"exit \$?\"" \
        /dev/null)
}
shown=$(in_console -dxmega128a1 -if日本é€.hex -ovout.svf)
[[ $shown == *'Flash hex file not found: 日本é€.hex'* ]] || fail "console: $(cat -A <<<"$shown")"
shown=$(in_console -dxmega128a1 -pf -ifin.hex -ovCON)
[[ $shown == *'TRST OFF;'*'exit 0'* ]] || fail "CON: $(head -c 300 <<<"$shown" | cat -A)"
[ "$(ls -A "$work/console")" = in.hex ] || fail "CON: files $(ls -A "$work/console")"

echo "$((${#cases[@]} / 5)) names, $((${#refused[@]} / 4)) refused and a console window," \
    "$failures failed"
[ "$failures" -eq 0 ]
