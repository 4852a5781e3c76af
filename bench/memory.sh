#!/usr/bin/env bash
# Peak memory and time of a run on huge HEX input: a 1 GiB file of one line (must fail at once
# with small memory), a gigabyte of CR bytes before one record (read whole, memory flat), and
# files of a quarter of a million to four million records (time linear in the size).
# Usage: bench/memory.sh [path/to/tolvane]   (default: a Release build in build-memory/)
# Needs /usr/bin/time (Debian package time) and about 2.5 GB of free space in the temp folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tolvane=${1:-}
if [ -z "$tolvane" ]; then
    cmake -S "$root" -B "$root/build-memory" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF \
        >/dev/null
    cmake --build "$root/build-memory" -j "$(nproc)" --target tolvane >/dev/null
    tolvane=$root/build-memory/tolvane
fi
tolvane=$(realpath "$tolvane")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One run on one HEX file, best of three: exit code, wall time, peak resident memory and the
# console line.
measure() {
    local label=$1 hex=$2 best="" code start end ns
    for _ in 1 2 3; do
        start=$(date +%s%N)
        code=0
        /usr/bin/time -v -o time.txt "$tolvane" -dxmega128a1 -if"$hex" -pf -ovout.svf \
            >stdout.txt 2>stderr.txt || code=$?
        end=$(date +%s%N)
        ns=$((end - start))
        if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
    done
    printf '%-24s %11d bytes  exit %d  %8.3f s  peak %6d KiB  %s\n' "$label" \
        "$(stat -c %s "$hex")" "$code" "$(awk -v ns="$best" 'BEGIN { print ns / 1e9 }')" \
        "$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)" \
        "$(tr -d '\r' <stdout.txt)$(cat stderr.txt)"
    rm -f out.svf
    lastNs=$best
}

printf ':0100000041BE\r\n:00000001FF\r\n' >small.hex
measure "two records" small.hex

{
    printf ':'
    head -c $(((1 << 30) - 1)) /dev/zero | tr '\0' F
} >line.hex
measure "1 GiB single line" line.hex
rm line.hex

{
    head -c $((1 << 30)) /dev/zero | tr '\0' '\r'
    printf ':00000001FF\r\n'
} >cr.hex
measure "1 GiB of CR, one record" cr.hex
rm cr.hex

# Records of 16 bytes sweeping the first 64 KiB again and again.
for records in 250000 500000 1000000 2000000 4000000; do
    awk -v n="$records" 'BEGIN {
        data = "00112233445566778899AABBCCDDEEFF"; dataSum = 2040
        for (i = 0; i < n; i++) {
            offset = i * 16 % 65536
            sum = (16 + int(offset / 256) + offset % 256 + dataSum) % 256
            printf ":10%04X00%s%02X\r\n", offset, data, (256 - sum) % 256
        }
        printf ":00000001FF\r\n"
    }' >records.hex
    measure "$records records" records.hex
    awk -v ns="$lastNs" -v n="$records" 'BEGIN { printf "%24s %.1f ns per record\n", "", ns / n }'
    rm records.hex
done
