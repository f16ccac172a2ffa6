#!/usr/bin/env bash
# WarpPower at 128^3 asked for every core and for about half of them, while
# a fixed background load (8 processes that spin, or half the cores on a
# smaller machine) holds the other cores: a team that waited on its
# descheduled workers would be slower asked for more. The two counts run
# in turns; each figure is a median of nine calls. The load is stopped on
# any exit. Run by make bench.
# Usage: bench/busy_bench.sh BENCH_BUILD [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$1/bench/chain_bench
rounds=${2:-3}
cores=$(nproc)
busy=$((cores > 9 ? 8 : cores / 2))
few=$((cores - busy > 1 ? cores - busy : 1))
spinners=()
stop_load() { for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap stop_load EXIT
for _ in $(seq "$busy"); do
  bash -c 'while :; do :; done' &
  spinners+=($!)
done
echo "background load: $busy spinning processes on $cores cores"
for _ in $(seq "$rounds"); do
  "$bench" 128 "$cores" 65536 warp
  "$bench" 128 "$few" 65536 warp
done
