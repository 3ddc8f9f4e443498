// The plugin as a host first sees it: identity, parameters and capabilities,
// asked through plugMain with no instance, then the parameter rules on an
// instance made by the host's instantiate call.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support/EglContext.h"
#include "support/GlContract.h"
#include "support/PluginHost.h"

using namespace ffgl;
using testsupport::bitsOf;
using testsupport::floatOf;
using testsupport::PluginLibrary;

namespace {

// One row holds what the plugin must answer for one parameter when there is no instance. The row's
// position in kParams is the parameter index sent to the plugin, so the rows have to stand in the
// plugin's own order.
struct ParamExpectation {
    const char* name;
    uint32_t type;
    float defaultValue;
    float min, max;
};
constexpr ParamExpectation kParams[] = {
    {"Predict ms", FF_TYPE_STANDARD, 0.0f, 0.0f, 80.0f}, {"Delay ms", FF_TYPE_STANDARD, 0.0f, 0.0f, 500.0f},
    {"Lag Test", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},     {"Test Level", FF_TYPE_STANDARD, 0.7f, 0.0f, 1.0f},
    {"Show Info", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},    {"Smooth", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Auto Predict", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f}, {"Align Cams", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Lag ms", FF_TYPE_STANDARD, 0.0f, 0.0f, 500.0f},    {"Fine Motion", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Lag Watch", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};
// Also used below as the first index out of range: with 11 rows the valid indices are 0 to 10, and
// 11 must be refused.
constexpr uint32_t kParamCount = sizeof kParams / sizeof kParams[0];
// Stops the build when a row is added or removed, because the instance tests below name parameters
// by literal index and list the defaults a second time.
static_assert(kParamCount == 11, "six parameters, then \"Auto Predict\", \"Align Cams\", \"Lag ms\", \"Fine Motion\" and "
                                 "\"Lag Watch\" appended");

// gtest builds a new fixture object for each test, so every test gets its own PluginLibrary.
// FF_DEINITIALISE must succeed at the end even where the test never sent FF_INITIALISE_V2 itself.
class QueryProtocol : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib.ok()) << lib.error(); }
    void TearDown() override { EXPECT_EQ(lib.callU(FF_DEINITIALISE), FF_SUCCESS); }
    PluginLibrary lib;
};

TEST_F(QueryProtocol, ExportsTheThreeEntryPoints) {
    EXPECT_NE(lib.symbol("plugMain"), nullptr);
    EXPECT_NE(lib.symbol("ffgl_sdk_plugMain"), nullptr);
    EXPECT_NE(lib.symbol("SetLogCallback"), nullptr);
    // Nothing of the plugin's own code is visible to the host process.
    EXPECT_EQ(lib.symbol("gladLoadGL"), nullptr);
    // The mangled form of tarvido::resolveGlProc(const char*). A C++ function is exported under
    // such a name, so the lookup has to spell it this way.
    EXPECT_EQ(lib.symbol("_ZN7tarvido13resolveGlProcEPKc"), nullptr);
}

TEST_F(QueryProtocol, IdentityRecords) {
    auto* info = static_cast<const PluginInfoStruct*>(lib.call(FF_GET_INFO).PointerValue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    // The id is four characters with no terminator, hence the explicit length.
    EXPECT_EQ(std::string(info->PluginUniqueID, 4), "QTVD");
    // One byte more than the 16 copied and zeroed beforehand, so the text is terminated even if
    // the plugin fills the whole field.
    char name[17] = {};
    std::memcpy(name, info->PluginName, 16);
    EXPECT_STREQ(name, "Qel Tarvido");
    // The string comparison stops at the first zero, so the padding is checked by itself: the name
    // takes bytes 0 to 10, and bytes 11 to 15 must be zero.
    for (size_t i = std::strlen("Qel Tarvido"); i < 16; ++i) EXPECT_EQ(info->PluginName[i], '\0');
    EXPECT_EQ(info->PluginType, FF_EFFECT);

    EXPECT_EQ(lib.callU(FF_INITIALISE_V2, 0x20001), FF_SUCCESS);
    auto* ext = static_cast<const PluginExtendedInfoStruct*>(lib.call(FF_GET_EXTENDED_INFO).PointerValue);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->PluginMajorVersion, 1u);
    EXPECT_EQ(ext->PluginMinorVersion, 1u);
    EXPECT_STREQ(ext->Description,
                 "Qel Tarvido: measure camera lag, predict camera ahead (-ms), delay camera (+ms), smooth slower "
                 "cameras.");
    ASSERT_NE(ext->About, nullptr);
    EXPECT_NE(std::string(ext->About).find("1.1.2"), std::string::npos);
    EXPECT_NE(std::string(ext->About).find("Qel Tarvido"), std::string::npos);
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);
}

TEST_F(QueryProtocol, ParametersAnsweredWithoutAnInstance) {
    ASSERT_EQ(lib.callU(FF_GET_NUM_PARAMETERS), kParamCount);
    for (uint32_t i = 0; i < kParamCount; ++i) {
        SCOPED_TRACE(kParams[i].name);
        auto* name = static_cast<const char*>(lib.call(FF_GET_PARAMETER_NAME, testsupport::mixedU(i)).PointerValue);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, kParams[i].name);
        EXPECT_EQ(lib.callU(FF_GET_PARAMETER_TYPE, i), kParams[i].type);
        // The default comes back as the bits of a float in the integer result. Nothing is rounded
        // on the way, so 0.7f can be compared exactly.
        EXPECT_EQ(floatOf(lib.callU(FF_GET_PARAMETER_DEFAULT, i)), kParams[i].defaultValue);
        // -7 lies outside every range in the table, so a call that reports success without writing
        // the record is caught.
        GetRangeStruct range{i, {-7.0f, -7.0f}};
        EXPECT_EQ(lib.callP(FF_GET_RANGE, &range), FF_SUCCESS);
        EXPECT_EQ(range.range.min, kParams[i].min);
        EXPECT_EQ(range.range.max, kParams[i].max);
    }
    EXPECT_EQ(lib.callU(FF_GET_PLUGIN_CAPS, FF_CAP_MINIMUM_INPUT_FRAMES), 1u);
    EXPECT_EQ(lib.callU(FF_GET_PLUGIN_CAPS, FF_CAP_MAXIMUM_INPUT_FRAMES), 1u);
    EXPECT_EQ(lib.callU(FF_GET_PLUGIN_CAPS, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION), 0u);
    EXPECT_EQ(lib.callU(FF_GET_PLUGIN_CAPS, FF_CAP_SET_TIME), 0u);
    // An unknown capability is answered with "not supported", unlike an unknown parameter index,
    // which is a failure.
    EXPECT_EQ(lib.callU(FF_GET_PLUGIN_CAPS, 12345), FF_FALSE);
}

TEST_F(QueryProtocol, MalformedCallsAnswerFailAndNothingElse) {
    // Its address is neither null nor an instance, so a plugin that only tests the handle for null
    // would take it for one.
    int notAnInstance = 0;
    const uint32_t noInstanceCodes[] = {FF_GET_PARAMETER_NAME, FF_GET_PARAMETER_DEFAULT, FF_GET_PARAMETER_TYPE,
                                        FF_GET_PARAMETER_USAGE, FF_GET_PARAMETER_VISIBILITY};
    for (uint32_t code : noInstanceCodes) {
        SCOPED_TRACE(code);
        // Two bad indices: the first one past the end, and the largest value, which would slip
        // through a check that adds one (it wraps to 0) or compares as signed (it reads as -1).
        EXPECT_EQ(lib.callU(code, kParamCount), FF_FAIL);
        EXPECT_EQ(lib.callU(code, 0xFFFFFFFFu), FF_FAIL);
        // Index 0 is valid here, so the handle alone can be the reason for the refusal.
        EXPECT_EQ(lib.callU(code, 0, &notAnInstance), FF_FAIL);  // forged handle
    }
    // Null records everywhere a record is expected.
    const uint32_t recordCodes[] = {FF_GET_RANGE,       FF_SET_PARAMETER,          FF_PROCESS_OPENGL,
                                    FF_INSTANTIATE_GL,  FF_GET_PARAMETER_EVENTS,   FF_GET_PARAMETER_GROUP,
                                    FF_GET_PARAMETER_DISPLAY_NAME, FF_SET_TIME, FF_SET_BEAT_INFO, FF_SET_HOST_INFO};
    for (uint32_t code : recordCodes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(lib.callP(code, nullptr), FF_FAIL);
        EXPECT_EQ(lib.callP(code, nullptr, &notAnInstance), FF_FAIL);
    }
    GetRangeStruct badRange{kParamCount, {1.0f, 2.0f}};
    EXPECT_EQ(lib.callP(FF_GET_RANGE, &badRange), FF_FAIL);
    EXPECT_EQ(badRange.range.min, 1.0f);  // untouched

    // Calls that need an instance refuse the query instance and forged handles.
    SetParameterStruct set{0, testsupport::mixedU(bitsOf(1.0f))};
    // Index 0 with 1.0 is a valid pair, inside 0 to 80, so what is refused is the missing instance
    // and not the record.
    EXPECT_EQ(lib.callP(FF_SET_PARAMETER, &set), FF_FAIL);
    EXPECT_EQ(lib.callP(FF_SET_PARAMETER, &set, &notAnInstance), FF_FAIL);
    EXPECT_EQ(lib.callU(FF_GET_PARAMETER, 0), FF_FAIL);
    EXPECT_EQ(lib.callU(FF_GET_PARAMETER_DISPLAY, 0), FF_FAIL);
    EXPECT_EQ(lib.callU(FF_DEINSTANTIATE_GL, 0), FF_FAIL);
    EXPECT_EQ(lib.callU(FF_DEINSTANTIATE_GL, 0, &notAnInstance), FF_FAIL);
    ParamEventsStruct events{0, nullptr};
    EXPECT_EQ(lib.callP(FF_GET_PARAMETER_EVENTS, &events), FF_FAIL);

    // Retired and unknown codes.
    for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 47u, 52u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(lib.callU(code), FF_FAIL);
    }
    // The library still answers normally afterwards.
    EXPECT_EQ(lib.callU(FF_GET_NUM_PARAMETERS), kParamCount);
}

// An instance made by the host, with a GL context current as a host has.
class InstanceProtocol : public QueryProtocol {
protected:
    // The order matters: the context comes first, then the host's framebuffer, viewport and pixel
    // store settings, then the snapshot, and only then the instantiate call. Whatever differs from
    // the snapshot afterwards was changed by a plugin call.
    void SetUp() override {
        QueryProtocol::SetUp();
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(host.create(64, 48));
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
        glViewport(0, 0, 64, 48);
        testsupport::setUnusualPixelStore();
        // Every later checkContract compares with this one snapshot. A test that changes GL state
        // itself must capture it again before the next check.
        expected = testsupport::captureHostState();
        FFGLViewportStruct viewport{0, 0, 64, 48};
        instance = lib.call(FF_INSTANTIATE_GL, testsupport::mixedP(&viewport)).PointerValue;
        ASSERT_NE(instance, nullptr);
        // The result is a union read as a pointer, so a failure code would show up as a small
        // non-null address that the null check lets through.
        ASSERT_NE(reinterpret_cast<uintptr_t>(instance), uintptr_t{FF_FAIL});
        checkContract();
    }
    void TearDown() override {
        // A null instance means there is nothing to release: instantiation gave none, or the test
        // has already released it.
        if (instance != nullptr) EXPECT_EQ(lib.callU(FF_DEINSTANTIATE_GL, 0, instance), FF_SUCCESS);
        // Has to run before the framebuffer is destroyed and unbound, since those steps change the
        // very state being compared.
        checkContract();
        host.destroy();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        QueryProtocol::TearDown();
    }
    void checkContract() { EXPECT_EQ(testsupport::describeViolations(expected), ""); }
    // Sends the value as float bits and checks the GL state after each call, refused ones
    // included. The result is handed back unchecked so that callers can expect either outcome.
    uint32_t set(uint32_t index, float value) {
        SetParameterStruct s{index, testsupport::mixedU(bitsOf(value))};
        const uint32_t r = lib.callP(FF_SET_PARAMETER, &s, instance);
        checkContract();
        return r;
    }
    float get(uint32_t index) { return floatOf(lib.callU(FF_GET_PARAMETER, index, instance)); }
    std::string display(uint32_t index) {
        auto* text = static_cast<const char*>(lib.call(FF_GET_PARAMETER_DISPLAY, testsupport::mixedU(index), instance).PointerValue);
        // A std::string must not be built from a null pointer; the marker makes a missing text
        // fail as a readable mismatch instead.
        return text != nullptr ? text : "<null>";
    }

    testsupport::HostFramebuffer host;
    testsupport::HostGlState expected;
    void* instance = nullptr;
};

TEST_F(InstanceProtocol, DefaultsAfterInstantiation) {
    // Read back through FF_GET_PARAMETER from a live instance, whereas the kParams defaults are
    // checked against the answers given without one. Only index 3 (0.7) and index 5 (on) differ
    // from zero.
    const float defaults[] = {0.0f, 0.0f, 0.0f, 0.7f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    static_assert(sizeof defaults / sizeof defaults[0] == kParamCount);
    for (uint32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(get(i), defaults[i]) << i;
}

TEST_F(InstanceProtocol, SetClampsRefusesAndDisplays) {
    // `stored` and `display` are what is read back after the call, whether it was accepted or
    // refused.
    struct Case {
        uint32_t index;
        float sent;
        uint32_t result;
        float stored;
        const char* display;
    };
    // The rows run in order on one instance, and a refused value leaves the earlier one in place:
    // index 1 is clamped from 500.0001 to 500, then INFINITY fails and 500 is still there. Moving
    // rows can therefore change what is expected. Switches turn on only above one half, so 0.5 is
    // stored as 0 and 0.5001 as 1.
    const Case cases[] = {
        {0, 2.34f, FF_SUCCESS, 2.34f, "2.3 ms"},   {0, 100.0f, FF_SUCCESS, 80.0f, "80.0 ms"},
        {0, -5.0f, FF_SUCCESS, 0.0f, "0.0 ms"},    {0, NAN, FF_FAIL, 0.0f, "0.0 ms"},
        {1, 120.0f, FF_SUCCESS, 120.0f, "120 ms"}, {1, 500.0001f, FF_SUCCESS, 500.0f, "500 ms"},
        {1, INFINITY, FF_FAIL, 500.0f, "500 ms"},  {3, 0.7f, FF_SUCCESS, 0.7f, "70 %"},
        {3, 1.5f, FF_SUCCESS, 1.0f, "100 %"},      {2, 0.5f, FF_SUCCESS, 0.0f, "Off"},
        {2, 0.5001f, FF_SUCCESS, 1.0f, "On"},      {5, 1.0f, FF_SUCCESS, 1.0f, "On"},
        {5, 0.5f, FF_SUCCESS, 0.0f, "Off"},        {4, -NAN, FF_FAIL, 0.0f, "Off"},
        {6, 0.5001f, FF_SUCCESS, 1.0f, "On"},      {6, 0.5f, FF_SUCCESS, 0.0f, "Off"},
        {7, 1.0f, FF_SUCCESS, 1.0f, "On"},         {7, 0.0f, FF_SUCCESS, 0.0f, "Off"},
        {8, 133.0f, FF_SUCCESS, 133.0f, "133 ms"}, {8, 720.0f, FF_SUCCESS, 500.0f, "500 ms"},
        {8, NAN, FF_FAIL, 500.0f, "500 ms"},       {8, 0.0f, FF_SUCCESS, 0.0f, "0 ms"},
        {9, 0.75f, FF_SUCCESS, 1.0f, "On"},        {9, 0.5f, FF_SUCCESS, 0.0f, "Off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " <- " + std::to_string(c.sent));
        EXPECT_EQ(set(c.index, c.sent), c.result);
        // Exact on purpose: 2.34 is stored unrounded although it is displayed as "2.3 ms", and a
        // switch holds 0 or 1, not the value sent.
        EXPECT_EQ(get(c.index), c.stored);
        EXPECT_EQ(display(c.index), c.display);
    }
    // Index 11 does not exist for any of the parameter calls.
    EXPECT_EQ(set(kParamCount, 1.0f), FF_FAIL);
    EXPECT_EQ(lib.callU(FF_GET_PARAMETER, kParamCount, instance), FF_FAIL);
    EXPECT_EQ(lib.callU(FF_GET_PARAMETER_DISPLAY, kParamCount, instance), FF_FAIL);
    // Setting parameters from the host raises no event: the host knows.
    ParamEventsStruct count{99, nullptr};
    EXPECT_EQ(lib.callP(FF_GET_PARAMETER_EVENTS, &count, instance), FF_SUCCESS);
    // The count started at 99, so a zero shows that the plugin wrote it. With a null event array
    // the call only reports the number.
    EXPECT_EQ(count.numEvents, 0u);
}

TEST_F(InstanceProtocol, DisplayNameAndEventsStartEmpty) {
    ParamEventsStruct count{99, nullptr};
    EXPECT_EQ(lib.callP(FF_GET_PARAMETER_EVENTS, &count, instance), FF_SUCCESS);
    EXPECT_EQ(count.numEvents, 0u);
    char buffer[32] = {};
    GetStringStruct request{2, {buffer, sizeof buffer}};
    EXPECT_EQ(lib.callP(FF_GET_PARAMETER_DISPLAY_NAME, &request, instance), FF_SUCCESS);
    EXPECT_STREQ(buffer, "");
    // With no room even for the terminator the request is refused, although the text itself would
    // be empty.
    request.stringBuffer.maxToWrite = 0;
    EXPECT_EQ(lib.callP(FF_GET_PARAMETER_DISPLAY_NAME, &request, instance), FF_FAIL);
    GetStringStruct badIndex{kParamCount, {buffer, sizeof buffer}};
    EXPECT_EQ(lib.callP(FF_GET_PARAMETER_DISPLAY_NAME, &badIndex, instance), FF_FAIL);
    // Index and size are good here, so the null address is the only thing wrong.
    GetStringStruct nullAddress{2, {nullptr, 8}};
    EXPECT_EQ(lib.callP(FF_GET_PARAMETER_DISPLAY_NAME, &nullAddress, instance), FF_FAIL);
}

TEST_F(InstanceProtocol, StaleHandleIsRefusedAfterDeinstantiation) {
    void* stale = instance;
    ASSERT_EQ(lib.callU(FF_DEINSTANTIATE_GL, 0, stale), FF_SUCCESS);
    // Keeps TearDown from releasing the same instance again, which would be refused and fail the
    // test.
    instance = nullptr;
    // Checked before the stale calls, so that state changed by the release is not blamed on them.
    checkContract();
    SetParameterStruct s{0, testsupport::mixedU(bitsOf(1.0f))};
    EXPECT_EQ(lib.callP(FF_SET_PARAMETER, &s, stale), FF_FAIL);
    EXPECT_EQ(lib.callU(FF_GET_PARAMETER, 0, stale), FF_FAIL);
    EXPECT_EQ(lib.callU(FF_DEINSTANTIATE_GL, 0, stale), FF_FAIL);
    // The frame is complete, with a real input texture and the host's framebuffer, which leaves
    // the stale handle as the reason for the refusal.
    FFGLTextureStruct texture{64, 48, 64, 48, host.texture};
    FFGLTextureStruct* inputs[] = {&texture};
    ProcessOpenGLStruct frame{1, inputs, host.framebuffer};
    EXPECT_EQ(lib.callP(FF_PROCESS_OPENGL, &frame, stale), FF_FAIL);
    // The refused calls, the frame among them, must leave the host's GL state as it was.
    checkContract();
}

}  // namespace
