#!/usr/bin/env bash
# Unpacking a published folder package against `tar -xzf` + `sync` of the same tree's
# `tar --format=gnu | gzip -9`, in alternating rounds, on two trees:
#   generated  N small files in nested folders, with symbolic and hard links among them
#   include    a copy of /usr/include, when the machine has one
# Each round unpacks both ways into fresh folders; the ratio is taken within the round and the
# medians over the rounds are printed, with the largest peak RSS (/usr/bin/time -v).
# Usage: bench/compare_unpack.sh [files (default 10000)] [rounds (default 5)]
set -euo pipefail

files=${1:-10000}
rounds=${2:-5}
. "$(dirname "$0")/prepare.sh"
prepare_bench publication_tool
tool="$build/bench/publication_tool"

mkdir -p "$work/node" "$work/generated" "$work/ref"

python3 - "$work/generated" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
random.seed(1)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz_(){};") for _ in range(random.randint(2, 9)))
         for _ in range(3000)]
made = []
for i in range(n):
    d = os.path.join(root, f"d{i % 40:02d}", f"s{i % 9}", f"t{i % 4}")
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, f"f{i}.h")
    if i % 50 == 7 and made:
        os.symlink(os.path.relpath(random.choice(made), d), path)
    elif i % 70 == 3 and made:
        os.link(random.choice(made), path)
    else:
        size = int(random.expovariate(1 / 3000)) + 1
        out = bytearray()
        while len(out) < size:
            out += random.choice(words) + b" "
        with open(path, "wb") as f:
            f.write(out[:size])
        made.append(path)
PY
trees=(generated)
if [[ -d /usr/include ]]; then
  cp -a /usr/include "$work/include"
  trees+=(include)
fi

"$tool" init "$work/node" >/dev/null
for tree in "${trees[@]}"; do
  # Apart from the trees: packing refuses to overwrite a "<name>.tar.gz" beside them.
  (cd "$work" && tar --format=gnu -cf - "$tree" | gzip -9 >"$work/ref/$tree.tar.gz")
  "$tool" folder "$work/node" "$tree" "$work" "$tree" >/dev/null
  echo "$tree: $(find "$work/$tree" | wc -l) entries, package $(stat -c %s "$work/ref/$tree.tar.gz") bytes"
done
sync

. "$root/bench/measure.sh"

declare -A times rss
for round in $(seq 1 "$rounds"); do
  for tree in "${trees[@]}"; do
    rm -rf "$work/out-tar" "$work/out-ours"
    mkdir "$work/out-tar"
    sync
    read -r s r < <(measure sh -c "tar -xzf '$work/ref/$tree.tar.gz' -C '$work/out-tar' && sync")
    times[$tree,tar,$round]=$s
    [[ ${rss[$tree,tar]:-0} -ge $r ]] || rss[$tree,tar]=$r
    read -r s r < <(measure "$tool" unpack "$work/node" "$tree" "$work/out-ours")
    times[$tree,ours,$round]=$s
    [[ ${rss[$tree,ours]:-0} -ge $r ]] || rss[$tree,ours]=$r
    diff -r --no-dereference "$work/out-tar" "$work/out-ours" >/dev/null ||
      { echo "$tree: unpacked trees differ" >&2; exit 1; }
    printf 'round %d %-10s tar+sync %s  unpack %s\n' "$round" "$tree" \
      "${times[$tree,tar,$round]}" "${times[$tree,ours,$round]}"
  done
done

median() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {
    if (NR % 2) printf "%.3f", v[(NR+1)/2]; else printf "%.3f", (v[NR/2]+v[NR/2+1])/2 }'
}

printf '\n%-34s %10s %10s\n' "step (median of $rounds rounds)" seconds "peak KiB"
for tree in "${trees[@]}"; do
  for way in tar ours; do
    values=()
    for round in $(seq 1 "$rounds"); do values+=("${times[$tree,$way,$round]}"); done
    name="$tree: tar -xzf + sync"
    [[ $way == ours ]] && name="$tree: unpack_item"
    printf '%-34s %10s %10s\n' "$name" "$(median "${values[@]}")" "${rss[$tree,$way]}"
  done
done
echo
echo "ratios within each round, median (target 1.5)"
for tree in "${trees[@]}"; do
  values=()
  for round in $(seq 1 "$rounds"); do
    values+=("$(awk -v a="${times[$tree,ours,$round]}" -v b="${times[$tree,tar,$round]}" \
      'BEGIN {printf "%.4f", a/b}')")
  done
  printf '  %-12s unpack / tar -xzf + sync  %s\n' "$tree" "$(median "${values[@]}")"
done
