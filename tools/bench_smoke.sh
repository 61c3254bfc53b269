#!/usr/bin/env bash
# The benchmark smoke run: every benchmark program of a build once, each
# benchmark for a moment, each program under a time limit.  A program
# fails the run when it exits with an error (a crash, a failed agreement
# check of its peers), runs past its limit, writes no report, or reports a
# benchmark that ended in an error or a skip.  Reports and output stay in
# <build dir>/bench_smoke; a failing program's end of output is shown.
#   tools/bench_smoke.sh <build dir> [seconds per program]
# The limit defaults to QZ_BENCH_SMOKE_SECONDS, else 180.
set -euo pipefail
dir=${1:?usage: tools/bench_smoke.sh <build dir> [seconds per program]}
limit=${2:-${QZ_BENCH_SMOKE_SECONDS:-180}}
out=$dir/bench_smoke
mkdir -p "$out"

# The benchmarks of a JSON report that ended in an error or a skip, one
# line each; exit status 2 when the report cannot be read.
bad_runs() {  # report
  python3 - "$1" <<'PY'
import json, sys
try:
    with open(sys.argv[1]) as f:
        runs = json.load(f).get("benchmarks", [])
except (OSError, ValueError) as e:
    print(f"no readable report: {e}")
    sys.exit(2)
for r in runs:
    if r.get("error_occurred"):
        print(f"{r.get('name')}: error: {r.get('error_message', '')}")
    elif r.get("skipped"):
        print(f"{r.get('name')}: skipped: {r.get('skip_message', '')}")
PY
}

failed=()
for b in "$dir"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  report=$out/$name.json
  log=$out/$name.log
  rm -f "$report"
  t0=$SECONDS
  rc=0
  # timeout signals the program's whole process group (its peers too).
  timeout -k 10 "$limit" "$b" --benchmark_min_time=0.001 --benchmark_out="$report" \
    --benchmark_out_format=json >"$log" 2>&1 || rc=$?
  why=""
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    why="ran past ${limit} s"
  elif [ "$rc" -ne 0 ]; then
    why="exit status $rc"
  else
    why=$(bad_runs "$report") || true
  fi
  if [ -n "$why" ]; then
    failed+=("$name")
    echo "-- $name failed ($(( SECONDS - t0 )) s):" >&2
    sed 's/^/   /' <<<"$why" >&2
    tail -n 20 "$log" | sed 's/^/   | /' >&2
  else
    echo "-- $name ($(( SECONDS - t0 )) s)"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmark smoke run: ${#failed[@]} program(s) failed: ${failed[*]}" >&2
  exit 1
fi
