#!/usr/bin/env bash
# Settings lookup against a bare SQLite open + query + close, measured in one run.
# Prints the median time of each and their ratio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" --target settings_bench >/dev/null
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/settings_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$json"
python3 - "$json" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
ours = runs["BM_GetConfigurationValue"]
bare = runs["BM_BareSqliteOpenQueryClose"]
print(f"settings lookup      : {ours / 1000:8.1f} us (median)")
print(f"bare open+query+close: {bare / 1000:8.1f} us (median)")
print(f"ratio                : {ours / bare:8.2f}")
PY
