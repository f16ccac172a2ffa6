#!/usr/bin/env bash
# The real-brain registration beside elastix: ch2bet warped by a known smooth
# deformation and a 10 mm shift (warped_brain), at 1 mm and 2 mm, on every
# core; each tool's wall time (the whole process), peak memory and the error
# of its displacement against the known one; ours also from the files to the
# files, as make register runs (wall time and peak). Each resolution twice: the
# moving copy in the T1 contrast (mean squares against our binned power),
# then in a T2-like one (t2_contrast; mutual information for both). Run by
# make bench.
# Usage: bench/brain_bench.sh BUILD [RESOLUTIONS...]   (CONTRASTS="t1 t2" by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
resolutions=("$@")
[ ${#resolutions[@]} -gt 0 ] || resolutions=(2 1)
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
octave() { octave-cli --no-history --norc --quiet --eval "addpath('$build/octave'); addpath('registration'); addpath('nifti'); addpath('dicom'); addpath('metaimage'); addpath('nrrd'); addpath('images'); addpath('safewrite'); addpath('demo'); addpath('bench'); $1"; }
# Wall seconds and peak GB of a command (GNU time), its output in $work/log.
measured() { /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/log" 2>&1; awk '{ printf "%.1f s, %.2f GB", $1, $2 / 1048576 }' "$work/time"; }

for r in "${resolutions[@]}"; do
  for contrast in ${CONTRASTS:-t1 t2}; do
    dir=$work/$r-$contrast
    mkdir -p "$dir/el" "$dir/files"
    octave "write_brain_pair('$dir', $r, '$contrast')" >/dev/null
    params=bench/peers/elastix_brain.txt measure=power
    if [ "$contrast" = t2 ]; then params=bench/peers/elastix_brain_mi.txt measure=mi; fi
    echo "ch2bet at $r mm, moving in the $contrast contrast, $cores threads"
    el=$(measured elastix -f "$dir/fixed.mhd" -m "$dir/moving.mhd" -p "$params" -out "$dir/el" -threads "$cores")
    transformix -def all -tp "$dir/el/TransformParameters.0.txt" -out "$dir/el" >/dev/null
    ours=$(measured octave-cli --no-history --norc --quiet --eval \
      "addpath('$build/octave'); addpath('registration'); addpath('nifti'); addpath('dicom'); addpath('metaimage'); addpath('nrrd'); addpath('images'); addpath('safewrite'); addpath('demo'); addpath('bench'); brain_ours('$dir', $cores, '$measure')")
    # The way make register runs: the files read, the three outputs written.
    files=$(measured octave-cli --no-history --norc --quiet --eval \
      "addpath('$build/octave'); addpath('registration'); addpath('nifti'); addpath('dicom'); addpath('metaimage'); addpath('nrrd'); addpath('images'); addpath('safewrite'); register_files('$dir/fixed.mhd', '$dir/moving.mhd', '$dir/files/', struct('threads', $cores, 'measure', '$measure', 'verbose', false));")
    octave "brain_errors('$dir', 'elastix ($el)', '$dir/el/deformationField.mhd')"
    octave "brain_errors('$dir', 'ours, $measure ($ours)', 'ours')"
    echo "ours, $measure, from the files to the files ($files): register_files on fixed.mhd and moving.mhd (float)"
  done
done
