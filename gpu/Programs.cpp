/*
 * Turns shader file names into linked programs, one per slot of a ProgramSet. A table gives each
 * slot its files, and every build in the set goes through linkProgram. The output programs are
 * built together in one call, the analysis programs one per call with progress kept in the set,
 * and the flash grid on its own with its first result remembered. Releasing the set clears that
 * progress, so building can start over.
 */
#include "gpu/Programs.h"

#include "shaders/ShaderSources.h"

namespace tarvido {
namespace {
// In slot order.
constexpr ProgramDescription kPrograms[kProgramCount] = {
    {{"copy.frag", false, ""}, Program::Copy},
    {{"output_copy.frag", true, ""}, Program::OutputCopy},
    {{"solid_colour.frag", true, ""}, Program::SolidColour},
    {{"warp.frag", true, "warp_common.glsl"}, Program::Warp},
    {{"luma.frag", false, ""}, Program::Luma},
    {{"tile_diff.frag", false, ""}, Program::TileDiff},
    {{"state.frag", false, ""}, Program::State},
    {{"hold.frag", false, ""}, Program::Hold},
    {{"pack.frag", false, ""}, Program::Pack},
    {{"flow.frag", false, ""}, Program::Flow},
    {{"median.frag", false, ""}, Program::Median},
    {{"residual.frag", false, ""}, Program::Residual},
    {{"temporal.frag", false, "whole_picture.glsl"}, Program::Temporal},
    {{"spatial.frag", false, ""}, Program::Spatial},
    {{"scatter.frag", false, ""}, Program::Scatter},
    {{"flash_grid.frag", false, ""}, Program::FlashGrid},
    {{"block_average.frag", false, ""}, Program::BlockAverage},
};

// The analysis programs in the order they are built, one per host frame; the
// warp comes last so that the first analysis tick has everything it needs.
constexpr Program kLazyOrder[kLazyProgramCount] = {
    Program::Luma,  Program::TileDiff, Program::BlockAverage, Program::State,    Program::Hold,
    Program::Pack,  Program::Flow,     Program::Median,       Program::Residual, Program::Temporal,
    Program::Spatial, Program::Scatter, Program::Warp,
};

bool buildSlot(ProgramSet& set, Program p) { return linkProgram(set[p], programDescription(p), set.lookup); }
}  // namespace

bool linkProgram(ShaderProgram& program, const ProgramFiles& files, ShaderLookup lookup) {
    // Only the body goes through the lookup; the piece is always taken from the embedded sources.
    const std::string_view body = lookup != nullptr ? lookup(files.file) : shaderSource(files.file);
    const std::string_view piece = shaderSource(files.piece);
    // Nothing to draw with: a failed build like any other (the stage stays
    // off).
    if (body.empty() || (files.piece[0] != '\0' && piece.empty())) return false;
    return program.link(body, files.hudHeader, piece);
}

// Indexes by slot value without comparing the row's own slot field, so the table rows must stay in
// enum order.
const ProgramDescription& programDescription(Program slot) { return kPrograms[static_cast<int>(slot)]; }

// Steps count from 1: step 1 gives Luma, step 13 gives Warp. The range is not checked here.
Program lazyProgram(int step) { return kLazyOrder[step - 1]; }

bool ProgramSet::buildOutputPrograms() {
    return buildSlot(*this, Program::OutputCopy) && buildSlot(*this, Program::SolidColour) &&
           buildSlot(*this, Program::Copy);
}

bool ProgramSet::buildNextLazy() {
    if (lazyState == LazyBuild::Built) return true;
    // A failure is final until release(); later calls build nothing.
    if (lazyState == LazyBuild::Failed) return false;
    lazyState = LazyBuild::Building;
    if (lazyCount < kLazyProgramCount) {
        // With lazyCount at 12 this builds step 13, the count becomes 13, and the same call
        // returns true.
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
        // Set before building, so a failed attempt is not repeated on later calls.
        flashGridAttempted = true;
        flashGridBuilt = buildSlot(*this, Program::FlashGrid);
    }
    return flashGridBuilt;
}

void ProgramSet::release() {
    // The lookup is left in place, so a rebuild takes its bodies from the same source.
    for (ShaderProgram& p : slots) p.release();
    lazyState = LazyBuild::NotStarted;
    lazyCount = 0;
    flashGridAttempted = false;
    flashGridBuilt = false;
}

}  // namespace tarvido
