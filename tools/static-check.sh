#!/usr/bin/env bash
# cppcheck over the program's sources (src/, dryrun/, model/) with every check on, style and portability included; any finding fails.
# A finding that is wrong is silenced where it stands, with a comment saying why:
#   // cppcheck-suppress checkId
# Needs cppcheck (Debian package cppcheck).
set -euo pipefail
cd "$(dirname "$0")/.."
cppcheck --enable=all --inconclusive --inline-suppr --std=c++20 --language=c++ -I src -I dryrun -I model \
    --suppress=missingIncludeSystem --error-exitcode=1 --quiet src dryrun model
echo "cppcheck: src/, dryrun/ and model/ clean"
