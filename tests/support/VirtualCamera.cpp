#include "support/VirtualCamera.h"

#include <cmath>

#include "support/EglContext.h"

namespace testsupport {

VirtualCamera::VirtualCamera(int width, int height, double fps, CameraPicture picture, double phaseMs)
    : width_(width), height_(height), fps_(fps), phaseMs_(phaseMs), picture_(std::move(picture)) {
    texture_ = makeTexture(width_, height_, width_, height_, picture_(0, width_, height_));
    index_ = 0;
}

VirtualCamera::~VirtualCamera() {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
}

bool VirtualCamera::update(double tMs) {
    if (!started_) {
        started_ = true;
        startMs_ = tMs;
    }
    const double since = tMs - startMs_ - phaseMs_;
    // A small tolerance (a ten-thousandth of a frame) so that a frame due
    // exactly on a host frame is not lost to the rounding of a clock that
    // counts milliseconds since 1970 in a double.
    const int64_t due = since < 0.0 ? 0 : static_cast<int64_t>(std::floor(since * fps_ / 1000.0 + 1.0e-4));
    if (due == index_) return false;
    index_ = due;
    ++delivered_;
    uploadTexture(texture_, width_, height_, picture_(index_, width_, height_));
    return true;
}

ffgl::FFGLTextureStruct VirtualCamera::record() const {
    return {static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), static_cast<uint32_t>(width_),
            static_cast<uint32_t>(height_), texture_};
}

CameraPicture panningPicture(double pixelsPerFrame, uint32_t seed) {
    return [pixelsPerFrame, seed](int64_t index, int w, int h) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        const double shift = pixelsPerFrame * static_cast<double>(index);
        const double a = 0.9 + 0.1 * (seed % 7), b = 1.3 + 0.05 * (seed % 5);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Smooth texture of several frequencies: gradients everywhere,
                // no exact repeats within a few dozen pixels.
                const double u = (x - shift) * 2.0 * M_PI / w, v = y * 2.0 * M_PI / h;
                const double l = 0.5 + 0.2 * std::sin(3 * a * u + 2 * v) + 0.15 * std::sin(7 * u - 5 * b * v) +
                                 0.1 * std::cos(11 * u + 3 * v);
                const uint8_t g = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(l, 0.0), 1.0) * 255.0));
                uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
                t[0] = g;
                t[1] = g;
                t[2] = g;
                t[3] = 255;
            }
        return p;
    };
}

CameraPicture noisePicture(uint32_t seed) {
    return [seed](int64_t index, int w, int h) {
        return testPicture(w, h, seed * 7919u + static_cast<uint32_t>(index) * 104729u + 1u);
    };
}

double sceneTexture(double x, double y, uint32_t seed) {
    const double a = 1.0 + 0.07 * (seed % 5), p = 0.9 * seed;
    return 0.5 + 0.2 * std::sin(0.13 * a * x + 0.07 * y + p) + 0.15 * std::sin(0.05 * x - 0.11 * a * y + 1.0 + p) +
           0.1 * std::cos(0.21 * x + 0.17 * a * y + 2.0 + p);
}

namespace {
void putGrey(std::vector<uint8_t>& p, int w, int x, int y, double l) {
    const uint8_t g = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(l, 0.0), 1.0) * 255.0));
    uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
    t[0] = g;
    t[1] = g;
    t[2] = g;
    t[3] = 255;
}
}  // namespace

CameraPicture filmedScene(Scene scene, double fps, double latencyMs, double phaseMs) {
    return [scene = std::move(scene), fps, latencyMs, phaseMs](int64_t index, int w, int h) {
        return scene(phaseMs + static_cast<double>(index) * 1000.0 / fps - latencyMs, w, h);
    };
}

Scene translatingScene(double pixelsPerMs, uint32_t seed) {
    return [pixelsPerMs, seed](double tMs, int w, int h) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        const double shift = pixelsPerMs * tMs;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) putGrey(p, w, x, y, sceneTexture(x + 0.5 - shift, y + 0.5, seed));
        return p;
    };
}

Scene movingObjectScene(double pixelsPerMs, uint32_t seed) {
    return [pixelsPerMs, seed](double tMs, int w, int h) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        const int ow = w / 3, oh = h / 3, oy = (h - oh) / 2;
        // Left edge of the object; it starts a sixth in and wraps around.
        const double span = w + ow;
        double left = std::fmod(w / 6.0 + pixelsPerMs * tMs + ow, span);
        if (left < 0) left += span;
        left -= ow;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = x + 0.5 - left;
                const bool onObject = u >= 0 && u < ow && y >= oy && y < oy + oh;
                // The object carries a texture of its own, of higher contrast.
                const double l = onObject ? 0.5 + 1.6 * (sceneTexture(u * 1.3, y + 0.5, seed + 17) - 0.5)
                                          : sceneTexture(x + 0.5, y + 0.5, seed);
                putGrey(p, w, x, y, l);
            }
        return p;
    };
}

}  // namespace testsupport
