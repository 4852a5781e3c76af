#!/usr/bin/env bash
# The largest job against the fastest plain way to put the same bytes into a file, and the same
# job writing the XSVF file as well.
# Usage: bench/run.sh [path/to/tolvane]   (default: a Release build in build-release)
# Needs hyperfine and srec_cat (Debian packages hyperfine, srecord).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tolvane=${1:-}
if [ -z "$tolvane" ]; then
    cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF >/dev/null
    cmake --build "$root/build-release" -j "$(nproc)" --target tolvane >/dev/null
    tolvane=$root/build-release/tolvane
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# All 272 pages hold data.
srec_cat -generate 0 0x22000 -random -o full.hex -intel -address-length=3 -obs=32
job=("$tolvane" -dxmega128a1 -iffull.hex -pf -vf -f001122334455 -F -s -ovout.svf)
both=("${job[@]}" -oxout.xsvf)
"${both[@]}"
cp out.svf reference.svf
echo "SVF file: $(wc -l <reference.svf) lines, $(wc -c <reference.svf) bytes;" \
    "XSVF file: $(wc -c <out.xsvf) bytes"

hyperfine -N --warmup 5 --runs 100 --export-csv times.csv --style basic \
    -n tolvane "${job[*]}" -n copy "cp reference.svf copy.svf" -n both "${both[*]}"
awk -F, 'NR == 2 { t = $2 } NR == 3 { c = $2 } NR == 4 { b = $2 }
    END { printf "tolvane %.2f ms, copy %.2f ms, ratio %.2f; with the XSVF file %.2f ms, %.2f\n",
                 t * 1000, c * 1000, t / c, b * 1000, b / t }' times.csv

/usr/bin/time -f "peak resident memory: %M KiB" "${job[@]}"
/usr/bin/time -f "peak resident memory with the XSVF file: %M KiB" "${both[@]}"
