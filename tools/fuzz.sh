#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS seconds (default 45), starting from its seed corpus in fuzz/corpus/.
# New inputs go to build-fuzz/corpus/, not into the repository. A crash or a
# broken check stops the script; the input is left as build-fuzz/crash-*.
#   bash tools/fuzz.sh            # the short run CI makes
#   bash tools/fuzz.sh 3600       # an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
bash tools/install-deps.sh ci
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMO_WERROR=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DVELLUMO_FUZZ=ON \
    -DVELLUMO_BUILD_TESTS=OFF -DVELLUMO_BUILD_BENCH=OFF >/dev/null
targets=(fuzz_http_reply fuzz_http_address fuzz_http_rules fuzz_text_encoders fuzz_rtf_writer)
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
cd build-fuzz
for target in "${targets[@]}"; do
    mkdir -p "corpus/$target"
    echo "== $target, $seconds s"
    if ! "./fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="crash-$target-" \
        "corpus/$target" "../fuzz/corpus/$target" >"$target.log" 2>&1; then
        tail -n 40 "$target.log"
        echo "$target failed; the input is in build-fuzz/crash-$target-*"
        exit 1
    fi
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$target.log"
done
