#pragma once
// A wall clock the test drives. While a VirtualClock lives, CLOCK_REALTIME as
// the C library reports it to this process reads the driven time, so a plugin
// loaded with dlopen (whose wall clock goes through the same C library call)
// sees only the time the test sets. Nothing sleeps: a test advances the clock
// by exactly the host frame interval it wants.
//
// The executable that links this must export clock_gettime (the test support
// target adds the linker option); otherwise the shared libraries keep reading
// the real clock and `interposed()` says so.

#include <cstdint>

namespace testsupport {

class VirtualClock {
public:
    // A realistic epoch time, so that no code sees a suspiciously small clock.
    static constexpr double kDefaultStartMs = 1.8e12;

    explicit VirtualClock(double startMs = kDefaultStartMs);
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    void set(double ms);
    void advance(double ms);
    double now() const;

    // Whether code in other modules really reads this clock: the standard
    // library's system clock, called from its own shared object, is asked.
    static bool interposed();
};

}  // namespace testsupport
