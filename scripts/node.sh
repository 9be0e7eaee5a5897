#!/usr/bin/env bash
# Bootstraps, builds the release preset and prepares a node: copies karvelt-setup
# and the operator command karvelt into the node folder (default ./node) and runs
# karvelt-setup there, so the module directory and the working directory are the same folder.
# Usage: scripts/node.sh [node-folder] [karvelt-setup arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
node_dir="${1:-node}"
[[ $# -gt 0 ]] && shift
"$root/scripts/bootstrap.sh"
cmake -S "$root" --preset release >/dev/null
cmake --build "$root/build/release" --target karvelt-setup karvelt_cli
mkdir -p "$node_dir"
cp "$root/build/release/karvelt-setup" "$root/build/release/karvelt" "$node_dir/"
cd "$node_dir"
exec ./karvelt-setup "$@"
