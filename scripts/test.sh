#!/usr/bin/env bash
# Every test: set up, build both targets, run the whole suite (CPU, GL on
# llvmpipe, the plugin through its entry points, and the DLL under wine),
# then the same suites under the sanitizers, the multi-threaded test under
# ThreadSanitizer and a short fuzz run of the host interface.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
ctest --preset linux -j2
bash scripts/test-sanitizers.sh
bash scripts/test-threads-tsan.sh
bash scripts/fuzz.sh 30
