#pragma once
// Helpers of the objective tests: a problem whose controls are not built
// (the tests write its wells, controls and report data by hand), an
// Objectives object over it, and small hand-built well-state records.
// Phases: gas 0, oil 1, water 2.

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Optimization/Problem/Objectives.h"
#include "ProblemTestSupport.h"

namespace objectives_test {

using namespace problem_test;

// A well state: type sign, phase rates at standard conditions (gas, oil,
// water), bottom-hole pressure.  An absent well has no pressures.
inline WellStateRecord wellState(int type, std::vector<double> rates, double bhp = 100.0)
{
    WellStateRecord r;
    r.vPressures = {bhp};
    r.vPhaseRatesAtSC = std::move(rates);
    r.vIntData = {type, 0, 0};
    return r;
}

struct TestWell {
    std::string name;
    std::string group;
    int type;  // -1 producer, 1 injector
    int injectedFluid = InjectedFluid::kWater;
};

class ObjectivesTest : public ProblemTest {
public:
    void SetUp() override
    {
        ProblemTest::SetUp();
        d.regionList = {rowRegion(3, {10.0})};
        simulation_test::prepareSimulation();
        controller = simulation_test::makeController(script, store);
        s.multilevel = true;  // with a budget: the problem builds no controls
        s.maxIterations = 1;
        problem = std::make_unique<OptimizationProblem>(*controller, memory.access());
        s.multilevel = false;
        s.maxIterations = 0;
        setPhaseIndices(0, 1, 2);
        d.fluid.np = 3;
        objectives = std::make_unique<Objectives>(problem.get(), controller.get());
    }
    void TearDown() override
    {
        objectives.reset();
        problem.reset();
        controller.reset();
        ProblemTest::TearDown();
    }

    // The wells of the problem and of every input region's well table.
    void setWells(const std::vector<TestWell>& wells, int scheduleSteps = 1)
    {
        problem->wellNames.clear();
        problem->wellGroups.clear();
        problem->wellTypes.clear();
        for (InputRegion* r : d.regionList) r->wellOptions.wellSpecs.clear();
        for (const TestWell& w : wells) {
            problem->wellNames.push_back(w.name);
            problem->wellGroups.push_back(w.group);
            problem->wellTypes.push_back(w.type);
            for (InputRegion* r : d.regionList) {
                WellSpecRecord spec = well(w.name, w.type, {0});
                spec.secondName = w.group;
                spec.injectedFluid = w.injectedFluid;
                r->wellOptions.wellSpecs[w.name] = spec;
            }
        }
        problem->scheduleStepCount = scheduleSteps;
    }

    // Report data: one interval per entry of `scheduleOfStep`, each `length`
    // days long with time weight `length`; record k + 1 holds states[k].
    void setReports(const std::vector<std::vector<WellStateRecord>>& states, const std::vector<int>& scheduleOfStep,
                    double length = 10.0)
    {
        problem->reportStepCount = static_cast<int>(states.size());
        problem->intervalScheduleStep = scheduleOfStep;
        problem->wellStates.assign(1, std::vector<WellStateRecord>(states.empty() ? 0 : states[0].size()));
        problem->timeWeights.assign(1, 0.0);
        problem->recordTimes.assign(1, 0.0);
        for (std::size_t k = 0; k < states.size(); ++k) {
            problem->wellStates.push_back(states[k]);
            problem->timeWeights.push_back(length);
            problem->recordTimes.push_back(length * static_cast<double>(k + 1));
        }
    }

    // A functional as the constraint list builds it, without the settings.
    Functional constraint(const std::string& name, double bound, std::vector<int> steps)
    {
        Functional f(name, objectives.get());
        EXPECT_TRUE(f.setType()) << name;
        f.bound = bound;
        f.activeAt = std::move(steps);
        f.domain = name.size() > 11 ? name.substr(11) : std::string();
        return f;
    }

    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
    std::unique_ptr<Objectives> objectives;
};

// Standard output to the error stream, so that death tests see the messages.
inline void outputToStderr()
{
    std::cout.flush();
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

} // namespace objectives_test
