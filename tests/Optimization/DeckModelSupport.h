#pragma once
// The model of a deck as a run starts, for the end-to-end tests that read a
// run's stored records back through it.

#include <memory>
#include <string>

#include "Input/DeckKeywords.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationSetup.h"
#include "ovrix/ADworkspace.h"

namespace trux_test {

// A controller whose model is that of deck file `deck` as a run starts
// (inactive cells removed, well indices computed), restored to the deck's
// initial state.
inline std::unique_ptr<SimulationController> controllerOfDeck(const std::string& deck)
{
    ovrix::ADworkspace::initialize();
    registerDeckKeywords(simulatorKeywordTable());
    SimulatorData& data = SimulatorData::instance();
    {
        SimulatorInputReader reader(deck, data.regions());
        reader.readAll();
    }
    data.loadFirstRegion();
    data.updateActiveGrid();
    data.computeWellIndices();
    std::unique_ptr<SimulationController> controller = makeSimulationController();
    controller->resetForNewRun();
    controller->restoreFromRestart();
    return controller;
}

}  // namespace trux_test
