#!/usr/bin/env bash
# Fuzzes every module for the given number of seconds, all at once, starting
# from the committed corpus (copied: new entries stay in the build folder).
# Usage: tools/run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
work="$build/fuzz-work"
rm -rf "$work"
mkdir -p "$work"

pids=()
modules="cubesample coefscatter binpower mutualinfo warppower prefilter halve warpfield"
for module in $modules; do
  mkdir -p "$work/$module"
  cp tests/fuzz/corpus/$module/* "$work/$module/"
  "$build/tests/fuzz/fuzz_$module" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$module-" "$work/$module" >"$work/$module.log" 2>&1 &
  pids+=($!)
done

failed=0
i=0
for module in $modules; do
  if wait "${pids[$i]}"; then
    calls=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$module.log" | grep -o '[0-9]*$')
    echo "fuzz $module: ${calls:-?} calls in ${seconds} s, no fault"
  else
    failed=1
    echo "fuzz $module: FAULT (input kept as $work/$module-*)"
    tail -n 40 "$work/$module.log"
  fi
  i=$((i + 1))
done
exit $failed
