#include "motion/PredictionGain.h"

#include <cmath>

#include "gpu/TargetSet.h"
#include "motion/FineMotion.h"

namespace tarvido {

namespace {
constexpr ProgramFiles kGainFiles[2] = {
    {"gain_tiles.frag", false, ""},
    {"gain_sum.frag", false, ""},
};
// A copy every fourth measured tick: 15 a second in a 60 Hz host, each with
// the frames of its ticks. It shares the arrival state's two slots, whose
// copies are asked for every fourth analysis tick too: the gain's come two
// ticks after them, so each finds a slot free unless copies take more than
// two host frames to land.
constexpr uint32_t kReadbackEvery = 4;
constexpr uint32_t kReadbackPhase = 2;

GLuint textureOf(const RenderTarget& t) { return t.texture.name; }

template <class Targets>
auto members(Targets& t, int tilesW, int tilesH) {
    return [&t, tilesW, tilesH](auto&& f) {
        f(t.tiles, TargetShape{tilesW, tilesH, GL_RGBA32F, GL_RGBA, 0, 16});
        f(t.sum[0], TargetShape{1, 1, GL_RGBA32F, GL_RGBA, 0, 16});
        f(t.sum[1], TargetShape{1, 1, GL_RGBA32F, GL_RGBA, 0, 16});
    };
}
}  // namespace

bool GainTargets::ensure(const AnalysisTargets& set) {
    if (!set.allocated) return false;
    const int w = set.residualTiles.texture.width, h = set.residualTiles.texture.height;
    if (allocated && w == tilesW && h == tilesH) return true;
    release();
    if (!makeTargets(members(*this, w, h))) return false;
    allocated = true;
    ++made;
    tilesW = w;
    tilesH = h;
    return true;
}

void GainTargets::release() {
    releaseTargets(members(*this, 0, 0));
    allocated = false;
    tilesW = tilesH = 0;
}

uint64_t GainTargets::bytes() const { return allocated ? targetBytes(members(*this, 0, 0)) : 0; }

const ProgramFiles& gainProgramFiles(int index) { return kGainFiles[index]; }

bool GainPrograms::buildNext() {
    if (failed) return false;
    if (built < 2) {
        if (!linkProgram(built == 0 ? tiles : sum, kGainFiles[built], lookup)) {
            failed = true;
            return false;
        }
        ++built;
    }
    return built == 2;
}

void GainPrograms::release() {
    tiles.release();
    sum.release();
    built = 0;
    failed = false;
}

void PredictionGain::measure(PassResources& r, AnalysisTargets& set, const FineTargets* fine, bool hasOld,
                             double nowMs, Readbacks& readbacks) {
#if defined(TARVIDO_WITHOUT_LIVE_GAIN)
    // The benchmark's build without the gain, to pair frames with it against
    // frames without it: nothing is drawn, made or read back.
    (void)r, (void)set, (void)fine, (void)hasOld, (void)nowMs, (void)readbacks;
    return;
#endif
    if (!programs.ready()) {
        programs.buildNext();
        sumsRunOn_ = false;
        return;
    }
    if (!targets.ensure(set)) {
        sumsRunOn_ = false;
        return;
    }
    // A tick left out keeps the sums as they are: the next measured one adds
    // to them.
    if (!chosen()) return;
    const int c = set.current;
    const GainWay way = fine != nullptr ? GainWay::Fine : GainWay::Standard;
    // Sums of another way, of before a gap, or in targets just made belong
    // to no block.
    const bool restart = restartNext_ || !sumsRunOn_ || way != lastWay_ || targets.made != lastMade_;
    lastMade_ = targets.made;

    ShaderProgram& t = programs.tiles;
    bindTexture(r, 0, textureOf(set.luma[c]), 0);
    bindTexture(r, 1, textureOf(set.heldLuma[c]), r.mipNearestSampler);
    bindTexture(r, 2, textureOf(fine != nullptr ? fine->field[1 - c] : set.motion[1 - c]), 0);
    bindTexture(r, 3, fine != nullptr ? textureOf(fine->overall[1 - c]) : 0, 0);
    bindTexture(r, 4, textureOf(set.arrivalState[c]), 0);
    glUseProgram(t.program);
    glUniform1i(t.uniform("uCur"), 0);
    glUniform1i(t.uniform("uPrev"), 1);
    glUniform1i(t.uniform("uMotion"), 2);
    glUniform1i(t.uniform("uOverall"), 3);
    glUniform1i(t.uniform("uState"), 4);
    glUniform1i(t.uniform("uFine"), fine != nullptr ? 1 : 0);
    glUniform1i(t.uniform("uHasOld"), hasOld ? 1 : 0);
    glUniform1i(t.uniform("uBlock"), set.tileEdge);
    glUniform2f(t.uniform("uSize"), static_cast<float>(set.lumaW), static_cast<float>(set.lumaH));
    const FineTuning fineTuning;
    glUniform2f(t.uniform("uPersistRamp"), fineTuning.persistFrom, fineTuning.persistTo);
    drawPass(targets.tiles.framebuffer, targets.tilesW, targets.tilesH, t.program);

    ShaderProgram& s = programs.sum;
    bindTexture(r, 0, textureOf(targets.tiles), 0);
    const int from = newest_, to = 1 - newest_;
    bindTexture(r, 1, textureOf(targets.sum[from]), 0);
    glUseProgram(s.program);
    glUniform1i(s.uniform("uTiles"), 0);
    glUniform1i(s.uniform("uOld"), 1);
    glUniform1i(s.uniform("uRestart"), restart ? 1 : 0);
    drawPass(targets.sum[to].framebuffer, 1, 1, s.program);
    newest_ = to;

    sumsRunOn_ = true;
    lastWay_ = way;
    restartNext_ = false;
    if (cadence_++ % kReadbackEvery == kReadbackPhase)
        restartNext_ = readbacks.request(kGainReadback, targets.sum[to].framebuffer, 1, 1, nowMs,
                                         static_cast<uint32_t>(way));
}

bool PredictionGain::chosen() {
    if (share >= 1.0f) return true;
    draw_ ^= draw_ << 13;
    draw_ ^= draw_ >> 17;
    draw_ ^= draw_ << 5;
    return static_cast<float>(draw_ >> 8) * (1.0f / 16777216.0f) < share;
}

void PredictionGain::consume(double tagTime, const float values[4], uint32_t way) {
    // A count that is no number (a copy gone wrong) makes a block the meter drops.
    const float frames = values[2];
    const bool counted = std::isfinite(frames) && frames >= 0.0f && frames < 1.0e6f;
    meter.add(GainBlock{tagTime, static_cast<double>(values[0]), static_cast<double>(values[1]),
                        counted ? static_cast<int>(frames + 0.5f) : -1, way});
}

void PredictionGain::release() {
    targets.release();
    programs.release();
    sumsRunOn_ = false;
    restartNext_ = true;
}

}  // namespace tarvido
