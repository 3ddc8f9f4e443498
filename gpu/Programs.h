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

// What a fragment program is made of, all files under shaders/: its body,
// whether the panel header goes before it, and the shared piece the body
// builds on (put between the two; "" for none).
struct ProgramFiles {
    const char* file;   // fragment body
    bool hudHeader;     // output program: draws into the host framebuffer
    const char* piece;  // e.g. "warp_common.glsl" for both output warps
};

struct ProgramDescription : ProgramFiles {
    Program slot;
};

// The files of a slot.
const ProgramDescription& programDescription(Program slot);
// The slot built at lazy step 1..13.
Program lazyProgram(int step);

// Finds a fragment body by file name; the embedded shaders by default.
using ShaderLookup = std::string_view (*)(std::string_view fileName);

// Links `program` from `files`: the body found through `lookup` (null: the
// embedded shaders), the panel header and the piece always the embedded ones.
// A body or piece that was not embedded cannot be built: false with the
// program unchanged, as for a failed link (which logs).
bool linkProgram(ShaderProgram& program, const ProgramFiles& files, ShaderLookup lookup = nullptr);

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
