#!/usr/bin/env bash
# Every test: set up, build both targets, run the whole suite (CPU, GL on
# llvmpipe, the plugin through its entry points, and the DLL under wine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
ctest --preset linux -j2
