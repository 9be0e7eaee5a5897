#!/usr/bin/env bash
# Bootstraps, builds the debug preset (ASan + UBSan, warnings as errors) and
# runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug
