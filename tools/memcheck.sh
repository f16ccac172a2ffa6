#!/usr/bin/env bash
# Runs the Octave host tests under valgrind's memcheck and reports what
# concerns our modules: invalid accesses and leaks with a module in the
# stack. The emergency exception pool that the statically linked libstdc++
# allocates once per module load (72,704 bytes, freed by no one at unload)
# is counted apart.
# Usage: tools/memcheck.sh BUILD_DIR
set -euo pipefail
build=$1
log="$build/memcheck.log"
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --keep-debuginfo=yes \
  --log-file="$log" octave-cli --no-history --norc --quiet \
  --eval "addpath('$build/octave'); addpath('tests/octave'); exit(memcheck_driver())"

awk '
  /^==[0-9]+== $/ { flush(); next }
  { record = record $0 "\n" }
  function flush() {
    if (record ~ /\.mex\)/) {
      if (record ~ /definitely lost/ && record ~ /eh_alloc/) pool++
      else if (record ~ /definitely lost/) leaks++
      else if (record ~ /Invalid (read|write)|uninitialised|Conditional jump|Invalid free|Mismatched/) invalid++
      else if (record ~ /lost/) other++
    }
    if (record ~ /ERROR SUMMARY/) summary = record
    record = ""
  }
  END {
    flush()
    printf "\nmemcheck: %d invalid accesses and %d leaks in our modules; %d one-time exception pools of the static libstdc++ (72,704 bytes each)\n", invalid, leaks, pool
    printf "valgrind (Octave included): %s", summary
    exit (invalid + leaks > 0)
  }' "$log"
