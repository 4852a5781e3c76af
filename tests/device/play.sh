#!/bin/bash
# Plays one tolvane SVF file with tolvane-dryrun (OpenOCD into the device model) and checks
# the outcome. The file is for the device that a -dNAME among the tolvane options names, else
# the xmega128a1; the model is that device too, unless a --device among the tolvane-dryrun
# options names another.
#
#   play.sh --work DIR --tolvane BIN --dryrun BIN --check BIN --timeout SECONDS
#           [--hex FILE] [--eeprom-hex FILE] [--args "TOLVANE OPTIONS"]
#           [--model-flash image | --model-flash flip:OFFSET] [--model-lock HH]
#           [--model-args "TOLVANE-DRYRUN OPTIONS"] [--fail-line N]
#           [--expect "PLAY-CHECK VERIFY OPTIONS"]
#
# A HEX file given as random:SEED is written by play-check with random bytes on every page.
# The device starts with the model's pattern in flash and EEPROM, so that a page the file
# writes stands out from one it leaves; --model-flash image starts it with the flash that
# programming the HEX file leaves, flip:OFFSET also inverts the byte at that hex offset.
# --model-lock starts it with that lock byte. Without --fail-line the play passes when
# tolvane-dryrun finds the file played cleanly and the device holds what the options ask;
# with it, when the report names exactly that line as the one that failed. What the device
# should hold comes from the HEX files and the -f and -l values, or, for a file that holds
# more than one memory (an ELF file), from --expect: play-check's --hex, --eeprom-hex, --fuses
# and --lock.
set -u

work= tolvane= dryrun= check= timeout= hex= eeprom_hex= args= model_flash= model_lock=
model_args= fail_line= expect=
while [ $# -gt 1 ]; do
    case $1 in
    --work) work=$2 ;;
    --tolvane) tolvane=$2 ;;
    --dryrun) dryrun=$2 ;;
    --check) check=$2 ;;
    --timeout) timeout=$2 ;;
    --hex) hex=$2 ;;
    --eeprom-hex) eeprom_hex=$2 ;;
    --args) args=$2 ;;
    --model-flash) model_flash=$2 ;;
    --model-lock) model_lock=$2 ;;
    --model-args) model_args=$2 ;;
    --fail-line) fail_line=$2 ;;
    --expect) expect=$2 ;;
    *) echo "play.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
if [ $# -ne 0 ] || [ -z "$work" ] || [ -z "$tolvane" ] || [ -z "$dryrun" ] || [ -z "$check" ] ||
    [ -z "$timeout" ]; then
    echo "play.sh: missing or stray options" >&2
    exit 2
fi

fail() {
    echo "FAIL: $*"
    exit 1
}

rm -rf "$work"
mkdir -p "$work" || fail "cannot create $work"
svf=$work/play.svf

# random_hex MEMORY VARIABLE: a random:SEED in VARIABLE becomes the name of a file written so,
# for the file's device.
random_hex() {
    local seed=${!2#random:}
    [ "$seed" != "${!2}" ] || return 0
    printf -v "$2" %s "$work/random-$1.hex"
    "$check" --device "$device" random-hex "$1" "$seed" "${!2}" ||
        fail "cannot write a random $1 HEX file"
}
read -r -a options <<<"$args"
fuses= lock= device=
for option in "${options[@]}"; do
    case $option in
    -d*) device=${option#-d} ;;
    -f*) fuses=${option#-f} ;;
    -l*) lock=${option#-l} ;;
    esac
done
# Without a -d, the file is for the xmega128a1.
if [ -z "$device" ]; then
    device=xmega128a1
    options=("-d$device" "${options[@]}")
fi
read -r -a dryrun_options <<<"$model_args"
model_device=$device
for ((i = 0; i + 1 < ${#dryrun_options[@]}; i++)); do
    [ "${dryrun_options[i]}" != --device ] || model_device=${dryrun_options[i + 1]}
done
random_hex flash hex
random_hex eeprom eeprom_hex

# Lock bits are only ever programmed: the byte ends as the AND of the old one and the new one.
end_lock=
if [ -n "$lock$model_lock" ]; then
    end_lock=$(printf %02X $((0x${model_lock:-FF} & 0x${lock:-FF})))
fi

tolvane_command=("$tolvane" ${hex:+"-if$hex"} ${eeprom_hex:+"-ie$eeprom_hex"}
    "${options[@]}" "-ov$svf")
echo "${tolvane_command[*]}"
"${tolvane_command[@]}" >"$work/tolvane.out" 2>&1
rc=$?
[ $rc -eq 0 ] && [ ! -s "$work/tolvane.out" ] && [ -s "$svf" ] ||
    fail "tolvane exited $rc without writing $svf: $(cat "$work/tolvane.out")"

start_flash=()
case $model_flash in
'') ;;
image) start_flash=(--hex "$hex") ;;
flip:*) start_flash=(--hex "$hex" --flip "${model_flash#flip:}") ;;
*) fail "bad --model-flash $model_flash" ;;
esac
check_command=("$check" --device "$model_device")
"${check_command[@]}" start-hex flash "$work/start-flash.hex" "${start_flash[@]}" &&
    "${check_command[@]}" start-hex eeprom "$work/start-eeprom.hex" ||
    fail "cannot prepare the device's memories"

dryrun_command=("$dryrun" --device "$device" --flash "$work/start-flash.hex"
    --eeprom "$work/start-eeprom.hex" ${model_lock:+--lock "$model_lock"} "${dryrun_options[@]}"
    --flash-out "$work/flash-out.hex" --eeprom-out "$work/eeprom-out.hex" "$svf")
echo "${dryrun_command[*]}"
start=$(date +%s%N)
timeout "$timeout" "${dryrun_command[@]}" >"$work/report.txt" 2>"$work/dryrun.err"
dryrun_rc=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
cat "$work/report.txt" "$work/dryrun.err"
echo "play took $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s; tolvane-dryrun exited $dryrun_rc"

if [ -n "$fail_line" ]; then
    [ $dryrun_rc -eq 1 ] || fail "tolvane-dryrun exited $dryrun_rc, expected 1"
    first=$(grep -m1 -o '^failed at line [0-9]*' "$work/report.txt")
    [ "$first" = "failed at line $fail_line" ] ||
        fail "expected the failure at line $fail_line, got: ${first:-none}"
    echo "PASS: failed at line $fail_line as expected"
    exit 0
fi
[ $dryrun_rc -eq 0 ] || fail "tolvane-dryrun exited $dryrun_rc"
# OpenOCD counts statements: every line but blank lines and comments.
statements=$(tr -d '\r' <"$svf" | grep -c -v -e '^$' -e '^//')
grep -qx "statements: $statements; OpenOCD: played $statements with no error" "$work/report.txt" ||
    fail "OpenOCD did not run all $statements statements"
if [ -n "$expect" ]; then
    read -r -a expected <<<"$expect"
else
    expected=(${hex:+--hex "$hex"} ${eeprom_hex:+--eeprom-hex "$eeprom_hex"}
        ${fuses:+--fuses "$fuses"} ${end_lock:+--lock "$end_lock"})
fi
"${check_command[@]}" verify "$work/report.txt" "$work/flash-out.hex" "$work/eeprom-out.hex" \
    "${expected[@]}" ||
    fail "the device does not hold what the file should have left"
echo "PASS"
