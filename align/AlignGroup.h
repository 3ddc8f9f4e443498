#pragma once
// "Align Cams": the cameras of one show reach the wall with different
// latencies, and a cut from one to another makes the stage jump in time. Every
// instance of this process with "Align Cams" on and a known "Lag ms" is a
// member of one group; the group's target is the largest latency any member
// leaves on screen after its own prediction (its residual), and each member
// delays its camera by the difference, so that all of them are equally late.
//
// This room holds numbers only: the figures each member publishes, behind one
// lock, and the plain arithmetic of the alignment. It never holds a GL object
// or reaches into an instance: each instance publishes its own figures and
// reads the group back in a step of its own frame, and acts on itself alone.
// Hosts may call instances from different threads; every public function here
// may be called from any of them.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "align/DelayPace.h"

namespace tarvido {

// What a member publishes: its loop lag and its prediction, in ms, and
// whether "Lag Watch" measures its loop now (the group's target may then
// move during the show, and every member paces its delay).
struct AlignMember {
    float lagMs = 0.0f;
    float predictMs = 0.0f;
    bool watched = false;
    bool operator==(const AlignMember&) const = default;
};

// The latency a member's camera still shows after its prediction.
inline double residualMs(const AlignMember& m) {
    return static_cast<double>(m.lagMs) - static_cast<double>(m.predictMs);
}

// A consistent reading of the group. `generation` changes whenever a member
// joins, leaves or publishes another lag or prediction (what moves the
// target or a member's delay), not when only its watch starts or stops;
// members is 0 for an empty group.
struct AlignView {
    uint64_t generation = 0;
    int32_t members = 0;
    double targetMs = 0.0;       // the largest residual of the members
    int32_t watchedMembers = 0;  // members whose loop "Lag Watch" measures now
};

// The delay a member with `residual` needs to reach the target, and the part
// of it beyond maxDelayMs that no delay reaches (0 when it fits).
struct AlignDelay {
    float delayMs = 0.0f;     // clamped to [0, maxDelayMs]
    double shortMs = 0.0;     // the part the range cannot reach
};
AlignDelay alignedDelay(double targetMs, double residual, float maxDelayMs);

class AlignGroup {
public:
    // Joins, updates or (with nothing) leaves the group as member `id`. A
    // publication that changes neither the membership nor the figures leaves
    // the generation as it was (a watch that starts or stops is seen in the
    // view, but makes nobody act on the group again).
    void publish(uint64_t id, const std::optional<AlignMember>& member);
    AlignView view() const;

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, AlignMember> members_;  // ordered: the target never depends on insertion order
    uint64_t generation_ = 0;
};

// The one group of this process. Never destroyed, so that an instance a host
// deletes late in its own shutdown can still leave it; it holds no memory
// of its own once every member has left.
AlignGroup& alignGroup();

// What an instance remembers between its frames.
struct AlignState {
    uint32_t seenLagSerial = 0;  // the lag meter's result serial last looked at for "Lag ms"
    // The group as this instance last acted on it; cleared when it leaves.
    struct Seen {
        uint64_t generation = 0;    // the group's generation last acted on; 0: none yet
        bool member = false;        // this instance was in the group at its last step
        int32_t loggedMembers = 0;  // what the last host log line said
        int32_t loggedTargetMs = 0;
        float loggedDelayMs = -1.0f;
    } group;
    // A "Delay ms" on its way to what the group asks for, a host frame at a
    // time, while any member is watched; stopped by a hand on the slider.
    struct Paced {
        bool active = false;
        float targetMs = 0.0f;
        DelayPace pace;
    } paced;
};

// What a member does with the delay the group asks for: at once while no
// member of the group is watched; while one is, a host frame at a time
// (DelayPace), so that no picture of the group jumps when a watched loop
// moves the target. True when the delay should be set now (to `delayMs`).
// Numbers only; the instance applies it to itself.
bool takeAlignedDelay(AlignState::Paced& paced, const AlignView& view, float wantedMs, float currentMs);
// One host frame of a paced delay: the "Delay ms" to set now (within
// [0, maxDelayMs]), or nothing; the pace ends at its target.
std::optional<float> stepAlignedDelay(AlignState::Paced& paced, double now, float currentMs, double hostIntervalMs,
                                      float maxDelayMs);

// What the panel shows of the alignment. Nothing (active false) while the
// switch is off.
struct AlignFigures {
    bool active = false;       // "Align Cams" on
    bool member = false;       // on with a "Lag ms" above 0
    int32_t members = 0;
    int32_t targetMs = 0;      // rounded
    bool delayAsAligned = false;  // "Delay ms" is what the alignment set
    int32_t shortMs = 0;       // needed delay the 500 ms range cannot give
    bool operator==(const AlignFigures&) const = default;
};
AlignFigures alignFigures(bool alignCams, const AlignMember& self, const AlignView& view, float delayMs,
                          float maxDelayMs);

}  // namespace tarvido
