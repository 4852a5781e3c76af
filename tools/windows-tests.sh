#!/usr/bin/env bash
# Cross-compiles a static tolvane.exe with MinGW-w64 and runs the golden, process and Windows
# tests against it under wine, beside a Linux build of the same sources in build-win/. Installs
# nothing: needs Debian's cmake, g++, libgtest-dev, g++-mingw-w64-x86-64-posix, wine64 and
# wine64-preloader.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
started=$SECONDS

# Debian's wine64 keeps its loader and server off PATH.
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
for tool in cmake x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump "$wine" "$wineserver"; do
    command -v "$tool" >/dev/null || {
        echo "windows-tests: $tool not found; install g++-mingw-w64-x86-64-posix and wine64" >&2
        exit 1
    }
done
# Without its preloader, Debian's wine64 now and then loses a process's output or exit code
# (an ld.so assertion as the loader ends), about one run in two thousand.
if [ "$wine" = /usr/lib/wine/wine64 ] && [ ! -x /usr/lib/wine/wine64-preloader ]; then
    echo "windows-tests: install wine64-preloader" >&2
    exit 1
fi

cmake -S . -B build-win/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DTOLVANE_TESTS=OFF -DTOLVANE_WERROR=ON
cmake --build build-win/mingw -j "$jobs" --target tolvane tolvane_launch
exe=$root/build-win/mingw/tolvane.exe

# Static: nothing beyond what every Windows has.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "tolvane.exe imports: ${dlls//$'\n'/ }"
foreign=$(grep -v -i -x -e kernel32.dll -e msvcrt.dll <<<"$dlls" || true)
if [ -n "$foreign" ]; then
    echo "windows-tests: tolvane.exe needs DLLs a Windows system lacks: ${foreign//$'\n'/ }" >&2
    exit 1
fi

# One command line, quoted for the shell and for CMake alike.
printf -v command '%q %q' "$wine" "$exe"
cmake -S . -B build-win/linux -DTOLVANE_WERROR=ON -DTOLVANE_TESTS=ON "-DTOLVANE_COMMAND=$command"
cmake --build build-win/linux -j "$jobs" --target tolvane tolvane_process_tests
built=$SECONDS

export WINEDEBUG=-all WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-wine-XXXXXX")
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# The prefix's first start launches wine's services, which keep whatever pipes that process
# had open, and a test reading the output of that process would wait for ever. So the prefix
# is made here with no pipes, and one server is kept for all the tests.
"$wineserver" -p
"$wine" wineboot --init </dev/null >/dev/null 2>&1
prefix_ready=$SECONDS

# Linux facilities (ulimit, /dev/stdout) and Linux's words for an error, which Windows
# words differently ("Permission denied" for a folder, "No such file or directory" for a long
# name); and symbolic links that lead nowhere yet, which Windows takes for new names.
linux_only='^process\.(Process/IoFailureTest\.ReportedOnStandardError/(FileSizeLimit|OutputIsFolder|OutputNameTooLong)|ProcessTest\.StandardOutputGetsTheWholeFile|Process/OneFileTest\.BothOutputsAreRefused/(LinkToTheSvfFileToBe|LinkToTheXsvfFileToBe|OneDevice))$'
ctest --test-dir build-win/linux -R '^(golden|process|windows)\.' -E "$linux_only" \
    -j "$jobs" --output-on-failure --no-tests=error

echo "windows-tests: builds $((built - started)) s, wine prefix $((prefix_ready - built)) s," \
    "tests $((SECONDS - prefix_ready)) s"

# The Windows package holds the stripped tolvane.exe, which still runs, and as texts with CR LF
# that any Windows editor shows, the README and the manual page as man formats it.
rm -rf build-win/packages build-win/unpacked
cpack --config build-win/mingw/CPackConfig.cmake -B build-win/packages
mkdir -p build-win/unpacked
(cd build-win/unpacked && cmake -E tar xf "$root"/build-win/packages/tolvane-*-win64.zip)
packaged=(build-win/unpacked/tolvane-*-win64)
sed 's/$/\r/' README.md | cmp -s - "${packaged[0]}/README.txt" || {
    echo "windows-tests: the .zip holds no README.txt of README.md with CR LF" >&2
    exit 1
}
manual=${packaged[0]}/tolvane.txt
for section in NAME SYNOPSIS OPTIONS DIAGNOSTICS EXAMPLES; do
    grep -q -x "$section"$'\r' "$manual" 2>/dev/null || {
        echo "windows-tests: the .zip's tolvane.txt has no section $section" >&2
        exit 1
    }
done
# Unformatted, a table's rows would run on as one paragraph.
grep -q -E "^ +device +flash +page +EEPROM +fuses +JTAG ID"$'\r' "$manual" || {
    echo "windows-tests: the .zip's tolvane.txt has no megaAVR table of a row a line" >&2
    exit 1
}
if grep -q -v $'\r$' "$manual" || LC_ALL=C grep -q -P '[^\t\r\x20-\x7E]' "$manual"; then
    echo "windows-tests: tolvane.txt is not ASCII text with CR LF: a terminal's bold or a LF" >&2
    exit 1
fi
if [ -e "${packaged[0]}/share" ]; then
    echo "windows-tests: the .zip still holds $(cd "${packaged[0]}" && find share -type f)" >&2
    exit 1
fi
[ "$("$wine" "${packaged[0]}/bin/tolvane.exe" --version)" = "$(build-win/linux/tolvane --version)" ] || {
    echo "windows-tests: the packaged tolvane.exe does not run as the Linux build does" >&2
    exit 1
}
echo "windows-tests: $(cd build-win/packages && ls tolvane-*-win64.zip) runs;" \
    "$((SECONDS - started)) s in all"
