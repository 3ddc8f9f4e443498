#!/usr/bin/env bash
# Memcheck over short host sessions: the built plugin loaded with dlopen and
# driven through plugMain (instances made and removed, frames in pass-through
# and delay, frames without input, malformed calls), plus the many-instances
# test of the core. Reports from inside Mesa (llvmpipe, its JIT code, LLVM, the
# EGL loader) are suppressed by tests/valgrind/mesa.supp; anything in our
# code, or a leak allocated by it, fails the run.
#   bash scripts/valgrind.sh [gtest filter]
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-FrameHost.*:DelayHost.OutputShowsThePictureCapturedTheDelayAgo:QueryProtocol.*:InstanceProtocol.*}"
cmake --preset linux
cmake --build --preset linux
# One llvmpipe thread: the rasteriser threads only multiply the time memcheck
# takes, and what they run is Mesa's.
export LP_NUM_THREADS=0
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --num-callers=30 \
  --suppressions=tests/valgrind/mesa.supp \
  build/linux/tests/tarvido_host_tests --gtest_filter="$filter"
