// Shader programs on a real GL context: compile and link failures reach the
// host log, samplers are parked, uniform lookups are cached, and the lazy
// build makes one program per call in its fixed order.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ffgl/Log.h"
#include "glload/GlLoader.h"
#include "gpu/Programs.h"
#include "motion/FineMotion.h"
#include "shaders/ShaderSources.h"
#include "support/EglContext.h"

using namespace tarvido;

namespace {

std::vector<std::string> gLog;
void FFGL_CALL collectLog(const char* text) { gLog.emplace_back(text); }

class ProgramsGL : public ::testing::Test {
protected:
    void SetUp() override {
        auto& context = testsupport::sharedContext();
        ASSERT_TRUE(context.ok()) << context.error();
        ASSERT_TRUE(loadGlEntryPoints());
        gLog.clear();
        ffgl::setHostLogCallback(&collectLog);
    }
    void TearDown() override {
        ffgl::setHostLogCallback(nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
};

constexpr char kThreeSamplers[] = R"(
uniform sampler2D uA;
uniform sampler2D uB;
uniform sampler2D uC;
in vec2 vUV;
layout( location = 0 ) out vec4 oColor;
void main() { oColor = texture(uA, vUV) + texture(uB, vUV) + texture(uC, vUV); }
)";

TEST_F(ProgramsGL, SamplersAreParkedOnUnitsFromEight) {
    ShaderProgram p;
    ASSERT_TRUE(p.link(kThreeSamplers, false));
    std::vector<GLint> units;
    for (const char* name : {"uA", "uB", "uC"}) {
        GLint unit = -1;
        glGetUniformiv(p.program, glGetUniformLocation(p.program, name), &unit);
        units.push_back(unit);
    }
    std::sort(units.begin(), units.end());
    EXPECT_EQ(units, (std::vector<GLint>{8, 9, 10}));
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_TRUE(gLog.empty());
    p.release();
    p.release();  // harmless twice
    EXPECT_EQ(p.program, 0u);
}

TEST_F(ProgramsGL, UniformLookupsAreCachedIncludingMisses) {
    ShaderProgram p;
    ASSERT_TRUE(p.link(kThreeSamplers, false));
    EXPECT_GE(p.uniform("uB"), 0);
    EXPECT_EQ(p.uniform("uMissing"), -1);
    EXPECT_EQ(p.uniformCache.size(), 2u);
    EXPECT_EQ(p.uniform("uMissing"), -1);
    EXPECT_EQ(p.uniform("uB"), glGetUniformLocation(p.program, "uB"));
    EXPECT_EQ(p.uniformCache.size(), 2u);
    p.release();
    EXPECT_TRUE(p.uniformCache.empty());
    EXPECT_EQ(p.uniform("uB"), -1);  // not built: -1, cached like any other
}

TEST_F(ProgramsGL, CompileFailureLogsTwoMessagesAndKeepsTheOldProgram) {
    ShaderProgram p;
    ASSERT_TRUE(p.link(kThreeSamplers, false));
    const GLuint before = p.program;
    EXPECT_FALSE(p.link("layout( location = 0 ) out vec4 oColor;\nvoid main() { oColor = nonsense; }\n", false));
    ASSERT_EQ(gLog.size(), 2u);
    EXPECT_EQ(gLog[0], "Qel Tarvido: shader compile failed:");
    EXPECT_NE(gLog[1].find("nonsense"), std::string::npos) << gLog[1];
    EXPECT_EQ(p.program, before);
    EXPECT_TRUE(glIsProgram(before));
    p.release();
}

TEST_F(ProgramsGL, LinkFailureLogsTwoMessages) {
    ShaderProgram p;
    // Compiles alone, but calls a function no stage defines.
    EXPECT_FALSE(p.link("vec4 missing();\nlayout( location = 0 ) out vec4 oColor;\nvoid main() { oColor = missing(); }\n",
                        false));
    ASSERT_EQ(gLog.size(), 2u);
    EXPECT_EQ(gLog[0], "Qel Tarvido: program link failed:");
    EXPECT_FALSE(gLog[1].empty());
    EXPECT_EQ(p.program, 0u);
}

TEST_F(ProgramsGL, WithoutALogCallbackFailuresAreSilentButTheSame) {
    ffgl::setHostLogCallback(nullptr);
    ShaderProgram p;
    EXPECT_FALSE(p.link("this is not GLSL", false));
    EXPECT_EQ(p.program, 0u);
    EXPECT_TRUE(gLog.empty());
}

TEST_F(ProgramsGL, OutputProgramsBuildFromTheEmbeddedShaders) {
    ProgramSet set;
    ASSERT_TRUE(set.buildOutputPrograms()) << (gLog.empty() ? "" : gLog.back());
    EXPECT_NE(set[Program::OutputCopy].program, 0u);
    EXPECT_NE(set[Program::SolidColour].program, 0u);
    EXPECT_NE(set[Program::Copy].program, 0u);
    // The panel header is in the output programs only.
    EXPECT_GE(set[Program::OutputCopy].uniform("uHudOn"), 0);
    EXPECT_GE(set[Program::SolidColour].uniform("uHudOn"), 0);
    EXPECT_EQ(set[Program::Copy].uniform("uHudOn"), -1);
    set.release();
    EXPECT_EQ(set[Program::OutputCopy].program, 0u);
}

bool gBrokenFlow = false;

// Minimal valid bodies stand in for the analysis passes, so that the build
// order and counting are checked on their own.
std::string_view trivialBodies(std::string_view file) {
    static const std::string plain = "layout( location = 0 ) out vec4 oColor;\nvoid main() { oColor = vec4(0.0); }\n";
    static const std::string withHud =
        "layout( location = 0 ) out vec4 oColor;\nvoid main() { oColor = applyHud(vec4(0.0)); }\n";
    if (file == "warp.frag") return withHud;
    static const std::string broken = "void main() { broken }";
    if (file == "flow.frag") return gBrokenFlow ? broken : plain;
    return plain;
}
TEST_F(ProgramsGL, LazyBuildMakesOneProgramPerCallInOrder) {
    gBrokenFlow = false;
    ProgramSet set;
    set.lookup = &trivialBodies;
    for (int frame = 1; frame <= 12; ++frame) {
        EXPECT_FALSE(set.buildNextLazy()) << frame;
        EXPECT_EQ(set.lazyCount, frame);
        EXPECT_EQ(set.lazyState, LazyBuild::Building);
        EXPECT_NE(set[lazyProgram(frame)].program, 0u);
        if (frame < 12) EXPECT_EQ(set[lazyProgram(frame + 1)].program, 0u);
    }
    EXPECT_EQ(set[Program::Warp].program, 0u);
    EXPECT_TRUE(set.buildNextLazy());  // the thirteenth: the warp, with the panel header
    EXPECT_TRUE(set.analysisProgramsReady());
    EXPECT_GE(set[Program::Warp].uniform("uHudOn"), 0);
    EXPECT_EQ(set[Program::FlashGrid].program, 0u);  // built on its own, on first use
    set.release();
    EXPECT_EQ(set.lazyState, LazyBuild::NotStarted);
    EXPECT_EQ(set.lazyCount, 0);
}

TEST_F(ProgramsGL, AFailedLazyProgramStopsTheBuildForGood) {
    gBrokenFlow = true;
    ProgramSet set;
    set.lookup = &trivialBodies;
    for (int frame = 1; frame <= 6; ++frame) EXPECT_FALSE(set.buildNextLazy());
    EXPECT_TRUE(gLog.empty());
    EXPECT_FALSE(set.buildNextLazy());  // step 7: the flow
    EXPECT_EQ(set.lazyState, LazyBuild::Failed);
    ASSERT_EQ(gLog.size(), 2u);
    EXPECT_EQ(gLog[0], "Qel Tarvido: shader compile failed:");
    gBrokenFlow = false;  // even a fixed body is not tried again in this context
    for (int frame = 0; frame < 5; ++frame) EXPECT_FALSE(set.buildNextLazy());
    EXPECT_EQ(set.lazyCount, 6);
    EXPECT_EQ(gLog.size(), 2u);
    set.release();
}

TEST_F(ProgramsGL, FlashGridProgramIsAttemptedOnce) {
    ProgramSet set;
    set.lookup = [](std::string_view) -> std::string_view { return "not GLSL"; };
    EXPECT_FALSE(set.buildFlashGrid());
    EXPECT_EQ(gLog.size(), 2u);
    set.lookup = &trivialBodies;
    EXPECT_FALSE(set.buildFlashGrid());  // the first result stands
    EXPECT_EQ(gLog.size(), 2u);
    set.release();
    EXPECT_TRUE(set.buildFlashGrid());  // a new GL set-up tries again
    set.release();
}

TEST(ShaderTexts, StartWithTheVersionLineAndPutTheHeaderAndThePieceBeforeTheBody) {
    EXPECT_EQ(vertexShaderText().rfind("#version 330 core\n", 0), 0u);
    const std::string body = "BODY";
    const std::string plain = fragmentShaderText(body, false);
    EXPECT_EQ(plain, "#version 330 core\nBODY");
    const std::string header(shaderSource("hud_header.glsl"));
    EXPECT_FALSE(header.empty());
    const std::string output = fragmentShaderText(body, true);
    EXPECT_EQ(output, "#version 330 core\n" + header + "BODY");
    EXPECT_EQ(fragmentShaderText(body, false, "PIECE"), "#version 330 core\nPIECEBODY");
    EXPECT_EQ(fragmentShaderText(body, true, "PIECE"), "#version 330 core\n" + header + "PIECEBODY");
}

// Both output warps are built on the same shared piece, and a piece that was
// not embedded fails the build as a missing body does.
TEST_F(ProgramsGL, BothWarpsBuildOnTheSharedPieceAndAMissingPieceFailsTheBuild) {
    const ProgramFiles& standard = programDescription(Program::Warp);
    const ProgramFiles& fine = fineProgramFiles(FineProgram::Warp);
    EXPECT_STREQ(standard.piece, "warp_common.glsl");
    EXPECT_STREQ(fine.piece, standard.piece);
    EXPECT_TRUE(standard.hudHeader && fine.hudHeader);
    for (const ProgramFiles* files : {&standard, &fine}) {
        ShaderProgram p;
        ASSERT_TRUE(linkProgram(p, *files)) << files->file;
        // Uniforms only the piece declares are live in the linked program.
        EXPECT_GE(p.uniform("uExact"), 0) << files->file;
        EXPECT_GE(p.uniform("uMaxShift"), 0) << files->file;
        p.release();
    }
    ShaderProgram missing;
    EXPECT_FALSE(linkProgram(missing, ProgramFiles{"warp.frag", true, "no_such_piece.glsl"}));
    EXPECT_EQ(missing.program, 0u);
    EXPECT_TRUE(gLog.empty());
}

}  // namespace
