#!/usr/bin/env bash
# Runs every benchmark once, at small sizes, and fails where one dies or
# prints no goal line: a benchmark that has rotted is found by ./test, not by
# the next person who wants its figures. The figures of this mode are not
# judged (they are too noisy on shared machines, and the sizes too small).
#   tools/bench-quick.sh [build directory]
set -uo pipefail
build=${1:-build}
export CLEARHOLD_BENCH_QUICK=1
unset DISPLAY WAYLAND_DISPLAY
failed=0
for bench in "$build"/bench/bench_*; do
    [ -f "$bench" ] && [ -x "$bench" ] || continue
    name=$(basename "$bench")
    log=$(mktemp)
    start=$(date +%s%N)
    timeout 600 "$bench" >"$log" 2>&1
    status=$?
    tenths=$(( ($(date +%s%N) - start) / 100000000 ))
    seconds="$((tenths / 10)).$((tenths % 10))"
    goals=$(grep -c '(goal <= [0-9.]*)' "$log")
    if [ "$status" != 0 ] || [ "$goals" = 0 ]; then
        echo "bench: $name FAILED (exit status $status, $goals goal lines, $seconds s)"
        sed 's/^/    /' "$log" | grep -v 'propagateSizeHints\|XDG_RUNTIME_DIR' | tail -20
        failed=1
    else
        echo "bench: $name ok ($goals goal lines, $seconds s)"
    fi
    rm -f "$log"
done
exit $failed
