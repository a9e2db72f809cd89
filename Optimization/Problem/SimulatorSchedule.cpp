// Report steps and output switches of the runs an optimisation makes
// (OptimizationProblem::prepareSimulatorSchedule).

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Input/ControlKeywords.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/GaussLegendre.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Layout/OutputSettings.h"

namespace {

// Every run is fully implicit and stores its state in HDF5 after every
// converged step: the objectives integrate over those records and the
// adjoint replays them.
void setRunSwitches(ControlSettings& controls)
{
    controls.implicit.implicitScheme = kSchemeFim;
    controls.output.outputFrequency = kTimeStepOutput;
    controls.output.outputFormat = kHdf5Output;
}

// The deck's own IMPLICIT and OUTPUT choices that setRunSwitches replaces,
// as the deck words them ("IMPLICIT AIM", "OUTPUT ASCII REPORT"), in region
// order without repeats.  A region that states neither keyword asked for
// nothing, and a choice equal to the run switches is not replaced.
std::vector<std::string> replacedDeckChoices(const std::vector<InputRegion*>& regions)
{
    std::vector<std::string> choices;
    auto add = [&choices](std::string choice) {
        if (std::find(choices.begin(), choices.end(), choice) == choices.end()) choices.push_back(std::move(choice));
    };
    for (const InputRegion* region : regions) {
        const ControlSettings& c = region->controls;
        if (c.implicit.given && c.implicit.implicitScheme != kSchemeFim) add("IMPLICIT " + implicitSchemeWord(c.implicit.implicitScheme));
        if (c.output.given && (c.output.outputFormat != kHdf5Output || c.output.outputFrequency != kTimeStepOutput)) {
            std::string choice = "OUTPUT " + outputFormatWord(c.output.outputFormat);
            // Without output the frequency means nothing.
            if (c.output.outputFormat != kNoOutput) choice += " " + outputFrequencyWord(c.output.outputFrequency);
            add(std::move(choice));
        }
    }
    return choices;
}

// One warning that names every replaced choice; nothing when there is none.
void warnOfReplacedChoices(const std::vector<std::string>& choices)
{
    if (choices.empty()) return;
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << "Warning: the deck's ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) log << (i + 1 == choices.size() ? " and " : ", ");
        log << choices[i];
    }
    log << (choices.size() == 1 ? " is" : " are")
        << " overridden: every run of this program is fully implicit (IMPLICIT FIM) and writes HDF5 results "
           "after every time step (OUTPUT HDF5 TIME), which its run modes read back.\n";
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
    warnOfReplacedChoices(replacedDeckChoices(d.regionList));
    for (InputRegion* region : d.regionList) setRunSwitches(region->controls);
    setRunSwitches(d.controls);
}
