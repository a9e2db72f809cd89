#pragma once
// The model of a deck as a run starts, for the end-to-end tests that read a
// run's stored records back through it.

#include <memory>
#include <string>
#include <vector>

#include "Layout/PhaseIndices.h"
#include "Input/DeckKeywords.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationSetup.h"
#include "ovrix/ADworkspace.h"

namespace trux_test {

// Reads deck file `deck` as the program does, up to the start of a run:
// the first region loaded, its active cells set up, well indices computed.
inline void readDeckAsARunStarts(const std::string& deck)
{
    ovrix::ADworkspace::initialize();
    registerDeckKeywords(simulatorKeywordTable());
    SimulatorData& data = SimulatorData::instance();
    {
        SimulatorInputReader reader(deck, data.regions());
        reader.readAll();
    }
    data.loadFirstRegion();
    data.startActiveGrid();
    data.computeWellIndices();
}

// A controller whose model is that of deck file `deck` as a run starts,
// restored to the deck's initial state.
inline std::unique_ptr<SimulationController> controllerOfDeck(const std::string& deck)
{
    readDeckAsARunStarts(deck);
    std::unique_ptr<SimulationController> controller = makeSimulationController();
    controller->resetForNewRun();
    controller->restoreFromRestart();
    return controller;
}

// Surface density of each phase of the deck read (black oil and dead oil:
// component c is phase c at the surface), by phase index; a model without
// a gas or water phase has no entry for it.
inline std::vector<double> surfaceDensities()
{
    const FluidData& fluid = SimulatorData::instance().fluid;
    std::vector<double> density(static_cast<std::size_t>(GlobalCounts::np), 0.0);
    if (gasPhaseIndex >= 0) density[static_cast<std::size_t>(gasPhaseIndex)] = fluid.gasPvt.surfaceDensity;
    density[static_cast<std::size_t>(oilPhaseIndex)] = fluid.oilPvt.surfaceDensity;
    if (waterPhaseIndex >= 0) density[static_cast<std::size_t>(waterPhaseIndex)] = fluid.waterPvt.surfaceDensity;
    return density;
}

}  // namespace trux_test
