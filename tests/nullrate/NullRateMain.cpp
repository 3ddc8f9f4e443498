// tarvido_null_rate: Lag Watch's false-alarm rate measured on hours of null
// data (virtual camera grids without the watching instance's code, see
// tests/support/NullWorld.h), run on several threads; prints the clear
// windows and confirmed figures per world and the upper tail of the window
// score, as Markdown tables.
//
//   tarvido_null_rate [--hours H] [--minutes M] [--jobs J] [--seed S]
//                     [--world NAME]... [--events N] [--both-signs]
//
// --hours    virtual hours per world (default 20)
// --minutes  length of one session, one watch switched on (default 20)
// --jobs     threads (default 4)
// --seed     first session seed (default the tuning seeds, kNullTuningSeedBase)
// --world    noise, busy, codes, flicker or balance (default all); repeatable
// --events   how many clear windows and figures to list with their sessions (default 20)
// --both-signs  also judge every window against the code with its sign turned:
//            the scores become each window's largest excess of either sign, and
//            the windows clear with the sign turned are counted (twice the cost)
//
// Virtual time only: the run costs what the correlator costs per camera frame.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/NullSession.h"

using namespace testsupport;

namespace {

struct Job {
    NullWorldKind kind;
    uint64_t seed;
};

int usage(const char* why) {
    std::fprintf(stderr, "tarvido_null_rate: %s\nusage: tarvido_null_rate [--hours H] [--minutes M] [--jobs J] "
                         "[--seed S] [--world NAME]... [--events N] [--both-signs]\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double hours = 20.0, minutes = 20.0;
    int jobs = 4, events = 20;
    uint64_t seed = kNullTuningSeedBase;
    std::vector<NullWorldKind> worlds;
    bool bothSigns = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--hours" && (v = value())) hours = std::atof(v);
        else if (a == "--minutes" && (v = value())) minutes = std::atof(v);
        else if (a == "--jobs" && (v = value())) jobs = std::atoi(v);
        else if (a == "--seed" && (v = value())) seed = std::strtoull(v, nullptr, 10);
        else if (a == "--events" && (v = value())) events = std::atoi(v);
        else if (a == "--both-signs") bothSigns = true;
        else if (a == "--world" && (v = value())) {
            NullWorldKind k;
            if (!nullWorldByName(v, k)) return usage("unknown world");
            worlds.push_back(k);
        } else if (a == "-h" || a == "--help") {
            std::printf("usage: tarvido_null_rate [--hours H] [--minutes M] [--jobs J] [--seed S] [--world NAME]... "
                        "[--events N] [--both-signs]\n");
            return 0;
        } else {
            return usage(("bad argument " + a).c_str());
        }
    }
    if (!(hours > 0.0) || !(minutes > 0.0) || jobs < 1) return usage("hours, minutes and jobs must be positive");
    if (worlds.empty())
        for (int k = 0; k < kNullWorldKinds; ++k) worlds.push_back(static_cast<NullWorldKind>(k));

    // Sessions of each world: seeds seed, seed + 1, ... per world, the same
    // session seeds for every world (each world draws its own rig from it).
    const int sessions = std::max(1, static_cast<int>(std::ceil(hours * 60.0 / minutes)));
    std::vector<Job> all;
    for (int s = 0; s < sessions; ++s)
        for (NullWorldKind k : worlds) all.push_back({k, seed + static_cast<uint64_t>(s)});

    std::array<NullCount, kNullWorldKinds> byKind;
    std::mutex lock;
    std::atomic<size_t> next{0};
    const auto wall0 = std::chrono::steady_clock::now();
    std::clock_t cpu0 = std::clock();
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j)
        threads.emplace_back([&] {
            for (size_t n; (n = next++) < all.size();) {
                const NullCount c = runNullSession(all[n].kind, all[n].seed, minutes, true, bothSigns);
                std::lock_guard<std::mutex> g(lock);
                byKind[static_cast<size_t>(all[n].kind)].add(c);
                std::fprintf(stderr, "\r%zu / %zu sessions", n + 1, all.size());
            }
        });
    for (std::thread& t : threads) t.join();
    const double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpuS = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    double total = 0.0;
    for (const NullCount& c : byKind) total += c.hours;
    std::fprintf(stderr, "\n");

    std::printf("Lag Watch on null data: %d session(s) of %.0f min per world, seeds %llu to %llu\n\n", sessions, minutes,
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed + sessions - 1));
    std::printf("%s\n", nullRateTable(byKind).c_str());
    if (bothSigns) {
        std::printf("Windows clear against the code with its sign turned:");
        for (int k = 0; k < kNullWorldKinds; ++k)
            if (byKind[static_cast<size_t>(k)].sessions > 0)
                std::printf(" %s %lld (2 s) %lld (5 s);", nullWorldName(static_cast<NullWorldKind>(k)),
                            static_cast<long long>(byKind[static_cast<size_t>(k)].mirrorClearShort),
                            static_cast<long long>(byKind[static_cast<size_t>(k)].mirrorClearLong));
        std::printf("\n\n");
    }
    std::printf("Window scores (WatchWindow::score%s, windows with frames enough):\n\n%s\n",
                bothSigns ? ", the larger of either sign" : "", nullScoreTable(byKind).c_str());
    std::printf("Windows per 100 hours with a score at or above each level (both lengths):\n\n%s\n",
                nullSurvivalTable(byKind).c_str());
    std::vector<NullEvent> ev;
    for (const NullCount& c : byKind) ev.insert(ev.end(), c.events.begin(), c.events.end());
    std::sort(ev.begin(), ev.end(), [](const NullEvent& a, const NullEvent& b) { return a.score > b.score; });
    if (!ev.empty()) std::printf("Clear windows and figures (strongest first):\n");
    for (size_t i = 0; i < ev.size() && static_cast<int>(i) < events; ++i) {
        const NullEvent& e = ev[i];
        std::printf("  %s seed %llu at %.1f s: %s %.1f ms", nullWorldName(e.kind), static_cast<unsigned long long>(e.seed),
                    e.atS, e.figure ? "figure" : "clear window", e.lagMs);
        if (!e.figure) std::printf(" (%.0f ms window, score %.2f, %d cells)", e.spanMs, e.score, e.cells);
        std::printf("\n    %s\n    %s\n", drawNullRig(e.seed).text().c_str(),
                    NullWorld(e.kind, drawNullRig(e.seed), e.seed).text().c_str());
    }
    std::printf("\n%.1f virtual hours in %.0f s wall, %.0f s CPU on %d thread(s): %.1f virtual hours per CPU minute\n",
                total, wallS, cpuS, jobs, cpuS > 0.0 ? total / (cpuS / 60.0) : 0.0);
    return 0;
}
