#pragma once
// The pace of an aligned "Delay ms" while the group's loops are watched: a
// watched loop moves the group's target during the show, and the picture of
// every member must follow without a visible jump. Toward its target by at
// most one host frame, at most once every kStepEveryMs (a frame held or
// skipped now and then, never a jump of several). The first move may happen
// at once. Each instance paces its own delay with a record of its own.
//
// Plain CPU code, no GL.

namespace tarvido {

class DelayPace {
public:
    static constexpr double kStepEveryMs = 500.0;
    // The delay to use from `now`, given the current one and its target. A
    // host interval that is not a finite figure above 0 moves nothing.
    double step(double now, double currentMs, double targetMs, double hostIntervalMs);

private:
    bool moved_ = false;
    double movedAt_ = 0.0;
};

}  // namespace tarvido
