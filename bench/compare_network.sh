#!/usr/bin/env bash
# What the network transport costs, in alternating rounds (ratios taken within each round,
# medians printed):
#   - an item file taken back durably (restored, verified) from a holder's copy over loopback TLS
#     from `karvelt serve`, against the same take-in over the pipe from the holder's folder
#     (`serve-exchange` in a second process; target: at most 1.3x), both beside cp F G && sync G;
#   - conversations per second: a dial, TLS 1.3 with both certificates, both introductions and
#     proofs, the other node recorded and the connection ended, against `karvelt serve`; beside
#     it `openssl s_time` of new TLS 1.3 connections with both sides' certificates (RSA 2048,
#     as the nodes' keys) against `openssl s_server`, and the same s_time against `karvelt serve`
#     (its handshake alone).
# Run it as it is for every core, under `taskset -c 0,1` for two.
# Usage: bench/compare_network.sh [file MiB (default 1024)] [rounds (default 3)]
#                                 [conversations per round (default 200)] [s_time seconds (5)]
set -euo pipefail

file_mib=${1:-1024}
rounds=${2:-3}
conversations=${3:-200}
seconds=${4:-5}
. "$(dirname "$0")/prepare.sh"
prepare_bench exchange_tool karvelt_cli
tool="$build/bench/exchange_tool"
karvelt="$build/karvelt"
. "$root/bench/measure.sh"
. "$root/bench/rounds.sh"
servers=()
trap 'for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT

echo "data: ${file_mib} MiB item in $work; cores: $(nproc)"
owner_and_holder "$file_mib"
"$tool" receive "$work/holder" "$work/owner" big
held=$(find "$work/holder/data" -name big.aes)

start_listener "$work/holder" "$work/serve.log"
servers+=("$listener")
node_port=$port

# restored: a step that failed would be timed as a fast one.
restored() { [[ -f $item ]] || { echo "the item file was not restored" >&2; exit 1; }; }

steps=(tls pipe cp)
declare -A label=(
  [tls]="take back over loopback TLS" [pipe]="take back over the pipe"
  [cp]="cp F G && sync G")
# Each write starts right after its own earlier output was removed, as in compare_exchange.sh.
for round in $(seq 1 "$rounds"); do
  rm -f "$item"
  sync
  record tls "$round" "$karvelt" --node "$work/owner" restore --from "127.0.0.1:$node_port"
  restored
  rm -f "$item"
  sync
  record pipe "$round" "$karvelt" --node "$work/owner" restore --from "$work/holder"
  restored
  rm -f "$work/G"
  sync
  record cp "$round" sh -c "cp '$held' '$work/G' && sync '$work/G'"
  print_round "$round" "${steps[@]}"
done
rm -f "$work/G"
print_steps "${steps[@]}"
echo "ratios within each round, median (target: TLS / pipe at most 1.3)"
ratio_line "TLS / pipe" tls pipe
ratio_line "TLS / cp+sync" tls cp
ratio_line "pipe / cp+sync" pipe cp

# Keys and certificates for the standard tools: self-signed RSA 2048, each side trusting the
# other's certificate, so that both present and check one as the nodes do.
for side in server client; do
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=$side" -days 1 \
    -keyout "$work/$side.key" -out "$work/$side.pem" 2>/dev/null
done
openssl s_server -accept "127.0.0.1:0" -tls1_3 -quiet -naccept 1000000 -cert "$work/server.pem" \
  -key "$work/server.key" -Verify 1 -CAfile "$work/client.pem" >/dev/null 2>&1 &
servers+=($!)
# s_server does not print the port the system picked: it is read from the socket it holds.
for i in $(seq 100); do
  s_server_port=$(ss -ltnpH | awk -v pid="pid=${servers[-1]}," \
    'index($0, pid) {n = split($4, a, ":"); print a[n]; exit}')
  [[ -z $s_server_port ]] || break
  sleep 0.1
done

conversation_steps=(ours handshake openssl)
declare -A label=(
  [ours]="conversations/s, karvelt serve"
  [handshake]="s_time connections/s, karvelt serve"
  [openssl]="s_time connections/s, openssl s_server")
# s_time PORT: new connections per second for the given seconds, over the wall time of the run
# (s_time's own count of real seconds is whole seconds).
s_time() {
  local start end count
  start=$EPOCHREALTIME
  count=$(openssl s_time -connect "127.0.0.1:$1" -new -tls1_3 -time "$seconds" \
    -cert "$work/client.pem" -key "$work/client.key" 2>/dev/null |
    awk '/connections in [0-9.]+ real seconds/ {print $1}')
  end=$EPOCHREALTIME
  awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", n / (e - s)}'
}
for round in $(seq 1 "$rounds"); do
  read -r s _ < <(measure "$tool" converse "$work/owner" 127.0.0.1 "$node_port" \
    "$conversations")
  times[ours,$round]=$(awk -v n="$conversations" -v s="$s" 'BEGIN {printf "%.1f", n / s}')
  times[handshake,$round]=$(s_time "$node_port")
  times[openssl,$round]=$(s_time "$s_server_port")
  print_round "$round" "${conversation_steps[@]}"
done
printf '\n%-40s %10s\n' "rate ($rounds rounds)" median
for step in "${conversation_steps[@]}"; do
  printf '%-40s %10s\n' "${label[$step]}" "$(column "$step" | median)"
done
echo
echo "ratios within each round, median (how many times the standard tool's rate)"
printf '  %-32s %s\n' "openssl s_server / conversations" "$(ratios openssl ours | median)"
printf '  %-32s %s\n' "openssl s_server / karvelt serve" "$(ratios openssl handshake | median)"
