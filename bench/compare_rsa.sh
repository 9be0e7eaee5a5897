#!/usr/bin/env bash
# Side by side, in one run: our RSA-4096 key generation, signing and verifying
# (bench/rsa_bench) against the openssl command line on the same machine, and
# the ratios ours/openssl.
#
# Usage: bench/compare_rsa.sh
#   KEYGEN_RUNS=n   openssl genpkey runs (default 9, the median is used)
#
# All figures are CPU time (user + system), as `openssl speed` reports by
# default, so that other load on the machine disturbs them less.
# - Key generation: median of our 9 repetitions vs median of `openssl genpkey`
#   runs. A genpkey run includes starting the process (a few ms of ~1 s), and
#   generation time varies widely with the primes found: read it as a rough
#   figure.
# - Sign/verify per second: ours hash a 36-byte message with SHA-512 and sign
#   or verify through EVP (the size `openssl speed rsa4096` signs, timing the bare
#   RSA operation); the figures over a 1200-byte address string follow.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${KEYGEN_RUNS:-9}
cmake -S "$root" --preset bench >/dev/null
cmake --build "$root/build/bench" --target rsa_bench >/dev/null
bench=$root/build/bench/bench/rsa_bench

for tool in openssl jq awk; do
  command -v "$tool" >/dev/null || { echo "$tool is required" >&2; exit 1; }
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== ours: $bench"
ours=$("$bench" --benchmark_filter='BM_(GenerateRsa4096|Sign4096|Verify4096)' \
  --benchmark_format=json 2>/dev/null)
ours_keygen_ms=$(jq -r '.benchmarks[] | select((.run_name | startswith("BM_GenerateRsa4096"))
  and .aggregate_name == "median") | .cpu_time' <<<"$ours")
figure() { jq -r ".benchmarks[] | select(.name == \"$1\") | .items_per_second" <<<"$ours"; }
ours_sign=$(figure BM_Sign4096/short)
ours_verify=$(figure BM_Verify4096/short)
ours_sign_address=$(figure BM_Sign4096/address_string)
ours_verify_address=$(figure BM_Verify4096/address_string)
if [[ -z $ours_keygen_ms || -z $ours_sign || -z $ours_verify ]]; then
  echo "the benchmark output lacks a figure" >&2
  exit 1
fi

echo "== openssl: $(openssl version)"
TIMEFORMAT='%3U %3S'
keygen_times=()
for ((i = 0; i < runs; i++)); do
  seconds=$({ time openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 \
    -out /dev/null >/dev/null 2>&1; } 2>&1)
  keygen_times+=("$(awk '{ printf "%.1f", ($1 + $2) * 1000 }' <<<"$seconds")")
done
openssl_keygen_ms=$(printf '%s\n' "${keygen_times[@]}" | median)
read -r openssl_sign openssl_verify < <(openssl speed -seconds 3 rsa4096 2>/dev/null |
  awk '/^rsa 4096 bits/ { print $6, $7 }')

printf '\n%-26s %14s %14s %16s\n' "RSA-4096" "ours" "openssl" "ours/openssl"
printf '%-26s %14.1f %14.1f %16s\n' "keygen median (ms CPU)" "$ours_keygen_ms" \
  "$openssl_keygen_ms" "$(ratio "$ours_keygen_ms" "$openssl_keygen_ms")"
printf '%-26s %14.1f %14.1f %16s\n' "sign per second" "$ours_sign" "$openssl_sign" \
  "$(ratio "$ours_sign" "$openssl_sign")"
printf '%-26s %14.1f %14.1f %16s\n' "verify per second" "$ours_verify" "$openssl_verify" \
  "$(ratio "$ours_verify" "$openssl_verify")"
echo
printf 'over a 1200-byte address string: %.1f signs/s, %.1f verifies/s\n' "$ours_sign_address" \
  "$ours_verify_address"
echo "openssl genpkey runs (ms CPU): ${keygen_times[*]}"
echo "keygen: a ratio above 1 means ours is slower; sign/verify: below 1 means ours is slower."
