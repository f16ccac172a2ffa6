#!/usr/bin/env bash
# One evaluation at n^3 (as peers_bench.sh) by plastimatch and by ours in
# turns, ours then plastimatch, ROUNDS times for each thread count: each
# pair's ratio ours / plastimatch and their median, the figure to quote when
# the machine is not quiet (a busy machine slows the two unequally and
# unevenly in time). Run by make bench after peers_bench.sh.
# Usage: bench/peers_turns.sh BUILD [N] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
n=${2:-128}
rounds=${3:-5}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
after_first() { awk '{ v[NR] = $0 } END { for (i = NR > 1 ? 2 : 1; i <= NR; ++i) print v[i] }'; }

octave-cli --no-history --norc --quiet --eval "addpath('$build/octave'); addpath('bench'); write_peer_pair($n, '$work')"
echo "uptime: $(uptime)"
for t in 1 "$cores"; do
  if [ "$t" = 1 ]; then threading=single flavor=h; else threading=openmp flavor=r; fi
  mkdir -p "$work/pm"
  sed -e "s|@FIXED@|$work/fixed.mhd|; s|@MOVING@|$work/moving.mhd|; s|@OUT@|$work/pm|g" \
      -e "s|@THREADING@|$threading|; s|@FLAVOR@|$flavor|; s|@MAXITS@|6|" \
      bench/peers/plastimatch_full_sample.txt >"$work/pm.txt"
  : >"$work/ratios"
  for r in $(seq "$rounds"); do
    row=$(octave-cli --no-history --norc --quiet --eval \
      "addpath('$build/octave'); addpath('registration'); addpath('nifti'); addpath('safewrite'); addpath('demo'); addpath('bench'); registration_row($n, 'one', 3, $t)")
    ours=$(sed -E 's/.*\| eval +([0-9.]+) s.*/\1/' <<<"$row")
    OMP_NUM_THREADS=$t plastimatch register "$work/pm.txt" >"$work/log" 2>&1
    pm=$(grep -E '^\[ *[0-9]+, *[0-9]+\] MSE' "$work/pm/plastimatch.log" | after_first |
         sed -E 's/.*\[ *([0-9.]+) s *\]$/\1/' | median)
    ratio=$(awk -v a="$ours" -v b="$pm" 'BEGIN { printf "%.3f", a / b }')
    echo "$ratio" >>"$work/ratios"
    printf '%s^3 %2s thread(s), round %d: ours %s s, plastimatch (%s) %s s, ours / plastimatch %s\n' \
      "$n" "$t" "$r" "$ours" "$flavor" "$pm" "$ratio"
  done
  printf '%s^3 %2s thread(s): median of the pairwise ratios ours / plastimatch %s\n' "$n" "$t" "$(median <"$work/ratios")"
done
echo "uptime: $(uptime)"
