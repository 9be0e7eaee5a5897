#!/usr/bin/env bash
# What the exchange costs against plain copies, in alternating rounds (ratios taken within each
# round, medians printed):
#   - a holder taking in a copy durably (counted, hashed, flushed, its row committed, renamed)
#     against cp F G && sync G (target: at most 1.1x);
#   - an item file restored from a holder's copy, verified, against the same cp+sync (target: at
#     most 1.1x);
#   - both against one openssl dgst -sha256 of the copy: one hash stream on one core;
#   - `karvelt audit` of N fingers through the second process and its pipe, once per round
#     after the rounds above (target: at most 1 s for 1,000);
#   - peak RSS of each (target: below 64 MiB).
# Every step and its reference run on the same cores: those of CPUS (a taskset -c list such as
# 0,1), or every core when it is not given. The audit goes through the command line and the
# holder's answers, whatever form the holding proofs take.
# Usage: bench/compare_exchange.sh [file MiB (default 1024)] [rounds (default 3)]
#                                  [fingers (default 1000)] [CPUS]
set -euo pipefail

file_mib=${1:-1024}
rounds=${2:-3}
fingers=${3:-1000}
cpus=${4:-}
. "$(dirname "$0")/prepare.sh"
prepare_bench exchange_tool karvelt_cli
tool="$build/bench/exchange_tool"
karvelt="$build/karvelt"
. "$root/bench/measure.sh"
. "$root/bench/rounds.sh"
pin_cores "$cpus"

echo "data: ${file_mib} MiB item, ${rounds} rounds, cores: $(cores_text "$cpus"), in $work"
owner_and_holder "$file_mib"

steps=(take restore cp sha)
declare -A label=(
  [take]="take in a copy durably" [restore]="restore an item file, verified"
  [cp]="cp F G && sync G" [sha]="openssl dgst -sha256 (the copy)")
# Each write starts right after its own earlier output was removed (the held copy, the item file,
# G), so that every step and its reference write into memory freed the same moment before.
for round in $(seq 1 "$rounds"); do
  [[ $round -eq 1 ]] || "$tool" drop "$work/holder" "$work/owner" big
  sync
  record take "$round" "${on_cores[@]}" "$tool" receive "$work/holder" "$work/owner" big
  cp "$item" "$work/copy.aes"
  rm -f "$item"
  sync
  record restore "$round" "${on_cores[@]}" "$tool" restore "$work/owner" big "$work/copy.aes"
  rm -f "$work/G"
  sync
  record cp "$round" "${on_cores[@]}" sh -c "cp '$work/copy.aes' '$work/G' && sync '$work/G'"
  record sha "$round" "${on_cores[@]}" openssl dgst -sha256 "$work/copy.aes"
  rm -f "$work/copy.aes"
  print_round "$round" "${steps[@]}"
done

# Fingers to audit: small items of a second owner, each held at the holder.
mkdir "$work/auditor"
"$tool" init "$work/auditor" 46003
"$tool" place-many "$work/auditor" "$work/holder" "$fingers"
label[audit]="audit of $fingers fingers (both processes)"
for round in $(seq 1 "$rounds"); do
  record audit "$round" "${on_cores[@]}" "$karvelt" --node "$work/auditor" audit "$work/holder"
done

print_steps "${steps[@]}" audit
echo
echo "ratios within each round, median (targets 1.1, 1.1; audit at most 1 s; peak RSS < 65536 KiB)"
ratio_line "take in / cp+sync" take cp
ratio_line "restore / cp+sync" restore cp
echo "against one SHA-256 stream over the copy, on one core"
ratio_line "take in / SHA-256 pass" take sha
ratio_line "restore / SHA-256 pass" restore sha
