#!/usr/bin/env bash
# Getting data back against standard tools in the same run, with wall time and peak RSS of each
# (/usr/bin/time -v):
#   extract a verified item into a durable file   vs  cp F G && sync G
#   check: hash every item file against its digest vs  sha256sum over the same item files
# Usage: bench/compare_extraction.sh [file MiB (default 1024)] [items (default 10000)] [item KB (default 100)]
set -euo pipefail

file_mib=${1:-1024}
items=${2:-10000}
item_kb=${3:-100}
. "$(dirname "$0")/prepare.sh"
prepare_bench publication_tool
tool="$build/bench/publication_tool"

mkdir -p "$work/node" "$work/many" "$work/small"

echo "data: ${file_mib} MiB file; ${items} items of ${item_kb} KB; in $work"
head -c "$((file_mib << 20))" /dev/urandom >"$work/F"
for i in $(seq 1 "$items"); do head -c "$((item_kb * 1000))" /dev/urandom >"$work/small/s$i"; done
"$tool" init "$work/node" >/dev/null
"$tool" publish "$work/node" big "$work/F" >/dev/null
"$tool" init "$work/many" >/dev/null
"$tool" publish-all "$work/many" "$work/small" >/dev/null
sync

. "$root/bench/measure.sh"

read -r cp_s cp_rss < <(measure sh -c "cp '$work/F' '$work/G' && sync '$work/G'")
rm -f "$work/G"
sync
read -r ex_s ex_rss < <(measure "$tool" extract "$work/node" big "$work/G")
cmp -s "$work/F" "$work/G" || { echo "extracted bytes differ" >&2; exit 1; }
rm -f "$work/G"
read -r sha_s sha_rss < <(measure sh -c "sha256sum '$work'/many/data/local/*.aes")
read -r check_s check_rss < <(measure "$tool" check "$work/many")

printf '\n%-44s %9s %10s\n' run seconds "peak KiB"
printf '%-44s %9s %10s\n' "cp F G && sync G" "$cp_s" "$cp_rss"
printf '%-44s %9s %10s\n' "extract_item, verified, durable" "$ex_s" "$ex_rss"
printf '%-44s %9s %10s\n' "sha256sum over the item files" "$sha_s" "$sha_rss"
printf '%-44s %9s %10s\n' "check_item_file over every item" "$check_s" "$check_rss"
echo
echo "ratios (ours / reference; targets 1.3, 1.5; extract peak RSS < 65536 KiB)"
awk -v a="$ex_s" -v b="$cp_s" 'BEGIN {printf "  extract / cp+sync             %.3f\n", a/b}'
awk -v a="$check_s" -v b="$sha_s" 'BEGIN {printf "  check / sha256sum             %.3f\n", a/b}'
