// Report steps and output switches of the runs an optimisation makes
// (OptimizationProblem::prepareSimulatorSchedule).

#include <cstddef>
#include <vector>

#include "Input/SimulatorData.h"
#include "Optimization/GaussLegendre.h"
#include "Optimization/OptimizationProblem.h"
#include "Optimization/OptimizationSettings.h"
#include "Output/OutputSettings.h"
#include "Simulation/AimController.h"

namespace {

// Every run is fully implicit and stores its state in HDF5 after every
// converged step: the objectives integrate over those records and the
// adjoint replays them.
void setRunSwitches(ControlSettings& controls)
{
    controls.implicitScheme = kSchemeFim;
    controls.outputFrequency = kTimeStepOutput;
    controls.outputFormat = kHdf5Output;
}

} // namespace

void OptimizationProblem::prepareSimulatorSchedule()
{
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();

    if (s.gradientMethod == "DISCRETE_GAUSS") {
        const int f = supportedGaussPointCount(s.gaussPoints);
        s.gaussPoints = f;
        const GaussLegendreRule rule = gaussLegendreRule(f);
        for (InputRegion* region : d.regionList) {
            const double length = region->controls.regionDuration;
            // Reports at the f Gauss points of the region and at its end.
            std::vector<double> points{0.0};
            for (double t : rule.nodes) points.push_back(length * (1.0 + t) / 2.0);
            points.push_back(length);
            std::vector<double>& steps = region->controls.reportSteps;
            steps.clear();
            for (std::size_t k = 0; k + 1 < points.size(); ++k) steps.push_back(points[k + 1] - points[k]);
        }
        // The settings keep the weights of the rule, in node order.
        s.gaussNodes = rule.weights;
    }
    for (InputRegion* region : d.regionList) setRunSwitches(region->controls);
    setRunSwitches(d.controls);
}
