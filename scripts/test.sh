#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the one command that must pass.
#
# Stages, each announced by a banner; the first failure ends the script with a non-zero status:
#   1. the sources' layout (scripts/format-check.sh), plain build (build/), clang-tidy's checks on
#      the first-party sources (scripts/tidy-check.sh, with build/'s compile commands) and the
#      whole suite;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/) and the whole suite;
#   3. ThreadSanitizer build (build-tsan/) and the suites labelled `threading`;
#   4. the libFuzzer targets of fuzz/, FUZZ_SECONDS each (scripts/fuzz.sh, build-fuzz/);
#   5. the Windows build, cross-built with MinGW-w64 and tested under Wine (scripts/windows-test.sh,
#      build-windows/);
#   6. the packages (scripts/package-test.sh): the .deb made from build/, checked, installed, run
#      and purged; the Windows zip made from build-windows/ and run from its unpacked folder; the
#      Windows installer made from build-windows/, installed, run and uninstalled under Wine.
# KVRELAY_TEST_QUICK=1 runs stage 1 only.
set -euo pipefail
cd "$(dirname "$0")/.."

banner() {
  echo
  echo "=================================================================================="
  echo "== test.sh stage $1 (at ${SECONDS} s)"
  echo "=================================================================================="
}

banner "1/6: layout check, build, tidy check and the whole suite (build/)"
bash scripts/install-deps.sh test package
bash scripts/format-check.sh

jobs=$(nproc)
# This build uses CMake's default generator (Makefiles), the one that the install-from-a-build
# commands of docs/building.md use, so that those commands are built here too; the other stages
# use Ninja. A build/ left by another generator is made afresh.
if [[ -f build/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$' build/CMakeCache.txt; then
  rm -rf build
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVRELAY_WERROR=ON
cmake --build build -j "$jobs"
# clang-tidy's checks run beside the suite, whose tests mostly wait on the relay, its peers and
# the clock rather than compute: the two share the processors, and the stage takes little longer
# than the suite alone. The checks' report follows the suite's.
tidy_log=$(mktemp)
KVRELAY_TIDY_JOBS=$(((jobs + 1) / 2)) bash scripts/tidy-check.sh build >"$tidy_log" 2>&1 &
tidy_pid=$!
suite_status=0
ctest --test-dir build --output-on-failure -j "$jobs" || suite_status=$?
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
cat "$tidy_log"
rm -f "$tidy_log"
((suite_status == 0)) || exit "$suite_status"
((tidy_status == 0)) || exit "$tidy_status"

if [[ ${KVRELAY_TEST_QUICK:-0} == 1 ]]; then
  echo "KVRELAY_TEST_QUICK=1: sanitizer and fuzz stages skipped"
  exit 0
fi

# The sanitizer runtimes of this clang (14) fail at start-up on kernels that randomise addresses
# with more bits than they support (vm.mmap_rnd_bits = 32: "ThreadSanitizer: unexpected memory
# mapping", endless "AddressSanitizer:DEADLYSIGNAL"). The sanitizer stages therefore run their
# programs (the builds list the tests by running them) without address randomisation (setarch -R),
# where the kernel allows it.
sanitized=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  sanitized=(setarch "$(uname -m)" -R)
fi

# A sanitizer report ends the test with a failure, with the stack that led to it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

banner "2/6: address and undefined-behaviour sanitizers, the whole suite (build-asan/)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVRELAY_WERROR=ON -DKVRELAY_SANITIZE=address -DKVRELAY_BUILD_BENCH=OFF -DKVRELAY_BUILD_TOOLS=ON
"${sanitized[@]}" cmake --build build-asan -j "$jobs"
"${sanitized[@]}" ctest --test-dir build-asan --output-on-failure -j "$jobs"

banner "3/6: thread sanitizer, the threading suites (build-tsan/)"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVRELAY_WERROR=ON -DKVRELAY_SANITIZE=thread -DKVRELAY_BUILD_BENCH=OFF -DKVRELAY_BUILD_TOOLS=OFF
"${sanitized[@]}" cmake --build build-tsan -j "$jobs"
"${sanitized[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threading

banner "4/6: fuzz targets, ${FUZZ_SECONDS:-60} s each (build-fuzz/)"
"${sanitized[@]}" bash scripts/fuzz.sh
banner "5/6: Windows build, cross-built with MinGW-w64, tests under Wine (build-windows/)"
bash scripts/windows-test.sh
banner "6/6: the Debian package, the Windows zip and installer, installed and run as a player would"
KVRELAY_DEB_BUILD_DIR=build KVRELAY_ZIP_BUILD_DIR=build-windows bash scripts/package-test.sh
echo
echo "test.sh: all stages passed in ${SECONDS} s"
