#!/usr/bin/env bash
# The core, the plugin library and every Linux test suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then run (the Windows DLL
# and the shader syntax check are left to the normal build).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan
cmake --build --preset asan
# Lag Watch's hours of null data are plain arithmetic at several times the
# cost under the sanitizers; the short null-data tests still run here.
ctest --preset asan -j2 -E '^LagWatchNullRateHours\.'
