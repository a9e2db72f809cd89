// History and noise-template making (OptimizationDriver::makeHistory).
//
// The history is one simulation of the deck as it stands.  For every
// schedule step that a report interval of the run ends, the well states of
// the step's last record give one HISTORY record per well (rates at standard
// conditions and bottom-hole pressure, with Gaussian noise and its standard
// deviation), and on request the cell saturations of that record follow.
// The file is a HISTORY keyword that a history-matching run reads back.
//
// Each record is labelled by the control in force at the end of the step
// (the well-state record's active-control position in the well's control
// list for that step), not by the deck's control mode: a producer that the
// deck puts on an oil rate but that has fallen back to its BHP limit is
// written as BHP, so its BHP is the imposed value and its oil rate a
// measurement.  The imposed quantity of a record gets no noise and is not
// counted as a measurement.
//
// The results file holds one well-state record per well of the run's well
// list at each step, in list order; a well that a later region adds has an
// empty record in the steps before, written as NON_ACTIVE under its own name.
//
// Rates are written as the wells report them: production positive,
// injection negative.  A rate whose sign does not fit the well (a producer
// taking in, an injector giving out) is written as 0.

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Input/WellObjects.h"
#include "Optimization/Drivers/HistoryNoise.h"
#include "Optimization/Drivers/OptimizationDriver.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/RandomGenerator.h"
#include "Optimization/Problem/Regularization.h"
#include "Optimization/Drivers/WellRecordRates.h"
#include "Simulation/SimulationController.h"
#include "Wells/Well.h"
#include "Wells/WellStateRecord.h"

namespace {

const std::string kDashes(50, '-');

// The message of a file of the mode that cannot be written.
std::string unwritable(const std::string& fileName)
{
    return "\nError: file " + fileName + " could not be written!\n\n";
}

// Status word of a control type.
const char* controlModeWord(int mode)
{
    switch (mode) {
    case kBhpControl: return "BHP";
    case kGasRateControl: return "GAS_RATE";
    case kOilRateControl: return "OIL_RATE";
    case kWaterRateControl: return "WATER_RATE";
    case kLiquidRateControl: return "LIQUID_RATE";
    case kReservoirRateControl: return "FLUID_RATE";
    default: return "SHUT";
    }
}

// Type of the control in force when `state` was saved: the control at the
// record's active position in the list the well had for that step.  A
// record without a position (none is saved so) reads as the list's first
// control.
int controlInForce(const WellStateRecord& state, const Well& well, const std::string& resultsFile)
{
    const std::vector<WellControl>& list = well.controls;
    if (list.empty()) return kShutControl;
    if (state.vIntData.size() <= kActiveControlEntry) return list.front().type;
    const int position = state.vIntData[kActiveControlEntry];
    if (position < 0 || static_cast<std::size_t>(position) >= list.size())
        fatalError("\nError: results file " + resultsFile + " gives well " + well.name + " the control #" +
                       std::to_string(position) + " of a list of " + std::to_string(list.size()) +
                       " controls!\n\n",
                   kExitInputError);
    return list[static_cast<std::size_t>(position)].type;
}

// Every well of the deck, whichever region states it first.
std::set<std::string> wellsOfAllRegions(const SimulatorData& d)
{
    std::set<std::string> names;
    for (const InputRegion* region : d.regionList)
        if (region != nullptr)
            for (const auto& entry : region->wellOptions.wellSpecs) names.insert(entry.first);
    for (const auto& entry : d.wellOptions.wellSpecs) names.insert(entry.first);
    return names;
}

// Status word of a phase's rate control.
const char* rateControlWord(int phaseIndex)
{
    if (phaseIndex == gasPhaseIndex) return "GAS_RATE";
    if (phaseIndex == oilPhaseIndex) return "OIL_RATE";
    return "WATER_RATE";
}

// Deviates of one kind of data: from a loaded template when there is one,
// otherwise drawn.
class DeviateSource {
public:
    explicit DeviateSource(std::vector<double> values)
        : values_(std::move(values)), fromTemplate_(!values_.empty())
    {
    }
    double at(long long index, const std::string& fileName) const
    {
        if (!fromTemplate_) return gaussianDeviate();
        if (index < 0 || index >= static_cast<long long>(values_.size()))
            fatalError("\nError: noise template " + fileName + " holds no value #" + std::to_string(index) + "!\n\n",
                       kExitInputError);
        return values_[static_cast<std::size_t>(index)];
    }

private:
    std::vector<double> values_;
    bool fromTemplate_;
};

// The phase indices of the three columns of the history records: gas, oil,
// water (-1 for a phase the model does not have).
std::array<int, 3> historyPhases()
{
    return {gasPhaseIndex, oilPhaseIndex, waterPhaseIndex};
}

// The settings, sizes and noise that the records of every step are made
// with, and the two tables they are written into.
struct HistoryRecords {
    const OptimizationSettings& s;
    const Regularization& reg;
    const int K;         // data per well record: the phase rates and the BHP
    const long long W;   // wells of the problem
    const long long Nc;  // cells
    const DeviateSource production;
    const DeviateSource saturation;
    std::ostringstream rates;
    std::ostringstream sats;
    int measurements = 0;
};

void announceHistoryMaking(const OptimizationSettings& s, const Regularization& reg)
{
    Logger& logger = Logger::instance();
    logger.channel(kErrorLevel) << "\nMaking history ..." << std::endl << kDashes << std::endl;
    if (s.addProductionNoise || s.addSaturationNoise) {
        logger.channel(kErrorLevel) << "Incorporating noise ..." << std::endl << kDashes << std::endl;
        reportNoiseSettings(reg);
    }
}

// The deviates of a template file when one is named, otherwise drawn.
DeviateSource loadDeviates(const std::string& fileName, long long count, const char* announcement)
{
    return DeviateSource(fileName.empty() ? std::vector<double>() : loadNoiseTemplate(fileName, count, announcement));
}

void writeRateTableHeader(std::ostringstream& rates)
{
    rates << "--well  i_reg" << std::right << std::setw(15) << " Control";
    for (const char* title :
         {" GAS Rate", "STD GAS", "OIL Rate", "STD OIL", "WATER Rate", "STD WATER", "BHP", "STD BHP"})
        rates << std::setw(20) << title;
    rates << "\n------  -----" << std::setw(15) << "------------";
    for (int i = 0; i < 8; ++i) rates << std::setw(20) << "------------";
    rates << "\n";
}

// The wells of the deck that the run's well list at this step does not
// hold yet: later regions add them.
std::vector<std::string> wellsAddedLater(const std::set<std::string>& allWells, const std::vector<Well*>& wells)
{
    std::vector<std::string> laterWells;
    for (const std::string& name : allWells)
        if (std::none_of(wells.begin(), wells.end(), [&](const Well* w) { return w->name == name; }))
            laterWells.push_back(name);
    return laterWells;
}

// One rate/BHP record per well state of report interval r (schedule step
// `step`); the step's records follow the run's well list at this step, the
// records beyond it belong to the wells that later regions add.
void writeWellRecords(HistoryRecords& h, const OptimizationProblem& problem, const std::vector<Well*>& wells,
                      const std::set<std::string>& allWells, int r, int step)
{
    const OptimizationSettings& s = h.s;
    const int K = h.K;
    const std::array<int, 3> phases = historyPhases();
    const std::vector<std::string> laterWells = wellsAddedLater(allWells, wells);
    const std::vector<WellStateRecord>& states = problem.wellStates[static_cast<std::size_t>(r + 1)];
    if (states.size() > wells.size() + laterWells.size())
        fatalError("\nError: results file " + s.resultsFileName + " holds " + std::to_string(states.size()) +
                       " well records at control step #" + std::to_string(step) + ", the deck has " +
                       std::to_string(wells.size() + laterWells.size()) + " wells!\n\n",
                   kExitInputError);
    std::ostringstream& rates = h.rates;
    for (std::size_t w = 0; w < states.size(); ++w) {
        const WellStateRecord& state = states[w];
        const Well* well = w < wells.size() ? wells[w] : nullptr;
        const std::size_t later = w - std::min(w, wells.size());
        const std::string& name = well != nullptr             ? well->name
                                  : later < laterWells.size() ? laterWells[later]
                                                              : problem.wellNames.at(w);
        rates << std::right << std::setw(6) << name << std::setw(5) << step;
        if (state.vPressures.empty() || well == nullptr) {
            rates << std::setw(17) << "NON_ACTIVE" << "/\n";
            continue;
        }
        const std::string status = controlModeWord(controlInForce(state, *well, s.resultsFileName));
        const long long base = (static_cast<long long>(step) * h.W + static_cast<long long>(w)) * K;

        double values[8] = {};
        for (int q = 0; q < 3; ++q) {
            const int p = phases[static_cast<std::size_t>(q)];
            if (p < 0) continue;
            double v = rateFittingWell(state, p);
            double sigma = 0.0;
            if (v != 0.0 && status != rateControlWord(p)) {
                ++h.measurements;
                if (s.addProductionNoise) {
                    sigma = get_noise_std(h.reg, "rate", v);
                    v += h.production.at(base + p, s.productionNoiseFileName) * sigma;
                }
            }
            values[2 * q] = v;
            values[2 * q + 1] = sigma;
        }
        double bhp = state.vPressures.front();
        double bhpSigma = 0.0;
        if (status != "BHP") {
            ++h.measurements;
            if (s.addProductionNoise) {
                bhpSigma = get_noise_std(h.reg, "pres", 0.0);
                bhp += h.production.at(base + K - 1, s.productionNoiseFileName) * bhpSigma;
            }
        }
        values[6] = bhp;
        values[7] = bhpSigma;
        rates << std::setw(17) << status;
        for (double v : values) rates << std::setw(20) << v;
        rates << " /\n";
    }
}

// Saturation records are written for every step, or for the steps that the
// saturation regions list.
bool savesSaturations(const OptimizationSettings& s, int step)
{
    const std::vector<int>& satSteps = s.saturationRegions;
    return s.saturationHistory &&
           (satSteps.empty() || std::find(satSteps.begin(), satSteps.end(), step) != satSteps.end());
}

// The cell saturations of report interval r (schedule step `step`) read
// back from the results, with their noise, as three SAT records.
void writeSaturationRecords(HistoryRecords& h, OptimizationProblem& problem, SimulationModel& model,
                            const SimulatorData& d, int r, int step)
{
    const OptimizationSettings& s = h.s;
    const Regularization& reg = h.reg;
    const int K = h.K;
    const long long Nc = h.Nc;
    const std::array<int, 3> phases = historyPhases();
    problem.results.loadCellState(model, s.resultsFileName, r + 1);
    const LevelRecord& cells = model.levels.levels.at(0);
    const std::size_t width = cells.width();
    const auto cellCount = static_cast<std::size_t>(d.grid.nb);
    std::vector<std::vector<double>> saturations(3, std::vector<double>(cellCount, 0.0));
    std::vector<std::vector<double>> deviations(3, std::vector<double>(cellCount, 0.0));
    for (std::size_t m = 0; m < cellCount; ++m) {
        const double porosity = m < d.grid.PORO.size() ? d.grid.PORO[m] : 0.0;
        auto saturationOf = [&](int p) {
            return cells.variables[m * width + static_cast<std::size_t>(CellPropertyLayout::SAT + p)].value;
        };
        auto deviate = [&](int p) {
            return h.saturation.at(((static_cast<long long>(step) * (K - 1)) + p) * Nc + static_cast<long long>(m),
                                   s.saturationNoiseFileName);
        };
        const double sg = gasPhaseIndex >= 0 ? saturationOf(gasPhaseIndex) : 0.0;
        const double scale = (1.0 - sg) * (1.0 - porosity);
        double newSg = 0.0;
        double newSo = 0.0;
        if (gasPhaseIndex >= 0) {
            newSg = sg;
            double sigma = 0.0;
            if (s.addSaturationNoise) {
                sigma = get_noise_std(reg, "sat_gas", scale);
                newSg = std::clamp(sg + deviate(gasPhaseIndex) * sigma, 0.0, 1.0);
            }
            saturations[static_cast<std::size_t>(gasPhaseIndex)][m] = newSg;
            deviations[static_cast<std::size_t>(gasPhaseIndex)][m] = sigma;
        }
        if (oilPhaseIndex >= 0) {
            const double so = saturationOf(oilPhaseIndex);
            newSo = so;
            double sigma = 0.0;
            if (s.addSaturationNoise && so > 1e-6) {
                sigma = get_noise_std(reg, "sat_oil", scale);
                newSo = std::max(so + deviate(oilPhaseIndex) * sigma, 0.0);
                if (newSg + newSo > 1.0) newSo = 1.0 - newSg;
            }
            saturations[static_cast<std::size_t>(oilPhaseIndex)][m] = newSo;
            deviations[static_cast<std::size_t>(oilPhaseIndex)][m] = sigma;
        }
        if (waterPhaseIndex >= 0) {
            saturations[static_cast<std::size_t>(waterPhaseIndex)][m] = 1.0 - newSg - newSo;
            deviations[static_cast<std::size_t>(waterPhaseIndex)][m] =
                s.addSaturationNoise && newSg + newSo > 1e-6 ? get_noise_std(reg, "sat_oil", scale) : 0.0;
        }
    }
    if (reg.saturationFilterActive) {
        kernel_sat_filter(reg, saturations);
        Logger::instance().channel(kErrorLevel)
            << "kernel_sat_filter is applied for SAT data at i_reg = " << step << std::endl;
    }

    std::ostringstream& sats = h.sats;
    sats << "\n-- SAT data for control step #" << step << "\n\n";
    const std::array<const char*, 3> words{"   GAS   ", "   OIL   ", "   WATER   "};
    for (int q = 0; q < 3; ++q) {
        const int p = phases[static_cast<std::size_t>(q)];
        sats << "SAT   " << step << words[static_cast<std::size_t>(q)] << cellCount;
        if (p >= 0) {
            sats << "   \n";
            for (std::size_t m = 0; m < cellCount; ++m)
                sats << (m < d.originalCellIndex.size() ? d.originalCellIndex[m] : static_cast<int>(m)) << "   "
                     << saturations[static_cast<std::size_t>(p)][m] << "   "
                     << deviations[static_cast<std::size_t>(p)][m] << "   ";
        }
        sats << " /\n\n";
    }
}

// The history file: its keyword, the measurement count, the rate/BHP table
// and, when asked, the saturation records, written at once when all are
// known.  A file that fails to be written is removed: an empty or cut-off
// history would be read as a history without measurements.
void writeHistoryFile(const std::string& historyFile, const HistoryRecords& h)
{
    std::ofstream file(historyFile, std::ios_base::trunc);
    if (!file) fatalError(kExitInputError, unwritable(historyFile));
    file << "HISTORY\n\n";
    file << "-- total number of rate/BHP measurements:\n" << h.measurements << " /\n\n";
    file << h.rates.str();
    if (h.s.saturationHistory) file << h.sats.str();
    file << "/";
    if (!closeOrRemoveWrittenFile(file, historyFile)) fatalError(kExitInputError, unwritable(historyFile));
}

}  // namespace

void OptimizationDriver::makeHistory()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    if (s.makeNoise) makeNoiseTemplates();

    const Regularization& reg = Regularization::instance();
    SimulatorData& d = SimulatorData::instance();
    announceHistoryMaking(s, reg);
    setOutputFileNames("_making_history");
    // The history file is written after the whole simulation: a path that
    // cannot take it ends the run before the simulation.
    if (!canCreateFile(s.historyFileName)) fatalError(kExitInputError, unwritable(s.historyFileName));
    problem->clearResults();
    d.currentRegion = 0;
    d.loadFirstRegion();
    simulateHistory();

    const int K = s.wellDataCount;
    const long long W = static_cast<long long>(problem->wellNames.size());
    const long long S = problem->scheduleStepCount;
    const long long Nc = d.grid.nb;
    HistoryRecords h{
        s,
        reg,
        K,
        W,
        Nc,
        loadDeviates(s.productionNoiseFileName, K * W * S, "Noise for production data is taken from "),
        loadDeviates(s.saturationNoiseFileName, (K - 1) * S * Nc, "Noise for saturation data is taken from "),
        {},
        {}};
    h.rates << std::setprecision(12);
    h.sats << std::setprecision(12);
    writeRateTableHeader(h.rates);

    int walked = -1;
    const std::set<std::string> allWells = wellsOfAllRegions(d);
    const int n = problem->reportStepCount;
    SimulationModel& model = *controller->models().at(0);
    for (int r = 0; r < n; ++r) {
        const int step = problem->intervalScheduleStep[static_cast<std::size_t>(r)];
        if (r + 1 < n && problem->intervalScheduleStep[static_cast<std::size_t>(r + 1)] == step) continue;
        // The header of every well's record of the step, producers and
        // injectors alike.
        h.rates << "\n-- PROD data for control step #" << step << "\n\n";
        walkToScheduleStep(step, walked);
        writeWellRecords(h, *problem, d.wells, allWells, r, step);
        if (savesSaturations(s, step)) writeSaturationRecords(h, *problem, model, d, r, step);
    }

    writeHistoryFile(s.historyFileName, h);
    Logger::instance().channel(kErrorLevel) << "\nHistory has been written in file " << s.historyFileName << "\n"
                                            << std::flush;
}

void OptimizationDriver::simulateHistory()
{
    Logger& logger = Logger::instance();
    const int fileLevel = logger.getFileLevel();
    const int screenLevel = logger.getScreenLevel();
    logger.setFileLevel(0);
    logger.setScreenLevel(0);
    controller->resetForNewRun();
    logger.setFileLevel(fileLevel);
    logger.setScreenLevel(screenLevel);
    controller->run();
    problem->collectResults();
}

void OptimizationDriver::walkToScheduleStep(int step, int& walked)
{
    SimulatorData& d = SimulatorData::instance();
    if (walked < 0) {
        d.currentRegion = 0;
        d.loadFirstRegion();
        d.startActiveGrid();
        d.computeWellIndices();
        walked = 0;
    }
    while (walked < step) {
        d.advanceRegion();
        d.prepareGridAndWells();
        ++walked;
    }
}

void OptimizationDriver::makeNoiseTemplates()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();
    logger.channel(kErrorLevel) << "\nCreating noise templates ..." << std::endl << kDashes << std::endl;
    setOutputFileNames("_creating_noise");
    problem->clearResults();
    d.currentRegion = 0;
    d.loadFirstRegion();
    // The history run indexes saturation templates by active cell: the
    // template is sized for the active cells too.
    d.startActiveGrid();

    const long long K = s.wellDataCount;
    const long long W = static_cast<long long>(problem->wellNames.size());
    const long long steps = s.noiseRealizations;
    if (!s.productionNoiseFileName.empty()) {
        if (!writeNoiseTemplate(s.productionNoiseFileName, W * K * steps))
            fatalError(kExitInputError, unwritable(s.productionNoiseFileName));
        logger.channel(kErrorLevel) << "\nProduction noise template has been written in file "
                                    << s.productionNoiseFileName << std::endl;
    }
    if (!s.saturationNoiseFileName.empty()) {
        if (!writeNoiseTemplate(s.saturationNoiseFileName, (K - 1) * steps * d.grid.nb))
            fatalError(kExitInputError, unwritable(s.saturationNoiseFileName));
        logger.channel(kErrorLevel) << "\nSaturation noise template has been written in file "
                                    << s.saturationNoiseFileName << "\n" << std::flush;
    }
    logger.closeAll(true);
    checkLogFilesWritten();
    std::cout << "finished\n\n" << std::flush;
    endRun(kExitSuccess);
}
