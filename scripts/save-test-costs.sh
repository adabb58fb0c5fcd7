#!/usr/bin/env bash
# Writes Tests/CTestCosts.txt from the tests build's record of its last run
# (build/test/Testing/Temporary/CTestCostData.txt): the tests that took two
# seconds or more, longest first. scripts/test-all.sh gives it to a fresh
# build, so that CTest starts the long tests first there too. Run it after a
# whole run of `ctest --preset tests` when long tests were added or renamed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
record=${1:-$root/build/test/Testing/Temporary/CTestCostData.txt}
[[ -s "$record" ]] || { echo "No record of a run at $record" >&2; exit 1; }
awk '$0 == "---" { exit } NF == 3 && $3 >= 2 { printf "%s 1 %.1f\n", $1, $3 }' "$record" | sort -k3 -rn >"$root/Tests/CTestCosts.txt"
echo '---' >>"$root/Tests/CTestCosts.txt"
echo "Tests/CTestCosts.txt: $(($(wc -l <"$root/Tests/CTestCosts.txt") - 1)) tests"
