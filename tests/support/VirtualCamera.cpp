/*
 * Keeps one GL texture filled with the newest camera frame due on a time line the caller drives,
 * and supplies pictures for such a camera to film. A constructor shoots frame 0 and creates the
 * texture. After that, update() turns the time into a frame index, and a changed index runs
 * shoot(), which asks the film for pixels, sets them into the background, adds grain and hands
 * back the picture to upload. The generated pictures follow from index or time and seed, with
 * nothing accumulated between frames, whereas the filmed screen discards old frames as exposures
 * advance. Construction, uploads and destruction call GL, so they need the texture's context
 * current.
 */
#include "support/VirtualCamera.h"

#include <algorithm>
#include <cmath>

#include "support/EglContext.h"

namespace testsupport {

// The picture function is wrapped as a film that drops the exposure time. Frame 0 can therefore be
// shot here, before the first update has fixed startMs_.
VirtualCamera::VirtualCamera(int width, int height, double fps, CameraPicture picture, double phaseMs,
                             CameraOptions options)
    : width_(width),
      height_(height),
      fps_(fps),
      phaseMs_(phaseMs),
      film_([picture = std::move(picture)](int64_t index, double, int w, int h) { return picture(index, w, h); }),
      options_(std::move(options)) {
    pixels_ = shoot(0);
    texture_ = makeTexture(width_, height_, width_, height_, pixels_);
    // Matches the picture already in the texture, so a first update that finds frame 0 due returns
    // false and counts no delivery.
    index_ = 0;
}

VirtualCamera::VirtualCamera(int width, int height, double fps, CameraFilm film, double startMs, double phaseMs,
                             CameraOptions options)
    : width_(width), height_(height), fps_(fps), phaseMs_(phaseMs), film_(std::move(film)), options_(std::move(options)) {
    // The time line must be set before shoot(0), because this film is told the exposure time,
    // which exposureMs() derives from startMs_.
    started_ = true;
    startMs_ = startMs;
    pixels_ = shoot(0);
    texture_ = makeTexture(width_, height_, width_, height_, pixels_);
    index_ = 0;
}

VirtualCamera::~VirtualCamera() {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
}

double VirtualCamera::exposureMs(int64_t index) const {
    return startMs_ + phaseMs_ + static_cast<double>(index) * 1000.0 / fps_;
}

std::vector<uint8_t> VirtualCamera::shoot(int64_t index) {
    const double exposure = exposureMs(index);
    std::vector<uint8_t> picture;
    const double coverage = std::clamp(options_.coverage, 0.0, 1.0);
    if (coverage >= 1.0) {
        picture = film_(index, exposure, width_, height_);
    } else {
        // The subject fills a centred rectangle; the rest is the still background.
        if (background_.empty())  // still: drawn once
            background_ = options_.background ? options_.background(0, width_, height_)
                                              : std::vector<uint8_t>(static_cast<size_t>(width_) * height_ * 4, 128);
        // A copy, so that neither the subject nor the grain marks the cached background.
        picture = background_;
        // Coverage is a share of area, so each side scales by its square root: 0.25 of a 64x48
        // picture gives a 32x24 rectangle at (16, 12). The sides are kept to at least one pixel,
        // so coverage 0 still shows a single pixel of the subject.
        const double side = std::sqrt(coverage);
        const int rw = std::max(1, static_cast<int>(std::lround(width_ * side)));
        const int rh = std::max(1, static_cast<int>(std::lround(height_ * side)));
        const int x0 = (width_ - rw) / 2, y0 = (height_ - rh) / 2;
        // The film draws at the rectangle's size, so the whole subject appears smaller instead of
        // being cropped.
        const std::vector<uint8_t> subject = film_(index, exposure, rw, rh);
        for (int y = 0; y < rh; ++y)
            std::copy_n(&subject[static_cast<size_t>(y) * rw * 4], static_cast<size_t>(rw) * 4,
                        &picture[(static_cast<size_t>(y + y0) * width_ + x0) * 4]);
    }
    if (options_.noise > 0.0) {
        // The grain covers subject and background alike. It is seeded by the frame index, so
        // shooting the same frame again repeats the same noise.
        SensorGrain grain(options_.noise, options_.noiseSeed, index);
        for (size_t i = 0; i < picture.size(); ++i) {
            if (i % 4 == 3) continue;  // alpha stays
            picture[i] = static_cast<uint8_t>(std::clamp(std::lround(picture[i] + grain.next()), 0L, 255L));
        }
    }
    return picture;
}

bool VirtualCamera::update(double tMs) {
    if (!started_) {
        started_ = true;
        startMs_ = tMs;
    }
    const double since = tMs - startMs_ - phaseMs_ - options_.latencyMs;
    // A small tolerance (a ten-thousandth of a frame) so that a frame due
    // exactly on a host frame is not lost to the rounding of a clock that
    // counts milliseconds since 1970 in a double.
    int64_t due = since < 0.0 ? 0 : static_cast<int64_t>(std::floor(since * fps_ / 1000.0 + 1.0e-4));
    if (options_.jitterMs > 0.0) {
        // Within half an interval either way, the newest frame delivered is
        // the steady one, the one after it (early) or the one before (late).
        const double intervalMs = 1000.0 / fps_;
        // Frame 0 counts as delivered at any time, which keeps the index from falling below 0.
        const auto delivered = [&](int64_t n) {
            return n == 0 || static_cast<double>(n) * intervalMs + deliveryJitterMs(n) <= since + 1.0e-4 * intervalMs;
        };
        // One step either way is enough because the jitter stays under half an interval. At 25
        // fps, frame 3 is steadily due at 120 ms; if its jitter is -8 ms it arrives at 112 ms, so
        // at 115 ms the steady answer 2 becomes 3.
        if (delivered(due + 1))
            ++due;
        else if (due > 0 && !delivered(due))
            --due;
    }
    // Must be read before lastUpdateMs_ moves on. A second update at the same time then uploads no
    // new noise.
    const bool later = tMs > lastUpdateMs_;
    lastUpdateMs_ = std::max(lastUpdateMs_, tMs);
    if (due == index_) {
        if (options_.repeatNoise > 0.0 && later) {
            // The same frame delivered again: its own rounding noise. Seeded
            // away from the sensor's sequence, per repeat.
            SensorGrain grain(options_.repeatNoise, options_.noiseSeed ^ 0x7e9ea7u, repeats_++);
            // Starts from the delivered frame each time, so noise does not build up over repeats
            // and pixels() stays unchanged.
            repeated_ = pixels_;
            for (size_t i = 0; i < repeated_.size(); ++i) {
                if (i % 4 == 3) continue;
                repeated_[i] = static_cast<uint8_t>(std::clamp(std::lround(repeated_[i] + grain.next()), 0L, 255L));
            }
            uploadTexture(texture_, width_, height_, repeated_);
        }
        return false;
    }
    // The index may jump by several when the host is slower than the camera. Skipped frames are
    // never shot, and the jump counts as one delivery.
    index_ = due;
    ++delivered_;
    pixels_ = shoot(index_);
    uploadTexture(texture_, width_, height_, pixels_);
    return true;
}

// Hashes the index to a share from -1 to 1 of the largest jitter. The cap of 0.45 intervals keeps
// the order: at 25 fps it is 18 ms, so a frame 18 ms late and the next 18 ms early still arrive 4
// ms apart.
double VirtualCamera::deliveryJitterMs(int64_t index) const {
    const double most = std::min(options_.jitterMs, 0.45 * 1000.0 / fps_);
    uint32_t h = static_cast<uint32_t>(index) * 2654435761u ^ 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return most * (2.0 * static_cast<double>(h) / 4294967295.0 - 1.0);
}

ffgl::FFGLTextureStruct VirtualCamera::record() const {
    return {static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), static_cast<uint32_t>(width_),
            static_cast<uint32_t>(height_), texture_};
}

void FilmedScreen::show(double tMs, int w, int h, std::vector<uint8_t> rgba) {
    shown_.push_back({tMs, w, h, std::move(rgba)});
}

// The comparison is strict: with frames shown at 0, 16 and 33 ms, an exposure at 33 ms drops the
// first and returns the one from 16 ms.
std::vector<uint8_t> FilmedScreen::filmedAt(double exposureMs, int w, int h) {
    // Drop what a later frame had already replaced before this exposure.
    while (shown_.size() >= 2 && shown_[1].at < exposureMs) shown_.pop_front();
    // Also covers a screen whose oldest frame is not yet visible at this exposure. The black is
    // opaque.
    if (shown_.empty() || !(shown_.front().at < exposureMs)) {
        std::vector<uint8_t> black(static_cast<size_t>(w) * h * 4, 0);
        for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
        return black;
    }
    const Shown& s = shown_.front();
    if (s.w == w && s.h == h) return s.rgba;
    return resampleRgba(s.rgba, s.w, s.h, w, h);
}

std::vector<uint8_t> resampleRgba(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
    for (int y = 0; y < dh; ++y) {
        // Maps pixel centres to pixel centres: going from 4 rows to 2, row 0 lands on 0.5 and
        // blends source rows 0 and 1 equally. The clamp repeats the edge when enlarging, where the
        // position would fall outside the source.
        const double fy = std::clamp((y + 0.5) * sh / dh - 0.5, 0.0, sh - 1.0);
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
        const double ty = fy - y0;
        for (int x = 0; x < dw; ++x) {
            const double fx = std::clamp((x + 0.5) * sw / dw - 0.5, 0.0, sw - 1.0);
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
            const double tx = fx - x0;
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int xx, int yy) { return src[(static_cast<size_t>(yy) * sw + xx) * 4 + c]; };
                const double v = (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
                                 (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
                out[(static_cast<size_t>(y) * dw + x) * 4 + c] = static_cast<uint8_t>(std::lround(v));
            }
        }
    }
    return out;
}

namespace {
void putGrey(std::vector<uint8_t>& p, int w, int x, int y, double l) {
    // Clamping comes before the cast because the object in movingObjectScene can reach about -0.22
    // to 1.22.
    const uint8_t g = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(l, 0.0), 1.0) * 255.0));
    uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
    t[0] = g;
    t[1] = g;
    t[2] = g;
    t[3] = 255;
}
}  // namespace

CameraPicture panningPicture(double pixelsPerFrame, uint32_t seed) {
    return [pixelsPerFrame, seed](int64_t index, int w, int h) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        const double shift = pixelsPerFrame * static_cast<double>(index);
        // The seed acts only through these remainders, so seeds 35 apart give the same picture.
        const double a = 0.9 + 0.1 * (seed % 7), b = 1.3 + 0.05 * (seed % 5);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Smooth texture of several frequencies: gradients everywhere,
                // no exact repeats within a few dozen pixels.
                const double u = (x - shift) * 2.0 * M_PI / w, v = y * 2.0 * M_PI / h;
                const double l = 0.5 + 0.2 * std::sin(3 * a * u + 2 * v) + 0.15 * std::sin(7 * u - 5 * b * v) +
                                 0.1 * std::cos(11 * u + 3 * v);
                putGrey(p, w, x, y, l);
            }
        return p;
    };
}

CameraPicture noisePicture(uint32_t seed) {
    return [seed](int64_t index, int w, int h) {
        // Unsigned arithmetic wraps on large indices, and the same seed and index always ask for
        // the same picture.
        return testPicture(w, h, seed * 7919u + static_cast<uint32_t>(index) * 104729u + 1u);
    };
}

// The amplitudes add up to 0.45 around 0.5, so the value stays within 0.05 to 0.95 and is not
// clipped when drawn directly.
double sceneTexture(double x, double y, uint32_t seed) {
    const double a = 1.0 + 0.07 * (seed % 5), p = 0.9 * seed;
    return 0.5 + 0.2 * std::sin(0.13 * a * x + 0.07 * y + p) + 0.15 * std::sin(0.05 * x - 0.11 * a * y + 1.0 + p) +
           0.1 * std::cos(0.21 * x + 0.17 * a * y + 2.0 + p);
}


CameraPicture filmedScene(Scene scene, double fps, double phaseMs) {
    return [scene = std::move(scene), fps, phaseMs](int64_t index, int w, int h) {
        // Time counts from the camera's start, not from the clock's reading: at 25 fps with a
        // phase of 10 ms, frame 3 shows the scene at 130 ms.
        return scene(phaseMs + static_cast<double>(index) * 1000.0 / fps, w, h);
    };
}

Scene translatingScene(double pixelsPerMs, uint32_t seed) {
    return [pixelsPerMs, seed](double tMs, int w, int h) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        // The texture is evaluated at the shifted position, so fractional shifts are exact up to
        // 8-bit rounding.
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
        // The path is one object width longer than the picture, so the object leaves fully before
        // it re-enters. With w = 120 the object is 40 wide and starts at 20; after moving 100
        // pixels it is just past the right edge, and the wrap puts it at -40, just outside the
        // left.
        double left = std::fmod(w / 6.0 + pixelsPerMs * tMs + ow, span);
        // fmod keeps the sign of its dividend, so motion to the left needs this to wrap.
        if (left < 0) left += span;
        left -= ow;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Measured from the object's left edge, so its texture travels with it.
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
