#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. Then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the server's concurrency
# tests under ThreadSanitizer, and each fuzz target for a bounded time.
# Any failure, sanitizer report or fuzzer crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"
bash scripts/setup.sh
(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)

step() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

configure() {  # dir, then extra cmake arguments
  local dir="$1"
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

supp="$root/tests/sanitizers"

step "AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
configure build-asan -DOSKVEN_SANITIZE=address,undefined
cmake --build build-asan -j"$jobs"
(
  cd build-asan
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  ctest -j"$jobs" --output-on-failure --timeout 600
)

step "ThreadSanitizer: server concurrency tests"
configure build-tsan -DOSKVEN_SANITIZE=thread
cmake --build build-tsan -j"$jobs"
(
  cd build-tsan
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
  ctest -j"$jobs" --output-on-failure --timeout 600 -L concurrency
)

step "libFuzzer targets, 60 s each"
CC=clang CXX=clang++ configure build-fuzz -DOSKVEN_FUZZ=ON \
  -DOSKVEN_SANITIZE=address,undefined -DBUILD_TESTING=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz_xml_answer fuzz_position_read
for target in fuzz_xml_answer fuzz_position_read; do
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  work="build-fuzz/corpus/$target"
  mkdir -p "$work" build-fuzz/artifacts
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "build-fuzz/fuzz/$target" -max_total_time=60 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" \
    "$work" "fuzz/corpus/$target"
done

step "all green"
