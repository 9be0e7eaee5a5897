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

# owner_and_holder MIB: two nodes of exchange_tool ($tool), $work/owner (port 46001) with an item
# "big" of MIB MiB of random bytes and $work/holder (port 46002); sets item to the owner's item
# file.
owner_and_holder() {
  head -c "$(($1 << 20))" /dev/urandom >"$work/F"
  mkdir "$work/owner" "$work/holder"
  "$tool" init "$work/owner" 46001
  "$tool" init "$work/holder" 46002
  "$tool" publish "$work/owner" big "$work/F"
  rm -f "$work/F"
  item="$work/owner/data/local/big.aes"
}

# start_listener NODE LOG: `karvelt serve` ($karvelt) of NODE in the background on a loopback port
# the system picks, its lines to LOG; sets listener (its process) and port once it listens.
start_listener() {
  # Made before the listener starts, so that it can be read from the first moment.
  : >"$2"
  "$karvelt" --node "$1" serve --listen 127.0.0.1:0 >"$2" 2>&1 &
  listener=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^Listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$2")
    [[ -z $port ]] || return 0
    sleep 0.1
  done
  echo "no listener: $(cat "$2")" >&2
  exit 1
}
