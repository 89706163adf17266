#!/usr/bin/env bash
# A quick look without the game: builds the relay and the companion tools, then runs the relay
# and kvsim's scripted drive in the background and kvmon in the foreground. Ctrl+C (or kvmon
# ending) stops all three; only the processes this script started are ended. Arguments are
# passed on to kvmon (for example --json).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build >&2

cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKVRELAY_BUILD_TESTS=OFF -DKVRELAY_BUILD_BENCH=OFF >&2
cmake --build build-demo -j "$(nproc)" --target kvrelay kvsim kvmon >&2

# The relay keeps its files next to its executable: run a copy from a folder of its own, which
# also holds the logs of the two background programs.
work=$(mktemp -d "${TMPDIR:-/tmp}/kvrelay-demo.XXXXXX")
cp build-demo/kvrelay/kvrelay "$work/"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$work/kvrelay"
  echo "Logs of the relay and kvsim: $work" >&2
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$work/kvrelay" >"$work/kvrelay.log" 2>&1 &
pids+=($!)
build-demo/tools/kvsim/kvsim demo >"$work/kvsim.log" 2>&1 &
pids+=($!)

# --retry: the relay may need a moment before it listens.
build-demo/tools/kvmon/kvmon --retry "$@"
