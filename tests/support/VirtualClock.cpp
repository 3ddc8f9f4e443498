#include "support/VirtualClock.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>

namespace {
std::atomic<bool> engaged{false};
std::atomic<int64_t> virtualNanos{0};

using ClockGetTime = int (*)(clockid_t, struct timespec*);
ClockGetTime realClockGetTime() {
    static const ClockGetTime real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

int64_t toNanos(double ms) { return static_cast<int64_t>(std::llround(ms * 1.0e6)); }
}  // namespace

// Interposes the C library's clock for the whole process: the executable's
// definition comes first in the dynamic lookup of every shared object.
extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec* ts) {
    if (engaged.load(std::memory_order_relaxed) && ts != nullptr &&
        (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
        const int64_t n = virtualNanos.load(std::memory_order_relaxed);
        ts->tv_sec = static_cast<time_t>(n / 1000000000);
        ts->tv_nsec = static_cast<long>(n % 1000000000);
        return 0;
    }
    const ClockGetTime real = realClockGetTime();
    return real != nullptr ? real(id, ts) : -1;
}

namespace testsupport {

VirtualClock::VirtualClock(double startMs) {
    set(startMs);
    engaged = true;
}

VirtualClock::~VirtualClock() { engaged = false; }

void VirtualClock::set(double ms) { virtualNanos = toNanos(ms); }

void VirtualClock::advance(double ms) { virtualNanos += toNanos(ms); }

double VirtualClock::now() const { return static_cast<double>(virtualNanos.load()) / 1.0e6; }

bool VirtualClock::interposed() {
    const bool was = engaged.exchange(true);
    const int64_t saved = virtualNanos.exchange(toNanos(123456789.0));
    const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    virtualNanos = saved;
    engaged = was;
    return seen == 123456789;
}

}  // namespace testsupport
