#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs each for a bounded time,
# starting from its committed seeds in fuzz/corpus/<name>/ (new inputs go to build-fuzz/corpus/).
# Exits non-zero when any target finds a crash, a sanitizer report, a failed check or a time-out;
# the input that did it is kept as build-fuzz/artifacts/<name>-crash-... (or -timeout-, -oom-).
#
#   FUZZ_SECONDS   seconds per target (default 60); the targets run side by side, one per core
#   arguments      names of the targets to run (default all: format scan wide_string
#                  equals_ignore_case encode_frames http_request key_values)
#
# To replay a finding: build-fuzz/fuzz/<name>_fuzz <artifact>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(format scan wide_string equals_ignore_case encode_frames http_request key_values)
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVRELAY_WERROR=ON -DKVRELAY_BUILD_FUZZ=ON \
  -DKVRELAY_BUILD_TESTS=OFF -DKVRELAY_BUILD_BENCH=OFF -DKVRELAY_BUILD_TOOLS=OFF >/dev/null
cmake --build build-fuzz --target fuzz -j "$(nproc)"

mkdir -p build-fuzz/artifacts
# One target runs on one core: as many run side by side as there are cores, each for its full
# time; the reports follow in the targets' order.
run_target() {
  local name=$1 corpus=build-fuzz/corpus/$1
  mkdir -p "$corpus"
  # -timeout: one input taking this long is a finding (a hang); -rss_limit_mb likewise for memory.
  "build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$name-" "$corpus" "fuzz/corpus/$name" >"build-fuzz/artifacts/$name.log" 2>&1
}

failed=()
declare -A pid
for name in "${targets[@]}"; do
  if [[ ! -x build-fuzz/fuzz/${name}_fuzz || ! -d fuzz/corpus/$name ]]; then
    echo "fuzz: no target or no seeds named '$name'" >&2
    failed+=("$name")
    continue
  fi
  while (($(jobs -rp | wc -l) >= $(nproc))); do
    wait -n || true
  done
  run_target "$name" &
  pid[$name]=$!
done

for name in "${targets[@]}"; do
  [[ -n ${pid[$name]:-} ]] || continue
  log=build-fuzz/artifacts/$name.log
  if wait "${pid[$name]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $name: no finding in ${seconds}s (${runs:-?} inputs)"
  else
    echo "fuzz: $name: FINDING (log: $log)" >&2
    grep -v '^#\|^INFO\|^stat::' "$log" | tail -n 40 >&2 || true
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s each without a finding"
