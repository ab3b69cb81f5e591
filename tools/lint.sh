#!/usr/bin/env bash
# The project's one lint. Prints what it finds; exits 1 when there is anything.
#   tools/lint.sh [BUILD]   BUILD: a configured build folder (default: build), for
#                           its compile_commands.json
#
# - layers: no folder includes one above it (tools/layers.sh).
# - format: every C++ file of the tree matches .clang-format (tables aligned by
#   hand sit between clang-format off and on).
# - clang-tidy on the control's folders with the checks of .clang-tidy: clang
#   reads their German identifiers (UTF-8), which cppcheck takes for syntax
#   errors. On the rest of the product it checks that no function is longer
#   than 100 lines (the control's procedures follow their numbered steps and
#   are not held to it).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
build=${1:-build}
status=0
jobs=$(nproc)

tools/layers.sh || status=1

if command -v clang-format >/dev/null; then
  bad=$(git ls-files '*.cpp' '*.h' | grep -v '^tests/fuzz-corpus/' | xargs -P "$jobs" -I{} sh -c \
    'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' sh {})
  if [ -n "$bad" ]; then
    echo "$bad" | sed 's/$/: differs from .clang-format (clang-format -i fixes it)/'
    status=1
  fi
else
  echo "lint: clang-format is missing (tools/install-deps.sh installs it)"
  status=1
fi

if command -v clang-tidy >/dev/null && [ -f "$build/compile_commands.json" ]; then
  tidy() {
    # The build's flags are GCC's; clang is told to pass over the ones it does not know.
    xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option "$@" 2>/dev/null |
      grep -E '^[^ ].*: (warning|error):' || true
  }
  control=$(git ls-files '*.cpp' | grep -E '^(platform|services|control|display|warnings|navigation)/')
  rest=$(git ls-files '*.cpp' | grep -E '^(host|link|alarms|journal|view|web|check|app)/')
  found=$( (echo "$control" | tidy; echo "$rest" | tidy --checks='-*,readability-function-size' \
    --config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 100}]}') | sort -u)
  if [ -n "$found" ]; then
    echo "$found"
    status=1
  fi
else
  echo "lint: clang-tidy or $build/compile_commands.json is missing (configure the build first)"
  status=1
fi
exit $status
