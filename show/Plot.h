#pragma once
// A small raster canvas for the show's pictures, drawn with Cairo: anti-aliased
// lines, dots, filled boxes, pictures pasted in, and text in the show's DejaVu
// font (TARVIDO_SHOW_FONT). Used for the lag plot and the labelled
// side-by-side pictures; the pixels leave through bottomUp() for writePng.

#include <cstdint>
#include <string>
#include <vector>

struct _cairo;          // cairo_t
struct _cairo_surface;  // cairo_surface_t

namespace show {

struct Rgb {
    uint8_t r, g, b;
};

// A picture of RGBA8 rows bottom-up at half its size, each pixel the rounded
// mean of a 2 x 2 block (alpha included); an odd last row or column is
// dropped. For composite pictures whose parts would otherwise make them wider
// than a reader's screen and heavier than a guide should carry. Throws
// std::invalid_argument when the bytes are fewer than w * h * 4.
std::vector<uint8_t> halved(int w, int h, const std::vector<uint8_t>& rgbaBottomUp);

// Composite pictures (side by sides, the cameras of the alignment) show each
// output at half size from this width up: 640 x 360 outputs as 320 x 180.
constexpr int kHalveFromWidth = 480;

class Canvas {
public:
    // An opaque w x h picture filled with `fill`. Throws std::runtime_error
    // when Cairo cannot make it (a size beyond its limits, no memory).
    Canvas(int w, int h, Rgb fill);
    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&& other) noexcept;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();

    int width() const { return w_; }
    int height() const { return h_; }
    // Coordinates have y going down (0 = top row), as one draws a chart; a
    // pixel (x, y) covers x..x+1, y..y+1.
    // Fills the pixels x0..x1-1, y0..y1-1 exactly; nothing when x1 <= x0 or
    // y1 <= y0.
    void box(int x0, int y0, int x1, int y1, Rgb c);
    // A segment with round ends, `thickness` pixels wide, anti-aliased.
    void line(double x0, double y0, double x1, double y1, Rgb c, double thickness = 1.0);
    void dot(double x, double y, double radius, Rgb c);
    // Text with its baseline at y; height in pixels (the font's em). Returns
    // the advance. Text that is not UTF-8 is read as Latin-1. Draws nothing
    // (and returns 0) when the font could not be loaded.
    int text(int x, int y, const std::string& s, int pixelHeight, Rgb c);
    int textWidth(const std::string& s, int pixelHeight);
    // Pastes an RGBA8 picture stored bottom-up (as GL reads it) with its top
    // left corner at (x, y), clipped to the canvas. Alpha is ignored: the
    // picture covers what was there. Throws std::invalid_argument when the
    // bytes are fewer than w * h * 4.
    void paste(int x, int y, int w, int h, const std::vector<uint8_t>& rgbaBottomUp);
    // The canvas as RGBA8 rows bottom-up (alpha 255), for writePng.
    std::vector<uint8_t> bottomUp() const;

private:
    void setColour(Rgb c);
    int w_, h_;
    _cairo_surface* surface_ = nullptr;  // RGB24, top row first
    _cairo* cr_ = nullptr;
};

// The lag plot: the plugin's reported lag over the show time (a step line),
// the true lag of every flash switch (dots) and their median (dashed).
struct LagPlotData {
    std::vector<std::pair<double, double>> reported;  // (show time s, ms), NaN ms: no result shown
    std::vector<std::pair<double, double>> trueEdges;  // (show time s of the switch, true lag ms)
    double trueMedianMs = 0.0;
    double hostIntervalMs = 1000.0 / 60.0;
    double seconds = 0.0;
    std::string title;
};
Canvas drawLagPlot(const LagPlotData& data);

// The watch plot: the lag the watch shows over the show time (a step line,
// broken where it shows none) against the true loop lag of every host frame
// (a thin line with a band of one camera interval either side, absent where
// the wall is out of view), with a labelled mark where the loop or the
// camera changes.
struct WatchPlotData {
    std::vector<std::pair<double, double>> watched;  // (show time s, ms), NaN ms: no figure shown
    std::vector<std::pair<double, double>> truth;    // (show time s, true loop ms), NaN: not filmed
    std::vector<std::pair<double, std::string>> marks;  // (show time s, what changed)
    double toleranceMs = 1000.0 / 60.0;
    double seconds = 0.0;
    std::string title;
};
Canvas drawWatchPlot(const WatchPlotData& data);

}  // namespace show
