#!/usr/bin/env bash
# The Win32 console build: cross-compiles with mingw-w64, runs every unit test program under Wine, then
# the Win32 console backend, TLS through SChannel against loopback servers, and a POP3 session of the
# program under Wine in a pseudo-terminal, and its OAuth2 device grant through WinHTTP.
# Needs g++-mingw-w64-x86-64-posix, wine (64-bit), cmake, python3, openssl; no display. Exit code 0 when all pass.
# Environment: QUILLBOX_WIN32_BUILD (build folder, default build-win32), JOBS, QUILLBOX_WERROR (ON: warnings
# are errors, as scripts/test.sh sets it).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLBOX_WIN32_BUILD:-$root/build-win32}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    ${QUILLBOX_WERROR:+-DQUILLBOX_WERROR="$QUILLBOX_WERROR"} || exit 1
cmake --build "$build" -j"$jobs" || exit 1

# A throw-away Wine prefix: no display, no Mono or Gecko installers, no debug chatter.
work=$(mktemp -d /tmp/quillbox-win32.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
echo "== Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }

failed=()

echo "== unit tests under Wine"
for exe in "$build"/tests/*_test.exe; do
    name=$(basename "$exe" .exe)
    log="$work/$name.log"
    if timeout 300 wine "$exe" --gtest_brief=1 >"$log" 2>&1; then
        echo "PASS $name: $(grep -o 'PASSED.*' "$log" | tail -1)"
    else
        echo "FAIL $name"; cat "$log"; failed+=("$name")
    fi
done

echo "== Win32 console under Wine"
if ! timeout 600 python3 "$root/tests/win32_console_test.py" "$build/tests/win32_console_probe.exe"; then
    failed+=(win32_console_test)
fi

echo "== Win32 TLS (SChannel) against loopback TLS servers"
if ! timeout 600 python3 "$root/tests/win32_tls_test.py" "$build/tests/win32_tls_probe.exe"; then
    failed+=(win32_tls_test)
fi

echo "== Win32 program against a scripted POP3 server"
if ! timeout 600 python3 "$root/tests/win32_pop3_test.py" "$build/quillbox.exe"; then
    failed+=(win32_pop3_test)
fi

echo "== Win32 program's --authorize through WinHTTP against the tests' authorization server"
if ! timeout 600 python3 "$root/tests/win32_oauth_test.py" "$build/quillbox.exe"; then
    failed+=(win32_oauth_test)
fi

echo "== Win32 program against a Dovecot that requires TLS"
if ! timeout 600 python3 "$root/tests/win32_secure_view_test.py" "$build/quillbox.exe"; then
    failed+=(win32_secure_view_test)
fi

if ((${#failed[@]})); then
    echo "Win32: FAILED: ${failed[*]}"
    exit 1
fi
echo "Win32: all passed"
