// The info panel on a real GL context: atlas and text textures, the text
// upload, the panel uniforms, and the panel as the output passes compose it,
// read back from an RGBA8 framebuffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "glload/GlLoader.h"
#include "gpu/GlTexture.h"
#include "gpu/Passes.h"
#include "gpu/ShaderProgram.h"
#include "hud/Hud.h"
#include "shaders/ShaderSources.h"
#include "support/EglContext.h"
#include "support/GlContract.h"

using namespace tarvido;

namespace {

struct Rgba {
    float r, g, b, a;
};

// The darkened panel background over a base colour.
Rgba shadedOver(const Rgba& base) { return {base.r * 0.2f, base.g * 0.2f, base.b * 0.2f, 0.8f + base.a * 0.2f}; }

Rgba paletteRgba(int entry) {
    float rgb[3];
    hudPaletteColour(entry, rgb);
    return {rgb[0], rgb[1], rgb[2], 1.0f};
}

// 384 character codes from up to eight lines, padded with spaces.
std::string textOf(const std::vector<std::string>& lines) {
    std::string cells(kHudTextCols * kHudTextRows, ' ');
    for (size_t r = 0; r < lines.size() && r < static_cast<size_t>(kHudTextRows); ++r)
        for (size_t k = 0; k < lines[r].size() && k < static_cast<size_t>(kHudTextCols); ++k)
            cells[r * kHudTextCols + k] = lines[r][k];
    return cells;
}

class Image {
public:
    Image(int w, int h, std::vector<uint8_t> p) : w_(w), h_(h), p_(std::move(p)) {}
    int width() const { return w_; }
    int height() const { return h_; }
    // Window coordinates: y = 0 is the bottom row.
    const uint8_t* at(int x, int y) const { return &p_[(static_cast<size_t>(y) * w_ + x) * 4]; }
    const std::vector<uint8_t>& bytes() const { return p_; }

private:
    int w_, h_;
    std::vector<uint8_t> p_;
};

// Largest channel difference, in 1/255 steps, between a pixel and a colour.
float distance(const uint8_t* px, const Rgba& c) {
    const float want[4] = {c.r, c.g, c.b, c.a};
    float worst = 0;
    for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(px[i] - want[i] * 255.0f));
    return worst;
}

std::string describe(const uint8_t* px) {
    return "(" + std::to_string(px[0]) + ", " + std::to_string(px[1]) + ", " + std::to_string(px[2]) + ", " +
           std::to_string(px[3]) + ")";
}

void defaultPixelStore() {
    for (GLenum name : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_PACK_ROW_LENGTH,
                        GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS})
        glPixelStorei(name, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

class HudGL : public ::testing::Test {
protected:
    PassResources res;
    GLuint vertexArray = 0;
    ShaderProgram solidProgram, copyProgram;
    HudState hud;
    testsupport::HostFramebuffer fb;

    void SetUp() override {
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(loadGlEntryPoints());
        glGenVertexArrays(1, &vertexArray);
        ASSERT_TRUE(res.createSamplers());
        PixelUploadBracket bracket;
        bracket.open();
        const bool fontMade = createHudFont(hud);
        const bool textMade = createHudTextTextures(hud);
        const bool fallbackMade = res.fallbackTexture.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4);
        if (fallbackMade) {
            const uint8_t zero[4] = {0, 0, 0, 0};
            glBindTexture(GL_TEXTURE_2D, res.fallbackTexture.name);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (textMade) fillHudTextWithSpaces(hud);
        bracket.close();
        ASSERT_TRUE(fontMade && textMade && fallbackMade);
        ASSERT_TRUE(solidProgram.link(shaderSource("solid_colour.frag"), true));
        ASSERT_TRUE(copyProgram.link(shaderSource("output_copy.frag"), true));
    }

    void TearDown() override {
        releaseHudTextures(hud);
        res.fallbackTexture.release();
        res.releaseSamplers();
        solidProgram.release();
        copyProgram.release();
        if (vertexArray != 0) glDeleteVertexArrays(1, &vertexArray);
        fb.destroy();
        defaultPixelStore();  // for the tests that run after
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    void useFramebuffer(int w, int h) {
        if (fb.width == w && fb.height == h && fb.framebuffer != 0) return;
        fb.destroy();
        ASSERT_TRUE(fb.create(w, h));
    }

    // A visible panel: rectangle, text origin, cell size and grid.
    void showPanel(float x0, float y0, float x1, float y1, float ox, float oy, float cw, float ch, int cols,
                   int rows) {
        HudLayout& l = hud.layout;
        l.visible = true;
        l.rect[0] = x0, l.rect[1] = y0, l.rect[2] = x1, l.rect[3] = y1;
        l.origin[0] = ox, l.origin[1] = oy;
        l.cell[0] = cw, l.cell[1] = ch;
        l.grid[0] = cols, l.grid[1] = rows;
    }

    Image finish() {
        resetPassState(res);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return Image(fb.width, fb.height, fb.read());
    }

    Image drawSolid(int w, int h, const Rgba& c) {
        useFramebuffer(w, h);
        glBindVertexArray(vertexArray);
        const float colour[4] = {c.r, c.g, c.b, c.a};
        solidColour(res, solidProgram, hud, colour, Viewport{0, 0, w, h}, fb.framebuffer);
        return finish();
    }

    Image drawPicture(int w, int h, const std::vector<uint8_t>& picture) {
        useFramebuffer(w, h);
        const GLuint texture = testsupport::makeTexture(w, h, w, h, picture);
        glBindVertexArray(vertexArray);
        outputCopy(res, copyProgram, hud, texture, SourceExtent{}, Viewport{0, 0, w, h}, fb.framebuffer, w, h);
        Image out = finish();
        glDeleteTextures(1, &texture);
        return out;
    }
};

// ---- creation, upload and uniforms ----

TEST_F(HudGL, SetUpMakesTheAtlasAndTwoTextTexturesOfSpaces) {
    EXPECT_EQ(hud.font.bytes, 76800u);
    EXPECT_EQ(hud.text[0].bytes, 384u);
    EXPECT_EQ(hud.text[1].bytes, 384u);
    EXPECT_EQ(hudBytes(hud), 76800u + 384u + 384u);

    glBindTexture(GL_TEXTURE_2D, hud.font.name);
    std::vector<unsigned char> atlas(kHudFontAtlasW * kHudFontAtlasH);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, atlas.data());
    EXPECT_TRUE(std::equal(atlas.begin(), atlas.end(), hudFontBitmap)) << "level 0 is the embedded bitmap";
    GLint maxLevel = 0, level4Width = 0, level4Height = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 4, GL_TEXTURE_WIDTH, &level4Width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 4, GL_TEXTURE_HEIGHT, &level4Height);
    EXPECT_EQ(maxLevel, 4);
    EXPECT_EQ(level4Width, 120);
    EXPECT_EQ(level4Height, 2);

    for (const GlTexture& t : hud.text) {
        std::vector<unsigned char> codes(384, 0);
        glBindTexture(GL_TEXTURE_2D, t.name);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, codes.data());
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 32), 384);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

TEST_F(HudGL, FillingWithSpacesEmptiesTheTextCache) {
    hud.textCache = "left over from an earlier context";
    hud.textIndex = 1;
    PixelUploadBracket bracket;
    bracket.open();
    fillHudTextWithSpaces(hud);
    bracket.close();
    EXPECT_TRUE(hud.textCache.empty());
    EXPECT_EQ(hud.textIndex, 1);
}

TEST_F(HudGL, ReleaseZeroesTheRecordsAndCanBeRepeated) {
    releaseHudTextures(hud);
    for (const GlTexture* t : {&hud.font, &hud.text[0], &hud.text[1]}) {
        EXPECT_EQ(t->name, 0u);
        EXPECT_EQ(t->bytes, 0u);
    }
    EXPECT_EQ(hudBytes(hud), 0u);
    releaseHudTextures(hud);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(HudGL, UploadWritesTheHiddenTextureThenShowsIt) {
    auto readText = [](const GlTexture& t) {
        std::string codes(384, '\0');
        glBindTexture(GL_TEXTURE_2D, t.name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, codes.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        return codes;
    };
    testsupport::setUnusualPixelStore();
    const testsupport::HostGlState before = testsupport::captureHostState();
    glActiveTexture(GL_TEXTURE3);  // whatever unit was active, unit 0 is active after

    const std::string first = textOf({"QEL TARVIDO 1.1.2", "second line"});
    ASSERT_EQ(hud.textIndex, 0);
    uploadHudText(hud, first);
    EXPECT_EQ(hud.textIndex, 1);
    EXPECT_EQ(hud.textCache, first);

    GLint active = 0, boundOn15 = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    glActiveTexture(GL_TEXTURE15);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundOn15);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(boundOn15, 0);
    EXPECT_EQ(testsupport::describeViolations(before), "");

    // A short text is padded with spaces, and goes into the other texture.
    uploadHudText(hud, "AB");
    EXPECT_EQ(hud.textIndex, 0);
    EXPECT_EQ(hud.textCache, "AB" + std::string(382, ' '));

    defaultPixelStore();
    EXPECT_EQ(readText(hud.text[1]), first);
    EXPECT_EQ(readText(hud.text[0]), hud.textCache);
}

TEST_F(HudGL, UniformsBindingsAndTheHiddenPanel) {
    ASSERT_NE(solidProgram.program, 0u);
    glUseProgram(solidProgram.program);
    hud.lineColors = {static_cast<int>(HudColor::Error), 9};
    showPanel(1, 2, 3, 4, 5, 6, 7, 8, 9, 3);
    hud.textIndex = 1;
    setHudUniforms(solidProgram, res, hud);

    const GLuint p = solidProgram.program;
    GLint on = -1, textUnit = -1, fontUnit = -1, grid[2] = {0, 0};
    GLfloat rect[4] = {0, 0, 0, 0}, fontCell[2] = {0, 0}, atlas[2] = {0, 0};
    glGetUniformiv(p, glGetUniformLocation(p, "uHudOn"), &on);
    glGetUniformiv(p, glGetUniformLocation(p, "uHudText"), &textUnit);
    glGetUniformiv(p, glGetUniformLocation(p, "uHudFont"), &fontUnit);
    glGetUniformiv(p, glGetUniformLocation(p, "uHudGrid"), grid);
    glGetUniformfv(p, glGetUniformLocation(p, "uHudRect"), rect);
    glGetUniformfv(p, glGetUniformLocation(p, "uFontCell"), fontCell);
    glGetUniformfv(p, glGetUniformLocation(p, "uFontAtlas"), atlas);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(textUnit, 6);
    EXPECT_EQ(fontUnit, 7);
    EXPECT_EQ(grid[0], 9);
    EXPECT_EQ(grid[1], 3);
    EXPECT_EQ(rect[0], 1.0f);
    EXPECT_EQ(rect[3], 4.0f);
    EXPECT_EQ(fontCell[0], 20.0f);
    EXPECT_EQ(fontCell[1], 40.0f);
    EXPECT_EQ(atlas[0], 1920.0f);
    EXPECT_EQ(atlas[1], 40.0f);
    // Listed lines take their (clamped) colour, the other rows Normal.
    const int expected[12] = {3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int row = 0; row < 12; ++row) {
        GLfloat got[3] = {0, 0, 0};
        const std::string name = "uHudColors[" + std::to_string(row) + "]";
        glGetUniformfv(p, glGetUniformLocation(p, name.c_str()), got);
        const Rgba want = paletteRgba(expected[row]);
        EXPECT_EQ(got[0], want.r) << name;
        EXPECT_EQ(got[1], want.g) << name;
        EXPECT_EQ(got[2], want.b) << name;
    }

    GLint texture6 = 0, sampler6 = -1, texture7 = 0, sampler7 = 0;
    glActiveTexture(GL_TEXTURE6);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture6);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler6);
    glActiveTexture(GL_TEXTURE7);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture7);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler7);
    EXPECT_EQ(static_cast<GLuint>(texture6), hud.text[1].name);
    EXPECT_EQ(sampler6, 0);
    EXPECT_EQ(static_cast<GLuint>(texture7), hud.font.name);
    EXPECT_EQ(static_cast<GLuint>(sampler7), res.trilinearSampler);
    EXPECT_EQ(res.highestBoundUnit, 7);

    // Hidden: the switch goes off, the layout uniforms keep their last values.
    showPanel(100, 200, 300, 400, 5, 6, 7, 8, 1, 1);
    hud.layout.visible = false;
    setHudUniforms(solidProgram, res, hud);
    glGetUniformiv(p, glGetUniformLocation(p, "uHudOn"), &on);
    glGetUniformfv(p, glGetUniformLocation(p, "uHudRect"), rect);
    glGetUniformiv(p, glGetUniformLocation(p, "uHudGrid"), grid);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(rect[0], 1.0f);
    EXPECT_EQ(grid[0], 9);
    resetPassState(res);
}

// ---- the composed panel ----

TEST_F(HudGL, HiddenPanelLeavesTheOutputBitExact) {
    const int w = 96, h = 64;
    const std::vector<uint8_t> picture = testsupport::testPicture(w, h, 7);
    uploadHudText(hud, std::string(384, '\x7f'));  // blocks everywhere
    showPanel(0, 0, w, h, 0, h, 8, 16, 48, 8);

    const Image shown = drawPicture(w, h, picture);
    EXPECT_NE(shown.bytes(), picture) << "a visible panel changes the picture";

    hud.layout.visible = false;
    const Image hidden = drawPicture(w, h, picture);
    EXPECT_EQ(hidden.bytes(), picture);
}

TEST_F(HudGL, RectangleIsHalfOpen) {
    const int w = 64, h = 80;
    const Rgba base{0.6f, 0.4f, 0.9f, 0.5f};
    const struct {
        float x0, y0, x1, y1;
    } cases[] = {
        {10, 20, 50, 60}, {0, 0, 1, 1}, {63, 79, 64, 80}, {5, 0, 6, 80},  // whole-pixel edges
        {10.5f, 20.5f, 50.5f, 60.5f},  // edges through pixel centres: left/bottom in, right/top out
    };
    for (const auto& c : cases) {
        // No text grid: the whole rectangle is panel background.
        showPanel(c.x0, c.y0, c.x1, c.y1, c.x0, c.y1, 8, 16, 0, 0);
        const Image out = drawSolid(w, h, base);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float cx = x + 0.5f, cy = y + 0.5f;
                const bool inside = cx >= c.x0 && cx < c.x1 && cy >= c.y0 && cy < c.y1;
                if (distance(out.at(x, y), inside ? shadedOver(base) : base) > 1.0f && wrong++ < 3)
                    ADD_FAILURE() << "rect (" << c.x0 << ", " << c.y0 << ", " << c.x1 << ", " << c.y1 << ") pixel ("
                                  << x << ", " << y << ") inside=" << inside << " got " << describe(out.at(x, y));
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Margin, cells beyond the grid and cells whose code is not drawable all show
// the darkened background only, even where the text texture holds blocks.
TEST_F(HudGL, MarginAndUndrawableCellsAreOnlyDarkened) {
    const int w = 200, h = 100;
    std::string text = textOf({std::string("\x00\x1f\x20\x80\xc8\xff", 6) + std::string(42, '\x7f'),
                               "", std::string(48, '\x7f')});
    uploadHudText(hud, text);
    // Grid of 6 x 2 cells from (20, 90): row 1 holds spaces, and the blocks
    // of row 0 (columns 6 up) and row 2 lie outside the grid. The small cell
    // samples coarse mip levels, where a code past 127 would pick up the
    // block's ink at the atlas's clamped edge.
    for (const float cellH : {32.0f, 8.0f})
        for (const Rgba base : {Rgba{0.6f, 0.4f, 0.9f, 0.5f}, Rgba{0, 0, 0, 0}}) {
            showPanel(0, 0, w, h, 20, 90, cellH / 2, cellH, 6, 2);
            const Image out = drawSolid(w, h, base);
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (distance(out.at(x, y), shadedOver(base)) > 1.0f && wrong++ < 3)
                        ADD_FAILURE() << "cell height " << cellH << " pixel (" << x << ", " << y << ") got "
                                      << describe(out.at(x, y));
            EXPECT_EQ(wrong, 0);
        }
    // A transparent input shows the panel as 80 % opaque black.
    const Image clear = drawSolid(w, h, Rgba{0, 0, 0, 0});
    EXPECT_EQ(describe(clear.at(100, 50)), "(0, 0, 0, 204)");
}

TEST_F(HudGL, SolidBlockShowsTheRowColourOpaque) {
    // A 60 x 120 cell: three pixels per atlas texel, level 0 magnified.
    const int w = 100, h = 160, ox = 10, oy = 140, cw = 60, ch = 120;
    uploadHudText(hud, textOf({"\x7f"}));
    hud.lineColors = {static_cast<int>(HudColor::Accent)};
    showPanel(0, 0, w, h, ox, oy, cw, ch, 1, 1);
    const Rgba base{0.3f, 0.7f, 0.2f, 0.6f};
    const Image out = drawSolid(w, h, base);
    auto cellPixel = [&](int px, int py) { return out.at(ox + px, oy - 1 - py); };

    // Block texels are rows 4..35 and columns 1..18: well inside them every
    // bilinear tap is fully covered.
    int wrong = 0;
    for (int py = 15; py <= 104; ++py)
        for (int px = 6; px <= 50; ++px) {
            const uint8_t* p = cellPixel(px, py);
            if ((distance(p, paletteRgba(0)) > 1.0f || p[3] != 255) && wrong++ < 3)
                ADD_FAILURE() << "cell pixel (" << px << ", " << py << ") got " << describe(p);
        }
    EXPECT_EQ(wrong, 0);
    // Above the block (atlas rows 0..2) and left of it (column 0) nothing is
    // covered: the glyph's top row is the cell's top.
    for (int py = 0; py <= 8; ++py)
        for (int px = 0; px < cw; ++px)
            ASSERT_LE(distance(cellPixel(px, py), shadedOver(base)), 1.0f) << px << ", " << py;
    for (int py = 0; py < ch; ++py)
        for (int px = 0; px <= 1; ++px)
            ASSERT_LE(distance(cellPixel(px, py), shadedOver(base)), 1.0f) << px << ", " << py;
}

TEST_F(HudGL, RowsTakeTheirLineColours) {
    const int w = 40, h = 6 * 60 + 20, ox = 5, oy = h - 10, cw = 30, ch = 60;
    uploadHudText(hud, textOf({"\x7f", "\x7f", "\x7f", "\x7f", "\x7f", "\x7f"}));
    // Out-of-range classes clamp; a row without a line is Normal.
    hud.lineColors = {static_cast<int>(HudColor::Error), static_cast<int>(HudColor::Warning),
                      static_cast<int>(HudColor::Accent), 7, -2};
    const int expected[6] = {3, 2, 0, 3, 0, 1};
    showPanel(0, 0, w, h, ox, oy, cw, ch, 1, 6);
    const Image out = drawSolid(w, h, Rgba{0, 0, 0, 1});
    for (int row = 0; row < 6; ++row) {
        const uint8_t* p = out.at(ox + cw / 2, oy - row * ch - ch / 2);
        EXPECT_LE(distance(p, paletteRgba(expected[row])), 1.0f) << "row " << row << " got " << describe(p);
    }
}

// At the atlas's own size (20 x 40 cells) every pixel centre lands on a texel
// centre of level 0, so the coverage on screen is the bitmap itself: this pins
// code-to-cell mapping, orientation and placement of every glyph.
TEST_F(HudGL, GlyphsAtAtlasSizeReproduceTheBitmap) {
    const int cols = 48, rows = 2, w = cols * 20, h = rows * 40;
    std::string row0, row1;
    for (int code = 32; code < 80; ++code) row0 += static_cast<char>(code);
    for (int code = 80; code < 128; ++code) row1 += static_cast<char>(code);
    uploadHudText(hud, textOf({row0, row1}));
    hud.lineColors = {};
    showPanel(0, 0, w, h, 0, h, 20, 40, cols, rows);
    const Image out = drawSolid(w, h, Rgba{0, 0, 0, 0});  // white text on black: red = coverage
    int wrong = 0;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            const int code = 32 + row * cols + col;
            for (int py = 0; py < 40; ++py)
                for (int px = 0; px < 20; ++px) {
                    const int want = hudFontBitmap[py * kHudFontAtlasW + (code - 32) * 20 + px];
                    const int got = out.at(col * 20 + px, h - 1 - row * 40 - py)[0];
                    if (std::abs(got - want) > 1 && wrong++ < 5)
                        ADD_FAILURE() << "code " << code << " texel (" << px << ", " << py << "): " << got
                                      << " instead of " << want;
                }
        }
    EXPECT_EQ(wrong, 0);
}

// Inside a glyph the pixel is colour x g + shaded x (1 - g) in all four
// channels for one coverage g, and g runs the whole way from 0 to 1.
TEST_F(HudGL, GlyphEdgesMixRowColourAndBackground) {
    const int w = 60, h = 80, ox = 10, oy = 70, cw = 32, ch = 64;
    uploadHudText(hud, textOf({"A"}));
    hud.lineColors = {static_cast<int>(HudColor::Accent)};
    showPanel(0, 0, w, h, ox, oy, cw, ch, 1, 1);
    const Rgba base{0.5f, 0.25f, 1.0f, 0.5f};
    const Rgba s = shadedOver(base);
    const Rgba c = paletteRgba(0);
    const Image out = drawSolid(w, h, base);
    int low = 0, mid = 0, high = 0;
    for (int py = 0; py < ch; ++py)
        for (int px = 0; px < cw; ++px) {
            const uint8_t* p = out.at(ox + px, oy - 1 - py);
            const float g = (p[0] / 255.0f - s.r) / (c.r - s.r);
            const Rgba mix{c.r * g + s.r * (1 - g), c.g * g + s.g * (1 - g), c.b * g + s.b * (1 - g),
                           g + s.a * (1 - g)};
            ASSERT_LE(distance(p, mix), 2.0f) << "cell pixel (" << px << ", " << py << ") " << describe(p);
            (g < 0.02f ? low : g > 0.98f ? high : mid)++;
        }
    EXPECT_GT(low, 0);
    EXPECT_GT(mid, 0);
    EXPECT_GT(high, 0);
}

// Small cells read the atlas from its coarser levels, where the texels at a
// glyph's edge are next to (or blended with) its neighbour's edge column.
// Every glyph drawn from the whole atlas must look exactly as it does from an
// atlas in which its neighbours are blank.
TEST_F(HudGL, SmallCellsShowNoInkFromNeighbouringGlyphs) {
    std::string row0, row1;
    for (int code = 33; code < 81; ++code) row0 += static_cast<char>(code);
    for (int code = 81; code < 128; ++code) row1 += static_cast<char>(code);
    uploadHudText(hud, textOf({row0, row1}));
    hud.lineColors = {};
    const std::vector<unsigned char> whole(hudFontBitmap, hudFontBitmap + kHudFontAtlasW * kHudFontAtlasH);
    // The glyphs of even or odd cells only.
    std::vector<unsigned char> alone[2] = {whole, whole};
    for (int parity = 0; parity < 2; ++parity)
        for (int y = 0; y < kHudFontAtlasH; ++y)
            for (int x = 0; x < kHudFontAtlasW; ++x)
                if ((x / kHudFontCellW) % 2 != parity) alone[parity][static_cast<size_t>(y) * kHudFontAtlasW + x] = 0;
    const auto useAtlas = [&](const std::vector<unsigned char>& bytes) {
        PixelUploadBracket bracket;
        bracket.open();
        glBindTexture(GL_TEXTURE_2D, hud.font.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kHudFontAtlasW, kHudFontAtlasH, GL_RED, GL_UNSIGNED_BYTE,
                        bytes.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        bracket.close();
    };
    // From the smallest cell a panel has up to the sizes that read level 1.
    for (const int cellH : {7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 26, 34}) {
        const float cellW = cellH / 2.0f, ox = 2.0f;
        const int w = static_cast<int>(std::ceil(kHudTextCols * cellW)) + 4, h = 2 * cellH + 4;
        const float oy = static_cast<float>(h - 2);
        showPanel(0, 0, w, h, ox, oy, cellW, cellH, kHudTextCols, 2);
        useAtlas(whole);
        const Image all = drawSolid(w, h, Rgba{0, 0, 0, 0});  // white text on black: red = coverage
        useAtlas(alone[0]);
        const Image even = drawSolid(w, h, Rgba{0, 0, 0, 0});
        useAtlas(alone[1]);
        const Image odd = drawSolid(w, h, Rgba{0, 0, 0, 0});
        int worst[96] = {};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The cell of the pixel centre, found as the shader finds it.
                const int col = static_cast<int>(std::floor((x + 0.5f - ox) / cellW));
                const int row = static_cast<int>(std::floor((oy - (y + 0.5f)) / cellH));
                if (col < 0 || col >= kHudTextCols || row < 0 || row > 1) continue;
                const int code = 33 + row * kHudTextCols + col;
                if (code > 127) continue;
                const Image& reference = (code - 32) % 2 == 0 ? even : odd;
                const int d = std::abs(all.at(x, y)[0] - reference.at(x, y)[0]);
                worst[code - 32] = std::max(worst[code - 32], d);
            }
        std::string marked;
        for (int cell = 1; cell < 96; ++cell)
            if (worst[cell] > 1)
                marked += std::string(" '") + static_cast<char>(32 + cell) + "' +" + std::to_string(worst[cell]);
        EXPECT_EQ(marked, "") << "cell height " << cellH << ": glyphs with ink from a neighbour";
    }
    useAtlas(whole);
}

// ---- pictures to look at ----

std::vector<uint8_t> samplePicture(int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
            const float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
            const bool stripe = ((x + y) / 24) % 5 == 0;  // bright diagonal bands
            t[0] = static_cast<uint8_t>(stripe ? 250 : 255 * u);
            t[1] = static_cast<uint8_t>(stripe ? 250 : 255 * v);
            t[2] = static_cast<uint8_t>(stripe ? 240 : 127 + 127 * std::sin(9 * u + 5 * v));
            t[3] = 255;
        }
    return p;
}

TEST_F(HudGL, PanelPicturesAtTwoCellSizes) {
    const std::vector<std::string> lines = {
        "QEL TARVIDO 1.1.2",
        "IN 1920x1080  RENDER 60.0  CAM 29.97",
        "MODE PREDICT -40 ms (1.2 cam frames)",
        "LAG 87 ms +/- 4.2 (12 samples) [ok]",
        "DELAY limited to 500 ms: not enough memory!",
        "GPU 1.35 ms  VRAM 41.2 MB  q=y_g|j@{~}",
        " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNO",
        "PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f",
    };
    uploadHudText(hud, textOf(lines));
    hud.lineColors = {0, 1, 1, 2, 3, 1, 1, 1};
    for (const int cellH : {32, 14}) {
        const int cellW = cellH / 2, pad = cellH / 4, margin = 10;
        const int panelW = kHudTextCols * cellW + 2 * pad, panelH = kHudTextRows * cellH + 2 * pad;
        const int w = panelW + 2 * margin + 40, h = panelH + 2 * margin + 30;
        const int x0 = margin, y1 = h - margin;
        showPanel(x0, y1 - panelH, x0 + panelW, y1, x0 + pad, y1 - pad, cellW, cellH, kHudTextCols, kHudTextRows);
        const std::vector<uint8_t> picture = samplePicture(w, h);
        const Image out = drawPicture(w, h, picture);
        const std::string path = std::string(TARVIDO_BUILD_DIR) + "/hud_panel_cell" + std::to_string(cellH) + ".png";
        EXPECT_TRUE(testsupport::writePng(path, w, h, out.bytes())) << path;

        // Every palette colour has full red and the darkened picture at most a
        // fifth of it: a cell with a glyph must reach well past that, a space
        // must not.
        for (int row = 0; row < kHudTextRows; ++row)
            for (int col = 0; col < kHudTextCols; ++col) {
                const char ch = col < static_cast<int>(lines[row].size()) ? lines[row][col] : ' ';
                int maxRed = 0;
                for (int py = 0; py < cellH; ++py)
                    for (int px = 0; px < cellW; ++px)
                        maxRed = std::max<int>(maxRed, out.at(x0 + pad + col * cellW + px,
                                                              y1 - pad - 1 - row * cellH - py)[0]);
                if (ch == ' ')
                    EXPECT_LE(maxRed, 52) << "cell " << cellH << " row " << row << " col " << col;
                else
                    EXPECT_GE(maxRed, 150) << "cell " << cellH << " row " << row << " col " << col << " '" << ch
                                           << "'";
            }
    }
}

// ---- the panel build: text upload only when the text changed ----

std::string readText(const GlTexture& t) {
    std::string codes(kHudTextRows * kHudTextCols, '\0');
    glBindTexture(GL_TEXTURE_2D, t.name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, codes.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return codes;
}

void writeText(const GlTexture& t, const std::string& codes) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, t.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kHudTextCols, kHudTextRows, GL_RED, GL_UNSIGNED_BYTE, codes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

HudFigures panFigures() {
    HudFigures f;
    f.inputWidth = 1280;
    f.inputHeight = 720;
    f.nowMs = 5000.0;
    f.gpuMs = 0.5;
    f.gpuTimerAvailable = true;
    return f;
}

TEST_F(HudGL, IdenticalBuildUploadsNothing) {
    const Viewport viewport{0, 0, 1280, 720};
    const HudFigures figures = panFigures();
    buildHudText(hud, figures, viewport, 0, 0.0, false);
    ASSERT_TRUE(hud.layout.visible);
    ASSERT_EQ(hud.lines.size(), 5u);
    EXPECT_EQ(hud.lines[2], "MODE PASS (no change)");
    EXPECT_EQ(hud.lineColors.size(), hud.lines.size());
    ASSERT_EQ(hud.textIndex, 1) << "the first text goes into the hidden texture, which is then shown";
    const std::string shown = readText(hud.text[1]);
    EXPECT_EQ(shown, hudTextCells(hud.lines, 5));
    EXPECT_EQ(hud.textCache, shown);

    // Mark the hidden texture: an upload, wherever it went, would show.
    const std::string marks(kHudTextRows * kHudTextCols, 'M');
    writeText(hud.text[0], marks);
    buildHudText(hud, figures, viewport, 0, 0.0, false);
    EXPECT_EQ(hud.textIndex, 1);
    EXPECT_EQ(readText(hud.text[0]), marks);
    EXPECT_EQ(readText(hud.text[1]), shown);

    // A later time with the same figures is still the same text.
    HudFigures later = figures;
    later.nowMs += 250.0;
    buildHudText(hud, later, Viewport{10, 20, 1280, 720}, 0, 0.0, false);
    EXPECT_EQ(hud.textIndex, 1);
    EXPECT_EQ(readText(hud.text[0]), marks);
    EXPECT_EQ(hud.layout.rect[0], 20.0f) << "the layout follows the viewport without an upload";

    // Changed text goes into the hidden texture and is shown from then on.
    HudFigures changed = figures;
    changed.gpuMs = 0.75;
    buildHudText(hud, changed, viewport, 0, 0.0, false);
    EXPECT_EQ(hud.textIndex, 0);
    EXPECT_NE(readText(hud.text[0]).find("GPU 0.75 ms"), std::string::npos);
    EXPECT_EQ(readText(hud.text[1]), shown) << "the texture shown before is left alone";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(HudGL, HiddenPanelUploadsNothingAndFreshTexturesGetTheText) {
    const HudFigures figures = panFigures();
    // Too small for characters of 7 pixels: the lines are kept, the panel is
    // hidden and the textures keep their spaces.
    buildHudText(hud, figures, Viewport{0, 0, 120, 68}, 0, 0.0, false);
    EXPECT_FALSE(hud.layout.visible);
    EXPECT_EQ(hud.lines.size(), 5u);
    EXPECT_EQ(hud.textIndex, 0);
    EXPECT_TRUE(hud.textCache.empty());
    EXPECT_EQ(readText(hud.text[1]), std::string(kHudTextRows * kHudTextCols, ' '));

    buildHudText(hud, figures, Viewport{0, 0, 1280, 720}, 0, 0.0, false);
    ASSERT_EQ(hud.textIndex, 1);
    const std::string shown = readText(hud.text[1]);

    // New text textures (a new GL set-up) hold spaces: the same text must be
    // uploaded again rather than taken as already shown.
    PixelUploadBracket bracket;
    bracket.open();
    fillHudTextWithSpaces(hud);
    bracket.close();
    buildHudText(hud, figures, Viewport{0, 0, 1280, 720}, 0, 0.0, false);
    EXPECT_EQ(hud.textIndex, 0);
    EXPECT_EQ(readText(hud.text[0]), shown);
}

}  // namespace
