#!/usr/bin/env bash
# Reruns every measurement of PERFORMANCE.md: the frame time of each mode as
# a ratio to pass-through (Google Benchmark, llvmpipe), each mode with Lag
# Watch on against the same mode with it off, Lag Watch's CPU time per host
# frame, the cost account counted from the pass list and, where OpenCV is
# installed, the plugin's flow next to DIS and the classical yardstick on
# the footage scenario's clips. Extra arguments go to the frame
# benchmark (for instance --benchmark_filter=1920).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
targets=(tarvido_bench QelTarvidoWithoutGain tarvido_watch_bench tarvido_cost_account)
cmake --build --preset linux --target "${targets[@]}"
if cmake --build --preset linux --target tarvido_flow_vs_dis >/dev/null 2>&1; then flow=1; else flow=0; fi
if cmake --build --preset linux --target tarvido_classical >/dev/null 2>&1; then classical=1; else classical=0; fi
echo "== cost account"
build/linux/tests/bench/tarvido_cost_account
echo "== frame time per mode (llvmpipe)"
LIBGL_ALWAYS_SOFTWARE=1 build/linux/tests/bench/tarvido_bench "$@"
echo "== Lag Watch: CPU time per host frame"
build/linux/tests/bench/tarvido_watch_bench
if [ "$flow" = 1 ]; then
  echo "== flow against DIS"
  build/linux/tests/bench/tarvido_flow_vs_dis
else
  echo "== flow against DIS: skipped (OpenCV not found; apt-get install libopencv-video-dev)"
fi
if [ "$classical" = 1 ]; then
  echo "== the classical yardstick in the footage scenario's place (every development clip and the default footage)"
  build/linux/tests/bench/tarvido_classical --clips all
else
  echo "== the classical yardstick: skipped (OpenCV not found; apt-get install libopencv-video-dev)"
fi
