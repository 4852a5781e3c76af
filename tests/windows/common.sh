# shellcheck shell=bash
# What the Windows checks share: their arguments, the failure count and Windows paths. Sourced
# by each check with its own arguments:
#   WINE_LOADER TOLVANE_EXE LINUX_TOLVANE EXAMPLES_DIR WORK_DIR
set -u
if [ $# -ne 5 ]; then
    echo "usage: $0 WINE_LOADER TOLVANE_EXE LINUX_TOLVANE EXAMPLES_DIR WORK_DIR" >&2
    exit 2
fi
# shellcheck disable=SC2034 # read by the checks that source this file
wine=$1 exe=$2 linux=$3 examples=$4 work=$5

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Wine's drive Z: is the Linux root.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}
