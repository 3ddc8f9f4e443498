#pragma once
// One use of the effect in a host. The CPU layer (parameters, timing, the
// panel's CPU side) lives from construction to destruction; the GPU layer is
// made by initGL and removed by deInitGL, inside the host's GL context.

#include <atomic>
#include <cstdint>
#include <functional>

#include "align/AlignGroup.h"
#include "analysis/ArrivalTracker.h"
#include "delay/DelayRing.h"
#include "ffgl/Plugin.h"
#include "gpu/AnalysisTargets.h"
#include "gpu/Passes.h"
#include "gpu/Programs.h"
#include "gpu/Readback.h"
#include "hud/Hud.h"
#include "lag/LagMeter.h"
#include "lag/LagValidity.h"
#include "lag/LagWatch.h"
#include "motion/FineMotion.h"
#include "motion/PredictionGain.h"
#include "motion/Smoothing.h"
#include "plugin/AutoPredict.h"
#include "plugin/GpuTimer.h"
#include "plugin/Parameters.h"
#include "plugin/RenderTiming.h"
#include "plugin/WatchFollow.h"

namespace tarvido {

enum FrameMode : int32_t {
    kModePassThrough = 0,
    kModePredict = 1,
    kModeDelay = 2,
    kModeFlashTest = 3,
    kModeSmooth = 4,
};

// Count of instances constructed in this process (query instances included).
extern std::atomic<uint32_t> instancesCreated;

// What the driver decides from the parameters alone, before any GPU work.
struct ModeRequest {
    int32_t mode = kModePassThrough;
    double delayAmountMs = 0.0;  // "Delay ms" - "Predict ms", in double
    bool predictionRequested = false;
};
ModeRequest requestMode(const Parameters& p);

// What the last host frame with a picture decided, for a call that repeats it.
struct DrawnFrame {
    InputPicture picture;  // texture 0: the last host frame drew no picture
    ModeRequest request;
    int32_t mode = -1;     // its effective mode
};

// Used fraction of the host's input texture; (1, 1) when the hardware size is
// smaller than the picture (a host that reports nonsense gets the whole texture).
SourceExtent sourceExtentOf(uint32_t width, uint32_t height, uint32_t hardwareWidth, uint32_t hardwareHeight);

class Tarvido : public ffgl::CFFGLPlugin, private ReadbackSink {
public:
    Tarvido();
    ~Tarvido() override;

    ffgl::FFResult initGL(const ffgl::FFGLViewportStruct* viewport) override;
    ffgl::FFResult deInitGL() override;
    const char* getParameterDisplay(unsigned index) override;
    ffgl::FFResult setFloatParameter(unsigned index, float value) override;
    ffgl::FFResult setTextParameter(unsigned index, const char* value) override;
    float getFloatParameter(unsigned index) override;
    const char* getTextParameter(unsigned index) override;
    ffgl::FFResult processOpenGL(const ffgl::ProcessOpenGLStruct* frame) override;

    // The time source of every CPU-side timer: the monotonic clock unless a
    // test sets another one here.
    std::function<double()> clock = &steadyClockMs;

    // Read-only views for tests and the panel.
    const Parameters& parameters() const { return params_; }
    const SmoothingState& smoothing() const { return smoothing_; }
    SmoothingState& smoothing() { return smoothing_; }
    const RenderTiming& renderTiming() const { return timing_; }
    const GpuTimer& gpuTimer() const { return gpuTimer_; }
    const AnalysisTargets& analysisTargets() const { return analysis_; }
    const DelayRing& delayRing() const { return delay_; }
    DelayRing& delayRing() { return delay_; }
    const ProgramSet& programs() const { return programs_; }
    ProgramSet& programs() { return programs_; }
    const HudState& hud() const { return hud_; }
    const Readbacks& readbacks() const { return readbacks_; }
    uint32_t probePhase() const { return probePhase_; }
    bool glReady() const { return glReady_; }
    int32_t previousMode() const { return previousMode_; }
    uint32_t inputWidth() const { return inputWidth_; }
    uint32_t inputHeight() const { return inputHeight_; }
    uint32_t inputTexture() const { return inputTexture_; }
    uint32_t inputFormat() const { return inputFormat_; }
    uint64_t memoryBytes() const { return memoryBytes_; }
    const ArrivalTracker& arrival() const { return arrival_; }
    const LagMeter& lagMeter() const { return lag_; }
    const FineMotion& fineMotion() const { return fine_; }
    FineMotion& fineMotion() { return fine_; }
    const LagWatch& lagWatch() const { return watch_; }
    const WatchFollow& watchFollow() const { return watchFollow_; }

private:
    // Frame driver pieces (see FrameDriver.cpp).
    ffgl::FFResult runFrame(const ffgl::ProcessOpenGLStruct& frame, const Viewport& viewport, GLuint hostFramebuffer);
    // Records the input's size, name and format when they change; false when
    // the name is not a texture (the frame then has no usable input).
    bool recordInput(const ffgl::FFGLTextureStruct& input);
    // Step 13 of a frame that wants analysis: true when this frame is an
    // analysis tick (programs built, target set made, passes run).
    bool analyse(GLuint input, SourceExtent extent, double now, double dt, bool motionWanted, bool readbackEligible);
    // The motion of an analysis tick, the standard way or, with "Fine Motion"
    // on and its programs and targets ready, the finer one. A change of way
    // starts the motion afresh, as a reset tick does.
    void runMotion(bool reset, double now);
    // The live prediction gain of an analysis tick, after its motion: how the
    // way that ran would have done pushing the frame before one interval
    // against holding it (`hasOld` as for the motion's history).
    void measurePredictionGain(bool hasOld, double now);
    void restoreHostState(const Viewport& viewport, GLuint hostFramebuffer);
    uint64_t computeMemoryBytes() const;
    // Frees the delay ring and the flash grid when the frame's mode (-1: a
    // frame without a picture) does not use them and they have been idle for
    // their time.
    void releaseIdleOutputs(double now, int32_t mode);
    // Whether this call draws the last host frame once more (see
    // repeatsHostFrame); such a call runs redrawFrame instead of a frame.
    bool repeatsLastFrame(const ffgl::ProcessOpenGLStruct& frame, double now) const;
    // The next call decides afresh, whenever it comes: a parameter changed
    // since the last host frame, whose decision no longer holds.
    void endRepeat();
    ffgl::FFResult redrawFrame(const ffgl::FFGLTextureStruct& input, const Viewport& viewport,
                               GLuint hostFramebuffer, double now);
    // Step 15: rebuilds the panel when due.
    void updatePanel(double now, const Viewport& viewport, int32_t mode, const ModeRequest& request);
    // Step 16: the one output pass of `mode`; `again` draws what the last
    // host frame drew, with no capture, flash switch or grid.
    void drawOutput(int32_t mode, const ModeRequest& request, GLuint input, SourceExtent extent,
                    const Viewport& viewport, GLuint hostFramebuffer, double now, bool again);
    // Hands a changed lag label to the host as the display name of "Lag Test".
    void updateLagLabel();
    // With "Auto Predict" on, a new lag result sets "Predict ms", and with
    // "Align Cams" on it sets "Lag ms"; each tells the host through a value
    // event.
    void applyLagResult();
    // "Align Cams": when the process-wide group changed since the last look,
    // sets "Delay ms" to what lines this camera up with the others (a value
    // event) and writes one host log line. The instance's own figures reach
    // the group where they change: set parameter and applyLagResult.
    void alignToGroup();
    // Whether the lag result still fits the chain: a new result of this
    // session is remembered with the camera interval, render interval and
    // input size of this frame; outside the flash test, the chain is compared
    // with it, and one host log line says when it turns stale. Changes no
    // parameter.
    void watchLagResult(double now, bool flashTest);
    // "Lag Watch", before the output pass: starts and stops the watch with
    // the switch and the flash test (its GL records made on the way in and
    // freed once the code has faded out with the switch off), sets the code
    // the output pass draws, and acts on the figure: the host log, the
    // advice's hold and, where the user asked for it, "Predict ms" and "Lag
    // ms" as a new lag result sets them. Nothing of it runs while the switch
    // is off and the code has faded. The camera side (LagWatch::readCamera)
    // follows the output pass.
    void runLagWatch(double now, bool flashTest);
    // What a new lag result sets, the test's or a watched one taken as one:
    // "Predict ms" and "Lag ms" where given, each with its value event, and
    // the group told when either changed.
    void setFromLagResult(std::optional<float> predictMs, std::optional<float> lagMs);
    // "Align Cams" while any member of the group is watched: a "Delay ms"
    // the group asks for is approached by at most one host frame every half
    // second.
    void paceAlignedDelay(double now);
    // What this frame knows of the chain, from the stages' summaries.
    LagConditions lagConditions() const;
    // This instance's membership and figures as the group should see them.
    std::optional<AlignMember> alignMembership() const;
    // The figures the panel shows, gathered from the stages' summaries.
    HudFigures hudFigures(double now) const;

    // ReadbackSink: consumers join here as their stages arrive.
    void stateReadback(const float values[8], uint32_t tagRun) override;
    void gridReadback(double tagTime, const float red[64]) override;
    void gainReadback(double tagTime, const float values[4], uint32_t way) override;

    Parameters params_;
    char displayText_[kDisplayTextBytes] = {};
    uint32_t probePhase_ = 0;
    uint64_t alignId_ = 0;  // this instance's key in the align group
    bool glReady_ = false;

    // GPU layer.
    PassResources pass_;
    ProgramSet programs_;
    HudState hud_;
    Readbacks readbacks_;
    GpuTimer gpuTimer_;
    AnalysisTargets analysis_;
    LagMeter lag_;
    DelayRing delay_;
    FineMotion fine_;
    PredictionGain gain_;
    LagWatch watch_;

    // CPU layer.
    RenderTiming timing_;
    SmoothingState smoothing_;
    ArrivalTracker arrival_;
    AutoPredictState autoPredict_;
    AlignState align_;
    LagValidity lagValidity_;
    double lagChangedAt_ = 0.0;  // when the lag result turned stale
    // Everything about Lag Watch besides the stage: the summary, the
    // reference, the advice, the log and the GPU records' retry.
    WatchFollow watchFollow_;
    uint32_t inputWidth_ = 0, inputHeight_ = 0, inputTexture_ = 0, inputFormat_ = 0;
    int32_t previousMode_ = -1;
    double hudLastBuild_ = -1.0e12;
    int32_t hudLastMode_ = -1;
    Viewport hudLastViewport_{};
    uint64_t memoryBytes_ = 0;
    DrawnFrame lastFrame_;
};

}  // namespace tarvido
