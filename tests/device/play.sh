#!/bin/bash
# Plays one tolvane SVF file with tolvane-dryrun (OpenOCD into the device model) and checks
# the outcome; optionally a second file on the device as the first left it. The file is for
# the device that a -dNAME among the tolvane options names, else the xmega128a1; the model is
# that device too, unless a --device among the tolvane-dryrun options names another.
#
#   play.sh --work DIR --tolvane BIN --dryrun BIN --check BIN --timeout SECONDS
#           [--hex FILE] [--eeprom-hex FILE] [--args "TOLVANE OPTIONS"]
#           [--model-flash image | --model-flash flip:OFFSET] [--model-lock HH]
#           [--model-fuses HHHHHHHHHHHH] [--model-usersig FILE]
#           [--model-args "TOLVANE-DRYRUN OPTIONS"]
#           [--fail-line N] [--expect "PLAY-CHECK VERIFY OPTIONS"] [--then "TOLVANE OPTIONS"]
#
# A HEX file given as random:SEED is written by play-check with random bytes on every page.
# The device starts with the model's pattern in flash and EEPROM, so that a page the file
# writes stands out from one it leaves; --model-flash image starts it with the flash that
# programming the HEX file leaves, flip:OFFSET also inverts the byte at that hex offset.
# --model-lock and --model-fuses start it with that lock byte and those fuses (FUSE5 first);
# the user signature row holds the model's pattern too, or with --model-usersig what that HEX
# file of the row gives.
# Without --fail-line the play passes when tolvane-dryrun finds the file played cleanly and
# the device holds what the options ask; with it, when the report names exactly that line as
# the one that failed, and the device is still held in reset (and, with --expect, holds what
# it says, or what it started with for --expect untouched). What the device should hold comes from the HEX files whose memory the
# options program (the row that -pu programs from an -iu file among them) and the -f and -l
# values, or, for a file that holds more than one memory (an ELF file), from --expect:
# play-check's --hex, --eeprom-hex, --usersig-hex, --fuses and --lock, for the first play. --then plays a file of those options after a first play that passed, on the
# device as the first left it, and checks it the same way.
set -u

work= tolvane= dryrun= check= timeout= hex= eeprom_hex= args= model_flash= model_lock=
model_fuses= model_usersig= model_args= fail_line= expect= then=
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
    --model-fuses) model_fuses=$2 ;;
    --model-usersig) model_usersig=$2 ;;
    --model-args) model_args=$2 ;;
    --fail-line) fail_line=$2 ;;
    --expect) expect=$2 ;;
    --then) then=$2 ;;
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

# random_hex MEMORY VARIABLE: a random:SEED in VARIABLE becomes the name of a file written so,
# for the file's device.
random_hex() {
    local seed=${!2#random:}
    [ "$seed" != "${!2}" ] || return 0
    printf -v "$2" %s "$work/random-$1.hex"
    "$check" --device "$device" random-hex "$1" "$seed" "${!2}" ||
        fail "cannot write a random $1 HEX file"
}
device=xmega128a1
read -r -a options <<<"$args"
for option in "${options[@]}"; do
    case $option in
    -d*) device=${option#-d} ;;
    esac
done
read -r -a dryrun_options <<<"$model_args"
model_device=$device
# tolvane-dryrun takes each option once: a --device of the options replaces the file's.
device_option=(--device "$device")
for ((i = 0; i + 1 < ${#dryrun_options[@]}; i++)); do
    [ "${dryrun_options[i]}" != --device ] || {
        model_device=${dryrun_options[i + 1]}
        device_option=()
    }
done
check_command=("$check" --device "$model_device")
random_hex flash hex
random_hex eeprom eeprom_hex

# The value after "held: " on the report line that starts with $2, in the report $1.
held() {
    sed -n "s/^$2.*; held: \([0-9A-F]*\).*/\1/p" "$1"
}

# play DIR "TOLVANE OPTIONS" START-FLASH START-EEPROM START-USERSIG START-FUSES START-LOCK
#      FAIL-LINE EXPECT:
# writes DIR/play.svf, plays it on a device that holds the START memories (fuses and lock
# empty: the model's default) and checks the outcome.
play() {
    local dir=$1 start_flash=$3 start_eeprom=$4 start_usersig=$5 start_fuses=$6 start_lock=$7
    local fail_line=$8 expect=$9 svf=$1/play.svf option options fuses= lock= erase= end_lock
    local programmed=() named= usersig= row_programmed=
    mkdir -p "$dir" || fail "cannot create $dir"
    read -r -a options <<<"$2"
    for option in "${options[@]}"; do
        case $option in
        -d*) named=yes ;;
        -f*) fuses=${option#-f} ;;
        -l*) lock=${option#-l} ;;
        -e) erase=--erase ;;
        -iu*) usersig=${option#-iu} ;;
        -pu) row_programmed=yes ;;
        -p[fb]) programmed+=(${hex:+--hex "$hex"}) ;;&
        -p[eb]) programmed+=(${eeprom_hex:+--eeprom-hex "$eeprom_hex"}) ;;
        esac
    done
    [ -n "$named" ] || options=("-d$device" "${options[@]}")
    [ -z "$row_programmed" ] || [ -z "$usersig" ] || programmed+=(--usersig-hex "$usersig")
    # Lock bits are only ever programmed, and only a chip erase sets them back: the byte ends
    # as the AND of the one after the erase and the new one.
    [ -n "$erase" ] && start_lock=
    end_lock=$(printf %02X $((0x${start_lock:-FF} & 0x${lock:-FF})))

    local tolvane_command=("$tolvane" ${hex:+"-if$hex"} ${eeprom_hex:+"-ie$eeprom_hex"}
        "${options[@]}" "-ov$svf")
    echo "${tolvane_command[*]}"
    "${tolvane_command[@]}" >"$dir/tolvane.out" 2>&1
    local rc=$?
    [ $rc -eq 0 ] && [ ! -s "$dir/tolvane.out" ] && [ -s "$svf" ] ||
        fail "tolvane exited $rc without writing $svf: $(cat "$dir/tolvane.out")"

    local dryrun_command=("$dryrun" "${device_option[@]}" --flash "$start_flash"
        --eeprom "$start_eeprom" --usersig "$start_usersig"
        ${start_fuses:+--fuses "$start_fuses"} ${start_lock:+--lock "$start_lock"}
        "${dryrun_options[@]}" --flash-out "$dir/flash-out.hex"
        --eeprom-out "$dir/eeprom-out.hex" --usersig-out "$dir/usersig-out.hex" "$svf")
    echo "${dryrun_command[*]}"
    local start dryrun_rc elapsed_ms attempt
    # A lost connection between OpenOCD and the model says nothing about the file, and
    # tolvane-dryrun asks for the play again: it gets two more tries.
    for attempt in 1 2 3; do
        start=$(date +%s%N)
        timeout "$timeout" "${dryrun_command[@]}" >"$dir/report.txt" 2>"$dir/dryrun.err"
        dryrun_rc=$?
        elapsed_ms=$((($(date +%s%N) - start) / 1000000))
        cat "$dir/report.txt" "$dir/dryrun.err"
        echo "play took $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s;" \
            "tolvane-dryrun exited $dryrun_rc"
        [ $dryrun_rc -eq 2 ] && grep -q '^tolvane-dryrun: OpenOCD lost its connection' \
            "$dir/dryrun.err" || break
        echo "play $attempt of 3 lost OpenOCD's connection to the model"
        sleep "$attempt" # the load that starved the model may pass
    done

    if [ -n "$fail_line" ]; then
        [ $dryrun_rc -eq 1 ] || fail "tolvane-dryrun exited $dryrun_rc, expected 1"
        local first
        first=$(grep -m1 -o '^failed at line [0-9]*' "$dir/report.txt")
        [ "$first" = "failed at line $fail_line" ] ||
            fail "expected the failure at line $fail_line, got: ${first:-none}"
        # Whatever failed, the device is not let go; what the failed check guarded did not
        # reach it: EXPECT says what it holds ("untouched": what it started with).
        grep -q '^device: still held in reset' "$dir/report.txt" ||
            fail "the failed play released the device from reset"
        if [ -n "$expect" ]; then
            local left=()
            [ "$expect" = untouched ] || read -r -a left <<<"$expect"
            "${check_command[@]}" verify "$dir/report.txt" "$dir/flash-out.hex" \
                "$dir/eeprom-out.hex" "$dir/usersig-out.hex" --start-flash "$start_flash" \
                --start-eeprom "$start_eeprom" --start-usersig "$start_usersig" \
                ${start_fuses:+--start-fuses "$start_fuses"} --lock "${start_lock:-FF}" \
                --held-in-reset "${left[@]}" ||
                fail "the device does not hold what the failed play should have left"
        fi
        echo "PASS: failed at line $fail_line as expected"
        return
    fi
    [ $dryrun_rc -eq 0 ] || fail "tolvane-dryrun exited $dryrun_rc"
    # OpenOCD counts statements: every line but blank lines and comments.
    local statements
    statements=$(tr -d '\r' <"$svf" | grep -c -v -e '^$' -e '^//')
    grep -qx "statements: $statements; OpenOCD: played $statements with no error" \
        "$dir/report.txt" || fail "OpenOCD did not run all $statements statements"
    local expected
    if [ -n "$expect" ]; then
        read -r -a expected <<<"$expect"
    else
        expected=("${programmed[@]}" ${fuses:+--fuses "$fuses"} --lock "$end_lock")
    fi
    "${check_command[@]}" verify "$dir/report.txt" "$dir/flash-out.hex" "$dir/eeprom-out.hex" \
        "$dir/usersig-out.hex" --start-flash "$start_flash" --start-eeprom "$start_eeprom" \
        --start-usersig "$start_usersig" ${start_fuses:+--start-fuses "$start_fuses"} $erase \
        "${expected[@]}" ||
        fail "the device does not hold what the file should have left"
    echo "PASS"
}

start_flash=()
case $model_flash in
'') ;;
image) start_flash=(--hex "$hex") ;;
flip:*) start_flash=(--hex "$hex" --flip "${model_flash#flip:}") ;;
*) fail "bad --model-flash $model_flash" ;;
esac
start_usersig=${model_usersig:-$work/start-usersig.hex}
"${check_command[@]}" start-hex flash "$work/start-flash.hex" "${start_flash[@]}" &&
    "${check_command[@]}" start-hex eeprom "$work/start-eeprom.hex" &&
    "${check_command[@]}" start-hex usersig "$work/start-usersig.hex" ||
    fail "cannot prepare the device's memories"

play "$work" "$args" "$work/start-flash.hex" "$work/start-eeprom.hex" "$start_usersig" \
    "$model_fuses" "$model_lock" "$fail_line" "$expect"
if [ -n "$then" ]; then
    [ -z "$fail_line" ] || fail "--then follows a play that passes"
    play "$work/then" "$then" "$work/flash-out.hex" "$work/eeprom-out.hex" \
        "$work/usersig-out.hex" \
        "$(held "$work/report.txt" 'fuses written: ')" \
        "$(held "$work/report.txt" 'lock bits written: ')" "" ""
fi
