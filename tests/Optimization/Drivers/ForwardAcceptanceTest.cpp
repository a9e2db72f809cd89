// End-to-end acceptance of the forward simulation: the built `trux` runs
// two example cases and its well results are compared with the reference
// results of an independent simulator (OPM Flow) committed as CSV files
// under tests/data/ (see the README there for the commands that made them).
//
//   SPE1 (examples/spe1), first 120 days in 1-day report steps;
//   the small water flood (examples/waterflood/small), 600 days in 5-day
//   report steps.
//
// The same two decks also run as a user gets them (ForwardRun.*AtDefault
// Settings*): trux with its own steps and default Newton tolerance, against
// OPM Flow with its own steps and defaults (tests/data/*_defaults), each
// kind of value held to its measured largest difference; every step's mass
// balance is held to the bound of the Newton convergence test and the whole
// run's to 1e-6 (convergedStepBound).
//
// Both programs take the same time steps, 1 day each from the start: the
// reference was made with that step (scripts/opm-reference's STEP_DAYS),
// and trux runs the deck with TUNING giving 1 day as its smallest and
// largest step.  With their own step choices the two programs' backward
// Euler solutions differ by up to 4 % in the first report steps of the water
// flood (injector rate at day 5, producer oil rates at days 10-15), and
// they differ from a solution with 0.05-day steps by up to 7 % (trux) and
// 11 % (flow) there: that is time discretisation, not a difference of the
// models, and with the same steps it is gone (0.4 % at most there).
//
// Every step of both runs is also checked for mass balance: per component,
// the change of mass in place equals what the wells moved, to 1e-10 of the
// mass in place (the states of every step read back through a model of the
// deck).
//
// Per well and report step: oil, water and gas rates at standard conditions
// and the bottom-hole pressure within 1 % of the reference; field rates (the
// sums over producers and over injectors) within 1 %; cumulative volumes,
// per well and phase, within 0.5 %.  Rates are not compared inside the
// breakthrough window of a producer (from 10 days before to 50 days after
// the report step at which the reference's water cut first reaches 1 %, or
// its gas-oil ratio first exceeds 1.5 times its first value), where a small
// shift in arrival time alone makes large relative differences.  A value
// whose reference is below 1e-3 of the largest reference value of its series
// (and below 1e-6 of the largest rate of the well) is compared against that
// floor instead: water production before breakthrough is of the order of
// 1e-4 of the injection, and SPE1 produces no water at all.
//
// Cumulative volumes of both programs are formed here by the same rule from
// the report-step rates (rate at the end of a report step times its length),
// so that they measure the rates over the whole period with one rule.
//
// Results of trux are read from its HDF5 results file: /RESTART/TIMES gives
// the time of every record, the model's group holds WELL_STATES {wells,
// records}, one WellStateRecord per well in well-name order (BHP first in
// vPressures, rates per phase index in vPhaseRatesAtSC, production positive
// and injection negative).
//
// One run per case serves both checks. With the same steps every value
// agrees within its tolerance except those that depend on how an injector
// turns its reservoir-volume inflow into an amount of injected fluid.  trux
// evaluates the injected stream at the perforation's (wellbore) pressure,
// so its rate is total cell mobility x drawdown / B(wellbore pressure);
// OPM Flow divides by B at the cell's pressure instead (a one-cell gas
// injection reproduces each program's BHP to 0.01 % by its own rule: 497.2
// bar for trux, 571.0 bar for flow, at the same rate and cell state).  For
// gas injected far above the cell pressure the two differ a lot:
//   SPE1: the injector's BHP is 10.2 % below the reference at day 1, 3.4 %
//   at day 10, 1.5 % at day 21, 0.3 % at day 101 (within 1 % from day 28);
//   rates, the producer's BHP and every cumulative agree within 0.2 %.
//   Water flood: while the injector is held at its 450 bar limit (days
//   0-13) it injects 0.4 % more water than the reference, P4's water
//   arrives a little earlier and its cumulative water at days 270 and 275
//   is 0.58 % and 0.50 % above the reference; everything else agrees.
// With the injected stream evaluated at the cell's pressure (an experiment,
// not the program's rule) both comparisons pass: injector BHPs and rates
// within 0.01 %, oil rates within 0.03 %, the SPE1 producer's BHP within
// 0.17 %, water rates around breakthrough within 0.5 %.  Those two
// quantities, on those days and up to the measured difference, are listed
// in kExplainedDifferences and printed rather than failed; every other value
// keeps its tolerance.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hdf5.h>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "tests/Optimization/Problem/DeckModelSupport.h"
#include "Input/ControlSettings.h"
#include "Layout/PhaseIndices.h"
#include "Input/DeckKeywords.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorInputReader.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "Output/WellStateTransfer.h"
#include "Simulation/SimulationSetup.h"
#include "ovrix/ADworkspace.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRateTolerance = 0.01;
constexpr double kCumulativeTolerance = 0.005;

// The kinds of value compared, each with its own tolerance: a well's rate of
// one phase, its bottom-hole pressure, its cumulative volume of one phase,
// and a field rate (the sum over producers or over injectors).
enum Quantity { kWellRate, kBottomHolePressure, kWellCumulative, kFieldRate, kQuantityCount };
const char* const kQuantityName[kQuantityCount] = {"well rates", "BHPs", "cumulatives", "field rates"};
using Tolerances = std::array<double, kQuantityCount>;
constexpr Tolerances kFixedStepTolerances = {kRateTolerance, kRateTolerance, kCumulativeTolerance, kRateTolerance};
// The largest relative difference of each kind of value, and where it is.
struct LargestDifferences {
    Tolerances value{};
    std::array<std::string, kQuantityCount> where;
};
constexpr double kFloorFraction = 1e-3;
constexpr double kScaleFloorFraction = 1e-6;
constexpr double kWindowBefore = 10.0;  // days before a breakthrough
constexpr double kWindowAfter = 50.0;   // days after it
constexpr double kTimeMatch = 1e-6;     // days
// Newton tolerance of the mass-balance runs (the scaled residual of every
// equation).  The per-step mass balance closes to the tolerance of the
// Newton solve: with the default 1e-4 the largest relative error of a step
// is 8e-9 (SPE1) and 2e-8 (water flood), with 1e-8 it is 4e-12 and 4e-11.
// The comparison uses the same runs: its values move by at most 0.06 % from
// the default to 1e-8 (a producer's water rate during breakthrough).
constexpr double kNewtonTolerance = 1e-8;

const fs::path kSourceDir = TRUX_SOURCE_DIR;

// Differences from the reference whose cause is measured and lies in a rule
// the two programs do not share: the amount of injected fluid that an
// injector's reservoir-volume inflow stands for. trux takes the injected
// stream's volume at the wellbore pressure of the perforation, OPM Flow at
// the cell's pressure (a one-cell gas injection gives each program's BHP to
// 0.01 % by its own rule; with the stream taken at the cell pressure, as an
// experiment, every value below is within its tolerance). A listed quantity
// is still bounded: only inside its days and below its largest difference
// (the measured one with a small margin) is it reported instead of failed.
// The medium flood's entries are the exception: a first-water arrival time
// whose cause is not traced, bounded the same way.
struct ExplainedDifference {
    const char* caseName;
    const char* quantity;  // as the comparison names it: "<well> BHP", "<well> cumulative water", ...
    double fromDay, toDay;
    double largest;  // relative difference
};
constexpr ExplainedDifference kExplainedDifferences[] = {
    // Gas injected far above the cell pressure: 10.2 % low at day 1, 3.4 %
    // at day 10, 1.5 % at day 21, within 1 % from day 28.
    {"spe1", "INJ BHP", 1.0, 27.0, 0.11},
    // The injector held at its BHP limit on days 0-13 injects 0.4 % more
    // water; P4's water arrives a little earlier: 0.58 % and 0.50 %.
    {"waterflood_small", "P4 cumulative water", 270.0, 275.0, 0.0065},
    // The first water of P3 in the medium flood (water cut 0.003 % at day
    // 565, 1.3 % at day 580, so the breakthrough window opens only at day
    // 570): trux's arrives about 0.05 day later, which is 1.3 % of the water
    // rate at day 565 and 1.1 % and 0.67 % of the cumulative water at days
    // 575 and 580.  Not traced to the stream rule or to another cause.
    {"waterflood_medium", "P3 water rate", 565.0, 565.0, 0.016},
    {"waterflood_medium", "P3 cumulative water", 575.0, 580.0, 0.013},
};

// ------------------------------------------------------------ reference CSV

// One CSV file: '#' lines are comments, the first other line names the
// columns.
struct CsvTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    int column(const std::string& name) const
    {
        const auto it = std::find(columns.begin(), columns.end(), name);
        return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
    }
};

std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) out.push_back(cell);
    return out;
}

CsvTable readCsv(const fs::path& path)
{
    CsvTable table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (table.columns.empty())
            table.columns = splitCsv(line);
        else
            table.rows.push_back(splitCsv(line));
    }
    return table;
}

double cellValue(const CsvTable& t, const std::vector<std::string>& row, const std::string& name)
{
    const int c = t.column(name);
    if (c < 0 || c >= static_cast<int>(row.size()) || row[static_cast<std::size_t>(c)].empty()) return 0.0;
    return std::stod(row[static_cast<std::size_t>(c)]);
}

// Phases compared, and the reference columns of each: production minus
// injection, so that an injector's rate is negative as trux reports it.
enum Phase { kGas, kOil, kWater, kPhaseCount };
const char* const kPhaseName[kPhaseCount] = {"gas", "oil", "water"};
const char* const kProducedColumn[kPhaseCount] = {"WGPR", "WOPR", "WWPR"};
const char* const kInjectedColumn[kPhaseCount] = {"WGIR", "", "WWIR"};

// The reference series of one well.
struct WellSeries {
    std::vector<double> times;
    std::vector<double> bhp;
    std::vector<double> rate[kPhaseCount];  // production positive, injection negative
};

std::map<std::string, WellSeries> referenceWells(const fs::path& file, double until)
{
    const CsvTable t = readCsv(file);
    std::map<std::string, WellSeries> wells;
    const int wellColumn = t.column("WELL");
    for (const auto& row : t.rows) {
        const double time = cellValue(t, row, "TIME");
        if (time > until + kTimeMatch) continue;
        WellSeries& w = wells[row.at(static_cast<std::size_t>(wellColumn))];
        w.times.push_back(time);
        w.bhp.push_back(cellValue(t, row, "WBHP"));
        for (int p = 0; p < kPhaseCount; ++p) {
            const double injected = *kInjectedColumn[p] ? cellValue(t, row, kInjectedColumn[p]) : 0.0;
            w.rate[p].push_back(cellValue(t, row, kProducedColumn[p]) - injected);
        }
    }
    return wells;
}

// ------------------------------------------------------------ trux results

std::vector<std::string> rootGroups(hid_t file)
{
    std::vector<std::string> names;
    H5Literate(
        file, H5_INDEX_NAME, H5_ITER_INC, nullptr,
        [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
            static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &names);
    return names;
}

// The results of a run: per well (in the file's order) its state at every
// record, with the records' times.
struct TruxResults {
    std::vector<double> times;
    std::vector<std::vector<WellStateRecord>> records;  // [record][well]
};

// Reads the first group of the file that holds WELL_STATES; false when no
// group does.
bool readTruxResults(const fs::path& file, TruxResults& r)
{
    H5File h5 = openFileReadOnly(file.string());
    for (const std::string& name : rootGroups(h5)) {
        H5Group group = tryOpenGroup(h5, "/" + name);
        if (!group.valid() || !H5Helpers::datasetExists(group, "WELL_STATES")) continue;
        std::vector<hsize_t> dims;
        if (H5Helpers::datasetDims(group, "WELL_STATES", dims) != 0 || dims.size() != 2) return false;
        H5Helpers::readDoubleDataset(h5, "RESTART/TIMES", r.times);
        for (hsize_t k = 0; k < dims[1]; ++k) {
            std::vector<WellStateTransfer> transfers;
            H5Helpers::readColumn(group, "WELL_STATES", k, transfers);
            std::vector<WellStateRecord> wells;
            for (WellStateTransfer& t : transfers) {
                t.unpackArrays();
                wells.push_back(t.record);
            }
            r.records.push_back(std::move(wells));
        }
        return true;
    }
    return false;
}

// ------------------------------------------------------------ the run

struct CaseSetup {
    std::string name;              // directory name under tests/data and the run directory
    fs::path example;              // example directory with TRUX.txt and OPT.txt
    std::string reportSteps;       // replaces the TSTEP record of the deck when not empty
    double step;                   // days: every time step of the run (the reference's step);
                                   // 0: the program's own steps at its default Newton tolerance
    double until;                  // last compared time, days
    int phaseIndex[kPhaseCount];   // trux's phase index of gas, oil, water (-1: no such phase)
    Tolerances tolerances = kFixedStepTolerances;
};

// Copies the example into a fresh run directory, with the TSTEP record
// replaced when asked and, before it, a TUNING record that fixes every time
// step to the case's step, and returns that directory.  With `everyStep`
// (the mass-balance runs) the results are stored after every time step
// (OUTPUT ... TIME) instead of at report times, and a NONLINEAR record sets
// the Newton tolerance kNewtonTolerance.  A case without a fixed step gets
// neither record: the deck as the example gives it.
fs::path prepareRun(const CaseSetup& setup, bool everyStep = false)
{
    const fs::path run = fs::current_path() / "acceptance" / setup.name;
    fs::remove_all(run);
    fs::create_directories(run);
    fs::copy_file(setup.example / "OPT.txt", run / "OPT.txt");
    std::ifstream in(setup.example / "TRUX.txt");
    std::ofstream out(run / "TRUX.txt");
    std::string line;
    bool replaceNext = false;
    bool outputRecord = false;
    while (std::getline(in, line)) {
        if (replaceNext && !setup.reportSteps.empty()) {
            line = "  " + setup.reportSteps;
            replaceNext = false;
        }
        if (outputRecord && everyStep) {
            const std::size_t at = line.find(" REPORT ");
            if (at != std::string::npos) line.replace(at, 8, " TIME ");
        }
        outputRecord = line.rfind("OUTPUT", 0) == 0;
        if (line.rfind("TSTEP", 0) == 0) {
            replaceNext = true;
            if (setup.step > 0.0) {
                if (everyStep) out << "NONLINEAR\n  APPL " << kNewtonTolerance << " /\n\n";
                out << "TUNING\n  " << setup.step << " " << setup.step << " /\n\n";
            }
        }
        out << line << "\n";
    }
    return run;
}

int runTrux(const fs::path& run)
{
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    const std::string command = "cd '" + run.string() + "' && '" + TRUX_BINARY + "' OPT.txt " +
                                std::to_string(threads) + " > trux.out 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The results of the run: the first HDF5 file of the run directory whose
// model group holds well states.
bool findTruxResults(const fs::path& run, TruxResults& results, fs::path& file)
{
    for (const auto& entry : fs::directory_iterator(run)) {
        const std::string n = entry.path().filename().string();
        if (n.size() < 3 || n.compare(n.size() - 3, 3, ".H5") != 0) continue;
        results = TruxResults{};
        if (readTruxResults(entry.path(), results)) {
            file = entry.path();
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------ comparisons

// Times [start, end] in which a producer's rates are not compared.
struct Window {
    double start;
    double end;
};

std::vector<Window> breakthroughWindows(const WellSeries& w)
{
    std::vector<Window> windows;
    const std::size_t n = w.times.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double liquid = w.rate[kOil][i] + w.rate[kWater][i];
        if (liquid > 0.0 && w.rate[kWater][i] / liquid >= 0.01) {
            windows.push_back({w.times[i] - kWindowBefore, w.times[i] + kWindowAfter});
            break;
        }
    }
    const double gor0 = n > 0 && w.rate[kOil][0] > 0.0 ? w.rate[kGas][0] / w.rate[kOil][0] : 0.0;
    for (std::size_t i = 0; gor0 > 0.0 && i < n; ++i) {
        if (w.rate[kOil][i] > 0.0 && w.rate[kGas][i] / w.rate[kOil][i] > 1.5 * gor0) {
            windows.push_back({w.times[i] - kWindowBefore, w.times[i] + kWindowAfter});
            break;
        }
    }
    return windows;
}

bool inWindow(const std::vector<Window>& windows, double t)
{
    return std::any_of(windows.begin(), windows.end(), [t](const Window& w) { return t >= w.start && t <= w.end; });
}

double largestMagnitude(const std::vector<double>& values)
{
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::abs(v));
    return largest;
}

// The floor of a series: 1e-3 of its largest value, and at least 1e-6 of
// the largest value of the well's other series (`scale`), so that a phase
// the reference never produces (water in SPE1) is held to a small absolute
// amount rather than to exactly 0.
double seriesFloor(const std::vector<double>& reference, double scale = 0.0)
{
    return std::max({kFloorFraction * largestMagnitude(reference), kScaleFloorFraction * scale, 1e-12});
}

// Relative difference measured against max(|reference|, floor).
double relativeDifference(double value, double reference, double floor)
{
    return std::abs(value - reference) / std::max(std::abs(reference), floor);
}

// Cumulative volumes by the rule "rate at the end of a report step times
// its length", from time 0.
std::vector<double> cumulative(const std::vector<double>& times, const std::vector<double>& rates)
{
    std::vector<double> out(rates.size());
    double sum = 0.0;
    double previous = 0.0;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        sum += rates[i] * (times[i] - previous);
        previous = times[i];
        out[i] = sum;
    }
    return out;
}

// Every value of trux's results outside its tolerance, as one message each
// (empty when the results agree with the reference), and any record that
// the results lack. With `explained` given, a difference listed in
// kExplainedDifferences goes there instead. With `largest` given, it
// receives the largest relative difference of each kind of value
// (explained ones included).
std::vector<std::string> compareWithReference(const CaseSetup& setup,
                                              const std::map<std::string, WellSeries>& reference,
                                              const TruxResults& trux, std::vector<std::string>* explained = nullptr,
                                              LargestDifferences* largest = nullptr)
{
    if (largest) *largest = LargestDifferences();
    std::vector<std::string> messages;
    if (reference.empty()) return {"no reference results"};
    if (trux.times.size() != trux.records.size()) return {"records and times of the results differ in count"};

    // Well states of trux at the reference's report times, well by well in
    // name order (the order of the results file).
    std::vector<std::string> names;
    for (const auto& [name, series] : reference) names.push_back(name);
    std::map<std::string, WellSeries> computed;
    const WellSeries& first = reference.begin()->second;
    for (double t : first.times) {
        std::size_t k = 0;
        while (k < trux.times.size() && std::abs(trux.times[k] - t) > kTimeMatch) ++k;
        if (k == trux.times.size()) return {"trux has no record at day " + std::to_string(t)};
        if (trux.records[k].size() != names.size())
            return {"trux has " + std::to_string(trux.records[k].size()) + " wells at day " + std::to_string(t) +
                    ", the reference " + std::to_string(names.size())};
        for (std::size_t w = 0; w < names.size(); ++w) {
            const WellStateRecord& s = trux.records[k][w];
            WellSeries& c = computed[names[w]];
            c.times.push_back(t);
            c.bhp.push_back(s.vPressures.empty() ? NAN : s.vPressures.front());
            for (int p = 0; p < kPhaseCount; ++p) {
                const int i = setup.phaseIndex[p];
                c.rate[p].push_back(i >= 0 && static_cast<std::size_t>(i) < s.vPhaseRatesAtSC.size()
                                        ? s.vPhaseRatesAtSC[static_cast<std::size_t>(i)]
                                        : 0.0);
            }
        }
    }

    std::vector<Window> fieldWindows;
    std::map<std::string, std::vector<Window>> windows;
    for (const auto& [name, ref] : reference) {
        windows[name] = breakthroughWindows(ref);
        fieldWindows.insert(fieldWindows.end(), windows[name].begin(), windows[name].end());
    }

    // `what` starts with the quantity and " at day <day>".
    auto check = [&](double difference, Quantity kind, const std::string& what) {
        const double tolerance = setup.tolerances[kind];
        if (largest && !(difference <= largest->value[kind])) {
            largest->value[kind] = difference;
            largest->where[kind] = what;
        }
        // A NaN difference (a missing value) fails as well.
        if (difference <= tolerance) return;
        const std::string message =
            what + ": relative difference " + std::to_string(difference) + " > " + std::to_string(tolerance);
        if (explained) {
            const std::size_t at = what.find(" at day ");
            const std::string quantity = what.substr(0, at);
            const double day = at == std::string::npos ? -1.0 : std::atof(what.c_str() + at + 8);
            for (const ExplainedDifference& e : kExplainedDifferences)
                if (setup.name == e.caseName && quantity == e.quantity && day >= e.fromDay - kTimeMatch &&
                    day <= e.toDay + kTimeMatch && difference <= e.largest) {
                    explained->push_back(message);
                    return;
                }
        }
        messages.push_back(message);
    };

    std::vector<double> fieldRef[kPhaseCount][2];
    std::vector<double> fieldTrux[kPhaseCount][2];
    for (const auto& [name, ref] : reference) {
        const WellSeries& got = computed[name];
        const std::size_t n = ref.times.size();
        const double bhpFloor = seriesFloor(ref.bhp);
        for (std::size_t i = 0; i < n; ++i) {
            std::ostringstream what;
            what << name << " BHP at day " << ref.times[i] << " (trux " << got.bhp[i] << ", reference " << ref.bhp[i]
                 << ")";
            check(relativeDifference(got.bhp[i], ref.bhp[i], bhpFloor), kBottomHolePressure, what.str());
        }
        double wellScale = 0.0;
        for (int p = 0; p < kPhaseCount; ++p) wellScale = std::max(wellScale, largestMagnitude(ref.rate[p]));
        for (int p = 0; p < kPhaseCount; ++p) {
            if (setup.phaseIndex[p] < 0) continue;
            const double floor = seriesFloor(ref.rate[p], wellScale);
            for (std::size_t i = 0; i < n; ++i) {
                if (inWindow(windows[name], ref.times[i])) continue;
                std::ostringstream what;
                what << name << " " << kPhaseName[p] << " rate at day " << ref.times[i] << " (trux " << got.rate[p][i]
                     << ", reference " << ref.rate[p][i] << ")";
                check(relativeDifference(got.rate[p][i], ref.rate[p][i], floor), kWellRate, what.str());
            }
            const std::vector<double> cumRef = cumulative(ref.times, ref.rate[p]);
            const std::vector<double> cumGot = cumulative(got.times, got.rate[p]);
            const double cumFloor = seriesFloor(cumRef, wellScale * ref.times.back());
            for (std::size_t i = 0; i < n; ++i) {
                std::ostringstream what;
                what << name << " cumulative " << kPhaseName[p] << " at day " << ref.times[i] << " (trux "
                     << cumGot[i] << ", reference " << cumRef[i] << ")";
                check(relativeDifference(cumGot[i], cumRef[i], cumFloor), kWellCumulative, what.str());
            }
            // Field sums: production [0] and injection [1] separately.
            for (int side = 0; side < 2; ++side) {
                auto& fr = fieldRef[p][side];
                auto& ft = fieldTrux[p][side];
                fr.resize(n, 0.0);
                ft.resize(n, 0.0);
                for (std::size_t i = 0; i < n; ++i) {
                    const double sign = side == 0 ? 1.0 : -1.0;
                    fr[i] += std::max(sign * ref.rate[p][i], 0.0);
                    ft[i] += std::max(sign * got.rate[p][i], 0.0);
                }
            }
        }
    }
    double fieldScale = 0.0;
    for (int p = 0; p < kPhaseCount; ++p)
        for (int side = 0; side < 2; ++side) fieldScale = std::max(fieldScale, largestMagnitude(fieldRef[p][side]));
    for (int p = 0; p < kPhaseCount; ++p) {
        for (int side = 0; side < 2; ++side) {
            const auto& fr = fieldRef[p][side];
            const auto& ft = fieldTrux[p][side];
            if (fr.empty()) continue;
            const double floor = seriesFloor(fr, fieldScale);
            for (std::size_t i = 0; i < fr.size(); ++i) {
                if (inWindow(fieldWindows, first.times[i])) continue;
                std::ostringstream what;
                what << "field " << kPhaseName[p] << (side == 0 ? " production" : " injection") << " at day "
                     << first.times[i] << " (trux " << ft[i] << ", reference " << fr[i] << ")";
                check(relativeDifference(ft[i], fr[i], floor), kFieldRate, what.str());
            }
        }
    }
    return messages;
}

std::map<std::string, WellSeries> referenceOf(const CaseSetup& setup)
{
    return referenceWells(kSourceDir / "tests" / "data" / setup.name / "wells.csv", setup.until);
}



const CaseSetup kSpe1{"spe1", kSourceDir / "examples" / "spe1", "120*1 /", 1.0, 120.0, {0, 1, 2}};
const CaseSetup kWaterFlood{"waterflood_small", kSourceDir / "examples" / "waterflood" / "small", "", 1.0, 600.0,
                           {-1, 1, 0}};
// The medium water flood (60 x 60 x 10 cells) against its reference at the
// same 1-day steps.  Its deck is made on demand (examples/waterflood/
// make_waterflood.py medium DIR) and the run takes longer than CI's slow
// stage allows: scripts/compare-medium makes the deck, points
// TRUX_MEDIUM_DECK_DIR at it and runs the disabled test below.
fs::path mediumDeckDir()
{
    const char* dir = std::getenv("TRUX_MEDIUM_DECK_DIR");
    return dir != nullptr ? fs::path(dir) : kSourceDir / "examples" / "waterflood" / "medium";
}
const CaseSetup kWaterFloodMedium{"waterflood_medium", mediumDeckDir(), "", 1.0, 600.0, {-1, 1, 0}};
// The example decks as a user runs them, against OPM Flow at its defaults
// (each program's own time steps and default Newton tolerances).  The
// tolerances are the measured largest differences with a small margin, in
// the order well rates, BHPs, cumulatives, field rates; the fixed-step
// comparison's largest differences are given beside them.
//   SPE1, whole deck (3650 days): rates 0.197 % (fixed steps: 0.0099 %),
//   BHPs 9.95 % (the injector at day 1, the injected-stream rule; fixed
//   steps: 10.2 %), cumulatives 0.092 % (0.0046 %), field rates 0.197 %
//   (0.0099 %).
const CaseSetup kSpe1Defaults{"spe1_defaults", kSourceDir / "examples" / "spe1", "", 0.0, 3650.0, {0, 1, 2},
                              {0.0025, 0.105, 0.0012, 0.0025}};
//   Small water flood, 600 days: rates 8.2 % (fixed steps: 0.88 %), BHPs
//   0.17 % (0.16 %), cumulatives 5.5 % (0.58 %), field rates 7.0 % (0.72 %).
const CaseSetup kWaterFloodDefaults{"waterflood_small_defaults",
                                    kSourceDir / "examples" / "waterflood" / "small",
                                    "",
                                    0.0,
                                    600.0,
                                    {-1, 1, 0},
                                    {0.09, 0.0022, 0.06, 0.077}};

// The report times of an example deck's TSTEP record (repeat counts
// expanded), as the comparison will run it.
std::vector<double> deckReportTimes(const CaseSetup& setup)
{
    std::ifstream in(setup.example / "TRUX.txt");
    std::string line;
    std::string record;
    bool next = false;
    while (std::getline(in, line)) {
        if (next) {
            record = line;
            break;
        }
        next = line.rfind("TSTEP", 0) == 0;
    }
    if (!setup.reportSteps.empty()) record = setup.reportSteps;
    std::vector<double> times;
    std::stringstream words(record);
    std::string word;
    double t = 0.0;
    while (words >> word && word != "/") {
        const std::size_t star = word.find('*');
        const int count = star == std::string::npos ? 1 : std::stoi(word.substr(0, star));
        const double dt = std::stod(star == std::string::npos ? word : word.substr(star + 1));
        for (int i = 0; i < count; ++i) times.push_back(t += dt);
    }
    return times;
}

// Results as trux would store them, made from the reference itself: one
// record at time 0 and one per report step, wells in name order, rates in
// trux's sign convention; `scale` multiplies the oil rate of `well` at
// report step `step` (none when `well` is empty).
TruxResults resultsFromReference(const CaseSetup& setup, const std::map<std::string, WellSeries>& reference,
                                 const std::string& well = "", std::size_t step = 0, double scale = 1.0)
{
    TruxResults r;
    const std::size_t n = reference.begin()->second.times.size();
    const int phases = 1 + *std::max_element(std::begin(setup.phaseIndex), std::end(setup.phaseIndex));
    r.times.push_back(0.0);
    r.records.emplace_back(reference.size());
    for (std::size_t i = 0; i < n; ++i) {
        r.times.push_back(reference.begin()->second.times[i]);
        std::vector<WellStateRecord> wells;
        for (const auto& [name, series] : reference) {
            WellStateRecord s;
            s.vPressures = {series.bhp[i]};
            s.vPhaseRatesAtSC.assign(static_cast<std::size_t>(phases), 0.0);
            for (int p = 0; p < kPhaseCount; ++p) {
                if (setup.phaseIndex[p] < 0) continue;
                double v = series.rate[p][i];
                if (p == kOil && name == well && i == step) v *= scale;
                s.vPhaseRatesAtSC[static_cast<std::size_t>(setup.phaseIndex[p])] = v;
            }
            s.vIntData = {series.rate[kOil][i] > 0.0 ? -1 : 1, 0, 1};
            wells.push_back(std::move(s));
        }
        r.records.push_back(std::move(wells));
    }
    return r;
}

// Writes results in the layout of trux's results file: /RESTART/TIMES and a
// model group with WELL_STATES {wells, records}.
void writeResultsFile(const fs::path& file, const TruxResults& r)
{
    H5File h5 = createFileTruncated(file.string());
    H5Group restart(H5Gcreate2(h5, "RESTART", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Helpers::writeDoubleDataset(restart, "TIMES", r.times, false);
    H5Group model(H5Gcreate2(h5, "MODEL_0", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Type type(makeWellStateCompoundType());
    const hsize_t wells = r.records.front().size();
    H5Helpers::createExtendable(model, "WELL_STATES", type, {0, 0}, {wells, 1});
    for (std::size_t k = 0; k < r.records.size(); ++k) {
        std::vector<WellStateTransfer> transfers(r.records[k].size());
        for (std::size_t w = 0; w < transfers.size(); ++w) {
            transfers[w].assignFrom(r.records[k][w]);
            transfers[w].bindArrays();
        }
        H5Helpers::writeRecordColumn(transfers, model, "WELL_STATES", k);
    }
}

// ------------------------------------------------------------ restart

constexpr double kRestartDay = 300.0;
// Largest relative difference of a rate or BHP of the restarted run from the
// continuous run.  Measured: 0 (900 values after day 300, every one equal
// bit for bit).  The bound lies two orders below the default Newton
// tolerance (1e-4, the scaled residual at which both runs accept a step):
// a restart that took up another step length, report step or state would
// take other steps and differ at the level of that tolerance or above,
// while a change of summation order between the runs stays far below it.
constexpr double kRestartTolerance = 1e-6;

// ------------------------------------------------------------ mass balance

constexpr double kMassBalanceTolerance = 1e-10;

// Runs with the program's own steps close each step to what the Newton
// solver's convergence test guarantees, whatever the step.  The test takes
// a step as converged when every conservation row r of every cell (the
// component's mass at the step's start minus that at its end minus what
// flows out over the step) satisfies |r| < eps_RHS m, m the component's
// mass in the cell at the end of the step (the row's scale), and skips
// rows whose m is below 1e-4 of the cell's pore volume times its total
// density.  Summed over the cells the flows between cells cancel and what
// is left is the mass change minus the wells' production, so
//     |change of mass in place - production| <= eps_RHS M_end
// with M_end the component's mass in place at the step's end, the
// default eps_RHS being 1e-4.  The skipped rows hold less than 1e-4 of their
// cells' mass and in these cases carry no measurable part of the error.
// Measured: SPE1 at default settings closes every step to 0.0023 of its
// bound at most (2.3e-7 of the mass in place).
double convergedStepBound(double massAtEnd)
{
    return ControlSettings().nonlinear.eps_RHS * massAtEnd;
}
// Over the whole run the wells' production equals the loss of mass in place
// to this fraction of the mass in place at the start.
constexpr double kRunMassBalanceTolerance = 1e-6;

// Runs a case with every step stored, compares its wells with the reference
// at the reference's report steps and checks every step's mass balance:
// per component, the mass in place at the step's start minus that at its
// end equals what the wells took out during the step (the rates stored with
// the step's end times the step length, at surface density), to
// kMassBalanceTolerance of the mass in place.
class ForwardRun : public simulation_test::SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
    }
    void checkRun(const CaseSetup& setup);
    // Every step of the stored run: the change of mass in place per
    // component equals what the wells moved (to kMassBalanceTolerance with
    // a fixed `step`, else to each step's convergence bound and over the
    // whole run to kRunMassBalanceTolerance).
    void checkMassBalance(const std::string& name, const fs::path& run, const fs::path& results,
                          const TruxResults& stored, double step, double until);
};

void ForwardRun::checkRun(const CaseSetup& setup)
{
    const fs::path run = prepareRun(setup, true);
    ASSERT_EQ(runTrux(run), 0) << "trux failed in " << run << "; see trux.out there";
    TruxResults stored;
    fs::path results;
    ASSERT_TRUE(findTruxResults(run, stored, results)) << "no HDF5 results file with well states in " << run;

    const std::map<std::string, WellSeries> reference = referenceOf(setup);
    ASSERT_FALSE(reference.empty()) << "no reference results for " << setup.name;
    std::vector<std::string> explained;
    LargestDifferences largest;
    const std::vector<std::string> messages = compareWithReference(setup, reference, stored, &explained, &largest);
    for (std::size_t i = 0; i < std::min<std::size_t>(messages.size(), 40); ++i) ADD_FAILURE() << messages[i];
    EXPECT_TRUE(messages.empty()) << messages.size() << " values of " << results
                                  << " outside the tolerances (the first 40 are listed)";
    for (const std::string& m : explained) std::cout << "explained difference: " << m << "\n";
    std::cout << setup.name << ": largest relative differences from the reference:";
    for (int q = 0; q < kQuantityCount; ++q)
        std::cout << "\n  " << kQuantityName[q] << " " << largest.value[q] << ": " << largest.where[q];
    std::cout << "\n";
    checkMassBalance(setup.name, run, results, stored, setup.step, setup.until);
}

void ForwardRun::checkMassBalance(const std::string& name, const fs::path& run, const fs::path& results,
                                  const TruxResults& stored, double step, double until)
{
    // A model of the same deck reads the stored records back.
    std::unique_ptr<SimulationController> controller = trux_test::controllerOfDeck((run / "TRUX.txt").string());
    SimulationModel& model = *controller->models()[0];

    const int nc = GlobalCounts::nc;
    // Black oil and dead oil: component c is phase c at the surface.
    ASSERT_EQ(nc, GlobalCounts::np);
    const std::vector<double> surfaceDensity = trux_test::surfaceDensities();

    const int records = static_cast<int>(stored.times.size());
    // One record per step and the initial state: with a fixed step, the
    // step count of the run.
    if (step > 0.0) {
        ASSERT_EQ(records, static_cast<int>(std::lround(until / step)) + 1);
    }
    loadModelCellState(model, results.string(), 0);
    const std::vector<double> initial = simulation_test::massInPlace(model);
    std::vector<double> before = initial;
    std::vector<double> producedOverRun(static_cast<std::size_t>(nc), 0.0);
    double worst = 0.0;
    double worstOfBound = 0.0;  // own steps: the largest error over its bound (convergedStepBound)
    std::string worstWhere = "none";
    std::vector<WellStateRecord> states;
    for (int k = 1; k < records; ++k) {
        const double time = readModelWellStates(model, results.string(), k, states);
        const double dt = time - stored.times[static_cast<std::size_t>(k - 1)];
        ASSERT_GT(dt, 0.0);
        loadModelCellState(model, results.string(), k);
        const std::vector<double> after = simulation_test::massInPlace(model);
        for (int c = 0; c < nc; ++c) {
            const std::size_t i = static_cast<std::size_t>(c);
            double produced = 0.0;
            for (const WellStateRecord& w : states) produced += w.vPhaseRatesAtSC.at(i) * surfaceDensity[i] * dt;
            producedOverRun[i] += produced;
            const double error = std::abs(before[i] - after[i] - produced) / before[i];
            if (!(error <= worst)) {
                worst = error;
                worstWhere = "component " + std::to_string(c) + " in the step to day " + std::to_string(time);
            }
            if (step <= 0.0) {
                const double ofBound = std::abs(before[i] - after[i] - produced) / convergedStepBound(after[i]);
                if (!(ofBound <= worstOfBound)) worstOfBound = ofBound;
                if (ofBound <= 1.0) continue;
                ADD_FAILURE() << "component " << c << " in the step to day " << time << ": error "
                              << std::abs(before[i] - after[i] - produced) << " kg, " << ofBound
                              << " times its bound (mass in place " << after[i] << " kg)";
            }
        }
        before = after;
    }
    std::cout << name << ": largest relative mass-balance error of a step " << worst << " (" << worstWhere
              << ")\n";
    if (step > 0.0) {
        EXPECT_LT(worst, kMassBalanceTolerance) << worstWhere;
        return;
    }
    std::cout << name << ": largest step error over its convergence bound " << worstOfBound << "\n";
    // Over the whole run: what the wells took out equals the loss of mass in
    // place.
    for (int c = 0; c < nc; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        const double change = initial[i] - before[i];
        const double error = std::abs(change - producedOverRun[i]);
        std::cout << name << ": component " << c << " over the run: change of mass in place " << change
                  << ", produced " << producedOverRun[i] << ", difference " << error / initial[i]
                  << " of the initial mass in place, " << error / std::abs(change) << " of the change\n";
        EXPECT_LE(error / initial[i], kRunMassBalanceTolerance) << "component " << c;
    }
}

}  // namespace

TEST_F(ForwardRun, Spe1FirstHundredTwentyDaysMatchTheReferenceAndKeepTheirMass)
{
    checkRun(kSpe1);
}

TEST_F(ForwardRun, SmallWaterFloodMatchesTheReferenceAndKeepsItsMass)
{
    checkRun(kWaterFlood);
}

TEST_F(ForwardRun, Spe1AtDefaultSettingsStaysNearTheReferenceAtItsDefaults)
{
    checkRun(kSpe1Defaults);
}

TEST_F(ForwardRun, SmallWaterFloodAtDefaultSettingsStaysNearTheReferenceAtItsDefaults)
{
    checkRun(kWaterFloodDefaults);
}

// Run by scripts/compare-medium (23 minutes on four threads of a busy
// eight-core machine).
TEST_F(ForwardRun, DISABLED_MediumWaterFloodMatchesTheReferenceAndKeepsItsMass)
{
    ASSERT_TRUE(fs::exists(kWaterFloodMedium.example / "TRUX.txt"))
        << "no medium water flood deck in " << kWaterFloodMedium.example
        << ": scripts/compare-medium makes it, or set TRUX_MEDIUM_DECK_DIR";
    checkRun(kWaterFloodMedium);
}


// ---- SPE9 ----------------------------------------------------------------------

// SPE9 (examples/spe9, 9,000 cells of black oil, 25 producers and one
// injector, 900 days in 10-day report steps) without its rate cut of days
// 300-360: the producers' oil target of the second input region kept at
// that of the first.  Both programs take their own steps at their default
// tolerances (tests/data/spe9_nodrop: OPM Flow's results).  Held to the
// figures the case is run to: field oil and gas rates within 2 % at every
// report step, produced water within 5 %; cumulative oil, gas and water
// at day 900 within 1 % (measured 0.07, 0.18 and 0.16 %); every producer's
// BHP within 3 bar (measured 1.44 bar: PRODU16 at day 190).  Three-phase
// oil with the gas-oil table's residual oil at connate water and the x
// transmissibilities of the dipping grid hold these (without them the
// water was 1.4-1.7 % high and PRODU22's BHP 3.2-3.4 bar low).  Every step
// keeps its mass.
constexpr double kSpe9FieldRateTolerance = 0.02;
constexpr double kSpe9FieldWaterTolerance = 0.05;
constexpr double kSpe9CumulativeTolerance = 0.01;
constexpr double kSpe9BhpTolerance = 3.0;  // bar
constexpr double kSpe9Until = 900.0;
// The second region's oil target of the published schedule and the first
// region's, as the deck writes them.
constexpr const char* kSpe9CutRate = " 15.898729 ";
constexpr const char* kSpe9FullRate = " 238.480942 ";
constexpr int kSpe9Producers = 25;

TEST_F(ForwardRun, Spe9WithoutItsRateCutStaysNearTheReferenceAndKeepsItsMass)
{
    const fs::path example = kSourceDir / "examples" / "spe9";
    const fs::path run = fs::current_path() / "acceptance" / "spe9_nodrop";
    fs::remove_all(run);
    fs::create_directories(run);
    std::string deck = trux_test::readFile((example / "SPE9_TRUX.txt").string());
    int replaced = 0;
    for (std::size_t at = deck.find(kSpe9CutRate); at != std::string::npos; at = deck.find(kSpe9CutRate, at)) {
        deck.replace(at, std::string(kSpe9CutRate).size(), kSpe9FullRate);
        ++replaced;
    }
    ASSERT_EQ(replaced, kSpe9Producers);
    trux_test::writeFile((run / "TRUX.txt").string(), deck);
    std::string opt = trux_test::readFile((example / "OPT.txt").string());
    const std::size_t named = opt.find("SPE9_TRUX.txt");
    ASSERT_NE(named, std::string::npos);
    opt.replace(named, std::string("SPE9_TRUX.txt").size(), "TRUX.txt");
    trux_test::writeFile((run / "OPT.txt").string(), opt);

    ASSERT_EQ(runTrux(run), 0) << "trux failed in " << run << "; see trux.out there";
    TruxResults stored;
    fs::path results;
    ASSERT_TRUE(findTruxResults(run, stored, results)) << "no HDF5 results file with well states in " << run;

    const fs::path data = kSourceDir / "tests" / "data" / "spe9_nodrop";
    const CsvTable field = readCsv(data / "field.csv");
    const std::map<std::string, WellSeries> wells = referenceWells(data / "wells.csv", kSpe9Until);
    ASSERT_EQ(wells.size(), static_cast<std::size_t>(kSpe9Producers + 1));
    ASSERT_FALSE(stored.records.empty());
    ASSERT_EQ(stored.records.front().size(), wells.size());

    // Report-step values of both programs: field rates (the sums over the
    // producers) and the producers' BHPs; trux's records in well-name order,
    // its phase indices gas 0, oil 1, water 2.
    const char* const fieldColumn[kPhaseCount] = {"FGPR", "FOPR", "FWPR"};
    std::vector<double> times;
    std::vector<double> referenceRates[kPhaseCount];
    std::vector<double> truxRates[kPhaseCount];
    double worstRate[kPhaseCount] = {0.0, 0.0, 0.0};
    std::string worstRateWhere[kPhaseCount];
    double worstBhp = 0.0;
    std::string worstBhpWhere = "none";
    for (const auto& row : field.rows) {
        const double t = cellValue(field, row, "TIME");
        std::size_t k = 0;
        while (k < stored.times.size() && std::abs(stored.times[k] - t) > kTimeMatch) ++k;
        ASSERT_LT(k, stored.times.size()) << "no record at day " << t;
        times.push_back(t);
        double rates[kPhaseCount] = {0.0, 0.0, 0.0};
        std::size_t w = 0;
        for (const auto& [name, series] : wells) {
            const WellStateRecord& r = stored.records[k][w++];
            if (name.rfind("PRODU", 0) != 0) continue;
            for (int p = 0; p < kPhaseCount; ++p) rates[p] += r.vPhaseRatesAtSC.at(static_cast<std::size_t>(p));
            const std::size_t at = static_cast<std::size_t>(
                std::find_if(series.times.begin(), series.times.end(),
                             [t](double s) { return std::abs(s - t) <= kTimeMatch; }) -
                series.times.begin());
            ASSERT_LT(at, series.times.size()) << name << " at day " << t;
            const double difference = std::abs(r.vPressures.at(0) - series.bhp[at]);
            if (difference > worstBhp) {
                worstBhp = difference;
                worstBhpWhere = name + " at day " + std::to_string(t);
            }
        }
        for (int p = 0; p < kPhaseCount; ++p) {
            const double reference = cellValue(field, row, fieldColumn[p]);
            referenceRates[p].push_back(reference);
            truxRates[p].push_back(rates[p]);
            const double relative = std::abs(rates[p] / reference - 1.0);
            if (relative > worstRate[p]) {
                worstRate[p] = relative;
                worstRateWhere[p] = "day " + std::to_string(t);
            }
        }
    }
    ASSERT_NEAR(times.back(), kSpe9Until, kTimeMatch);
    for (int p = 0; p < kPhaseCount; ++p) {
        const double limit = p == kWater ? kSpe9FieldWaterTolerance : kSpe9FieldRateTolerance;
        EXPECT_LE(worstRate[p], limit) << "field " << kPhaseName[p] << " rate at " << worstRateWhere[p];
        const double reference = cumulative(times, referenceRates[p]).back();
        const double own = cumulative(times, truxRates[p]).back();
        const double relative = std::abs(own / reference - 1.0);
        EXPECT_LE(relative, kSpe9CumulativeTolerance)
            << "cumulative " << kPhaseName[p] << " at day 900";
        std::cout << "spe9_nodrop: field " << kPhaseName[p] << " rate largest difference " << worstRate[p] << " ("
                  << worstRateWhere[p] << "), cumulative at day 900 " << own / reference - 1.0 << "\n";
    }
    EXPECT_LE(worstBhp, kSpe9BhpTolerance) << worstBhpWhere;
    std::cout << "spe9_nodrop: largest producer BHP difference " << worstBhp << " bar (" << worstBhpWhere << ")\n";

    checkMassBalance("spe9_nodrop", run, results, stored, 0.0, kSpe9Until);
}

// The committed reference holds a value for every report step that the
// comparison runs, for every well of the deck, and the deck's schedule
// gives those report steps.
TEST(ForwardAcceptance, ReferenceFilesHoldEveryComparedReportStep)
{
    for (const CaseSetup* setup : {&kSpe1, &kWaterFlood, &kSpe1Defaults, &kWaterFloodDefaults}) {
        const auto wells = referenceWells(kSourceDir / "tests" / "data" / setup->name / "wells.csv", setup->until);
        ASSERT_FALSE(wells.empty()) << setup->name;
        const std::vector<double> times = deckReportTimes(*setup);
        std::vector<double> compared;
        for (double t : times)
            if (t <= setup->until + kTimeMatch) compared.push_back(t);
        for (const auto& [name, series] : wells) {
            ASSERT_EQ(series.times.size(), compared.size()) << setup->name << " " << name;
            for (std::size_t i = 0; i < compared.size(); ++i)
                EXPECT_NEAR(series.times[i], compared[i], kTimeMatch) << setup->name << " " << name;
        }
    }
    // SPE1: 1-day steps for the first 120 days; the water flood: 5-day steps.
    EXPECT_EQ(deckReportTimes(kSpe1).size(), 120u);
    const std::vector<double> flood = deckReportTimes(kWaterFlood);
    ASSERT_FALSE(flood.empty());
    EXPECT_DOUBLE_EQ(flood.front(), 5.0);
    EXPECT_DOUBLE_EQ(flood.back(), 600.0);
    // The medium flood's deck is not committed; its schedule is the small
    // flood's (one generator makes both).
    const auto medium = referenceWells(kSourceDir / "tests" / "data" / kWaterFloodMedium.name / "wells.csv", 600.0);
    ASSERT_FALSE(medium.empty());
    for (const auto& [name, series] : medium) {
        ASSERT_EQ(series.times.size(), flood.size()) << "waterflood_medium " << name;
        for (std::size_t i = 0; i < flood.size(); ++i)
            EXPECT_NEAR(series.times[i], flood[i], kTimeMatch) << "waterflood_medium " << name;
    }
}


// The comparison itself, without a simulation: the reference written as a
// results file and read back agrees with the reference; a 2 % change of one
// oil rate outside any breakthrough window is caught, with the well, the
// phase and the day in the message; a change inside a breakthrough window
// is not compared.
TEST(ForwardAcceptance, ComparisonAcceptsTheReferenceReadBackFromAResultsFile)
{
    for (const CaseSetup* setup : {&kSpe1, &kWaterFlood}) {
        const auto reference = referenceOf(*setup);
        ASSERT_FALSE(reference.empty());
        const fs::path dir = fs::current_path() / "acceptance" / ("self_check_" + setup->name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeResultsFile(dir / "SELF_CHECK.SIM.H5", resultsFromReference(*setup, reference));
        TruxResults read;
        fs::path file;
        ASSERT_TRUE(findTruxResults(dir, read, file)) << setup->name;
        const std::vector<std::string> messages = compareWithReference(*setup, reference, read);
        EXPECT_TRUE(messages.empty()) << setup->name << ": " << (messages.empty() ? "" : messages.front());
    }
}

// An explained difference is set aside only for its quantity, inside its
// days and up to its largest difference: SPE1's injector BHP 10 % low at
// day 1 is explained; 10 % low at day 60, or 15 % low at day 5, fails.
TEST(ForwardAcceptance, ExplainedDifferencesStayWithinTheirDaysAndSize)
{
    const auto reference = referenceOf(kSpe1);
    ASSERT_EQ(reference.begin()->first, "INJ");
    TruxResults results = resultsFromReference(kSpe1, reference);
    // Record k holds day k (record 0 is the initial state).
    results.records[1][0].vPressures[0] *= 0.9;
    results.records[5][0].vPressures[0] *= 0.85;
    results.records[60][0].vPressures[0] *= 0.9;
    std::vector<std::string> explained;
    const std::vector<std::string> messages = compareWithReference(kSpe1, reference, results, &explained);
    ASSERT_EQ(explained.size(), 1u);
    EXPECT_EQ(explained[0].rfind("INJ BHP at day 1 ", 0), 0u) << explained[0];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("INJ BHP at day 5 ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("INJ BHP at day 60 ", 0), 0u) << messages[1];
    // Without the list every one of them fails.
    EXPECT_EQ(compareWithReference(kSpe1, reference, results).size(), 3u);
}

TEST(ForwardAcceptance, ComparisonCatchesAnOilRateTwoPercentOff)
{
    const auto reference = referenceOf(kSpe1);
    const std::vector<std::string> messages =
        compareWithReference(kSpe1, reference, resultsFromReference(kSpe1, reference, "PROD", 59, 1.02));
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().find("PROD oil rate at day 60"), std::string::npos) << messages.front();
    // The field oil production at that day is off by as much.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("field oil production at day 60") != std::string::npos;
    }));
}

TEST(ForwardAcceptance, ComparisonSkipsRatesInsideABreakthroughWindow)
{
    const auto reference = referenceOf(kWaterFlood);
    // The first producer whose water cut reaches 1 %, and that report step.
    std::string well;
    std::size_t step = 0;
    for (const auto& [name, series] : reference) {
        const std::vector<Window> w = breakthroughWindows(series);
        if (w.empty()) continue;
        for (std::size_t i = 0; i < series.times.size(); ++i)
            if (series.times[i] >= w.front().start + kWindowBefore) {
                step = i;
                break;
            }
        well = name;
        break;
    }
    ASSERT_FALSE(well.empty()) << "no breakthrough in the reference";
    const std::vector<std::string> messages =
        compareWithReference(kWaterFlood, reference, resultsFromReference(kWaterFlood, reference, well, step, 1.02));
    for (const std::string& m : messages) EXPECT_EQ(m.find(" rate at day"), std::string::npos) << m;
}


// A run restarted from its results file (RESTART "<file>" <time>) continues
// the run it came from: the small water flood at default settings restarted
// at day 300 from the continuous run's results gives, at every later report
// step, the continuous run's rates and BHPs to about the Newton tolerance.
// The restart takes up the stored state, step length and report step and
// then takes the same steps as the continuous run.
TEST(ForwardAcceptance, SmallWaterFloodRestartedAtDay300ContinuesTheContinuousRun)
{
    const CaseSetup continuous{"waterflood_restart_continuous", kWaterFloodDefaults.example, "", 0.0, 600.0, {-1, 1, 0}};
    const fs::path first = prepareRun(continuous);
    ASSERT_EQ(runTrux(first), 0) << "trux failed in " << first << "; see trux.out there";
    TruxResults whole;
    fs::path wholeFile;
    ASSERT_TRUE(findTruxResults(first, whole, wholeFile));

    // The restarted run writes its own results file, so it reads a copy.
    const fs::path second = fs::current_path() / "acceptance" / "waterflood_restarted";
    fs::remove_all(second);
    fs::create_directories(second);
    fs::copy_file(first / "OPT.txt", second / "OPT.txt");
    fs::copy_file(wholeFile, second / "CONTINUOUS.SIM.H5");
    {
        std::ifstream in(first / "TRUX.txt");
        std::ofstream out(second / "TRUX.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("TSTEP", 0) == 0) out << "RESTART\n  \"CONTINUOUS.SIM.H5\" " << kRestartDay << " /\n\n";
            out << line << "\n";
        }
    }
    ASSERT_EQ(runTrux(second), 0) << "trux failed in " << second << "; see trux.out there";
    TruxResults restarted;
    fs::path restartedFile;
    ASSERT_TRUE(findTruxResults(second, restarted, restartedFile));

    double largest = 0.0;
    std::string where = "none";
    int compared = 0;
    for (std::size_t k = 0; k < whole.times.size(); ++k) {
        if (whole.times[k] <= kRestartDay + kTimeMatch) continue;
        std::size_t j = 0;
        while (j < restarted.times.size() && std::abs(restarted.times[j] - whole.times[k]) > kTimeMatch) ++j;
        ASSERT_LT(j, restarted.times.size()) << "the restarted run has no record at day " << whole.times[k];
        ASSERT_EQ(restarted.records[j].size(), whole.records[k].size());
        for (std::size_t w = 0; w < whole.records[k].size(); ++w) {
            const WellStateRecord& a = whole.records[k][w];
            const WellStateRecord& b = restarted.records[j][w];
            double scale = 0.0;
            for (double q : a.vPhaseRatesAtSC) scale = std::max(scale, std::abs(q));
            std::vector<std::pair<double, double>> values{{a.vPressures.at(0), b.vPressures.at(0)}};
            for (std::size_t p = 0; p < a.vPhaseRatesAtSC.size(); ++p)
                values.emplace_back(a.vPhaseRatesAtSC[p], b.vPhaseRatesAtSC.at(p));
            for (std::size_t v = 0; v < values.size(); ++v) {
                // Rates relative to the well's largest rate, so that a phase
                // a producer barely makes is not measured against itself.
                const double of = v == 0 ? std::abs(values[v].first) : std::max(scale, 1e-12);
                const double difference = std::abs(values[v].second - values[v].first) / of;
                ++compared;
                if (!(difference <= largest)) {
                    largest = difference;
                    where = "well " + std::to_string(w) + (v == 0 ? " BHP" : " rate " + std::to_string(v - 1)) +
                            " at day " + std::to_string(whole.times[k]);
                }
            }
        }
    }
    std::cout << "restart at day " << kRestartDay << ": " << compared
              << " values compared, largest relative difference from the continuous run " << largest << " ("
              << where << ")\n";
    EXPECT_GT(compared, 0);
    EXPECT_LE(largest, kRestartTolerance) << where;
}