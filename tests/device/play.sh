#!/bin/bash
# Plays one tolvane SVF file through OpenOCD's remote_bitbang adapter into the XMEGA128A1
# model and checks the outcome.
#
#   play.sh --work DIR --tolvane BIN --model BIN --check BIN --openocd BIN --timeout SECONDS
#           [--hex FILE] [--eeprom-hex FILE] [--args "TOLVANE OPTIONS"]
#           [--model-flash image | --model-flash flip:OFFSET] [--model-lock HH]
#           [--model-args "MODEL OPTIONS"] [--fail-line N]
#
# A HEX file given as random:SEED is written by play-check with random bytes on every page.
# --model-flash image starts the model with the flash that programming the HEX file leaves;
# flip:OFFSET also inverts the byte at that hex offset. --model-lock starts it with that lock
# byte. Without --fail-line the play passes when OpenOCD runs every statement without a TDO
# mismatch and play-check finds the model's memories and state as the options ask; with it,
# when OpenOCD stops at exactly that line.
set -u

work= tolvane= model= check= openocd= timeout= hex= eeprom_hex= args= model_flash= model_lock=
model_args= fail_line=
while [ $# -gt 1 ]; do
    case $1 in
    --work) work=$2 ;;
    --tolvane) tolvane=$2 ;;
    --model) model=$2 ;;
    --check) check=$2 ;;
    --openocd) openocd=$2 ;;
    --timeout) timeout=$2 ;;
    --hex) hex=$2 ;;
    --eeprom-hex) eeprom_hex=$2 ;;
    --args) args=$2 ;;
    --model-flash) model_flash=$2 ;;
    --model-lock) model_lock=$2 ;;
    --model-args) model_args=$2 ;;
    --fail-line) fail_line=$2 ;;
    *) echo "play.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
if [ $# -ne 0 ] || [ -z "$work" ] || [ -z "$tolvane" ] || [ -z "$model" ] || [ -z "$check" ] ||
    [ -z "$openocd" ] || [ -z "$timeout" ]; then
    echo "play.sh: missing or stray options" >&2
    exit 2
fi

fail() {
    echo "FAIL: $*"
    exit 1
}

command -v "$openocd" >/dev/null ||
    fail "OpenOCD not found ($openocd): install Debian's openocd, or configure with -DTOLVANE_PLAYS=OFF"
rm -rf "$work"
mkdir -p "$work/dump" || fail "cannot create $work"
svf=$work/play.svf

# random_hex MEMORY VARIABLE: a random:SEED in VARIABLE becomes the name of a file written so.
random_hex() {
    local seed=${!2#random:}
    [ "$seed" != "${!2}" ] || return 0
    printf -v "$2" %s "$work/random-$1.hex"
    "$check" random-hex "$1" "$seed" "${!2}" || fail "cannot write a random $1 HEX file"
}
random_hex flash hex
random_hex eeprom eeprom_hex
read -r -a options <<<"$args"
fuses= lock=
for option in "${options[@]}"; do
    case $option in
    -f*) fuses=${option#-f} ;;
    -l*) lock=${option#-l} ;;
    esac
done
# Lock bits are only ever programmed: the byte ends as the AND of the old one and the new one.
end_lock=
if [ -n "$lock$model_lock" ]; then
    end_lock=$(printf %02X $((0x${model_lock:-FF} & 0x${lock:-FF})))
fi

tolvane_command=("$tolvane" -dxmega128a1 ${hex:+"-if$hex"} ${eeprom_hex:+"-ie$eeprom_hex"}
    "${options[@]}" "-ov$svf")
echo "${tolvane_command[*]}"
"${tolvane_command[@]}" >"$work/tolvane.out" 2>&1
rc=$?
[ $rc -eq 0 ] && [ ! -s "$work/tolvane.out" ] && [ -s "$svf" ] ||
    fail "tolvane exited $rc without writing $svf: $(cat "$work/tolvane.out")"
# OpenOCD counts statements: every line but blank lines and comments.
statements=$(tr -d '\r' <"$svf" | grep -c -v -e '^$' -e '^//')
echo "$(wc -l <"$svf") lines, $statements statements"

read -r -a model_command <<<"$model_args"
model_command=("$model" --port-file "$work/port" --dump "$work/dump" "${model_command[@]}")
case $model_flash in
'') ;;
image | flip:*)
    flip=()
    [ "$model_flash" = image ] || flip=(--flip "${model_flash#flip:}")
    "$check" expect-flash "$work/initial-flash.bin" --hex "$hex" "${flip[@]}" ||
        fail "cannot prepare the model's flash"
    model_command+=(--flash "$work/initial-flash.bin")
    ;;
*) fail "bad --model-flash $model_flash" ;;
esac
if [ -n "$model_lock" ]; then
    printf %b "\\x$model_lock" >"$work/initial-lock.bin" ||
        fail "cannot prepare the model's lock byte"
    model_command+=(--lock "$work/initial-lock.bin")
fi

start=$(date +%s%N)
"${model_command[@]}" &
model_pid=$!
trap 'kill "$model_pid" 2>/dev/null' EXIT
for _ in $(seq 500); do
    [ -s "$work/port" ] && break
    kill -0 "$model_pid" 2>/dev/null || fail "the model exited before it listened"
    sleep 0.02
done
[ -s "$work/port" ] || fail "the model did not write its port file"
port=$(cat "$work/port")

timeout "$timeout" "$openocd" -d1 -l "$work/openocd.log" \
    -c "adapter driver remote_bitbang" -c "remote_bitbang host 127.0.0.1" \
    -c "remote_bitbang port $port" -c "transport select jtag" -c "gdb_port disabled" \
    -c "tcl_port disabled" -c "telnet_port disabled" \
    -c "jtag newtap xmega cpu -irlen 4 -expected-id 0x7974C03F" -c init \
    -c "svf -quiet $svf" -c shutdown >/dev/null 2>&1
openocd_rc=$?
wait "$model_pid"
model_rc=$?
trap - EXIT
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "play took $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s; OpenOCD exited $openocd_rc"
grep -e '^Error' -e 'svf file programmed' "$work/openocd.log" | head -8
[ $model_rc -eq 0 ] || fail "the model exited $model_rc"

if [ -n "$fail_line" ]; then
    [ $openocd_rc -eq 1 ] || fail "OpenOCD exited $openocd_rc, expected 1"
    first=$(grep -m1 -o 'tdo check error at line [0-9]*' "$work/openocd.log")
    [ "$first" = "tdo check error at line $fail_line" ] ||
        fail "expected the first error at line $fail_line, got: ${first:-none}"
    echo "PASS: failed at line $fail_line as expected"
    exit 0
fi
[ $openocd_rc -eq 0 ] || fail "OpenOCD exited $openocd_rc"
grep -q "svf file programmed successfully for $statements commands with 0 errors" \
    "$work/openocd.log" || fail "OpenOCD did not run all $statements statements"
"$check" verify "$work/dump" ${hex:+--hex "$hex"} ${eeprom_hex:+--eeprom-hex "$eeprom_hex"} \
    ${fuses:+--fuses "$fuses"} ${end_lock:+--lock "$end_lock"} ||
    fail "the model does not hold what the file should have left"
echo "PASS"
