// Fuzzes the host interface: random sequences of function codes, values and
// records handed to plugMain with a real GL context current, as a careless or
// broken host might. Every pointer is null or points to a record of the right
// shape with random fields; instance handles are null, live, stale or made
// up; instances are made and destroyed in any order. After every call the GL
// context contract must hold and no GL error may be pending; any violation,
// crash or sanitizer report stops the run with the input that caused it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "ffgl/FFGL.h"
#include "support/EglContext.h"
#include "support/GlContract.h"

extern "C" ffgl::FFMixed plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID);

namespace {

constexpr int kHostW = 64, kHostH = 48;

struct World {
    testsupport::EglContext* context = nullptr;
    testsupport::HostFramebuffer host;
    std::vector<GLuint> textures;  // real textures of several formats and sizes
};
World* world = nullptr;
// Host calls made in this process, printed at exit so a run can say how many
// calls it tried.
uint64_t callsMade = 0;
void printCalls() { std::fprintf(stderr, "host calls fuzzed: %llu\n", static_cast<unsigned long long>(callsMade)); }

GLuint floatTexture(int w, int h, GLenum internal, float fill) {
    std::vector<float> texels(static_cast<size_t>(w) * h * 4, fill);
    for (size_t i = 3; i < texels.size(); i += 4) texels[i] = 1.0f;
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, GL_RGBA, GL_FLOAT, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

ffgl::FFMixed mixedU(uint32_t v) {
    ffgl::FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}
ffgl::FFMixed mixedP(const void* p) {
    ffgl::FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

uint32_t floatBits(FuzzedDataProvider& in) {
    static const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), -0.0f, 0.0f, 1.0f, 0.5f, 80.0f,
                                    500.0f, 1.0e30f, -1.0e30f, std::numeric_limits<float>::denorm_min()};
    float f;
    if (in.ConsumeBool())
        f = special[in.ConsumeIntegralInRange<size_t>(0, sizeof special / sizeof special[0] - 1)];
    else
        f = in.ConsumeFloatingPoint<float>();
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

uint32_t smallOrAny(FuzzedDataProvider& in, uint32_t small) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, small) : in.ConsumeIntegral<uint32_t>();
}

// A texture name: one of ours, 0, a name nobody made, or anything.
uint32_t textureName(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return 0;
        case 1: return in.ConsumeIntegral<uint32_t>();
        case 2: return 60000u + in.ConsumeIntegralInRange<uint32_t>(0, 100);
        default: return world->textures[in.ConsumeIntegralInRange<size_t>(0, world->textures.size() - 1)];
    }
}

// Sizes mostly plausible (including larger than the texture, and odd), at
// times absurd.
uint32_t side(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return 0;
        case 1: return in.ConsumeIntegral<uint32_t>();
        case 2: return in.ConsumeIntegralInRange<uint32_t>(1, 9000);
        default: return in.ConsumeIntegralInRange<uint32_t>(1, 96);
    }
}

const uint32_t kCodes[] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 13, 15, 16, 17, 17, 17, 17, 17, 17, 18, 18, 19,
                           20, 21, 22, 23, 32, 33, 34, 38, 39, 40, 41, 45, 46, 49, 50, 51, 51, 1, 3, 11, 12, 14};

void contractOrDie(const testsupport::HostGlState& expected, uint32_t code) {
    const auto violations = testsupport::contractViolations(expected);
    if (violations.empty()) return;
    std::fprintf(stderr, "GL context contract broken by code %u:\n", code);
    for (const auto& v : violations) std::fprintf(stderr, "  %s\n", v.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(printCalls);
    world = new World;
    world->context = new testsupport::EglContext;
    if (!world->context->ok()) {
        std::fprintf(stderr, "no GL context: %s\n", world->context->error().c_str());
        std::abort();
    }
    world->host.create(kHostW, kHostH);
    world->textures.push_back(testsupport::makeTexture(32, 24, 32, 24, testsupport::testPicture(32, 24, 1)));
    world->textures.push_back(testsupport::makeTexture(16, 16, 64, 32, testsupport::testPicture(16, 16, 2)));
    world->textures.push_back(testsupport::makeTexture(96, 54, 96, 54, testsupport::testPicture(96, 54, 3)));
    world->textures.push_back(floatTexture(24, 16, GL_RGBA16F, 0.25f));
    world->textures.push_back(floatTexture(24, 16, GL_RGBA32F, std::numeric_limits<float>::quiet_NaN()));
    world->textures.push_back(floatTexture(20, 20, GL_RGBA32F, std::numeric_limits<float>::infinity()));
    testsupport::setUnusualPixelStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<void*> live, stale;
    for (int call = 0; call < 48 && in.remaining_bytes() > 0; ++call) {
        const uint32_t code = in.ConsumeBool() && in.ConsumeBool()
                                  ? in.ConsumeIntegral<uint32_t>()
                                  : kCodes[in.ConsumeIntegralInRange<size_t>(0, sizeof kCodes / 4 - 1)];
        void* instance = nullptr;
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: break;
            case 1:
                if (!stale.empty()) instance = stale[in.ConsumeIntegralInRange<size_t>(0, stale.size() - 1)];
                break;
            case 2: instance = reinterpret_cast<void*>(in.ConsumeIntegral<uintptr_t>()); break;
            default:
                if (!live.empty()) instance = live[in.ConsumeIntegralInRange<size_t>(0, live.size() - 1)];
        }

        // The records a call may point to; filled whatever the code.
        ffgl::FFGLViewportStruct viewportRecord{smallOrAny(in, 8), smallOrAny(in, 8), side(in), side(in)};
        ffgl::SetParameterStruct setRecord{smallOrAny(in, 11), mixedU(floatBits(in))};
        const uint32_t inputCount = in.ConsumeIntegralInRange<uint32_t>(0, 3);
        std::vector<ffgl::FFGLTextureStruct> textureRecords(inputCount);
        std::vector<ffgl::FFGLTextureStruct*> texturePointers(inputCount);
        for (uint32_t i = 0; i < inputCount; ++i) {
            textureRecords[i] = {side(in), side(in), side(in), side(in), textureName(in)};
            texturePointers[i] = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : &textureRecords[i];
        }
        ffgl::ProcessOpenGLStruct frameRecord{
            in.ConsumeIntegralInRange<int>(0, 9) == 0 ? in.ConsumeIntegralInRange<uint32_t>(0, 3) : inputCount,
            inputCount == 0 || in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : texturePointers.data(),
            world->host.framebuffer};  // the framebuffer the host has bound, as hosts do
        if (frameRecord.numInputTextures > inputCount) frameRecord.numInputTextures = inputCount;
        ffgl::GetRangeStruct rangeRecord{smallOrAny(in, 11), {0.0f, 0.0f}};
        std::vector<ffgl::ParamEventStruct> events(in.ConsumeIntegralInRange<size_t>(0, 8));
        ffgl::ParamEventsStruct eventsRecord{static_cast<uint32_t>(events.size()),
                                            in.ConsumeBool() ? nullptr : events.data()};
        std::vector<char> text(in.ConsumeIntegralInRange<size_t>(0, 80));
        ffgl::GetStringStruct stringRecord{smallOrAny(in, 11),
                                          {text.empty() ? nullptr : text.data(), static_cast<uint32_t>(text.size())}};
        double timeValue = in.ConsumeFloatingPoint<double>();
        ffgl::SetBeatInfoStruct beat{in.ConsumeFloatingPoint<float>(), in.ConsumeFloatingPoint<float>()};
        ffgl::SetHostInfoStruct hostInfo{in.ConsumeBool() ? nullptr : "Fuzz Host", nullptr};

        // Codes that take a record get a record of the right shape, or null;
        // the others get a plain value (which must never be taken for a
        // pointer).
        const void* record = nullptr;
        switch (code) {
            case ffgl::FF_INSTANTIATE_GL: record = &viewportRecord; break;
            case ffgl::FF_SET_PARAMETER: record = &setRecord; break;
            case ffgl::FF_PROCESS_OPENGL: record = &frameRecord; break;
            case ffgl::FF_GET_RANGE: record = &rangeRecord; break;
            case ffgl::FF_GET_PARAMETER_EVENTS: record = &eventsRecord; break;
            case ffgl::FF_GET_PARAMETER_GROUP:
            case ffgl::FF_GET_PARAMETER_DISPLAY_NAME: record = &stringRecord; break;
            case ffgl::FF_SET_TIME: record = &timeValue; break;
            case ffgl::FF_SET_BEAT_INFO: record = &beat; break;
            case ffgl::FF_SET_HOST_INFO: record = &hostInfo; break;
            default: break;
        }
        ffgl::FFMixed value = mixedU(smallOrAny(in, 16));
        if (record != nullptr) value = mixedP(in.ConsumeIntegralInRange<int>(0, 9) != 0 ? record : nullptr);

        // The host's own state before the call: its framebuffer, a viewport
        // that may differ from frame to frame.
        glBindFramebuffer(GL_FRAMEBUFFER, world->host.framebuffer);
        glViewport(in.ConsumeIntegralInRange<int>(0, 8), in.ConsumeIntegralInRange<int>(0, 8),
                   in.ConsumeIntegralInRange<int>(1, kHostW), in.ConsumeIntegralInRange<int>(1, kHostH));
        const testsupport::HostGlState expected = testsupport::captureHostState();

        const ffgl::FFMixed result = plugMain(code, value, instance);
        ++callsMade;
        contractOrDie(expected, code);

        if (code == ffgl::FF_INSTANTIATE_GL && result.UIntValue != ffgl::FF_FAIL && result.PointerValue != nullptr)
            live.push_back(result.PointerValue);
        if (code == ffgl::FF_DEINSTANTIATE_GL && result.UIntValue == ffgl::FF_SUCCESS) {
            for (size_t i = 0; i < live.size(); ++i)
                if (live[i] == instance) {
                    stale.push_back(instance);
                    live.erase(live.begin() + static_cast<long>(i));
                    break;
                }
        }
    }
    // Whatever the sequence left, the host tears down what it made.
    for (void* instance : live) {
        glBindFramebuffer(GL_FRAMEBUFFER, world->host.framebuffer);
        glViewport(0, 0, kHostW, kHostH);
        const testsupport::HostGlState expected = testsupport::captureHostState();
        if (plugMain(ffgl::FF_DEINSTANTIATE_GL, mixedU(0), instance).UIntValue != ffgl::FF_SUCCESS) {
            std::fprintf(stderr, "a live instance refused de-instantiation\n");
            std::abort();
        }
        contractOrDie(expected, ffgl::FF_DEINSTANTIATE_GL);
    }
    plugMain(ffgl::FF_DEINITIALISE, mixedU(0), nullptr);
    return 0;
}
