#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over every C++ file of the project that a build
# compiles, with that build's compile database; any finding fails. The whole output is kept in
# BUILD_DIR/tidy.log. Usage: tidy_check.sh BUILD_DIR [JOBS]
set -euo pipefail # pipefail: the check's status is run-clang-tidy's, not sed's
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
own="^$root/(framework|src|config|rules|pages|tests|bench|fuzz)/"
log="$build/tidy.log"
if run-clang-tidy -quiet -p "$build" -j "$jobs" -header-filter="$own" "$own" 2>&1 |
    sed 's/\x1b\[[0-9;]*m//g' >"$log"; then
    echo "tidy-check: 1 passed, 0 failed"
else
    grep -E -A3 '(warning|error): ' "$log" | grep -v '^clang-tidy-14 ' || tail -n 40 "$log"
    echo "tidy-check: 0 passed, 1 failed (all of it in $log)"
    exit 1
fi
