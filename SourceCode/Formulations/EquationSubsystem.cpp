/*
 * Ties a group of blocks and connections to the model's shared records and numbers its unknowns;
 * the per-block and per-connection counts must be set before computeUnknownOffsets multiplies
 * them.
 */
#include "Formulations/EquationSubsystem.h"

#include "Formulations/ConnectionGraph.h"
#include "Formulations/NonlinearFormulation.h"

EquationSubsystem::EquationSubsystem()
{
    changeStats.clear();
}

EquationSubsystem::EquationSubsystem(int blocks, int connections)
    : blockCount(blocks), connectionCount(connections), blockStatus(blocks, 0), connectionStatus(connections, 0)
{
    changeStats.clear();
}

EquationSubsystem::~EquationSubsystem()
{
    // Needs the full ConnectionGraph type, hence the include; graphs never built are null, which
    // delete accepts.
    delete blockGraph;
    delete connectionGraph;
}

void EquationSubsystem::init(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                             std::vector<LevelBackup>* oldValues, NonlinearFormulation* model)
{
    firstBlock = firstBlockIndex;
    firstConnection = firstConnectionIndex;
    levelRecords = levels;
    oldValueRecords = oldValues;
    formulation = model;
    equationMap = model ? model->equationMap : nullptr;
}

int EquationSubsystem::computeUnknownOffsets(int& next)
{
    equationCount = equationsPerBlock * blockCount + unknownsPerConnection * connectionCount;
    unknownCount = unknownsPerBlock * blockCount + unknownsPerConnection * connectionCount;
    firstUnknown = next;
    // Chains the subsystems: 10 blocks of 3 unknowns without connections move next from 0 to 30,
    // where the following one starts.
    next += unknownCount;
    return equationCount;
}
