#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy on the sources of the relay, the engine, the plugin
# and the tools, compiled as a Linux build compiles them (its compile_commands.json), and ends with
# status 1 when there is any finding, listing them.
#
#   bash scripts/tidy-check.sh          with the build in build/
#   bash scripts/tidy-check.sh DIR      with the build in DIR (configured; it need not be built)
#
# Not checked, to keep the run short: the tests, benchmarks and fuzz targets. Not checked because a
# Linux build does not compile them: the Windows implementations (*_win32.cpp); the Windows build
# compiles them with the same warnings as errors. KVRELAY_TIDY_JOBS sets how many files are checked
# at once (default: the number of processors).
#
# The checks and their thresholds are those of clang-tidy 14 (Debian's clang-tidy-14); other
# versions have other checks, so the check needs that one.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
tidy=clang-tidy-14
if ! command -v "$tidy" >/dev/null; then
  echo "tidy-check.sh: $tidy is missing (bash scripts/install-deps.sh test installs it)" >&2
  exit 2
fi
database=$build/compile_commands.json
if [[ ! -f $database ]]; then
  echo "tidy-check.sh: $database is missing: configure the build first (cmake -S . -B $build)" >&2
  exit 2
fi

# The first-party sources the database compiles, each once.
mapfile -t files < <(python3 - "$database" <<'EOF'
import json, os, sys
root = os.getcwd() + os.sep
folders = ("quibs/src/", "kvrelay/src/", "plugin/src/", "tools/")
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and path[len(root):].startswith(folders) and path not in seen:
        seen.add(path)
        print(path[len(root):])
EOF
)
if ((${#files[@]} == 0)); then
  echo "tidy-check.sh: $database names none of the sources to check" >&2
  exit 2
fi

outputs=$(mktemp -d)
trap 'rm -rf "$outputs"' EXIT
# One report per file, named by its position in the list; a file with findings also leaves a
# .failed mark. clang-tidy's count of the warnings it generated (mostly in system headers, all
# suppressed) is left out.
export tidy build outputs
for i in "${!files[@]}"; do printf '%s %s\n' "$i" "${files[$i]}"; done |
  xargs -P "${KVRELAY_TIDY_JOBS:-$(nproc)}" -L 1 bash -c '
    if ! "$tidy" -p "$build" --quiet "$1" >"$outputs/$0.txt" 2>&1; then touch "$outputs/$0.failed"; fi
    sed -i "/^[0-9]* warnings\? generated\.$/d" "$outputs/$0.txt"'

failed=0
for i in "${!files[@]}"; do
  if [[ -f $outputs/$i.failed ]]; then
    cat "$outputs/$i.txt"
    failed=$((failed + 1))
  fi
done
if ((failed)); then
  echo "tidy-check.sh: findings in $failed of ${#files[@]} files (the checks are in .clang-tidy)" >&2
  exit 1
fi
echo "tidy-check.sh: ${#files[@]} files pass the checks of .clang-tidy"
