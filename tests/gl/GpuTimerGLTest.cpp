#include "plugin/GpuTimer.h"

#include "gl/GlTestHelpers.h"
#include "support/EglContext.h"

#include <gtest/gtest.h>

#include <vector>

using tarvido::GpuTimer;

namespace {

class GpuTimerGL : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::contextReady()) << testsupport::sharedContext().error();
        gltest::drainErrors();
        GLint bits = 0;
        glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
        counterBits = bits;
    }
    void TearDown() override {
        timer.release();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // glIsQuery is true only for names a query command has used, so it tells
    // whether a timestamp was ever written into a query.
    int usedQueries() const {
        int n = 0;
        for (GLuint q : timer.gpuQueries)
            if (q != 0 && glIsQuery(q)) ++n;
        return n;
    }

    GpuTimer timer;
    GLint counterBits = 0;
};

TEST_F(GpuTimerGL, SetupFollowsTheTimestampCounterBits) {
    timer.setup();
    RecordProperty("timestampCounterBits", counterBits);  // llvmpipe: 64
    EXPECT_EQ(timer.gpuTimerAvailable, counterBits > 0);
    for (GLuint q : timer.gpuQueries) EXPECT_EQ(q != 0, timer.gpuTimerAvailable);
    EXPECT_EQ(usedQueries(), 0);
    EXPECT_EQ(timer.gpuMs, -1.0);
    EXPECT_EQ(timer.gpuNext, 0);
}

TEST_F(GpuTimerGL, MissingEntryPointsLeaveTheTimerOff) {
    if (counterBits <= 0) GTEST_SKIP() << "no timestamp queries on this context";
    // What a context without these functions looks like through the loader.
    struct Case {
        const char* missing;
        void** pointer;
        bool available;
    };
    const Case cases[] = {
        {"glGetQueryiv", reinterpret_cast<void**>(&glad_glGetQueryiv), false},
        {"glGenQueries", reinterpret_cast<void**>(&glad_glGenQueries), true},
        {"glQueryCounter", reinterpret_cast<void**>(&glad_glQueryCounter), true},
        {"glGetQueryObjectui64v", reinterpret_cast<void**>(&glad_glGetQueryObjectui64v), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        void* const saved = *c.pointer;
        *c.pointer = nullptr;
        GpuTimer t;
        t.setup();
        *c.pointer = saved;
        EXPECT_EQ(t.gpuTimerAvailable, c.available);
        for (GLuint q : t.gpuQueries) EXPECT_EQ(q, 0u);
        EXPECT_FALSE(t.collectAndStart(true));
        t.end();
        for (bool p : t.gpuPending) EXPECT_FALSE(p);
        EXPECT_EQ(t.gpuMs, -1.0);
    }
}

TEST_F(GpuTimerGL, WithoutShowInfoNoTimestampIsEverWritten) {
    timer.setup();
    if (!timer.gpuTimerAvailable) GTEST_SKIP() << "no timestamp queries on this context";
    for (int frame = 0; frame < 10; ++frame) {
        EXPECT_FALSE(timer.collectAndStart(false));
        glFinish();
    }
    EXPECT_EQ(usedQueries(), 0);
    EXPECT_EQ(timer.gpuMs, -1.0);
    for (bool p : timer.gpuPending) EXPECT_FALSE(p);
    EXPECT_EQ(timer.gpuNext, 0);
}

TEST_F(GpuTimerGL, TimedFramesDeliverAGpuTime) {
    timer.setup();
    if (!timer.gpuTimerAvailable) GTEST_SKIP() << "no timestamp queries on this context";
    ASSERT_TRUE(timer.collectAndStart(true));
    EXPECT_EQ(usedQueries(), 1);  // the start of pair 0
    timer.end();
    EXPECT_EQ(usedQueries(), 2);
    EXPECT_TRUE(timer.gpuPending[0]);
    EXPECT_EQ(timer.gpuNext, 1);
    EXPECT_EQ(timer.gpuMs, -1.0);

    // Some work between the timestamps of the second frame.
    glFinish();
    ASSERT_TRUE(timer.collectAndStart(true));  // collects pair 0, starts pair 1
    EXPECT_FALSE(timer.gpuPending[0]);
    EXPECT_GE(timer.gpuMs, 0.0);
    const double first = timer.gpuMs;
    EXPECT_LT(first, 2000.0);
    testsupport::HostFramebuffer fb;
    ASSERT_TRUE(fb.create(256, 256));
    for (int i = 0; i < 20; ++i) fb.clear(0.1f * (i % 10), 0.5f, 0.25f, 1.0f);
    timer.end();
    glFinish();
    // Collected even while "Show Info" is now off; no new timing starts.
    EXPECT_FALSE(timer.collectAndStart(false));
    EXPECT_FALSE(timer.gpuPending[1]);
    EXPECT_EQ(timer.gpuNext, 2);
    EXPECT_GE(timer.gpuMs, 0.0);
    EXPECT_EQ(usedQueries(), 4);
    fb.destroy();
}

TEST_F(GpuTimerGL, PendingPairIsNotReused) {
    timer.setup();
    if (!timer.gpuTimerAvailable) GTEST_SKIP() << "no timestamp queries on this context";
    // Four timed frames of real work without letting the GPU finish. Whether
    // the results are still unavailable on the fifth frame is up to the
    // driver's threads, so the check is on what the timer did with what it
    // found.
    testsupport::HostFramebuffer busy;
    ASSERT_TRUE(busy.create(2048, 2048));
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_TRUE(timer.collectAndStart(true)) << "frame " << frame;
        for (int i = 0; i < 4; ++i) busy.clear(0.25f * i, 0.5f, 0.75f, 1.0f);
        timer.end();
    }
    busy.destroy();
    EXPECT_EQ(timer.gpuNext, 0);
    const bool timed = timer.collectAndStart(true);
    // Timed exactly when pair 0 was found finished by this collection.
    EXPECT_EQ(timed, !timer.gpuPending[0]);
    if (timed) {
        timer.end();
        glFinish();
        GTEST_SKIP() << "the driver finished the first timestamps before the fifth frame";
    }
    EXPECT_EQ(timer.gpuNext, 0);
    glFinish();
    timer.collectAndStart(false);
    for (bool p : timer.gpuPending) EXPECT_FALSE(p);
    EXPECT_GE(timer.gpuMs, 0.0);
}

TEST_F(GpuTimerGL, ReleaseDeletesTheQueriesAndKeepsTheFigure) {
    timer.setup();
    if (!timer.gpuTimerAvailable) GTEST_SKIP() << "no timestamp queries on this context";
    ASSERT_TRUE(timer.collectAndStart(true));
    timer.end();
    glFinish();
    ASSERT_TRUE(timer.collectAndStart(true));
    timer.end();  // pair 1 left pending
    ASSERT_GE(timer.gpuMs, 0.0);
    const double ms = timer.gpuMs;
    const std::vector<GLuint> names(std::begin(timer.gpuQueries), std::end(timer.gpuQueries));
    EXPECT_TRUE(timer.gpuPending[1]);

    timer.release();
    for (GLuint q : names) EXPECT_FALSE(glIsQuery(q));
    for (GLuint q : timer.gpuQueries) EXPECT_EQ(q, 0u);
    EXPECT_EQ(timer.gpuMs, ms);
    // A pending pair cannot come back from deleted queries.
    for (bool p : timer.gpuPending) EXPECT_FALSE(p);
    EXPECT_TRUE(timer.gpuTimerAvailable);
    timer.release();  // twice: nothing happens

    // With no queries nothing is timed.
    EXPECT_FALSE(timer.collectAndStart(true));
    timer.end();
    EXPECT_EQ(timer.gpuNext, 0);

    // A new set-up times again from fresh queries without GL errors.
    timer.setup();
    ASSERT_TRUE(timer.collectAndStart(true));
    timer.end();
    glFinish();
    EXPECT_FALSE(timer.collectAndStart(false));
    for (bool p : timer.gpuPending) EXPECT_FALSE(p);
    glFinish();
}

}  // namespace
