#!/usr/bin/env bash
# Builds the fuzz targets with clang++ in build-fuzz/ and runs each for SECONDS seconds.
# Exits non-zero when a target finds an input that crashes, hangs or breaks a property; the
# input is left in build-fuzz/findings/TARGET/ and belongs in tests/faults/regressions/TARGET/.
# Usage: fuzz/run.sh SECONDS
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVANE_FUZZ=ON -DTOLVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_hex fuzz_elf fuzz_elf_header fuzz_command_line

found=0
for target in hex elf elf_header command_line; do
    # The corpus grows from run to run; the kept inputs and the real HEX and ELF files seed it.
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    log=$build/fuzz_$target.log
    mkdir -p "$corpus" "$findings"
    cp "$root/fuzz/corpus/$target"/* "$corpus"/
    if [ -d "$root/tests/faults/regressions/$target" ]; then
        cp "$root/tests/faults/regressions/$target"/* "$corpus"/
    fi
    if [ "$target" = hex ]; then
        cp "$root"/examples/*.hex "$root"/tests/fixtures/toolchain/*.hex "$corpus"/
    fi
    if [ "$target" = elf ]; then
        cp "$root"/examples/*.elf "$root"/tests/fixtures/toolchain/*.elf "$corpus"/
    fi
    echo "fuzz_$target: $seconds s"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" 2>"$log" || { found=1; tail -n 60 "$log"; }
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec)" "$log" || true
done
if [ "$found" -ne 0 ]; then
    echo "fuzz: a finding; see $build/findings and $build/fuzz_*.log" >&2
fi
exit "$found"
