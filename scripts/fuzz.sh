#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target (or those named) for
# FUZZ_SECONDS seconds each (default 300), from its committed seeds plus the
# inputs earlier long runs kept in build/fuzz/long/<target>/corpus.
# An input that breaks a target is left in build/fuzz/long/<target>/ and the
# script stops with its status.
#   scripts/fuzz.sh                          every target, 5 minutes each
#   FUZZ_SECONDS=30 scripts/fuzz.sh hex_text_fuzzer
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-300}
# A small ASan quarantine keeps libFuzzer's per-input leak scans short (see
# tests/fuzz/run_fuzzer.cmake); options already set still win.
export ASAN_OPTIONS="quarantine_size_mb=16:${ASAN_OPTIONS:-}"
scripts/bootstrap.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
while read -r name executable seeds; do
  if [[ $# -gt 0 && ! " $* " == *" $name "* ]]; then continue; fi
  work=build/fuzz/long/$name
  mkdir -p "$work/corpus"
  echo "fuzz: $name for ${seconds}s"
  "$executable" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seeds" 2>"$work/log" ||
    { tail -n 40 "$work/log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done ' "$work/log" || true
done <build/fuzz/fuzz_targets.txt
