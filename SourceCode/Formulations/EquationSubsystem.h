#pragma once
// Base of every group of equations and unknowns of a simulation model's
// Newton system: the reservoir and every well.
//
// It records where the subsystem's blocks lie in the model's two levels of
// block storage (level 0: reservoir cells, then well blocks; level 1: the
// wells' connection unknowns), how many equations and unknowns it adds and
// where its unknowns start in the Newton solution vector (stride numbering:
// the reservoir's cells own nb * unknownsPerCell entries, the wells follow),
// one status per block and per connection, its graphs and its change
// statistics.
//
// The level records, old-value records, formulation and equation map belong
// to the model; the graphs belong to the subsystem.

#include <cstdint>
#include <vector>

#include "Formulations/VariableChangeStats.h"

class Fluid;
class NonlinearFormulation;

// Outcome of a Newton update of a subsystem's unknowns.  Failed: a value
// was refused (the update is rejected as a whole); Changed: a well's block
// changed its status (its unknowns are renumbered).  The integer values are
// the -1/0/1 of the update's result, so the worst outcome is the smallest.
enum class VariableUpdate : int {
    Failed = -1,
    Unchanged = 0,
    Changed = 1,
};
struct ConnectionGraph;
struct LevelRecord;
struct LevelBackup;

class EquationSubsystem {
public:
    // Reservoir: counts are set when its grid is set up.
    EquationSubsystem();
    // Facilities: block and connection counts, zero statuses.
    EquationSubsystem(int blocks, int connections);
    virtual ~EquationSubsystem();

    EquationSubsystem(const EquationSubsystem&) = delete;
    EquationSubsystem& operator=(const EquationSubsystem&) = delete;

    // Stores where the subsystem lives and the model's records and
    // formulation; the equation map is the formulation's.
    virtual void init(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                      std::vector<LevelBackup>* oldValues, NonlinearFormulation* model);
    // Applies a Newton update (solution in the stride numbering): Unchanged
    // when applied, Failed when it failed; wells may return Changed when a
    // block's status changed.
    virtual VariableUpdate updateVariables(const double* solution) = 0;
    // Equation and unknown counts from the per-block and per-connection
    // counts; the first unknown is `next`, which advances by the unknowns.
    // Returns the equation count.
    virtual int computeUnknownOffsets(int& next);
    virtual void buildConnections() {}
    virtual void buildConnectionGraph() {}

    // Residual position of each balance equation (the formulation's map).
    const int* equationMap = nullptr;
    NonlinearFormulation* formulation = nullptr;
    // A fluid of the subsystem's own (wells: their fluid copy); not owned
    // here, the derived class that sets it frees it.
    Fluid* fluid = nullptr;
    std::vector<LevelRecord>* levelRecords = nullptr;
    std::vector<LevelBackup>* oldValueRecords = nullptr;
    std::int32_t blockCount = 0;
    std::int32_t connectionCount = 0;
    std::int32_t firstBlock = 0;
    std::int32_t firstConnection = 0;
    std::int32_t equationsPerBlock = 0;
    std::int32_t unknownsPerBlock = 0;
    std::int32_t unknownsPerConnection = 0;
    std::int32_t equationCount = 0;
    std::int32_t unknownCount = 0;
    std::int32_t firstUnknown = -1;
    std::vector<std::int32_t> blockStatus;
    std::vector<std::int32_t> connectionStatus;
    ConnectionGraph* blockGraph = nullptr;       // owned
    ConnectionGraph* connectionGraph = nullptr;  // owned
    std::vector<std::int32_t> connectionEndBlocks;
    std::vector<std::int32_t> connectionEndConnections;
    VariableChangeStats changeStats;
};
