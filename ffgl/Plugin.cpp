/*
 * Supplies the fallback behaviour of a plugin instance: set-up and teardown succeed, time, beat
 * and sample rate are stored for derived classes, and setting parameters or drawing is refused.
 */
#include "ffgl/Plugin.h"

namespace ffgl {

FFResult CFFGLPlugin::initGL(const FFGLViewportStruct*) { return FF_SUCCESS; }
FFResult CFFGLPlugin::deInitGL() { return FF_SUCCESS; }
const char* CFFGLPlugin::getParameterDisplay(unsigned) { return ""; }
// instantiate pushes defaults through this, so a plugin with any non-text parameter must override
// it.
FFResult CFFGLPlugin::setFloatParameter(unsigned, float) { return FF_FAIL; }
FFResult CFFGLPlugin::setTextParameter(unsigned, const char*) { return FF_FAIL; }
float CFFGLPlugin::getFloatParameter(unsigned) { return 0.0f; }
const char* CFFGLPlugin::getTextParameter(unsigned) { return ""; }
FFResult CFFGLPlugin::processOpenGL(const ProcessOpenGLStruct*) { return FF_FAIL; }
FFResult CFFGLPlugin::setTime(double time) {
    hostTime = time;
    return FF_SUCCESS;
}
void CFFGLPlugin::setBeatInfo(float newBpm, float newBarPhase) {
    bpm = newBpm;
    barPhase = newBarPhase;
}
void CFFGLPlugin::setHostInfo(const char*, const char*) {}
void CFFGLPlugin::setSampleRate(unsigned rate) { sampleRate = rate; }

}  // namespace ffgl
