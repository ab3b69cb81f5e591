#!/usr/bin/env bash
# The project's one lint: formatting against .clang-format and cppcheck on
# the control and host code. Prints findings; exits 1 when there are any.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
files=$(git ls-files '*.cpp' '*.h' | grep -v '^tests/fuzz-corpus/')
if command -v clang-format >/dev/null; then
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $files 2>/tmp/q42-format.txt || {
    echo "formatting: $(grep -c 'warning:' /tmp/q42-format.txt) places differ from .clang-format (clang-format -i fixes them)"
    status=1
  }
fi
if command -v cppcheck >/dev/null; then
  # cppcheck cannot read the control's German identifiers with umlauts: those files are skipped as syntax errors.
  cppcheck --quiet --enable=warning,performance,portability --std=c++20 --inline-suppr --suppress=syntaxError \
    --error-exitcode=1 -I . platform services control display warnings navigation host app || status=1
fi
exit $status
