#include "gpu/Programs.h"

#include "shaders/ShaderSources.h"

namespace tarvido {
namespace {
// In slot order.
constexpr ProgramDescription kPrograms[kProgramCount] = {
    {Program::Copy, "copy.frag", false},
    {Program::OutputCopy, "output_copy.frag", true},
    {Program::SolidColour, "solid_colour.frag", true},
    {Program::Warp, "warp.frag", true},
    {Program::Luma, "luma.frag", false},
    {Program::TileDiff, "tile_diff.frag", false},
    {Program::State, "state.frag", false},
    {Program::Hold, "hold.frag", false},
    {Program::Pack, "pack.frag", false},
    {Program::Flow, "flow.frag", false},
    {Program::Median, "median.frag", false},
    {Program::Residual, "residual.frag", false},
    {Program::Temporal, "temporal.frag", false},
    {Program::Spatial, "spatial.frag", false},
    {Program::Scatter, "scatter.frag", false},
    {Program::FlashGrid, "flash_grid.frag", false},
    {Program::BlockAverage, "block_average.frag", false},
};

// The analysis programs in the order they are built, one per host frame; the
// warp comes last so that the first analysis tick has everything it needs.
constexpr Program kLazyOrder[kLazyProgramCount] = {
    Program::Luma,  Program::TileDiff, Program::BlockAverage, Program::State,    Program::Hold,
    Program::Pack,  Program::Flow,     Program::Median,       Program::Residual, Program::Temporal,
    Program::Spatial, Program::Scatter, Program::Warp,
};

bool buildSlot(ProgramSet& set, Program p) {
    const ProgramDescription& d = programDescription(p);
    const std::string_view body = set.lookup != nullptr ? set.lookup(d.file) : shaderSource(d.file);
    // A body that was not embedded cannot be built; that is a failed build
    // like any other (the stage stays off), not something to draw with.
    if (body.empty()) return false;
    return set[p].link(body, d.hudHeader);
}
}  // namespace

const ProgramDescription& programDescription(Program slot) { return kPrograms[static_cast<int>(slot)]; }

Program lazyProgram(int step) { return kLazyOrder[step - 1]; }

bool ProgramSet::buildOutputPrograms() {
    return buildSlot(*this, Program::OutputCopy) && buildSlot(*this, Program::SolidColour) &&
           buildSlot(*this, Program::Copy);
}

bool ProgramSet::buildNextLazy() {
    if (lazyState == LazyBuild::Built) return true;
    if (lazyState == LazyBuild::Failed) return false;
    lazyState = LazyBuild::Building;
    if (lazyCount < kLazyProgramCount) {
        if (!buildSlot(*this, lazyProgram(lazyCount + 1))) {
            lazyState = LazyBuild::Failed;
            return false;
        }
        ++lazyCount;
    }
    if (lazyCount >= kLazyProgramCount) {
        lazyState = LazyBuild::Built;
        return true;
    }
    return false;
}

bool ProgramSet::buildFlashGrid() {
    if (!flashGridAttempted) {
        flashGridAttempted = true;
        flashGridBuilt = buildSlot(*this, Program::FlashGrid);
    }
    return flashGridBuilt;
}

void ProgramSet::release() {
    for (ShaderProgram& p : slots) p.release();
    lazyState = LazyBuild::NotStarted;
    lazyCount = 0;
    flashGridAttempted = false;
    flashGridBuilt = false;
}

}  // namespace tarvido
