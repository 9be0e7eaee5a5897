#!/usr/bin/env bash
# What the exchange costs against plain copies, alternating in the same run, medians:
#   - a holder taking in a copy durably (counted, hashed, flushed, its row committed, renamed)
#     against cp F G && sync G (target: at most 1.3x);
#   - an item file restored from a holder's copy, verified, against the same cp+sync (target: at
#     most 1.3x);
#   - `karvelt audit` of N fingers through the second process and its pipe (target: at most 1 s
#     for 1,000);
#   - peak RSS of each (target: below 64 MiB).
# Usage: bench/compare_exchange.sh [file MiB (default 1024)] [repetitions (default 3)]
#                                  [fingers (default 1000)]
set -euo pipefail

file_mib=${1:-1024}
reps=${2:-3}
fingers=${3:-1000}
. "$(dirname "$0")/prepare.sh"
prepare_bench exchange_tool karvelt_cli
tool="$build/bench/exchange_tool"
karvelt="$build/karvelt"
. "$root/bench/measure.sh"

echo "data: ${file_mib} MiB item in $work"
head -c "$((file_mib << 20))" /dev/urandom >"$work/F"
for n in owner holder; do mkdir "$work/$n"; done
"$tool" init "$work/owner" 46001
"$tool" init "$work/holder" 46002
"$tool" publish "$work/owner" big "$work/F"
item="$work/owner/data/local/big.aes"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

takes=() restores=() cps=() rss_take=0 rss_restore=0
for ((i = 1; i <= reps; i++)); do
  sync
  read -r s r < <(measure "$tool" receive "$work/holder" "$work/owner" big); takes+=("$s"); rss_take=$r
  "$tool" drop "$work/holder" "$work/owner" big
  sync
  cp "$item" "$work/copy.aes"; rm -f "$item"; sync
  read -r s r < <(measure "$tool" restore "$work/owner" big "$work/copy.aes")
  restores+=("$s"); rss_restore=$r
  rm -f "$work/copy.aes"
  sync
  read -r s r < <(measure sh -c "cp '$item' '$work/G' && sync '$work/G'"); cps+=("$s")
  rm -f "$work/G"
done

# Fingers to audit: small items of a second owner, each held at the holder.
mkdir "$work/auditor"
"$tool" init "$work/auditor" 46003
"$tool" place-many "$work/auditor" "$work/holder" "$fingers"
read -r audit_s audit_r < <(measure "$karvelt" --node "$work/auditor" audit "$work/holder")

t=$(printf '%s\n' "${takes[@]}" | median)
r=$(printf '%s\n' "${restores[@]}" | median)
c=$(printf '%s\n' "${cps[@]}" | median)
printf '\n%-44s %9s %10s\n' "run (median of $reps)" seconds "peak KiB"
printf '%-44s %9s %10s\n' "take in a copy durably" "$t" "$rss_take"
printf '%-44s %9s %10s\n' "restore an item file, verified" "$r" "$rss_restore"
printf '%-44s %9s\n' "cp F G && sync G" "$c"
printf '%-44s %9s %10s\n' "audit of $fingers fingers (both processes' peak)" "$audit_s" "$audit_r"
echo "all runs: take ${takes[*]}   restore ${restores[*]}   cp+sync ${cps[*]}"
echo
awk -v a="$t" -v b="$c" 'BEGIN {printf "take in / cp+sync  %.3f (target: at most 1.3)\n", a/b}'
awk -v a="$r" -v b="$c" 'BEGIN {printf "restore / cp+sync  %.3f (target: at most 1.3)\n", a/b}'
