// The host frame: decide what this frame does, run the stages in a fixed
// order, draw exactly one output pass, and hand the GL state back.

#include <algorithm>

#include "analysis/FrameAnalysis.h"
#include "motion/MotionField.h"
#include "motion/Warp.h"
#include "plugin/Tarvido.h"

namespace tarvido {

namespace {
constexpr double kResetGapMs = 250.0;
constexpr double kPanelRebuildMs = 250.0;

bool usableInput(const ffgl::ProcessOpenGLStruct& frame) {
    if (frame.numInputTextures == 0 || frame.inputTextures == nullptr) return false;
    const ffgl::FFGLTextureStruct* input = frame.inputTextures[0];
    return input != nullptr && input->Handle != 0 && input->Width != 0 && input->Height != 0;
}

bool sameViewport(const Viewport& a, const Viewport& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
}  // namespace

ModeRequest requestMode(const Parameters& p) {
    ModeRequest r;
    r.delayAmountMs = static_cast<double>(p.delayMs) - static_cast<double>(p.predictMs);
    if (p.lagTest) {
        r.mode = kModeFlashTest;
        return r;
    }
    if (r.delayAmountMs > 0.5)
        r.mode = kModeDelay;
    else if (r.delayAmountMs < -0.5)
        r.mode = kModePredict;
    else
        r.mode = kModePassThrough;
    r.predictionRequested = r.mode == kModePredict;
    return r;
}

SourceExtent sourceExtentOf(uint32_t width, uint32_t height, uint32_t hardwareWidth, uint32_t hardwareHeight) {
    if (hardwareWidth < width || hardwareHeight < height) return {};
    return {static_cast<float>(width) / static_cast<float>(hardwareWidth),
            static_cast<float>(height) / static_cast<float>(hardwareHeight)};
}

void Tarvido::restoreHostState(const Viewport& viewport, GLuint hostFramebuffer) {
    resetPassState(pass_);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
}

bool Tarvido::recordInput(const ffgl::FFGLTextureStruct& input) {
    if (input.Width != inputWidth_ || input.Height != inputHeight_ || inputFormat_ == 0 ||
        input.Handle != inputTexture_) {
        inputWidth_ = input.Width;
        inputHeight_ = input.Height;
        inputTexture_ = input.Handle;
        // A name the host never made a texture of would make every bind of
        // this frame fail and leave a GL error behind for the host. Checked
        // when the input changes; such a frame has no usable input.
        if (glIsTexture(input.Handle) != GL_TRUE) {
            inputFormat_ = 0;
            return false;
        }
    }
    // Read on every frame: a host may specify its texture anew under the same
    // name and size in another format (drivers reuse freed names). The level
    // query answers from the driver's own record, without waiting for the GPU.
    glActiveTexture(GL_TEXTURE15);
    glBindTexture(GL_TEXTURE_2D, input.Handle);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    inputFormat_ = format != 0 ? static_cast<uint32_t>(format) : GL_RGBA8;
    return true;
}

uint64_t Tarvido::computeMemoryBytes() const {
    return hudBytes(hud_) + lag_.grid().texture.bytes + delay_.bytes() + analysis_.bytes() + fine_.bytes() +
           gain_.bytes() + watch_.bytes();
}

ffgl::FFResult Tarvido::processOpenGL(const ffgl::ProcessOpenGLStruct* frame) {
    if (!glReady_ || frame == nullptr) return ffgl::FF_FAIL;
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    const Viewport viewport{v[0], v[1], v[2], v[3]};
    const GLuint hostFramebuffer = frame->HostFBO;
    try {
        return runFrame(*frame, viewport, hostFramebuffer);
    } catch (...) {
        // Whatever failed, the host gets its framebuffer and viewport back.
        restoreHostState(viewport, hostFramebuffer);
        return ffgl::FF_FAIL;
    }
}

bool Tarvido::analyse(GLuint input, SourceExtent extent, double now, double dt, bool motionWanted,
                      bool readbackEligible) {
    if (programs_.lazyState != LazyBuild::Built && programs_.lazyState != LazyBuild::Failed)
        programs_.buildNextLazy();
    if (!analysis_.ensure(static_cast<int>(inputWidth_), static_cast<int>(inputHeight_), now,
                          programs_.analysisProgramsReady()))
        return false;
    // A run of analysis restarts after any pause and after a long host frame:
    // what the state knew about the camera's rhythm no longer holds.
    const bool reset = !analysis_.analysedBefore || dt > kResetGapMs;
    if (reset) arrival_.startRun();
    analyseFrame(pass_, programs_, analysis_, input, extent, dt, reset, motionWanted);
    if (motionWanted) {
        runMotion(reset, now);
    } else {
        fine_.drewLastTick = false;
        gain_.skip();
    }
    analysis_.flowRanLastTick = motionWanted;
    // The CPU copy of the state is only needed by the panel and the smoothing
    // decision, and a copy every fourth tick is plenty for either.
    if (readbackEligible && arrival_.readbackDue())
        readbacks_.request(kStateReadback, analysis_.arrivalState[analysis_.current].framebuffer, 2, 1, now,
                           arrival_.analysisRuns);
    analysis_.analysedBefore = true;
    analysis_.lastAnalysisAt = now;
    return true;
}

void Tarvido::runMotion(bool reset, double now) {
    const bool fine = params_.fineMotion && fine_.prepare(analysis_, now);
    // Neither way's history means anything to the other.
    const bool restart = reset || fine != fine_.drewLastTick;
    if (fine)
        fine_.compute(pass_, programs_, analysis_, restart, smoothing_.predictionMs, now);
    else
        computeMotion(pass_, programs_, analysis_, restart, smoothing_.predictionMs);
    fine_.drewLastTick = fine;
    measurePredictionGain(!restart && analysis_.flowRanLastTick, now);
}

void Tarvido::measurePredictionGain(bool hasOld, double now) {
    gain_.measure(pass_, analysis_, fine_.drewLastTick ? &fine_.targets : nullptr, hasOld, now, readbacks_);
}

void Tarvido::releaseIdleOutputs(double now, int32_t mode) {
    if (mode != kModeDelay) delay_.releaseIfIdle(now);
    if (mode != kModeFlashTest && lag_.grid().framebuffer != 0 && !lag_.active()) lag_.releaseGrid();
    // The finer way's targets go with the analysis set, or after its idle
    // time once the finer way stopped running.
    if (!analysis_.allocated) {
        fine_.targets.release();
        gain_.targets.release();
    }
    fine_.targets.releaseIfIdle(now);
}

bool Tarvido::repeatsLastFrame(const ffgl::ProcessOpenGLStruct& frame, double now) const {
    if (!usableInput(frame)) return false;
    const ffgl::FFGLTextureStruct& input = *frame.inputTextures[0];
    return repeatsHostFrame(now - timing_.lastRenderAt, timing_.renderMedianMs, lastFrame_.picture,
                            InputPicture{input.Handle, input.Width, input.Height});
}

void Tarvido::endRepeat() { lastFrame_ = DrawnFrame{}; }

ffgl::FFResult Tarvido::redrawFrame(const ffgl::FFGLTextureStruct& input, const Viewport& viewport,
                                    GLuint hostFramebuffer, double now) {
    // The host frame's decision once more, into this call's viewport: no
    // interval, capture, analysis, read-back or flash switch of its own.
    glBindVertexArray(pass_.vertexArray);
    const SourceExtent extent = sourceExtentOf(input.Width, input.Height, input.HardwareWidth, input.HardwareHeight);
    updatePanel(now, viewport, lastFrame_.mode, lastFrame_.request);
    drawOutput(lastFrame_.mode, lastFrame_.request, input.Handle, extent, viewport, hostFramebuffer, now, true);
    restoreHostState(viewport, hostFramebuffer);
    return ffgl::FF_SUCCESS;
}

void Tarvido::updatePanel(double now, const Viewport& viewport, int32_t mode, const ModeRequest& request) {
    if (params_.showInfo) {
        const bool due = now - hudLastBuild_ >= kPanelRebuildMs || hudLastBuild_ > now || mode != hudLastMode_ ||
                         !sameViewport(viewport, hudLastViewport_);
        if (due) {
            buildHudText(hud_, hudFigures(now), viewport, mode, request.delayAmountMs, request.predictionRequested);
            hudLastBuild_ = now;
            hudLastMode_ = mode;
            hudLastViewport_ = viewport;
        }
    } else {
        hud_.layout.visible = false;
        hudLastMode_ = -1;
    }
}

void Tarvido::drawOutput(int32_t mode, const ModeRequest& request, GLuint input, SourceExtent extent,
                         const Viewport& viewport, GLuint hostFramebuffer, double now, bool again) {
    const int w = static_cast<int>(inputWidth_), h = static_cast<int>(inputHeight_);
    if (mode == kModeFlashTest) {
        if (again)
            lag_.drawFlashAgain(pass_, programs_, hud_, viewport, hostFramebuffer);
        else
            lag_.runFlashTest(pass_, programs_, hud_, readbacks_, input, extent, viewport, hostFramebuffer, now,
                              params_.testLevel);
    } else if (mode == kModePredict || mode == kModeSmooth) {
        // The analysis tick of a frame drawn again has flipped `current`
        // since; a copy of the records (not of the GL objects) points back at
        // the state that frame wrote.
        AnalysisTargets drawn = analysis_;
        if (again) drawn.current = 1 - drawn.current;
        if (fine_.drewLastTick)
            fine_.warp(pass_, hud_, drawn, input, extent, viewport, hostFramebuffer, w, h);
        else
            warpPass(pass_, programs_[Program::Warp], hud_, drawn, input, extent, viewport, hostFramebuffer, w, h,
                     smoothing_.predictionMs, MotionTuning{}.maxK);
    } else if (mode == kModeDelay) {
        const DelayInput delayInput{input, extent, w, h, inputFormat_};
        if (again) {
            delay_.drawAgain(pass_, programs_, hud_, delayInput, viewport, hostFramebuffer);
        } else {
            delay_.drawDelayed(pass_, programs_, hud_, delayInput, viewport, hostFramebuffer, now,
                               request.delayAmountMs, timing_.renderMedianMs);
            delay_.markUsed(now);
        }
    } else {
        outputCopy(pass_, programs_[Program::OutputCopy], hud_, input, extent, viewport, hostFramebuffer, w, h);
    }
}

ffgl::FFResult Tarvido::runFrame(const ffgl::ProcessOpenGLStruct& frame, const Viewport& viewport,
                                 GLuint hostFramebuffer) {
    const double now = clock();
    // A second call for the same host frame (a preview beside the output).
    if (repeatsLastFrame(frame, now)) return redrawFrame(*frame.inputTextures[0], viewport, hostFramebuffer, now);
    lastFrame_ = DrawnFrame{};
    const double dt = timing_.update(now);

    glBindVertexArray(pass_.vertexArray);
    readbacks_.collect(*this);
    const bool timed = gpuTimer_.collectAndStart(params_.showInfo);

    if (!usableInput(frame) || !recordInput(*frame.inputTextures[0])) {
        // Hidden for this frame only: the next frame with input builds it again.
        hud_.layout.visible = false;
        hudLastMode_ = -1;
        // Nothing to carry a code on.
        hud_.watchCode = WatchCodeDraw{};
        static const float kTransparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        solidColour(pass_, programs_[Program::SolidColour], hud_, kTransparent, viewport, hostFramebuffer);
        // A source that goes away must not keep the ring and the analysis
        // set, and their share of the process-wide limit, while it is away.
        releaseIdleOutputs(now, -1);
        analysis_.releaseIfIdle(now);
        // The camera group does not wait for this source to come back.
        alignToGroup();
        memoryBytes_ = computeMemoryBytes();
        restoreHostState(viewport, hostFramebuffer);
        return ffgl::FF_SUCCESS;
    }
    const ffgl::FFGLTextureStruct& input = *frame.inputTextures[0];
    const SourceExtent extent = sourceExtentOf(input.Width, input.Height, input.HardwareWidth, input.HardwareHeight);

    const ModeRequest request = requestMode(params_);

    // Flash test housekeeping: judge the edges whose window has closed and
    // label the test; the frame after a test stops it and labels it once more.
    if (request.mode == kModeFlashTest) {
        lag_.processEdges(now);
        updateLagLabel();
    } else {
        if (lag_.active()) lag_.stopTest();
        if (previousMode_ == kModeFlashTest) {
            lag_.processEdges(now);
            updateLagLabel();
        }
    }
    // "Auto Predict" and "Align Cams": a new lag result becomes the
    // prediction and the known lag (the host's sliders follow), and the camera
    // group's delay for this camera follows; both take effect from the next
    // host frame.
    applyLagResult();
    alignToGroup();
    paceAlignedDelay(now);
    // A result measured on another camera rate, render rate or input size:
    // the panel and the host log say so; nothing is changed by itself.
    watchLagResult(now, request.mode == kModeFlashTest);

    // Plan: which of analysis and motion this frame wants.
    const bool smoothingCandidate = request.mode == kModePassThrough && params_.smooth;
    bool analysisWanted = false;
    bool motionWanted = false;
    if (request.mode == kModePredict) {
        smoothing_.standDown(std::max(params_.predictMs - params_.delayMs, 0.0f));
        analysisWanted = motionWanted = true;
    } else if (smoothingCandidate) {
        const SmoothingPlan plan =
            planSmoothing(smoothing_, {now, timing_.renderMedianMs, arrival_.summary(), params_.showInfo,
                                       programs_.analysisProgramsReady() && analysis_.allocated, probePhase_});
        analysisWanted = plan.analysis;
        motionWanted = plan.motion;
    } else {
        smoothing_.standDown(0.0f);
        analysisWanted = params_.showInfo;
    }

    bool analysisTick = false;
    if (analysisWanted) {
        // The camera's interval comes back only when asked for: for the
        // panel, for smoothing, and for a lag result that watches the camera
        // (a crew that predicts with "Show Info" off would otherwise never
        // see the camera change under the result).
        const bool readback = params_.showInfo || smoothingCandidate || lagValidity_.watchesCamera();
        analysisTick = analyse(input.Handle, extent, now, dt, motionWanted, readback);
    } else if (analysis_.allocated) {
        arrival_.pause();
        analysis_.analysedBefore = false;
        analysis_.flowRanLastTick = false;
        if (smoothingCandidate) {
            // A probing candidate keeps the set warm for its next probe.
            analysis_.lastAnalysisAt = now;
        } else {
            analysis_.releaseIfIdle(now);
        }
    }

    int32_t mode = request.mode;
    if (mode == kModePredict && !analysisTick) mode = kModePassThrough;
    if (smoothingCandidate) mode = smoothing_.smoothEngaged && analysisTick ? kModeSmooth : kModePassThrough;

    // Lag Watch: the code this frame's output carries, and what the camera's
    // answer to the codes before it told.
    runLagWatch(now, request.mode == kModeFlashTest);

    updatePanel(now, viewport, mode, request);

    // Exactly one output pass.
    drawOutput(mode, request, input.Handle, extent, viewport, hostFramebuffer, now, false);
    // The watch reads this frame's camera picture behind the output pass:
    // on a renderer that rasterises in scenes, work issued before it would
    // split the frame's drawing (its grid's fence falls where the host's own
    // flush does anyway).
    watch_.readCamera(pass_, input.Handle, extent, now, hostFramebuffer);

    releaseIdleOutputs(now, mode);
    if (analysisTick) analysis_.current = 1 - analysis_.current;
    previousMode_ = mode;
    if (timed) gpuTimer_.end();
    memoryBytes_ = computeMemoryBytes();
    if (mode != kModeDelay) delay_.clearShown();
    lastFrame_ = DrawnFrame{InputPicture{input.Handle, input.Width, input.Height}, request, mode};
    restoreHostState(viewport, hostFramebuffer);
    return ffgl::FF_SUCCESS;
}

}  // namespace tarvido
