// A shared object that the tests never register with the driven clock: it
// stands for the GL driver and every other module whose calls of
// clock_gettime must keep the real time while a test drives the clock.

#include <time.h>

extern "C" __attribute__((visibility("default"))) double clockProbeMs(int monotonic) {
    timespec ts{};
    if (clock_gettime(monotonic != 0 ? CLOCK_MONOTONIC : CLOCK_REALTIME, &ts) != 0) return -1.0;
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}
