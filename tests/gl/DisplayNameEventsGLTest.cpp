// A run-time display name travels to the host as a parameter event (46) and
// as the answer to the display-name request (51), through the dispatcher.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ffgl/Dispatch.h"
#include "ffgl/PluginInfo.h"
#include "plugin/Tarvido.h"
#include "support/EglContext.h"

namespace tarvido {
const ffgl::CFFGLPluginInfo* registeredPlugin();
}

using namespace ffgl;

namespace {

// The union carries only the address, so the object behind it must outlive the call. The cast
// drops const because PointerValue is a plain void pointer.
FFMixed pointer(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

// The test plays the host through dispatchHostCall but renames the parameter directly on the
// instance, so each rename can be followed by what the host would then read.
TEST(DisplayNameEvents, ChangedNameIsReportedOnceAndReadInPieces) {
    auto& context = testsupport::sharedContext();
    ASSERT_TRUE(context.ok()) << context.error();
    ASSERT_NE(tarvido::registeredPlugin(), nullptr);
    testsupport::HostFramebuffer host;
    ASSERT_TRUE(host.create(16, 16));
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    FFGLViewportStruct viewport{0, 0, 16, 16};
    void* handle = dispatchHostCall(FF_INSTANTIATE_GL, pointer(&viewport), nullptr).PointerValue;
    ASSERT_NE(handle, nullptr);
    // The handle goes back to CFFGLPlugin first and only then down to Tarvido, so that the
    // compiler can adjust the address if the base does not sit at its start.
    auto* instance = static_cast<tarvido::Tarvido*>(static_cast<CFFGLPlugin*>(handle));

    ASSERT_TRUE(instance->setParamDisplayName(tarvido::kLagTest, "Lag 87 ms", true));
    // With no room and a null list this asks only for the number of pending events. It must not
    // consume them, since the next call still expects the same event.
    ParamEventsStruct count{0, nullptr};
    EXPECT_EQ(dispatchHostCall(FF_GET_PARAMETER_EVENTS, pointer(&count), handle).UIntValue, FF_SUCCESS);
    EXPECT_EQ(count.numEvents, 1u);

    ParamEventStruct events[4] = {};
    // numEvents works both ways: 4 is the room offered going in, 1 the number of events filled in
    // coming out.
    ParamEventsStruct take{4, events};
    EXPECT_EQ(dispatchHostCall(FF_GET_PARAMETER_EVENTS, pointer(&take), handle).UIntValue, FF_SUCCESS);
    ASSERT_EQ(take.numEvents, 1u);
    EXPECT_EQ(events[0].ParameterNumber, static_cast<uint32_t>(tarvido::kLagTest));
    EXPECT_EQ(events[0].eventFlags, static_cast<uint64_t>(FF_EVENT_FLAG_DISPLAY_NAME));
    ParamEventsStruct again{4, events};
    dispatchHostCall(FF_GET_PARAMETER_EVENTS, pointer(&again), handle);
    EXPECT_EQ(again.numEvents, 0u);  // taken events are cleared

    // The host zero-fills its buffer; the plugin writes no terminator and
    // never more than asked.
    char buffer[16];
    std::memset(buffer, 0, sizeof buffer);
    // The request covers indices 0 to 3, so the mark at index 4 survives only if no terminator or
    // fifth character is written.
    buffer[4] = '#';
    GetStringStruct part{tarvido::kLagTest, {buffer, 4}};
    EXPECT_EQ(dispatchHostCall(FF_GET_PARAMETER_DISPLAY_NAME, pointer(&part), handle).UIntValue, FF_SUCCESS);
    EXPECT_EQ(std::string(buffer, 5), "Lag #");
    std::memset(buffer, 0, sizeof buffer);
    // Offering 15 of the 16 bytes keeps the last zero as the terminator the string comparison
    // needs.
    GetStringStruct whole{tarvido::kLagTest, {buffer, sizeof buffer - 1}};
    EXPECT_EQ(dispatchHostCall(FF_GET_PARAMETER_DISPLAY_NAME, pointer(&whole), handle).UIntValue, FF_SUCCESS);
    EXPECT_STREQ(buffer, "Lag 87 ms");
    EXPECT_EQ(instance->getFloatParameter(tarvido::kLagTest), 0.0f);  // value and type unchanged
    EXPECT_EQ(instance->paramType(tarvido::kLagTest), static_cast<uint32_t>(FF_TYPE_BOOLEAN));

    // Without notification nothing is reported, but the new name is answered.
    instance->setParamDisplayName(tarvido::kLagTest, "Lag ...", false);
    // count still holds 1 from the first query, so the call itself has to write the 0.
    dispatchHostCall(FF_GET_PARAMETER_EVENTS, pointer(&count), handle);
    EXPECT_EQ(count.numEvents, 0u);

    // instance points to the same object as handle, so neither may be used from here on.
    EXPECT_EQ(dispatchHostCall(FF_DEINSTANTIATE_GL, FFMixed{}, handle).UIntValue, FF_SUCCESS);
    dispatchHostCall(FF_DEINITIALISE, FFMixed{}, nullptr);
    host.destroy();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
