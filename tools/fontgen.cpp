// Build-time generator of the info panel's font atlas.
//
// Renders the printable ASCII glyphs of a bold monospaced face with 8-bit
// anti-aliased coverage into 96 cells of 20 x 40 texels (cell i = code 32 + i),
// checks the layout the panel shader relies on, and writes the atlas as a C++
// source that defines tarvido::hudFontBitmap. It runs on the build machine
// only, so the plugin itself never loads a font file.
//
//   fontgen FONT.ttf OUTPUT.cpp [ATLAS.pgm]
//
// The output depends only on the font file and the FreeType version, never on
// the machine or the compiler, so every build that runs it on the same build
// machine embeds the same bytes.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCellW = 20;
constexpr int kCellH = 40;
constexpr int kCells = 96;
constexpr int kAtlasW = kCellW * kCells;
constexpr int kAtlasH = kCellH;
constexpr int kFirstCode = 32;

// 32 pixels per em puts DejaVu Sans Mono Bold's capitals and digits exactly on
// rows 8..30 once hinted, with its 19-pixel advance inside the 20 columns.
constexpr int kPixelSize = 32;
// The baseline lies under row 30: a glyph's bitmap_top counts rows above it.
constexpr int kBaselineRow = 31;
// The pen starts at the cell's left edge; the widest glyphs (W, _) then fill
// columns 0..19 and none reaches past them.
constexpr int kPenX = 0;

// Rows of the cap height band every capital and digit must stay inside.
constexpr int kCapTop = 8;
constexpr int kCapBottom = 30;

// The solid block of code 127: rows 4..35, columns 1..18 of its cell.
constexpr int kBlockTop = 4, kBlockBottom = 35, kBlockLeft = 1, kBlockRight = 18;

struct Atlas {
    std::vector<unsigned char> texels = std::vector<unsigned char>(kAtlasW * kAtlasH, 0);
    unsigned char& at(int cell, int x, int y) { return texels[y * kAtlasW + cell * kCellW + x]; }
    unsigned char at(int cell, int x, int y) const { return texels[y * kAtlasW + cell * kCellW + x]; }
};

// Inked rows [top, bottom] of a cell; top > bottom when the cell is empty.
void inkRows(const Atlas& atlas, int cell, int& top, int& bottom) {
    top = kCellH;
    bottom = -1;
    for (int y = 0; y < kCellH; ++y)
        for (int x = 0; x < kCellW; ++x)
            if (atlas.at(cell, x, y) != 0) {
                if (y < top) top = y;
                if (y > bottom) bottom = y;
            }
}

bool renderGlyphs(FT_Face face, Atlas& atlas) {
    bool ok = true;
    for (int code = kFirstCode + 1; code < kFirstCode + kCells - 1; ++code) {
        const int cell = code - kFirstCode;
        if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
            std::fprintf(stderr, "fontgen: cannot render code %d\n", code);
            ok = false;
            continue;
        }
        const FT_Bitmap& bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.num_grays != 256) {
            std::fprintf(stderr, "fontgen: code %d did not render as 8-bit coverage\n", code);
            ok = false;
            continue;
        }
        const int left = kPenX + face->glyph->bitmap_left;
        const int top = kBaselineRow - face->glyph->bitmap_top;
        int inked = 0;
        for (unsigned int j = 0; j < bm.rows; ++j) {
            for (unsigned int i = 0; i < bm.width; ++i) {
                const unsigned char v = bm.buffer[static_cast<long>(j) * bm.pitch + static_cast<long>(i)];
                if (v == 0) continue;
                const int x = left + static_cast<int>(i);
                const int y = top + static_cast<int>(j);
                if (x < 0 || x >= kCellW || y < 0 || y >= kCellH) {
                    std::fprintf(stderr, "fontgen: code %d ('%c') leaves its cell at (%d, %d)\n", code, code, x, y);
                    ok = false;
                    continue;
                }
                atlas.at(cell, x, y) = v;
                ++inked;
            }
        }
        if (inked == 0) {
            std::fprintf(stderr, "fontgen: code %d ('%c') has no ink\n", code, code);
            ok = false;
        }
    }
    return ok;
}

void drawBlock(Atlas& atlas) {
    const int cell = 127 - kFirstCode;
    for (int y = kBlockTop; y <= kBlockBottom; ++y)
        for (int x = kBlockLeft; x <= kBlockRight; ++x) atlas.at(cell, x, y) = 255;
}

// The vertical layout the panel was designed around. Capitals and digits must
// stay in the cap band (all but Q, whose tail this face draws below the
// baseline like a descender), and H (flat top and bottom) must fill it exactly,
// which pins the size; the rest is reported so a change of face or FreeType
// shows in the build log.
bool checkLayout(const Atlas& atlas) {
    bool ok = true;
    auto check = [&](const char* what, bool good) {
        if (!good) {
            std::fprintf(stderr, "fontgen: layout check failed: %s\n", what);
            ok = false;
        }
    };
    for (int code = 0; code < 128; ++code) {
        const bool capOrDigit = (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
        if (!capOrDigit || code == 'Q') continue;
        int top = 0, bottom = 0;
        inkRows(atlas, code - kFirstCode, top, bottom);
        if (top < kCapTop || bottom > kCapBottom) {
            std::fprintf(stderr, "fontgen: '%c' uses rows %d..%d, outside %d..%d\n", code, top, bottom, kCapTop,
                         kCapBottom);
            ok = false;
        }
    }
    auto rows = [&](char c, int& top, int& bottom) { inkRows(atlas, c - kFirstCode, top, bottom); };
    int top = 0, bottom = 0;
    rows('H', top, bottom);
    check("H spans rows 8..30", top == kCapTop && bottom == kCapBottom);
    rows(' ', top, bottom);
    check("space is empty", top > bottom);
    for (char c : {'g', 'p', 'y'}) {
        rows(c, top, bottom);
        check("descenders of g, p, y reach below the baseline", bottom > kCapBottom && bottom < kCellH);
    }
    std::fprintf(stderr, "fontgen: layout (first..last inked row):");
    for (char c : {'H', 'Q', 'd', 'i', 'x', 'g', '_', '|'}) {
        rows(c, top, bottom);
        std::fprintf(stderr, " %c %d..%d", c, top, bottom);
    }
    std::fprintf(stderr, "\n");
    return ok;
}

std::string cppSource(const Atlas& atlas, const std::string& fontName, int ftMajor, int ftMinor, int ftPatch) {
    std::ostringstream out;
    out << "// Generated by tools/fontgen.cpp from " << fontName << " (FreeType " << ftMajor << '.' << ftMinor
        << '.' << ftPatch << "): do not edit.\n"
        << "// 96 cells of " << kCellW << " x " << kCellH << " coverage bytes, rows top-down, cell i = code 32 + i.\n"
        << "#include \"hud/Hud.h\"\n\n"
        << "namespace tarvido {\n\n"
        << "const unsigned char hudFontBitmap[kHudFontAtlasW * kHudFontAtlasH] = {\n";
    for (int y = 0; y < kAtlasH; ++y) {
        out << "// row " << y << '\n';
        for (int x = 0; x < kAtlasW; ++x) {
            out << static_cast<int>(atlas.texels[y * kAtlasW + x]) << ',';
            if (x % 40 == 39) out << '\n';
        }
    }
    out << "};\n\n}  // namespace tarvido\n";
    return out.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) {
        std::fprintf(stderr, "fontgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::string pgm(const Atlas& atlas) {
    std::string out = "P5\n" + std::to_string(kAtlasW) + " " + std::to_string(kAtlasH) + "\n255\n";
    out.append(reinterpret_cast<const char*>(atlas.texels.data()), atlas.texels.size());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: fontgen FONT.ttf OUTPUT.cpp [ATLAS.pgm]\n");
        return 2;
    }
    const std::string fontPath = argv[1];

    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "fontgen: FreeType did not initialise\n");
        return 1;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, fontPath.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "fontgen: cannot open %s\n", fontPath.c_str());
        FT_Done_FreeType(library);
        return 1;
    }
    // The layout constants above are tuned to this one face.
    const bool rightFace = face->family_name != nullptr && face->style_name != nullptr &&
                           std::strcmp(face->family_name, "DejaVu Sans Mono") == 0 &&
                           std::strcmp(face->style_name, "Bold") == 0;
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);

    Atlas atlas;
    bool ok = rightFace;
    if (!rightFace) std::fprintf(stderr, "fontgen: %s is not DejaVu Sans Mono Bold\n", fontPath.c_str());
    if (ok && FT_Set_Pixel_Sizes(face, 0, kPixelSize) != 0) {
        std::fprintf(stderr, "fontgen: cannot set the pixel size\n");
        ok = false;
    }
    if (ok) ok = renderGlyphs(face, atlas);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!ok) return 1;

    drawBlock(atlas);
    if (!checkLayout(atlas)) return 1;

    const std::string fontName = fontPath.substr(fontPath.find_last_of('/') + 1);
    if (!writeFile(argv[2], cppSource(atlas, fontName, major, minor, patch))) return 1;
    if (argc == 4 && !writeFile(argv[3], pgm(atlas))) return 1;
    return 0;
}
