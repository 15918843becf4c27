#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build directory of their own, and runs each for a short while
# (FUZZ_SECONDS, default 20). Fails on the first crash, hang or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VT_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-20}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DVT_FUZZ=ON -DVT_BUILD_BENCH=OFF >/dev/null

targets=()
for source in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
  corpus=$(mktemp -d)
  log="$corpus.log"
  echo "== $target (${seconds}s)"
  status=0
  "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log"
    echo "$target failed with status $status"
    rm -rf "$corpus" "$log"
    exit "$status"
  fi
  tail -n 8 "$log"
  rm -rf "$corpus" "$log"
done
echo "fuzz smoke run passed"
