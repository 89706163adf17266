#!/usr/bin/env bash
# Starts a Windows test program under Wine for CTest and for test discovery (the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR): wine-run.sh PROGRAM.exe ARGS...
#
# Now and then Wine fails to start a program at all: it ends with a failure status before the
# program has printed a thing, and the run counts as a failed test, or as a failed discovery that
# stops CTest altogether. Every test program here prints on its standard output as soon as it runs,
# so a failure with nothing printed is taken for a start that never happened: the program is
# started again, at most three times in all, and each retry is said on standard error. A program
# that printed anything keeps its own status, so a test that ran and failed is never run again.
set -uo pipefail

attempts=3
printed=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$printed"' EXIT

for ((attempt = 1; ; attempt++)); do
  wine "$@" | tee "$printed"
  status=${PIPESTATUS[0]}
  if ((status == 0)) || [[ -s $printed ]] || ((attempt == attempts)); then
    exit "$status"
  fi
  echo "wine-run: $1 ended with status $status before printing anything; starting it again" \
    "(attempt $((attempt + 1)) of $attempts)" >&2
done
