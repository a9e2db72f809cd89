#pragma once
// The program entry of TRUX: command line, thread count, process-wide
// objects, both input files, the first input region, the simulation
// controller and the optimisation problem over it, the re-parameterisation
// set-up, one run mode, the run totals and the tear-down.
//
// The simulator behind the controller is given by a factory so that the
// executable installs the real model and tests a stand-in.
//
// Returns 1 after the usage text (no argument), 0 after it when --help or
// -h is the argument, and 0 after "finished";
// every failure on the way ends the process inside the part that meets it,
// with its own message and exit code.  Main thread; runs once per process.

#include <functional>
#include <memory>

#include "Optimization/Problem/ModelResults.h"

class SimulationController;

struct SimulatorFactory {
    // Builds the controller over the current input data (the first region
    // loaded).
    std::function<std::unique_ptr<SimulationController>()> buildController;
    // How the problem reads stored results back from model 0.
    ModelResultsAccess results;
};

int runTrux(int argc, char** argv, const SimulatorFactory& simulator);
