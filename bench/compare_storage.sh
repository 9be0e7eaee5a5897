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
import json, resource, statistics, subprocess, sys, time
runs = json.load(open(sys.argv[1]))["benchmarks"]
ms, cpu = {}, {}
for r in runs:
    # One repetition reports the run itself, more report only their aggregates.
    if r.get("run_type") == "iteration" or r.get("aggregate_name") == "median":
        name = r["run_name"].split("/")[0]
        ms[name], cpu[name] = r["real_time"], r["cpu_time"]
# On a shared machine wall time swings with the load; CPU time (user + system, ours from the
# benchmark, du's from the children's resource usage) is the steadier ratio.
du_real, du_cpu = [], []
for _ in range(int(sys.argv[3])):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(["du", "-sb", sys.argv[2] + "/data"], check=True, stdout=subprocess.DEVNULL)
    du_real.append((time.perf_counter() - start) * 1e3)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    du_cpu.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1e3)
walk = "BM_SharedFilesWalk"
real, used = statistics.median(du_real), statistics.median(du_cpu)
print(f"walk of 100,000 shared files: {ms[walk]:9.1f} ms real, {cpu[walk]:9.1f} ms CPU (median)")
print(f"du -sb on the same folder   : {real:9.1f} ms real, {used:9.1f} ms CPU (median)")
print(f"ratio walk / du             : {ms[walk] / real:9.2f} real, {cpu[walk] / used:9.2f} CPU")
for label, name, note in [
        ("flush_owned_data", "BM_FlushOwnedData", "10,000 items, 100,000 fingers"),
        ("same cells, per-item lookups", "BM_OwnedCellsPerItem", "one run per repetition"),
        ("offer search", "BM_OfferSearch", "peer holds half the items"),
        ("offer search, all refused", "BM_OfferSearchAllRefused", "49 draws")]:
    print(f"{label:28}: {ms[name]:9.2f} ms real, {cpu[name]:9.2f} ms CPU ({note})")
PY
