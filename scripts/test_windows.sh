#!/usr/bin/env bash
# The Windows leg of the test command: builds the dependency sysroot (cached outside the clone,
# see build_windows_deps.sh), cross-builds the windows preset with MinGW-w64 and runs its test
# suite under Wine, with one Wine server kept alive for the test run (a run then costs a tenth of
# a second instead of seconds).
set -euo pipefail
cd "$(dirname "$0")/.."

sysroot=$(scripts/build_windows_deps.sh | tail -n 1)
# Configured afresh: the libraries found in an older sysroot stay in the cache otherwise, and a
# new sysroot recipe would link against the old one's.
cmake --preset windows --fresh -DKARVELT_WINDOWS_SYSROOT="$sysroot" >/dev/null
cmake --build --preset windows

export WINEDEBUG=-all
export WINEPREFIX=${KARVELT_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/karvelt-wine}
# The first start creates the prefix; the server can be kept alive only once that one is gone.
mkdir -p "$WINEPREFIX"
wine cmd /c exit >/dev/null 2>&1 || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first program under a fresh server finishes the prefix's setup; no test should pay for it.
wine cmd /c exit >/dev/null 2>&1 || true
ctest --preset windows
