#!/usr/bin/env bash
# Builds and runs encryption_bench, runs `openssl speed` for AES-256-CTR in the same session, and
# prints median throughputs with the ratios of CipherHelper to bare OpenSSL.
# Usage: bench/compare_encryption.sh [repetitions (default 7)]
set -euo pipefail

repetitions=${1:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cd "$root"

cmake --preset bench >/dev/null
cmake --build "$build" --target encryption_bench >/dev/null

json=$(mktemp)
speed=$(mktemp)
trap 'rm -f "$json" "$speed"' EXIT

echo "encryption_bench: 64 MiB per iteration, $repetitions repetitions, medians"
"$build/bench/encryption_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_out="$json" \
  --benchmark_out_format=json >/dev/null
echo "openssl speed -evp aes-256-ctr -seconds 2"
openssl speed -evp aes-256-ctr -seconds 2 2>/dev/null >"$speed"

python3 - "$json" "$speed" <<'EOF'
import json, sys

with open(sys.argv[1]) as f:
    runs = json.load(f)["benchmarks"]
gbps = {r["run_name"].split("/")[0]: r["bytes_per_second"] / 1e9
        for r in runs if r.get("aggregate_name") == "median"}

# The last line of `openssl speed` holds thousands of bytes per second per block size; the
# 16384-byte column is its bulk rate.
with open(sys.argv[2]) as f:
    row = [line for line in f if line.startswith("AES-256-CTR")][-1].split()
openssl_gbps = float(row[-1].rstrip("k")) * 1e3 / 1e9

print(f"\n{'run':34} {'GB/s':>7}")
for name, rate in gbps.items():
    print(f"{name:34} {rate:7.3f}")
print(f"{'openssl speed (16 KiB blocks)':34} {openssl_gbps:7.3f}")

def ratio(label, ours, base):
    print(f"{label:62} {gbps[ours] / base:6.3f}")

print("\nratios (CipherHelper / baseline; 1.000 = same speed, target >= 0.95)")
ratio("encrypt, whole           / bare EVP, fresh output vector",
      "BM_CipherHelperEncrypt", gbps["BM_BareEvpFreshOutput"])
ratio("encrypt, whole           / bare EVP, preallocated output",
      "BM_CipherHelperEncrypt", gbps["BM_BareEvp"])
ratio("one update into buffer   / bare EVP, preallocated output",
      "BM_CipherHelperEncryptInto", gbps["BM_BareEvp"])
ratio("stream, 1 MiB chunks     / bare EVP, 1 MiB chunks",
      "BM_CipherHelperEncryptStream", gbps["BM_BareEvpChunked"])
ratio("stream, 1 MiB chunks     / bare EVP, preallocated output",
      "BM_CipherHelperEncryptStream", gbps["BM_BareEvp"])
ratio("encrypt, whole           / openssl speed",
      "BM_CipherHelperEncrypt", openssl_gbps)
ratio("stream, 1 MiB chunks     / openssl speed",
      "BM_CipherHelperEncryptStream", openssl_gbps)
EOF
