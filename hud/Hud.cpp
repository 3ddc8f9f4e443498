#include "hud/Hud.h"

#include <algorithm>
#include <cstring>

#include "gpu/Passes.h"
#include "gpu/ShaderProgram.h"

namespace tarvido {
namespace {

constexpr int kHudFontMaxLevel = 4;
constexpr int kHudColourRows = 12;
constexpr unsigned char kSpace = 32;

constexpr float kPalette[4][3] = {
    {1.00f, 0.52f, 0.10f},  // Accent: orange
    {1.00f, 1.00f, 1.00f},  // Normal: white
    {1.00f, 0.86f, 0.25f},  // Warning: yellow
    {1.00f, 0.38f, 0.33f},  // Error: red
};

// Whole level 0 of a text texture with the given codes; the caller has the
// unpack state set for tight rows.
void writeText(const GlTexture& texture, const unsigned char* codes) {
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kHudTextCols, kHudTextRows, GL_RED, GL_UNSIGNED_BYTE, codes);
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

void hudPaletteColour(int entry, float rgb[3]) {
    const int e = std::clamp(entry, 0, 3);
    rgb[0] = kPalette[e][0];
    rgb[1] = kPalette[e][1];
    rgb[2] = kPalette[e][2];
}

bool createHudFont(HudState& hud) {
    if (!hud.font.create(kHudFontAtlasW, kHudFontAtlasH, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0, 1)) return false;
    // Created single-level so the estimate counts level 0 only; the chain is
    // built from the real glyphs, which small panels sample from.
    glBindTexture(GL_TEXTURE_2D, hud.font.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kHudFontAtlasW, kHudFontAtlasH, GL_RED, GL_UNSIGNED_BYTE,
                    hudFontBitmap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, kHudFontMaxLevel);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool createHudTextTextures(HudState& hud) {
    for (GlTexture& t : hud.text)
        if (!t.create(kHudTextCols, kHudTextRows, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0, 1)) return false;
    return true;
}

void fillHudTextWithSpaces(HudState& hud) {
    unsigned char spaces[kHudTextBytes];
    std::memset(spaces, kSpace, sizeof spaces);
    for (const GlTexture& t : hud.text) writeText(t, spaces);
    // Fresh textures hold no text yet: the next build must upload its text
    // even when it equals what the previous context showed.
    hud.textCache.clear();
}

void releaseHudTextures(HudState& hud) {
    hud.font.release();
    hud.text[0].release();
    hud.text[1].release();
}

uint64_t hudBytes(const HudState& hud) {
    return hud.font.bytes + hud.text[0].bytes + hud.text[1].bytes;
}

void uploadHudText(HudState& hud, const std::string& cells) {
    // Exactly 384 codes reach GL whatever the caller passed: a short text is
    // padded with spaces rather than read past its end.
    std::string codes = cells.substr(0, kHudTextBytes);
    codes.resize(kHudTextBytes, static_cast<char>(kSpace));
    const int hidden = 1 - hud.textIndex;
    // Unit 15 is scratch: the output passes keep their textures on 0..7.
    glActiveTexture(GL_TEXTURE15);
    uploadPixels(hud.text[hidden], GL_RED, GL_UNSIGNED_BYTE, codes.data());
    glActiveTexture(GL_TEXTURE0);
    hud.textIndex = hidden;
    hud.textCache = std::move(codes);
}

void buildHudText(HudState& hud, const HudFigures& figures, const Viewport& viewport, int mode, double delayAmountMs,
                  bool predictionRequested) {
    HudLines lines = composeHudLines(figures, mode, delayAmountMs, predictionRequested);
    hud.lines = std::move(lines.text);
    hud.lineColors = std::move(lines.colors);
    hud.layout = layoutHud(hud.lines, viewport.x, viewport.y, viewport.width, viewport.height);
    if (!hud.layout.visible) return;
    const std::string cells = hudTextCells(hud.lines, hud.layout.grid[1]);
    // The shown texture already holds this text: replacing the other one and
    // flipping would cost an upload for the same picture.
    if (cells == hud.textCache) return;
    uploadHudText(hud, cells);
}

void setHudUniforms(ShaderProgram& program, PassResources& r, const HudState& hud) {
    const HudLayout& layout = hud.layout;
    glUniform1i(program.uniform("uHudOn"), layout.visible ? 1 : 0);
    glUniform1i(program.uniform("uWatchOn"), hud.watchCode.on ? 1 : 0);
    if (hud.watchCode.on) glUniform3fv(program.uniform("uWatchOffset"), 1, hud.watchCode.offset);
    // The text is read with texelFetch, so it needs no sampler; the atlas is
    // filtered across its mip chain.
    bindTexture(r, kHudTextUnit, hud.text[hud.textIndex].name, 0);
    bindTexture(r, kHudFontUnit, hud.font.name, r.trilinearSampler);
    glUniform1i(program.uniform("uHudText"), kHudTextUnit);
    glUniform1i(program.uniform("uHudFont"), kHudFontUnit);
    glUniform2f(program.uniform("uFontCell"), static_cast<float>(kHudFontCellW), static_cast<float>(kHudFontCellH));
    glUniform2f(program.uniform("uFontAtlas"), static_cast<float>(kHudFontAtlasW),
                static_cast<float>(kHudFontAtlasH));
    // A hidden panel costs the shader one test of uHudOn; the rest can keep
    // whatever the program last received.
    if (!layout.visible) return;

    glUniform4f(program.uniform("uHudRect"), layout.rect[0], layout.rect[1], layout.rect[2], layout.rect[3]);
    glUniform2f(program.uniform("uHudOrigin"), layout.origin[0], layout.origin[1]);
    glUniform2f(program.uniform("uHudCell"), layout.cell[0], layout.cell[1]);
    glUniform2i(program.uniform("uHudGrid"), layout.grid[0], layout.grid[1]);

    float colours[kHudColourRows * 3];
    for (int row = 0; row < kHudColourRows; ++row) {
        const bool hasLine = static_cast<size_t>(row) < hud.lineColors.size();
        const int entry = hasLine ? std::clamp(hud.lineColors[row], 0, 3) : static_cast<int>(HudColor::Normal);
        hudPaletteColour(entry, &colours[row * 3]);
    }
    glUniform3fv(program.uniform("uHudColors"), kHudColourRows, colours);
}

}  // namespace tarvido
