#pragma once
// Clocks the test drives. While a VirtualClock lives, the monotonic clock
// (what std::chrono::steady_clock reads) and the wall clock (what
// std::chrono::system_clock reads) report driven times to the code that
// belongs to the test: the standard library's clocks, the executable itself
// and the modules registered with `driveModule` (a PluginLibrary registers the
// plugin it loads). Every other caller of clock_gettime keeps the real time:
// the GL driver's threads and its timed waits on fences compute deadlines from
// the real monotonic clock and would break on a driven one. Nothing sleeps: a
// test advances the clocks by exactly the host frame interval it wants.
//
// The two clocks move together when time passes (`advance`); `stepWallClock`
// moves the wall clock alone, as setting or synchronising the system time
// does. `now()` is the monotonic reading, the time line of cameras and hosts.
//
// The executable that links this must export clock_gettime (the test support
// target adds the linker option); otherwise the shared libraries keep reading
// the real clocks and `interposed()` says so.

#include <cstdint>

namespace testsupport {

class VirtualClock {
public:
    // A realistic epoch time, so that no code sees a suspiciously small wall
    // clock. The monotonic clock starts at the same reading unless told
    // otherwise (a freshly booted machine's can be close to 0).
    static constexpr double kDefaultStartMs = 1.8e12;

    explicit VirtualClock(double startMs = kDefaultStartMs) : VirtualClock(startMs, startMs) {}
    VirtualClock(double steadyStartMs, double wallStartMs);
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // Both clocks read `ms`.
    void set(double ms);
    // Time passes: both clocks move on by `ms`.
    void advance(double ms);
    // The system time is set or synchronised: the wall clock jumps by `ms`
    // (negative: back), the monotonic clock does not move.
    void stepWallClock(double ms);
    // The driven monotonic clock, and the driven wall clock.
    double now() const;
    double wallNow() const;

    // Whether both driven clocks really reach the standard library's clocks
    // called from their own shared object (and so every registered module
    // that reads them).
    static bool interposed();

    // Registers the module (executable or shared object) that holds `address`:
    // its own calls of clock_gettime read the driven clocks too. `forgetModule`
    // undoes that before the module is unloaded.
    static void driveModule(const void* address);
    static void forgetModule(const void* address);

    // The real monotonic clock in ms, for tests that measure how long real
    // work takes (a soak's duration, a benchmark's frame time).
    static double realSteadyMs();
};

}  // namespace testsupport
