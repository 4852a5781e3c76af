#!/usr/bin/env bash
# Windows hands a program its command line as one text. Each case runs tolvane.exe from a
# cmd.exe batch file, which passes the line on exactly as written, and the Linux build with
# the arguments that line must split into; the two runs must give the same exit code, the same
# standard output bytes and the same files.
#   command_line.sh WINE_LOADER TOLVANE_EXE LINUX_TOLVANE EXAMPLES_DIR WORK_DIR
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

# name | the command line after the program's name | the arguments it gives, split at "|"
cases=(
    quoted-value '-dxmega128a1 -if"my flash.hex" -pf -ov"my out.svf"'
    '-dxmega128a1|-ifmy flash.hex|-pf|-ovmy out.svf'
    quoted-arguments '"-dxmega128a1" "-ifmy flash.hex" -vf "-ovmy out.svf"'
    '-dxmega128a1|-ifmy flash.hex|-vf|-ovmy out.svf'
    leading-blank '"-d xmega128a1" -ovout.svf' '-d xmega128a1|-ovout.svf'
    quotes-inside-a-word '-x"a b"c' '-xa bc'
    backslash-before-quote '-x"a\" b"' '-xa\|b'
    only-empty '""' ''
    empty-and-tab $'-dxmega128a1  ""  -ovout.svf\t-q' '-dxmega128a1|-ovout.svf|-q'
    open-quote '-dxmega128a1 -ov"out.svf' '-dxmega128a1|-ovout.svf'
    quoted-version '"--version"' '--version'
    help '--help' '--help'
)

rm -rf "$work"
for ((i = 0; i < ${#cases[@]}; i += 3)); do
    name=${cases[i]} line=${cases[i + 1]}
    IFS='|' read -r -a arguments <<<"${cases[i + 2]}"
    dir=$work/$name
    make_folders "$dir" 'my flash.hex<hex'
    printf '@"%s" %s\r\n@exit %%errorlevel%%\r\n' "$(windows_path "$exe")" "$line" >"$dir/run.cmd"

    windows=(cmd /c "$(windows_path "$dir/run.cmd")")
    run_both "$name" "$dir" "${arguments[@]}"
done

echo "$((${#cases[@]} / 3)) command lines, $failures failed"
[ "$failures" -eq 0 ]
