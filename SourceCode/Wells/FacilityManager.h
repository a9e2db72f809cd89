#pragma once
// Generic handler of the facilities (wells) of one simulation model: their
// unknown and equation counts for the linear system.  The wells' handlers in
// the linear system, and the pressure-stage records built from them, belong
// to the linear system (LinearSolvers/WellHandlers.h).
//
// The facilities are the simulator input data's well list, which owns them;
// the manager keeps a pointer to it and never changes it.  A perforated
// facility (perforationCount > 0) takes part in every per-well step; one
// without perforations is skipped but keeps its place in every running
// index (blocks, connections, unknowns, equations).
//
// Running indices: level-0 blocks are the reservoir's nb cells, then every
// well's blocks in list order; level-1 connections count from 0 in list
// order; unknowns (stride numbering) start at nb * unknownsPerCell.
//
// The manager is destroyed through its concrete type (the destructor is
// protected here).  Counting runs on the calling thread.

#include <vector>

class Well;

// Results of checkFacilitiesConverged.
enum FacilityTestResult : int {
    kFacilitiesNotConverged = 0,
    kFacilitiesConverged = 1,
};

class FacilityManager {
public:
    FacilityManager(const FacilityManager&) = delete;
    FacilityManager& operator=(const FacilityManager&) = delete;

    // kFacilitiesConverged when every facility has converged.
    virtual FacilityTestResult checkFacilitiesConverged() = 0;

    // Recomputes the four totals and every facility's unknown offsets, from
    // nb * unknownsPerCell on.
    void computeUnknownCounts();

    // The input data's well list (not owned).
    std::vector<Well*>* facilities = nullptr;
    int totalUnknowns = 0;
    int totalEquations = 0;
    int totalBlocks = 0;
    int totalConnections = 0;

protected:
    explicit FacilityManager(std::vector<Well*>* wellList);
    // Team size of a loop over the wells: one thread per well at most, and
    // no more than their perforations' work carries (loopThreads with
    // kCellLoopWeight per perforation), so a few wells run on one thread.
    static int wellLoopThreads(const std::vector<Well*>& wells);
    // Team size of the loops that compute the wells' properties and
    // equations and that update their variables, some microseconds a
    // perforation (a well flash and its derivatives each): the whole team
    // once their work pays for one, the threads without a well idle at its
    // end (a team smaller than the one before would end and restart
    // threads).
    static int wellEquationThreads(const std::vector<Well*>& wells);
    ~FacilityManager() = default;
};
