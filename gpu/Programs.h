#pragma once
// The seventeen program slots of an instance and the order they are built in.

#include "gpu/ShaderProgram.h"

namespace tarvido {

enum class Program : int {
    Copy = 0,
    OutputCopy,
    SolidColour,
    Warp,
    Luma,
    TileDiff,
    State,
    Hold,
    Pack,
    Flow,
    Median,
    Residual,
    Temporal,
    Spatial,
    Scatter,
    FlashGrid,
    BlockAverage,
    Count
};
constexpr int kProgramCount = static_cast<int>(Program::Count);
constexpr int kLazyProgramCount = 13;

enum class LazyBuild : int { NotStarted = 0, Building = 1, Built = 2, Failed = 3 };

struct ProgramDescription {
    Program slot;
    const char* file;   // fragment body under shaders/
    bool hudHeader;     // output program: draws into the host framebuffer
};

// The body file and header flag of a slot.
const ProgramDescription& programDescription(Program slot);
// The slot built at lazy step 1..13.
Program lazyProgram(int step);

// Finds a fragment body by file name; the embedded shaders by default.
using ShaderLookup = std::string_view (*)(std::string_view fileName);

struct ProgramSet {
    ShaderProgram slots[kProgramCount];
    ShaderLookup lookup = nullptr;  // null: the embedded shaders
    LazyBuild lazyState = LazyBuild::NotStarted;
    int lazyCount = 0;
    bool flashGridAttempted = false;
    bool flashGridBuilt = false;

    ShaderProgram& operator[](Program p) { return slots[static_cast<int>(p)]; }

    // Output copy, solid colour, then copy; stops at the first failure.
    bool buildOutputPrograms();
    // One more lazy program per call; true once all thirteen exist.
    bool buildNextLazy();
    bool analysisProgramsReady() const { return lazyState == LazyBuild::Built; }
    // One attempt per GL set-up; later calls return the first result.
    bool buildFlashGrid();
    void release();
};

}  // namespace tarvido
