// The delay ring's arithmetic and bookkeeping on made-up frame records: the
// memory limits, the frames a delay needs, and which frame is shown as a host
// renders frame after frame.

#include "delay/RingPlan.h"

#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <set>

using namespace tarvido;

namespace {

constexpr double k60 = 1000.0 / 60.0;
constexpr double k30 = 1000.0 / 30.0;

double frameBytes(int w, int h, GLenum inputFormat) {
    return static_cast<double>(w) * h * static_cast<double>(ringFormatFor(inputFormat).bytesPerTexel);
}

// A ring driven as drawDelayed drives it, one host frame per step, with frame
// records that carry a unique name and the byte estimate but no GL object.
struct SimRing {
    RingBook book;
    double bytesPerFrame;
    double interval;
    double start = 100000.0;
    int frame = 0;
    GLuint nextName = 1;
    int made = 0;
    bool makeFails = false;
    RingDecision decision;
    RingAdvance last;
    double shownMs = -1.0;

    SimRing(double bytes, double intervalMs) : bytesPerFrame(bytes), interval(intervalMs) {}

    double now() const { return start + frame * interval; }

    // One host frame at now() delaying by delayMs; the clock moves on after.
    void step(double delayMs, double othersBytes = 0.0) {
        decision = decideRing(bytesPerFrame, othersBytes, delayMs, interval);
        ASSERT_FALSE(decision.tooBig);
        last = book.advance(now(), decision.needed, [&](RenderTarget& t) {
            if (makeFails) return false;
            t.framebuffer = nextName;
            t.texture.name = nextName++;
            t.texture.bytes = static_cast<uint64_t>(bytesPerFrame);
            ++made;
            return true;
        });
        const int chosen = book.choose(now(), delayMs, interval);
        shownMs = chosen < 0 ? -1.0 : now() - book.ring[static_cast<size_t>(chosen)].capturedAt;
        ++frame;
    }
    void run(int frames, double delayMs) {
        for (int i = 0; i < frames; ++i) step(delayMs);
    }
    // No frame record is held twice across the ring and the spares.
    bool recordsDistinct() const {
        std::set<GLuint> names;
        for (const RingEntry& e : book.ring) names.insert(e.frame.framebuffer);
        for (const RingEntry& e : book.spare) names.insert(e.frame.framebuffer);
        return names.size() == book.frames();
    }
};

}  // namespace

TEST(RingPlan, FormatFollowsTheInput) {
    const struct {
        GLenum input;
        GLenum ring;
        uint64_t bytes;
    } cases[] = {
        {GL_RGBA16F, GL_RGBA16F, 8},      {GL_RGB16F, GL_RGBA16F, 8}, {GL_RGBA32F, GL_RGBA16F, 8},
        {GL_RGB32F, GL_RGBA16F, 8},       {GL_R11F_G11F_B10F, GL_RGBA16F, 8},
        {GL_RGBA8, GL_RGBA8, 4},          {GL_SRGB8_ALPHA8, GL_RGBA8, 4}, {GL_RGB10_A2, GL_RGBA8, 4},
        {GL_R16F, GL_RGBA8, 4},           {0, GL_RGBA8, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const RingFormat f = ringFormatFor(c.input);
        EXPECT_EQ(f.internalFormat, c.ring);
        EXPECT_EQ(f.bytesPerTexel, c.bytes);
        EXPECT_EQ(f.format, static_cast<GLenum>(GL_RGBA));
        EXPECT_EQ(f.type, c.ring == GL_RGBA16F ? static_cast<GLenum>(GL_FLOAT) : static_cast<GLenum>(GL_UNSIGNED_BYTE));
    }
}

TEST(RingPlan, CapacityAndNeedUnderTheMemoryLimits) {
    const double uhdHalf = frameBytes(3840, 2160, GL_RGBA16F);
    const struct {
        const char* what;
        double frameBytes, others, delayMs, interval;
        int capacity, needed;
        bool tooBig, limited;
    } cases[] = {
        {"1080p 8-bit, 500 ms at 60 Hz", frameBytes(1920, 1080, GL_RGBA8), 0, 500, k60, 97, 33, false, false},
        {"2160p half float, 500 ms at 60 Hz", uhdHalf, 0, 500, k60, 12, 12, false, true},
        {"8192 x 4352 half float is off", frameBytes(8192, 4352, GL_RGBA16F), 0, 500, k60, 2, 0, true, false},
        {"8192 x 4096 half float runs", frameBytes(8192, 4096, GL_RGBA16F), 0, 500, k60, 3, 3, false, true},
        {"second 2160p instance", uhdHalf, 12 * uhdHalf, 500, k60, 12, 12, false, true},
        {"third 2160p instance", uhdHalf, 24 * uhdHalf, 500, k60, 0, 0, true, false},
        {"others beyond the process limit", uhdHalf, 30 * uhdHalf, 500, k60, 0, 0, true, false},
        {"others leave less than the instance limit", frameBytes(1920, 1080, GL_RGBA8), 1.0e9, 500, k60, 73, 33,
         false, false},
        {"tiny pictures stop at 600 frames", frameBytes(16, 16, GL_RGBA8), 0, 500, k60, 600, 33, false, false},
        {"0.6 ms just above the threshold", frameBytes(1920, 1080, GL_RGBA8), 0, 0.6, k60, 97, 4, false, false},
        {"500 ms at 30 Hz", frameBytes(1920, 1080, GL_RGBA8), 0, 500, k30, 97, 18, false, false},
        {"250 ms at 30 Hz rounds up", frameBytes(1920, 1080, GL_RGBA8), 0, 250, k30, 97, 11, false, false},
        {"render interval below 1 ms counts whole ms", frameBytes(64, 64, GL_RGBA8), 0, 10.2, 0.5, 600, 14, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RingDecision d = decideRing(c.frameBytes, c.others, c.delayMs, c.interval);
        EXPECT_EQ(d.capacity, c.capacity);
        EXPECT_EQ(d.tooBig, c.tooBig);
        EXPECT_EQ(d.limited, c.limited);
        if (!c.tooBig) EXPECT_EQ(d.needed, c.needed);
    }
    EXPECT_EQ(framesNeeded(100.0, k60), 9);
    EXPECT_EQ(framesNeeded(500.0, k60), 33);
    // Figures no clock gives: never a negative need (a NaN once converted to
    // INT_MIN, which would have made the ring take a frame from an empty deque).
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(framesNeeded(nan, k60), 3);
    EXPECT_EQ(framesNeeded(100.0, nan), 103);
    EXPECT_EQ(framesNeeded(inf, inf), 3);
    EXPECT_EQ(framesNeeded(-inf, k60), 3);
    EXPECT_EQ(framesNeeded(inf, k60), 1000003);
}

// The ring settles at the frames the delay needs, reusing its oldest frame on
// every host frame after that, and shows the frame captured the delay ago.
TEST(RingPlan, SettledRingShowsTheFrameCapturedTheDelayAgo) {
    const struct {
        const char* what;
        double bytes, interval, delayMs, othersBytes;
        size_t settled;
        double shownMs;
    } cases[] = {
        {"1080p, 500 ms at 60 Hz", frameBytes(1920, 1080, GL_RGBA8), k60, 500, 0, 33, 30 * k60},
        {"2160p half float, limited to 12 frames", frameBytes(3840, 2160, GL_RGBA16F), k60, 500, 0, 12, 11 * k60},
        {"100 ms at 60 Hz", frameBytes(64, 36, GL_RGBA8), k60, 100, 0, 9, 6 * k60},
        {"500 ms at 30 Hz", frameBytes(64, 36, GL_RGBA8), k30, 500, 0, 18, 15 * k30},
        {"0.6 ms draws the current capture", frameBytes(64, 36, GL_RGBA8), k60, 0.6, 0, 4, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimRing sim(c.bytes, c.interval);
        sim.step(c.delayMs, c.othersBytes);
        // The first host frame shows the picture it has just captured.
        EXPECT_EQ(sim.shownMs, 0.0);
        EXPECT_EQ(sim.book.ring.size(), 1u);
        sim.run(99, c.delayMs);
        EXPECT_EQ(sim.book.ring.size(), c.settled);
        EXPECT_TRUE(sim.book.spare.empty());
        EXPECT_EQ(sim.made, static_cast<int>(c.settled));  // nothing made once settled
        EXPECT_NEAR(sim.shownMs, c.shownMs, 1e-6);
        EXPECT_EQ(sim.book.bytes(), c.settled * static_cast<uint64_t>(c.bytes));
        EXPECT_TRUE(sim.last.capture && !sim.last.created);
        EXPECT_EQ(sim.last.target.framebuffer, sim.book.ring.back().frame.framebuffer);
    }
}

TEST(RingPlan, LoweringTheDelayParksAndRaisingReusesSpares) {
    SimRing sim(frameBytes(64, 36, GL_RGBA8), k60);
    sim.run(60, 500.0);
    ASSERT_EQ(sim.book.ring.size(), 33u);
    sim.step(100.0);
    EXPECT_EQ(sim.book.ring.size(), 11u);
    EXPECT_EQ(sim.book.spare.size(), 22u);
    EXPECT_TRUE(sim.recordsDistinct());
    // The frame shown jumps to the new delay at once.
    EXPECT_NEAR(sim.shownMs, 6 * k60, 1e-6);
    // Back up within the spares' lifetime: the ring grows from the spares
    // (newest parked first) without making a frame.
    sim.run(40, 500.0);
    EXPECT_EQ(sim.book.ring.size(), 33u);
    EXPECT_EQ(sim.made, 33);
    EXPECT_TRUE(sim.recordsDistinct());
    EXPECT_EQ(sim.book.frames(), 33u);
}

TEST(RingPlan, SpareFramesExpireAfterTheirTime) {
    SimRing sim(frameBytes(64, 36, GL_RGBA8), k60);
    sim.run(60, 500.0);
    sim.step(100.0);
    ASSERT_EQ(sim.book.spare.size(), 22u);
    const double parkedAt = sim.book.spare.front().parkedAt;
    size_t expired = 0;
    while (sim.now() - parkedAt <= kSpareKeepMs) {
        sim.step(100.0);
        expired += sim.last.expired.size();
    }
    EXPECT_EQ(expired, 0u);
    EXPECT_EQ(sim.book.spare.size(), 22u);
    sim.step(100.0);
    EXPECT_EQ(sim.last.expired.size(), 22u);
    EXPECT_TRUE(sim.book.spare.empty());
    EXPECT_EQ(sim.book.ring.size(), 11u);
}

TEST(RingPlan, PauseRestartsFromTheNewestCapture) {
    SimRing sim(frameBytes(64, 36, GL_RGBA8), k60);
    sim.run(60, 250.0);
    ASSERT_EQ(sim.book.ring.size(), 18u);
    // A gap of 251 ms: the whole ring is parked, the capture reuses the newest
    // parked frame and is what is shown.
    sim.start += 251.0 - k60;
    sim.step(250.0);
    EXPECT_EQ(sim.shownMs, 0.0);
    EXPECT_EQ(sim.book.ring.size(), 1u);
    EXPECT_EQ(sim.book.spare.size(), 17u);
    EXPECT_FALSE(sim.last.created);
    // The shown delay grows one render interval per host frame.
    for (int i = 1; i <= 15; ++i) {
        sim.step(250.0);
        EXPECT_NEAR(sim.shownMs, i * k60, 1e-6);
    }
    sim.run(10, 250.0);
    EXPECT_NEAR(sim.shownMs, 15 * k60, 1e-6);
    EXPECT_EQ(sim.made, 18);
    // A gap just short of 250 ms is no pause: the ring goes on and shows the
    // frame before the gap.
    sim.start += 249.9 - k60;
    sim.step(250.0);
    EXPECT_NEAR(sim.shownMs, 249.9, 1e-6);
    EXPECT_EQ(sim.book.ring.size(), 18u);
    EXPECT_EQ(sim.made, 18);
}

TEST(RingPlan, FrameThatCannotBeMade) {
    // Ring not empty: the oldest frame is taken for the capture instead.
    SimRing sim(frameBytes(64, 36, GL_RGBA8), k60);
    sim.run(5, 500.0);
    sim.makeFails = true;
    const int madeBefore = sim.made;
    const double failedAt = sim.now();
    sim.run(20, 500.0);
    EXPECT_TRUE(sim.last.creationFailed);
    EXPECT_TRUE(sim.last.capture);
    EXPECT_EQ(sim.book.ring.size(), 5u);
    EXPECT_NEAR(sim.shownMs, 4 * k60, 1e-6);  // the oldest of the five
    EXPECT_TRUE(sim.recordsDistinct());
    EXPECT_EQ(sim.book.makeFailedAt, failedAt);
    // Memory is back, but the next attempt waits a second after the failure:
    // until then the ring goes on with its five frames.
    sim.makeFails = false;
    while (sim.now() - failedAt < kRingRetryMs) {
        sim.step(500.0);
        ASSERT_EQ(sim.book.ring.size(), 5u);
        ASSERT_TRUE(sim.last.creationFailed);
    }
    EXPECT_EQ(sim.made, madeBefore);
    sim.step(500.0);
    EXPECT_EQ(sim.book.ring.size(), 6u);
    EXPECT_TRUE(sim.last.created);
    EXPECT_LT(sim.book.makeFailedAt, 0.0);

    // Ring empty: no capture, nothing to show.
    SimRing empty(frameBytes(64, 36, GL_RGBA8), k60);
    empty.makeFails = true;
    empty.step(500.0);
    EXPECT_TRUE(empty.last.creationFailed);
    EXPECT_FALSE(empty.last.capture);
    EXPECT_TRUE(empty.book.ring.empty());
    EXPECT_EQ(empty.shownMs, -1.0);
}

// A failed frame is tried again only after a pause, counted from the failure.
TEST(RingPlan, RetryOfAFrameThatCouldNotBeMade) {
    const struct {
        const char* what;
        double now, failedAt;
        bool mayMake;
    } cases[] = {
        {"never failed", 5000.0, -1.0, true},
        {"failed on the previous host frame", 5000.0, 5000.0 - k60, false},
        {"failed on this very host frame", 5000.0, 5000.0, false},
        {"just under a second ago", 5000.0, 4000.1, false},
        {"a second ago", 5000.0, 4000.0, true},
        {"long ago", 5000.0, 100.0, true},
        {"clock set back past the failure", 5000.0, 5000.5, true},
        {"failure at time 0 of a driven clock", 999.0, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mayMakeRingFrame(c.now, c.failedAt), c.mayMake);
    }
}

// A maker that throws leaves nothing behind: every frame is held once, the
// failure counts for the retry pause, and the ring goes on afterwards.
TEST(RingPlan, MakerThatThrows) {
    SimRing sim(frameBytes(64, 36, GL_RGBA8), k60);
    sim.run(3, 500.0);
    const auto throwing = [](RenderTarget&) -> bool { throw std::bad_alloc(); };
    EXPECT_THROW(sim.book.advance(sim.now(), 33, throwing), std::bad_alloc);
    EXPECT_EQ(sim.book.ring.size(), 3u);
    EXPECT_TRUE(sim.recordsDistinct());
    EXPECT_EQ(sim.book.makeFailedAt, sim.now());
    ++sim.frame;
    sim.step(500.0);
    EXPECT_TRUE(sim.last.creationFailed);
    EXPECT_EQ(sim.made, 3);
    EXPECT_EQ(sim.book.ring.size(), 3u);
}
