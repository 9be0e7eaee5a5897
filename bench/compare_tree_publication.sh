#!/usr/bin/env bash
# Publishing a new file with its hash tree against one SHA-256 stream, in alternating rounds,
# every command and its reference run on the same cores (taskset -c CPUS, or every core):
#   publish new (durable, tree)             vs cp F G && sync G
#   the write alone, hashed as the tree     vs the write alone, hashed as one SHA-256 stream
#   (AES-256-CTR into a durable file, 1 MiB pieces, no database: what the hash costs)
# Ratios are taken within each round; medians over the rounds, with the largest peak RSS. Each
# write starts right after its own earlier output was removed (see measure.sh).
# Usage: bench/compare_tree_publication.sh [file MiB (default 1024)] [rounds (default 5)] [CPUS]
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

steps=(new tree sha cp)
declare -A label=(
  [new]="publish new (durable, tree)" [tree]="write hashed as the tree"
  [sha]="write hashed as one SHA-256" [cp]="cp F G && sync G")
for round in $(seq 1 "$rounds"); do
  rm -rf "$work/node"
  mkdir "$work/node"
  sync
  "$tool" init "$work/node" >/dev/null
  sync
  record new "$round" "${on_cores[@]}" "$tool" publish "$work/node" big "$work/F"
  rm -f "$work/T"
  sync
  record tree "$round" "${on_cores[@]}" "$tool" stream tree "$work/F" "$work/T"
  rm -f "$work/S"
  sync
  record sha "$round" "${on_cores[@]}" "$tool" stream sha256 "$work/F" "$work/S"
  rm -f "$work/G"
  sync
  record cp "$round" "${on_cores[@]}" sh -c "cp '$work/F' '$work/G' && sync '$work/G'"
  print_round "$round" "${steps[@]}"
done

print_steps "${steps[@]}"
echo "ratios within each round, median"
ratio_line "publish new / cp+sync" new cp
ratio_line "tree write / cp+sync" tree cp
ratio_line "SHA-256 write / cp+sync" sha cp
ratio_line "tree write / SHA-256 write" tree sha
