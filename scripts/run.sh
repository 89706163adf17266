#!/usr/bin/env bash
# Builds the relay and starts it. Arguments are passed on to the relay (kvrelay --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build >&2

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKVRELAY_BUILD_TESTS=OFF -DKVRELAY_BUILD_BENCH=OFF >&2
cmake --build build-release -j "$(nproc)" --target kvrelay >&2
exec build-release/kvrelay/kvrelay "$@"
