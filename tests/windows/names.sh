#!/usr/bin/env bash
# Names as the user typed them, from the command line to the file system and back into the
# messages. Each case runs tolvane.exe through the launcher built beside it, which hands over
# an exact UTF-16 command line, and the Linux build with the arguments that line must give;
# the two runs must give the same exit code, the same messages and the same files, and the
# file named last must exist afterwards with the Linux run's bytes. Nothing may appear beside
# the two folders, as a name escaping its folder would.
#   names.sh WINE_LOADER TOLVANE_EXE LINUX_TOLVANE EXAMPLES_DIR WORK_DIR
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"
launch=${exe%/*}/tolvane_launch.exe

# name | setup (see make_folders) | the command line after the program's name | the arguments
# it gives, split at "|" | the file that must exist afterwards, or "-"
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
    message-cjk '' '-dxmega128a1 -pf -if日本.hex -ovout.svf'
    '-dxmega128a1|-pf|-if日本.hex|-ovout.svf' -
    message-cp1252 'x.hex<hex' '-dxmega128a1 -pf -ifx.hex -ovout.svf -wc–€'
    '-dxmega128a1|-pf|-ifx.hex|-ovout.svf|-wc–€' -
    # The code page's look-alikes: Ω is no O.
    omega-in 'O.hex<hex' '-dxmega128a1 -pf -ifΩ.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifΩ.hex|-ovout.svf' -
    # The same file, beside a name whose bytes read as another code page are those of its name.
    same-file 'Ã©.hex<hex|é.hex<hex' '-dxmega128a1 -pf -ifé.hex -ové.hex'
    '-dxmega128a1|-pf|-ifé.hex|-ové.hex' é.hex
    # Device names are no HEX files: reading CON would wait for the console.
    in-nul '' '-dxmega128a1 -pf -ifNUL -ovout.svf' '-dxmega128a1|-pf|-ifNUL|-ovout.svf' -
    in-nul-hex '' '-dxmega128a1 -pf -ifnul.hex -ovout.svf'
    '-dxmega128a1|-pf|-ifnul.hex|-ovout.svf' -
    in-con '' '-dxmega128a1 -pf -ifCON -ovout.svf' '-dxmega128a1|-pf|-ifCON|-ovout.svf' -
    in-drive-nul '' '-dxmega128a1 -pf -ifC:\NUL -ovout.svf'
    '-dxmega128a1|-pf|-ifC:\NUL|-ovout.svf' -
)

kinds() {
    (cd "$1" && find . -printf '%y %p\n' | sort)
}

rm -rf "$work"
for ((i = 0; i < ${#cases[@]}; i += 5)); do
    name=${cases[i]} setup=${cases[i + 1]} line=${cases[i + 2]} expected=${cases[i + 4]}
    IFS='|' read -r -a arguments <<<"${cases[i + 3]}"
    dir=$work/$name
    make_folders "$dir" "$setup"
    printf '%s' "$line" >"$dir/line"

    windows=("$launch" "$(windows_path "$exe")" "$(windows_path "$dir/line")")
    run_both "$name" "$dir" "${arguments[@]}"
    # A link replaced by a file has the same bytes, but not the same kind.
    [ "$(kinds "$dir/linux")" = "$(kinds "$dir/windows")" ] ||
        fail "$name: kinds of files: $(kinds "$dir/windows" | tr '\n' ' ')"
    if [ "$expected" != - ]; then
        [ -f "$dir/windows/$expected" ] || fail "$name: no $expected"
    fi
    beside=$(cd "$dir" && ls -A | grep -v -x -e linux -e windows -e line -e '.*\.std...')
    [ -n "$beside" ] && fail "$name: written beside its folder: $beside"
done

# A console window shows the name as typed, not its UTF-8 bytes read in the console's code page.
mkdir -p "$work/console"
shown=$(cd "$work/console" && script -qec "$(printf '%q ' "$wine" "$exe" -dxmega128a1 -if日本é€.hex \
    -ovout.svf)" /dev/null)
[[ $shown == *'Flash hex file not found: 日本é€.hex'* ]] || fail "console: $(cat -A <<<"$shown")"

echo "$((${#cases[@]} / 5)) names and a console window, $failures failed"
[ "$failures" -eq 0 ]
