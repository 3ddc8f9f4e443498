// Lag Watch's CPU cost per host frame at 60 Hz: the history, the correlation
// of every new camera frame and the windows judged every half second, on a
// simulated 60 fps and 25 fps camera. Reported by Google Benchmark as time per
// host frame; speed is measured here, never asserted.
//
// Run: build/linux/tests/bench/tarvido_watch_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lag/WatchCode.h"
#include "lag/WatchCorrelator.h"
#include "lag/WatchDecision.h"

using namespace tarvido;

namespace {

void hostFrames(benchmark::State& state) {
    const double camFps = static_cast<double>(state.range(0));
    const double hostMs = 1000.0 / 60.0, camMs = 1000.0 / camFps;
    WatchCorrelator corr;
    corr.reset();
    WatchDecision decision;
    decision.start(0.0);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const uint64_t seed = watchCodeSeed(1, 1);
    float cells[kGridCells] = {};
    long f = 0;
    double nextCam = 0.0;
    for (auto _ : state) {
        const double now = f * hostMs;
        corr.addHostFrame(now, watchCodeValue(seed, static_cast<uint64_t>(f)));
        if (now >= nextCam) {
            nextCam += camMs;
            for (float& c : cells) c += noise(rng);
        }
        corr.addCameraFrame(now, cells);  // a repeat is skipped, as in the show
        for (const WatchWindow& w : corr.advance(now)) decision.observe(w, corr.cameraIntervalMs());
        benchmark::DoNotOptimize(decision.summary(now));
        ++f;
    }
    state.SetLabel("per host frame, camera " + std::to_string(state.range(0)) + " fps");
}

}  // namespace

BENCHMARK(hostFrames)->Arg(60)->Arg(25)->MinTime(2.0);
BENCHMARK_MAIN();
