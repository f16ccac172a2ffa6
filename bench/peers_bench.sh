#!/usr/bin/env bash
# One value and gradient evaluation of the registration workload (every
# voxel of an n^3 image a sample, cubic B-spline control points every 8
# voxels, the same synthetic pair) by plastimatch and elastix beside ours,
# at 64^3, 128^3 and 256^3, on one thread and on every core, with each
# process's peak memory. Run by make bench.
# Usage: bench/peers_bench.sh BUILD [SIZES...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(64 128 256)
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The median of numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
# Lines after the first when there are more (the first evaluation warms up).
after_first() { awk '{ v[NR] = $0 } END { for (i = NR > 1 ? 2 : 1; i <= NR; ++i) print v[i] }'; }
# Peak resident memory of a command in GB (GNU time), its output in $work/log.
peak_of() { /usr/bin/time -f '%M' -o "$work/peak" "$@" >"$work/log" 2>&1; awk '{ printf "%.2f", $1 / 1048576 }' "$work/peak"; }

printf '%-6s %-10s %-26s %10s %9s\n' size threads tool 'eval (s)' 'peak GB'
for n in "${sizes[@]}"; do
  dir=$work/$n
  mkdir -p "$dir"
  octave-cli --no-history --norc --quiet \
    --eval "addpath('$build/octave'); addpath('bench'); write_peer_pair($n, '$dir')"
  its=6
  for t in 1 "$cores"; do
    # plastimatch: flavour h was its fastest on one thread, r on many.
    if [ "$t" = 1 ]; then threading=single flavor=h; else threading=openmp flavor=r; fi
    mkdir -p "$dir/pm"
    sed -e "s|@FIXED@|$dir/fixed.mhd|; s|@MOVING@|$dir/moving.mhd|; s|@OUT@|$dir/pm|g" \
        -e "s|@THREADING@|$threading|; s|@FLAVOR@|$flavor|; s|@MAXITS@|$its|" \
        bench/peers/plastimatch_full_sample.txt >"$dir/pm.txt"
    peak=$(OMP_NUM_THREADS=$t peak_of plastimatch register "$dir/pm.txt")
    # Every evaluation after the first: "[ k, j] MSE ... [ 0.042 s ]" (it may
    # stop after one where the pair is nearly aligned).
    eval_s=$(grep -E '^\[ *[0-9]+, *[0-9]+\] MSE' "$dir/pm/plastimatch.log" | after_first |
             sed -E 's/.*\[ *([0-9.]+) s *\]$/\1/' | median)
    printf '%-6s %-10s %-26s %10s %9s\n' "$n^3" "$t" "plastimatch ($flavor)" "$eval_s" "$peak"
    # elastix: the iterations after the first.
    mkdir -p "$dir/el"
    sed -e "s|@ITERATIONS@|$its|" bench/peers/elastix_full_sample.txt >"$dir/el.txt"
    peak=$(peak_of elastix -f "$dir/fixed.mhd" -m "$dir/moving.mhd" -p "$dir/el.txt" -out "$dir/el" -threads "$t")
    eval_s=$(awk 'NR > 1 { print $NF / 1000 }' "$dir/el/IterationInfo.0.R0.txt" | after_first | median)
    printf '%-6s %-10s %-26s %10s %9s\n' "$n^3" "$t" "elastix" "$eval_s" "$peak"
    # Ours: one WarpPower call, and the three calls with the tap table made
    # once (registration_row).
    for method in one once; do
      row=$(octave-cli --no-history --norc --quiet --eval \
        "addpath('$build/octave'); addpath('registration'); addpath('nifti'); addpath('dicom'); addpath('metaimage'); addpath('nrrd'); addpath('images'); addpath('safewrite'); addpath('demo'); addpath('bench'); registration_row($n, '$method', $((n >= 256 ? 1 : 3)), $t)")
      eval_s=$(sed -E 's/.*\| eval +([0-9.]+) s.*/\1/' <<<"$row")
      peak=$(sed -E 's/.*\| peak +([0-9.]+) GB.*/\1/' <<<"$row")
      label="ours (one call)"
      [ "$method" = once ] && label="ours (three calls)"
      printf '%-6s %-10s %-26s %10s %9s\n' "$n^3" "$t" "$label" "$eval_s" "$peak"
    done
  done
done
