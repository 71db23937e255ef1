#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and UBSan (in build-fuzz/), then runs
# each for SECONDS (default 60). The seeds in fuzz/corpus/<harness>/ are only read; what a run finds is
# kept in build-fuzz/corpus/<harness>/, where the next run starts from it. A crash, a sanitizer report, a
# hang or a broken property fails the run and leaves the input as build-fuzz/artifacts/<harness>-*.
#
# Usage: scripts/fuzz.sh [SECONDS]
# Needs clang and libclang-rt-14-dev (libFuzzer), cmake. Environment: QUILLBOX_FUZZ_BUILD (build folder),
# FUZZ_JOBS (harnesses run at once, default 1), JOBS (build jobs), QUILLBOX_WERROR (ON: warnings are errors).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${QUILLBOX_FUZZ_BUILD:-$root/build-fuzz}
jobs=${JOBS:-$(nproc)}
at_once=${FUZZ_JOBS:-1}

# The harnesses: fuzz/<name>_fuzz.cpp each, listed in fuzz/CMakeLists.txt as well. A new one goes into
# both lists.
harnesses=(
  header_scan
  colour_writer
  key_decoder
  config_loader
  deletion_list
  reply_reader
  display_decode
)

if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_FUZZ=ON \
  ${QUILLBOX_WERROR:+-DQUILLBOX_WERROR="$QUILLBOX_WERROR"} >/dev/null || exit 1
cmake --build "$build" -j"$jobs" || exit 1

# The two lists must agree: a harness built but not run here would never be fuzzed.
for program in "$build"/fuzz/*_fuzz; do
  name=$(basename "$program" _fuzz)
  if [[ " ${harnesses[*]} " != *" $name "* ]]; then
    echo "fuzz.sh: $name is built but missing from the list in scripts/fuzz.sh" >&2
    exit 1
  fi
done
for name in "${harnesses[@]}"; do
  if [ ! -x "$build/fuzz/${name}_fuzz" ]; then
    echo "fuzz.sh: $name is listed but was not built (fuzz/CMakeLists.txt)" >&2
    exit 1
  fi
done

# The harnesses' scratch folders go into a folder of this run, removed at the end whatever happens; in
# memory where there is a tmpfs for it, since the file harnesses write a file or two on every run.
scratch=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi
work=$(mktemp -d "$scratch/quillbox-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# fuzz_one NAME: one harness for the set time; its log and exit code go to $work.
fuzz_one() {
  local name=$1
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/artifacts"
  local args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
              -artifact_prefix="$build/artifacts/$name-")
  [ -f "$root/fuzz/dict/$name.dict" ] && args+=(-dict="$root/fuzz/dict/$name.dict")
  "$build/fuzz/${name}_fuzz" "${args[@]}" "$corpus" "$root/fuzz/corpus/$name" >"$work/$name.log" 2>&1
  echo $? >"$work/$name.rc"
}

echo "== fuzzing ${harnesses[*]}: $seconds s each, $at_once at once"
for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n; done
  fuzz_one "$name" &
done
wait

failed=()
for name in "${harnesses[@]}"; do
  log="$work/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$(cat "$work/$name.rc" 2>/dev/null)" = 0 ]; then
    echo "PASS $name: ${runs:-?} runs in $seconds s"
  else
    echo "FAIL $name (input kept in $build/artifacts/):"
    grep -E 'property does not hold|ERROR: |SUMMARY: |^artifact_prefix|Test unit written' "$log" | head -20
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: all passed"
