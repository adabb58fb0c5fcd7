#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in the tests' build, build/test (CMakePresets.json's
# tests configuration, whose libraries carry the fuzzer's instrumentation), and
# runs them.
#
#   scripts/fuzz.sh TARGET SECONDS   run one target (e.g. AssetFile) for SECONDS
#   scripts/fuzz.sh --all SECONDS    run every target, as many at once as there
#                                    are processors (ZARVO_JOBS), all of them
#                                    together in about SECONDS; this is CI's stage
#   scripts/fuzz.sh --list           the targets
#
# A target reads its seed corpus (written by the build), the kept regression
# inputs in fuzz/TARGET/regressions and its own growing corpus in
# build/test/corpus/TARGET. Every run tries all seeds and regression inputs
# before it mutates; with --all, the targets share the time: each gets
# SECONDS x ZARVO_JOBS / (number of targets), at least ZARVO_FUZZ_MIN_SECONDS
# (4), so the budget follows the processors CI has. With --all every target
# mutates from the same seed (ZARVO_FUZZ_SEED, 1), so clean runs of one commit
# start down the same path; they still part ways wherever a target's coverage
# depends on timing or addresses, and a faster machine simply gets further, so
# before landing run the touched targets longer with other seeds
# (ZARVO_FUZZ_SEED) than CI's share gives them. A run of one target
# draws a new seed each time, to explore. A crash, a leak or an
# input slower than ZARVO_FUZZ_TIMEOUT seconds (25) fails the run; the failing
# input is left in build/test/artifacts/TARGET/ and the report in
# build/test/logs/TARGET.log.
# Extra libFuzzer options can follow SECONDS (e.g. -jobs=4). ZARVO_FUZZ_BUILD
# names another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${ZARVO_FUZZ_BUILD:-build/test}
jobs=${ZARVO_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

usage() {
  sed -n '5,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

configure_and_build() {
  cmake --preset tests -B "$build" >/dev/null
  cmake --build "$build" -j "$jobs" --target FuzzTargets
}

# Processor seconds (user and system) of every finished child so far, in
# cpu_now. `times` must run in this shell: a pipeline's has no children.
children_cpu() {
  local file
  file=$(mktemp)
  times >"$file"
  cpu_now=$(awk 'END { s = 0; for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
                       printf "%.0f\n", s }' "$file")
  rm -f "$file"
}

targets() {
  cat "$build/fuzz/targets.txt"
}

# run_one TARGET SECONDS [libFuzzer options...]: 0 when the run found nothing.
run_one() {
  local name=$1 seconds=$2
  shift 2
  local fuzzer="$build/fuzz/${name}Fuzzer"
  [[ -x "$fuzzer" ]] || { echo "No fuzz target $name (see scripts/fuzz.sh --list)" >&2; return 2; }
  local corpus="$build/corpus/$name" artifacts="$build/artifacts/$name" log="$build/logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  local options=(-max_total_time="$seconds" -timeout="${ZARVO_FUZZ_TIMEOUT:-25}" -rss_limit_mb=2560
                 -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$artifacts/")
  [[ -f "fuzz/$name/$name.dict" ]] && options+=(-dict="fuzz/$name/$name.dict")
  local inputs=("$corpus" "$build/fuzz/seeds/$name")
  [[ -d "fuzz/$name/regressions" ]] && inputs+=("fuzz/$name/regressions")
  if "$fuzzer" "${options[@]}" "$@" "${inputs[@]}" >"$log" 2>&1; then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions," \
         "$(grep -o 'cov: [0-9]*' "$log" | tail -1), no failure"
    return 0
  fi
  echo "$name: FAILED (log $log, inputs in $artifacts)"
  grep -A40 -m1 -E '==ERROR|runtime error|ERROR: libFuzzer|timeout after|Deadly signal' "$log" | head -60
  return 1
}

case "${1:-}" in
  --list)
    configure_and_build >/dev/null
    targets
    ;;
  --all)
    [[ $# -ge 2 ]] || usage
    budget=$2
    configure_and_build
    children_cpu
    build_cpu=$cpu_now
    count=$(targets | grep -c .)
    seconds=$((budget * jobs / count))
    ((seconds >= ${ZARVO_FUZZ_MIN_SECONDS:-4})) || seconds=${ZARVO_FUZZ_MIN_SECONDS:-4}
    echo "Fuzzing $count targets, $jobs at once, ${seconds} s each."
    export -f run_one
    export build
    # One process per target, as many at once as there are processors.
    status=0
    targets | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2" -seed="$3"' _ {} "$seconds" "${ZARVO_FUZZ_SEED:-1}" ||
      status=1
    # The processor time of the fuzzing alone, which CI reports apart.
    children_cpu
    [[ -z "${ZARVO_FUZZ_CPU_FILE:-}" ]] || echo $((cpu_now - build_cpu)) >"$ZARVO_FUZZ_CPU_FILE"
    if ((status == 0)); then
      echo "Fuzzing: every target ran ${seconds} s without a failure."
    else
      echo "Fuzzing: a target failed (see above)."
      exit 1
    fi
    ;;
  -*|"")
    usage
    ;;
  *)
    [[ $# -ge 2 ]] || usage
    name=$1 seconds=$2
    shift 2
    configure_and_build
    run_one "$name" "$seconds" "$@"
    ;;
esac
