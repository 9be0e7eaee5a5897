#!/usr/bin/env bash
# Bootstraps, builds the release preset and prepares a node with `karvelt init`: it copies
# karvelt-setup into the node folder (default ./node) and runs it there, so the module directory
# and the working directory are the same folder. The operator command karvelt is copied beside it.
# Usage: scripts/node.sh [node-folder] [--generate]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
node_dir="${1:-node}"
[[ $# -gt 0 ]] && shift
"$root/scripts/bootstrap.sh"
cmake -S "$root" --preset release >/dev/null
cmake --build "$root/build/release" --target karvelt-setup karvelt_cli
"$root/build/release/karvelt" init "$node_dir" "$@"
cp "$root/build/release/karvelt" "$node_dir/"
