#!/usr/bin/env bash
# Registration of NIfTI pairs as users have them (tests/python/real_pairs.py:
# other grids, anisotropic voxels, flipped, permuted and oblique headers, a
# 100 mm header shift, scaled intensities) beside elastix: each tool's error
# against the known displacement inside the brain, folded voxels, wall time
# and peak memory (GNU time -v, the whole process).
# Usage: bench/real_pairs_bench.sh BUILD OUT [CASE...]
#   BUILD: the build folder (its octave/ holds the MEX files); OUT: where the
#   cases (OUT/cases, made when missing), each tool's files and results.tsv go.
#   SKIP_OURS=1 or SKIP_ELASTIX=1 leave a tool out; SCALE=K makes small cases;
#   METRIC=mi runs elastix with Mattes mutual information in place of mean
#   squares (which assumes equal intensities, so fails on the scale_ cases).
set -uo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: $0 BUILD OUT [CASE...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
shift 2
cases=("$@")
top=$(pwd)
cores=$(nproc)
scale=${SCALE:-1}
python=${PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=python3
[ ${#cases[@]} -gt 0 ] || mapfile -t cases < <("$python" tests/python/real_pairs.py --list | awk '{ print $1 }')

# Cases are made once (several minutes at full size) and kept in OUT/cases.
for c in "${cases[@]}"; do
  if [ ! -f "$out/cases/$c/truth.nii.gz" ]; then
    "$python" tests/python/real_pairs.py "$out/cases" "$c" --scale "$scale" || exit 1
  fi
done

# File names reach Octave through the environment, never inside its code.
octave=(octave-cli --no-history --norc --quiet --eval)
paths="addpath(getenv('RP_BUILD_OCTAVE')); addpath(fullfile(getenv('RP_TOP'), 'registration')); addpath(fullfile(getenv('RP_TOP'), 'nifti')); addpath(fullfile(getenv('RP_TOP'), 'dicom')); addpath(fullfile(getenv('RP_TOP'), 'bench'));"
export RP_BUILD_OCTAVE="$build/octave" RP_TOP="$top"

# "wall_s peak_GB" from a GNU time -v report.
time_of() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
              /Maximum resident set size/ { m = $2 }
              END { printf "%.1f %.2f", s, m / 1048576 }' "$1"
}

# "mean p95 folded" of a field against the case, or nothing.
errors_of() {
  RP_CASE="$1" RP_FIELD="$2" "${octave[@]}" \
    "$paths [m, p, f] = pair_errors(getenv('RP_CASE'), getenv('RP_FIELD'), ''); printf('%.3f %.3f %d\n', m, p, f);" \
    2>"$3" | tail -n 1
}

affine_par=bench/elastix_pair_affine.txt
bspline_par=bench/peers/elastix_brain.txt
if [ "${METRIC:-}" = mi ]; then
  mkdir -p "$out/parameters"
  for f in "$affine_par" "$bspline_par"; do
    sed 's/^(Metric .*)$/(Metric "AdvancedMattesMutualInformation")/' "$f" >"$out/parameters/$(basename "$f")"
  done
  affine_par=$out/parameters/$(basename "$affine_par")
  bspline_par=$out/parameters/$(basename "$bspline_par")
fi

results=$out/results.tsv
printf 'case\ttool\tmean_mm\tp95_mm\tfolded\twall_s\tpeak_GB\n' >"$results"
echo "real pairs, $cores threads; results in $results"
printf '%-11s %-8s %8s %8s %7s %8s %8s\n' case tool mean_mm p95_mm folded wall_s peak_GB
row() {
  printf '%-11s %-8s %8s %8s %7s %8s %8s\n' "$@"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"
}

for c in "${cases[@]}"; do
  dir=$out/cases/$c
  fixed=$dir/fixed.nii.gz
  moving=$dir/moving.nii.gz

  if [ "${SKIP_ELASTIX:-0}" != 1 ]; then
    el=$out/elastix/$c
    rm -rf "$el"
    mkdir -p "$el"
    if /usr/bin/time -v -o "$el/time.txt" elastix -f "$fixed" -m "$moving" -p "$affine_par" \
         -p "$bspline_par" -out "$el" -threads "$cores" >"$el/stdout.txt" 2>&1; then
      # The field as NIfTI (ITK's own convention: LPS, X x Y x Z x 1 x 3).
      sed 's/^(ResultImageFormat .*)$/(ResultImageFormat "nii.gz")/' "$el/TransformParameters.1.txt" >"$el/field.txt"
      transformix -def all -tp "$el/field.txt" -out "$el" >"$el/transformix.txt" 2>&1
      read -r wall peak < <(time_of "$el/time.txt")
      e=$(errors_of "$dir" "$el/deformationField.nii.gz" "$el/errors.txt")
      if [ -n "$e" ]; then
        read -r m p f <<<"$e"
        row "$c" elastix "$m" "$p" "$f" "$wall" "$peak"
      else
        echo "$c elastix: failed (no field error: $el/errors.txt)"
      fi
    else
      echo "$c elastix: failed ($el/stdout.txt)"
    fi
  fi

  # ---- our toolbox: register_files(fixed, moving, out) writes out_displacement.nii.gz ----
  if [ "${SKIP_OURS:-0}" != 1 ]; then
    ours=$out/ours/$c
    rm -rf "$ours"
    mkdir -p "$ours"
    if RP_FIXED="$fixed" RP_MOVING="$moving" RP_OUT="$ours/result" /usr/bin/time -v -o "$ours/time.txt" \
         "${octave[@]}" "$paths register_files(getenv('RP_FIXED'), getenv('RP_MOVING'), getenv('RP_OUT'));" \
         >"$ours/stdout.txt" 2>&1 && [ -f "$ours/result_displacement.nii.gz" ]; then
      read -r wall peak < <(time_of "$ours/time.txt")
      e=$(errors_of "$dir" "$ours/result_displacement.nii.gz" "$ours/errors.txt")
      if [ -n "$e" ]; then
        read -r m p f <<<"$e"
        row "$c" ours "$m" "$p" "$f" "$wall" "$peak"
      else
        echo "$c ours: failed (no field error: $ours/errors.txt)"
      fi
    else
      echo "$c ours: failed ($ours/stdout.txt)"
    fi
  fi
  # ---- end of ours ----
done
