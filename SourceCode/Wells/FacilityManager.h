#pragma once
// Generic handler of the facilities (wells) of one simulation model: their
// unknown and equation counts for the linear system, their linear-system
// handlers and the packed pressure-stage records of the two-stage
// preconditioner.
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
// protected here).  Counting, handler creation and everything else but
// preconditionMatricies' two loops run on the calling thread.

#include <vector>

#include "Formulations/FacilityMatrixRecord.h"
#include "Wells/MLSBHandler.h"

class LinearSystem;
class Well;
struct LevelRecordSet;

class FacilityManager {
public:
    FacilityManager(const FacilityManager&) = delete;
    FacilityManager& operator=(const FacilityManager&) = delete;

    // Packs one pressure-stage record per perforated well, in well order,
    // into matrixRecords (each well first fills its own from its handler).
    virtual void preconditionMatricies();
    // With the block linear system (and only then) gives every perforated
    // well a new handler, walking the wells' rows in the system.
    virtual void createMLSBHandlers(LinearSystem& system, LevelRecordSet& variables);
    // 1 when every facility has converged, else 0.
    virtual int checkFacilitiesConverged() = 0;
    // The handler of one facility (none here).
    virtual MLSBHandler* createMLSBHandler(Well& well, LinearSystem& system, const WellRowPlacement& placement);

    // Recomputes the four totals and every facility's unknown offsets, from
    // nb * unknownsPerCell on.
    void computeUnknownCounts();

    // The input data's well list (not owned).
    std::vector<Well*>* facilities = nullptr;
    int totalUnknowns = 0;
    int totalEquations = 0;
    int totalBlocks = 0;
    int totalConnections = 0;
    // One per perforated well, in well order.
    std::vector<FacilityMatrixRecord> matrixRecords;

protected:
    explicit FacilityManager(std::vector<Well*>* wellList);
    // Team size of a loop over the wells: one thread per well at most, and
    // no more than their perforations' work carries (loopThreads with
    // kCellLoopWeight per perforation), so a few wells run on one thread.
    static int wellLoopThreads(const std::vector<Well*>& wells);
    ~FacilityManager() = default;

private:
    // Record position of every well (reused by preconditionMatricies, which
    // runs at every Newton iteration).
    std::vector<int> recordStart_;
};
