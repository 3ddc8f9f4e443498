// The live prediction gain through plugMain, as the crew reads it: the
// mode line ends in the figure in predict and smooth mode, either way; a
// camera whose motion the prediction cannot follow (it turns back on every
// other frame) brings the advice, a steady pan does not. The picture is
// 320 x 180 so that the panel is readable at its own size; the motion fills
// the rows below the panel, the rows it covers are even.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "MotionHostFixture.h"
#include "PanelReader.h"

using namespace testsupport;
using namespace motionhost;

namespace {

constexpr int kW = 320, kH = 180, kMovingRows = 80;

uint8_t greyByte(double l) { return static_cast<uint8_t>(std::lround(std::clamp(l, 0.0, 1.0) * 255.0)); }

// The texture at `offset(index)` pixels to the right on camera frame `index`
// in the rows below the panel, an even grey above.
// Pictures are kept by their offset: a path that comes back draws each once.
CameraPicture movedPicture(std::function<double(int64_t)> offset) {
    auto drawn = std::make_shared<std::map<double, std::vector<uint8_t>>>();
    return [offset, drawn](int64_t index, int w, int h) {
        const double dx = offset(index);
        if (auto it = drawn->find(dx); it != drawn->end()) return it->second;
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* t = &p[(static_cast<size_t>(y) * w + x) * 4];
                t[0] = t[1] = t[2] = greyByte(y < kMovingRows ? sceneTexture(x + 0.5 - dx, y + 0.5, 12) : 0.12);
                t[3] = 255;
            }
        return (*drawn)[dx] = p;
    };
}

// The dB figure at the end of a mode line ("... +1.8 dB"); NaN without one.
double gainOf(const std::string& modeLine) {
    const size_t end = modeLine.rfind(" dB");
    if (end == std::string::npos || end + 3 != modeLine.size()) return std::nan("");
    const size_t start = modeLine.rfind(' ', end - 1);
    return std::strtod(modeLine.c_str() + start + 1, nullptr);
}

class PredictionGainHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok()) << lib.error();
        ASSERT_TRUE(sharedContext().ok()) << sharedContext().error();
        ASSERT_TRUE(VirtualClock::interposed());
    }
    void TearDown() override { lib.callU(ffgl::FF_DEINITIALISE); }
    PluginLibrary lib;
};

struct Path {
    const char* name;
    std::function<double(int64_t)> offset;
    bool loses;  // the prediction should lose against holding
};

const Path kPaths[] = {
    {"steady pan", [](int64_t n) { return 3.0 * static_cast<double>(n); }, false},
    // Two frames on, two back: the motion the prediction learned on one
    // interval is turned back on the next.
    {"turning back every other frame", [](int64_t n) { return n % 4 == 0 ? 0.0 : n % 4 == 2 ? 8.0 : 4.0; }, true},
};

struct Mode {
    const char* name;
    float predictMs;
    bool smooth, fine;
    double cameraFps;
    const char* line;  // how the mode line starts
    const char* advice;
};

// Predict the standard way, smooth the finer way: between them both modes
// and both ways.
const Mode kModes[] = {
    {"predict", 33.0f, false, false, 30.0, "MODE PREDICT -33 ms (", "PREDICTION NOT HELPING: LOWER PREDICT MS"},
    {"fine smooth", 0.0f, true, true, 25.0, "MODE FINE SMOOTH (cam ", "SMOOTH NOT HELPING: TURN OFF SMOOTH"},
};

TEST_F(PredictionGainHost, ThePanelShowsTheFigureAndTheAdviceWhenPredictionLoses) {
    for (const Mode& m : kModes) {
        for (const Path& path : kPaths) {
            SCOPED_TRACE(std::string(m.name) + ", " + path.name);
            VirtualClock clock;
            HostSession session(lib);
            ASSERT_TRUE(session.instantiate(kW, kH));
            session.setParameter(kPredictParam, m.predictMs);
            session.setParameter(kSmoothParam, m.smooth ? 1.0f : 0.0f);
            session.setParameter(kFineParam, m.fine ? 1.0f : 0.0f);
            session.setParameter(kShowInfo, 1.0f);
            VirtualCamera camera(kW, kH, m.cameraFps, movedPicture(path.offset));
            const auto frames = [&](int n) {
                for (int i = 0; i < n; ++i) {
                    camera.update(clock.now());
                    ffgl::FFGLTextureStruct input = camera.record();
                    ASSERT_EQ(session.frame(&input), ffgl::FF_SUCCESS);
                    clock.advance(kHostMs);
                }
            };
            const auto lines = [&]() { return panelreader::readScaledPanel(session.read(), kW, kH).lines; };
            // The window's 3 s and a little more: the figure, but not yet 5 s
            // of a loss.
            frames(240);
            std::vector<std::string> early = lines();
            ASSERT_GE(early.size(), 5u) << panelreader::joined(panelreader::readScaledPanel(session.read(), kW, kH));
            // Then long enough for a loss to bring the advice.
            frames(300);
            std::vector<std::string> late = lines();
            ASSERT_GE(late.size(), 5u);
            const double db = gainOf(late[2]);
            std::printf("[ measured ] %s, %s: \"%s\" then \"%s\"; advice: \"%s\"\n", m.name, path.name,
                        early[2].c_str(), late[2].c_str(), late.size() > 5 ? late[5].c_str() : "");
            EXPECT_EQ(late[2].rfind(m.line, 0), 0u) << late[2];
            EXPECT_EQ(early[2].rfind(m.line, 0), 0u) << early[2];
            ASSERT_FALSE(std::isnan(gainOf(early[2]))) << early[2];
            ASSERT_FALSE(std::isnan(db)) << late[2];
            const bool advised = late.size() > 5 && late[5] == m.advice;
            if (path.loses) {
                EXPECT_LT(db, -0.1);
                EXPECT_TRUE(advised);
            } else {
                EXPECT_GT(db, 1.0);
                EXPECT_FALSE(advised);
                EXPECT_EQ(late.size(), 5u) << late.back();
            }
            EXPECT_EQ(session.describeViolations(), "");
        }
    }
}

}  // namespace
