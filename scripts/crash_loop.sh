#!/usr/bin/env bash
# Runs the kill -9 crash loops (a publisher, a folder packager, a registry refresh, and a tenth
# as many rounds of publications and extractions killed while their hash runs beside) for longer
# than the test suite does, each for the given number of rounds.
# Usage: scripts/crash_loop.sh [rounds (default 5000)]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset debug >/dev/null
cmake --build --preset debug --target publish_crash_test registry_crash_test >/dev/null
KARVELT_CRASH_ROUNDS=${1:-5000} build/debug/tests/publish_crash_test \
  --gtest_filter='CrashTest.Killed*'
KARVELT_CRASH_ROUNDS=${1:-5000} build/debug/tests/registry_crash_test \
  --gtest_filter='CrashTest.Killed*'
