#!/usr/bin/env bash
# Sets up, builds and runs every test. This is what CI runs (.ci/run).
#
#   scripts/test-all.sh                     every stage, in this order:
#     layers the include check and the layer table against the CMake links
#            (a configure and no build: seconds, so it fails first);
#     heaps  the allocator tests built against the real heaps;
#     tsan   the threaded suites under ThreadSanitizer;
#     fuzz   the fuzz targets (clang, libFuzzer), sharing a time budget of
#            ZARVO_FUZZ_SECONDS (120) wall-clock seconds; each target always
#            runs its seeds and kept regression inputs first;
#     tests  everything under AddressSanitizer and UndefinedBehaviorSanitizer,
#            the heaps handing each block to the system allocator, and every
#            test run by CTest.
#   scripts/test-all.sh --only tests        one stage (or several: --only heaps,tsan)
#
# The configurations are CMakePresets.json's: heaps, tsan and tests (whose
# build, build/test, the fuzz stage shares). Missing Debian packages are
# installed first. ZARVO_JOBS (the processor count) sets the build's and
# CTest's parallelism. Each stage prints its wall time, the processor time it
# used and what the compiler cache served; the end prints them for the whole
# run. Any failure fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
all_stages=(layers heaps tsan fuzz tests)

jobs=${ZARVO_JOBS:-$(nproc)}
export ZARVO_JOBS=$jobs
# The OpenGL driver's compiled shaders keep dynamic thread-local blocks whose
# bookkeeping the leak checker's tracer can misread at a program's exit (it
# faults); without that bookkeeping it still scans every stack and the static
# thread-local blocks. The players of the end-to-end tests run so too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The scripting runtime runs under the sanitizers with these options as they
# are; its own never-freed allocations are suppressed for leak checking by the
# test executables themselves (Tests/Mono/TestSupport). Its crash reporter
# writes no dump files in tests.
export MONO_CRASH_NOFILE=1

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
  cmake --preset heaps
  cmake --build --preset heaps -j "$jobs"
  ctest --preset heaps -j "$jobs"
}

stage_tsan() {
  # ThreadSanitizer over the suites that run engine threads against each other
  # (the job scheduler, the cross-thread ring buffer, loading on a second thread
  # with integration on the main thread, the device's ID counters, the crowd's update slices): their gtest
  # suite names start with "Threaded". Only the test programs holding them, and
  # the libraries those link, are built here (the tsan build preset), and of
  # those programs only the sources holding such suites or no test at all
  # (Tests/CMakeLists.txt).
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/Tests/tsan-suppressions.txt} \
    ctest --preset tsan -j "$jobs"
}

stage_fuzz() {
  # Every reader of outside bytes under libFuzzer: a crash, leak or timeout
  # fails. The targets are built in the tests' build (build/test), whose
  # libraries carry the fuzzer's instrumentation.
  scripts/fuzz.sh --all "${ZARVO_FUZZ_SECONDS:-120}"
}

stage_tests() {
  # Everything else, with the system heap so the sanitizers see every block.
  cmake --preset tests
  cmake --build --preset tests -j "$jobs"
  # CTest starts the tests that took longest first, from the build's record of
  # a previous run. A fresh build has none and starts them in the order they
  # were added: the API sweep's players, minutes each, could start last and
  # run alone at the end. Tests/CTestCosts.txt (scripts/save-test-costs.sh
  # writes it from a run's record) stands in until the build has its own.
  local costs=build/test/Testing/Temporary/CTestCostData.txt
  if [[ ! -s "$costs" ]]; then
    mkdir -p "$(dirname "$costs")"
    cp Tests/CTestCosts.txt "$costs"
  fi
  # Two tests more than processors: many wait on a player, a display server
  # or a peer process for part of their time (with one more, two cores were
  # busy five sixths of the run).
  # No test is run twice: one that fails on a loaded machine has a race to find.
  ctest --preset tests -j "$((jobs + 2))"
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Processor seconds (user and system) of every finished child so far. `times`
# must run in this shell itself: a command substitution's subshell has no
# children of its own yet.
children_cpu() {
  times >"$work/times"
  awk 'END { s = 0; for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
             printf "%.0f\n", s }' "$work/times" >"$work/times.sum"
  read -r cpu_now <"$work/times.sum"
}
# What the compiler cache did for a stage: every compile the cache saw is one
# entry of the stage's statistics log (CCACHE_STATSLOG).
cache_report() {
  local log=$1
  if [[ -n "${CCACHE_DISABLE:-}" && "${CCACHE_DISABLE}" != 0 ]]; then
    echo "compiler cache off (CCACHE_DISABLE)"
  elif ! command -v ccache >/dev/null; then
    echo "no compiler cache (ccache not installed)"
  elif [[ ! -s "$log" ]]; then
    echo "no compile"
  else
    awk '$0 == "direct_cache_hit" || $0 == "preprocessed_cache_hit" { ++hit }
         $0 == "cache_miss" { ++miss }
         END { printf "compiler cache served %d of %d compiles\n", hit, hit + miss }' "$log"
  fi
}
minutes() { awk -v c="$1" 'BEGIN { printf "%.1f", c / 60 }'; }
summary=()
report() {
  local name=$1 status=$2 wall=$3 cpu=$4 cache=$5
  local line
  line=$(printf '%-6s %s  %3dm%02ds wall  %5s CPU-minutes  %s' "$name" "$status" $((wall / 60)) $((wall % 60)) \
         "$(minutes "$cpu")" "$cache")
  summary+=("$line")
  echo "== stage $line"
}

scripts/install-deps.sh
failed=0
run_start=$SECONDS
children_cpu
run_cpu0=$cpu_now
# The fuzz stage writes the processor seconds its fuzzing took here (the rest
# of the stage is the build of its targets).
export ZARVO_FUZZ_CPU_FILE=$work/fuzz-cpu
for s in "${stages[@]}"; do
  echo "== stage $s"
  start=$SECONDS
  children_cpu
  cpu0=$cpu_now
  if CCACHE_STATSLOG=$work/ccache-$s.log "$root/scripts/test-all.sh" --run-stage "$s"; then
    status="ok    "
  else
    status="FAILED"
    failed=1
  fi
  children_cpu
  report "$s" "$status" $((SECONDS - start)) $((cpu_now - cpu0)) "$(cache_report "$work/ccache-$s.log")"
  ((failed == 0)) || break
done
children_cpu
run_cpu=$((cpu_now - run_cpu0))
run_wall=$((SECONDS - run_start))
fuzz_cpu=0
[[ -s "$ZARVO_FUZZ_CPU_FILE" ]] && read -r fuzz_cpu <"$ZARVO_FUZZ_CPU_FILE"
cat "$work"/ccache-*.log >"$work/ccache-all.log" 2>/dev/null || true
echo "== stages (ZARVO_JOBS=$jobs):"
printf '   %s\n' "${summary[@]}"
printf '== whole run: %dm%02ds wall, %s CPU-minutes (%s of them fuzzing, %s outside the fuzz budget); %s\n' \
       $((run_wall / 60)) $((run_wall % 60)) "$(minutes "$run_cpu")" "$(minutes "$fuzz_cpu")" \
       "$(minutes $((run_cpu - fuzz_cpu)))" "$(cache_report "$work/ccache-all.log")"
exit "$failed"
