// The GPU side of the lag test: the grid pass with its read-back request, and
// the flash output. The schedule and the statistics are in LagMeter.cpp.

#include <cstdint>

#include "gpu/Programs.h"
#include "gpu/Readback.h"
#include "hud/Hud.h"
#include "lag/LagMeter.h"

namespace tarvido {

namespace {
constexpr int kGridSize = 8;
constexpr uint64_t kGridBytesPerTexel = 16;  // GL_RGBA32F

// Any value that differs between instances and between starts serves: the
// frame time's integer part mixed with the instance's key. The key is the
// instance's place in the order of creation, not its address: the same host
// session then flashes the same schedule every time it is played again
// (an address changes from run to run with the process's memory layout).
uint32_t testSeed(double now, uint32_t instanceKey) {
    const auto time = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(now)));
    return time ^ instanceKey;
}
}  // namespace

void LagMeter::runFlashTest(PassResources& pass, ProgramSet& programs, HudState& hud, Readbacks& readbacks,
                            GLuint inputTexture, SourceExtent extent, const Viewport& viewport,
                            GLuint hostFramebuffer, double now, float testLevel) {
    if (!active_) startTest(now, testSeed(now, instanceKey_));

    // The grid of this frame's input, stamped with this frame's time so that
    // the read-back delay does not enter the lag. Without the program or the
    // target the test still flashes; it just cannot see anything, and says so.
    bool ready = false;
    if (programs.buildFlashGrid()) {
        ready = grid_.framebuffer != 0;
        if (!ready)
            ready = grid_.create(kGridSize, kGridSize, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, kGridBytesPerTexel,
                                 hostFramebuffer);
        if (ready) {
            ShaderProgram& program = programs[Program::FlashGrid];
            bindTexture(pass, 0, inputTexture, pass.linearSampler);
            glUseProgram(program.program);
            glUniform1i(program.uniform("uSrc"), 0);
            glUniform2f(program.uniform("uSrcMax"), extent.sx, extent.sy);
            drawPass(grid_.framebuffer, kGridSize, kGridSize, program.program);
            // No free slot: this frame's grid is lost, a gap the analysis copes with.
            readbacks.request(kGridReadback, grid_.framebuffer, kGridSize, kGridSize, now, 0);
        }
    }
    gpuError_ = !ready;

    drawnLevel_ = flashState(now) ? testLevel : 0.0f;
    drawFlashAgain(pass, programs, hud, viewport, hostFramebuffer);
}

void LagMeter::drawFlashAgain(PassResources& pass, ProgramSet& programs, HudState& hud, const Viewport& viewport,
                              GLuint hostFramebuffer) {
    const float colour[4] = {drawnLevel_, drawnLevel_, drawnLevel_, 1.0f};
    solidColour(pass, programs[Program::SolidColour], hud, colour, viewport, hostFramebuffer);
}

}  // namespace tarvido
