#pragma once
// The scenarios of the virtual show. Each one makes fresh plugin instances
// on their own host framebuffers (a Stage), films something with a virtual
// camera on the virtual clock, reads the plugin's output back from the host
// framebuffer on every host frame, and compares a figure taken from that
// output (or from the plugin's "Lag Test" label) with a truth the show
// derives itself. The list of scenarios and their lengths is the table in
// ScenarioTable.h; each scenario lives in a Scenario*.cpp file of its own.

#include <string>
#include <vector>

#include "show/Report.h"
#include "show/ScenarioTable.h"
#include "show/Stage.h"

namespace show {

// Runs the scenario of that name; one or more rows of the report. An unknown
// name gives one row that is not available.
std::vector<Row> runScenario(const std::string& name, Rig& rig);

// The scenarios, one file each.
std::vector<Row> runLag(Rig& rig);      // ScenarioLag.cpp
std::vector<Row> runPredict(Rig& rig);  // ScenarioPredict.cpp
std::vector<Row> runDelay(Rig& rig);    // ScenarioDelay.cpp
std::vector<Row> runSmooth(Rig& rig);   // ScenarioSmooth.cpp
std::vector<Row> runFootage(Rig& rig);  // ScenarioFootage.cpp
std::vector<Row> runCrew(Rig& rig);     // ScenarioCrew.cpp
std::vector<Row> runAlign(Rig& rig);    // ScenarioAlign.cpp
std::vector<Row> runWatch(Rig& rig);    // ScenarioWatch.cpp

// The development clips as the footage scenario's choices, each with its set
// (ScenarioFootage.cpp).
std::vector<FootageChoice> devFootage();

}  // namespace show
