# Sourced by the comparison scripts.
# measure CMD...: runs CMD under /usr/bin/time -v, its output discarded; prints
# "<wall seconds> <peak RSS KiB>".
#
# With warm_mib set, every measured command starts right after that much memory was touched and
# freed again. The host of a virtual machine takes back memory that the guest left free, and a
# program that writes a large file into such memory pays for getting it back page by page (here
# up to 2 s per GiB, more than the write itself). Touching it first makes that happen less often
# inside a measured step, but not never: which step meets it is chance, so compare medians and
# least times over several rounds, never one run.
# The wall time is bash's own clock around the run (time -v gives only hundredths).
measure() {
  local log start end
  log=$(mktemp)
  if [[ -n ${warm_mib:-} ]]; then
    dd if=/dev/zero of=/dev/null bs="${warm_mib}M" count=1 2>/dev/null
  fi
  start=$EPOCHREALTIME
  /usr/bin/time -v "$@" >/dev/null 2>"$log"
  end=$EPOCHREALTIME
  awk -F': ' -v s="$start" -v e="$end" '/Maximum resident set size/ {r=$2}
              END {printf "%.3f %d\n", e - s, r}' "$log"
  rm -f "$log"
}
