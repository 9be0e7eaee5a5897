#!/usr/bin/env bash
# The single-file pipeline against its references in alternating rounds, so that a disk whose
# speed swings from run to run meets every step alike. Each round times, one after another:
#   cp F G && sync G                       reference of publish new and extract
#   publish new (durable)                  vs cp+sync
#   bare AES-256-CTR pass over F           reference of publish unchanged
#   publish unchanged                      vs the AES pass
#   openssl dgst -sha256 of the item file  (what one hash of it costs)
#   extract, verified, durable             vs cp+sync
# Each ratio is taken within its round; the medians over the rounds are printed at the end,
# with the largest peak RSS of each step (/usr/bin/time -v).
# Usage: bench/compare_file_rounds.sh [file MiB (default 1024)] [rounds (default 5)]
set -euo pipefail

file_mib=${1:-1024}
rounds=${2:-5}
. "$(dirname "$0")/prepare.sh"
prepare_bench publication_tool
tool="$build/bench/publication_tool"

echo "data: ${file_mib} MiB file, ${rounds} rounds, in $work"
head -c "$((file_mib << 20))" /dev/urandom >"$work/F"
sync

. "$root/bench/measure.sh"

steps=(cp new ctr same sha extract)
declare -A label=(
  [cp]="cp F G && sync G" [new]="publish new (durable)" [ctr]="bare AES-256-CTR pass"
  [same]="publish unchanged" [sha]="openssl dgst -sha256 (item file)"
  [extract]="extract, verified, durable")
declare -A times rss

# record STEP ROUND: measures the rest of the line as STEP of ROUND.
record() {
  local step=$1 round=$2 s r
  shift 2
  read -r s r < <(measure "$@")
  times[$step,$round]=$s
  [[ ${rss[$step]:-0} -ge $r ]] || rss[$step]=$r
}

for round in $(seq 1 "$rounds"); do
  rm -rf "$work/node" "$work/G"
  mkdir "$work/node"
  "$tool" init "$work/node" >/dev/null
  sync
  record cp "$round" sh -c "cp '$work/F' '$work/G' && sync '$work/G'"
  rm -f "$work/G"
  record new "$round" "$tool" publish "$work/node" big "$work/F"
  record ctr "$round" "$tool" ctr "$work/F"
  record same "$round" "$tool" publish "$work/node" big "$work/F"
  record sha "$round" openssl dgst -sha256 "$work/node/data/local/big.aes"
  record extract "$round" "$tool" extract "$work/node" big "$work/G"
  cmp -s "$work/F" "$work/G" || { echo "extracted bytes differ" >&2; exit 1; }
  printf 'round %d:' "$round"
  for step in "${steps[@]}"; do printf ' %s %s' "$step" "${times[$step,$round]}"; done
  echo
done

# median: the middle of the values on standard input (the mean of the two middle ones for an
# even count).
median() {
  sort -g | awk '{v[NR]=$1} END {
    if (NR % 2) printf "%.3f", v[(NR+1)/2]; else printf "%.3f", (v[NR/2]+v[NR/2+1])/2 }'
}
# column STEP: the step's time in every round.
column() { for round in $(seq 1 "$rounds"); do echo "${times[$1,$round]}"; done; }
# ratios STEP REFERENCE: the step's time over its reference's, round by round.
ratios() {
  for round in $(seq 1 "$rounds"); do
    awk -v a="${times[$1,$round]}" -v b="${times[$2,$round]}" 'BEGIN {printf "%.4f\n", a/b}'
  done
}

printf '\n%-36s %10s %10s\n' "step (median of $rounds rounds)" seconds "peak KiB"
for step in "${steps[@]}"; do
  printf '%-36s %10s %10s\n' "${label[$step]}" "$(column "$step" | median)" "${rss[$step]}"
done
echo
echo "ratios within each round, median (targets 1.1, 1.3, 1.1; peak RSS < 65536 KiB)"
printf '  publish new / cp+sync          %s\n' "$(ratios new cp | median)"
printf '  publish unchanged / AES pass   %s\n' "$(ratios same ctr | median)"
printf '  extract / cp+sync              %s\n' "$(ratios extract cp | median)"
