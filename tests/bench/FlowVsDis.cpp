// The plugin's optical flow next to OpenCV's DIS flow (presets ultrafast,
// fast and medium) on synthetic sequences of known motion at the analysis
// size, 384 x 216: global translation, rotation about the centre, and an
// object moving over a still background. Both see the same 8-bit luma
// frames; the table gives the average endpoint error against the true flow
// (texels, a 4 % border left out) and the time per frame (the plugin's with
// glFinish after the passes, on llvmpipe).
//
// Run: bash scripts/bench.sh (only built where OpenCV is installed).

#include <glad/gl.h>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis/FrameAnalysis.h"
#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"
#include "motion/MotionField.h"
#include "shaders/ShaderSources.h"
#include "support/EglContext.h"
#include "support/VirtualCamera.h"

using namespace tarvido;

namespace {

constexpr int kW = 384, kH = 216, kFrames = 24;

struct Flow2 {
    double x, y;
};

// A sequence: luma of frame k at a point, and the true flow at texel
// centre (x, y) from frame k - 1 to frame k (x right, y along the rows).
struct Sequence {
    const char* name;
    std::function<double(int k, double x, double y)> luma;
    std::function<Flow2(int k, double x, double y)> truth;
};

double tex(double x, double y, uint32_t seed) { return testsupport::sceneTexture(x, y, seed); }

std::vector<Sequence> sequences() {
    const double vx = 2.5, vy = -1.25;
    const double theta = 1.0 * M_PI / 180.0, cx = kW / 2.0, cy = kH / 2.0;
    const double ov = 3.0;  // object speed, texels per frame
    const double ow = kW / 3.0, oh = kH / 3.0, oy = (kH - oh) / 2.0, ox0 = kW / 6.0;
    return {
        {"translation (2.5, -1.25)", [=](int k, double x, double y) { return tex(x - vx * k, y - vy * k, 3); },
         [=](int, double, double) { return Flow2{vx, vy}; }},
        {"rotation 1 degree per frame",
         [=](int k, double x, double y) {
             const double a = -theta * k, dx = x - cx, dy = y - cy;
             return tex(cx + std::cos(a) * dx - std::sin(a) * dy, cy + std::sin(a) * dx + std::cos(a) * dy, 4);
         },
         // The point at p in frame k - 1 is at R(theta)(p - c) + c in frame k.
         [=](int, double x, double y) {
             const double dx = x - cx, dy = y - cy;
             return Flow2{std::cos(theta) * dx - std::sin(theta) * dy - dx,
                          std::sin(theta) * dx + std::cos(theta) * dy - dy};
         }},
        {"object over a still background",
         [=](int k, double x, double y) {
             const double ox = ox0 + ov * k;
             if (x >= ox && x < ox + ow && y >= oy && y < oy + oh) return 0.2 + 0.6 * tex(x - ox, y - oy, 8);
             return tex(x, y, 5);
         },
         [=](int k, double x, double y) {
             const double ox = ox0 + ov * (k - 1);
             const bool inside = x >= ox && x < ox + ow && y >= oy && y < oy + oh;
             return Flow2{inside ? ov : 0.0, 0.0};
         }},
    };
}

std::vector<uint8_t> frame8(const Sequence& s, int k) {
    std::vector<uint8_t> f(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double l = s.luma(k, x + 0.5, y + 0.5);
            f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::lround(std::clamp(l, 0.0, 1.0) * 255.0));
        }
    return f;
}

// Average endpoint error of a flow field (2 floats per texel) against the
// true flow, a 4 % border left out.
double endpointError(const Sequence& s, int k, const std::function<Flow2(int, int)>& flow) {
    const int bx = kW / 25, by = kH / 25;
    double sum = 0;
    int n = 0;
    for (int y = by; y < kH - by; ++y)
        for (int x = bx; x < kW - bx; ++x) {
            const Flow2 t = s.truth(k, x + 0.5, y + 0.5), f = flow(x, y);
            sum += std::hypot(f.x - t.x, f.y - t.y);
            ++n;
        }
    return sum / n;
}

struct Result {
    double epe = 0, ms = 0;
};

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Result runDis(const Sequence& s, const std::vector<std::vector<uint8_t>>& frames, int preset) {
    cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(preset);
    Result r;
    cv::Mat flow;
    for (int k = 1; k < kFrames; ++k) {
        const cv::Mat prev(kH, kW, CV_8UC1, const_cast<uint8_t*>(frames[k - 1].data()));
        const cv::Mat next(kH, kW, CV_8UC1, const_cast<uint8_t*>(frames[k].data()));
        const auto t0 = Clock::now();
        dis->calc(prev, next, flow);
        r.ms += msSince(t0);
        r.epe += endpointError(s, k, [&](int x, int y) {
            const cv::Vec2f v = flow.at<cv::Vec2f>(y, x);
            return Flow2{v[0], v[1]};
        });
    }
    r.epe /= kFrames - 1;
    r.ms /= kFrames - 1;
    return r;
}

// The plugin's flow as the frame driver runs it on every analysis tick of a
// new camera frame: luma and its mip chain written, the state saying "new
// frame", then every motion pass; the flow is flowA[0].
class PluginFlow {
public:
    bool setUp() {
        glGenVertexArrays(1, &res_.vertexArray);
        glBindVertexArray(res_.vertexArray);
        if (!res_.createSamplers()) return false;
        if (!res_.fallbackTexture.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4)) return false;
        for (Program p : {Program::Luma, Program::TileDiff, Program::State, Program::Hold, Program::Pack, Program::Flow, Program::Median, Program::Residual,
                          Program::Temporal, Program::Spatial, Program::Scatter, Program::Warp,
                          Program::BlockAverage}) {
            if (!linkProgram(programs_[p], programDescription(p))) return false;
        }
        return set_.ensure(kW, kH, 0.0, true) && set_.lumaW == kW && set_.lumaH == kH;
    }
    void tearDown() {
        resetPassState(res_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        set_.release();
        programs_.release();
        res_.fallbackTexture.release();
        res_.releaseSamplers();
        glDeleteVertexArrays(1, &res_.vertexArray);
    }

    // extraSteps > 0: a variant that is not the plugin's, for judging what a
    // longer refinement would buy: after the flow, that many more step 2 +
    // median pairs at level 0, then the finishing as the plugin runs it.
    Result run(const Sequence& s, const std::vector<std::vector<uint8_t>>& frames, int extraSteps = 0) {
        Result r;
        set_.flowRanLastTick = false;
        std::vector<float> luma(static_cast<size_t>(kW) * kH), flow(static_cast<size_t>(kW) * kH * 4);
        for (int k = 0; k < kFrames; ++k) {
            for (size_t i = 0; i < luma.size(); ++i) luma[i] = frames[k][i] / 255.0f;
            upload(set_.luma[set_.current], GL_RED, luma.data());
            generateMipmaps(set_.luma[set_.current].texture.name);
            const float state[8] = {0.0f, 40.0f, 1.0f, static_cast<float>(k + 1), 0.0f, 0.0f, 0.0f, 1.0f};
            upload(set_.arrivalState[set_.current], GL_RGBA, state);
            glFinish();
            const auto t0 = Clock::now();
            if (extraSteps == 0) {
                computeMotion(res_, programs_, set_, k == 0, 0.0f);
            } else {
                const bool hasOld = k > 0 && set_.flowRanLastTick;
                computeFlow(res_, programs_, set_, k == 0);
                for (int e = 0; e < extraSteps; ++e) {
                    flowStep2(res_, programs_[Program::Flow], set_, 0);
                    medianPass(res_, programs_[Program::Median], set_, 0);
                }
                residualPass(res_, programs_[Program::Residual], set_);
                blockAverage(res_, programs_[Program::BlockAverage], set_.residual, set_.residualTiles,
                             set_.residualMean);
                temporalPass(res_, programs_[Program::Temporal], set_, hasOld, MotionTuning{});
                spatialPass(res_, programs_[Program::Spatial], set_);
                scatterPass(res_, programs_[Program::Scatter], set_, 0.0f, MotionTuning{}.maxK);
            }
            glFinish();
            const double ms = msSince(t0);
            set_.flowRanLastTick = true;
            if (k > 0) {
                r.ms += ms;
                glBindFramebuffer(GL_FRAMEBUFFER, set_.flowA[0].framebuffer);
                glReadPixels(0, 0, kW, kH, GL_RGBA, GL_FLOAT, flow.data());
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                r.epe += endpointError(s, k, [&](int x, int y) {
                    const size_t i = (static_cast<size_t>(y) * kW + x) * 4;
                    return Flow2{flow[i], flow[i + 1]};
                });
            }
            set_.current = 1 - set_.current;
        }
        r.epe /= kFrames - 1;
        r.ms /= kFrames - 1;
        return r;
    }

    // Where the time of one analysis tick with motion goes: the same passes in
    // the order the frame driver runs them, each timed on its own with
    // glFinish before and after (on llvmpipe the GPU is the CPU, so this is
    // the pass's whole cost), averaged over `ticks` ticks of a moving
    // picture analysed from a 1920 x 1080 input.
    void breakdown(int ticks) {
        constexpr int inW = 1920, inH = 1080;
        GlTexture input;
        if (!input.create(inW, inH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4)) return;
        AnalysisTargets big;
        if (!big.ensure(inW, inH, 0.0, true)) return;
        std::vector<std::pair<std::string, double>> rows;
        double panelTickMs = 0;
        auto timed = [&](const std::string& name, const std::function<void()>& pass) {
            glFinish();
            const auto t0 = Clock::now();
            pass();
            glFinish();
            const double ms = msSince(t0);
            for (auto& row : rows)
                if (row.first == name) {
                    row.second += ms;
                    return;
                }
            rows.emplace_back(name, ms);
        };
        std::vector<uint8_t> picture(static_cast<size_t>(inW) * inH * 4);
        for (int k = 0; k < ticks + 1; ++k) {
            for (int y = 0; y < inH; ++y)
                for (int x = 0; x < inW; ++x) {
                    const auto v = static_cast<uint8_t>(255.0 * testsupport::sceneTexture(x - 6.0 * k, y, 3));
                    uint8_t* px = &picture[(static_cast<size_t>(y) * inW + x) * 4];
                    px[0] = px[1] = px[2] = v;
                    px[3] = 255;
                }
            glActiveTexture(GL_TEXTURE15);
            glBindTexture(GL_TEXTURE_2D, input.name);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, inW, inH, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            glActiveTexture(GL_TEXTURE0);
            if (k == 1) rows.clear();  // the first tick pays for compiling the shaders
            const bool reset = k == 0, hasOld = k > 0;
            // The tick the panel alone asks for (no mips, no motion), timed
            // apart; the full tick below writes the same targets again.
            glFinish();
            const auto p0 = Clock::now();
            analyseFrame(res_, programs_, big, input.name, SourceExtent{}, 16.7, reset, false);
            glFinish();
            if (k > 0) panelTickMs += msSince(p0);
            timed("luma, tile difference, arrival state, luma mips",
                  [&] { analyseFrame(res_, programs_, big, input.name, SourceExtent{}, 16.7, reset, true); });
            timed("hold + held mips", [&] {
                holdPass(res_, programs_[Program::Hold], big, reset);
                generateMipmaps(big.heldLuma[big.current].texture.name);
            });
            timed("4 packs", [&] {
                for (int n = 0; n < kFlowLevels; ++n) packPass(res_, programs_[Program::Pack], big, n);
            });
            for (int n = kFlowLevels - 1; n >= 0; --n) {
                const std::string l = " L" + std::to_string(n);
                const FlowInit init = n == kFlowLevels - 1 ? (hasOld ? kInitPrior : kInitZero) : kInitCoarser;
                timed("flow step 1" + l, [&] { flowStep1(res_, programs_[Program::Flow], big, n, init); });
                timed("flow step 2" + l, [&] { flowStep2(res_, programs_[Program::Flow], big, n); });
                timed("median" + l, [&] { medianPass(res_, programs_[Program::Median], big, n); });
            }
            timed("residual + block average", [&] {
                residualPass(res_, programs_[Program::Residual], big);
                blockAverage(res_, programs_[Program::BlockAverage], big.residual, big.residualTiles, big.residualMean);
            });
            timed("temporal", [&] { temporalPass(res_, programs_[Program::Temporal], big, hasOld, MotionTuning{}); });
            timed("spatial", [&] { spatialPass(res_, programs_[Program::Spatial], big); });
            timed("scatter", [&] { scatterPass(res_, programs_[Program::Scatter], big, 40.0f, MotionTuning{}.maxK); });
            big.flowRanLastTick = true;
            big.analysedBefore = true;
            big.current = 1 - big.current;
        }
        double total = 0;
        for (const auto& row : rows) total += row.second;
        std::printf("\nOne analysis tick with motion (input 1920 x 1080, analysis %d x %d), mean of %d ticks:\n\n",
                    big.lumaW, big.lumaH, ticks);
        std::printf("| pass | ms | share |\n|---|---|---|\n");
        for (const auto& row : rows)
            std::printf("| %s | %.2f | %.0f %% |\n", row.first.c_str(), row.second / ticks, 100.0 * row.second / total);
        std::printf("| all | %.2f | |\n", total / ticks);
        std::printf("\nThe analysis tick without mips or motion (what the panel alone runs in pass-through, delay "
                    "and flash test): %.2f ms\n", panelTickMs / ticks);
        resetPassState(res_);
        big.release();
        input.release();
    }

private:
    static void upload(const RenderTarget& t, GLenum format, const float* data) {
        glActiveTexture(GL_TEXTURE15);
        glBindTexture(GL_TEXTURE_2D, t.texture.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.texture.width, t.texture.height, format, GL_FLOAT, data);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }

    PassResources res_;
    ProgramSet programs_;
    AnalysisTargets set_;
};

}  // namespace

int main() {
    if (!testsupport::sharedContext().ok()) {
        std::fprintf(stderr, "no GL context: %s\n", testsupport::sharedContext().error().c_str());
        return 1;
    }
    PluginFlow plugin;
    if (!plugin.setUp()) {
        std::fprintf(stderr, "the flow programs or targets could not be made\n");
        return 1;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::printf("%d frames of %d x %d per sequence; endpoint error in texels, time in ms per frame\n\n", kFrames,
                kW, kH);
    std::printf("| sequence | plugin EPE | plugin ms | DIS ultrafast EPE | ms | DIS fast EPE | ms | DIS medium EPE | ms "
                "| variant: 2 more L0 steps EPE | ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Sequence& s : sequences()) {
        std::vector<std::vector<uint8_t>> frames;
        for (int k = 0; k < kFrames; ++k) frames.push_back(frame8(s, k));
        const Result p = plugin.run(s, frames);
        const Result u = runDis(s, frames, cv::DISOpticalFlow::PRESET_ULTRAFAST);
        const Result f = runDis(s, frames, cv::DISOpticalFlow::PRESET_FAST);
        const Result m = runDis(s, frames, cv::DISOpticalFlow::PRESET_MEDIUM);
        const Result v = plugin.run(s, frames, 2);
        std::printf("| %s | %.3f | %.2f | %.3f | %.2f | %.3f | %.2f | %.3f | %.2f | %.3f | %.2f |\n", s.name, p.epe,
                    p.ms, u.epe, u.ms, f.epe, f.ms, m.epe, m.ms, v.epe, v.ms);
    }
    plugin.breakdown(8);
    plugin.tearDown();
    return 0;
}
