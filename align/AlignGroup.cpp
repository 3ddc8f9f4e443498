/*
 * Keeps one locked table of members' lag and prediction, and turns it into the delay each needs to
 * match the largest residual. publish() changes the table and view() copies out generation, target
 * and watch count under the same lock, so the functions that take a view run without it.
 * takeAlignedDelay() either reports a delay to set at once or arms the paced state, which
 * stepAlignedDelay() then advances on later calls.
 */
#include "align/AlignGroup.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace tarvido {

// With target 620, residual 80 and a maximum of 500, needed is 540: delayMs becomes 500 and
// shortMs 40.
AlignDelay alignedDelay(double targetMs, double residual, float maxDelayMs) {
    AlignDelay d;
    const double needed = std::max(0.0, targetMs - residual);
    const double max = static_cast<double>(maxDelayMs);
    d.delayMs = static_cast<float>(std::min(needed, max));
    d.shortMs = std::max(0.0, needed - max);
    return d;
}

void AlignGroup::publish(uint64_t id, const std::optional<AlignMember>& member) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = members_.find(id);
    if (!member) {
        if (it == members_.end()) return;
        members_.erase(it);
    } else if (it == members_.end()) {
        members_.emplace(id, *member);
    } else if (it->second.lagMs == member->lagMs && it->second.predictMs == member->predictMs) {
        // The watch alone: seen by every view, acted on by nobody.
        it->second.watched = member->watched;
        return;
    } else {
        it->second = *member;
    }
    // Reached only by a join, a leave or changed figures; the other paths return earlier.
    ++generation_;
}

AlignView AlignGroup::view() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    AlignView v;
    v.generation = generation_;
    v.members = static_cast<int32_t>(members_.size());
    bool first = true;
    for (const auto& [id, m] : members_) {
        const double r = residualMs(m);
        // The first residual seeds the maximum because residuals can be negative: -8 and -3 must
        // give -3, not the initial 0.
        v.targetMs = first ? r : std::max(v.targetMs, r);
        first = false;
        if (m.watched) ++v.watchedMembers;
    }
    return v;
}

bool takeAlignedDelay(AlignState::Paced& paced, const AlignView& view, float wantedMs, float currentMs) {
    if (view.watchedMembers > 0) {
        paced.active = wantedMs != currentMs;
        paced.targetMs = wantedMs;
        return false;
    }
    paced.active = false;
    return wantedMs != currentMs;
}

std::optional<float> stepAlignedDelay(AlignState::Paced& paced, double now, float currentMs, double hostIntervalMs,
                                      float maxDelayMs) {
    if (!paced.active) return std::nullopt;
    const float next = std::clamp(
        static_cast<float>(paced.pace.step(now, currentMs, paced.targetMs, hostIntervalMs)), 0.0f, maxDelayMs);
    // The pace's last move returns the target itself, so exact float equality is enough to end it.
    if (next == paced.targetMs || currentMs == paced.targetMs) paced.active = false;
    // Also the case between two paced moves: nothing to set, but the pace stays active.
    if (next == currentMs) return std::nullopt;
    return next;
}

AlignGroup& alignGroup() {
    // Built in place in the library's own static storage and never
    // destroyed: an instance the host deletes during its own shutdown can
    // still leave the group, and nothing stays on the heap once the last
    // member has left (the library may be unloaded after that).
    alignas(AlignGroup) static unsigned char storage[sizeof(AlignGroup)];
    static AlignGroup* const group = new (storage) AlignGroup;
    return *group;
}

AlignFigures alignFigures(bool alignCams, const AlignMember& self, const AlignView& view, float delayMs,
                          float maxDelayMs) {
    AlignFigures f;
    if (!alignCams) return f;
    f.active = true;
    if (!(self.lagMs > 0.0f) || view.members <= 0) return f;
    f.member = true;
    f.members = view.members;
    f.targetMs = static_cast<int32_t>(std::lround(view.targetMs));
    const AlignDelay d = alignedDelay(view.targetMs, residualMs(self), maxDelayMs);
    f.delayAsAligned = std::fabs(delayMs - d.delayMs) < 0.5f;
    f.shortMs = static_cast<int32_t>(std::lround(d.shortMs));
    return f;
}

}  // namespace tarvido
