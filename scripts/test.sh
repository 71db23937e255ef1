#!/usr/bin/env bash
# The one test command: installs what the tests need, then builds and runs the whole suite twice (a normal
# build in build/ and an AddressSanitizer + UBSan build in build-asan/), builds everything at Release in
# build-release/, runs clang-tidy over src/, fuzzes every harness of fuzz/ for a short while (build-fuzz/),
# then the Win32 tests when scripts/test_win32.sh is there. Warnings are errors in every build. Exits non-zero when anything failed.
#
# Needs a Debian 12 machine with g++, cmake, GoogleTest and python3; everything else comes from apt.
# Run it as root or as a user who may use sudo: the end-to-end tests start private Dovecot servers on
# loopback addresses at the POP3 port (110).
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
export DEBIAN_FRONTEND=noninteractive

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- packages -------------------------------------------------------------------------------------------
packages=(g++ cmake libgtest-dev googletest python3 libvterm-dev libssl-dev openssl ca-certificates dovecot-core dovecot-pop3d iproute2 util-linux
          libcurl4-openssl-dev nlohmann-json3-dev
          g++-mingw-w64-x86-64-posix wine64 wine)
packages+=(clang libclang-rt-14-dev) # the fuzz build: clang and its libFuzzer
packages+=(clang-tidy)                # the checks of .clang-tidy over src/
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test.sh: installing ${missing[*]}"
  # The packages must not start the system's Dovecot: it would take port 110 on every address, where our
  # tests run private instances. policy-rc.d answering 101 stops every service start during the install.
  made_policy=no
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    as_root sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d'
    made_policy=yes
  fi
  as_root apt-get update -q || echo "test.sh: apt-get update failed; trying the install anyway" >&2
  as_root apt-get install -y -q "${missing[@]}"
  install_rc=$?
  if [ "$made_policy" = yes ]; then as_root rm -f /usr/sbin/policy-rc.d; fi
  if [ $install_rc -ne 0 ]; then
    echo "test.sh: package install failed" >&2
    exit 1
  fi
fi

# A system Dovecot started earlier (by hand or by a service manager) holds port 110 on all addresses.
if [ -s /run/dovecot/master.pid ] && kill -0 "$(cat /run/dovecot/master.pid)" 2>/dev/null; then
  echo "test.sh: stopping the system's Dovecot service (the tests start their own)"
  as_root service dovecot stop >/dev/null 2>&1 || as_root doveadm stop >/dev/null 2>&1 || true
fi

# --- build and run --------------------------------------------------------------------------------------
passed=0
failed=0
status=0
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

# run_suite NAME BUILD_DIR CMAKE_ARGS...: configure, build and run every test through CTest.
run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: configure and build in $dir"
  if ! cmake -S "$root" -B "$root/$dir" "$@"; then
    echo "test.sh: $name: configure failed" >&2; status=1; return
  fi
  if ! cmake --build "$root/$dir" -j "$jobs"; then
    echo "test.sh: $name: build failed" >&2; status=1; return
  fi
  echo "=== $name: tests"
  local log="$log_dir/$name.log"
  ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  # "100% tests passed, 0 tests failed out of 57"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  if [ "$rc" -ne 0 ] || [ -z "$line" ]; then
    echo "test.sh: $name: tests failed" >&2; status=1
  fi
}

# Warnings are errors in every build made here (a user's build only warns).
export QUILLBOX_WERROR=ON
run_suite normal build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_WERROR=ON

# halt_on_error: the first report ends the test, so CTest shows it as a failure. detect_leaks: LeakSanitizer
# runs on these machines (nothing ptraces the tests), so leaks fail the run as well.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_suite sanitizers build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLBOX_SANITIZE=ON -DQUILLBOX_WERROR=ON
unset ASAN_OPTIONS UBSAN_OPTIONS

# --- release build --------------------------------------------------------------------------------------
# The README's Building commands (Release: -O3, where GCC warns differently), program and tests; built, not
# run, since the two suites above run the same code.
echo "=== release: configure and build in build-release"
if ! { cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_WERROR=ON &&
       cmake --build "$root/build-release" -j "$jobs"; }; then
  echo "test.sh: release: build failed" >&2
  release="Release build FAILED (counted below as one failure)"
  failed=$((failed + 1))
  status=1
else
  release="Release build made"
fi
# --- end of release build -------------------------------------------------------------------------------

# --- clang-tidy -----------------------------------------------------------------------------------------
# The checks of .clang-tidy over every file of src/ that the normal build compiled (its
# compile_commands.json: the Linux build's files), a few at once; any finding fails the run. Skipped, and
# said so, where clang-tidy is not installed.
if command -v clang-tidy >/dev/null 2>&1 && [ -f "$root/build/compile_commands.json" ]; then
  echo "=== clang-tidy: src/"
  mapfile -t tidy_files < <(python3 - "$root/build/compile_commands.json" "$root/src/" <<'PY'
import json, sys
print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1])) if e["file"].startswith(sys.argv[2])})))
PY
  )
  tidy_log="$log_dir/clang-tidy.log"
  if [ ${#tidy_files[@]} -gt 0 ] &&
     printf '%s\n' "${tidy_files[@]}" | xargs -d '\n' -P "$jobs" -n 4 clang-tidy -p "$root/build" --quiet \
       >"$tidy_log" 2>&1; then
    tidy="clang-tidy found nothing in ${#tidy_files[@]} files"
  else
    grep -E '^/.*: (warning|error): ' "$tidy_log" | sed "s|^$root/||" | sort -u
    tidy="clang-tidy FAILED (counted below as one failure)"
    failed=$((failed + 1))
    status=1
  fi
else
  tidy="clang-tidy not run (not installed, or no build/compile_commands.json)"
fi
# --- end of clang-tidy ----------------------------------------------------------------------------------

# --- fuzzing --------------------------------------------------------------------------------------------
# Every harness in fuzz/ for a short bounded time under ASan and UBSan (clang, in build-fuzz/), a few at
# once; a crash, a sanitizer report or a broken property fails the run. scripts/fuzz.sh SECONDS runs longer.
fuzz_seconds=${QUILLBOX_FUZZ_SECONDS:-15}
echo "=== fuzz: scripts/fuzz.sh $fuzz_seconds"
if FUZZ_JOBS=$((jobs < 5 ? jobs : 5)) JOBS="$jobs" bash "$root/scripts/fuzz.sh" "$fuzz_seconds"; then
  fuzz="fuzzing found nothing"
else
  fuzz="fuzzing FAILED (counted below as one failure)"
  failed=$((failed + 1))
  status=1
fi
# --- end of fuzzing -------------------------------------------------------------------------------------

win32=""
if [ -f "$root/scripts/test_win32.sh" ]; then
  echo "=== win32: scripts/test_win32.sh"
  if bash "$root/scripts/test_win32.sh"; then
    win32="Win32 tests passed"
  else
    win32="Win32 tests FAILED (counted below as one failure)"
    failed=$((failed + 1))
    status=1
  fi
fi

echo
echo "test.sh: CTest runs (normal + sanitizers) summed below; $release; $tidy; $fuzz${win32:+; $win32}"
echo "all: $passed passed, $failed failed"
if [ $status -ne 0 ]; then
  echo "test.sh: FAILED" >&2
fi
exit $status
