#!/usr/bin/env bash
# Builds Tolvane and runs the whole test suite twice: a warnings-as-errors build, then the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer. Installs what the tests
# need first (Debian packages; needs root or sudo on a fresh machine).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ libgtest-dev openocd srecord)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DTOLVANE_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

run_suite build/test
run_suite build/sanitize -DTOLVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
