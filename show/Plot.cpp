/*
 * Draws the show's lag plots on a Cairo image and hands pictures over in the RGBA8, rows bottom-up
 * layout the show uses elsewhere. Cairo keeps 32-bit pixels in top-down rows, so paste flips
 * pictures on the way in and bottomUp flips them on the way out. Drawing calls share one context
 * whose colour, font and current point persist between calls, which is why the helpers set or
 * clear that state themselves. A plot function picks its scale from the data, builds the X and Y
 * maps and paints from back to front: band, axes, curves, legend. Cairo's errors stick to the
 * context, and bottomUp turns them into an exception.
 */
#include "show/Plot.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <utility>

#ifndef TARVIDO_SHOW_FONT
// Used when the build defines no font path. If the file cannot be loaded, text draws nothing and
// textWidth returns 0, while the rest of a plot is still drawn.
#define TARVIDO_SHOW_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace show {

namespace {

// The show's font as one Cairo face for the process, loaded on first use from
// the file the build names, so every picture uses the same DejaVu face
// whatever fontconfig would pick. Null when the file cannot be loaded.
cairo_font_face_t* showFont() {
    // A function-local static is initialised once, even with several threads calling. A failed
    // load is remembered as null too and is not tried again.
    static cairo_font_face_t* const face = []() -> cairo_font_face_t* {
        FT_Library library = nullptr;
        FT_Face loaded = nullptr;
        if (FT_Init_FreeType(&library) != 0) return nullptr;
        if (FT_New_Face(library, TARVIDO_SHOW_FONT, 0, &loaded) != 0) {
            FT_Done_FreeType(library);
            return nullptr;
        }
        // Cairo does not take ownership of the FreeType face, so it must stay loaded for as long
        // as the Cairo face is in use.
        cairo_font_face_t* f = cairo_ft_font_face_create_for_ft_face(loaded, 0);
        if (cairo_font_face_status(f) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(f);
            return nullptr;
        }
        return f;  // kept, with its FreeType face, until the process ends
    }();
    return face;
}

// Strict check: besides the byte pattern it rejects overlong forms, surrogates and values above
// 0x10FFFF. For example C3 A9 gives n = 1 and cp = 3, then (3 << 6) | 0x29 = 0xE9, which passes.
bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            n = 1, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3, cp = b & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the sequence's last byte, so it must lie inside the string before
        // the loop below reads it. A lone C3 has i + n = 1 with size 1 and is rejected.
        if (i + n >= s.size()) return false;  // cut short
        for (size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Indexed by the number of continuation bytes: the smallest code point that needs that
        // many. C0 80 decodes to 0, below 0x80, so it is refused as overlong.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// Cairo takes UTF-8 only, and a string that is not puts the whole context in
// an error state that blanks every later drawing; other bytes are read as
// Latin-1, one character each.
std::string utf8(const std::string& s) {
    // The choice is made for the whole string: one bad byte makes the well-formed multi-byte
    // characters around it come out as separate Latin-1 characters too.
    if (isUtf8(s)) return s;
    std::string out;
    for (unsigned char b : s) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            // Latin-1 values equal their code points, so two bytes are enough: 0xE9 becomes 0xC0 |
            // 3 = C3, then 0x80 | 0x29 = A9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Throws, so a caller holding raw Cairo handles must release them first, as the constructor and
// paste do.
void check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("canvas: ") + what + ": " + cairo_status_to_string(status));
}

}  // namespace

Canvas::Canvas(int w, int h, Rgb fill) : w_(w), h_(h) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cr_ = cairo_create(surface_);
    // cairo_create on a failed surface returns a context that carries the surface's error, so this
    // one status covers both calls.
    const cairo_status_t status = cairo_status(cr_);
    if (status != CAIRO_STATUS_SUCCESS) {
        // The destructor does not run for an object whose constructor throws, so both handles are
        // released here before check throws.
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        check(status, "cannot make the picture");
    }
    // Grey anti-aliasing and whole-pixel advances, as the panel's own text.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
    // Round caps extend a line by half its thickness beyond each end point.
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    setColour(fill);
    cairo_paint(cr_);
}

// The source is left with null handles, which its destructor skips; it must not be drawn on
// afterwards.
Canvas::Canvas(Canvas&& other) noexcept
    : w_(other.w_), h_(other.h_), surface_(std::exchange(other.surface_, nullptr)), cr_(std::exchange(other.cr_, nullptr)) {}

// Swapping passes this canvas's old handles to `other`, whose destructor releases them.
Canvas& Canvas::operator=(Canvas&& other) noexcept {
    if (this != &other) {
        std::swap(w_, other.w_);
        std::swap(h_, other.h_);
        std::swap(surface_, other.surface_);
        std::swap(cr_, other.cr_);
    }
    return *this;
}

Canvas::~Canvas() {
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

// Replaces the context's source, and with it the picture pattern that paste leaves behind.
void Canvas::setColour(Rgb c) { cairo_set_source_rgb(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// x1 and y1 are exclusive: box(0, 0, 10, 5) fills 10 by 5 pixels. Whole-pixel edges keep the sides
// sharp, and an empty or reversed box draws nothing.
void Canvas::box(int x0, int y0, int x1, int y1, Rgb c) {
    if (x1 <= x0 || y1 <= y0) return;
    setColour(c);
    cairo_rectangle(cr_, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(cr_);
}

void Canvas::line(double x0, double y0, double x1, double y1, Rgb c, double thickness) {
    setColour(c);
    cairo_set_line_width(cr_, thickness);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
}

void Canvas::dot(double x, double y, double radius, Rgb c) {
    setColour(c);
    // cairo_arc joins the arc to an existing current point with a straight line, so the path must
    // start empty.
    cairo_new_path(cr_);
    cairo_arc(cr_, x, y, radius, 0.0, 2.0 * std::numbers::pi);
    cairo_fill(cr_);
}

// (x, y) is the left end of the baseline, not a corner of the text. Returns the advance in pixels,
// or 0 without a font.
int Canvas::text(int x, int y, const std::string& s, int pixelHeight, Rgb c) {
    // Not only a measurement: textWidth also sets the face and size on the context that
    // cairo_show_text uses below.
    const int advance = textWidth(s, pixelHeight);
    if (showFont() == nullptr) return 0;
    setColour(c);
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, utf8(s).c_str());
    // cairo_show_text leaves the current point at the end of the text; dropping it keeps it out of
    // later paths.
    cairo_new_path(cr_);
    return advance;
}

// Measures the advance rather than the inked width, so trailing spaces count. It leaves the face
// and size set on the context.
int Canvas::textWidth(const std::string& s, int pixelHeight) {
    cairo_font_face_t* face = showFont();
    if (face == nullptr) return 0;
    cairo_set_font_face(cr_, face);
    cairo_set_font_size(cr_, pixelHeight);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr_, utf8(s).c_str(), &extents);
    return static_cast<int>(std::lround(extents.x_advance));
}

// Averages each 2x2 block per channel, alpha included. An odd last column or row is dropped, so
// 5x3 gives 2x1; with rows bottom-up the lost row is the top of the picture.
std::vector<uint8_t> halved(int w, int h, const std::vector<uint8_t>& rgbaBottomUp) {
    if (w < 0 || h < 0 || rgbaBottomUp.size() < static_cast<size_t>(w) * h * 4)
        throw std::invalid_argument("halved: a " + std::to_string(w) + "x" + std::to_string(h) +
                                    " picture needs more than " + std::to_string(rgbaBottomUp.size()) + " bytes");
    const int hw = w / 2, hh = h / 2;
    std::vector<uint8_t> out(static_cast<size_t>(hw) * hh * 4);
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x)
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int xx, int yy) { return int{rgbaBottomUp[(static_cast<size_t>(yy) * w + xx) * 4 + c]}; };
                // Adding 2 before dividing by 4 rounds to nearest: 1, 2, 2 and 2 sum to 7, and 9 /
                // 4 gives 2.
                const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                out[(static_cast<size_t>(y) * hw + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
            }
    return out;
}

// (x, y) is where the picture's upper left corner lands, drawn at its own size. A buffer longer
// than needed is accepted, a shorter one throws.
void Canvas::paste(int x, int y, int w, int h, const std::vector<uint8_t>& rgbaBottomUp) {
    if (w <= 0 || h <= 0) return;
    if (rgbaBottomUp.size() < static_cast<size_t>(w) * h * 4)
        throw std::invalid_argument("canvas: a " + std::to_string(w) + "x" + std::to_string(h) + " picture needs " +
                                    std::to_string(static_cast<size_t>(w) * h * 4) + " bytes, got " +
                                    std::to_string(rgbaBottomUp.size()));
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (const cairo_status_t status = cairo_surface_status(picture); status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(picture);
        check(status, "cannot make the pasted picture");
    }
    // Direct access to the pixels needs a flush before and mark_dirty after, so that Cairo does
    // not work from stale contents.
    cairo_surface_flush(picture);
    uint8_t* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    for (int row = 0; row < h; ++row) {
        // Row 0 of the Cairo image is the top, which is the last row of the source.
        const uint8_t* s = &rgbaBottomUp[static_cast<size_t>(h - 1 - row) * w * 4];
        auto* d = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * stride);
        // RGB24 holds a pixel as a native 32-bit 0x00RRGGBB, so 255, 128, 0 becomes 0x00FF8000.
        // The source alpha is ignored.
        for (int col = 0; col < w; ++col, s += 4) d[col] = uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
    }
    cairo_surface_mark_dirty(picture);
    // Places the picture's origin at (x, y); the rectangle of the same size then limits the fill
    // to it.
    cairo_set_source_surface(cr_, picture, x, y);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
    cairo_surface_destroy(picture);  // the source pattern keeps its own reference until the next colour
}

std::vector<uint8_t> Canvas::bottomUp() const {
    // A failed drawing call leaves the context in an error state and the
    // picture unfinished; that is an error, not a picture to write.
    check(cairo_status(cr_), "drawing failed");
    // Completes pending drawing before the pixels are read directly.
    cairo_surface_flush(surface_);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::vector<uint8_t> out(static_cast<size_t>(w_) * h_ * 4);
    for (int y = 0; y < h_; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(h_ - 1 - y) * stride);
        uint8_t* d = &out[static_cast<size_t>(y) * w_ * 4];
        for (int x = 0; x < w_; ++x, d += 4) {
            d[0] = static_cast<uint8_t>(s[x] >> 16);
            d[1] = static_cast<uint8_t>(s[x] >> 8);
            d[2] = static_cast<uint8_t>(s[x]);
            // The top byte of an RGB24 pixel is unused, so alpha is written as opaque instead of
            // copied.
            d[3] = 255;
        }
    }
    return out;
}

namespace {

// What both plots of a lag over show time draw alike: a grid line and a
// label every `step` ms up to maxMs, ticks and labels along the time, the
// axes, their names and the title. X and Y map seconds and ms to pixels.
struct TimeAxes {
    // H is the height of the whole canvas; left, top, pw and ph give the plot area inside it. step
    // must be above 0 or the grid loop would not end.
    int H, left, top, pw, ph;
    double seconds, maxMs, step;
};
template <class MapX, class MapY>
void drawTimeAxes(Canvas& c, const TimeAxes& a, MapX X, MapY Y, const std::string& title, Rgb ink, Rgb grid) {
    // The small slack keeps the line at maxMs itself from being lost to rounding.
    for (double ms = 0; ms <= a.maxMs + 1e-9; ms += a.step) {
        c.line(a.left, Y(ms), a.left + a.pw, Y(ms), grid);
        char label[32];
        std::snprintf(label, sizeof label, "%.0f", ms);
        // Right-aligned by its measured width to end 10 pixels left of the axis; the 5 pixels
        // lower the baseline so the digits sit about level with the line.
        c.text(a.left - 10 - c.textWidth(label, 13), static_cast<int>(Y(ms)) + 5, label, 13, ink);
    }
    // Keeps the labels apart: 60 s is marked every 10 s, 20 s every 2 s and 12 s every second.
    const double tick = a.seconds > 40 ? 10 : a.seconds > 12 ? 2 : 1;
    for (double s = 0; s <= a.seconds + 1e-9; s += tick) {
        c.line(X(s), a.top + a.ph, X(s), a.top + a.ph + 5, ink);
        char label[32];
        std::snprintf(label, sizeof label, "%.0f", s);
        c.text(static_cast<int>(X(s)) - c.textWidth(label, 13) / 2, a.top + a.ph + 22, label, 13, ink);
    }
    c.line(a.left, a.top, a.left, a.top + a.ph, ink);
    c.line(a.left, a.top + a.ph, a.left + a.pw, a.top + a.ph, ink);
    c.text(a.left + a.pw / 2 - 40, a.H - 14, "show time (s)", 14, ink);
    c.text(12, a.top - 14, "lag (ms)", 14, ink);
    c.text(a.left, 26, title, 17, ink);
}

// A series of (seconds, ms) as a step line: each value held until the next,
// broken where a value is not a finite figure (nothing shown then).
template <class MapX, class MapY>
void drawSteps(Canvas& c, const std::vector<std::pair<double, double>>& series, MapX X, MapY Y, Rgb colour,
               double thickness) {
    // Works on pairs, so the last value gets no level stretch and a single point draws nothing.
    // With (0, 80), (2, 95), (3, NaN) it draws 80 from 0 to 2, a riser to 95, then 95 up to 3.
    for (size_t i = 1; i < series.size(); ++i) {
        const auto& a = series[i - 1];
        const auto& b = series[i];
        if (!std::isfinite(a.second)) continue;
        c.line(X(a.first), Y(a.second), X(b.first), Y(a.second), colour, thickness);
        if (std::isfinite(b.second) && b.second != a.second)
            c.line(X(b.first), Y(a.second), X(b.first), Y(b.second), colour, thickness);
    }
}

}  // namespace

Canvas drawLagPlot(const LagPlotData& data) {
    const int W = 900, H = 480, left = 80, right = 30, top = 56, bottom = 64;
    const Rgb background{250, 250, 248}, ink{40, 40, 40}, grid{222, 222, 218}, truthColour{30, 110, 220},
        reportedColour{230, 90, 20}, band{214, 230, 250};
    Canvas c(W, H, background);
    // At least one second, so that X does not divide by zero.
    const double seconds = std::max(data.seconds, 1.0);
    // Three host intervals above the median leave room for the tolerance band, which reaches one
    // interval up.
    double maxMs = data.trueMedianMs + 3 * data.hostIntervalMs;
    for (const auto& p : data.trueEdges) maxMs = std::max(maxMs, p.second);
    for (const auto& p : data.reported)
        if (std::isfinite(p.second)) maxMs = std::max(maxMs, p.second);
    const double step = maxMs > 400 ? 100 : maxMs > 160 ? 50 : maxMs > 60 ? 20 : 10;
    // Adds a tenth of headroom and rounds up to a whole step, so the top edge is a grid line: 100
    // ms has step 20, and 110 / 20 = 5.5 rounds up to 6, giving 120.
    maxMs = std::ceil(maxMs * 1.1 / step) * step;
    const int pw = W - left - right, ph = H - top - bottom;
    auto X = [&](double s) { return left + s / seconds * pw; };
    // Pixel rows grow downwards, so 0 ms lies at the bottom, row 416, and maxMs at the top, row
    // 56.
    auto Y = [&](double ms) { return top + ph - ms / maxMs * ph; };

    // Without true edges the median means nothing, so the band and the dashed line are left out
    // and a message is shown instead.
    const bool truthKnown = !data.trueEdges.empty();
    // The tolerance band: the true median plus or minus one host frame.
    if (truthKnown)
        c.box(left, static_cast<int>(Y(data.trueMedianMs + data.hostIntervalMs)), left + pw,
          static_cast<int>(Y(std::max(0.0, data.trueMedianMs - data.hostIntervalMs))), band);
    drawTimeAxes(c, {H, left, top, pw, ph, seconds, maxMs, step}, X, Y, data.title, ink, grid);

    if (!truthKnown)
        c.text(left + 20, top + ph / 2, "no flash switch was seen in the plugin's output", 16, {200, 40, 40});
    // True median: dashed.
    for (double s = 0; truthKnown && s < seconds; s += seconds / 90)
        c.line(X(s), Y(data.trueMedianMs), X(std::min(seconds, s + seconds / 180)), Y(data.trueMedianMs), truthColour,
               1.5);
    for (const auto& p : data.trueEdges) c.dot(X(p.first), Y(p.second), 3.5, truthColour);
    // The reported lag as a step line, broken where no result was shown.
    drawSteps(c, data.reported, X, Y, reportedColour, 2.5);
    // Legend.
    const int lx = left + pw - 330, ly = top + 8;
    // Painted last on an opaque box, so the legend stays readable where a curve runs beneath it.
    c.box(lx - 8, ly - 4, left + pw - 4, ly + 62, {255, 255, 255});
    c.line(lx, ly + 10, lx + 24, ly + 10, reportedColour, 2.5);
    c.text(lx + 32, ly + 15, "plugin: lag on the Lag Test label", 13, ink);
    c.dot(lx + 12, ly + 30, 3.5, truthColour);
    c.text(lx + 32, ly + 35, "true lag of each flash switch", 13, ink);
    c.box(lx, ly + 44, lx + 24, ly + 56, band);
    c.text(lx + 32, ly + 55, "true median +- one host frame", 13, ink);
    return c;
}

Canvas drawWatchPlot(const WatchPlotData& data) {
    const int W = 900, H = 480, left = 80, right = 30, top = 56, bottom = 64;
    const Rgb background{250, 250, 248}, ink{40, 40, 40}, grid{222, 222, 218}, truthColour{30, 110, 220},
        watchedColour{230, 90, 20}, band{214, 230, 250}, markColour{120, 120, 120};
    Canvas c(W, H, background);
    const double seconds = std::max(data.seconds, 1.0);
    // Starting at 50 ms keeps the scale above zero even when both series are empty; that case
    // gives step 10 and 62.5 rounded up to 70.
    double maxMs = 50.0;
    for (const auto& p : data.truth)
        if (std::isfinite(p.second)) maxMs = std::max(maxMs, p.second + data.toleranceMs);
    for (const auto& p : data.watched)
        if (std::isfinite(p.second)) maxMs = std::max(maxMs, p.second);
    const double step = maxMs > 400 ? 100 : maxMs > 160 ? 50 : maxMs > 60 ? 20 : 10;
    maxMs = std::ceil(maxMs * 1.25 / step) * step;
    const int pw = W - left - right, ph = H - top - bottom;
    // Clamped, unlike in drawLagPlot: a mark later than the plot's end is drawn at the right edge.
    auto X = [&](double s) { return left + std::clamp(s / seconds, 0.0, 1.0) * pw; };
    auto Y = [&](double ms) { return top + ph - std::clamp(ms / maxMs, 0.0, 1.0) * ph; };

    // The band of one camera interval around the truth, host frame by host
    // frame (a run of equal truths as one box).
    for (size_t i = 0; i < data.truth.size();) {
        const double ms = data.truth[i].second;
        size_t j = i + 1;
        // NaN is unequal to itself, so a run of NaN needs its own test to be taken as one. Joining
        // equal frames also matters because box works in whole pixels and skips empty ones: at 60
        // frames a second over 60 s a frame is only about 0.2 pixels wide.
        while (j < data.truth.size() && (data.truth[j].second == ms || (std::isnan(ms) && std::isnan(data.truth[j].second))))
            ++j;
        // A run lasts until the next one starts, and the last run until the end of the plot.
        const double end = j < data.truth.size() ? data.truth[j].first : seconds;
        if (std::isfinite(ms))
            c.box(static_cast<int>(X(data.truth[i].first)), static_cast<int>(Y(ms + data.toleranceMs)),
                  static_cast<int>(X(end)), static_cast<int>(Y(std::max(0.0, ms - data.toleranceMs))), band);
        i = j;
    }
    // Drawn after the band, which would otherwise cover the grid lines.
    drawTimeAxes(c, {H, left, top, pw, ph, seconds, maxMs, step}, X, Y, data.title, ink, grid);
    // Each mark's label a line higher than the one before, so that marks
    // close together stay readable.
    for (size_t k = 0; k < data.marks.size(); ++k) {
        const double s = data.marks[k].first;
        // Dashes by hand: 4 pixels drawn, 4 left out, the last one cut off at the time axis.
        for (double y = top; y < top + ph; y += 8) c.line(X(s), y, X(s), std::min<double>(y + 4, top + ph), markColour);
        c.text(static_cast<int>(X(s)) + 4, top + ph - 8 - 16 * static_cast<int>(k), data.marks[k].second, 12,
               markColour);
    }
    // The truth as a thin line, broken where the wall is out of view.
    drawSteps(c, data.truth, X, Y, truthColour, 1.5);
    // The watched lag as a step line, broken where no figure was shown.
    drawSteps(c, data.watched, X, Y, watchedColour, 2.5);
    // Legend.
    const int lx = left + 16, ly = top + 8;
    c.box(lx - 8, ly - 4, lx + 330, ly + 62, {255, 255, 255});
    c.line(lx, ly + 10, lx + 24, ly + 10, watchedColour, 2.5);
    c.text(lx + 32, ly + 15, "plugin: lag on the panel's watch line", 13, ink);
    c.line(lx, ly + 30, lx + 24, ly + 30, truthColour, 1.5);
    c.text(lx + 32, ly + 35, "true loop lag of each host frame", 13, ink);
    c.box(lx, ly + 44, lx + 24, ly + 56, band);
    c.text(lx + 32, ly + 55, "true loop +- one camera interval", 13, ink);
    return c;
}

}  // namespace show
