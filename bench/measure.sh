# Sourced by the comparison scripts.
# measure CMD...: runs CMD under /usr/bin/time -v, its output discarded; prints
# "<wall seconds> <peak RSS KiB>".
#
# A large write is only comparable with another that starts from the same memory. The host of a
# virtual machine takes back memory that the guest leaves free, and a program writing a large
# file into such memory pays for getting it back page by page (here up to 2 s per GiB, more than
# the write itself). So each script removes a step's earlier output right before the step runs:
# the step then writes into the memory just freed, as its reference does.
# The wall time is bash's own clock around the run (time -v gives only hundredths).
measure() {
  local log start end
  log=$(mktemp)
  start=$EPOCHREALTIME
  /usr/bin/time -v "$@" >/dev/null 2>"$log"
  end=$EPOCHREALTIME
  awk -F': ' -v s="$start" -v e="$end" '/Maximum resident set size/ {r=$2}
              END {printf "%.3f %d\n", e - s, r}' "$log"
  rm -f "$log"
}
