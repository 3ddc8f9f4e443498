/*
 * Derives a repeatable code value for each frame and decides when and how strongly it shows. Seed
 * and frame number alone determine a value, so no earlier one has to be kept. The rate gate and
 * the fade do carry state from call to call.
 */
#include "lag/WatchCode.h"

#include <algorithm>
#include <cmath>

namespace tarvido {
namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
uint64_t mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr uint64_t kBlockFrames = 5;

}  // namespace

bool watchCodeAllowed(double renderIntervalMs) {
    return std::isfinite(renderIntervalMs) && renderIntervalMs > 0.0 &&
           renderIntervalMs <= 1000.0 / kWatchMinRenderHz + 1e-9;
}

bool WatchRateGate::allowed(double renderIntervalMs) {
    if (!(std::isfinite(renderIntervalMs) && renderIntervalMs > 0.0)) return open_;
    // Hysteresis: 20.5 ms (about 48.8 Hz) keeps an open gate open but does not reopen a closed
    // one, so a rate near the limit cannot toggle it.
    if (!known_ || open_)
        open_ = watchCodeAllowed(renderIntervalMs);
    else
        open_ = renderIntervalMs <= 1000.0 / kWatchResumeRenderHz + 1e-9;
    known_ = true;
    return open_;
}

uint64_t watchCodeSeed(uint32_t instanceKey, uint64_t salt) {
    const uint64_t s = mix64(mix64(static_cast<uint64_t>(instanceKey) + 0xA5A5A5A5ull) ^ salt);
    return s != 0 ? s : 0x9E3779B97F4A7C15ull;
}

float watchCodeValue(uint64_t seed, uint64_t frame) {
    const uint64_t block = frame / kBlockFrames;
    const uint64_t h = mix64(seed ^ mix64(block));
    // The empty frame's place: 0, 2 or 4, so that both pairs stay whole.
    const uint64_t empty = 2 * ((h & 0xFFFF) % 3);
    const uint64_t at = frame % kBlockFrames;
    if (at == empty) return 0.0f;
    // Closes the gap left by the empty frame: with empty = 2, frames 0, 1, 3, 4 become 0 to 3,
    // giving pairs (0, 1) and (3, 4).
    const uint64_t inPairs = at < empty ? at : at - 1;  // 0..3
    const uint64_t pair = inPairs / 2;
    // Each pair's sign and size from its own 24 bits of the hash.
    const uint64_t bits = (h >> (16 + 24 * pair)) & 0xFFFFFF;
    const float size = 0.5f + 0.5f * static_cast<float>(bits >> 1) / static_cast<float>(0x7FFFFF);
    const float v = (bits & 1) ? size : -size;
    // The second frame negates the first, so each pair, and thus each block, sums to zero.
    return inPairs % 2 == 0 ? v : -v;
}

void WatchFade::want(bool on, double now) {
    if (on == on_) return;
    // Must be read before on_ and changedAt_ change, because gain() uses both; a reversal halfway
    // then continues from 0.5 without a jump.
    gainAtChange_ = gain(now);
    changedAt_ = now;
    on_ = on;
}

double WatchFade::gain(double now) const {
    const double s = std::clamp((now - changedAt_) / kFadeMs, 0.0, 1.0);
    if (!std::isfinite(s)) return on_ ? 1.0 : 0.0;
    const double shape = 0.5 - 0.5 * std::cos(3.14159265358979323846 * s);
    const double target = on_ ? 1.0 : 0.0;
    return gainAtChange_ + (target - gainAtChange_) * shape;
}

}  // namespace tarvido
