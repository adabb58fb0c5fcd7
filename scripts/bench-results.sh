#!/usr/bin/env bash
# Runs the benchmark programs of a release build pinned to a few cores, five
# repetitions each in random interleaving, and writes one CSV for this machine
# under bench/results/: the minimum and median of every benchmark and of every
# ratio the programs print (docs/Testing.md, "Benchmark results").
#
#   scripts/bench-results.sh                       # every program, cores 0,1
#   scripts/bench-results.sh --cores 2,3 --machine ci-small JobSchedulerBench StartupBench
#   scripts/bench-results.sh --build               # builds the programs first
#
# A program may be given as NAME:FILTER to run only the benchmarks the filter
# matches (GLESDrawBench runs once per ES version: Mesa gives a process one).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build/release"
cores="0,1"
machine=$(hostname -s)
repetitions=5
do_build=0
programs=()

usage()
{
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    echo "options: --build-dir DIR  --cores LIST  --machine NAME  --repetitions N  --build  --output FILE"
}

output=""
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$(cd "$2" && pwd); shift 2 ;;
        --cores) cores="$2"; shift 2 ;;
        --machine) machine="$2"; shift 2 ;;
        --repetitions) repetitions="$2"; shift 2 ;;
        --output) output="$2"; shift 2 ;;
        --build) do_build=1; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) echo "bench-results: unknown option $1" >&2; usage >&2; exit 2 ;;
        *) programs+=("$1"); shift ;;
    esac
done

case "$machine" in
    ""|*/*|.*) echo "bench-results: machine name '$machine' cannot name a file" >&2; exit 2 ;;
esac
case "$repetitions" in
    ''|*[!0-9]*) echo "bench-results: --repetitions takes a number" >&2; exit 2 ;;
esac
[ -n "$output" ] || output="$root/bench/results/$machine.csv"

if [ ${#programs[@]} -eq 0 ]; then
    # Every program of the tree, GLESDrawBench once per ES version.
    for source in "$root"/bench/*/*Bench.cpp; do
        name=$(basename "$source" .cpp)
        if [ "$name" = GLESDrawBench ]; then
            programs+=(GLESDrawBench:GLES20 GLESDrawBench:GLES30)
        else
            programs+=("$name")
        fi
    done
fi

if [ "$do_build" = 1 ]; then
    [ -f "$build_dir/CMakeCache.txt" ] || cmake --preset release
    targets=()
    for entry in "${programs[@]}"; do targets+=("${entry%%:*}"); done
    mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)
    cmake --build "$build_dir" -j "${ZARVO_JOBS:-4}" --target "${targets[@]}"
fi

if ! grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    echo "bench-results: $build_dir is not a release build" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u +%Y-%m-%dT%H:%M:%SZ)

index=0
failed=()
for entry in "${programs[@]}"; do
    name=${entry%%:*}
    filter=""
    [ "$entry" != "$name" ] && filter=${entry#*:}
    binary=$(find "$build_dir/bench" -maxdepth 2 -type f -name "$name" -perm -u+x | head -n 1)
    if [ -z "$binary" ]; then
        echo "bench-results: $name is not built in $build_dir (--build builds it)" >&2
        failed+=("$name")
        continue
    fi
    index=$((index + 1))
    tag=$(printf '%03d' "$index")
    echo "== $entry" >&2
    arguments=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
               --benchmark_out="$work/$tag.json" --benchmark_out_format=json)
    [ -n "$filter" ] && arguments+=(--benchmark_filter="$filter")
    # The program's folder is its working directory, as when run by hand there.
    if ! (cd "$(dirname "$binary")" &&
          ZARVO_BENCH_RATIOS="$work/$tag.ratios" taskset -c "$cores" "$binary" "${arguments[@]}" \
              >"$work/$tag.log" 2>&1); then
        echo "bench-results: $entry failed; its output:" >&2
        tail -n 20 "$work/$tag.log" >&2
        failed+=("$entry")
    fi
    printf '%s\n' "$entry" >"$work/$tag.name"
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//' || true)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
mkdir -p "$(dirname "$output")"

python3 - "$work" "$output" <<EOF
import csv, glob, json, os, statistics, sys

work, output = sys.argv[1], sys.argv[2]
rows = []

def clock_of(run, wall):
    return "wall" if wall else "cpu"

for name_file in sorted(glob.glob(os.path.join(work, "*.name"))):
    tag = name_file[:-5]
    program = open(name_file).read().strip()
    try:
        report = json.load(open(tag + ".json"))
    except (OSError, ValueError):
        continue
    # Every repetition's time on both clocks, by run name.
    times = {}
    units = {}
    for b in report.get("benchmarks", []):
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        run = b["run_name"]
        times.setdefault(run, {"cpu": [], "wall": []})
        times[run]["cpu"].append(b["cpu_time"])
        times[run]["wall"].append(b["real_time"])
        units[run] = b.get("time_unit", "ns")
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    # Clocks as the program's ratios take them; a benchmark in no ratio is
    # reported on the wall clock when its name says so, else on the CPU.
    clocks = {}
    pairs = []
    if os.path.exists(tag + ".ratios"):
        for line in open(tag + ".ratios"):
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5:
                continue
            ours, ours_clock, peer, peer_clock, description = parts
            clocks[ours], clocks[peer] = ours_clock, peer_clock
            pairs.append((ours, ours_clock, peer, peer_clock, description))
    def clock(run):
        if run in clocks:
            return clocks[run]
        return "wall" if run.endswith("/real_time") or run.endswith("/manual_time") else "cpu"
    def values(run, which):
        return [t * scale.get(units[run], 1.0) for t in times[run][which]]
    for run in times:
        c = clock(run)
        v = values(run, c)
        rows.append([program, run, "time_ns", c, "%.6g" % min(v), "%.6g" % statistics.median(v), len(v), "", ""])
    for ours, ours_clock, peer, peer_clock, description in pairs:
        if ours not in times or peer not in times:
            continue
        a, b = values(ours, ours_clock), values(peer, peer_clock)
        if min(b) <= 0 or statistics.median(b) <= 0:
            continue
        rows.append([program, ours, "ratio", ours_clock, "%.4f" % (min(a) / min(b)),
                     "%.4f" % (statistics.median(a) / statistics.median(b)), min(len(a), len(b)), peer, description])

with open(output, "w", newline="") as f:
    f.write("# machine: $machine; cpu: $cpu; cores: $cores; repetitions: $repetitions, random interleaving\n")
    f.write("# commit: $commit; started: $started; load average before: $load_before; after: $load_after\n")
    f.write("# ratio = ours / peer: its min is min/min, its median median/median\n")
    w = csv.writer(f)
    w.writerow(["program", "benchmark", "kind", "clock", "min", "median", "repetitions", "peer", "peer_description"])
    w.writerows(rows)
print("bench-results: %d rows in %s" % (len(rows), output), file=sys.stderr)
EOF

if [ ${#failed[@]} -gt 0 ]; then
    echo "bench-results: failed or missing: ${failed[*]}" >&2
    exit 1
fi
