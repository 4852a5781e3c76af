#!/usr/bin/env bash
# The whole test suite: installs what it needs (Debian packages; root or sudo on a fresh
# machine), then the static check, the suite in a warnings-as-errors build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzz run, and the Windows build's
# tests under wine.
# Usage: tools/test.sh [FUZZ_SECONDS]   (default 60 per fuzz target)
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-60}

packages=(cmake g++ libgtest-dev openocd srecord avr-libc cppcheck man-db clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix wine wine64 wine64-preloader)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

jobs=$(nproc)
run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DTOLVANE_WERROR=ON -DTOLVANE_TESTS=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

./tools/static-check.sh
run_suite build/test
run_suite build/sanitize -DTOLVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
./fuzz/run.sh "$fuzz_seconds"
./tools/windows-tests.sh
