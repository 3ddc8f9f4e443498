#pragma once
// The info panel's GPU side: font atlas, the two text textures, the layout the
// output passes read, and the uniforms that compose the panel in their shader.

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/GlTexture.h"

namespace tarvido {

struct PassResources;
struct ShaderProgram;

constexpr int kHudFontCellW = 20;
constexpr int kHudFontCellH = 40;
constexpr int kHudFontAtlasW = 1920;
constexpr int kHudFontAtlasH = 40;
constexpr int kHudTextCols = 48;
constexpr int kHudTextRows = 8;
constexpr int kHudTextUnit = 6;
constexpr int kHudFontUnit = 7;

// 96 cells of 20 x 40 coverage bytes, rows top-down: cell i holds code 32 + i.
extern const unsigned char hudFontBitmap[kHudFontAtlasW * kHudFontAtlasH];

enum class HudColor : int { Accent = 0, Normal = 1, Warning = 2, Error = 3 };

// RGB of a palette entry (values outside 0..3 are clamped).
void hudPaletteColour(int entry, float rgb[3]);

struct HudLayout {
    bool visible = false;
    float rect[4] = {0, 0, 0, 0};   // x0, y0 (bottom), x1, y1 (top); half-open
    float origin[2] = {0, 0};       // left x and top y of text cell (0, 0)
    float cell[2] = {0, 0};         // cell width and height in pixels
    int grid[2] = {0, 0};           // columns and rows in use
};

struct HudState {
    HudLayout layout;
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

// Sets the panel uniforms of an output program that is current, and binds the
// text texture (unit 6, no sampler) and the atlas (unit 7, trilinear).
void setHudUniforms(ShaderProgram& program, PassResources& r, const HudState& hud);

}  // namespace tarvido
