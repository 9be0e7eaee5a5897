#!/usr/bin/env bash
# The operator command's listings on nodes of 1,000 and 10,000 owned items (10 fingers each):
# wall and CPU time of `karvelt status`, `karvelt status --json` and `karvelt check --quick`
# (medians, warm cache), the two last against the text listing, and each one's growth from
# 1,000 to 10,000 items. Targets: status --json <= 1.5x status, check --quick <= 2x status, growth <= 12.
# Usage: bench/compare_status.sh [repetitions (default 5)]
set -euo pipefail

repetitions=${1:-5}
. "$(dirname "$0")/prepare.sh"
prepare_bench karvelt_cli status_node_tool

for items in 1000 10000; do
  "$build/bench/status_node_tool" "$work/node-$items" "$items"
done

python3 - "$build/karvelt" "$work" "$repetitions" <<'PY'
import resource, statistics, subprocess, sys, time
karvelt, work, repetitions = sys.argv[1], sys.argv[2], int(sys.argv[3])
commands = [("status", ["status"]), ("status --json", ["status", "--json"]),
            ("check --quick", ["check", "--quick"])]
# On a shared machine wall time swings with the load; CPU time (user + system of the command,
# from the children's resource usage) is the steadier ratio.
real, cpu = {}, {}
for items in (1000, 10000):
    node = f"{work}/node-{items}"
    for label, args in commands:
        # check ends with 1 on this node (no identity key pair, items below their wanted count).
        run = lambda: subprocess.run([karvelt, "--node", node] + args, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        run()  # warm the cache
        walls, used = [], []
        for _ in range(repetitions):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            run()
            walls.append((time.perf_counter() - start) * 1e3)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            used.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1e3)
        real[(items, label)] = statistics.median(walls)
        cpu[(items, label)] = statistics.median(used)
for title, ms in (("wall", real), ("CPU", cpu)):
    print(f"{title + ' ms, median of ' + str(repetitions):28} {'1,000 items':>12} "
          f"{'10,000 items':>13} {'10k/1k':>7} {'x status at 10k':>16}")
    for label, _ in commands:
        small, large = ms[(1000, label)], ms[(10000, label)]
        print(f"{'karvelt ' + label:28} {small:9.1f} ms {large:10.1f} ms {large / small:7.2f}"
              f" {large / ms[(10000, 'status')]:16.2f}")
PY
