#include "show/Scenarios.h"

namespace show {

std::vector<Row> runScenario(const std::string& name, Rig& rig) {
    const ScenarioInfo* s = findScenario(name);
    if (s == nullptr) return {unavailable(name, "unknown scenario")};
    // No default: a scenario of the table without a runner here is a
    // -Wswitch error in the show's build.
    switch (s->id) {
        case ScenarioId::Lag: return runLag(rig);
        case ScenarioId::Predict: return runPredict(rig);
        case ScenarioId::Delay: return runDelay(rig);
        case ScenarioId::Smooth: return runSmooth(rig);
        case ScenarioId::Footage: return runFootage(rig);
        case ScenarioId::Crew: return runCrew(rig);
        case ScenarioId::Align: return runAlign(rig);
        case ScenarioId::Watch: return runWatch(rig);
    }
    return {unavailable(name, "no runner for the scenario")};
}

}  // namespace show
