#!/usr/bin/env bash
# Each module exports mexFunction alone: Octave loads modules with global
# symbol scope, so any other exported symbol could bind to another
# module's. Usage: tests/check_exports.sh MODULE.mex ...
set -euo pipefail
status=0
for m in "$@"; do
  exported=$(nm -D --defined-only "$m" | awk '{ print $3 }' | sort | tr '\n' ' ')
  if [ "$exported" != "mexFunction " ]; then
    echo "$m exports: $exported"
    status=1
  fi
done
exit $status
