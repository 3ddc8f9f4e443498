#pragma once
// The GL state a host expects back after every plugin call. A host test takes
// a snapshot of what it set up before the call (framebuffer, viewport, pixel
// store) and checks the whole contract afterwards. Needs only GL: shared by
// the Linux host tests and the Windows test host.

#include <glad/gl.h>

#include <string>
#include <vector>

namespace testsupport {

struct HostGlState {
    GLint framebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    GLint unpackAlignment = 4, unpackRowLength = 0, unpackSkipRows = 0, unpackSkipPixels = 0;
    GLint packAlignment = 4, packRowLength = 0, packSkipRows = 0, packSkipPixels = 0;
};

// Reads the host-side values that must come back unchanged.
HostGlState captureHostState();

// Sets the pixel store to values other than GL's defaults, so that a plugin
// that sets and forgets them is caught by the check.
void setUnusualPixelStore();

// Every violation of the contract, as readable lines (empty when it holds),
// including a pending glGetError.
std::vector<std::string> contractViolations(const HostGlState& expected);

// The same as one text, for test messages.
std::string describeViolations(const HostGlState& expected);

}  // namespace testsupport
