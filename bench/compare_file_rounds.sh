#!/usr/bin/env bash
# The single-file pipeline against its references in alternating rounds, so that a disk whose
# speed swings from run to run meets every step alike. Each round times, one after another:
#   publish new (durable)                  vs cp+sync
#   bare AES-256-CTR pass over F           reference of publish unchanged
#   publish unchanged                      vs the AES pass
#   openssl dgst -sha256 of the item file  (one hash of it: the least publish new and extract
#                                           can cost, as neither hash can be split)
#   extract, verified, durable             vs cp+sync
#   cp F G && sync G                       reference of publish new and extract
# Each ratio is taken within its round; the medians over the rounds are printed at the end,
# with the largest peak RSS of each step (/usr/bin/time -v). Each write starts right after its own
# earlier output was removed (see measure.sh).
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
. "$root/bench/rounds.sh"

steps=(new ctr same sha extract cp)
declare -A label=(
  [cp]="cp F G && sync G" [new]="publish new (durable)" [ctr]="bare AES-256-CTR pass"
  [same]="publish unchanged" [sha]="openssl dgst -sha256 (item file)"
  [extract]="extract, verified, durable")
for round in $(seq 1 "$rounds"); do
  rm -rf "$work/node"
  mkdir "$work/node"
  "$tool" init "$work/node" >/dev/null
  sync
  record new "$round" "$tool" publish "$work/node" big "$work/F"
  record ctr "$round" "$tool" ctr "$work/F"
  record same "$round" "$tool" publish "$work/node" big "$work/F"
  record sha "$round" openssl dgst -sha256 "$work/node/data/local/big.aes"
  rm -f "$work/G"
  sync
  record extract "$round" "$tool" extract "$work/node" big "$work/G"
  cmp -s "$work/F" "$work/G" || { echo "extracted bytes differ" >&2; exit 1; }
  rm -f "$work/G"
  sync
  record cp "$round" sh -c "cp '$work/F' '$work/G' && sync '$work/G'"
  print_round "$round" "${steps[@]}"
done

print_steps "${steps[@]}"
echo "ratios within each round, median (targets 1.1, 1.3, 1.1; peak RSS < 65536 KiB)"
ratio_line "publish new / cp+sync" new cp
ratio_line "publish unchanged / AES pass" same ctr
ratio_line "extract / cp+sync" extract cp
echo "against one SHA-256 pass over the item file, which both must make on one core"
ratio_line "publish new / SHA-256 pass" new sha
ratio_line "extract / SHA-256 pass" extract sha
