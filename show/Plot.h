#pragma once
// A small raster canvas for the show's pictures: lines, dots, filled boxes,
// pictures pasted in, and text drawn with FreeType from a DejaVu font. Used
// for the lag plot and the labelled side-by-side pictures.

#include <cstdint>
#include <string>
#include <vector>

namespace show {

struct Rgb {
    uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(int w, int h, Rgb fill);
    int width() const { return w_; }
    int height() const { return h_; }
    // Coordinates have y going down (0 = top row), as one draws a chart.
    void box(int x0, int y0, int x1, int y1, Rgb c);
    void line(double x0, double y0, double x1, double y1, Rgb c, double thickness = 1.0);
    void dot(double x, double y, double radius, Rgb c);
    // Text with its baseline at y; height in pixels. Returns the advance.
    // Draws nothing (and returns 0) when the font could not be loaded.
    int text(int x, int y, const std::string& s, int pixelHeight, Rgb c);
    int textWidth(const std::string& s, int pixelHeight);
    // Pastes an RGBA8 picture stored bottom-up (as GL reads it) with its top
    // left corner at (x, y).
    void paste(int x, int y, int w, int h, const std::vector<uint8_t>& rgbaBottomUp);
    // The canvas as RGBA8 rows bottom-up, for writePng.
    std::vector<uint8_t> bottomUp() const;

private:
    void blend(int x, int y, Rgb c, double a);
    int w_, h_;
    std::vector<uint8_t> px_;  // RGB, top row first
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

}  // namespace show
