#!/usr/bin/env bash
# Formats every C++ source of the tree with the project's .clang-format (Debian's clang-format 14).
#   bash tools/format.sh          rewrite the files in place
#   bash tools/format.sh --check  change nothing; list the files that differ and fail when any does
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.hpp')
if [ "${1:-}" = "--check" ]; then
    # In batches over every core; each file that differs is named in clang-format's own warnings.
    differ=$(printf '%s\0' "${files[@]}" | xargs -0 -n 100 -P "$(nproc)" "$format" --dry-run 2>&1 \
        | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
    if [ -n "$differ" ]; then
        echo "Not formatted (run bash tools/format.sh):"
        printf '  %s\n' $differ
        exit 1
    fi
    echo "All ${#files[@]} sources are formatted."
else
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$format" -i
fi
