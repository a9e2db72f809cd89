// History matching: the measurements of the HISTORY keyword copied into the
// per-schedule-step containers of the problem, in the order in which the
// misfit walks wells and cells, and the observed-data vector of the data
// mapping.  Rates and pressures are perturbed by their deviations with
// deviates of the optimisation layer's one generator (RandomGenerator.h),
// which tests seed.
//
// Inconsistent history input ends the run with the exit code of the other
// optimisation input errors (kExitInternalError: the shell sees 255), so a
// script sees the failure.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Layout/FluidModelCode.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/RandomGenerator.h"

namespace {

// The order of the words fixes the order of the phase blocks in the saturation arrays, and the
// first word decides whether a step has saturation data at all.
std::vector<std::string> historyPhaseWords()
{
    if (SimulatorData::instance().controls.fluidModel == static_cast<int>(FluidModelCode::DEAD_OIL))
        return {"WATER", "OIL"};
    return {"GAS", "OIL", "WATER"};
}

// Linear search in which the first match wins, so a later duplicate key is never reached. The
// result is -1 when the key is absent.
int findKey(const std::vector<std::string>& keys, const std::string& key)
{
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return static_cast<int>(i);
    return -1;
}

// A value of the observed data: with the logarithm on, 0 becomes the floor,
// a negative value its magnitude, and then its logarithm.
double observedDatum(double v, const ControlSpaceReduction& csr)
{
    if (!csr.dataPcaLogScale) return v;
    if (v == 0.0) v = csr.dataLogFloor;
    return std::log(std::fabs(v));
}

} // namespace

// Keys of the form name@step select the entries for this step. The per-step containers must
// already be sized, since at() throws on a missing step. Well data are appended, so a second call
// for the same step would add a second set, whereas saturations are reassigned.
void OptimizationProblem::coupleHistoryStep(int step)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    const SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();
    const auto i = static_cast<std::size_t>(step);
    // This writes to the shared settings, so the count of 3 stays in force after the call.
    if (d.controls.fluidModel == static_cast<int>(FluidModelCode::DEAD_OIL)) s.wellDataCount = 3;
    const int m = s.wellDataCount;

    std::vector<double>& values = observedHistory.at(i);
    std::vector<double>& deviations = historyDeviations.at(i);
    std::vector<std::string>& status = historyWellStates.at(i);
    for (const auto& entry : d.wellOptions.wellSpecs) {
        const std::string key = entry.first + "@" + std::to_string(step);
        const int h = findKey(s.historyRateNames, key);
        if (h < 0) {
            logger.channel(0) << "Warning: " << key << " does not have a corresponding entry in the history!"
                              << std::endl;
            logger.channel(0) << " Well data will be ignored for History Matching . . ." << std::endl;
            status.push_back("IGNORED");
            // An ignored well still takes m slots, which keeps well k of the step at offset k * m.
            // It draws no deviates.
            values.insert(values.end(), static_cast<std::size_t>(m), 0.0);
            deviations.insert(deviations.end(), static_cast<std::size_t>(m), 0.0);
            continue;
        }
        const auto hh = static_cast<std::size_t>(h);
        status.push_back(s.historyRateStatus.at(hh));
        static constexpr int kAllData[] = {0, 1, 2, 3};
        static constexpr int kDeadOilData[] = {2, 1, 3};
        // The table maps output position to input column. With three data, a row {a, b, c, d} is
        // stored as c, b, d and column 0 is skipped.
        const int* order = m == 4 ? kAllData : kDeadOilData;
        // Must precede the loop, because a count above the table's length would read past its end.
        if (m != 4 && m != 3) fatalError("Error: inconsistency in number of history parameters!\n", kExitInternalError);
        for (int n = 0; n < m; ++n) {
            const auto q = static_cast<std::size_t>(order[n]);
            const double sd = s.historyRateDeviations.at(hh).at(q);
            deviations.push_back(sd);
            // A deviate is drawn even when sd is 0, so the generator's sequence does not depend on
            // the deviations. A value of 100 with sd 5 and deviate -0.4 becomes 98.
            values.push_back(s.historyRateValues.at(hh).at(q) + sd * gaussianDeviate());
        }
    }

    if (s.historySaturationNames.empty()) return;
    const std::vector<std::string> phases = historyPhaseWords();
    const std::size_t nb = static_cast<std::size_t>(std::max(d.grid.nb, 0));
    const long long inputCells = static_cast<long long>(d.grid.cellIndex.size());
    for (std::size_t p = 0; p < phases.size(); ++p) {
        const int e = findKey(s.historySaturationNames, phases[p] + "@" + std::to_string(step));
        if (e < 0) {
            // A missing first phase means that the step has no saturation data. Once the first is
            // found the others are required, otherwise their blocks would stay unmeasured.
            if (p == 0) return;
            fatalError(kExitInternalError, "\nError: SAT history inconsistent with number of phases!\n", "i_reg = ", step,
                       ", phase ", phases[p], " not found!\n");
        }
        // Sized once for all phases; repeating this for a later phase would wipe the blocks
        // already filled.
        if (p == 0) {
            saturationHistory.at(i).assign(phases.size() * nb, ControlSpaceReduction::kUnmeasuredSaturation);
            if (s.saturationDeviationsGiven) saturationDeviations.at(i).assign(phases.size() * nb, 0.0);
            s.saturationHistory = true;
        }
        const auto ee = static_cast<std::size_t>(e);
        const std::vector<int>& cells = s.historySaturationCells.at(ee);
        for (std::size_t j = 0; j < cells.size(); ++j) {
            const int b = cells[j];
            // A number outside 0 .. input cells - 1 names no cell.
            if (b < 0 || b >= inputCells)
                fatalError(kExitInternalError, "\nError: SAT history shouldn't be empty for ", "i_reg = ", step,
                           ", phase ", phases[p], "!\n");
            const int a = d.grid.cellIndex[static_cast<std::size_t>(b)];
            // Input cells with a negative mapped index have no place in the arrays, so their
            // measurements are dropped.
            if (a < 0) continue;
            // One block of nb cells per phase: with nb = 100, phase 1 and mapped cell 7 give 107.
            const std::size_t at = p * nb + static_cast<std::size_t>(a);
            // Saturations are stored unperturbed; the deviation is only kept beside them.
            saturationHistory.at(i).at(at) = s.historySaturationValues.at(ee).at(j);
            if (s.saturationDeviationsGiven) saturationDeviations.at(i).at(at) = s.historySaturationDeviations.at(ee).at(j);
        }
    }
}

// Flattens what coupleHistoryStep gathered, so it has to run after the steps are coupled. The well
// data of all steps come first, followed by the saturations step by step.
void OptimizationProblem::buildObservedData()
{
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    csr.observedData.clear();
    for (const std::vector<double>& step : observedHistory)
        for (double v : step) csr.observedData.push_back(observedDatum(v, csr));
    csr.observedDataOffsets.assign(static_cast<std::size_t>(scheduleStepCount), 0);
    for (std::size_t i = 0; i < saturationHistory.size() && i < csr.observedDataOffsets.size(); ++i) {
        // Where the step's saturations begin. With 12 well values and 200 saturations in step 0,
        // the offsets start 12, 212. A step without saturations gets the position where the next
        // block would begin.
        csr.observedDataOffsets[i] = static_cast<int>(csr.observedData.size());
        // The unmeasured marker is passed through raw, since its logarithm could no longer be
        // recognised as the marker.
        for (double v : saturationHistory[i])
            csr.observedData.push_back(v <= ControlSpaceReduction::kUnmeasuredSaturation ? v
                                                                                         : observedDatum(v, csr));
    }
    csr.dataCount = static_cast<int>(csr.observedData.size());
}
