#!/usr/bin/env bash
# Sets up, builds and runs every test. This is what CI runs (.ci/run).
#
#   scripts/test-all.sh                     every stage, in this order:
#     layers the include check and the layer table against the CMake links
#            (a configure and no build: seconds, so it fails first);
#     heaps  the allocator tests built against the real heaps;
#     tsan   the threaded suites under ThreadSanitizer;
#     fuzz   the fuzz targets (clang, libFuzzer), sharing a time budget of
#            ZARVO_FUZZ_SECONDS (180) wall-clock seconds; each target always
#            runs its seeds and kept regression inputs first;
#     tests  everything under AddressSanitizer and UndefinedBehaviorSanitizer,
#            the heaps handing each block to the system allocator, and every
#            test run by CTest.
#   scripts/test-all.sh --only tests        one stage (or several: --only heaps,tsan)
#
# Missing Debian packages are installed first. ZARVO_JOBS (the processor
# count) sets the build's and CTest's parallelism. Each stage prints its wall
# time and the processor time it used; any failure fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
all_stages=(layers heaps tsan fuzz tests)

jobs=${ZARVO_JOBS:-$(nproc)}
export ZARVO_JOBS=$jobs
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The scripting runtime runs under the sanitizers with these options as they
# are; its own never-freed allocations are suppressed for leak checking by the
# test executables themselves (Tests/Mono/TestSupport). Its crash reporter
# writes no dump files in tests.
export MONO_CRASH_NOFILE=1

# Line tables are all the sanitizer reports need, and the tests' own code is
# not optimised: it is most of the build and little of the run time.
lean_release=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
              -DZARVO_TEST_COMPILE_OPTIONS="-O0;-g1")
lean_debug=(-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DZARVO_TEST_COMPILE_OPTIONS="-O0;-g1")

stage_layers() {
  # Every target's includes against its links, and docs/ARCHITECTURE.md's
  # table of them (scripts/check-layers.py), then the check's own tests. The
  # configure names clang and the fuzz targets so that they are checked too;
  # nothing is compiled.
  CC=clang CXX=clang++ cmake -S . -B build/layers -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_FUZZ=ON >/dev/null
  scripts/check-layers.py build/layers
  (cd build/layers && ctest --output-on-failure --no-tests=error -R "^LayerCheck\\.")
}

stage_heaps() {
  # Real TLSF heaps: only the allocator suites.
  cmake -S . -B build/heaps -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lean_release[@]}" \
        -DZARVO_SANITIZE=ON -DZARVO_SYSTEM_HEAP=OFF -DZARVO_BUILD_BENCH=OFF
  cmake --build build/heaps -j "$jobs" --target CoreServicesTests
  (cd build/heaps && ctest -j "$jobs" --output-on-failure --no-tests=error -R "^Allocator")
}

stage_tsan() {
  # ThreadSanitizer over the suites that run engine threads against each other
  # (the job scheduler, the cross-thread ring buffer, loading on a second thread
  # with integration on the main thread, the device's ID counters, the crowd's
  # update slices): their gtest suite names start with "Threaded". Only the
  # core services', object model's, graphics device's and navigation's tests
  # are built here.
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lean_release[@]}" \
        -DZARVO_TSAN=ON -DZARVO_SYSTEM_HEAP=ON -DZARVO_BUILD_BENCH=OFF
  cmake --build build/tsan -j "$jobs" --target CoreServicesTests ObjectModelTests GraphicsDeviceTests NavigationTests
  (cd build/tsan && TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/Tests/tsan-suppressions.txt} \
       ctest -j "$jobs" --output-on-failure --timeout 300 --no-tests=error -R "^Threaded")
}

stage_fuzz() {
  # Every reader of outside bytes under libFuzzer: a crash, leak or timeout fails.
  scripts/fuzz.sh --all "${ZARVO_FUZZ_SECONDS:-180}"
}

stage_tests() {
  # Everything else, with the system heap so the sanitizers see every block.
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug "${lean_debug[@]}" \
        -DZARVO_SANITIZE=ON -DZARVO_SYSTEM_HEAP=ON
  cmake --build build/test -j "$jobs"
  cd build/test
  # No test is run twice: one that fails on a loaded machine has a race to find.
  ctest -j "$jobs" --output-on-failure --timeout 1200
}

# A stage runs as its own process, so that a failing command ends it (errexit
# holds there) and its processor time is that of its children alone.
if [[ "${1:-}" == "--run-stage" ]]; then
  "stage_$2"
  exit
fi

stages=("${all_stages[@]}")
if [[ "${1:-}" == "--only" ]]; then
  [[ -n "${2:-}" ]] || { echo "usage: $0 [--only STAGE[,STAGE...]] (stages: ${all_stages[*]})" >&2; exit 2; }
  IFS=, read -r -a stages <<<"$2"
  for s in "${stages[@]}"; do
    [[ " ${all_stages[*]} " == *" $s "* ]] || { echo "Unknown stage '$s' (stages: ${all_stages[*]})" >&2; exit 2; }
  done
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--only STAGE[,STAGE...]] (stages: ${all_stages[*]})" >&2
  exit 2
fi

# Processor seconds (user and system) of every finished child so far. `times`
# must run in this shell itself: a command substitution's subshell has no
# children of its own yet.
children_cpu() {
  times >"$cpu_file"
  awk 'END { s = 0; for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
             printf "%.0f\n", s }' "$cpu_file" >"$cpu_file.sum"
  read -r cpu_now <"$cpu_file.sum"
}
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file" "$cpu_file.sum"' EXIT
summary=()
report() {
  local name=$1 status=$2 wall=$3 cpu=$4
  local line
  line=$(printf '%-6s %s  %3dm%02ds wall  %5.1f CPU-minutes' "$name" "$status" $((wall / 60)) $((wall % 60)) \
         "$(awk -v c="$cpu" 'BEGIN { print c / 60 }')")
  summary+=("$line")
  echo "== stage $line"
}

scripts/install-deps.sh
failed=0
for s in "${stages[@]}"; do
  echo "== stage $s"
  start=$SECONDS
  children_cpu
  cpu0=$cpu_now
  if "$root/scripts/test-all.sh" --run-stage "$s"; then status="ok    "; else status="FAILED"; failed=1; fi
  children_cpu
  report "$s" "$status" $((SECONDS - start)) $((cpu_now - cpu0))
  ((failed == 0)) || break
done
echo "== stages (ZARVO_JOBS=$jobs):"
printf '   %s\n' "${summary[@]}"
exit "$failed"
