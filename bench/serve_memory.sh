#!/usr/bin/env bash
# Peak resident memory of `karvelt serve` with many connections open at once, all admitted
# (max_conversations and max_conversations_per_ip raised above their count, the handshake and
# wait limits raised so that none is dropped while they are counted), target below 64 MiB for
# 1,000. Two kinds of connection, each against a fresh listener:
#   - silent: TCP connected, nothing sent: each waits in its handshake;
#   - introduced: TLS 1.3 finished with a client certificate (RSA 2048), nothing sent after it:
#     each waits for the other side's introduction.
# The listener's peak (VmHWM) and current (VmRSS) resident memory and its threads are read from
# /proc once every connection is open and, for the silent kind, has its thread.
# Usage: bench/serve_memory.sh [connections (default 1000)]
set -euo pipefail

connections=${1:-1000}
. "$(dirname "$0")/prepare.sh"
prepare_bench exchange_tool karvelt_cli
tool="$build/bench/exchange_tool"
karvelt="$build/karvelt"
listener=
trap '[[ -z $listener ]] || kill "$listener" 2>/dev/null || true; rm -rf "$work"' EXIT
ulimit -n "$((connections + 1024))"

echo "$connections connections; cores: $(nproc)"
mkdir "$work/node"
"$tool" init "$work/node" 46002
for setting in max_conversations max_conversations_per_ip; do
  "$karvelt" --node "$work/node" config set "$setting" "$((connections + 10))" >/dev/null
done
for setting in handshake_limit_ms read_wait_limit_ms; do
  "$karvelt" --node "$work/node" config set "$setting" 600000 >/dev/null
done
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=client" -days 1 \
  -keyout "$work/client.key" -out "$work/client.pem" 2>/dev/null

# Opens the connections of KIND to PORT, says "open" and holds them until a line comes.
clients_script='
import socket, ssl, sys
kind, port, count, cert, key = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
context.minimum_version = ssl.TLSVersion.TLSv1_3
context.load_cert_chain(cert, key)
held = []
for _ in range(count):
    connection = socket.create_connection(("127.0.0.1", port))
    held.append(context.wrap_socket(connection) if kind == "introduced" else connection)
print("open", flush=True)
sys.stdin.readline()
'

# status FIELD: the listener's /proc status field.
status() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$listener/status"; }

printf '%-12s %12s %12s %8s\n' kind "peak KiB" "now KiB" threads
for kind in silent introduced; do
  start_listener "$work/node" "$work/serve.log"
  # The clients hold their connections until told on standard input.
  coproc clients { python3 -c "$clients_script" "$kind" "$port" "$connections" "$work/client.pem" \
    "$work/client.key"; }
  read -r _ <&"${clients[0]}"
  for _ in $(seq 600); do
    [[ $(status Threads) -le $connections ]] || break
    sleep 0.1
  done
  sleep 1
  printf '%-12s %12s %12s %8s\n' "$kind" "$(status VmHWM)" "$(status VmRSS)" "$(status Threads)"
  echo >&"${clients[1]}"
  wait "$clients_PID" || true
  kill "$listener"
  wait "$listener" || true
  listener=
done
