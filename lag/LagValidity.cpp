#include "lag/LagValidity.h"

#include <cmath>
#include <cstdio>

namespace tarvido {
namespace {

bool known(double intervalMs) { return std::isfinite(intervalMs) && intervalMs > 0.5; }

// Both known and further apart than the ratio, either way.
bool beyond(double measuredMs, double seenMs) {
    if (!known(measuredMs) || !known(seenMs)) return false;
    return seenMs > measuredMs * LagValidity::kRatio || measuredMs > seenMs * LagValidity::kRatio;
}

bool sizeKnown(const LagConditions& c) { return c.inputWidth != 0 && c.inputHeight != 0; }

}  // namespace

bool LagValidity::Hold::settled(bool isBeyond, double intervalMs, double now) {
    if (!isBeyond || !std::isfinite(now)) {
        active = false;
        return false;
    }
    const bool moved = intervalMs > startMs * kSettledRatio || startMs > intervalMs * kSettledRatio;
    if (!active || now < since || moved) {
        active = true;
        since = now;
        startMs = intervalMs;
    }
    return now - since >= kSettleMs;
}

void LagValidity::newResult(const LagConditions& at) {
    watching_ = true;
    change_ = LagChange::None;
    measured_ = at;
    changedTo_ = LagConditions{};
    camera_ = Hold{};
    render_ = Hold{};
    cameraUnknownAtResult_ = Hold{};
}

bool LagValidity::observe(const LagConditions& seen, double now) {
    if (!watching_ || change_ != LagChange::None) return false;
    // The camera's rate is known only while the camera is analysed: a result
    // measured without it takes the first figure that settles after it.
    if (!known(measured_.cameraIntervalMs) &&
        cameraUnknownAtResult_.settled(known(seen.cameraIntervalMs), seen.cameraIntervalMs, now))
        measured_.cameraIntervalMs = seen.cameraIntervalMs;
    if (!sizeKnown(measured_) && sizeKnown(seen)) {
        measured_.inputWidth = seen.inputWidth;
        measured_.inputHeight = seen.inputHeight;
    }
    // Both holds see every frame, so neither keeps a stretch across a frame
    // on which the other decided.
    const bool cameraSettled =
        camera_.settled(beyond(measured_.cameraIntervalMs, seen.cameraIntervalMs), seen.cameraIntervalMs, now);
    const bool renderSettled =
        render_.settled(beyond(measured_.renderIntervalMs, seen.renderIntervalMs), seen.renderIntervalMs, now);
    if (sizeKnown(seen) && (seen.inputWidth != measured_.inputWidth || seen.inputHeight != measured_.inputHeight))
        change_ = LagChange::InputSize;
    // A camera as fast as the host shows a new picture on every host frame,
    // so its interval follows the render's: a render rate that moved is
    // named, not the camera.
    else if (renderSettled || (cameraSettled && render_.active))
        change_ = LagChange::RenderRate;
    else if (cameraSettled)
        change_ = LagChange::Camera;
    else
        return false;
    changedTo_ = seen;
    return true;
}

std::string lagChangeLogText(const LagValidity& v) {
    const LagConditions& a = v.measured();
    const LagConditions& b = v.changedTo();
    char text[160];
    switch (v.change()) {
        case LagChange::Camera:
            std::snprintf(text, sizeof text, "camera changed since the lag test (%.0f fps -> %.0f fps)",
                          1000.0 / a.cameraIntervalMs, 1000.0 / b.cameraIntervalMs);
            break;
        case LagChange::RenderRate:
            std::snprintf(text, sizeof text, "render rate changed since the lag test (%.0f Hz -> %.0f Hz)",
                          1000.0 / a.renderIntervalMs, 1000.0 / b.renderIntervalMs);
            break;
        case LagChange::InputSize:
            std::snprintf(text, sizeof text, "input size changed since the lag test (%ux%u -> %ux%u)",
                          static_cast<unsigned>(a.inputWidth), static_cast<unsigned>(a.inputHeight),
                          static_cast<unsigned>(b.inputWidth), static_cast<unsigned>(b.inputHeight));
            break;
        default:
            return {};
    }
    return std::string(text) + "; run the lag test again";
}

}  // namespace tarvido
