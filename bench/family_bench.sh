#!/usr/bin/env bash
# The validation family (tests/python/family.py) registered by ours and by
# elastix with two settings, affine first in both: the standard set
# (bench/peers/elastix_standard_affine.txt + elastix_standard_bspline.txt,
# 16 mm grid, 4096 samples) and the finer one (elastix_brain.txt, 10 mm,
# 2048 samples); Mattes mutual information in both for the two-contrast
# members. Ours is register_files with its defaults, as users run it. Per
# member: each tool's error against the truth inside the brain (mean, p95,
# mm), folded voxels and the wall time of its whole process; then the
# summary, the tuning and the held-out members apart (bench/family_table.py).
# Run by make bench.
# Usage: bench/family_bench.sh BUILD OUT [MEMBER...]
#   OUT holds the members (OUT/members, made when missing), each tool's
#   files and results.tsv. THREADS (default: every core) for every tool;
#   TOOLS (default "ours standard fine") chooses the tools.
set -uo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: $0 BUILD OUT [MEMBER...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
shift 2
members=("$@")
top=$(pwd)
threads=${THREADS:-$(nproc)}
python=/usr/bin/python3
[ ${#members[@]} -gt 0 ] || mapfile -t members < <("$python" tests/python/family.py --list)

missing=()
for m in "${members[@]}"; do
  [ -f "$out/members/$m/member.txt" ] || missing+=("$m")
done
if [ ${#missing[@]} -gt 0 ]; then
  "$python" tests/python/family.py "$out/members" "${missing[@]}" --jobs 4 >/dev/null || exit 1
fi

# File names reach Octave through the environment, never inside its code.
octave=(octave-cli --no-history --norc --quiet --eval)
paths="addpath(getenv('FB_BUILD_OCTAVE')); addpath(fullfile(getenv('FB_TOP'), 'registration')); addpath(fullfile(getenv('FB_TOP'), 'nifti')); addpath(fullfile(getenv('FB_TOP'), 'dicom')); addpath(fullfile(getenv('FB_TOP'), 'metaimage')); addpath(fullfile(getenv('FB_TOP'), 'nrrd')); addpath(fullfile(getenv('FB_TOP'), 'images')); addpath(fullfile(getenv('FB_TOP'), 'safewrite')); addpath(fullfile(getenv('FB_TOP'), 'bench'));"
export FB_BUILD_OCTAVE="$build/octave" FB_TOP="$top"

# Wall seconds of a finished GNU time -v report.
wall_of() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.1f", s }' "$1"
}

# "mean p95 folded" of a field (LPS, as ITK-based tools write it) against a member.
errors_of() {
  FB_CASE="$1" FB_FIELD="$2" "${octave[@]}" \
    "$paths [m, p, f] = pair_errors(getenv('FB_CASE'), getenv('FB_FIELD'), ''); printf('%.3f %.3f %d\n', m, p, f);" \
    2>"$3" | tail -n 1
}

results=$out/results.tsv
printf 'member\ttool\tmean_mm\tp95_mm\tfolded\twall_s\n' >"$results"
row() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"
}

# elastix: TOOL NAME DIR AFFINE BSPLINE
elastix_member() {
  local tool=$1 m=$2 dir=$3 affine=$4 bspline=$5
  local el=$out/$tool/$m
  rm -rf "$el"
  mkdir -p "$el"
  if /usr/bin/time -v -o "$el/time.txt" elastix -f "$dir/fixed.nii.gz" -m "$dir/moving.nii.gz" -p "$affine" \
       -p "$bspline" -out "$el" -threads "$threads" >"$el/stdout.txt" 2>&1 &&
     transformix -def all -tp "$el/TransformParameters.1.txt" -out "$el" >"$el/transformix.txt" 2>&1; then
    local field
    field=$(ls "$el"/deformationField.* | grep -E '\.(mhd|nii|nii\.gz)$' | head -n 1)
    local e
    e=$(errors_of "$dir" "$field" "$el/errors.txt")
    if [ -n "$e" ]; then
      read -r mm p f <<<"$e"
      row "$m" "$tool" "$mm" "$p" "$f" "$(wall_of "$el/time.txt")"
      return
    fi
  fi
  row "$m" "$tool" NaN NaN -1 NaN
}

ours_member() {
  local m=$1 dir=$2
  local o=$out/ours/$m
  rm -rf "$o"
  mkdir -p "$o"
  if FB_FIXED="$dir/fixed.nii.gz" FB_MOVING="$dir/moving.nii.gz" FB_OUT="$o/result" FB_THREADS="$threads" \
       /usr/bin/time -v -o "$o/time.txt" "${octave[@]}" \
       "$paths register_files(getenv('FB_FIXED'), getenv('FB_MOVING'), getenv('FB_OUT'), struct('threads', str2double(getenv('FB_THREADS'))));" \
       >"$o/stdout.txt" 2>&1 && [ -f "$o/result_displacement.nii.gz" ]; then
    local e
    e=$(errors_of "$dir" "$o/result_displacement.nii.gz" "$o/errors.txt")
    if [ -n "$e" ]; then
      read -r mm p f <<<"$e"
      row "$m" ours "$mm" "$p" "$f" "$(wall_of "$o/time.txt")"
      return
    fi
  fi
  row "$m" ours NaN NaN -1 NaN
}

echo "validation family, ${#members[@]} members, $threads threads; load $(cut -d ' ' -f 1-3 /proc/loadavg); results in $results"
peers=bench/peers
for m in "${members[@]}"; do
  dir=$out/members/$m
  mi=
  case "$m" in *-t2|*-inv) mi=_mi ;; esac
  # The tools in turn, member by member: a change of load falls on all of them.
  for tool in ${TOOLS:-ours standard fine}; do
    case $tool in
      ours) ours_member "$m" "$dir" ;;
      standard) elastix_member standard "$m" "$dir" "$peers/elastix_standard_affine$mi.txt" "$peers/elastix_standard_bspline$mi.txt" ;;
      fine) elastix_member fine "$m" "$dir" "$peers/elastix_standard_affine$mi.txt" "$peers/elastix_brain$mi.txt" ;;
    esac
  done
done
"$python" bench/family_table.py "$results"
