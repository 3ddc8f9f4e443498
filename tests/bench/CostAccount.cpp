// The cost of one host frame in each mode, counted from the pass list: draws,
// mip generations, texture fetches per output pixel and per analysis texel,
// and the video memory the mode holds; printed next to the budgets the
// stages are designed to. Plain arithmetic, no GL: the pass list below is the
// one the frame driver runs (fetch counts read off the shaders, sizes from
// the same size rules the targets are made with).
//
// Run: bash scripts/bench.sh (or build/linux/tests/bench/tarvido_cost_account).

#include <cstdio>
#include <string>
#include <vector>

#include "delay/RingPlan.h"
#include "gpu/AnalysisTargets.h"
#include "gpu/GlTexture.h"
#include "motion/MotionField.h"

using namespace tarvido;

namespace {

// Where a pass draws: its size follows from the output, the analysis size,
// a flow level, or is fixed.
// The one-texel sum of the live gain reads every tile of a 384 x 216
// analysis (24 x 14) and its own texel of the tick before.
constexpr int kGainTilesRead = 24 * 14 + 1;

enum class At { Output, Input, Analysis, Level, Half, Tiles, Fixed };

struct Pass {
    std::string name;
    At at;
    double fetches;  // texture fetches per texel drawn
    int level = 0;   // At::Level
    int fw = 0, fh = 0;  // At::Fixed
    bool analysis = false;  // part of the analysis at 384 texels (counted per analysis texel)
};

struct Frame {
    int outW, outH;
    AnalysisSize a;
};

double texels(const Pass& p, const Frame& f) {
    switch (p.at) {
        case At::Output:
        case At::Input: return double(f.outW) * f.outH;
        case At::Analysis: return double(f.a.lumaW) * f.a.lumaH;
        case At::Level: return double(f.a.lumaW >> p.level) * (f.a.lumaH >> p.level);
        case At::Half: return double(f.a.lumaW / 2) * (f.a.lumaH / 2);
        case At::Tiles: return double(f.a.tileW) * f.a.tileH;
        case At::Fixed: return double(p.fw) * p.fh;
    }
    return 0;
}

// The analysis tick without motion: luma (16 bilinear taps of the input), the
// tile difference (a fetch pair per luma texel, counted at the luma size), the
// arrival state (2 x 1, the tile means plus its own two texels).
std::vector<Pass> analysisPasses(const Frame& f) {
    const int tiles = f.a.tileW * f.a.tileH;
    return {{"luma", At::Analysis, 16, 0, 0, 0, true},
            {"tile difference", At::Analysis, 2, 0, 0, 0, true},
            {"arrival state", At::Fixed, double(tiles + 2), 0, 2, 1, true}};
}

// The motion passes: hold, 4 packs (5 fetches), per level two flow steps
// (state, start, 25 packed and 25 bilinear luma fetches) and the 3 x 3
// median; residual (5), its block average (two passes reading every texel
// once), temporal (30), spatial (82) and the scatter at half size (291).
std::vector<Pass> motionPasses() {
    std::vector<Pass> v = {{"hold", At::Analysis, 2, 0, 0, 0, true}};
    for (int n = 0; n < kFlowLevels; ++n) v.push_back({"pack L" + std::to_string(n), At::Level, 5, n, 0, 0, true});
    for (int n = kFlowLevels - 1; n >= 0; --n) {
        v.push_back({"flow step 1 L" + std::to_string(n), At::Level, 52, n, 0, 0, true});
        v.push_back({"flow step 2 L" + std::to_string(n), At::Level, 52, n, 0, 0, true});
        v.push_back({"median L" + std::to_string(n), At::Level, 9, n, 0, 0, true});
    }
    v.push_back({"residual", At::Analysis, 5, 0, 0, 0, true});
    v.push_back({"block average, tiles", At::Tiles, 256, 0, 0, 0, true});
    v.push_back({"block average, one texel", At::Fixed, 0, 0, 1, 1, true});
    v.push_back({"temporal", At::Analysis, 30, 0, 0, 0, true});
    v.push_back({"spatial", At::Analysis, 82, 0, 0, 0, true});
    v.push_back({"scatter", At::Half, 291, 0, 0, 0, true});
    // The live prediction gain: per tile, every other texel of every other
    // row of its 16 x 16 (64), four fetches each (the motion, this frame's
    // luma and the frame before twice); then one texel reading every tile.
    v.push_back({"live gain, tiles", At::Tiles, 256, 0, 0, 0, true});
    v.push_back({"live gain, one texel", At::Fixed, double(kGainTilesRead), 0, 1, 1, true});
    return v;
}

// The finer way ("Fine Motion"): the standard flow, residual, its block
// average and the temporal pass, then this tick's field with its confidence
// (the 5 x 5 residual mean, the flow, the standard motion, the residual's
// frame mean, the state and the last field: 30), its block average, the
// spatial pass on it, and the forward mapping at the full analysis size (the
// state, the overall motion, its own motion and 17 start motions followed
// for 5 bilinear taps each: 88).
std::vector<Pass> fineMotionPasses() {
    std::vector<Pass> v;
    for (const Pass& p : motionPasses())
        if (p.name != "spatial" && p.name != "scatter") v.push_back(p);
    v.push_back({"fine confidence", At::Analysis, 30, 0, 0, 0, true});
    v.push_back({"block average of the field, tiles", At::Tiles, 256, 0, 0, 0, true});
    v.push_back({"block average of the field, one texel", At::Fixed, 0, 0, 1, 1, true});
    v.push_back({"spatial", At::Analysis, 82, 0, 0, 0, true});
    v.push_back({"fine scatter", At::Analysis, 88, 0, 0, 0, true});
    return v;
}

// The live prediction gain's targets: its tiles and its pair of sums, all
// four 32-bit channels.
uint64_t gainBytes(const AnalysisSize& a) {
    return textureBytes(a.tileW, a.tileH, 16, false) + 2 * textureBytes(1, 1, 16, false);
}

// The finer way's own targets: the field pair and the forward mapping at the
// analysis size, the field's tile means and its one-texel mean.
uint64_t fineBytes(const AnalysisSize& a) {
    return 3 * textureBytes(a.lumaW, a.lumaH, 8, false) + textureBytes(a.tileW, a.tileH, 8, false) +
           textureBytes(1, 1, 8, false);
}

struct Mode {
    const char* name;
    std::vector<Pass> passes;
    int mipGenerations;
    uint64_t bytes;
};

// Estimated bytes of the analysis target set, by the catalogue's formats.
uint64_t analysisBytes(const AnalysisSize& a) {
    const int w = a.lumaW, h = a.lumaH;
    uint64_t b = 0;
    b += 4 * textureBytes(w, h, 2, true);             // luma[2], heldLuma[2], R16F with mips
    b += 2 * textureBytes(2, 1, 16, false);           // arrivalState[2]
    b += 2 * textureBytes(w, h, 8, false);            // motion[2]
    b += textureBytes(w, h, 8, false);                // residual
    b += textureBytes(a.tileW, a.tileH, 4, false);    // tileDiff
    b += textureBytes(a.tileW, a.tileH, 8, false);    // residualTiles
    b += textureBytes(1, 1, 8, false);                // residualMean
    b += textureBytes(w, h, 8, false);                // motionSmooth
    b += textureBytes(w / 2, h / 2, 8, false);        // motionForward
    for (int n = 0; n < kFlowLevels; ++n) b += 3 * textureBytes(w >> n, h >> n, 8, false);  // pack, A, B
    return b;
}

void account(int outW, int outH, bool panel) {
    const Frame f{outW, outH, analysisSize(outW, outH)};
    const uint64_t aBytes = analysisBytes(f.a);
    const uint64_t frameBytes = textureBytes(outW, outH, 4, false);
    const RingDecision ring = decideRing(double(frameBytes), 0.0, 120.0, 1000.0 / 60.0);
    const uint64_t gridBytes = textureBytes(8, 8, 16, false) + 8 * 1024;  // grid and the read-back buffers
    const Pass output{"output copy", At::Output, 1};
    const Pass warp{"warp", At::Output, 3};
    // As the standard warp: the state, one bilinear fetch of the forward
    // field and one of the input.
    const Pass fineWarp{"fine warp", At::Output, 3};
    const Pass capture{"ring capture", At::Input, 1};
    const Pass grid{"flash grid 8 x 8", At::Fixed, 144, 0, 8, 8};
    const Pass solid{"solid colour", At::Output, 0};

    std::vector<Pass> analysis = analysisPasses(f);
    std::vector<Pass> motion = analysisPasses(f);
    for (const Pass& p : motionPasses()) motion.push_back(p);
    std::vector<Pass> fineMotion = analysisPasses(f);
    for (const Pass& p : fineMotionPasses()) fineMotion.push_back(p);
    const uint64_t mBytes = aBytes + gainBytes(f.a);
    const uint64_t fBytes = mBytes + fineBytes(f.a);
    auto with = [](std::vector<Pass> v, const Pass& p) {
        v.push_back(p);
        return v;
    };
    // With the panel on, every mode runs the analysis tick (the panel shows
    // the camera's figures, without the mip chains only motion needs); the
    // motion modes run it anyway, with both mip generations.
    const std::vector<Pass> none;
    const std::vector<Mode> modes = {
        {"pass-through", with(panel ? analysis : none, output), 0, panel ? aBytes : 0},
        {"predict", with(motion, warp), 2, mBytes},
        {"smooth (engaged)", with(motion, warp), 2, mBytes},
        {"predict + fine", with(fineMotion, fineWarp), 2, fBytes},
        {"smooth + fine (engaged)", with(fineMotion, fineWarp), 2, fBytes},
        {"delay 120 ms", with(with(panel ? analysis : none, capture), output), 0,
         frameBytes * uint64_t(ring.needed) + (panel ? aBytes : 0)},
        {"flash test", with(with(panel ? analysis : none, grid), solid), 0,
         gridBytes + (panel ? aBytes : 0)},
    };
    const double outPixels = double(outW) * outH, aTexels = double(f.a.lumaW) * f.a.lumaH;
    std::printf("\n%d x %d, panel %s (analysis %d x %d, tiles %d x %d)\n\n", outW, outH, panel ? "on" : "off",
                f.a.lumaW, f.a.lumaH, f.a.tileW, f.a.tileH);
    std::printf("| mode | draws | mip generations | fetches per output pixel | analysis fetches per analysis texel | "
                "estimated video MB |\n|---|---|---|---|---|---|\n");
    for (const Mode& m : modes) {
        double all = 0, inAnalysis = 0;
        for (const Pass& p : m.passes) {
            const double n = texels(p, f) * p.fetches;
            all += n;
            if (p.analysis) inAnalysis += n;
        }
        // The panel is drawn inside the output pass: no draw, no fetch
        // outside its rectangle, two inside.
        std::printf("| %s | %zu | %d | %.2f | %.1f | %.2f |\n", m.name, m.passes.size(), m.mipGenerations,
                    all / outPixels, inAnalysis / aTexels, m.bytes / (1024.0 * 1024.0));
    }
}

}  // namespace

int main() {
    std::printf("Cost account per host frame, counted from the pass list.\n");
    std::printf("Budgets: flow 17 draws + 1 mip generation, 25 + 25 fetches per flow step texel; finishing 4 draws + "
                "2 of the block average, scatter 289 taps at half size, spatial 81; warp 1 draw at output size, 2 "
                "fetches per pixel (plus one fetch of the state texel); luma 16 taps per analysis texel, difference "
                "2; delay one extra full-size pass; flash test one 8 x 8 pass of 144 taps; panel no extra pass.\n");
    for (const bool panel : {false, true}) {
        account(1280, 720, panel);
        account(1920, 1080, panel);
        account(3840, 2160, panel);
    }
    return 0;
}
