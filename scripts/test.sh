#!/usr/bin/env bash
# Bootstraps, builds the debug preset (ASan + UBSan, warnings as errors) and
# runs the whole test suite through CTest; builds the library and its tests with
# clang's sanitizers (debug-clang preset), whose UBSan checks more than g++'s,
# and runs them; runs the g++ suite again offline with umask 000;
# builds the release configuration with warnings as errors, so that no new user
# sees a compiler warning, shared as the Debian packages hold it, and tests those
# packages (made, unpacked into a fresh root, used); then builds the fuzz
# preset (clang, libFuzzer) and runs each fuzz target for a short fixed number
# of runs; last, the Windows leg (scripts/test_windows.sh):
# the MinGW-w64 cross build and its suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug
cmake --preset debug-clang
cmake --build --preset debug-clang
ctest --preset debug-clang
scripts/test_offline.sh
cmake --preset release-strict
cmake --build --preset release-strict
ctest --preset release-strict
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
scripts/test_windows.sh
