#!/usr/bin/env bash
# Registry operations against a bare SQLite open + the same statement + close,
# measured in one run. Prints the median time of each pair and their ratio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" --target registries_bench >/dev/null
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/registries_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_format=json >"$json"
python3 - "$json" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
pairs = [("get_number_of_fingers", "BM_GetNumberOfFingers", "BM_BareGetNumberOfFingers"),
         ("get_random_node_id(true)", "BM_GetRandomNodeIdValidated", "BM_BareGetRandomNodeIdValidated"),
         ("insert_node (new key)", "BM_InsertNodeNewKey", "BM_BareInsertNode"),
         ("get_address_list_as_dict (10)", "BM_GetAddressListAsDict10Fingers", "BM_BareAddressListQuery"),
         ("update_finger_quality", "BM_UpdateFingerQuality", "BM_BareUpdateFingerQuality")]
print(f"{'operation':32} {'ours us':>10} {'bare us':>10} {'ratio':>7}")
for label, ours, bare in pairs:
    o, b = runs[ours] / 1000, runs[bare] / 1000
    print(f"{label:32} {o:10.1f} {b:10.1f} {o / b:7.2f}")
PY
