#include "plugin/GpuTimer.h"

namespace tarvido {

namespace {
// The queries are made in one call, so the first name tells about all eight.
bool hasQueries(const GLuint (&queries)[8]) { return queries[0] != 0; }
}  // namespace

void GpuTimer::setup() {
    // Timestamp queries are optional for this feature: any missing entry point
    // or a counter without bits just leaves the timing off.
    GLint bits = 0;
    if (glad_glGetQueryiv != nullptr) glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
    gpuTimerAvailable = bits > 0;
    if (gpuTimerAvailable && glad_glGenQueries != nullptr && glad_glQueryCounter != nullptr &&
        glad_glGetQueryObjectui64v != nullptr)
        glGenQueries(8, gpuQueries);
}

bool GpuTimer::collectAndStart(bool showInfo) {
    if (!hasQueries(gpuQueries)) return false;

    for (int i = 0; i < 4; ++i) {
        if (!gpuPending[i]) continue;
        const GLuint start = gpuQueries[2 * i], stop = gpuQueries[2 * i + 1];
        GLint startReady = 0, stopReady = 0;
        glGetQueryObjectiv(start, GL_QUERY_RESULT_AVAILABLE, &startReady);
        glGetQueryObjectiv(stop, GL_QUERY_RESULT_AVAILABLE, &stopReady);
        if (startReady == 0 || stopReady == 0) continue;  // asked again next host frame

        GLuint64 startNs = 0, stopNs = 0;
        glGetQueryObjectui64v(start, GL_QUERY_RESULT, &startNs);
        glGetQueryObjectui64v(stop, GL_QUERY_RESULT, &stopNs);
        // A backwards or absurdly long span is a counter glitch, not a timing.
        if (stopNs >= startNs && stopNs - startNs < 2000000000ull) {
            const double ms = static_cast<double>(stopNs - startNs) / 1000000.0;
            gpuMs = gpuMs < 0.0 ? ms : 0.9 * gpuMs + 0.1 * ms;
        }
        gpuPending[i] = false;
    }

    if (!showInfo || gpuPending[gpuNext]) return false;
    glQueryCounter(gpuQueries[2 * gpuNext], GL_TIMESTAMP);
    return true;
}

void GpuTimer::end() {
    if (!hasQueries(gpuQueries)) return;
    glQueryCounter(gpuQueries[2 * gpuNext + 1], GL_TIMESTAMP);
    gpuPending[gpuNext] = true;
    gpuNext = (gpuNext + 1) % 4;
}

void GpuTimer::release() {
    if (hasQueries(gpuQueries)) glDeleteQueries(8, gpuQueries);
    for (GLuint& q : gpuQueries) q = 0;
    // Results of deleted queries can never arrive; a pair left pending would
    // block its slot for good once the next set-up makes fresh queries.
    for (bool& p : gpuPending) p = false;
    gpuNext = 0;
}

}  // namespace tarvido
