# Sourced by the comparison scripts.
# prepare_bench TARGET...: builds the bench preset's TARGETs and makes a scratch folder that is
# removed when the script exits. Sets root (the repository, also the working directory from
# then on), build (the bench tree) and work (the scratch folder, under TMPDIR or /var/tmp, as
# /tmp is often a small tmpfs).
prepare_bench() {
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build="$root/build/bench"
  cd "$root"
  cmake --preset bench >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/karvelt-bench-XXXXXX")
  trap 'rm -rf "$work"' EXIT
}
