# Sourced by the comparison scripts.
# measure CMD...: runs CMD under /usr/bin/time -v, its output discarded; prints
# "<wall seconds> <peak RSS KiB>".
measure() {
  local log
  log=$(mktemp)
  /usr/bin/time -v "$@" >/dev/null 2>"$log"
  awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]}
              /Maximum resident set size/ {r=$2} END {printf "%.3f %d\n", s, r}' "$log"
  rm -f "$log"
}
