#!/usr/bin/env bash
# The SVF bytes of tolvane.exe under wine against those of the Linux build, for the same HEX
# files and options: names with blanks, relative paths with either separator, absolute paths,
# HEX files with CR LF and with LF line ends. Every file must equal the first Linux one, which
# must hold CR LF exactly once per line.
#   same_bytes.sh WINE_LOADER TOLVANE_EXE LINUX_TOLVANE EXAMPLES_DIR WORK_DIR
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

options=(-dxmega128a1 -pb -vb -s -fC001FEA5337F -F -l3C -L -wc1000)
flash_hex=$examples/atxmega128a1-blink.hex
eeprom_hex=$examples/atxmega128a1-blink-eeprom.hex

# run_case PLATFORM NAME LINE_ENDS STYLE runs one build and sets svf to the file it wrote.
# LINE_ENDS is crlf or lf; STYLE is slash (in put/name), backslash (.\in put\name) or absolute.
run_case() {
    local platform=$1 name=$2 line_ends=$3 style=$4
    local dir=$work/$name
    mkdir -p "$dir/in put" "$dir/out put"
    if [ "$line_ends" = lf ]; then
        tr -d '\r' <"$flash_hex" >"$dir/in put/my flash.hex"
        tr -d '\r' <"$eeprom_hex" >"$dir/in put/my eeprom.hex"
    else
        cp "$flash_hex" "$dir/in put/my flash.hex"
        cp "$eeprom_hex" "$dir/in put/my eeprom.hex"
    fi
    local names=("in put/my flash.hex" "in put/my eeprom.hex" "out put/my out.svf") i
    for i in 0 1 2; do
        case $style in
        backslash) names[i]=".\\${names[i]//\//\\}" ;;
        absolute) names[i]=$dir/${names[i]} ;;
        esac
        if [ "$style" = absolute ] && [ "$platform" = windows ]; then
            names[i]=$(windows_path "${names[i]}")
        fi
    done
    local command=("$linux")
    [ "$platform" = windows ] && command=("$wine" "$exe")
    (cd "$dir" && "${command[@]}" "${options[@]}" "-if${names[0]}" "-ie${names[1]}" \
        "-ov${names[2]}") >"$dir/stdout" 2>"$dir/stderr"
    local rc=$?
    [ $rc -eq 0 ] || fail "$name: exit code $rc"
    [ -s "$dir/stdout" ] && fail "$name: standard output: $(cat -A "$dir/stdout")"
    [ -s "$dir/stderr" ] && fail "$name: standard error: $(cat -A "$dir/stderr")"
    [ -f "$dir/out put/my out.svf" ] || fail "$name: no SVF file written"
    svf="$dir/out put/my out.svf"
}

rm -rf "$work"
mkdir -p "$work"
grep -q $'\r$' "$flash_hex" || fail "$flash_hex has no CR LF line ends to test with"

run_case linux linux-crlf-slash crlf slash
reference=$svf
lines=$(tr -cd '\n' <"$reference" | wc -c)
crlf_lines=$(grep -c $'\r$' "$reference")
[ "$lines" -gt 1000 ] || fail "the reference holds only $lines lines"
[ "$lines" -eq "$crlf_lines" ] || fail "$crlf_lines of the reference's $lines lines end in CR LF"
grep -q $'\r\r' "$reference" && fail "the reference holds CR CR"

runs=(linux:lf:slash linux:crlf:absolute windows:crlf:slash windows:crlf:backslash
    windows:lf:backslash windows:crlf:absolute windows:lf:absolute)
for run in "${runs[@]}"; do
    IFS=: read -r platform line_ends style <<<"$run"
    name=$platform-$line_ends-$style
    run_case "$platform" "$name" "$line_ends" "$style"
    if [ -f "$svf" ]; then
        cmp "$reference" "$svf" >/dev/null || fail "$name: $(cmp "$reference" "$svf" 2>&1)"
    fi
done

echo "$lines lines, the reference and ${#runs[@]} runs compared, $failures failed"
[ "$failures" -eq 0 ]
