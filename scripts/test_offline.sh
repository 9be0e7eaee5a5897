#!/usr/bin/env bash
# Runs the built debug test suite once more with umask 000 (files the node
# creates must get their modes on their own) and, where the machine allows a
# private network namespace, with no network but its own loopback. clang-tidy
# is left out: it reads sources, which the first run checked already.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 000
suite=(ctest --preset debug --exclude-regex '^clang_tidy[.]')
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "${suite[@]}"
fi
echo "test_offline: unshare --net is not allowed here; the network stays, umask 000 still applies"
exec "${suite[@]}"
