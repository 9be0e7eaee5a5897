#!/usr/bin/env bash
# The single-file pipeline against its references in alternating rounds, so that a disk whose
# speed swings from run to run meets every step alike. Each round times, one after another:
#   publish new (durable)                  vs cp+sync
#   bare AES-256-CTR pass over F           reference of publish unchanged
#   publish unchanged                      vs the AES pass
#   extract, verified, durable             vs cp+sync
#   cp F G && sync G                       reference of publish new and extract
# Each ratio is taken within its round; the medians over the rounds are printed at the end,
# with the largest peak RSS of each step (/usr/bin/time -v). Each write starts right after its own
# earlier output was removed (see measure.sh). Every step and its reference run on the same cores:
# those of CPUS (a taskset -c list such as 0,1), or every core when it is not given.
# Usage: bench/compare_file_rounds.sh [file MiB (default 1024)] [rounds (default 5)] [CPUS]
set -euo pipefail

file_mib=${1:-1024}
rounds=${2:-5}
cpus=${3:-}
. "$(dirname "$0")/prepare.sh"
prepare_bench publication_tool
tool="$build/bench/publication_tool"

. "$root/bench/measure.sh"
. "$root/bench/rounds.sh"
pin_cores "$cpus"

echo "data: ${file_mib} MiB file, ${rounds} rounds, cores: $(cores_text "$cpus"), in $work"
head -c "$((file_mib << 20))" /dev/urandom >"$work/F"
sync

steps=(new ctr same extract cp)
declare -A label=(
  [cp]="cp F G && sync G" [new]="publish new (durable)" [ctr]="bare AES-256-CTR pass"
  [same]="publish unchanged"
  [extract]="extract, verified, durable")
for round in $(seq 1 "$rounds"); do
  rm -rf "$work/node"
  mkdir "$work/node"
  "$tool" init "$work/node" >/dev/null
  sync
  record new "$round" "${on_cores[@]}" "$tool" publish "$work/node" big "$work/F"
  record ctr "$round" "${on_cores[@]}" "$tool" ctr "$work/F"
  record same "$round" "${on_cores[@]}" "$tool" publish "$work/node" big "$work/F"
  rm -f "$work/G"
  sync
  record extract "$round" "${on_cores[@]}" "$tool" extract "$work/node" big "$work/G"
  cmp -s "$work/F" "$work/G" || { echo "extracted bytes differ" >&2; exit 1; }
  rm -f "$work/G"
  sync
  record cp "$round" "${on_cores[@]}" sh -c "cp '$work/F' '$work/G' && sync '$work/G'"
  print_round "$round" "${steps[@]}"
done

print_steps "${steps[@]}"
echo "ratios within each round, median (targets 1.1, 1.3, 1.1; peak RSS < 65536 KiB)"
ratio_line "publish new / cp+sync" new cp
ratio_line "publish unchanged / AES pass" same ctr
ratio_line "extract / cp+sync" extract cp
