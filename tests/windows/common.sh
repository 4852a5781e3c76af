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

# run_both NAME DIR ARGUMENTS... runs the Linux build in DIR/linux with the arguments and wine
# with the words of the array `windows` in DIR/windows; the two must give the same exit code,
# the same bytes on standard output and standard error, and the same files.
run_both() {
    local name=$1 dir=$2 stream
    shift 2
    (cd "$dir/linux" && "$linux" "$@") >"$dir/linux.stdout" 2>"$dir/linux.stderr"
    local linux_rc=$?
    # shellcheck disable=SC2154 # set by the check that calls this
    (cd "$dir/windows" && "$wine" "${windows[@]}") >"$dir/windows.stdout" 2>"$dir/windows.stderr"
    local windows_rc=$?
    [ "$windows_rc" -eq "$linux_rc" ] || fail "$name: exit code $windows_rc, Linux $linux_rc"
    for stream in stdout stderr; do
        cmp -s "$dir/linux.$stream" "$dir/windows.$stream" ||
            fail "$name: $stream [$(cat -A "$dir/windows.$stream")]," \
                "Linux [$(cat -A "$dir/linux.$stream")]"
    done
    diff -r "$dir/linux" "$dir/windows" >/dev/null ||
        fail "$name: the files differ: $(diff -rq "$dir/linux" "$dir/windows" 2>&1)"
}

# make_folders DIR SETUP makes DIR/linux and DIR/windows, each holding what SETUP says, items
# split at "|": "NAME<hex" is a HEX file, "NAME<old" an old SVF file, "NAME@TARGET" a symbolic
# link and "NAME/" a folder.
make_folders() {
    local platform item items
    IFS='|' read -r -a items <<<"$2"
    for platform in linux windows; do
        mkdir -p "$1/$platform"
        for item in "${items[@]}"; do
            case $item in
            */) mkdir -p "$1/$platform/$item" ;;
            *'<hex') cp "$examples/atxmega128a1-blink.hex" "$1/$platform/${item%<hex}" ;;
            *'<old') printf 'old\r\n' >"$1/$platform/${item%<old}" ;;
            *@*) ln -s "${item#*@}" "$1/$platform/${item%%@*}" ;;
            esac
        done
    done
}
