/*
 * Drives a list of wells through the stages of a Newton iteration and keeps one state record per
 * well to fall back on. Position in the list ties everything together: it selects a well's record
 * in wellStates, and the running sums of block and connection counts give its place in the model's
 * numbering. Control selection, equations and updates run in parallel, with log lines held by the
 * wells and written after the loop, while work on shared rows or the logger runs serially. A
 * failed update can only be rolled back if saveWellStates or restoreWellStates has filled the
 * well's record before.
 */
#include "Wells/WellManager.h"

#include <cstddef>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Formulations/LevelRecord.h"
#include "Layout/GlobalCounts.h"
#include "Wells/Well.h"

namespace {

// A record no well has written: every list empty.
bool isEmptyRecord(const WellStateRecord& r)
{
    // Resizing wellStates creates such records, so emptiness is what marks a well as not saved;
    // one filled list is enough to count as a state.
    return r.vPressures.empty() && r.vTemperatures.empty() && r.vPhaseRates.empty() && r.vPhaseRatesAtSC.empty() &&
           r.vAverageDensity.empty() && r.vIntData.empty() && r.vDoubleData.empty() && r.controls.empty();
}

// Restore mode after a failed update and when states are copied in.
constexpr int kRestoreRecompute = 1;

}  // namespace

// The base class and this one keep the same pointer, so wells added to the list later are seen by
// both, and the list must outlive the manager.
WellManager::WellManager(std::vector<Well*>* wellList) : FacilityManager(wellList), wells(wellList) {}

// Must be called outside the parallel loops, because the wells write to the one shared log in turn
// here.
void WellManager::flushWellMessages()
{
    for (Well* w : *wells)
        if (!w->messages.empty()) w->messages.flush();
}

bool WellManager::hasStoredState(std::size_t i) const
{
    // The bound check matters before the first save, when wellStates is still empty, and for wells
    // added since the last one.
    return i < wellStates.size() && !isEmptyRecord(wellStates[i]);
}

void WellManager::controlSwitch(LevelRecordSet&)
{
    std::vector<Well*>& list = *wells;
    const int n = static_cast<int>(list.size());
#pragma omp parallel for schedule(static) num_threads(wellLoopThreads(list))
    for (int i = 0; i < n; ++i) {
        Well& w = *list[static_cast<std::size_t>(i)];
        if (w.perforationCount != 0) w.checkConstraints();
    }
    flushWellMessages();
}

void WellManager::computeAllWells(ADvariableVector& residual, double* residualScale, LevelRecordSet&, double dt,
                                  const double* implicitLevelData)
{
    std::vector<Well*>& list = *wells;
    const int n = static_cast<int>(list.size());
#pragma omp parallel for schedule(static) num_threads(wellEquationThreads(list))
    for (int i = 0; i < n; ++i) {
        Well& w = *list[static_cast<std::size_t>(i)];
        if (w.perforationCount == 0) continue;
        // The equations are built from the properties, so these two calls keep this order for each
        // well.
        w.computeProperties();
        w.computeEquations(residual, residualScale, dt, implicitLevelData);
        // What the pressure stage of the next linear solve needs from the
        // well itself, handed over while the well's state is the one the
        // system is built from.
        if (w.mlsbHandler != nullptr) w.mlsbHandler->setControlRowWeight(w.controlRowWeight(dt));
    }
    flushWellMessages();
    // The rows of perforated cells may be shared by several wells: added one
    // well after another, in list order.
    for (Well* w : list)
        if (w->perforationCount != 0) w->addPerforationCellTerms(residual);
}

VariableUpdate WellManager::updateAllWells(const double* solution)
{
    std::vector<Well*>& list = *wells;
    const int n = static_cast<int>(list.size());
    bool failed = false;
    bool changed = false;
#pragma omp parallel for schedule(static) num_threads(wellEquationThreads(list)) reduction(|| : failed, changed)
    // Each thread gets its own failed and changed flags, joined by "or" at the end of the loop. An
    // iteration touches only well i and reads only record i, so a rollback can happen inside the
    // loop.
    for (int i = 0; i < n; ++i) {
        Well& w = *list[static_cast<std::size_t>(i)];
        // Reset before the perforation test, because checkVariableChanges also asks wells without
        // perforations and must not see figures from an earlier update.
        w.changeStats.reset();
        if (w.perforationCount == 0) continue;
        const VariableUpdate result = w.updateVariables(solution);
        if (result == VariableUpdate::Failed) {
            failed = true;
            // A well that has never been saved has nothing to go back to;
            // the step is rejected all the same.
            if (hasStoredState(static_cast<std::size_t>(i)))
                w.restoreState(wellStates[static_cast<std::size_t>(i)], kRestoreRecompute);
        } else if (result == VariableUpdate::Changed) {
            changed = true;
        }
    }
    flushWellMessages();
    // Failure outranks change: one failed well among several changed ones still yields Failed.
    if (failed) return VariableUpdate::Failed;
    return changed ? VariableUpdate::Changed : VariableUpdate::Unchanged;
}

int WellManager::checkVariableChanges()
{
    // The checks write their findings through the logger, which takes one
    // message at a time: they run one well after another.
    bool allPass = true;
    // No early exit after a failing well, so that the others are checked and can report their
    // findings too.
    for (Well* w : *wells)
        if (!w->changeStats.checkChanges()) allPass = false;
    return allPass ? 1 : 0;
}

void WellManager::setVarCheckerParameters(double pressureLimit, double saturationLimit, double compositionLimit)
{
    std::vector<Well*>& list = *wells;
    const int n = static_cast<int>(list.size());
#pragma omp parallel for schedule(static) num_threads(wellLoopThreads(list))
    for (int i = 0; i < n; ++i)
        list[static_cast<std::size_t>(i)]->changeStats.setChangeLimits(pressureLimit, saturationLimit,
                                                                        compositionLimit);
}

FacilityTestResult WellManager::checkFacilitiesConverged()
{
    // The change checks come first; if one fails, no control is tested and no well name is logged.
    if (checkVariableChanges() == 0) return kFacilitiesNotConverged;
    for (Well* w : *wells) {
        if (w->perforationCount == 0) continue;
        if (!w->isControlSatisfied()) {
            Logger::instance().channel(kAllLevel) << "[X: " << w->name << "] ";
            return kFacilitiesNotConverged;
        }
    }
    return kFacilitiesConverged;
}

void WellManager::initializeWells(std::vector<LevelRecord>& levels, std::vector<LevelBackup>& oldValues,
                                  NonlinearFormulation& formulation, const Fluid& fluid, bool fromRestart)
{
    // Well blocks are numbered after the nb reservoir blocks, connections from 0. With nb = 100, a
    // first well of 3 blocks and 2 connections starts at 100 and 0, and the next one at 103 and 2.
    int block = GlobalCounts::nb;
    int connection = 0;
    for (Well* w : *wells) {
        // A null active control marks a well that has not been initialised. Later calls therefore
        // leave a running well as it is and merely verify its place.
        if (w->perforationCount != 0 && w->activeControl == nullptr)
            w->initialize(block, connection, &levels, &oldValues, &formulation, fluid, fromRestart);
        else if (w->perforationCount != 0 && (w->firstBlock != block || w->firstConnection != connection))
            // A well keeps its blocks for the whole run: wells are only ever
            // added after it.  Anything else would give its state to another
            // well's unknowns.
            fatalError("Well " + w->name + " holds blocks from " + std::to_string(w->firstBlock) +
                           " and connections from " + std::to_string(w->firstConnection) +
                           ", but its place in the well list starts at block " + std::to_string(block) +
                           " and connection " + std::to_string(connection) + "\n",
                       kExitInternalError);
        // Read after initialize, so counts set there already shift the next well. Wells without
        // perforations advance the numbering as well.
        block += w->blockCount;
        connection += w->connectionCount;
    }
}

void WellManager::gatherWellVariables(std::vector<std::vector<std::int32_t>>& statuses) const
{
    // Walks the list with the same running sums as initializeWells; any difference would file a
    // status under another well's block.
    std::size_t block = static_cast<std::size_t>(GlobalCounts::nb);
    std::size_t connection = 0;
    for (const Well* w : *wells) {
        if (w->perforationCount != 0) {
            // The checked at() throws if the model's status list is too short for the wells,
            // instead of writing past its end.
            for (std::size_t k = 0; k < w->blockStatus.size(); ++k) statuses.at(0).at(block + k) = w->blockStatus[k];
            for (std::size_t k = 0; k < w->connectionStatus.size(); ++k)
                statuses.at(1).at(connection + k) = w->connectionStatus[k];
        }
        block += static_cast<std::size_t>(w->blockCount);
        connection += static_cast<std::size_t>(w->connectionCount);
    }
}

// Mirrors gatherWellVariables and relies on the same list order and counts. The number of entries
// read comes from the well's own status lists, which must already have their size.
void WellManager::scatterWellVariables(const std::vector<std::vector<std::int32_t>>& statuses)
{
    std::size_t block = static_cast<std::size_t>(GlobalCounts::nb);
    std::size_t connection = 0;
    for (Well* w : *wells) {
        if (w->perforationCount != 0) {
            for (std::size_t k = 0; k < w->blockStatus.size(); ++k) w->blockStatus[k] = statuses.at(0).at(block + k);
            for (std::size_t k = 0; k < w->connectionStatus.size(); ++k)
                w->connectionStatus[k] = statuses.at(1).at(connection + k);
        }
        block += static_cast<std::size_t>(w->blockCount);
        connection += static_cast<std::size_t>(w->connectionCount);
    }
}

void WellManager::collectBackupVariables(LevelRecordSet& variables) const
{
    std::uint64_t block = static_cast<std::uint64_t>(GlobalCounts::nb);
    std::uint64_t connection = 0;
    for (const Well* w : *wells) {
        const auto blocks = static_cast<std::uint64_t>(w->blockCount);
        const auto connections = static_cast<std::uint64_t>(w->connectionCount);
        // Ranges are half-open: 3 blocks from 100 give {0, 100, 103}. Wells without perforations
        // add theirs too, and a zero count gives an empty range.
        variables.ranges.push_back({0, block, block + blocks});
        variables.ranges.push_back({1, connection, connection + connections});
        block += blocks;
        connection += connections;
    }
}

const std::vector<WellStateRecord>& WellManager::saveWellStates()
{
    std::vector<Well*>& list = *wells;
    // Resizing keeps existing records and appends empty ones for new wells. The returned reference
    // is to the member itself, so the next save overwrites what the caller sees.
    wellStates.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->perforationCount != 0) list[i]->saveState(wellStates[i]);
    return wellStates;
}

void WellManager::restoreWellStates(const std::vector<WellStateRecord>& states)
{
    std::vector<Well*>& list = *wells;
    // Records are matched to wells by position alone, so a list of another length cannot be
    // assigned.
    if (states.size() != list.size())
        fatalError("Well states: " + std::to_string(states.size()) + " records for " + std::to_string(list.size()) +
                       " wells. Exit...\n",
                   kExitInputError);
    // Copied before the loop because hasStoredState looks at the member, not at the argument.
    // Earlier records are dropped, even for wells whose new record is empty.
    wellStates = states;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->perforationCount != 0 && hasStoredState(i)) list[i]->restoreState(wellStates[i], kRestoreRecompute);
    flushWellMessages();
}

// Works from the records already held and leaves them unchanged, so the same states can be applied
// again.
void WellManager::applyStoredWellStates(int mode)
{
    std::vector<Well*>& list = *wells;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->perforationCount != 0 && hasStoredState(i)) list[i]->restoreState(wellStates[i], mode);
}

void WellManager::startTimeStep()
{
    for (Well* w : *wells)
        if (w->perforationCount != 0) w->startTimeStep();
}

void WellManager::writeWellReports(double time)
{
    for (Well* w : *wells)
        if (w->perforationCount != 0) w->writeReport(time);
}
