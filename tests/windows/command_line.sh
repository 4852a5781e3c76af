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
    for platform in linux windows; do
        mkdir -p "$dir/$platform"
        cp "$examples/atxmega128a1-blink.hex" "$dir/$platform/my flash.hex"
    done
    printf '@"%s" %s\r\n@exit %%errorlevel%%\r\n' "$(windows_path "$exe")" "$line" >"$dir/run.cmd"

    (cd "$dir/linux" && "$linux" "${arguments[@]}") >"$dir/linux.stdout" 2>"$dir/linux.stderr"
    linux_rc=$?
    (cd "$dir/windows" && "$wine" cmd /c "$(windows_path "$dir/run.cmd")") \
        >"$dir/windows.stdout" 2>"$dir/windows.stderr"
    windows_rc=$?

    [ "$windows_rc" -eq "$linux_rc" ] || fail "$name: exit code $windows_rc, Linux $linux_rc"
    cmp -s "$dir/linux.stdout" "$dir/windows.stdout" ||
        fail "$name: standard output [$(cat -A "$dir/windows.stdout")]," \
            "Linux [$(cat -A "$dir/linux.stdout")]"
    for platform in linux windows; do
        [ -s "$dir/$platform.stderr" ] &&
            fail "$name: $platform standard error: $(cat "$dir/$platform.stderr")"
    done
    diff -r "$dir/linux" "$dir/windows" >/dev/null ||
        fail "$name: the files differ: $(diff -rq "$dir/linux" "$dir/windows" 2>&1)"
done

echo "$((${#cases[@]} / 3)) command lines, $failures failed"
[ "$failures" -eq 0 ]
