#!/usr/bin/env bash
# The full soak: one instance driven through plugMain for 100 000 host frames
# (every mode, parameter values including NaN and infinities, pictures from
# 16 x 16 to 3840 x 2160 in 8-bit and float formats, NaN pictures, frames
# without input, moving and alternating viewports), the GL contract checked
# after every call, live GL objects and the panel's video-memory figure
# compared with their idle values at the end.
#   bash scripts/soak.sh [frames]     default 100000 (the test suite runs 2500)
# Prints the frame count, the time taken and what the frames covered.
set -euo pipefail
cd "$(dirname "$0")/.."
frames="${1:-100000}"
cmake --preset linux
cmake --build --preset linux
TARVIDO_SOAK_FRAMES="$frames" build/linux/tests/tarvido_host_tests --gtest_filter='Soak.*'
