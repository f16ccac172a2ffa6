#!/usr/bin/env bash
# One registration of a family member (or any pair folder with fixed.nii.gz
# and moving.nii.gz) as users run it: register_files with its defaults on
# THREADS threads (6), the whole Octave process, for timing in turns.
# Usage: bench/family_time.sh CODE BUILD PAIR OUT
#   CODE: the folder that holds registration/ (the project's, or an older
#   copy of it); BUILD: the build folder (its octave/ holds the modules).
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 CODE BUILD PAIR OUT" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
# File names reach Octave through the environment, never inside its code.
export FT_CODE=$(cd "$1" && pwd) FT_BUILD=$(cd "$2" && pwd) FT_PAIR=$(cd "$3" && pwd) FT_OUT=$4 FT_TOP=$top
export FT_THREADS=${THREADS:-6}
exec octave-cli --no-history --norc --quiet --eval "addpath(fullfile(getenv('FT_BUILD'), 'octave')); addpath(fullfile(getenv('FT_CODE'), 'registration')); for d = {'nifti', 'images', 'safewrite', 'dicom', 'metaimage', 'nrrd'}, addpath(fullfile(getenv('FT_TOP'), d{1})); end; register_files(fullfile(getenv('FT_PAIR'), 'fixed.nii.gz'), fullfile(getenv('FT_PAIR'), 'moving.nii.gz'), getenv('FT_OUT'), struct('threads', str2double(getenv('FT_THREADS')), 'verbose', false));"
