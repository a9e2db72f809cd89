#pragma once
// The optimisation run of an input file set up inside the calling process,
// as the program sets it up (both keyword tables, the well objects, the
// optimisation input, the deck it names, the first input region, the
// controller over the per-region model with the model's read-back of stored
// results, the problem, the regularisation and re-parameterisation, the
// output names of run mode `runName`, and the objectives), for the tests and
// benchmarks that drive the gradient code directly.  Regions without an
// OUTPUT prefix write under `outputPrefix`; the linear solvers read their
// parameter files below `programDirectory`.  Main thread; one run at a time.

#include <memory>
#include <string>

class Objectives;
class OptimizationProblem;
class SimulationController;

struct InProcessRun {
    InProcessRun(const std::string& optimizationFile, const std::string& programDirectory,
                 const std::string& outputPrefix, const std::string& runName);
    ~InProcessRun();
    InProcessRun(const InProcessRun&) = delete;
    InProcessRun& operator=(const InProcessRun&) = delete;

    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
    std::unique_ptr<Objectives> objectives;
};
