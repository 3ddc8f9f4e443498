#pragma once
// The info panel's GPU side: font atlas, the two text textures, the layout the
// output passes read, and the uniforms that compose the panel in their shader.

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/GlTexture.h"
#include "gpu/Passes.h"
#include "hud/HudText.h"

namespace tarvido {

struct PassResources;
struct ShaderProgram;

constexpr int kHudFontCellW = 20;
constexpr int kHudFontCellH = 40;
constexpr int kHudFontAtlasW = 1920;
constexpr int kHudFontAtlasH = 40;
constexpr int kHudTextUnit = 6;
constexpr int kHudFontUnit = 7;

// 96 cells of 20 x 40 coverage bytes, rows top-down: cell i holds code 32 + i.
extern const unsigned char hudFontBitmap[kHudFontAtlasW * kHudFontAtlasH];

// RGB of a palette entry (values outside 0..3 are clamped).
void hudPaletteColour(int entry, float rgb[3]);

// Lag Watch's code as the output passes draw it under the panel: an offset
// in 8-bit code values per channel (R, G, B) of the straight colour. Off, the
// output programs leave the picture as it is, bit for bit.
struct WatchCodeDraw {
    bool on = false;
    float offset[3] = {0.0f, 0.0f, 0.0f};
};

struct HudState {
    HudLayout layout;
    WatchCodeDraw watchCode;        // set by the frame driver for each output pass
    std::vector<std::string> lines; // panel lines of the last build, top first
    std::vector<int> lineColors;    // HudColor per panel line, top first
    GlTexture font;
    GlTexture text[2];
    int textIndex = 0;              // the text texture the output passes show
    std::string textCache;          // last uploaded text; emptied at GL set-up
};

// GL set-up pieces, in the order the set-up calls them, all inside one open
// pixel-upload bracket: the atlas (created, uploaded, mip chain built), the
// two text textures, and (after the caller's fallback texture) their fill
// with spaces. Each returns false when a texture could not be made.
bool createHudFont(HudState& hud);
bool createHudTextTextures(HudState& hud);
void fillHudTextWithSpaces(HudState& hud);
void releaseHudTextures(HudState& hud);
uint64_t hudBytes(const HudState& hud);

// Uploads 48 x 8 character codes (row 0 = top line) into the text texture
// that is not shown, then shows it. Uses unit 15 and returns to unit 0.
void uploadHudText(HudState& hud, const std::string& cells);

// One panel build: the lines and colours from `figures`, the layout in
// `viewport`, and, when the panel is visible and its 384 characters differ
// from the last upload, the upload of the text (uploadHudText). Identical
// text uploads nothing and leaves the shown texture as it is. A panel too
// small to show keeps the texts but is not visible; nothing is uploaded then.
void buildHudText(HudState& hud, const HudFigures& figures, const Viewport& viewport, int mode, double delayAmountMs,
                  bool predictionRequested);

// Sets the panel uniforms of an output program that is current, and binds the
// text texture (unit 6, no sampler) and the atlas (unit 7, trilinear). Sets
// the watch code's uniforms too (its switch always, its offset while on).
void setHudUniforms(ShaderProgram& program, PassResources& r, const HudState& hud);

}  // namespace tarvido
