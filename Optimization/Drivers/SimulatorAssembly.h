#pragma once
// The simulator of the executable: the controller over the per-region model
// of the simulator library with the HDF5 restart writer, and the model's
// read-back of stored results.

#include "Optimization/Drivers/ProgramEntry.h"

SimulatorFactory productionSimulator();
