#!/usr/bin/env bash
# Recovery bundles of a node with many items, with wall time and peak RSS of each step
# (/usr/bin/time -v), against one bare key derivation at the export cost in the same run:
#   export of the node                       target: KDF + 2 s
#   import into an empty folder (node made)  target: KDF + 2 s
#   import into the same node again          (every item already there)
# Usage: bench/compare_recovery.sh [items (default 10000)] [repetitions (default 3)]
set -euo pipefail

items=${1:-10000}
reps=${2:-3}
. "$(dirname "$0")/prepare.sh"
prepare_bench recovery_tool
tool="$build/bench/recovery_tool"

echo "node: $items items, 3 fingers each, in $work"
"$tool" fill "$work/node" "$items" >/dev/null

. "$root/bench/measure.sh"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

kdf=() exp=() imp=() again=() rss_exp=0 rss_imp=0
for ((i = 1; i <= reps; i++)); do
  read -r s r < <(measure "$tool" kdf); kdf+=("$s")
  read -r s r < <(measure "$tool" export "$work/node" "$work/node.bundle"); exp+=("$s"); rss_exp=$r
  rm -rf "$work/new"
  read -r s r < <(measure "$tool" import "$work/new" "$work/node.bundle"); imp+=("$s"); rss_imp=$r
  read -r s r < <(measure "$tool" import "$work/new" "$work/node.bundle"); again+=("$s")
done
k=$(printf '%s\n' "${kdf[@]}" | median)
e=$(printf '%s\n' "${exp[@]}" | median)
m=$(printf '%s\n' "${imp[@]}" | median)
a=$(printf '%s\n' "${again[@]}" | median)

printf '\n%-44s %9s %10s\n' "run (median of $reps)" seconds "peak KiB"
printf '%-44s %9s\n' "scrypt alone (N=2^16, r=8, p=1)" "$k"
printf '%-44s %9s %10s\n' "export, $items items" "$e" "$rss_exp"
printf '%-44s %9s %10s\n' "import into an empty folder" "$m" "$rss_imp"
printf '%-44s %9s\n' "import again (all present)" "$a"
echo "bundle size: $(stat -c %s "$work/node.bundle") bytes"
echo
echo "beyond the key derivation (target: at most 2 s each)"
awk -v a="$e" -v b="$k" 'BEGIN {printf "  export - scrypt   %.3f s\n", a-b}'
awk -v a="$m" -v b="$k" 'BEGIN {printf "  import - scrypt   %.3f s\n", a-b}'
