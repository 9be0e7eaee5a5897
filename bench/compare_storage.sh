#!/usr/bin/env bash
# Builds storage_bench, makes a data store of 100,000 shared files (1,000 folders of 100 small
# files), and prints in one run: the shared-files walk against `du -sb` on the
# same folder (medians, warm cache), the owned-data listing of 10,000 items and 100,000 fingers,
# and the offer search.
# Usage: bench/compare_storage.sh [repetitions (default 5)]
set -euo pipefail

repetitions=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" --target storage_bench >/dev/null

store=$(mktemp -d)
json=$(mktemp)
trap 'rm -rf "$store" "$json"' EXIT
python3 - "$store" <<'PY'
import os, sys
base = os.path.join(sys.argv[1], "data")
for folder in range(1000):
    path = os.path.join(base, str(folder))
    os.makedirs(path, exist_ok=True)
    for i in range(100):
        with open(os.path.join(path, f"f{i}"), "wb") as f:
            f.write(b"x" * (i * 37 % 4096))
PY

KARVELT_BENCH_STORE="$store" "$build/bench/storage_bench" \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

python3 - "$json" "$store" "$repetitions" <<'PY'
import json, statistics, subprocess, sys, time
runs = json.load(open(sys.argv[1]))["benchmarks"]
ms = {}
for r in runs:
    name = r["run_name"].split("/")[0]
    if r.get("aggregate_name") == "median" or name == "BM_OwnedCellsPerItem":
        ms[name] = r["real_time"]
du = []
for _ in range(int(sys.argv[3])):
    start = time.perf_counter()
    subprocess.run(["du", "-sb", sys.argv[2] + "/data"], check=True, stdout=subprocess.DEVNULL)
    du.append((time.perf_counter() - start) * 1e3)
du_ms = statistics.median(du)
print(f"walk of 100,000 shared files: {ms['BM_SharedFilesWalk']:9.1f} ms (median)")
print(f"du -sb on the same folder   : {du_ms:9.1f} ms (median)")
print(f"ratio walk / du             : {ms['BM_SharedFilesWalk'] / du_ms:9.2f}")
print(f"flush_owned_data            : {ms['BM_FlushOwnedData']:9.1f} ms (10,000 items, 100,000 fingers)")
print(f"same cells, per-item lookups: {ms['BM_OwnedCellsPerItem']:9.1f} ms (one run)")
print(f"offer search                : {ms['BM_OfferSearch']:9.2f} ms (peer holds half the items)")
print(f"offer search, all refused   : {ms['BM_OfferSearchAllRefused']:9.2f} ms (49 draws)")
PY
