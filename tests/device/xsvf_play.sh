#!/bin/bash
# Writes the SVF and the XSVF file of one tolvane run, plays each through OpenOCD (svf, and
# xsvf plain) into a device model of its own that starts alike, and checks that both plays
# succeed, the device ends released, and the XSVF play leaves the device just as the SVF play
# does: memories, what was written, what the model found unexpected, the final state.
#
#   xsvf_play.sh --work DIR --tolvane BIN --model BIN --check BIN --timeout SECONDS
#                [--hex FILE] [--args "TOLVANE OPTIONS"] [--model-lock HH]
#                [--model-args "MODEL OPTIONS"]
#
# The file is for the device that a -dNAME among the tolvane options names, else the
# xmega128a1, and so is the model. A HEX file given as random:SEED is written by play-check with
# random bytes on every page. The model counts the device's busy times in TCK cycles, so the
# XSVF file is played with virt2, which clocks each XRUNTEST wait as that many cycles (one a
# microsecond) rather than sleeping through it; MODEL OPTIONS can set the busy times for that.
set -u

work= tolvane= model= check= timeout= hex= args= model_lock= model_args=
while [ $# -gt 1 ]; do
    case $1 in
    --work) work=$2 ;;
    --tolvane) tolvane=$2 ;;
    --model) model=$2 ;;
    --check) check=$2 ;;
    --timeout) timeout=$2 ;;
    --hex) hex=$2 ;;
    --args) args=$2 ;;
    --model-lock) model_lock=$2 ;;
    --model-args) model_args=$2 ;;
    *) echo "xsvf_play.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
if [ $# -ne 0 ] || [ -z "$work" ] || [ -z "$tolvane" ] || [ -z "$model" ] || [ -z "$check" ] ||
    [ -z "$timeout" ]; then
    echo "xsvf_play.sh: missing or stray options" >&2
    exit 2
fi

fail() {
    echo "FAIL: $*"
    exit 1
}

command -v openocd >/dev/null || fail "no openocd on PATH (Debian package openocd)"
rm -rf "$work"
mkdir -p "$work" || fail "cannot create $work"
read -r -a options <<<"$args"
device=xmega128a1
named=
for option in "${options[@]}"; do
    case $option in
    -d*) device=${option#-d} named=yes ;;
    esac
done
[ -n "$named" ] || options=("-d$device" "${options[@]}")
if [ "${hex#random:}" != "$hex" ]; then
    "$check" --device "$device" random-hex flash "${hex#random:}" "$work/random.hex" ||
        fail "cannot write a random HEX file"
    hex=$work/random.hex
fi

run=("$tolvane" ${hex:+"-if$hex"} "${options[@]}" "-ov$work/play.svf" "-ox$work/play.xsvf")
echo "${run[*]}"
"${run[@]}" >"$work/tolvane.out" 2>&1 || fail "tolvane failed: $(cat "$work/tolvane.out")"
echo "SVF file $(wc -c <"$work/play.svf") bytes, XSVF file $(wc -c <"$work/play.xsvf") bytes"

read -r -a model_start <<<"$model_args"
model_start=(--device "$device" "${model_start[@]}")
if [ -n "$model_lock" ]; then
    printf "\\x$model_lock" >"$work/start-lock.bin"
    model_start+=(--lock "$work/start-lock.bin")
fi

# play_once KIND COMMAND: the model on a port of its own, OpenOCD playing into it; the model's
# dump lands in $work/KIND. Returns OpenOCD's exit code. OpenOCD runs at the lowest priority, as
# tolvane-dryrun runs it: it writes a long RUNTEST's clock requests without blocking and gives
# the play up when its socket is full, so on a busy machine it must be the one held back.
play_once() {
    local dump=$work/$1 port= model_pid
    rm -rf "$dump"
    mkdir -p "$dump"
    "$model" --port-file "$dump/port" --dump "$dump" "${model_start[@]}" \
        >"$dump/model.out" 2>&1 &
    model_pid=$!
    for _ in $(seq 200); do
        [ -s "$dump/port" ] && break
        sleep 0.05
    done
    port=$(cat "$dump/port" 2>/dev/null) || fail "the model gave no port: $(cat "$dump/model.out")"
    timeout "$timeout" nice -n 19 openocd -c "adapter driver remote_bitbang" \
        -c "remote_bitbang host 127.0.0.1" -c "remote_bitbang port $port" \
        -c "transport select jtag" -c "gdb_port disabled" -c "tcl_port disabled" \
        -c "telnet_port disabled" -c "jtag newtap xmega cpu -irlen 4" -c init -c "$2" \
        -c shutdown >"$dump/openocd.log" 2>&1
    local openocd_rc=$?
    timeout 10 tail --pid="$model_pid" -f /dev/null
    kill "$model_pid" 2>/dev/null
    wait "$model_pid"
    tail -3 "$dump/openocd.log"
    return $openocd_rc
}

# play KIND COMMAND: as play_once, and fails the test unless OpenOCD succeeded. A model slowed
# down (under a sanitizer, on a loaded machine) can make OpenOCD's non-blocking socket give up
# ("Error on socket"), which says nothing about the file: such a play gets two more tries.
play() {
    local attempt rc
    for attempt in 1 2 3; do
        play_once "$1" "$2"
        rc=$?
        [ $rc -ne 0 ] && grep -q "Error on socket" "$work/$1/openocd.log" || break
        echo "play $attempt of 3 lost OpenOCD's connection to the model"
        sleep "$attempt" # the load that starved the model may pass
    done
    [ $rc -eq 0 ] || fail "OpenOCD exited $rc playing the $1 file"
}

play svf "svf -quiet $work/play.svf"
grep -q "^svf file programmed successfully" "$work/svf/openocd.log" ||
    fail "OpenOCD did not play the whole SVF file"
play xsvf "xsvf plain $work/play.xsvf virt2 quiet"
grep -q "^XSVF file programmed successfully" "$work/xsvf/openocd.log" ||
    fail "OpenOCD did not play the whole XSVF file"

for file in flash.bin eeprom.bin fuses.bin lock.bin usersig.bin writes.txt events.txt; do
    cmp "$work/svf/$file" "$work/xsvf/$file" ||
        fail "the XSVF play left $file otherwise than the SVF play"
done
# The TCK count differs: XSVF waits are microseconds.
diff <(grep -v '^tck ' "$work/svf/final.txt") <(grep -v '^tck ' "$work/xsvf/final.txt") ||
    fail "the XSVF play left the device in another state"
grep -qx "reset released" "$work/xsvf/final.txt" &&
    grep -qx -e "pdi released" -e "programming disabled" "$work/xsvf/final.txt" ||
    fail "the device was not released: $(cat "$work/xsvf/final.txt")"
[ ! -s "$work/xsvf/events.txt" ] || fail "the model saw the unexpected: $(cat "$work/xsvf/events.txt")"
echo "written: $(tr '\n' ' ' <"$work/xsvf/writes.txt" | cut -c1-200)"
echo PASS
