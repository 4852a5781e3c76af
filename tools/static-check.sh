#!/usr/bin/env bash
# cppcheck over src/ with every check on, style and portability included; any finding fails.
# A finding that is wrong is silenced where it stands, with a comment saying why:
#   // cppcheck-suppress checkId
# Needs cppcheck (Debian package cppcheck).
set -euo pipefail
cd "$(dirname "$0")/.."
cppcheck --enable=all --inconclusive --inline-suppr --std=c++20 --language=c++ -I src \
    --suppress=missingIncludeSystem --error-exitcode=1 --quiet src
echo "cppcheck: src/ clean"
