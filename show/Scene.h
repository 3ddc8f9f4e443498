#pragma once
// Generated scenes with known motion, drawn at any time, for the camera to
// film: a textured pan of the whole picture, or a textured object gliding
// over a still background. Because the motion is known exactly, the show can
// draw the true picture of any moment to judge the plugin's output against.

#include <cstdint>
#include <vector>

namespace show {

enum class SceneKind { Pan, Object };

class Scene {
public:
    // speed: pixels per second of the motion at the picture size drawn (the
    // pan's constant speed, the object's top speed).
    Scene(SceneKind kind, double speedPxPerS, uint32_t seed);

    // The scene tMs after its start, w x h RGBA8, rows bottom-up.
    std::vector<uint8_t> draw(double tMs, int w, int h) const;
    // The still background alone (what a partial camera view shows around
    // its subject).
    std::vector<uint8_t> background(int w, int h) const;
    // Horizontal position of the pan at tMs, in pixels (0 for the object).
    double panOffset(double tMs) const;

private:
    SceneKind kind_;
    double speed_;
    uint32_t seed_;
};

}  // namespace show
