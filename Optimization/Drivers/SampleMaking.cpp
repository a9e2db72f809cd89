// Sample making (OptimizationDriver::makeSamples): unconditional
// permeability realisations become conditioned samples.  Every realisation
// file holds one value per PERM control (one control per cell with one
// value, as cell-wise history matching with one control step builds them);
// its values become the permeability multipliers of the controls' cells,
// and the sample is either the permeability field after a history match or,
// simulate-only, the simulated well data and saturations.

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/WrittenFile.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Drivers/OptimizationDriver.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"
#include "Optimization/Gradient/StepReplay.h"
#include "Optimization/Drivers/WellRecordRates.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationModel.h"

namespace {

// The number of a sample file: the sample index after the first number.
std::string sampleFileName(const std::string& root, int index, int first)
{
    // With a first number of 5, index 0 gives root5.dat and index 2 gives root7.dat. The input and
    // output names are both built here with the same first number, so a sample keeps the number of
    // its realisation.
    return root + std::to_string(index + first) + ".dat";
}

// The loading takes control record v for variable v and its first cell:
// every record must be one PERM control of one value.
void checkSampleControlLayout(const OptimizationProblem& problem)
{
    // A negative count is clamped to 0 before the cast, because it would otherwise turn into a
    // huge unsigned number.
    const std::size_t nV = static_cast<std::size_t>(std::max(problem.variableCount, 0));
    if (problem.controls.size() != nV)
        fatalError(kExitInternalError, "Error: MAKESMPL needs one PERM control per variable: the problem has ",
                   problem.controls.size(), " control records for ", nV, " variables!\n\n");
    // A negative inputCell has to be stopped here: loadRealisation casts it to an unsigned index,
    // its bounds tests would then skip the cell, and the value would be lost without a message.
    for (const ControlParameter& c : problem.controls)
        if (c.kind != kControlPERM || c.values.size() != 1 || c.cells.empty() || c.inputCell < 0)
            fatalError(kExitInternalError, "Error: MAKESMPL needs one PERM control per variable with one value: ",
                       "control ", c.key, " holds ", c.values.size(), " values!\n\n");
}

// Reads the realisation file into sampleValues (logarithms of the
// multipliers).  The reading stops at an entry that is not a number.
void readRealisation(const std::string& name, std::size_t nV, Regularization& reg)
{
    std::ifstream in(name);
    if (!in) fatalError(kExitInputError, "\nError: file ", name, " could not be opened for loading!\n\n");
    reg.sampleValues.assign(nV, 0.0);
    std::size_t k = 0;
    // k counts every entry, also those past nV, so that the tests after the loop can tell a file
    // that is too long from one that fits.
    for (std::string word; in >> word; ++k) {
        std::istringstream entry(word);
        double v = 0.0;
        // The whole word must be consumed: "1.5" ends at eof and passes, while "1.5x" or "2*0.5"
        // leaves characters behind and is refused.
        if (!(entry >> v) || !entry.eof())
            fatalError(kExitInputError, "\nError: file ", name, ": entry #", k + 1, " (", word,
                       ") is not a number!\n\n");
        if (!reg.samplesInLogScale && !(v > 0.0))
            fatalError(kExitInputError, "\nError: file ", name, ": entry #", k + 1, " (", word,
                       ") is not a positive multiplier, it has no logarithm!\n\n");
        // Surplus entries are still checked and counted, but not stored, since sampleValues has
        // only nV places.
        if (k < nV) reg.sampleValues[k] = v;
    }
    // Plain multipliers are converted in place, so loadRealisation can take exp of the values
    // whichever scale the file used.
    if (!reg.samplesInLogScale)
        applyLogScaleParameterization("forward", reg.sampleValues, reg.sampleValues);
    if (k < nV)
        fatalError(kExitInputError, "Error: file ", name,
                   " contains less data than the number of specified controls!\n\n");
    if (k > nV)
        fatalError(kExitInputError, "Error: file ", name,
                   " contains more data than the number of specified controls!\n\n");
}

// The multiplier exp(v) into the cell of every control, in the current
// input data and in input region 0.
void loadRealisation(const OptimizationProblem& problem, const std::vector<double>& values)
{
    SimulatorData& d = SimulatorData::instance();
    InputRegion& first = *d.regionList.front();
    for (std::size_t v = 0; v < values.size(); ++v) {
        const auto g = static_cast<std::size_t>(problem.controls[v].inputCell);
        // A logarithm of 0 gives the multiplier 1 and 0.693 gives about 2. The result is assigned,
        // not multiplied in, so it replaces what an earlier sample left in this cell.
        const double multiplier = std::exp(values[v]);
        // Each array is tested by its own size, so a cell that one of them does not hold is
        // skipped there and still set in the other.
        if (g < d.arrays.MULTPERM.size()) d.arrays.MULTPERM[g] = multiplier;
        if (g < first.arrays.MULTPERM.size()) first.arrays.MULTPERM[g] = multiplier;
    }
}

// Optimisation form: the permeability (multiplier times PERMX) of every
// cell of the full grid, or its logarithm.
void writePermeabilityField(std::ofstream& out, bool logScale)
{
    const SimulatorData& d = SimulatorData::instance();
    const RegionArrays& a = d.regionList.front()->arrays;
    const GridData& grid = d.regionList.front()->grid;
    // The first factor is widened before the multiplication, so the product of the three grid
    // sizes is formed in 64 bits.
    const long long cells = static_cast<long long>(grid.nx) * grid.ny * grid.nz;
    // Scientific form with the stream's default precision gives six digits after the point, so 300
    // is written as 3.000000e+02.
    out << std::scientific;
    for (long long g = 0; g < cells; ++g) {
        const auto i = static_cast<std::size_t>(g);
        // Only the value of the multiplier is used, not its derivatives. A cell beyond MULTPERM
        // counts as multiplier 1 and one beyond PERMX as permeability 0. For example, multiplier 2
        // on 150 gives 300, or 5.70 in log scale.
        const double k = (i < a.MULTPERM.size() ? a.MULTPERM[i].value : 1.0) * (i < a.PERMX.size() ? a.PERMX[i] : 0.0);
        out << (logScale ? std::log(k) : k) << "\n";
    }
}

}  // namespace

void reportSampleSettings(const Regularization& reg)
{
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << "File path for unconditional realizations:  " << reg.sampleInputRoot << "\n"
        << "File path to store samples:                " << reg.sampleOutputRoot << "\n"
        << "First sample to be saved in the file:      " << reg.sampleOutputRoot << reg.firstSampleNumber << ".dat\n"
        << "Number of samples to be generated:         " << reg.sampleCount << "\n"
        << "Input data is log-scaled:                  " << (reg.samplesInLogScale ? "YES\n" : "NO\n")
        << "Output data is log-scaled:                 " << (reg.saveSamplesInLogScale ? "YES\n\n" : "NO\n\n")
        << std::flush;
}

// Handles the realisations one after another: read, load into the input data, run, write. The
// shared input data is changed in place, so each round has to overwrite what the round before left
// there.
void OptimizationDriver::makeSamples()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    Regularization& reg = Regularization::instance();
    SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();
    logger.channel(kErrorLevel) << "\nMaking samples ...\n" << std::string(50, '-') << "\n";
    reportSampleSettings(reg);
    setOutputFileNames("_making_samples_with_" + s.optimizer);
    // The layout is checked once, before the loop. The optimising branch rebuilds the controls in
    // each round, and loadRealisation then indexes them up to nV unchecked, so setupControls must
    // keep producing this same layout.
    checkSampleControlLayout(*problem);
    const auto nV = static_cast<std::size_t>(problem->variableCount);

    for (int i = 0; i < reg.sampleCount; ++i) {
        readRealisation(sampleFileName(reg.sampleInputRoot, i, reg.firstSampleNumber), nV, reg);
        loadRealisation(*problem, reg.sampleValues);
        // Transmissibilities depend on permeability, so this has to come after the multipliers are
        // loaded and before either kind of run.
        if (s.propertyControlKind == kControlPERM) updateTransmissibilityFromControls(*problem);
        if (s.simulateSamples) {
            // loadRealisation wrote the arrays of region 0 as well, so starting again from the
            // first region works with the new multipliers. The well indices follow because they
            // depend on the cell permeability.
            d.currentRegion = 0;
            d.loadFirstRegion();
            d.computeWellIndices();
            // The results are emptied before the run and collected after it, so writeSimulatedData
            // sees the records of this sample alone.
            problem->clearResults();
            controller->resetForNewRun();
            controller->run();
            problem->collectResults();
        } else {
            problem->resetControls();
            // The old control records are dropped and set up again after the load, so that their
            // state from the previous sample's history match does not enter this one.
            problem->controls.clear();
            problem->setupControls(1);
            if (reg.dampingActive) runDampedSequence(i);
            else runOneOptimization();
        }

        const std::string name = sampleFileName(reg.sampleOutputRoot, i, reg.firstSampleNumber);
        // The file is opened, and an older one truncated, only after the run, so a run that ends
        // early leaves an existing sample file as it was.
        std::ofstream out(name, std::ios_base::trunc);
        if (!out) fatalError(kExitInputError, "\nError: sample file ", name, " could not be saved!\n\n");
        // The log-scale setting for output applies to the permeability field only; simulated data
        // is written as it is.
        if (s.simulateSamples) writeSimulatedData(out);
        else writePermeabilityField(out, reg.saveSamplesInLogScale);
        // Buffered output can fail as late as the close, for instance on a full disk, so the
        // sample is reported as saved only after this test.
        if (!closeOrRemoveWrittenFile(out, name))
            fatalError(kExitInputError, "\nError: sample file ", name, " could not be saved!\n\n");
        logger.channel(kErrorLevel) << "\nSample #" << i + 1 << " (out of " << reg.sampleCount
                                    << ") has been saved in file " << name << "\n\n"
                                    << std::flush;
    }
}

// Writes one unlabelled number per line: first the well data of the kept intervals, then the
// saturations if they are wanted. A reader can tell the values apart only by their order, so
// changing the order or skipping a value changes the file format.
void OptimizationDriver::writeSimulatedData(std::ostream& out)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const SimulatorData& d = SimulatorData::instance();
    const std::array<int, 3> phases{gasPhaseIndex, oilPhaseIndex, waterPhaseIndex};
    out << std::setprecision(12);
    const int n = problem->reportStepCount;
    std::vector<int> ends;
    for (int r = 0; r < n; ++r) {
        const int step = problem->intervalScheduleStep[static_cast<std::size_t>(r)];
        // Of consecutive intervals with the same schedule step only the last is kept: steps 0, 1,
        // 1, 2 leave the intervals 0, 2 and 3 in ends.
        if (r + 1 < n && problem->intervalScheduleStep[static_cast<std::size_t>(r + 1)] == step) continue;
        ends.push_back(r);
        for (const WellStateRecord& state : problem->stepWellStates(r + 1)) {
            // A well without pressures writes no lines at all, not zeros, so the number of lines
            // per step can vary.
            if (state.vPressures.empty()) continue;
            // An absent phase is written as 0 here, so each well that is written has four lines:
            // gas, oil, water, then its first pressure. A producer with rates 500, -2 and 30 gives
            // 500, 0 and 30.
            for (int p : phases) out << (p >= 0 ? rateFittingWell(state, p) : 0.0) << "\n";
            out << state.vPressures.front() << "\n";
        }
    }
    if (!s.saturationHistory) return;
    // Saturations of the steps that the history keeps, read back from the
    // results of the run.
    int walked = -1;
    SimulationModel& model = *controller->models().at(0);
    for (int r : ends) {
        const int step = problem->intervalScheduleStep[static_cast<std::size_t>(r)];
        const std::vector<int>& steps = s.saturationRegions;
        // The entries are compared with schedule steps, and an empty list keeps all the steps in
        // ends.
        if (!steps.empty() && std::find(steps.begin(), steps.end(), step) == steps.end()) continue;
        walkToScheduleStep(step, walked);
        problem->results.loadCellState(model, s.resultsFileName, r + 1);
        const LevelRecord& cells = model.levels.levels.at(0);
        const std::size_t width = cells.width();
        const auto cellCount = static_cast<std::size_t>(d.grid.nb);
        // The variables of a cell lie next to each other: with a width of 5, those of cell 3 start
        // at 15, and SAT + p is added to that. An absent phase reads as 0.
        const auto saturation = [&](std::size_t m, int p) {
            return p >= 0 ? cells.variables[m * width + static_cast<std::size_t>(CellPropertyLayout::SAT + p)].value
                          : 0.0;
        };
        for (int p : phases) {
            // Unlike in the well data, an absent phase writes nothing here.
            if (p < 0) continue;
            for (std::size_t m = 0; m < cellCount; ++m) {
                const double sg = saturation(m, gasPhaseIndex);
                const double so = saturation(m, oilPhaseIndex);
                // Water is what gas and oil leave over, not a stored value: 0.1 gas and 0.6 oil
                // give 0.3. All cells of one phase are written before the next phase begins.
                out << (p == waterPhaseIndex ? 1.0 - sg - so : saturation(m, p)) << "\n";
            }
        }
    }
}
