#!/usr/bin/env bash
# What the holding challenges cost a publication: a new file published durably with the 32
# challenges answered while it streams, against the same publication without them and against
# cp F G && sync G, alternating in the same run (target: at most 5% over the bare publication).
# Usage: bench/compare_holding_proofs.sh [file MiB (default 1024)] [repetitions (default 3)]
set -euo pipefail

file_mib=${1:-1024}
reps=${2:-3}
. "$(dirname "$0")/prepare.sh"
prepare_bench publication_tool
tool="$build/bench/publication_tool"

echo "data: ${file_mib} MiB file in $work"
head -c "$((file_mib << 20))" /dev/urandom >"$work/F"

# Prints "<wall seconds> <peak KiB> <CPU seconds, user + system>": the CPU time shows the
# challenges' own cost apart from the disk's noise on a shared machine.
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log"
  awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]}
              /User time/ {u=$2} /System time/ {y=$2}
              /Maximum resident set size/ {r=$2} END {printf "%.3f %d %.3f\n", s, r, u+y}' "$log"
  rm -f "$log"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

with=() bare=() cps=() cpu_with=() cpu_bare=() rss_with=0 rss_bare=0
for ((i = 1; i <= reps; i++)); do
  # A fresh node each time, so every run publishes a new item.
  for mode in publish publish-bare; do
    rm -rf "$work/node"; mkdir "$work/node"; "$tool" init "$work/node" >/dev/null; sync
    read -r s r c < <(measure "$tool" "$mode" "$work/node" big "$work/F")
    if [ "$mode" = publish ]; then
      with+=("$s"); cpu_with+=("$c"); rss_with=$r
    else
      bare+=("$s"); cpu_bare+=("$c"); rss_bare=$r
    fi
  done
  sync
  read -r s r c < <(measure sh -c "cp '$work/F' '$work/G' && sync '$work/G'"); cps+=("$s")
  rm -f "$work/G"
done
w=$(printf '%s\n' "${with[@]}" | median)
b=$(printf '%s\n' "${bare[@]}" | median)
c=$(printf '%s\n' "${cps[@]}" | median)
wc=$(printf '%s\n' "${cpu_with[@]}" | median)
bc=$(printf '%s\n' "${cpu_bare[@]}" | median)

printf '\n%-44s %9s %9s %10s\n' "run (median of $reps)" seconds "CPU s" "peak KiB"
printf '%-44s %9s %9s %10s\n' "publish new file, with challenges" "$w" "$wc" "$rss_with"
printf '%-44s %9s %9s %10s\n' "publish new file, without challenges" "$b" "$bc" "$rss_bare"
printf '%-44s %9s\n' "cp F G && sync G" "$c"
echo "all runs with: ${with[*]}   without: ${bare[*]}"
echo
awk -v a="$w" -v b="$b" 'BEGIN {printf "challenges add %.1f%% wall time (target: at most 5%%)\n", (a/b-1)*100}'
awk -v a="$wc" -v b="$bc" 'BEGIN {printf "challenges add %.1f%% CPU time\n", (a/b-1)*100}'
awk -v a="$w" -v b="$c" 'BEGIN {printf "publish with challenges / cp+sync  %.3f\n", a/b}'
