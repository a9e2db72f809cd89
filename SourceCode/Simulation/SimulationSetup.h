#pragma once
// The simulator of a real run, for the program entry: a simulation
// controller over per-region models of the reservoir with its wells
// (ReservoirWellsControlSEQ_block) and the results library's restart
// writer, and the two reads of stored results that the optimisation layer
// makes through a controller's model.
//
// Built after the first input region has been loaded; the caller owns the
// controller.  Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Simulation/SimulationController.h"
#include "Wells/WellStateRecord.h"

std::unique_ptr<SimulationController> makeSimulationController();

// The well states of stored record `record` of the results file; returns
// the record's time.  `model` is a model of makeSimulationController.
double readModelWellStates(SimulationModel& model, const std::string& fileName, int record,
                           std::vector<WellStateRecord>& states);

// The cell state of stored record `record` loaded into `model` (statuses
// and stored values) as a restart loads it: the phases absent from a cell's
// status cleared, its unknowns renumbered for the loaded statuses and every
// cell's properties evaluated from them.  The result does not depend on
// what was loaded before.
void loadModelCellState(SimulationModel& model, const std::string& fileName, int record);
