#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for
# SECONDS (default 30) on its seed corpus in fuzz/corpus/. New inputs that the
# fuzzer finds go to build-fuzz/corpus/, not into the repository.
#   tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is not installed; skipped"
    exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLEARHOLD_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_projectfile fuzz_roundtrip
export FUZZ_DIR="$PWD/build-fuzz/scratch"
export ASAN_OPTIONS=detect_leaks=0
status=0
for target in fuzz_projectfile fuzz_roundtrip; do
    name="${target#fuzz_}"
    mkdir -p "build-fuzz/corpus/$name"
    echo "fuzz: $target for $seconds s"
    if ! build-fuzz/fuzz/$target -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
            -artifact_prefix="build-fuzz/$name-" "build-fuzz/corpus/$name" "fuzz/corpus/$name" \
            2> "build-fuzz/$target.log"; then
        status=1
        tail -40 "build-fuzz/$target.log"
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build-fuzz/$target.log" | sed "s/^/fuzz: $target /"
done
exit $status
