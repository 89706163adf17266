#!/usr/bin/env bash
# Checks that the C++ sources keep the layout of .clang-format: lists every file that clang-format
# would change and ends with status 1 when there is one.
#
#   bash scripts/format-check.sh            every tracked C++ file
#   bash scripts/format-check.sh REF        only the C++ files changed since REF (git diff REF)
#
# The layout is that of clang-format 14 (Debian's clang-format-14); other versions lay some
# constructs out differently, so the check uses that one when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format
if command -v clang-format-14 >/dev/null; then
  formatter=clang-format-14
fi

pattern='\.(cpp|h|hpp|cc)$'
if (($# > 0)); then
  mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$1" -- | grep -E "$pattern" || true)
else
  mapfile -t files < <(git ls-files | grep -E "$pattern" || true)
fi

unformatted=()
for file in "${files[@]}"; do
  if ! "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done

if ((${#unformatted[@]})); then
  echo "format-check.sh: these files are not laid out as .clang-format says" \
    "(clang-format -i FILE lays them out):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format-check.sh: ${#files[@]} files laid out as .clang-format says"
