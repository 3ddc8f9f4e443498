#include "plugin/Tarvido.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ffgl/Log.h"
#include "glload/GlLoader.h"
#include "lag/WatchPanel.h"

namespace tarvido {

std::atomic<uint32_t> instancesCreated{0};

Tarvido::Tarvido() : ffgl::CFFGLPlugin(false) {
    setMinInputs(1);
    setMaxInputs(1);
    setParamInfo(kPredictMs, "Predict ms", ffgl::FF_TYPE_STANDARD, 0.0f);
    setParamRange(kPredictMs, 0.0f, kPredictMaxMs);
    setParamInfo(kDelayMs, "Delay ms", ffgl::FF_TYPE_STANDARD, 0.0f);
    setParamRange(kDelayMs, 0.0f, kDelayMaxMs);
    setParamInfo(kLagTest, "Lag Test", ffgl::FF_TYPE_BOOLEAN, 0.0f);
    setParamInfo(kTestLevel, "Test Level", ffgl::FF_TYPE_STANDARD, 0.7f);
    setParamInfo(kShowInfo, "Show Info", ffgl::FF_TYPE_BOOLEAN, 0.0f);
    setParamInfo(kSmooth, "Smooth", ffgl::FF_TYPE_BOOLEAN, 1.0f);
    setParamInfo(kAutoPredict, "Auto Predict", ffgl::FF_TYPE_BOOLEAN, 0.0f);
    setParamInfo(kAlignCams, "Align Cams", ffgl::FF_TYPE_BOOLEAN, 0.0f);
    setParamInfo(kLagMs, "Lag ms", ffgl::FF_TYPE_STANDARD, 0.0f);
    setParamRange(kLagMs, 0.0f, kLagMaxMs);
    setParamInfo(kFineMotion, "Fine Motion", ffgl::FF_TYPE_BOOLEAN, 0.0f);
    setParamInfo(kLagWatch, "Lag Watch", ffgl::FF_TYPE_BOOLEAN, 0.0f);
    const uint32_t serial = instancesCreated.fetch_add(1);
    probePhase_ = probePhaseFor(serial);
    alignId_ = serial;
    // Spread over all 32 bits (an odd multiplier keeps every serial distinct).
    lag_.setInstanceKey((serial + 1u) * 0x9E3779B9u);
    // Another odd multiplier: the watch's code owes nothing to the flash
    // test's pattern of the same instance.
    watch_.setInstanceKey((serial + 1u) * 0x85EBCA6Bu);
}

// Only CPU state goes here; every GL object was released by deInitGL. An
// instance the host deletes leaves the camera group, and the other members
// line up again on their next frames.
Tarvido::~Tarvido() { alignGroup().publish(alignId_, std::nullopt); }

const char* Tarvido::getParameterDisplay(unsigned index) {
    formatParameterDisplay(params_, index, displayText_);
    return displayText_;
}

ffgl::FFResult Tarvido::setFloatParameter(unsigned index, float value) {
    Parameters next = params_;
    const SetResult r = setParameter(next, index, value);
    if (r == SetResult::Refused) return ffgl::FF_FAIL;
    // A new smoothing choice starts its probe from scratch.
    if (r == SetResult::SmoothChanged) smoothing_.resetProbe();
    // A user who moves "Predict ms" away from the measured value owns it now
    // (a host echoing the value it was told changes nothing): a watched loop
    // no longer sets it, only the next lag test does.
    if (index == kPredictMs && next.predictMs != params_.predictMs) predictSetByHand(autoPredict_);
    // A "Delay ms" moved by hand is the user's: an aligned delay on its way
    // there a frame at a time stops where the hand put it.
    if (index == kDelayMs && next.delayMs != params_.delayMs) align_.paced.active = false;
    // A lag slider moved by hand answers Lag Watch's advice.
    if ((index == kPredictMs && next.predictMs != params_.predictMs) ||
        (index == kDelayMs && next.delayMs != params_.delayMs) || (index == kLagMs && next.lagMs != params_.lagMs))
        watchFollow_.movedByHand();
    // A call soon after a host frame would draw that frame once more, decided
    // from the settings before this one (a host that starts the lag test right
    // after its last frame would see one more frame of the old mode). A host
    // that sends the values it already has, as some do on every frame, keeps
    // its preview a repeat.
    if (next != params_) endRepeat();
    params_ = next;
    // The other members see a new lag, prediction or membership at once
    // (numbers only); each acts on it in its own next frame.
    alignGroup().publish(alignId_, alignMembership());
    return ffgl::FF_SUCCESS;
}

ffgl::FFResult Tarvido::setTextParameter(unsigned, const char*) { return ffgl::FF_FAIL; }

float Tarvido::getFloatParameter(unsigned index) { return getParameter(params_, index); }

const char* Tarvido::getTextParameter(unsigned) { return ""; }

ffgl::FFResult Tarvido::initGL(const ffgl::FFGLViewportStruct* viewport) {
    if (glad_glGenTextures == nullptr || glad_glCreateShader == nullptr || glad_glGenSamplers == nullptr ||
        glad_glGenVertexArrays == nullptr || glad_glGenFramebuffers == nullptr)
        return ffgl::FF_FAIL;

    glGenVertexArrays(1, &pass_.vertexArray);
    const bool samplersMade = pass_.createSamplers();
    if (pass_.vertexArray == 0 || !samplersMade) {
        deInitGL();
        return ffgl::FF_FAIL;
    }

    PixelUploadBracket bracket;
    bracket.open();
    bool texturesMade = createHudFont(hud_) && createHudTextTextures(hud_);
    if (texturesMade) {
        texturesMade = pass_.fallbackTexture.create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4);
        if (texturesMade) {
            const unsigned char transparentBlack[4] = {0, 0, 0, 0};
            glBindTexture(GL_TEXTURE_2D, pass_.fallbackTexture.name);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, transparentBlack);
            glBindTexture(GL_TEXTURE_2D, 0);
            fillHudTextWithSpaces(hud_);  // also forgets the last uploaded text
        }
    }
    bracket.close();
    if (!texturesMade) {
        deInitGL();
        return ffgl::FF_FAIL;
    }

    if (!programs_.buildOutputPrograms()) {
        deInitGL();
        return ffgl::FF_FAIL;
    }

    readbacks_.createBuffers();
    gpuTimer_.setup();
    glActiveTexture(GL_TEXTURE0);

    glReady_ = true;
    if (viewport != nullptr) currentViewport = *viewport;
    return ffgl::FF_SUCCESS;
}

ffgl::FFResult Tarvido::deInitGL() {
    readbacks_.release();  // fences first, then the buffers
    analysis_.release();
    fine_.release();
    gain_.release();
    delay_.releaseRing();
    lag_.releaseGrid();
    watch_.release();
    programs_.release();
    releaseHudTextures(hud_);
    pass_.fallbackTexture.release();
    pass_.releaseSamplers();
    if (pass_.vertexArray != 0) glDeleteVertexArrays(1, &pass_.vertexArray);
    pass_.vertexArray = 0;
    gpuTimer_.release();
    lastFrame_ = DrawnFrame{};  // nothing drawn with these objects is drawn again
    glReady_ = false;
    return ffgl::FF_SUCCESS;
}

HudFigures Tarvido::hudFigures(double now) const {
    HudFigures f;
    f.predictMs = params_.predictMs;
    f.delayMs = params_.delayMs;
    f.smooth = params_.smooth;
    f.inputWidth = inputWidth_;
    f.inputHeight = inputHeight_;
    f.nowMs = now;
    f.renderIntervalMs = timing_.renderMedianMs;
    f.dropsIn10s = timing_.dropsIn10s;
    f.longestGapMs = timing_.longestGapMs;
    f.gpuMs = gpuTimer_.gpuMs;
    f.gpuTimerAvailable = gpuTimer_.gpuTimerAvailable;
    f.memoryBytes = memoryBytes_;
    f.buildState = static_cast<int>(programs_.lazyState);
    f.fineMotion = fine_.summary().drawing;
    const GainSummary gain = gain_.summary(now);
    f.gainKnown = gain.known;
    f.gainDb = gain.gainDb;
    f.gainLosing = gain.losing;
    f.lastAllocationFailureMs = analysis_.lastFailedAt;
    f.backoffUntilMs = smoothing_.backoffUntil;
    // Right after a reset the copies hold the estimate's starting point, not
    // the camera: until they settle the camera shows as not measured.
    const ArrivalSummary arrival = arrival_.summary();
    if (arrivalSettled(arrival)) {
        f.cameraIntervalMs = arrival.cameraIntervalMs;
        f.repeatShare = arrival.repeatShare;
    }
    const DelaySummary delay = delay_.summary();
    f.delayTooBig = delay.tooBig;
    f.delayLimited = delay.limited;
    f.delayShownMs = delay.shownMs;
    const LagSummary lag = lag_.summary();
    f.hasLagResult = lag.hasResult;
    f.lagMedianMs = lag.lagMedianMs;
    f.lagSpreadMs = lag.lagSpreadMs;
    f.sampleCount = lag.sampleCount;
    f.flashTestActive = lag.active;
    f.edgeCount = lag.edgeCount;
    f.noFlash = lag.noFlash;
    f.weakFlash = lag.weakFlash;
    f.lagGpuError = lag.gpuError;
    // A watched lag taken as a lag result counts as one for the automatic
    // prediction's figures, and the lag line shows it: without a lag test,
    // or where a follow took it after one.
    LagSummary result = lag;
    if (watchFollow_.resultFromWatch()) {
        result.hasResult = true;
        result.lagMedianMs = watchFollow_.resultMs();
    }
    f.lagFromWatch = watchFollow_.resultFromWatch();
    f.watchedResultMs = watchFollow_.resultMs();
    const AutoPredictFigures automatic =
        autoPredictFigures(autoPredict_, params_.autoPredict, result, kPredictMaxMs);
    f.predictFromLag = automatic.fromMeasurement;
    f.autoLagMs = automatic.lagMs;
    f.autoLagNotPredictedMs = automatic.notPredictedMs;
    const std::optional<AlignMember> self = alignMembership();
    // An aligned delay on its way a frame at a time is the alignment's.
    const AlignFigures aligned = alignFigures(params_.alignCams, self.value_or(AlignMember{}), alignGroup().view(),
                                              align_.paced.active ? align_.paced.targetMs : params_.delayMs,
                                              kDelayMaxMs);
    f.alignOn = aligned.active;
    f.alignMember = aligned.member;
    f.alignMembers = aligned.members;
    f.alignTargetMs = aligned.targetMs;
    f.alignDelayAsSet = aligned.delayAsAligned;
    f.alignRangeShortMs = aligned.shortMs;
    f.lagChangedSince = static_cast<int32_t>(lagValidity_.change());
    if (params_.lagWatch) {
        const WatchPanelLine line = watchPanelLine(watchFollow_.summary(),
                                                   watchFollow_.gpuRefused() && !watch_.created(),
                                                   watch_.renderTooSlow());
        f.watchLine = line.text;
        f.watchLineColor = static_cast<int>(line.color);
        if (watchFollow_.adviceDue()) {
            f.watchAdvice = watchFollow_.adviceText(params_.predictMs > 0.0f);
            // Confirmed after the chain changed: the watch has measured the
            // new chain, which says more than that it changed.
            f.watchAdviceOutranksChange = watchFollow_.confirmedAt(now) > lagChangedAt_;
        }
    }
    return f;
}

void Tarvido::stateReadback(const float values[8], uint32_t tagRun) { arrival_.consume(values, tagRun); }

void Tarvido::gridReadback(double tagTime, const float red[64]) { lag_.addGridSample(tagTime, red); }

void Tarvido::gainReadback(double tagTime, const float values[4], uint32_t way) {
    gain_.consume(tagTime, values, way);
}

void Tarvido::updateLagLabel() {
    if (lag_.updateLabel()) setParamDisplayName(kLagTest, lag_.label(), true);
}

void Tarvido::applyLagResult() {
    const LagSummary lag = lag_.summary();
    const std::optional<float> predict = takeLagResult(autoPredict_, params_.autoPredict, lag, kPredictMaxMs);
    const std::optional<float> lagMs = takeNewLagResult(align_.seenLagSerial, params_.alignCams, lag, kLagMaxMs);
    setFromLagResult(predict, lagMs);
}

void Tarvido::setFromLagResult(std::optional<float> predictMs, std::optional<float> lagMs) {
    if (predictMs) {
        params_.predictMs = *predictMs;
        notifyParamValue(kPredictMs);
    }
    if (lagMs) {
        params_.lagMs = *lagMs;
        notifyParamValue(kLagMs);
    }
    if (predictMs || lagMs) alignGroup().publish(alignId_, alignMembership());
}

LagConditions Tarvido::lagConditions() const {
    LagConditions c;
    // Right after a reset the copies hold the estimate's starting point, not
    // the camera: such a frame does not know the camera's interval.
    const ArrivalSummary arrival = arrival_.summary();
    if (arrivalSettled(arrival)) c.cameraIntervalMs = arrival.cameraIntervalMs;
    c.renderIntervalMs = timing_.renderMedianMs;
    c.inputWidth = inputWidth_;
    c.inputHeight = inputHeight_;
    return c;
}

void Tarvido::watchLagResult(double now, bool flashTest) {
    // Only a result measured here counts: a "Lag ms" restored with a show
    // has no chain to compare with. Every result, whatever the switches, since
    // the label shows it and the user may have set the sliders from it.
    if (takeNewLagResult(lagValidity_.seenLagSerial, true, lag_.summary(), kLagMaxMs)) {
        lagValidity_.newResult(lagConditions());
        return;
    }
    // The flash test is what the advice asks for; the chain is judged again
    // after it.
    if (flashTest || !lagValidity_.observe(lagConditions(), now)) return;
    lagChangedAt_ = now;
    ffgl::hostLog(("Qel Tarvido: " + lagChangeLogText(lagValidity_)).c_str());
}

std::optional<AlignMember> Tarvido::alignMembership() const {
    if (!params_.alignCams || !(params_.lagMs > 0.0f)) return std::nullopt;
    return AlignMember{params_.lagMs, params_.predictMs, watch_.watching()};
}

void Tarvido::alignToGroup() {
    // The group already holds this instance's figures: they are published
    // where they change (set parameter, a new lag result), so an instance
    // with the switch off takes no lock here.
    const std::optional<AlignMember> self = alignMembership();
    AlignState::Seen& seen = align_.group;
    if (!self) {
        if (seen.member) ffgl::hostLog("Qel Tarvido: Align Cams: this camera left the group");
        seen = AlignState::Seen{};
        return;
    }
    seen.member = true;
    const AlignView view = alignGroup().view();
    // A "Delay ms" moved by hand holds until the group changes again.
    if (view.generation == seen.generation) return;
    seen.generation = view.generation;
    const AlignDelay d = alignedDelay(view.targetMs, residualMs(*self), kDelayMaxMs);
    // During a watched show the group moves with the loops it measures:
    // every member's picture steps a frame at a time (paceAlignedDelay),
    // never by several at once, watched or not.
    if (takeAlignedDelay(align_.paced, view, d.delayMs, params_.delayMs)) {
        params_.delayMs = d.delayMs;
        notifyParamValue(kDelayMs);
    }
    const int32_t target = static_cast<int32_t>(std::lround(view.targetMs));
    if (view.members == seen.loggedMembers && target == seen.loggedTargetMs && d.delayMs == seen.loggedDelayMs)
        return;
    seen.loggedMembers = view.members;
    seen.loggedTargetMs = target;
    seen.loggedDelayMs = d.delayMs;
    char line[160];
    std::snprintf(line, sizeof line, "Qel Tarvido: Align Cams: %d camera%s at %d ms; this camera delayed %.0f ms%s",
                  static_cast<int>(view.members), view.members == 1 ? "" : "s", static_cast<int>(target),
                  static_cast<double>(d.delayMs), d.shortMs >= 0.5 ? " (short of the target)" : "");
    ffgl::hostLog(line);
}

void Tarvido::paceAlignedDelay(double now) {
    if (!align_.paced.active) return;
    if (!alignMembership()) {
        align_.paced.active = false;
        return;
    }
    const std::optional<float> next =
        stepAlignedDelay(align_.paced, now, params_.delayMs, timing_.renderMedianMs, kDelayMaxMs);
    if (!next) return;
    params_.delayMs = *next;
    notifyParamValue(kDelayMs);
}

void Tarvido::runLagWatch(double now, bool flashTest) {
    // A lag test's result is the reference from now on, whether or not the
    // watch runs: it is what the crew set the sliders from.
    watchFollow_.seeLagMeter(lag_.summary());

    // The flash test pauses the watch: the flashes would swamp the code, and
    // its result is what the watch is compared with afterwards.
    const bool wanted = params_.lagWatch && !flashTest;
    const bool wasWatching = watch_.watching();
    if (wanted) {
        // Made at the start, and again when a GL teardown took them from a
        // watch that runs on (the host set GL up anew).
        if (!watch_.created() && watchFollow_.mayCreate(now)) {
            const bool made = watch_.create();
            if (!made) watch_.release();
            watchFollow_.created(made, now);
        }
        if (watch_.created() && !watch_.watching()) {
            watch_.start(now, watchFollow_.nextSalt(now));
        } else if (!watch_.created() && watch_.watching()) {
            // Nothing could read the camera: no code is drawn for nobody.
            // The retry above starts it afresh once the records are made.
            watch_.stop(now);
        }
    } else if (watch_.watching()) {
        watch_.stop(now);
    }
    // The camera group paces every member's delay while any of them is
    // watched.
    if (watch_.watching() != wasWatching) alignGroup().publish(alignId_, alignMembership());

    hud_.watchCode = watch_.codeFor(now);
    if (!params_.lagWatch && watch_.idle(now)) {
        if (watch_.created()) watch_.release();
        watchFollow_.forgetGpuFailure();
    }

    // The follow: a watched lag taken as a lag result sets what a test's
    // result sets, only where the user asked for that and no hand set it.
    const bool following = watchMaySetPredict(autoPredict_, params_.autoPredict) || params_.alignCams;
    const WatchFollow::Frame frame = watchFollow_.observe(now, watch_.summary(now), following);
    if (!frame.logLine.empty()) ffgl::hostLog(("Qel Tarvido: " + frame.logLine).c_str());
    if (!frame.taken) return;
    setFromLagResult(takeWatchedLag(autoPredict_, params_.autoPredict, *frame.taken, kPredictMaxMs),
                     params_.alignCams ? predictionForLag(*frame.taken, kLagMaxMs) : std::nullopt);
}

}  // namespace tarvido
