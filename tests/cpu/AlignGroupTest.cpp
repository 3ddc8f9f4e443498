// "Align Cams": the group's arithmetic, its bookkeeping of members, and what
// the panel is told. (The lag results that set "Lag ms" follow the rule of
// "Auto Predict", tested beside it.)

#include "align/AlignGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tarvido;

namespace {

TEST(AlignGroup, DelayIsTheTargetMinusTheResidualWithinTheRange) {
    struct Case {
        const char* name;
        double targetMs, residualMs;
        float delayMs;
        double shortMs;
    };
    const Case cases[] = {
        {"the slowest camera waits for nobody", 133.0, 133.0, 0.0f, 0.0},
        {"a faster camera waits for the slowest", 133.0, 50.0, 83.0f, 0.0},
        {"a camera predicted by its whole lag", 53.0, 0.0, 53.0f, 0.0},
        {"a camera predicted beyond its lag", 53.0, -30.0, 83.0f, 0.0},
        {"fractions are kept", 83.0, 33.3, static_cast<float>(83.0 - 33.3), 0.0},
        {"exactly the largest delay", 510.0, 10.0, 500.0f, 0.0},
        {"beyond the largest delay", 560.0, 10.0, 500.0f, 50.0},
        {"a target below the residual gives no delay", 40.0, 50.0, 0.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AlignDelay d = alignedDelay(c.targetMs, c.residualMs, 500.0f);
        EXPECT_EQ(d.delayMs, c.delayMs);
        EXPECT_NEAR(d.shortMs, c.shortMs, 1e-9);
    }
}

// The group seen after each publication: who is in, the target (the largest
// residual), and whether the generation moved (it moves on every change and
// on nothing else, so members act exactly once per change).
TEST(AlignGroup, MembersJoinUpdateAndLeave) {
    struct Step {
        const char* name;
        uint64_t id;
        std::optional<AlignMember> member;
        bool changes;
        int32_t members;
        double targetMs;
    };
    const Step steps[] = {
        {"first camera joins", 1, AlignMember{50.0f, 0.0f}, true, 1, 50.0},
        {"second camera joins", 2, AlignMember{133.0f, 0.0f}, true, 2, 133.0},
        {"third camera joins", 3, AlignMember{83.0f, 0.0f}, true, 3, 133.0},
        {"the same figures again", 2, AlignMember{133.0f, 0.0f}, false, 3, 133.0},
        {"the slowest predicts 80 ms", 2, AlignMember{133.0f, 80.0f}, true, 3, 83.0},
        {"the 83 ms camera predicts it all", 3, AlignMember{83.0f, 83.0f}, true, 3, 53.0},
        {"the slowest leaves", 2, std::nullopt, true, 2, 50.0},
        {"leaving twice changes nothing", 2, std::nullopt, false, 2, 50.0},
        {"a stranger leaving changes nothing", 99, std::nullopt, false, 2, 50.0},
        {"over-prediction gives a negative residual", 1, AlignMember{50.0f, 80.0f}, true, 2, 0.0},
        {"the last but one leaves", 3, std::nullopt, true, 1, -30.0},
        {"the last leaves", 1, std::nullopt, true, 0, 0.0},
    };
    AlignGroup group;
    uint64_t generation = group.view().generation;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        group.publish(s.id, s.member);
        const AlignView v = group.view();
        EXPECT_EQ(v.generation != generation, s.changes);
        EXPECT_EQ(v.members, s.members);
        EXPECT_DOUBLE_EQ(v.targetMs, s.targetMs);
        generation = v.generation;
    }
}

TEST(AlignGroup, PanelFiguresSayWhatTheMemberIs) {
    AlignView three;
    three.generation = 7;
    three.members = 3;
    three.targetMs = 133.4;
    AlignView far = three;
    far.targetMs = 580.0;
    struct Case {
        const char* name;
        bool alignCams;
        AlignMember self;
        AlignView view;
        float delayMs;
        AlignFigures expect;
    };
    const Case cases[] = {
        {"off: nothing", false, {50.0f, 0.0f}, three, 83.0f, {}},
        {"on without a lag", true, {0.0f, 0.0f}, three, 0.0f, {true, false, 0, 0, false, 0}},
        {"aligned", true, {50.0f, 0.0f}, three, 83.4f, {true, true, 3, 133, true, 0}},
        {"delay moved by hand", true, {50.0f, 0.0f}, three, 40.0f, {true, true, 3, 133, false, 0}},
        {"the slowest needs no delay", true, {133.4f, 0.0f}, three, 0.0f, {true, true, 3, 133, true, 0}},
        {"beyond the range", true, {20.0f, 0.0f}, far, 500.0f, {true, true, 3, 580, true, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alignFigures(c.alignCams, c.self, c.view, c.delayMs, 500.0f), c.expect);
    }
}

// Whether members are watched: every view counts them, but a watch that
// starts or stops alone moves no generation (nobody acts on the group again
// for it, so a "Delay ms" moved by hand holds).
TEST(AlignGroup, WatchedMembersAreCountedWithoutAGeneration) {
    struct Step {
        const char* name;
        uint64_t id;
        std::optional<AlignMember> member;
        bool changes;
        int32_t watched;
    };
    const Step steps[] = {
        {"an unwatched camera joins", 1, AlignMember{50.0f, 0.0f, false}, true, 0},
        {"a watched camera joins", 2, AlignMember{83.0f, 0.0f, true}, true, 1},
        {"the first one's watch starts", 1, AlignMember{50.0f, 0.0f, true}, false, 2},
        {"the same again", 1, AlignMember{50.0f, 0.0f, true}, false, 2},
        {"the watched loop steps", 2, AlignMember{117.0f, 0.0f, true}, true, 2},
        {"a watch stops with a new figure", 2, AlignMember{100.0f, 0.0f, false}, true, 1},
        {"a watched member leaves", 1, std::nullopt, true, 0},
    };
    AlignGroup group;
    uint64_t generation = group.view().generation;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        group.publish(s.id, s.member);
        const AlignView v = group.view();
        EXPECT_EQ(v.generation != generation, s.changes);
        EXPECT_EQ(v.watchedMembers, s.watched);
        generation = v.generation;
    }
}

// What one member does with the delay the group asks for: at once while
// nobody is watched; while anybody is (itself or another member), a host
// frame at a time, every half second, to the target and no further.
TEST(AlignGroup, EveryMemberPacesItsDelayWhileAnyMemberIsWatched) {
    constexpr double h = 1000.0 / 60.0;
    AlignView unwatched;
    unwatched.members = 2;
    AlignView watched = unwatched;
    watched.watchedMembers = 1;
    struct Case {
        const char* name;
        AlignView view;
        float wantedMs, currentMs;
        bool setNow;       // takeAlignedDelay: set the delay at once
        bool paced;        // or pace it
        std::vector<double> stepsAt;      // host frames that step it
        std::vector<float> delays;        // the delay after each (what is set or kept)
    };
    const Case cases[] = {
        {"nobody watched: at once", unwatched, 50.0f, 0.0f, true, false, {}, {}},
        {"nothing to do", watched, 50.0f, 50.0f, false, false, {}, {}},
        {"another member watched: one host frame every half second",
         watched, 50.0f, 0.0f, false, true,
         {0.0, 16.7, 250.0, 500.0, 900.0, 1000.0, 1500.0, 2000.0},
         {float(h), float(h), float(h), float(2 * h), float(2 * h), float(3 * h), 50.0f, 50.0f}},
        {"down as well", watched, 0.0f, 40.0f, false, true, {0.0, 500.0, 1000.0, 1500.0},
         {float(40.0 - h), float(40.0 - 2 * h), 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlignState::Paced paced;
        EXPECT_EQ(takeAlignedDelay(paced, c.view, c.wantedMs, c.currentMs), c.setNow);
        EXPECT_EQ(paced.active, c.paced);
        float delay = c.currentMs;
        double largest = 0.0;
        for (size_t i = 0; i < c.stepsAt.size(); ++i) {
            const std::optional<float> next = stepAlignedDelay(paced, c.stepsAt[i], delay, h, 500.0f);
            if (next) {
                largest = std::max(largest, std::fabs(static_cast<double>(*next - delay)));
                delay = *next;
            }
            EXPECT_NEAR(delay, c.delays[i], 1e-3) << "at " << c.stepsAt[i];
        }
        EXPECT_LE(largest, h + 1e-3);
        if (c.paced) EXPECT_FALSE(paced.active) << "the pace ends at its target";
    }
    // A pace that is not active sets nothing.
    AlignState::Paced idle;
    EXPECT_FALSE(stepAlignedDelay(idle, 0.0, 10.0f, h, 500.0f).has_value());
}

// Hosts may call instances from several threads. Members come and go while
// others read: every reading is of one moment (the member that never leaves
// holds the largest residual, so the target never moves), and the generation
// only counts on.
TEST(AlignGroup, ReadingsStayConsistentWhileMembersComeAndGoOnOtherThreads) {
    AlignGroup group;
    group.publish(0, AlignMember{200.0f, 0.0f});
    std::atomic<bool> stop{false};
    std::atomic<int> badReadings{0};
    std::vector<std::thread> writers;
    for (uint64_t id = 1; id <= 3; ++id)
        writers.emplace_back([&group, id] {
            for (int i = 0; i < 20000; ++i) {
                if (i % 3 == 2)
                    group.publish(id, std::nullopt);
                else
                    group.publish(id, AlignMember{static_cast<float>(50 + (i % 100)), static_cast<float>(i % 40)});
            }
            group.publish(id, std::nullopt);
        });
    std::thread reader([&] {
        uint64_t last = 0;
        while (!stop.load()) {
            const AlignView v = group.view();
            if (v.targetMs != 200.0 || v.members < 1 || v.members > 4 || v.generation < last) ++badReadings;
            last = v.generation;
        }
    });
    for (std::thread& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(badReadings.load(), 0);
    const AlignView end = group.view();
    EXPECT_EQ(end.members, 1);  // every writer left at its end
    EXPECT_DOUBLE_EQ(end.targetMs, 200.0);
}

}  // namespace
