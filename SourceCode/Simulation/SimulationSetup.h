#pragma once
// The simulation controller of a real run: per-region models of the
// reservoir with its wells (ReservoirWellsControlSEQ_block) and the
// results library's restart writer.  Built by the program's entry after the
// first input region has been loaded; the caller owns the controller.

#include <memory>

#include "Simulation/SimulationController.h"

std::unique_ptr<SimulationController> makeSimulationController();
