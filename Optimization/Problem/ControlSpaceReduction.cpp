/*
 * Sets up how control values are mapped to the variables the optimiser works on, through an
 * optional log stage followed by at most one reduction. It also turns fault boxes into cell pairs,
 * so that TRAN controls can be labelled with a fault and later grouped by it. All state sits in
 * one shared instance whose problem pointer must be set before setup. The order matters for
 * faults: buildFaultCellPairs comes before any lookup with faultNameOfConnection, and the labels
 * must be on the controls before filterFaultTran groups them.
 */
#include "Optimization/Problem/ControlSpaceReduction.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

ControlSpaceReduction& ControlSpaceReduction::instance()
{
    static ControlSpaceReduction reduction;
    return reduction;
}

// PCA takes precedence over the grouping methods. For those the count is the number of groups, so
// it means something only once the groups are built; without a reduction it is the problem's own
// count.
int ControlSpaceReduction::numberOfVariables() const
{
    if (pcaActive) return pcaDimension;
    if (mpeActive || ordupActive || faultsActive) return static_cast<int>(variableGroups.size());
    if (problem == nullptr) failedCheck("ControlSpaceReduction::numberOfVariables: no problem has been stored");
    return problem->variableCount;
}

// Names the variables after the set-up. If their number differs from the control count, a variable
// no longer stands for one control and gets a running number, as in "newPERM:0"; otherwise it gets
// the key of its control.
void ControlSpaceReduction::saveFields(const std::string& prefix)
{
    const int v = numberOfVariables();
    if (problem == nullptr) failedCheck("ControlSpaceReduction::saveFields: no problem has been stored");
    const int c = problem->variableCount;
    variableNames.resize(static_cast<std::size_t>(std::max(v, 0)));
    if (v != c) {
        const char* kind = OptimizationSettings::instance().propertyControlKind == kControlPERM ? "PERM" : "TRAN";
        for (int i = 0; i < v; ++i)
            variableNames[static_cast<std::size_t>(i)] = prefix + kind + ":" + std::to_string(i);
        return;
    }
    // Control value i belongs to the record whose value vector holds it: a
    // record of several control steps names each of them.
    std::size_t i = 0;
    for (const ControlParameter& record : problem->controls)
        for (std::size_t step = 0; step < record.values.size() && i < variableNames.size(); ++step)
            variableNames[i++] = prefix + record.key;
}

// The switches are read in a fixed order: data PCA first, as it does not depend on mappingActive,
// then the chosen reduction, and the mapping chain last, since the steps before it can still
// change logScale.
void ControlSpaceReduction::setup()
{
    if (problem == nullptr) failedCheck("ControlSpaceReduction::setup: no problem has been stored");
    const OptimizationSettings& settings = OptimizationSettings::instance();
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    // Saturation data take one slot per phase ahead of the well data: 3 phases and 4 kinds of well
    // data give 7 slots, or 4 when no saturation names are set.
    const int phases = settings.historySaturationNames.empty() ? 0 : SimulatorData::instance().fluid.np;
    objectiveByDataKind.assign(static_cast<std::size_t>(phases + settings.wellDataCount), 0.0);
    if (dataPcaActive) pcaOnData();
    if (!mappingActive) return;
    if (pcaActive) {
        // This has to happen before buildMappingChain, which puts the log stage in front of PCA
        // only if the flag is set.
        if (!logScale) {
            logScale = true;
            log << "Warning: Log-scale parameterization is activated as PCA is chosen!" << std::endl;
        }
        // A basis that is already present is kept and not computed again.
        if (pcaBasis.empty()) buildPca();
    }
    const bool tran = settings.propertyControlKind == kControlTRAN;
    if (ordupActive) {
        reportSetup();
        ordinaryUpscaling();
        if (tran) buildTranControlMap();
        // Names come after the upscaling because numberOfVariables counts the groups when
        // ordupActive is set.
        saveFields("new");
    }
    if (mpeActive) {
        if (tran) {
            log << "Error: TRAN controls do not work with MPE as both <ControlSpaceReduction>" << std::endl;
            fatalError(kExitInternalError, "       functions established for PERM (cell-wise) controls only.\n");
        }
        reportSetup();
    }
    if (faultsActive) {
        reportSetup();
        filterFaultTran();
    }
    buildMappingChain();
    // The log stage is always pushed first, so finding it at the back means it is the only stage
    // and the variables still match the controls one to one.
    if (!mappingChain.empty() && mappingChain.back() == kStageLog) saveFields("log");
    if (settings.maxIterations != 0) return;
    // A run that does not optimise: the controls pass once through the chain.
    std::vector<double> u;
    problem->getControlValues(u, false);
    controlsToVariables(u);
    variablesToControls(u.data());
}

// Fixes the order of the stages: log first if wanted, then the first active reduction in the order
// tested here. Log scale with PCA gives two stages. With nothing active the chain is empty and
// mapping is switched off.
void ControlSpaceReduction::buildMappingChain()
{
    mappingChain.clear();
    if (logScale) mappingChain.push_back(kStageLog);
    if (pcaActive)
        mappingChain.push_back(kStagePca);
    else if (pcaFullSpace)
        mappingChain.push_back(kStageFullSpacePca);
    else if (ordupActive)
        mappingChain.push_back(kStageOrdup);
    else if (faultsActive)
        mappingChain.push_back(kStageFaults);
    else if (mpeActive)
        mappingChain.push_back(kStageMpe);
    if (mappingChain.empty()) mappingActive = false;
}

// Labels the reduction with ORDUP ahead of FAULTS, and with mpeScheme when neither is active,
// following the order of buildMappingChain. A maximum size of -1 is shown as the full space.
void ControlSpaceReduction::reportSetup() const
{
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << "\nPerforming control space re-parameterization ..." << std::endl;
    log << "--------------------------------------------------\n";
    log << "Type of reduction applied             :  "
        << (ordupActive ? std::string("ORDUP") : faultsActive ? std::string("FAULTS") : mpeScheme) << "\n";
    if (mpeActive) log << "MPE scheme in use                     :  " << mpeCriterion << "\n";
    log << "Log-scale added                       :  " << (logScale ? "YES\n" : "NO\n");
    if (ordupActive) {
        log << "Size of the upscaled blocks           :  " << ordupBlockSize[0] << " x " << ordupBlockSize[1]
            << " x " << ordupBlockSize[2] << "\n";
        log << "Frequency of control space reduction  :  n/a\n";
        log << "Ordinary upscaling key                :  " << ordupKey << "\n";
    } else if (mpeActive) {
        log << "Frequency of control space reduction  :  " << mpeFrequency << "\n";
    }
    if (ordupActive || faultsActive)
        log << "Max size of new control space         :  n/a\n\n";
    else if (mpeMaxSize == -1)
        log << "Max size of new control space         :  full space\n\n";
    else
        log << "Max size of new control space         :  " << mpeMaxSize << "\n\n";
    log << std::flush;
}

// Works in two passes: first each box becomes a list of neighbouring cell pairs under its fault's
// name, then pairs shared by two faults are taken apart. faultNames and faultCellPairs run in
// parallel, so an entry added to one needs its partner in the other.
void ControlSpaceReduction::buildFaultCellPairs()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const GridData& grid = SimulatorData::instance().grid;
    // The 64-bit sizes keep the products in the cell number from overflowing int before the result
    // is narrowed.
    const long long nx = grid.nx;
    const long long ny = grid.ny;

    faultNames.clear();
    faultCellPairs.clear();
    for (std::size_t e = 0; e < s.faultNames.size(); ++e) {
        const std::string& name = s.faultNames[e];
        // Entries with the same name add to one list, so a fault can be made up of several boxes.
        auto found = std::find(faultNames.begin(), faultNames.end(), name);
        if (found == faultNames.end()) {
            faultNames.push_back(name);
            faultCellPairs.emplace_back();
            found = faultNames.end() - 1;
        }
        std::vector<std::pair<int, int>>& pairs = faultCellPairs[static_cast<std::size_t>(found - faultNames.begin())];
        const std::vector<int>& box = s.faultBoxes[e];
        // An incomplete box adds no pairs, but its fault name is already registered.
        if (box.size() < 6) continue;
        const int face = e < s.faultFaces.size() ? s.faultFaces[e] : 0;
        // Every index inside the grid: an index outside would name another
        // cell of the grid through the cell number.
        // An empty box (a lower bound above its upper one) gives no cell.
        const int sizes[3] = {grid.nx, grid.ny, grid.nz};
        const bool empty = box[0] > box[1] || box[2] > box[3] || box[4] > box[5];
        for (int a = 0; a < 3 && !empty; ++a)
            for (int bound : {box[2 * a], box[2 * a + 1]})
                if (bound < 1 || bound > sizes[a])
                    fatalError(kExitInternalError, "Error: fault ", name, " (entry #", static_cast<int>(e), ": ",
                               box[0], " ", box[1], " ", box[2], " ", box[3], " ", box[4], " ", box[5],
                               ") refers to cells outside the ", grid.nx, " x ", grid.ny, " x ", grid.nz,
                               " grid!\n");
        // The distance in cell numbers to the neighbour across the face: next in x for 0, in y for
        // 1, in z for other values.
        const long long step = face == 0 ? 1 : face == 1 ? nx : nx * ny;
        for (int i = box[0]; i <= box[1]; ++i)
            for (int j = box[2]; j <= box[3]; ++j)
                for (int k = box[4]; k <= box[5]; ++k) {
                    // Box indices start at 1, cell numbers at 0. On a 10 x 5 grid, cell (3, 2, 1)
                    // is 2 + 10 * 1 = 12, and its neighbour in y is 22.
                    const long long c = (i - 1) + nx * ((j - 1) + ny * (k - 1));
                    const std::pair<int, int> pair(static_cast<int>(c), static_cast<int>(c + step));
                    if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end())
                        Logger::instance().channel(kErrorLevel)
                            << "Error: fault " << name << " (entry #" << static_cast<int>(e)
                            << ") duplicates the cell pair " << pair.first << ":" << pair.second << "!\n"
                            << std::endl;
                    pairs.push_back(pair);
                }
    }

    // Disjoint lists: faults appended on the way are visited too.
    using Pairs = std::vector<std::pair<int, int>>;
    for (std::size_t j = 0; j < faultCellPairs.size(); ++j) {
        // The set operations below need sorted input. Lists before j were sorted on their own
        // turn, and set_difference keeps that order.
        std::sort(faultCellPairs[j].begin(), faultCellPairs[j].end());
        for (std::size_t k = 0; k < j; ++k) {
            const Pairs& a = faultCellPairs[j];
            const Pairs& b = faultCellPairs[k];
            Pairs common;
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
            if (common.empty()) continue;
            Pairs onlyJ;
            Pairs onlyK;
            std::set_difference(a.begin(), a.end(), common.begin(), common.end(), std::back_inserter(onlyJ));
            std::set_difference(b.begin(), b.end(), common.begin(), common.end(), std::back_inserter(onlyK));
            // If A holds pairs p1 and p2 and B holds p2 and p3, A keeps p1, B keeps p3 and a new
            // fault "A&B" gets p2. If B holds just p2, it lies wholly inside A: B keeps p2, A
            // gives it up and no combined fault is made.
            const bool bothKeep = !onlyJ.empty() && !onlyK.empty();
            if (!onlyJ.empty()) faultCellPairs[j] = std::move(onlyJ);
            if (!onlyK.empty()) faultCellPairs[k] = std::move(onlyK);
            if (bothKeep) {
                faultNames.push_back(faultNames[k] + "&" + faultNames[j]);
                faultCellPairs.push_back(std::move(common));
            }
        }
    }
}

// Pairs are stored with the smaller cell first, so the arguments are ordered before the search: 22
// and 12 match the pair 12:22. The first fault holding the pair wins, and an empty name means that
// no fault does.
std::string ControlSpaceReduction::faultNameOfConnection(int a, int b) const
{
    const std::pair<int, int> pair(std::min(a, b), std::max(a, b));
    for (std::size_t f = 0; f < faultCellPairs.size(); ++f)
        for (const std::pair<int, int>& p : faultCellPairs[f])
            if (p == pair) return faultNames[f];
    return std::string();
}

// Makes one variable per fault, so that its controls move together. Groups follow the order in
// which faults are first met: controls on F1, no fault, F2 and F1 give the groups {0, 3} and {2},
// and variableOfControl becomes 0, -1, 1, 0. Positions in the control list serve as control
// numbers here.
void ControlSpaceReduction::filterFaultTran()
{
    if (problem == nullptr) failedCheck("ControlSpaceReduction::filterFaultTran: no problem has been stored");
    const int n = problem->variableCount;
    variableNames.clear();
    variableGroups.clear();
    variableOfControl.assign(static_cast<std::size_t>(n), -1);
    for (std::size_t i = 0; i < problem->controls.size() && i < static_cast<std::size_t>(n); ++i) {
        const std::string& fault = problem->controls[i].faultName;
        // A control without a fault joins no group and keeps the -1 set above.
        if (fault.empty()) continue;
        auto found = std::find(variableNames.begin(), variableNames.end(), fault);
        if (found == variableNames.end()) {
            variableNames.push_back(fault);
            variableGroups.emplace_back();
            found = variableNames.end() - 1;
        }
        const std::size_t group = static_cast<std::size_t>(found - variableNames.begin());
        variableOfControl[i] = static_cast<int>(group);
        variableGroups[group].push_back(static_cast<int>(i));
    }
    Logger::instance().channel(kErrorLevel)
        << "After FAULT TRAN filtering control space has been reduced from " << n << " to "
        << static_cast<int>(variableGroups.size()) << " dimensions.\n"
        << std::endl;
}
