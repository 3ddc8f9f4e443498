/*
 * Replaces clock_gettime for the process, giving driven times to registered modules and the real
 * clock to other callers. A VirtualClock sets two atomic nanosecond counters and switches them on;
 * the interposed function then checks the clock id and looks up its return address in a table of
 * code ranges. driveModule and forgetModule fill and empty that table through dl_iterate_phdr
 * under a mutex, while clock readers take no lock. The counters and the switch are global, so
 * VirtualClock objects share one time, and destroying one turns driving off for all.
 */
#include "support/VirtualClock.h"

#include <dlfcn.h>
#include <link.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {
std::atomic<bool> engaged{false};
std::atomic<int64_t> steadyNanos{0};
std::atomic<int64_t> wallNanos{0};

using ClockGetTime = int (*)(clockid_t, struct timespec*);
ClockGetTime realClockGetTime() {
    // RTLD_NEXT skips this executable's own definition; a plain lookup could return the function
    // below and recurse.
    static const ClockGetTime real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

int64_t toNanos(double ms) { return static_cast<int64_t>(std::llround(ms * 1.0e6)); }

// The code (executable load segments) of the modules whose calls read the
// driven clocks. Written under the mutex, read without a lock from any thread
// (the GL driver's threads call clock_gettime too); a forgotten range reads
// as empty. A module registered twice (a library loaded twice) is forgotten
// when both are done with it.
struct CodeRange {
    std::atomic<uintptr_t> lo{0}, hi{0};
    int users = 0;  // under the mutex
};
// When the table is full, addRange drops further ranges and calls from that code read the real
// clock.
constexpr int kMaxRanges = 64;
CodeRange codeRanges[kMaxRanges];
std::atomic<int> rangesUsed{0};
std::mutex registry;

bool drivenCaller(const void* returnAddress) {
    const auto a = reinterpret_cast<uintptr_t>(returnAddress);
    // Pairs with the release store in addRange, so a newly counted slot is seen with its bounds
    // filled in. A forgotten slot has hi at 0 and matches no address.
    const int n = rangesUsed.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (a >= codeRanges[i].lo.load(std::memory_order_relaxed) && a < codeRanges[i].hi.load(std::memory_order_relaxed))
            return true;
    return false;
}

// Which loaded object to take: the one holding `address`, or (address null)
// the one whose file name contains `name`.
struct ModuleQuery {
    uintptr_t address = 0;
    const char* name = nullptr;
    bool add = true;
};

// Accepts data segments as well as code, so an address anywhere in the module's loaded image
// identifies it.
bool holds(const dl_phdr_info* info, uintptr_t address) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        const uintptr_t lo = info->dlpi_addr + p.p_vaddr;
        if (p.p_type == PT_LOAD && address >= lo && address < lo + p.p_memsz) return true;
    }
    return false;
}

void addRange(uintptr_t lo, uintptr_t hi) {
    const int n = rangesUsed.load(std::memory_order_relaxed);
    int free = -1;
    for (int i = 0; i < n; ++i) {
        const uintptr_t l = codeRanges[i].lo.load(), h = codeRanges[i].hi.load();
        if (l == lo && h == hi) {
            // The same code registered again only gains a user. Two PluginLibrary objects on one
            // file give 2, and the range survives until both are destroyed.
            ++codeRanges[i].users;
            return;
        }
        if (l == 0 && h == 0 && free < 0) free = i;
    }
    if (free < 0) {
        if (n == kMaxRanges) return;
        free = n;
    }
    codeRanges[free].users = 1;
    codeRanges[free].lo.store(lo);
    codeRanges[free].hi.store(hi);
    // Published last, after both bounds, because readers scan up to this count without the mutex.
    if (free == n) rangesUsed.store(n + 1, std::memory_order_release);
}

// The count of used slots does not shrink; a cleared slot is reused by a later addRange. The user
// count drops only where both bounds match, so forgetting an unknown range changes nothing.
void removeRange(uintptr_t lo, uintptr_t hi) {
    const int n = rangesUsed.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (codeRanges[i].lo.load() == lo && codeRanges[i].hi.load() == hi && --codeRanges[i].users == 0) {
            codeRanges[i].hi.store(0);
            codeRanges[i].lo.store(0);
        }
}

int visitModule(dl_phdr_info* info, size_t, void* data) {
    const ModuleQuery& q = *static_cast<const ModuleQuery*>(data);
    const bool match = q.name != nullptr ? info->dlpi_name != nullptr && std::strstr(info->dlpi_name, q.name) != nullptr
                                         : holds(info, q.address);
    if (!match) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        // Return addresses point into code, so just the executable segments are registered.
        if (p.p_type != PT_LOAD || (p.p_flags & PF_X) == 0) continue;
        const uintptr_t lo = info->dlpi_addr + p.p_vaddr;
        if (q.add)
            addRange(lo, lo + p.p_memsz);
        else
            removeRange(lo, lo + p.p_memsz);
    }
    // A nonzero result ends dl_iterate_phdr, so the first matching module is the only one changed.
    return 1;
}

void changeModule(ModuleQuery q) {
    std::lock_guard<std::mutex> lock(registry);
    dl_iterate_phdr(visitModule, &q);
}

// The executable (which holds this code) and the C++ standard library, whose
// std::chrono clocks are the plugin's time source, are always driven.
void registerDefaultModules() {
    static std::once_flag once;
    // Running once keeps repeated calls from raising the user counts. The function's own address
    // stands for the executable.
    std::call_once(once, [] {
        changeModule({reinterpret_cast<uintptr_t>(&registerDefaultModules), nullptr, true});
        changeModule({0, "/libstdc++.so", true});
    });
}

timespec toTimespec(int64_t n) {
    int64_t seconds = n / 1000000000, nanos = n % 1000000000;
    // Division truncates towards zero, but tv_nsec must lie in 0..999999999: -1 ns becomes -1 s
    // plus 999999999 ns.
    if (nanos < 0) {
        nanos += 1000000000;
        --seconds;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanos);
    return ts;
}

const std::atomic<int64_t>* drivenClock(clockid_t id) {
    switch (id) {
        case CLOCK_REALTIME:
        case CLOCK_REALTIME_COARSE:
            return &wallNanos;
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_MONOTONIC_RAW:
        case CLOCK_BOOTTIME:
            return &steadyNanos;
        default:
            // Other clocks, such as CPU time, go to the real function.
            return nullptr;
    }
}
}  // namespace

// Interposes the C library's clock for the whole process (the executable's
// definition comes first in the dynamic lookup of every shared object) and
// decides per caller: the return address tells which module called.
extern "C" __attribute__((visibility("default"), noinline)) int clock_gettime(clockid_t id, struct timespec* ts) {
    // The cheap switch is tested first and the table scan comes last. A null ts is left to the
    // real function. The return address names the calling module only while this function is not
    // inlined, hence noinline.
    if (engaged.load(std::memory_order_relaxed) && ts != nullptr) {
        const std::atomic<int64_t>* driven = drivenClock(id);
        if (driven != nullptr && drivenCaller(__builtin_return_address(0))) {
            *ts = toTimespec(driven->load(std::memory_order_relaxed));
            return 0;
        }
    }
    const ClockGetTime real = realClockGetTime();
    return real != nullptr ? real(id, ts) : -1;
}

namespace testsupport {

// Both times are set before engaging; the other order would let a driven call read times left by
// an earlier clock.
VirtualClock::VirtualClock(double steadyStartMs, double wallStartMs) {
    registerDefaultModules();
    steadyNanos = toNanos(steadyStartMs);
    wallNanos = toNanos(wallStartMs);
    engaged = true;
}

VirtualClock::~VirtualClock() { engaged = false; }

// Puts both clocks on the same value, which removes any gap between them, whereas advance() keeps
// it: 1000 and 5000 advanced by 16 give 1016 and 5016.
void VirtualClock::set(double ms) {
    steadyNanos = toNanos(ms);
    wallNanos = toNanos(ms);
}

void VirtualClock::advance(double ms) {
    const int64_t n = toNanos(ms);
    steadyNanos += n;
    wallNanos += n;
}

// Moves wall time alone, as when a system clock is corrected; a negative step sets it back.
void VirtualClock::stepWallClock(double ms) { wallNanos += toNanos(ms); }

double VirtualClock::now() const { return static_cast<double>(steadyNanos.load()) / 1.0e6; }

double VirtualClock::wallNow() const { return static_cast<double>(wallNanos.load()) / 1.0e6; }

// Reads std::chrono with two distinct probe times in place, which shows that the interposition
// works and that each clock reads its own counter. The previous state is put back afterwards, but
// driven calls on other threads see the probe times meanwhile.
bool VirtualClock::interposed() {
    registerDefaultModules();
    const bool was = engaged.exchange(true);
    const int64_t savedSteady = steadyNanos.exchange(toNanos(123456789.0));
    const int64_t savedWall = wallNanos.exchange(toNanos(987654321.0));
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const auto steady = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    steadyNanos = savedSteady;
    wallNanos = savedWall;
    engaged = was;
    return wall == 987654321 && steady == 123456789;
}

void VirtualClock::driveModule(const void* address) {
    registerDefaultModules();
    changeModule({reinterpret_cast<uintptr_t>(address), nullptr, true});
}

// Call while the module is still loaded, because its ranges are found again by walking the loaded
// objects.
void VirtualClock::forgetModule(const void* address) {
    changeModule({reinterpret_cast<uintptr_t>(address), nullptr, false});
}

// Bypasses the driven time, so real durations can be measured while a VirtualClock is engaged.
// Returns 0.0 when the real clock cannot be read.
double VirtualClock::realSteadyMs() {
    timespec ts{};
    const ClockGetTime real = realClockGetTime();
    if (real == nullptr || real(CLOCK_MONOTONIC, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

}  // namespace testsupport
