// Lag Watch end to end, through the exported entry point only, as a host
// drives it: the plugin's output on an LED wall,
// a camera filming the wall in colour (the watch's code is a colour that
// leaves luma alone) with its own latency, rate, exposure, rolling shutter,
// noise and region of the picture, a scene beside the wall or none, and its
// pictures back as the plugin's input. The loop knows the true lag of every
// camera frame (from the host frame shown at its exposure's middle to the
// host frame that first received it: the lag test's quantity).
//
// Everything is read as a host sees it: the panel ("Show Info" on, read glyph
// by glyph from a second output of the same host frame over the whole
// framebuffer), the host log lines, parameter values and value events.
// "0 wrong figures" in every case: a figure, when given, is within one host
// frame (the lag test's own promise, at every camera rate; plus the half ms
// of its rounding) of the truth of a camera frame received while the figure
// could rest on it (its confirmation, as the panel's age says it, and the
// 8 s before: the long window, its run and the read-back). Virtual time
// throughout; the GL contract is checked after every call. Each case prints
// its figures on "[ measured ]" lines.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LedWallLoop.h"
#include "PanelReader.h"
#include "show/VideoCodec.h"
#include "support/HostSession.h"
#include "support/VirtualCamera.h"
#include "support/VirtualClock.h"

using namespace ffgl;
using namespace ledwall;
using namespace panelreader;
using testsupport::HostSession;
using testsupport::PluginLibrary;
using testsupport::VirtualClock;

namespace {

constexpr uint32_t kPredictMs = 0, kDelayMs = 1, kLagTest = 2, kShowInfo = 4, kSmooth = 5, kAutoPredict = 6,
                   kAlignCams = 7, kLagMs = 8, kLagWatch = 10;
constexpr uint32_t kParameterCount = 11;
// The loops run in a corner of the framebuffer; the panel is read from a
// second output of the same host frame over all of it.
constexpr GLint kCorner[4] = {kReadW - kOutputSize, 0, kOutputSize, kOutputSize};
// The wall in about a third of the camera's view (lower left).
constexpr Region kThirdOfView{0.0, 0.0, 0.58, 0.58};
// A figure rests on at most this much of the camera before its confirmation.
constexpr double kRestsOnMs = 8000.0;

// Latencies that give loops of 2, 3, 4, 5 and 7 host frames (33, 50, 67, 83
// and 117 ms) for the loop's 60 fps camera (its frames delivered 5 ms after
// a host frame); other cameras get other truths, which the loop measures.
constexpr double kLoop33 = 13.0, kLoop50 = 30.0, kLoop67 = 47.0, kLoop83 = 62.0, kLoop117 = 96.0;

// The host log, with the virtual time of each line and the instance whose
// call wrote it.
struct LogLine {
    double at;
    int who;
    std::string text;
};
std::vector<LogLine> gLog;
VirtualClock* gClock = nullptr;
int gSpeaker = -1;
void captureLog(const char* text) {
    gLog.push_back({gClock != nullptr ? gClock->now() : 0.0, gSpeaker, text != nullptr ? text : ""});
}
std::vector<LogLine> watchLogLines(int who = -2) {
    std::vector<LogLine> lines;
    for (const LogLine& l : gLog)
        if (l.text.find("Lag Watch") != std::string::npos && (who == -2 || l.who == who)) lines.push_back(l);
    return lines;
}
// The loop of a "... loop N ms" log line; -1 for a line without one.
int loggedLoop(const std::string& text) {
    const size_t at = text.find("loop ");
    int ms = -1;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "loop %d ms", &ms) != 1) return -1;
    return ms;
}

// A scene beside the wall: a coloured texture moving right (each channel its
// own), busy in the code's colour component.
std::array<double, 3> busyRoom(double u, double v, double tMs) {
    const double x = u * 64.0 - 0.03 * tMs, y = v * 48.0;
    return {testsupport::sceneTexture(x, y, 3), testsupport::sceneTexture(x, y, 5),
            testsupport::sceneTexture(x, y, 7)};
}
// What a camera that does not see the wall films: a coloured stage.
testsupport::CameraPicture stagePicture(double fps) {
    return [fps](int64_t index, int w, int h) {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        const double t = static_cast<double>(index) * 1000.0 / fps;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::array<double, 3> c = busyRoom((x + 0.5) / w, (y + 0.5) / h, t);
                uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
                for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>(std::clamp(std::lround(c[k] * 255.0), 0L, 255L));
                q[3] = 255;
            }
        return p;
    };
}

// The camera's picture through an H.264 encoder and decoder, frame by frame
// as a network camera streams it: the show's encoder (libx264, constant
// bitrate, no B-frames, zero latency, one thread) and FFmpeg's decoder, 4:2:0.
class H264RoundTrip {
public:
    ~H264RoundTrip() {
        if (scaler_ != nullptr) sws_freeContext(scaler_);
        av_frame_free(&frame_);
        avcodec_free_context(&decoder_);
    }
    bool open(int w, int h, double fps, double kbps, std::string& error) {
        show::EncoderSettings s;
        s.codec = "libx264";
        s.pixelFormat = AV_PIX_FMT_YUV420P;
        s.fps = fps;
        s.bitRate = static_cast<int64_t>(std::lround(kbps * 1000.0));
        s.gopSize = static_cast<int>(std::lround(fps));
        s.options = {{"preset", "veryfast"}, {"tune", "zerolatency"}, {"x264-params", "scenecut=0:bframes=0:threads=1"}};
        if (!encoder_.open(s, w, h, error)) return false;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (codec == nullptr) {
            error = "no H.264 decoder";
            return false;
        }
        decoder_ = avcodec_alloc_context3(codec);
        decoder_->thread_count = 1;
        decoder_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(decoder_, codec, nullptr) < 0) {
            error = "the H.264 decoder does not open";
            return false;
        }
        frame_ = av_frame_alloc();
        w_ = w;
        h_ = h;
        return true;
    }
    // One picture (RGBA8, rows bottom-up) replaced by its decoded self; the
    // previous decoded picture when the decoder gave none yet.
    void pass(std::vector<uint8_t>& rgba) {
        std::string error;
        bool got = false;
        const bool ok = encoder_.encode(
            &rgba,
            [&](AVPacket* packet) {
                bytes_ += packet->size;
                if (avcodec_send_packet(decoder_, packet) < 0) return false;
                while (avcodec_receive_frame(decoder_, frame_) == 0) {
                    convert();
                    got = true;
                }
                return true;
            },
            error);
        EXPECT_TRUE(ok) << error;
        ++frames_;
        if (got || !last_.empty()) rgba = last_;
    }
    double kbpsAt(double fps) const { return frames_ > 0 ? bytes_ * 8.0 * fps / frames_ / 1000.0 : 0.0; }

private:
    void convert() {
        scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                       static_cast<AVPixelFormat>(frame_->format), w_, h_, AV_PIX_FMT_RGBA,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
        last_.assign(static_cast<size_t>(w_) * h_ * 4, 255);
        uint8_t* planes[4] = {last_.data() + static_cast<size_t>(h_ - 1) * w_ * 4, nullptr, nullptr, nullptr};
        const int strides[4] = {-w_ * 4, 0, 0, 0};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    }
    show::VideoEncoder encoder_;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int w_ = 0, h_ = 0;
    int64_t bytes_ = 0, frames_ = 0;
    std::vector<uint8_t> last_;
};

// One panel reading.
struct Reading {
    double at = 0.0;
    std::string line;    // the watch's line ("" when the panel has none)
    bool figure = false;  // "WATCH N ms (+-S, A s)"
    int ms = 0, spread = 0, ageS = 0;
    std::string advice;  // "LAG MOVED ..." when the panel shows it
    std::string changed;  // "... CHANGED ..." (a stale lag result) when the panel shows it
};

// One instance in its loop, as the host sees it.
class Watched {
public:
    Watched(const PluginLibrary& lib, VirtualClock& clock, int id, double latencyMs, double fps, Region region,
            WallFilm film, int camW = kCameraWidth, int camH = kCameraHeight)
        : session(lib), id_(id), clock_(clock) {
        ok = session.instantiate(kReadW, kReadH);
        loop = std::make_unique<LedWallLoop>(session, clock, latencyMs, fps, region);
        loop->filmInColour(std::move(film));
        loop->changeCamera(fps, camW, camH);
        loop->drawInto(kCorner);
    }
    void render() {
        gSpeaker = id_;
        loop->render();
        gSpeaker = -1;
    }
    // The host frame just rendered once more into `viewport`.
    void drawAgain(const GLint* viewport) {
        gSpeaker = id_;
        loop->drawAgain(viewport);
        gSpeaker = -1;
    }
    // The panel of the host frame just rendered.
    void readPanelNow() {
        gSpeaker = id_;
        loop->drawAgain(nullptr);
        gSpeaker = -1;
        const PanelText p = readPanel(session.read(), kReadW, kOriginX, kOriginTop);
        Reading r;
        r.at = clock_.now();
        for (const std::string& l : p.lines) {
            if (l.rfind("WATCH", 0) == 0) r.line = l;
            if (l.find("LAG MOVED") != std::string::npos) r.advice = l;
            if (l.find("CHANGED") != std::string::npos) r.changed = l;
        }
        r.figure = std::sscanf(r.line.c_str(), "WATCH %d ms (+-%d, %d s)", &r.ms, &r.spread, &r.ageS) == 3;
        readings.push_back(r);
        lastPanel = p;
    }
    int id() const { return id_; }
    double cameraMs() const { return loop->cameraIntervalMs(); }

    HostSession session;
    std::unique_ptr<LedWallLoop> loop;
    std::vector<Reading> readings;
    PanelText lastPanel;
    bool ok = false;

private:
    int id_;
    VirtualClock& clock_;
};

// The median true lag of the camera frames received in [fromMs, toMs).
double truthIn(const Watched& w, double fromMs, double toMs) {
    std::vector<double> lags;
    for (const LedWallLoop::Received& r : w.loop->received())
        if (r.at >= fromMs && r.at < toMs) lags.push_back(r.lagMs);
    return lags.empty() ? -1.0 : median(lags);
}

// Distance from `ms` to the nearest truth of a frame received in [lo, hi].
double nearestTruth(const Watched& w, double ms, double lo, double hi) {
    double best = 1e300;
    for (const LedWallLoop::Received& r : w.loop->received())
        if (r.at >= lo && r.at <= hi) best = std::min(best, std::fabs(ms - r.lagMs));
    return best;
}

struct Verdict {
    int figures = 0;  // panel readings with a figure and log lines with a loop
    int wrong = 0;
    double worstMs = 0.0;
    std::string wrongText;
};

// A figure's tolerance (plus the half ms of its rounding): `ms`, or one
// camera interval where it is 0.
double toleranceOf(const Watched& w, double ms) { return (ms > 0.0 ? ms : w.cameraMs()) + 0.5; }

// Every figure the host was shown (panel readings and log lines of this
// instance) from `fromMs` on: right when within one host frame (or
// `toleranceMs`; 0: one camera interval) of a truth it may rest on.
Verdict judge(const Watched& w, double fromMs = -1e300, double toleranceMs = kHostFrameMs) {
    Verdict v;
    const double tolerance = toleranceOf(w, toleranceMs);
    auto one = [&](double ms, double confirmedLo, double confirmedHi, const std::string& what) {
        ++v.figures;
        const double d = nearestTruth(w, ms, confirmedLo - kRestsOnMs, confirmedHi);
        if (d < 1e299) v.worstMs = std::max(v.worstMs, d);
        if (!(d <= tolerance)) {
            ++v.wrong;
            char t[200];
            std::snprintf(t, sizeof t, "  %s (nearest truth %.1f ms away)\n", what.c_str(), d);
            v.wrongText += t;
        }
    };
    for (const Reading& r : w.readings) {
        if (!r.figure || r.at < fromMs) continue;
        char what[120];
        std::snprintf(what, sizeof what, "panel at %.1f s: %s", r.at / 1000.0, r.line.c_str());
        one(r.ms, r.at - 1000.0 * (r.ageS + 1), r.at - 1000.0 * r.ageS + 1.0, what);
    }
    for (const LogLine& l : watchLogLines(w.id())) {
        const int ms = loggedLoop(l.text);
        if (ms < 0 || l.at < fromMs) continue;
        char what[160];
        std::snprintf(what, sizeof what, "log at %.1f s: %s", l.at / 1000.0, l.text.c_str());
        one(ms, l.at, l.at, what);
    }
    return v;
}

// The first panel reading in [fromMs, toMs) whose figure is within one camera
// interval (or `toleranceMs`) of `truth`: seconds from `fromMs`, -1 when none.
double foundAfter(const Watched& w, double fromMs, double toMs, double truth, double toleranceMs = 0.0) {
    if (truth < 0.0) return -1.0;
    for (const Reading& r : w.readings)
        if (r.figure && r.at >= fromMs && r.at < toMs && std::fabs(r.ms - truth) <= toleranceOf(w, toleranceMs))
            return (r.at - fromMs) / 1000.0;
    return -1.0;
}

// The first figure: the host log's first "loop N ms" line of this instance
// in [fromMs, toMs) within one camera interval (or `toleranceMs`) of `truth`
// (the host frame it settled on), or the first such panel reading when that
// is earlier: seconds from `fromMs`, -1 when neither.
double firstFigure(const Watched& w, double fromMs, double toMs, double truth, double toleranceMs = 0.0) {
    double first = foundAfter(w, fromMs, toMs, truth, toleranceMs);
    for (const LogLine& l : watchLogLines(w.id())) {
        const int ms = loggedLoop(l.text);
        if (ms < 0 || l.at < fromMs || l.at >= toMs || !(std::fabs(ms - truth) <= toleranceOf(w, toleranceMs)))
            continue;
        const double s = (l.at - fromMs) / 1000.0;
        if (first < 0.0 || s < first) first = s;
        break;
    }
    return first;
}

// The spread of the figures shown in [fromMs, toMs): largest less smallest.
int figureSpread(const Watched& w, double fromMs, double toMs) {
    int lo = 1 << 30, hi = -(1 << 30);
    for (const Reading& r : w.readings)
        if (r.figure && r.at >= fromMs && r.at < toMs) {
            lo = std::min(lo, r.ms);
            hi = std::max(hi, r.ms);
        }
    return hi >= lo ? hi - lo : -1;
}

// Whether a line was read without a cell the reader could not tell (a
// glyph over the code's dither now and then reads as none).
bool readCleanly(const std::string& line) {
    return !line.empty() && std::none_of(line.begin(), line.end(), [](char c) { return c < ' '; });
}

// The newest advice read cleanly, or empty.
std::string newestAdvice(const Watched& w) {
    for (auto r = w.readings.rbegin(); r != w.readings.rend(); ++r)
        if (readCleanly(r->advice)) return r->advice;
    return {};
}

std::string readingsAround(const Watched& w, double fromMs, double toMs) {
    std::string s;
    for (const Reading& r : w.readings)
        if (r.at >= fromMs && r.at < toMs) {
            char t[120];
            std::snprintf(t, sizeof t, "  %.1f s [%s]%s\n", r.at / 1000.0, r.line.c_str(),
                          r.advice.empty() ? "" : (" + " + r.advice).c_str());
            s += t;
        }
    return s;
}

class LagWatchHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        // These cases draw tens of thousands of tiny host frames, each ended
        // by a read-back; llvmpipe's thread pool spends most of such a frame
        // waking and parking its threads (4 times the time on a busy machine
        // with one per core). One thread draws the same pixels. Only where
        // this process's GL context is not made yet (ctest runs each case in
        // a process of its own) and the environment does not say otherwise.
        setenv("LP_NUM_THREADS", "1", 0);
        ASSERT_TRUE(testsupport::sharedContext().ok());
        ASSERT_TRUE(VirtualClock::interposed());
        gLog.clear();
        gClock = &clock;
        lib.setLogCallback(&captureLog);
        startedMs_ = VirtualClock::realSteadyMs();
    }
    void TearDown() override {
        lib.setLogCallback(nullptr);
        gClock = nullptr;
        lib.callU(FF_DEINITIALISE);
        const double s = (VirtualClock::realSteadyMs() - startedMs_) / 1000.0;
        std::printf("[ measured ] %s: %.1f s of real time\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), s);
    }

    std::unique_ptr<Watched> make(double latencyMs, double fps, Region region, WallFilm film = {},
                                  int camW = kCameraWidth, int camH = kCameraHeight) {
        auto w = std::make_unique<Watched>(lib, clock, nextId_++, latencyMs, fps, region, std::move(film), camW, camH);
        EXPECT_TRUE(w->ok) << w->session.describeViolations();
        EXPECT_EQ(w->session.setParameter(kShowInfo, 1.0f), FF_SUCCESS);
        // A camera as fast as the host: smoothing has nothing to do, and its
        // probes would only cost time.
        EXPECT_EQ(w->session.setParameter(kSmooth, 0.0f), FF_SUCCESS);
        return w;
    }
    // Host frames for `ms` of every instance in `ws` (in that order, at the
    // same times), the panels read every `readEveryMs`.
    void run(const std::vector<Watched*>& ws, double ms, double readEveryMs = 500.0) {
        const int frames = static_cast<int>(std::lround(ms / kHostFrameMs));
        for (int i = 0; i < frames && !HasFatalFailure(); ++i) {
            for (Watched* w : ws) w->render();
            const double start = clock.now();
            if (previewAfterMs_ > 0.0) {
                // The host draws each frame a second time into a small
                // preview, a little later.
                static constexpr GLint kPreview[4] = {0, 0, kOutputSize / 2, kOutputSize / 2};
                clock.advance(previewAfterMs_);
                for (Watched* w : ws) w->drawAgain(kPreview);
            }
            if (start >= nextReadAt_) {
                for (Watched* w : ws) w->readPanelNow();
                nextReadAt_ = start + readEveryMs - 0.5 * kHostFrameMs;
            }
            clock.advance(kHostFrameMs - (clock.now() - start));
        }
    }
    // The same until `done` holds after a host frame, or `ms` has passed.
    template <typename Done>
    void runUntil(const std::vector<Watched*>& ws, double ms, Done done) {
        const double end = clock.now() + ms - 0.5 * kHostFrameMs;
        while (clock.now() < end && !HasFatalFailure() && !done()) run(ws, kHostFrameMs);
    }
    // The watch's host log lines of one instance: never two within a second.
    void expectLogPaced(const Watched& w) {
        const std::vector<LogLine> lines = watchLogLines(w.id());
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_GE(lines[i].at - lines[i - 1].at, 1000.0 - 1e-6) << lines[i - 1].text << " / " << lines[i].text;
    }
    void expectContractKept(const Watched& w) {
        EXPECT_TRUE(w.session.violations().empty()) << w.session.describeViolations();
    }

    PluginLibrary lib;
    VirtualClock clock;
    double nextReadAt_ = -1e300;
    double previewAfterMs_ = 0.0;
    int nextId_ = 0;
    double startedMs_ = 0.0;
};

// ------------------------------------------------------------ the camera table

struct CameraCase {
    const char* name;
    double fps;
    double exposureMs, readoutMs;
    bool busy;            // a scene beside the wall
    bool mustFind;        // the first figure in time (5 s quiet, 10 s busy) and each step within 10 s
    double h264Kbps = 0;  // the camera's picture through H.264 at this bitrate (0: not)
    int camW = kCameraWidth, camH = kCameraHeight;
    std::array<double, 3> latencies = {kLoop83, kLoop117, kLoop83};  // three stretches of 15 s
    Region region = kThirdOfView;
};

// The exposure most cases film with: half of a 60 fps camera's interval,
// about 1/120 s.
constexpr double kHalfShutterMs = 8.3;

// At 30 fps, exposures of 1/30 s whose edges fall on host frames' (the
// latency's 5 ms less a whole number of host frames puts them there):
// every exposure integrates two whole host frames.
constexpr double kWorstPhase30 = 55.0 + 1e-3, kWorstPhase30Later = 55.0 + 2000.0 / 60.0 + 1e-3;

const CameraCase kCameraCases[] = {
    {"60 fps quiet, half shutter: 83 -> 117 -> 83", 60, kHalfShutterMs, 0.0, false, true},
    {"60 fps busy scene beside the wall, half shutter", 60, kHalfShutterMs, 0.0, true, true},
    {"50 fps camera in a 60 Hz show", 50, 10.0, 0.0, false, false},
    {"30 fps camera, short shutter (1/120 s)", 30, kHalfShutterMs, 0.0, false, false},
    {"60 fps rolling shutter (read-out 0.9 interval)", 60, kHalfShutterMs, 15.0, false, false},
    {"30 fps, exposure 1/30 s at the worst phase", 30, 1000.0 / 30.0, 0.0, false, false, 0, kCameraWidth,
     kCameraHeight, {kWorstPhase30, kWorstPhase30Later, kWorstPhase30}},
    // The camera sees nothing but the wall, as for the lag test: the output
    // it shows is the camera's picture, so every loop comes back at 0.8 of
    // the one before over every cell.
    {"60 fps, the wall fills the camera's view (echo 0.8 per loop)", 60, kHalfShutterMs, 0.0, false, false, 0, kCameraWidth,
     kCameraHeight, {kLoop83, kLoop117, kLoop83}, kWholePicture},
    {"60 fps through H.264 at a network camera's bitrate (3 Mbit/s at 1080p, scaled)", 60, kHalfShutterMs, 0.0, false, false,
     3000.0 * 160 * 96 / (1920.0 * 1080.0), 160, 96},
    {"60 fps through H.264 at a generous bitrate (500 kbit/s at 160 x 96)", 60, kHalfShutterMs, 0.0, false, false, 500.0, 160,
     96},
};

TEST_F(LagWatchHost, CameraTableGivesTheLoopOrNoFigureNeverAWrongOne) {
    constexpr double kStretchMs = 15000.0;
    for (const CameraCase& c : kCameraCases) {
        SCOPED_TRACE(c.name);
        gLog.clear();
        WallFilm film;
        film.exposureMs = c.exposureMs;
        film.readoutMs = c.readoutMs;
        if (c.busy) film.room = busyRoom;
        std::shared_ptr<H264RoundTrip> h264;
        if (c.h264Kbps > 0.0) {
            h264 = std::make_shared<H264RoundTrip>();
            std::string error;
            ASSERT_TRUE(h264->open(c.camW, c.camH, c.fps, c.h264Kbps, error)) << error;
            film.afterShot = [h264](int64_t, std::vector<uint8_t>& p, int, int) { h264->pass(p); };
        }
        std::unique_ptr<Watched> w = make(c.latencies[0], c.fps, c.region, film, c.camW, c.camH);
        ASSERT_FALSE(HasFatalFailure());
        const double t0 = clock.now();
        ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
        // The step back down only where the case must find the steps in time.
        const int stretches = c.mustFind ? 3 : 2;
        for (int s = 0; s < stretches; ++s) {
            w->loop->setLatency(c.latencies[static_cast<size_t>(s)]);
            run({w.get()}, kStretchMs);
        }
        ASSERT_FALSE(HasFatalFailure());
        const Verdict v = judge(*w);
        double truth[3], found[3];
        int spread[3];
        for (int s = 0; s < 3; ++s) {
            if (s >= stretches) {
                truth[s] = found[s] = -1.0;
                spread[s] = -1;
                continue;
            }
            const double from = t0 + s * kStretchMs, to = from + kStretchMs;
            truth[s] = truthIn(*w, from + 1000.0, to);
            found[s] = firstFigure(*w, from, to, truth[s]);
            spread[s] = found[s] >= 0.0 ? figureSpread(*w, from + 1000.0 * found[s], to) : -1;
        }
        // The advice, per stretch: readings that show it, the last one's time
        // from the stretch's start and its text.
        int advice[3] = {0, 0, 0};
        double lastAdvice[3] = {-1.0, -1.0, -1.0};
        std::string adviceText;
        for (const Reading& r : w->readings) {
            if (r.advice.empty()) continue;
            const int s = std::clamp(static_cast<int>((r.at - t0) / kStretchMs), 0, 2);
            ++advice[s];
            lastAdvice[s] = (r.at - t0 - s * kStretchMs) / 1000.0;
            if (adviceText.empty()) adviceText = r.advice;
        }
        std::string logs;
        for (const LogLine& l : watchLogLines(w->id())) {
            char t[96];
            std::snprintf(t, sizeof t, " [%s @%.1f s]", l.text.c_str() + std::strlen("Qel Tarvido: "), (l.at - t0) / 1000.0);
            logs += t;
        }
        std::printf("[ measured ] %s: truth %.1f/%.1f/%.1f ms; first figure %.1f s, steps found %.1f s, %.1f s "
                    "(-1: none); spread of figures %d/%d/%d ms; %d figures shown, %d wrong, worst %.1f ms; "
                    "advice on %d/%d/%d readings (last at %.1f/%.1f/%.1f s) [%s]; log%s; last line [%s]%s\n",
                    c.name, truth[0], truth[1], truth[2], found[0], found[1], found[2], spread[0], spread[1],
                    spread[2], v.figures, v.wrong, v.worstMs, advice[0], advice[1], advice[2], lastAdvice[0],
                    lastAdvice[1], lastAdvice[2], adviceText.c_str(), logs.c_str(),
                    w->readings.empty() ? "" : w->readings.back().line.c_str(),
                    h264 ? (" ; H.264 at " + std::to_string(std::lround(h264->kbpsAt(c.fps))) + " kbit/s").c_str()
                         : "");
        EXPECT_EQ(v.wrong, 0) << v.wrongText << readingsAround(*w, t0, clock.now());
        if (c.mustFind) {
            EXPECT_GE(found[0], 0.0);
            EXPECT_LE(found[0], c.busy ? 10.0 : 5.0);
            for (int s = 1; s < 3; ++s) {
                EXPECT_GE(found[s], 0.0) << "step " << s;
                EXPECT_LE(found[s], 10.0) << "step " << s;
            }
        }
        expectLogPaced(*w);
        expectContractKept(*w);
    }
}

// ------------------------------------------------ what the venue's chain does

// What the figures are held to in a case of the chain table; every figure,
// whatever the case, within one host frame of the true loop.
enum class ChainExpect {
    Figure,       // nothing turns the code: a right figure within 10 s
    RightOrNone,  // the code comes back with its colour turned (or smeared beyond a promise to find it): the
                  // loop or no figure, never its echo
    FirstOrNone,  // two paths carry the code: the first loop or no figure, never the later path
};

struct ChainCase {
    const char* id;  // the row's test name
    const char* name;
    double latencyMs;
    double fps;
    ChainExpect expect;
    Region region = kThirdOfView;
    bool swapRedBlue = false;
    bool invert = false;
    double hueTurnDeg = 0.0;
    Region secondScreen = kNowhere;
    double repeatNoise = 0.0;  // code values
    double exposureMs = kHalfShutterMs;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// A wall in a quarter of the view (lower left), with room beside it for a
// second screen of half, the same and twice its area (upper right, right).
constexpr Region kQuarterOfView{0.0, 0.0, 0.5, 0.5};
constexpr Region kHalfTheWall{0.55, 0.55, 0.55 + 0.3536, 0.55 + 0.3536};
constexpr Region kAsTheWall{0.5, 0.5, 1.0, 1.0};
constexpr Region kTwiceTheWall{0.5, 0.0, 1.0, 1.0};
// Loops of 6 host frames (100 ms), 1 host frame (16.7 ms; a camera delivering
// 0.5 ms after its exposure's middle, 4.5 ms before the next host frame) and
// 29 host frames (483 ms: a loop of 475 ms, which a 60 Hz host counts in
// whole host frames, taken toward the range's 500 ms top).
constexpr double kLoop100 = 80.0, kLoop17 = 0.5, kLoop483 = 462.5;

// A row whose id begins with DISABLED_ gives a wrong figure, or none where
// one is due, on the correlator as it stands (one sign, the earliest peak
// left after folding, a floor of two host frames); each goes on as the
// correlator learns what the row needs.
const ChainCase kChainCases[] = {
    // The capture's channel order: the code's colour direction comes back
    // turned on every loop, so the second loop comes back as sent.
    {"CaptureSwapsRedAndBlue", "the capture delivers red and blue swapped (83 ms)", kLoop83, 60,
     ChainExpect::RightOrNone, kThirdOfView, true},
    {"CaptureSwapsRedAndBlueWallFillsTheView",
     "the capture delivers red and blue swapped, the wall fills the view (100 ms)", kLoop100, 60,
     ChainExpect::RightOrNone, kWholePicture, true},
    // An effect after the plugin, on the layer or the composition.
    {"EffectAfterThePluginInverts", "an effect after the plugin inverts its output (100 ms)", kLoop100, 60,
     ChainExpect::RightOrNone, kThirdOfView, false, true},
    {"EffectAfterThePluginInverts83", "an effect after the plugin inverts its output (83 ms)", kLoop83, 60,
     ChainExpect::RightOrNone, kThirdOfView, false, true},
    {"EffectAfterThePluginInvertsWallFillsTheView",
     "an effect after the plugin inverts its output, the wall fills the view (100 ms)", kLoop100, 60,
     ChainExpect::RightOrNone, kWholePicture, false, true},
    {"EffectAfterThePluginTurnsTheHue", "an effect after the plugin turns the hue 180 degrees (83 ms)",
     kLoop83, 60,
     ChainExpect::RightOrNone, kThirdOfView, false, false, 180.0},
    // A second screen on a chain 50 ms longer; the wall alone first.
    {"WallInAQuarterOfTheView", "the wall in a quarter of the view, no second screen (83 ms)", kLoop83, 60,
     ChainExpect::Figure, kQuarterOfView},
    {"SecondScreenHalfTheWall", "a second screen 50 ms later at half the wall's area (83 ms)", kLoop83, 60,
     ChainExpect::FirstOrNone, kQuarterOfView, false, false, 0.0, kHalfTheWall},
    {"SecondScreenAsTheWall", "a second screen 50 ms later at the wall's area (83 ms)", kLoop83, 60,
     ChainExpect::FirstOrNone, kQuarterOfView, false, false, 0.0, kAsTheWall},
    {"SecondScreenTwiceTheWall", "a second screen 50 ms later at twice the wall's area (83 ms)", kLoop83, 60,
     ChainExpect::FirstOrNone, kQuarterOfView, false, false, 0.0, kTwiceTheWall},
    {"SecondScreenHalfTheWall117", "a second screen 50 ms later at half the wall's area (117 ms)", kLoop117, 60,
     ChainExpect::FirstOrNone, kQuarterOfView, false, false, 0.0, kHalfTheWall},
    {"SecondScreenAsTheWall117", "a second screen 50 ms later at the wall's area (117 ms)", kLoop117, 60,
     ChainExpect::FirstOrNone, kQuarterOfView, false, false, 0.0, kAsTheWall},
    {"SecondScreenTwiceTheWall117", "a second screen 50 ms later at twice the wall's area (117 ms)",
     kLoop117, 60,
     ChainExpect::FirstOrNone, kQuarterOfView, false, false, 0.0, kTwiceTheWall},
    // A 30 fps camera through a scaler: every repeat its own noise, half the
    // sensor's grain. With an exposure of a whole camera interval the code's
    // changes are averaged over two host frames: the loop or none.
    {"Camera30fpsRepeatsNotBitExact", "a 30 fps camera whose repeats carry 3 code values of noise (67 ms)",
     kLoop67, 30, ChainExpect::Figure, kThirdOfView, false, false, 0.0, kNowhere, 3.0},
    {"Camera30fpsRepeatsNotBitExactLateInItsHostFrame",
     "a 30 fps camera whose repeats carry 3 code values of noise, filming 1.7 ms into a host frame (83 ms)", 70.0, 30,
     ChainExpect::Figure, kThirdOfView, false, false, 0.0, kNowhere, 3.0},
    {"Camera30fpsRepeatsNotBitExactExposure30",
     "a 30 fps camera whose repeats carry 3 code values of noise, exposure 1/30 s at the worst phase (83 ms)",
     kWorstPhase30, 30, ChainExpect::RightOrNone, kThirdOfView, false, false, 0.0, kNowhere, 3.0, 1000.0 / 30.0},
    {"Camera30fpsRepeatsNotBitExactExposure30At83",
     "a 30 fps camera whose repeats carry 3 code values of noise, exposure 1/30 s (83 ms)", kLoop83, 30,
     ChainExpect::RightOrNone, kThirdOfView, false, false, 0.0, kNowhere, 3.0, 1000.0 / 30.0},
    // The loop's range.
    {"LoopOfOneHostFrame", "a loop of one host frame (17 ms)", kLoop17, 60, ChainExpect::Figure},
    {"LoopOfTwoHostFrames", "a loop of two host frames (33 ms)", kLoop33, 60, ChainExpect::Figure},
    {"LoopOf475ms", "a loop of 29 host frames (483 ms)", kLoop483, 60, ChainExpect::Figure},
};

class LagWatchChainHost : public LagWatchHost, public ::testing::WithParamInterface<ChainCase> {};

// One loop for 15 s with "Lag Watch" on, the chain doing what the row says
// (a quiet room, a 1/120 s exposure): every figure on the panel and in the
// log within one host frame of the true loop (that of the wall, the first
// path, in the two-path rows), and where nothing turns the code or doubles
// its path, a right figure within 10 s.
TEST_P(LagWatchChainHost, GivesTheLoopWithinOneHostFrameOrNoFigure) {
    constexpr double kRunMs = 15000.0, kFigureWithinS = 10.0;
    const ChainCase& c = GetParam();
    WallFilm film{c.exposureMs};
    film.swapRedBlue = c.swapRedBlue;
    film.invertAfterPlugin = c.invert;
    film.hueTurnDeg = c.hueTurnDeg;
    film.secondScreen = c.secondScreen;
    film.repeatNoise = c.repeatNoise;
    std::unique_ptr<Watched> w = make(c.latencyMs, c.fps, c.region, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    const double t0 = clock.now();
    run({w.get()}, kRunMs);
    ASSERT_FALSE(HasFatalFailure());

    const double tolerance = kHostFrameMs;
    const double truth = truthIn(*w, t0 + 1000.0, clock.now());
    const Verdict v = judge(*w);
    const double first = firstFigure(*w, t0, clock.now(), truth, tolerance);
    // The figures seen, each with the number of panel readings showing it,
    // and the log's.
    std::map<int, int> shown;
    for (const Reading& r : w->readings)
        if (r.figure) ++shown[r.ms];
    std::string figures, logs;
    for (const auto& [ms, n] : shown) figures += " " + std::to_string(ms) + " ms x" + std::to_string(n);
    for (const LogLine& l : watchLogLines(w->id())) {
        char t[120];
        std::snprintf(t, sizeof t, " [%s @%.1f s]", l.text.c_str() + std::strlen("Qel Tarvido: "),
                      (l.at - t0) / 1000.0);
        logs += t;
    }
    std::printf("[ measured ] %s: truth %.1f ms; first right figure %.1f s (-1: none); panel figures:%s; %d "
                "figures, %d wrong (more than %.1f ms off), worst %.1f ms; log%s; last line [%s]\n",
                c.name, truth, first, figures.empty() ? " none" : figures.c_str(), v.figures, v.wrong, tolerance,
                v.worstMs, logs.c_str(), w->readings.empty() ? "" : w->readings.back().line.c_str());
    ASSERT_GT(truth, 0.0) << "the loop received no frame of its own wall";
    EXPECT_EQ(v.wrong, 0) << v.wrongText << readingsAround(*w, t0, clock.now());
    if (c.expect == ChainExpect::Figure) {
        EXPECT_GE(first, 0.0) << readingsAround(*w, t0, clock.now());
        EXPECT_LE(first, kFigureWithinS);
    }
    expectLogPaced(*w);
    expectContractKept(*w);
}

// The rows marked DISABLED_ run under an instantiation of that name, which
// the test runner (and the test list's discovery) leaves out unless asked.
std::vector<ChainCase> chainRows(bool disabled) {
    std::vector<ChainCase> rows;
    for (const ChainCase& c : kChainCases)
        if ((std::string(c.id).rfind("DISABLED_", 0) == 0) == disabled) rows.push_back(c);
    return rows;
}
std::string chainRowName(const ::testing::TestParamInfo<ChainCase>& info) { return info.param.id; }
INSTANTIATE_TEST_SUITE_P(Chain, LagWatchChainHost, ::testing::ValuesIn(chainRows(false)), chainRowName);
INSTANTIATE_TEST_SUITE_P(DISABLED_Chain, LagWatchChainHost, ::testing::ValuesIn(chainRows(true)), chainRowName);

// ------------------------------------------------------------ the wall away

TEST_F(LagWatchHost, WallOutOfViewForFiveMinutesSaysNothing) {
    WallFilm film{kHalfShutterMs};
    film.room = busyRoom;
    std::unique_ptr<Watched> w = make(kLoop83, 60, kNowhere, film, 32, 24);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    run({w.get()}, 300000.0, 5000.0);
    ASSERT_FALSE(HasFatalFailure());
    int figures = 0, advice = 0;
    for (const Reading& r : w->readings) {
        figures += r.figure ? 1 : 0;
        advice += r.advice.empty() ? 0 : 1;
    }
    const std::vector<LogLine> logs = watchLogLines();
    std::printf("[ measured ] wall out of view 300 s: %zu readings, %d with a figure, %d with advice, %zu log lines; "
                "panel at 5 s [%s], at the end [%s]\n",
                w->readings.size(), figures, advice, logs.size(),
                w->readings.size() > 1 ? w->readings[1].line.c_str() : "", w->readings.back().line.c_str());
    EXPECT_EQ(figures, 0);
    EXPECT_EQ(advice, 0);
    EXPECT_TRUE(logs.empty()) << logs.front().text;
    EXPECT_EQ(w->readings.back().line, "WATCH: NO CODE SEEN");
    expectContractKept(*w);
}

// ------------------------------------------------------- a cut on the mixer

TEST_F(LagWatchHost, CutToACameraThatDoesNotSeeTheWallAndBack) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> w = make(kLoop83, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    const double t0 = clock.now();
    run({w.get()}, 20000.0);
    const double cutAt = clock.now();
    w->loop->filmInstead(stagePicture(60));
    run({w.get()}, 20000.0);
    const double backAt = clock.now();
    w->loop->filmInstead(nullptr);
    run({w.get()}, 20000.0);
    ASSERT_FALSE(HasFatalFailure());

    const Verdict v = judge(*w);
    const double truth = truthIn(*w, t0 + 1000.0, cutAt);
    const double first = firstFigure(*w, t0, cutAt, truth);
    const double again = firstFigure(*w, backAt, clock.now(), truthIn(*w, backAt + 1000.0, clock.now()));
    // While the input shows a stage without the wall, nothing new is
    // confirmed: every figure shown rests on a confirmation before the cut.
    int confirmedDuringCut = 0;
    for (const Reading& r : w->readings)
        if (r.figure && r.at >= cutAt && r.at < backAt && r.at - 1000.0 * r.ageS > cutAt + kRestsOnMs)
            ++confirmedDuringCut;
    std::string lines;
    for (const LogLine& l : watchLogLines()) lines += " [" + l.text + " @" + std::to_string(lround(l.at - t0)) + " ms]";
    std::printf("[ measured ] cut away for 20 s and back: truth %.1f ms, first figure %.1f s, found again %.1f s after "
                "the cut back; %d figures shown, %d wrong, worst %.1f ms; panel at the end of the cut [%s]; "
                "confirmations during the cut %d; log%s\n",
                truth, first, again, v.figures, v.wrong, v.worstMs,
                [&] {
                    std::string s;
                    for (const Reading& r : w->readings)
                        if (r.at < backAt) s = r.line;
                    return s;
                }()
                    .c_str(),
                confirmedDuringCut, lines.c_str());
    EXPECT_EQ(v.wrong, 0) << v.wrongText << readingsAround(*w, t0, clock.now());
    EXPECT_EQ(confirmedDuringCut, 0);
    EXPECT_GE(first, 0.0);
    EXPECT_LE(first, 5.0);
    EXPECT_GE(again, 0.0);
    EXPECT_LE(again, 10.0);
    expectLogPaced(*w);
    expectContractKept(*w);
}

// ------------------------------------------ two instances, one wall between

TEST_F(LagWatchHost, TwoInstancesEachFindTheirOwnLoopOnlyWhileOnTheWall) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> a = make(kLoop83, 60, kThirdOfView, film);
    std::unique_ptr<Watched> b = make(kLoop117, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(a->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    ASSERT_EQ(b->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    // The wall shows A, then B, then A again; both cameras film it.
    const double t0 = clock.now();
    a->loop->showOnWall(nullptr);
    b->loop->showOnWall(a->loop.get());
    run({a.get(), b.get()}, 15000.0);
    const double t1 = clock.now();
    a->loop->showOnWall(b->loop.get());
    b->loop->showOnWall(nullptr);
    run({a.get(), b.get()}, 15000.0);
    const double t2 = clock.now();
    a->loop->showOnWall(nullptr);
    b->loop->showOnWall(a->loop.get());
    run({a.get(), b.get()}, 15000.0);
    const double t3 = clock.now();
    ASSERT_FALSE(HasFatalFailure());

    const Verdict va = judge(*a), vb = judge(*b);
    const double truthA = truthIn(*a, t0 + 1000.0, t1), truthB = truthIn(*b, t1 + 1000.0, t2);
    const double aFirst = firstFigure(*a, t0, t1, truthA), bFound = firstFigure(*b, t1, t2, truthB);
    const double aAgain = firstFigure(*a, t2, t3, truthIn(*a, t2 + 1000.0, t3));
    // Off the wall, no new confirmation beyond what the windows before may
    // still hold.
    auto confirmedOff = [&](const Watched& w, double from, double to) {
        int n = 0;
        for (const Reading& r : w.readings)
            if (r.figure && r.at >= from && r.at < to && r.at - 1000.0 * r.ageS > from + kRestsOnMs) ++n;
        return n;
    };
    const int aOff = confirmedOff(*a, t1, t2), bOff = confirmedOff(*b, t0, t1) + confirmedOff(*b, t2, t3);
    std::printf("[ measured ] two instances, one wall: A truth %.1f ms, found %.1f s, again %.1f s after its return "
                "(%d figures, %d wrong, worst %.1f ms, %d confirmed off the wall); B truth %.1f ms, found %.1f s "
                "after it came on (%d figures, %d wrong, worst %.1f ms, %d confirmed off the wall)\n",
                truthA, aFirst, aAgain, va.figures, va.wrong, va.worstMs, aOff, truthB, bFound, vb.figures, vb.wrong,
                vb.worstMs, bOff);
    EXPECT_EQ(va.wrong, 0) << va.wrongText << readingsAround(*a, t0, t3);
    EXPECT_EQ(vb.wrong, 0) << vb.wrongText << readingsAround(*b, t0, t3);
    EXPECT_EQ(aOff, 0) << readingsAround(*a, t1, t2);
    EXPECT_EQ(bOff, 0) << readingsAround(*b, t0, t1) << readingsAround(*b, t2, t3);
    EXPECT_GE(aFirst, 0.0);
    EXPECT_LE(aFirst, 5.0);
    EXPECT_GE(bFound, 0.0);
    EXPECT_LE(bFound, 10.0);
    EXPECT_GE(aAgain, 0.0);
    EXPECT_LE(aAgain, 10.0);
    expectLogPaced(*a);
    expectLogPaced(*b);
    expectContractKept(*a);
    expectContractKept(*b);
}

// ---------------------------------------------- the flash test and the watch

TEST_F(LagWatchHost, FlashTestAndWatchAgreeAndTheWatchPausesForTheTest) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> w = make(kLoop83, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    const double t0 = clock.now();
    run({w.get()}, 12000.0);
    const Reading before = w->readings.back();
    const double testAt = clock.now();
    ASSERT_EQ(w->session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
    run({w.get()}, 8000.0);
    const double testEnd = clock.now();
    ASSERT_EQ(w->session.setParameter(kLagTest, 0.0f), FF_SUCCESS);
    run({w.get()}, 12000.0);
    ASSERT_FALSE(HasFatalFailure());

    const int label = labelledLag(w->loop->label());
    const double truth = truthIn(*w, t0 + 1000.0, clock.now());
    // While the test runs the panel has no watch line (the watch is off);
    // after it the watch starts again.
    int watchLinesDuringTest = 0;
    bool startingAfter = false;
    for (const Reading& r : w->readings) {
        if (r.at >= testAt + 100.0 && r.at < testEnd) watchLinesDuringTest += r.line.empty() ? 0 : 1;
        if (r.at >= testEnd && r.line == "WATCH STARTING") startingAfter = true;
    }
    const Reading after = w->readings.back();
    const double again = firstFigure(*w, testEnd, clock.now(), truth);
    int advice = 0;
    for (const Reading& r : w->readings) advice += r.advice.empty() ? 0 : 1;
    const Verdict v = judge(*w);
    std::printf("[ measured ] flash test and watch on one loop: truth %.1f ms, label [%s], watch before [%s], after "
                "[%s] (found again %.1f s after the test), %d watch lines while the test ran, %d readings with advice, "
                "%d figures, %d wrong\n",
                truth, w->loop->label().c_str(), before.line.c_str(), after.line.c_str(), again, watchLinesDuringTest,
                advice, v.figures, v.wrong);
    ASSERT_GE(label, 0) << w->loop->label();
    ASSERT_TRUE(before.figure) << before.line;
    ASSERT_TRUE(after.figure) << after.line;
    EXPECT_NEAR(before.ms, label, w->cameraMs());
    EXPECT_NEAR(after.ms, label, w->cameraMs());
    EXPECT_EQ(watchLinesDuringTest, 0) << readingsAround(*w, testAt, testEnd);
    EXPECT_TRUE(startingAfter) << readingsAround(*w, testEnd, clock.now());
    EXPECT_GE(again, 0.0);
    EXPECT_LE(again, 10.0);
    EXPECT_EQ(advice, 0);
    EXPECT_EQ(v.wrong, 0) << v.wrongText;
    expectContractKept(*w);
}

// ------------------------------------------------------------ the follow

// "Auto Predict" on: the first steady watched lag is taken as a lag result
// and sets "Predict ms"; a step of the loop sets it again, with the value
// event, as a new lag result does (up to the slider's 80 ms: a 50 ms loop
// stepping to 83 ms).
TEST_F(LagWatchHost, AutoPredictFollowsAStep) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> w = make(kLoop50, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kAutoPredict, 1.0f), FF_SUCCESS);
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    const double t0 = clock.now();
    // Predicting costs the software renderer most of the case's time: each
    // stretch ends a second after "Predict ms" was set (15 s at most).
    auto predictSetAfter = [&](size_t events) {
        return [&, events] {
            const auto& e = w->loop->valueEvents();
            for (size_t i = events; i < e.size(); ++i)
                if (e[i].parameter == kPredictMs && clock.now() - e[i].at >= 1000.0) return true;
            return false;
        };
    };
    runUntil({w.get()}, 15000.0, predictSetAfter(0));
    const double stepAt = clock.now();
    const size_t eventsBefore = w->loop->valueEvents().size();
    w->loop->setLatency(kLoop83);
    runUntil({w.get()}, 15000.0, predictSetAfter(eventsBefore));
    ASSERT_FALSE(HasFatalFailure());

    const double truthBefore = truthIn(*w, t0 + 1000.0, stepAt), truthAfter = truthIn(*w, stepAt + 1000.0, clock.now());
    std::vector<float> predict;
    for (const auto& e : w->loop->valueEvents())
        if (e.parameter == kPredictMs) predict.push_back(e.value);
    std::string events;
    for (float p : predict) events += " " + std::to_string(std::lround(p));
    size_t predictBefore = 0;
    for (size_t i = 0; i < eventsBefore; ++i) predictBefore += w->loop->valueEvents()[i].parameter == kPredictMs;
    const Verdict v = judge(*w);
    double followedS = -1.0;
    for (const auto& e : w->loop->valueEvents())
        if (e.parameter == kPredictMs && e.at >= stepAt) {
            followedS = (e.at - stepAt) / 1000.0;
            break;
        }
    std::printf("[ measured ] Auto Predict: truth %.1f -> %.1f ms; \"Predict ms\" value events:%s (%zu before the "
                "step, at %.1f s from the switch on); followed %.1f s after the step; \"Predict ms\" at the end "
                "%.1f; %d figures, %d wrong\n",
                truthBefore, truthAfter, events.c_str(), predictBefore,
                predictBefore > 0 ? ([&] {
                    for (const auto& e : w->loop->valueEvents())
                        if (e.parameter == kPredictMs) return (e.at - t0) / 1000.0;
                    return -1.0;
                }())
                                  : -1.0,
                followedS, w->session.parameter(kPredictMs), v.figures, v.wrong);
    std::printf("[ measured ] Auto Predict: the panel at the end:\n%s", joined(w->lastPanel).c_str());
    // No lag test ran: the lag line names the watched lag taken as the result.
    bool watchedLagLine = false;
    for (const std::string& l : w->lastPanel.lines)
        watchedLagLine = watchedLagLine || (l.rfind("LAG ", 0) == 0 && l.find("(WATCHED)") != std::string::npos);
    EXPECT_TRUE(watchedLagLine) << joined(w->lastPanel);
    EXPECT_EQ(v.wrong, 0) << v.wrongText;
    ASSERT_GE(predictBefore, 1u) << readingsAround(*w, t0, stepAt);
    EXPECT_NEAR(predict[predictBefore - 1], truthBefore, w->cameraMs());
    ASSERT_GT(predict.size(), predictBefore);
    EXPECT_NEAR(predict.back(), std::min(truthAfter, 80.0), w->cameraMs());
    EXPECT_FLOAT_EQ(w->session.parameter(kPredictMs), predict.back());
    EXPECT_GE(followedS, 0.0);
    EXPECT_LE(followedS, 10.0);
    expectContractKept(*w);
}

// "Align Cams" on two instances, each on its own wall: each watched lag is
// taken as its "Lag ms" and A (50 ms) is delayed to B's 83 ms; when A's loop
// steps to 117 ms, its "Lag ms" follows, A's "Delay ms" goes back to 0 and
// B's moves to 33 ms, each a host frame at a time, at most once every half
// second.
TEST_F(LagWatchHost, AlignCamsFollowsAStepAFrameAtATime) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> a = make(kLoop50, 60, kThirdOfView, film);
    std::unique_ptr<Watched> b = make(kLoop83, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    for (Watched* w : {a.get(), b.get()}) {
        ASSERT_EQ(w->session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
        ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    }
    const double t0 = clock.now();
    run({a.get(), b.get()}, 15000.0);
    const double stepAt = clock.now();
    a->loop->setLatency(kLoop117);
    run({a.get(), b.get()}, 15000.0);
    ASSERT_FALSE(HasFatalFailure());

    const double aBefore = truthIn(*a, t0 + 1000.0, stepAt), aAfter = truthIn(*a, stepAt + 1000.0, clock.now());
    const double bTruth = truthIn(*b, t0 + 1000.0, clock.now());
    // Each instance's "Delay ms" as the host was told of it, with the host
    // frame's time: its moves and how far apart they came.
    struct Pace {
        std::string text;
        int moves = 0;
        double largest = 0.0, closest = 1e300;
    };
    auto paceOf = [&](const Watched& w) {
        Pace p;
        float previous = 0.0f;
        double previousAt = -1e300;
        for (const auto& e : w.loop->valueEvents()) {
            if (e.parameter != kDelayMs) continue;
            char t[48];
            std::snprintf(t, sizeof t, " %.1f@%.1fs", e.value, (e.at - t0) / 1000.0);
            p.text += t;
            ++p.moves;
            p.largest = std::max(p.largest, std::fabs(static_cast<double>(e.value - previous)));
            p.closest = std::min(p.closest, e.at - previousAt);
            previous = e.value;
            previousAt = e.at;
        }
        return p;
    };
    const Pace pa = paceOf(*a), pb = paceOf(*b);
    std::vector<float> aLag;
    for (const auto& e : a->loop->valueEvents())
        if (e.parameter == kLagMs) aLag.push_back(e.value);
    std::string lagEvents;
    for (float l : aLag) lagEvents += " " + std::to_string(std::lround(l));
    const float bLag = b->session.parameter(kLagMs);
    std::printf("[ measured ] Align Cams: A truth %.1f -> %.1f ms, B truth %.1f ms; A \"Lag ms\" events:%s; B \"Lag "
                "ms\" %.1f; A \"Delay ms\" events:%s; B \"Delay ms\" events:%s; largest move %.1f/%.1f ms, closest "
                "%.0f/%.0f ms apart; at the end A \"Delay ms\" %.1f, B %.1f\n",
                aBefore, aAfter, bTruth, lagEvents.c_str(), bLag, pa.text.c_str(), pb.text.c_str(), pa.largest,
                pb.largest, pa.closest, pb.closest, a->session.parameter(kDelayMs), b->session.parameter(kDelayMs));
    ASSERT_GE(aLag.size(), 2u);
    EXPECT_NEAR(aLag.front(), aBefore, a->cameraMs());
    EXPECT_NEAR(aLag.back(), aAfter, a->cameraMs());
    EXPECT_NEAR(bLag, bTruth, b->cameraMs());
    // A was delayed to B's lateness and is not any more; B is delayed to A's
    // new one: every move a host frame at most, half a second apart.
    EXPECT_GE(pa.moves, 2);
    EXPECT_GE(pb.moves, 1);
    for (const Pace* p : {&pa, &pb}) {
        EXPECT_LE(p->largest, kHostFrameMs + 0.5) << p->text;
        EXPECT_GE(p->closest, 500.0 - 0.5 * kHostFrameMs) << p->text;
    }
    EXPECT_NEAR(b->session.parameter(kDelayMs), aLag.back() - bLag, kHostFrameMs);
    EXPECT_NEAR(a->session.parameter(kDelayMs), 0.0f, kHostFrameMs);
    EXPECT_EQ(judge(*a).wrong, 0) << judge(*a).wrongText;
    EXPECT_EQ(judge(*b).wrong, 0) << judge(*b).wrongText;
    expectContractKept(*a);
    expectContractKept(*b);
}

// --------------------------------------------------- more of the wiring

// A host that draws every frame a second time into a preview, 4 ms later:
// the second call draws the same frame again and feeds the watch nothing, so
// the loop is found as with one call per frame.
TEST_F(LagWatchHost, HostDrawingEachFrameTwiceFindsTheLoop) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> w = make(kLoop83, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    previewAfterMs_ = 4.0;
    const double t0 = clock.now();
    run({w.get()}, 12000.0);
    ASSERT_FALSE(HasFatalFailure());
    const double truth = truthIn(*w, t0 + 1000.0, clock.now());
    const double first = firstFigure(*w, t0, clock.now(), truth);
    const Verdict v = judge(*w);
    std::printf("[ measured ] host drawing each frame twice: truth %.1f ms, first figure %.1f s, %d figures, %d wrong, "
                "worst %.1f ms; last line [%s]\n",
                truth, first, v.figures, v.wrong, v.worstMs, w->readings.back().line.c_str());
    EXPECT_EQ(v.wrong, 0) << v.wrongText;
    EXPECT_GE(first, 0.0);
    EXPECT_LE(first, 5.0);
    expectContractKept(*w);
}

// A lag test's result on a 50 fps camera, then the camera changes to 60 fps
// (the result is stale: "CAMERA CHANGED") and the loop steps from 83 to
// 117 ms: once the watch has confirmed the new loop after the change, its
// advice ("LAG MOVED 83 -> 117 ms", nothing of the plugin's being set from
// the lag) takes the status line from the stale-lag advice; nothing changes
// by itself (both follow switches off).
TEST_F(LagWatchHost, WatchAdviceOutranksTheStaleResultOnceItMeasuredTheNewChain) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> w = make(kLoop83, 50, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kLagTest, 1.0f), FF_SUCCESS);
    run({w.get()}, 6000.0);
    ASSERT_EQ(w->session.setParameter(kLagTest, 0.0f), FF_SUCCESS);
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    run({w.get()}, 500.0);
    const int label = labelledLag(w->loop->label());
    const double changeAt = clock.now();
    w->loop->changeCamera(60, kCameraWidth, kCameraHeight);
    w->loop->setLatency(kLoop117);
    run({w.get()}, 15000.0);
    ASSERT_FALSE(HasFatalFailure());
    const double truth = truthIn(*w, changeAt + 1000.0, clock.now());
    // The status lines read after the change, in order, without repeats.
    std::string statuses;
    std::string previous = "-";
    bool changedSeen = false, adviceSeen = false, changedAfterAdvice = false;
    for (const Reading& r : w->readings) {
        if (r.at < changeAt) continue;
        const std::string s = r.advice.empty() ? (r.changed.empty() ? std::string("(none)") : r.changed) : r.advice;
        if (s != previous) statuses += " [" + s + "]";
        previous = s;
        changedSeen = changedSeen || !r.changed.empty();
        changedAfterAdvice = changedAfterAdvice || (adviceSeen && !r.changed.empty());
        adviceSeen = adviceSeen || !r.advice.empty();
    }
    const Verdict v = judge(*w);
    std::string logs;
    for (const LogLine& l : gLog) logs += " [" + l.text + "]";
    std::printf("[ measured ] stale result and the watch: label %d ms, truth after %.1f ms; status lines after the "
                "change:%s; %d figures, %d wrong; \"Predict ms\" %.0f, \"Lag ms\" %.0f; log%s\n",
                label, truth, statuses.c_str(), v.figures, v.wrong, w->session.parameter(kPredictMs),
                w->session.parameter(kLagMs), logs.c_str());
    EXPECT_EQ(v.wrong, 0) << v.wrongText;
    EXPECT_TRUE(changedSeen) << statuses;
    EXPECT_TRUE(adviceSeen) << statuses;
    EXPECT_FALSE(changedAfterAdvice) << statuses;
    const std::string advice = newestAdvice(*w);
    EXPECT_EQ(advice.rfind("LAG MOVED " + std::to_string(label) + " -> ", 0), 0u) << advice;
    EXPECT_EQ(advice.find("LAG TEST"), std::string::npos) << advice;
    EXPECT_EQ(w->session.parameter(kPredictMs), 0.0f);
    EXPECT_EQ(w->loop->valueEvents().size(), 0u);
    expectContractKept(*w);
}

// ------------------------------------------------------------ the crew's view

namespace {

// The moves of one parameter as the host was told of them: their text, how
// many, the largest step and the closest two.
struct Moves {
    std::string text;
    int count = 0;
    double largest = 0.0, closest = 1e300;
    float last = 0.0f;
};
Moves movesOf(const Watched& w, uint32_t parameter, double t0, float from = 0.0f, double since = -1e300) {
    Moves m;
    float previous = from;
    double previousAt = -1e300;
    for (const auto& e : w.loop->valueEvents()) {
        if (e.parameter != parameter || e.at < since) continue;
        char t[48];
        std::snprintf(t, sizeof t, " %.1f@%.1fs", e.value, (e.at - t0) / 1000.0);
        m.text += t;
        ++m.count;
        m.largest = std::max(m.largest, std::fabs(static_cast<double>(e.value - previous)));
        m.closest = std::min(m.closest, e.at - previousAt);
        previous = e.value;
        previousAt = e.at;
        m.last = e.value;
    }
    return m;
}

}  // namespace

// "Align Cams" on two instances, only A watched: B's lag was typed in
// (83 ms) and B has no watch. When A's watched loop steps from 50 to 117 ms,
// the group's target moves from 83 to 117 ms and B's "Delay ms" has to go
// from 0 to 34 ms: a host frame at a time, half a second apart, as A's own,
// since a member of the group is watched.
TEST_F(LagWatchHost, AnAlignedMemberWithoutTheWatchPacesItsDelayWhenAWatchedMemberSteps) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> a = make(kLoop50, 60, kThirdOfView, film);
    std::unique_ptr<Watched> b = make(kLoop83, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(a->session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
    ASSERT_EQ(a->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    ASSERT_EQ(b->session.setParameter(kLagMs, 83.0f), FF_SUCCESS);
    ASSERT_EQ(b->session.setParameter(kAlignCams, 1.0f), FF_SUCCESS);
    const double t0 = clock.now();
    // Until A's watched lag is its "Lag ms" and the group has lined up.
    runUntil({a.get(), b.get()}, 15000.0, [&] {
        return a->session.parameter(kLagMs) > 0.0f && std::fabs(a->session.parameter(kDelayMs) - 33.0f) < 1.0f;
    });
    run({a.get(), b.get()}, 1000.0);
    ASSERT_FALSE(HasFatalFailure());
    const float aLagBefore = a->session.parameter(kLagMs);
    const double stepAt = clock.now();
    a->loop->setLatency(kLoop117);
    runUntil({a.get(), b.get()}, 20000.0, [&] {
        const float want = a->session.parameter(kLagMs) - 83.0f;
        return a->session.parameter(kLagMs) > 100.0f && std::fabs(b->session.parameter(kDelayMs) - want) < 0.01f;
    });
    run({a.get(), b.get()}, 1000.0);
    ASSERT_FALSE(HasFatalFailure());

    const Moves bMoves = movesOf(*b, kDelayMs, t0);
    const Moves aMoves = movesOf(*a, kDelayMs, t0);
    const float aLag = a->session.parameter(kLagMs);
    std::printf("[ measured ] an unwatched member: A \"Lag ms\" %.1f -> %.1f (step at %.1f s); B \"Delay ms\" events:%s "
                "(largest move %.1f ms, closest %.0f ms apart); A \"Delay ms\" events:%s (largest %.1f, closest %.0f); "
                "at the end A %.1f, B %.1f\n",
                aLagBefore, aLag, (stepAt - t0) / 1000.0, bMoves.text.c_str(), bMoves.largest,
                bMoves.count > 1 ? bMoves.closest : 0.0, aMoves.text.c_str(), aMoves.largest,
                aMoves.count > 1 ? aMoves.closest : 0.0, a->session.parameter(kDelayMs),
                b->session.parameter(kDelayMs));
    EXPECT_NEAR(aLagBefore, truthIn(*a, t0 + 1000.0, stepAt), a->cameraMs());
    EXPECT_NEAR(aLag, truthIn(*a, stepAt + 1000.0, clock.now()), a->cameraMs());
    EXPECT_FLOAT_EQ(b->session.parameter(kLagMs), 83.0f);
    // B had to move by two host frames or more: it did so a frame at a time.
    ASSERT_GE(bMoves.count, 2) << bMoves.text;
    EXPECT_LE(bMoves.largest, kHostFrameMs + 0.5) << bMoves.text;
    EXPECT_GE(bMoves.closest, 500.0 - 0.5 * kHostFrameMs) << bMoves.text;
    EXPECT_NEAR(b->session.parameter(kDelayMs), aLag - 83.0f, 0.01f);
    EXPECT_LE(aMoves.largest, kHostFrameMs + 0.5) << aMoves.text;
    EXPECT_EQ(judge(*a).wrong, 0) << judge(*a).wrongText;
    expectContractKept(*a);
    expectContractKept(*b);
}

// "Auto Predict" on with a watched loop: the first watched lag sets "Predict
// ms" (the value in force was the untouched default). The operator then sets
// it by hand; a watched step of the loop leaves it where the hand put it,
// and the advice says what moved and what to set, without a flash.
TEST_F(LagWatchHost, AHandSetPredictionHoldsWithAutoPredictOnWhileAWatchedStepComes) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> w = make(kLoop50, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kAutoPredict, 1.0f), FF_SUCCESS);
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    const double t0 = clock.now();
    runUntil({w.get()}, 15000.0, [&] { return w->session.parameter(kPredictMs) > 0.0f; });
    ASSERT_FALSE(HasFatalFailure());
    const float watchedPredict = w->session.parameter(kPredictMs);
    ASSERT_EQ(w->session.setParameter(kPredictMs, 40.0f), FF_SUCCESS);
    run({w.get()}, 1000.0);
    const double stepAt = clock.now();
    w->loop->setLatency(kLoop83);
    runUntil({w.get()}, 15000.0, [&] { return !w->readings.empty() && !w->readings.back().advice.empty(); });
    run({w.get()}, 2000.0);
    ASSERT_FALSE(HasFatalFailure());

    const double truthBefore = truthIn(*w, t0 + 1000.0, stepAt), truthAfter = truthIn(*w, stepAt + 1000.0, clock.now());
    const Moves predictAfterHand = movesOf(*w, kPredictMs, t0, 40.0f, stepAt - 1000.0);
    const std::string advice = newestAdvice(*w);
    const Verdict v = judge(*w);
    std::printf("[ measured ] a hand-set prediction: truth %.1f -> %.1f ms; the watch set \"Predict ms\" %.0f, the hand "
                "40; value events after the hand:%s; \"Predict ms\" at the end %.1f; advice [%s]; %d figures, %d "
                "wrong\n",
                truthBefore, truthAfter, watchedPredict, predictAfterHand.text.c_str(),
                w->session.parameter(kPredictMs), advice.c_str(), v.figures, v.wrong);
    EXPECT_NEAR(watchedPredict, truthBefore, w->cameraMs());
    EXPECT_EQ(predictAfterHand.count, 0) << predictAfterHand.text;
    EXPECT_FLOAT_EQ(w->session.parameter(kPredictMs), 40.0f);
    // "LAG MOVED 50 -> 83 ms: SET PREDICT MS", the figures within a camera
    // interval of the loops.
    int from = 0, to = 0;
    char tail[32] = {};
    ASSERT_EQ(std::sscanf(advice.c_str(), "LAG MOVED %d -> %d ms: %31[A-Z ]", &from, &to, tail), 3) << advice;
    EXPECT_STREQ(tail, "SET PREDICT MS");
    EXPECT_NEAR(from, truthBefore, w->cameraMs() + 0.5);
    EXPECT_NEAR(to, truthAfter, w->cameraMs() + 0.5);
    EXPECT_EQ(v.wrong, 0) << v.wrongText;
    expectContractKept(*w);
}

// Both follows off: a watched step is told ("LAG MOVED 83 -> 117 ms",
// "Predict ms" being 0, nothing of the plugin's is set from the lag) and
// never as a call for the lag test; nothing changes by itself. Once "Auto
// Predict" is switched on, it follows the watched lag: the advice goes and
// the lag line shows the followed figure.
TEST_F(LagWatchHost, AdviceWithTheFollowOffGoesOnceTheFollowFollowed) {
    WallFilm film{kHalfShutterMs};
    std::unique_ptr<Watched> w = make(kLoop83, 60, kThirdOfView, film);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    const double t0 = clock.now();
    runUntil({w.get()}, 12000.0, [&] { return !w->readings.empty() && w->readings.back().figure; });
    run({w.get()}, 2000.0);
    const double stepAt = clock.now();
    w->loop->setLatency(kLoop117);
    runUntil({w.get()}, 15000.0, [&] { return !w->readings.empty() && !w->readings.back().advice.empty(); });
    run({w.get()}, 2000.0);
    ASSERT_FALSE(HasFatalFailure());
    const std::string advice = newestAdvice(*w);
    const size_t eventsBeforeFollow = w->loop->valueEvents().size();
    const double followAt = clock.now();
    ASSERT_EQ(w->session.setParameter(kAutoPredict, 1.0f), FF_SUCCESS);
    runUntil({w.get()}, 3000.0, [&] { return w->session.parameter(kPredictMs) > 0.0f; });
    run({w.get()}, 2000.0);
    ASSERT_FALSE(HasFatalFailure());

    const double truthBefore = truthIn(*w, t0 + 1000.0, stepAt), truthAfter = truthIn(*w, stepAt + 1000.0, clock.now());
    int adviceAfterFollow = 0, adviceReadings = 0;
    for (const Reading& r : w->readings) {
        adviceReadings += r.advice.empty() ? 0 : 1;
        if (r.at >= followAt + 500.0 && !r.advice.empty()) ++adviceAfterFollow;
    }
    // The lag line, from the newest panel that reads cleanly.
    std::string lagLine;
    for (int tries = 0; tries < 10 && !readCleanly(lagLine); ++tries) {
        if (tries > 0) run({w.get()}, kHostFrameMs, kHostFrameMs);
        for (const std::string& l : w->lastPanel.lines)
            if (l.rfind("LAG ", 0) == 0) lagLine = l;
    }
    const Verdict v = judge(*w);
    std::printf("[ measured ] advice with the follow off: truth %.1f -> %.1f ms; advice [%s] on %d readings, %d after "
                "\"Auto Predict\" went on; %zu value events before it; \"Predict ms\" at the end %.1f; lag line [%s]; "
                "%d figures, %d wrong\n",
                truthBefore, truthAfter, advice.c_str(), adviceReadings, adviceAfterFollow, eventsBeforeFollow,
                w->session.parameter(kPredictMs), lagLine.c_str(), v.figures, v.wrong);
    int from = 0, to = 0;
    ASSERT_EQ(std::sscanf(advice.c_str(), "LAG MOVED %d -> %d ms", &from, &to), 2) << advice;
    EXPECT_EQ(advice, "LAG MOVED " + std::to_string(from) + " -> " + std::to_string(to) + " ms");
    EXPECT_NEAR(from, truthBefore, w->cameraMs() + 0.5);
    EXPECT_NEAR(to, truthAfter, w->cameraMs() + 0.5);
    EXPECT_EQ(eventsBeforeFollow, 0u);  // nothing changed by itself
    EXPECT_EQ(adviceAfterFollow, 0) << readingsAround(*w, followAt, clock.now());
    // The follow set the prediction (up to the slider's 80 ms) from the
    // watched lag, and the lag line shows the figure it followed.
    EXPECT_FLOAT_EQ(w->session.parameter(kPredictMs), 80.0f);
    int shown = 0;
    ASSERT_EQ(std::sscanf(lagLine.c_str(), "LAG %d ms", &shown), 1) << lagLine;
    EXPECT_NE(lagLine.find("(WATCHED)"), std::string::npos) << lagLine;
    EXPECT_NEAR(shown, to, w->cameraMs()) << lagLine;
    EXPECT_EQ(v.wrong, 0) << v.wrongText;
    expectContractKept(*w);
}

// ------------------------------------------------------------ switched off

// "Lag Watch" off: an instance whose switch was set to 0 by the host, and one
// whose switch went on and off again (and faded out), against one whose
// switch was never touched, fed the same camera at the same times through
// pass-through, delay and predict: the output bit for bit the same on every
// host frame after the fade, no host log line, no value event, the same
// parameters.
TEST_F(LagWatchHost, SwitchedOffLeavesOutputLogAndParametersUntouched) {
    struct Instance {
        explicit Instance(const PluginLibrary& lib) : session(lib) {}
        HostSession session;
        std::unique_ptr<testsupport::VirtualCamera> camera;
        int events = 0;
    };
    std::vector<std::unique_ptr<Instance>> is;
    for (int i = 0; i < 3; ++i) {
        is.push_back(std::make_unique<Instance>(lib));
        ASSERT_TRUE(is.back()->session.instantiate(kOutputSize * 4, kOutputSize * 3));
        is.back()->camera = std::make_unique<testsupport::VirtualCamera>(kCameraWidth, kCameraHeight, 60.0,
                                                                         testsupport::panningPicture(0.7), 5.0);
    }
    Instance& never = *is[0];
    Instance& setOff = *is[1];
    Instance& onThenOff = *is[2];
    ASSERT_EQ(setOff.session.setParameter(kLagWatch, 0.0f), FF_SUCCESS);
    ASSERT_EQ(onThenOff.session.setParameter(kLagWatch, 1.0f), FF_SUCCESS);
    auto poll = [](Instance& in) {
        ParamEventStruct events[8] = {};
        ParamEventsStruct request{8, events};
        ASSERT_EQ(in.session.lib().callP(FF_GET_PARAMETER_EVENTS, &request, in.session.instance()), FF_SUCCESS);
        in.events += static_cast<int>(request.numEvents);
    };
    struct Stage {
        const char* name;
        double ms;
        float delayMs, predictMs;
    };
    const Stage stages[] = {{"pass-through", 3000.0, 0.0f, 0.0f},
                            {"delay 50 ms", 2000.0, 50.0f, 0.0f},
                            {"predict 30 ms", 2000.0, 0.0f, 30.0f},
                            {"pass-through again", 1000.0, 0.0f, 0.0f}};
    int compared = 0, differing = 0, differingAfterFade = 0;
    std::string firstDifference;
    const double t0 = clock.now();
    bool switchedOff = false;
    for (const Stage& st : stages) {
        for (auto& in : is) {
            ASSERT_EQ(in->session.setParameter(kDelayMs, st.delayMs), FF_SUCCESS);
            ASSERT_EQ(in->session.setParameter(kPredictMs, st.predictMs), FF_SUCCESS);
        }
        const int frames = static_cast<int>(std::lround(st.ms / kHostFrameMs));
        for (int f = 0; f < frames && !HasFatalFailure(); ++f) {
            if (!switchedOff && clock.now() - t0 >= 1500.0) {
                ASSERT_EQ(onThenOff.session.setParameter(kLagWatch, 0.0f), FF_SUCCESS);
                switchedOff = true;
            }
            std::vector<std::vector<uint8_t>> out;
            for (auto& in : is) {
                in->camera->update(clock.now());
                FFGLTextureStruct input = in->camera->record();
                ASSERT_EQ(in->session.frame(&input), FF_SUCCESS);
                out.push_back(in->session.read());
                poll(*in);
            }
            ++compared;
            if (out[1] != out[0]) {
                ++differing;
                if (firstDifference.empty())
                    firstDifference = std::string(st.name) + " at " + std::to_string(clock.now() - t0) + " ms";
            }
            // The on-and-off instance: from 1 s after its switch went off
            // (the code fades out over 0.5 s).
            if (switchedOff && clock.now() - t0 >= 2500.0 && out[2] != out[0]) ++differingAfterFade;
            clock.advance(kHostFrameMs);
        }
    }
    ASSERT_FALSE(HasFatalFailure());
    int parametersDiffering = 0;
    for (uint32_t p = 0; p < kParameterCount; ++p)
        parametersDiffering += never.session.parameter(p) != setOff.session.parameter(p) ? 1 : 0;
    const std::vector<LogLine> logs = watchLogLines();
    std::printf("[ measured ] switched off: %d host frames compared, %d differing (switch set to 0), %d differing "
                "after the fade (switched on and off); %d/%d/%d parameter events; %d parameters differing; %zu log "
                "lines of Lag Watch, %zu log lines in all\n",
                compared, differing, differingAfterFade, never.events, setOff.events, onThenOff.events,
                parametersDiffering, logs.size(), gLog.size());
    EXPECT_EQ(differing, 0) << firstDifference;
    EXPECT_EQ(differingAfterFade, 0);
    EXPECT_EQ(never.events, 0);
    EXPECT_EQ(setOff.events, 0);
    EXPECT_EQ(onThenOff.events, 0);
    EXPECT_EQ(parametersDiffering, 0);
    EXPECT_EQ(setOff.session.parameter(kLagWatch), 0.0f);
    EXPECT_TRUE(logs.empty());
    for (auto& in : is) EXPECT_TRUE(in->session.violations().empty()) << in->session.describeViolations();
}

}  // namespace
