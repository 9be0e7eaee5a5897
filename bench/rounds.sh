# Sourced by the comparison scripts that time steps in alternating rounds (after measure.sh).
# The caller sets `rounds`; record fills times[STEP,ROUND] and the largest peak RSS of each step.
declare -A times rss

# pin_cores CPUS: sets on_cores to the prefix that runs a command and its children on CPUS (a
# taskset -c list), or to nothing when CPUS is empty (every core). A step and its reference both
# get the prefix, so that they compete for the same cores.
pin_cores() {
  on_cores=()
  [[ -z "$1" ]] || on_cores=(taskset -c "$1")
}

# cores_text CPUS: how the scripts name the cores they ran on.
cores_text() { echo "${1:-all ($(nproc))}"; }

# record STEP ROUND CMD...: measures CMD as STEP of ROUND.
record() {
  local step=$1 round=$2 s r
  shift 2
  read -r s r < <(measure "$@")
  times[$step,$round]=$s
  [[ ${rss[$step]:-0} -ge $r ]] || rss[$step]=$r
}

# median: the middle of the values on standard input (the mean of the two middle ones for an
# even count).
median() {
  sort -g | awk '{v[NR]=$1} END {
    if (NR % 2) printf "%.3f", v[(NR+1)/2]; else printf "%.3f", (v[NR/2]+v[NR/2+1])/2 }'
}

# least: the smallest of the values on standard input.
least() { sort -g | head -n 1; }

# column STEP: the step's time in every round.
column() { for round in $(seq 1 "$rounds"); do echo "${times[$1,$round]}"; done; }

# ratios STEP REFERENCE: the step's time over its reference's, round by round.
ratios() {
  for round in $(seq 1 "$rounds"); do
    awk -v a="${times[$1,$round]}" -v b="${times[$2,$round]}" 'BEGIN {printf "%.4f\n", a/b}'
  done
}

# print_round ROUND STEP...: one line with the round's time of each step.
print_round() {
  local round=$1 step
  shift
  printf 'round %d:' "$round"
  for step in "$@"; do printf ' %s %s' "$step" "${times[$step,$round]}"; done
  echo
}

# print_steps STEP...: the median and the least time and the peak RSS of each step, under its
# label[STEP]. The least time is the round in which the machine added the least of its own (a
# host taking back memory, another guest's writes); the median is the figure to compare.
print_steps() {
  local step
  printf '\n%-40s %10s %10s %10s\n' "step ($rounds rounds)" median least "peak KiB"
  for step in "$@"; do
    printf '%-40s %10s %10s %10s\n' "${label[$step]}" "$(column "$step" | median)" \
      "$(column "$step" | least)" "${rss[$step]}"
  done
  echo
}

# ratio_line TEXT STEP REFERENCE: the median of the ratios within each round, their spread (the
# lowest and the highest), and the ratio of the least times.
ratio_line() {
  local least_step least_reference spread
  least_step=$(column "$2" | least)
  least_reference=$(column "$3" | least)
  spread=$(ratios "$2" "$3" | sort -g | awk 'NR == 1 {l=$1} {h=$1} END {printf "%.3f-%.3f", l, h}')
  printf '  %-32s %s (spread %s; least: %s)\n' "$1" "$(ratios "$2" "$3" | median)" "$spread" \
    "$(awk -v a="$least_step" -v b="$least_reference" 'BEGIN {printf "%.3f", a/b}')"
}
