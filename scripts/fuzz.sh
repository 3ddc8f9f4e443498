#!/usr/bin/env bash
# Fuzzes the host interface with libFuzzer: random host call sequences against
# a real GL context, the GL context contract checked after every call.
#   bash scripts/fuzz.sh [seconds]     default 30; 900 made 3.7 million calls here
# Every input kept under tests/fuzz/regressions (each once a failure) runs
# first. A failing input is written to build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
cmake --preset fuzz
cmake --build --preset fuzz
fuzzer="$PWD/build/fuzz/tests/fuzz/tarvido_fuzz_host"
"$fuzzer" tests/fuzz/regressions/*
mkdir -p build/fuzz/corpus build/fuzz/findings
"$fuzzer" build/fuzz/corpus -len_control=0 -max_len=4096 -max_total_time="$seconds" \
  -artifact_prefix=build/fuzz/findings/ -print_final_stats=1
