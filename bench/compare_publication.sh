#!/usr/bin/env bash
# Publication against standard tools in the same run, with wall time and peak RSS of each
# (/usr/bin/time -v):
#   new file published durably        vs  cp F G && sync G
#   unchanged file published again    vs  a bare in-process AES-256-CTR pass over it
#   folder packed (tar + gzip -9)     vs  tar --format=gnu -cf - DIR | gzip -9
# Usage: bench/compare_publication.sh [file MiB (default 1024)] [tree MB (default 200)] [files (default 10000)]
set -euo pipefail

file_mib=${1:-1024}
tree_mb=${2:-200}
files=${3:-10000}
. "$(dirname "$0")/prepare.sh"
prepare_bench publication_tool
tool="$build/bench/publication_tool"

mkdir -p "$work/node" "$work/tree"

echo "data: ${file_mib} MiB file, ${tree_mb} MB tree of ${files} files, in $work"
head -c "$((file_mib << 20))" /dev/urandom >"$work/F"
python3 - "$work/tree" "$tree_mb" "$files" <<'PY'
import os, random, sys
root, mb, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9)))
         for _ in range(5000)]
per = mb * 1000 * 1000 // n
for i in range(n):
    d = os.path.join(root, f"d{i % 100:02d}", f"s{i % 7}")
    os.makedirs(d, exist_ok=True)
    out = bytearray()
    while len(out) < per:
        out += random.choice(words) + b" "
    with open(os.path.join(d, f"f{i}.txt"), "wb") as f:
        f.write(out[:per])
PY
"$tool" init "$work/node" >/dev/null
sync

. "$root/bench/measure.sh"

drop() { sync; }

drop; read -r cp_s cp_rss < <(measure sh -c "cp '$work/F' '$work/G' && sync '$work/G'")
rm -f "$work/G"
drop; read -r new_s new_rss < <(measure "$tool" publish "$work/node" big "$work/F")
drop; read -r ctr_s ctr_rss < <(measure "$tool" ctr "$work/F")
drop; read -r same_s same_rss < <(measure "$tool" publish "$work/node" big "$work/F")
drop; read -r tar_s tar_rss < <(measure sh -c "cd '$work' && tar --format=gnu -cf - tree | gzip -9 >'$work/ref.tar.gz'")
drop; read -r pack_s pack_rss < <(measure "$tool" pack "$work/ours.tar.gz" "$work" tree)
drop; read -r folder_s folder_rss < <(measure "$tool" folder "$work/node" tree "$work" tree)

printf '\n%-44s %9s %10s\n' run seconds "peak KiB"
printf '%-44s %9s %10s\n' "cp F G && sync G" "$cp_s" "$cp_rss"
printf '%-44s %9s %10s\n' "publish new file (durable)" "$new_s" "$new_rss"
printf '%-44s %9s %10s\n' "bare AES-256-CTR pass" "$ctr_s" "$ctr_rss"
printf '%-44s %9s %10s\n' "publish unchanged file" "$same_s" "$same_rss"
printf '%-44s %9s %10s\n' "tar --format=gnu | gzip -9" "$tar_s" "$tar_rss"
printf '%-44s %9s %10s\n' "pack (tar + gzip -9, ours)" "$pack_s" "$pack_rss"
printf '%-44s %9s %10s\n' "insert_folder (pack + publish + delete)" "$folder_s" "$folder_rss"
echo "archive sizes: ref $(stat -c %s "$work/ref.tar.gz")  ours $(stat -c %s "$work/ours.tar.gz")"
echo
echo "ratios (ours / reference; targets 1.5, 1.25, 1.1)"
awk -v a="$new_s" -v b="$cp_s" 'BEGIN {printf "  publish new / cp+sync         %.3f\n", a/b}'
awk -v a="$same_s" -v b="$ctr_s" 'BEGIN {printf "  publish unchanged / AES pass  %.3f\n", a/b}'
awk -v a="$pack_s" -v b="$tar_s" 'BEGIN {printf "  pack / tar|gzip -9            %.3f\n", a/b}'
