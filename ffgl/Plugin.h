#pragma once
// The base of a plugin instance: the operations the dispatcher calls, with
// neutral defaults for everything a plugin does not override.

#include "ffgl/PluginManager.h"

namespace ffgl {

class CFFGLPlugin : public CFFGLPluginManager {
public:
    explicit CFFGLPlugin(bool supportsTopLeftTextureOrientation)
        : topLeftOrientation_(supportsTopLeftTextureOrientation) {}
    ~CFFGLPlugin() override = default;

    virtual FFResult initGL(const FFGLViewportStruct* viewport);
    virtual FFResult deInitGL();
    virtual const char* getParameterDisplay(unsigned index);
    virtual FFResult setFloatParameter(unsigned index, float value);
    virtual FFResult setTextParameter(unsigned index, const char* value);
    virtual float getFloatParameter(unsigned index);
    virtual const char* getTextParameter(unsigned index);
    virtual FFResult processOpenGL(const ProcessOpenGLStruct* frame);
    virtual FFResult setTime(double time);
    virtual void setBeatInfo(float bpm, float barPhase);
    virtual void setHostInfo(const char* name, const char* version);
    virtual void setSampleRate(unsigned rate);

    bool supportsTopLeftTextureOrientation() const { return topLeftOrientation_; }

    // Host viewport given at GL set-up; kept for the host's benefit only.
    FFGLViewportStruct currentViewport{0, 0, 0, 0};

protected:
    double hostTime = 0.0;
    float bpm = 120.0f;
    float barPhase = 0.0f;
    unsigned sampleRate = 0;

private:
    bool topLeftOrientation_;
};

}  // namespace ffgl
