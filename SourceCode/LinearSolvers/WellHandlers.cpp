#include "LinearSolvers/WellHandlers.h"

#include <algorithm>
#include <string>

#include "Common/FatalError.h"
#include "Formulations/LevelRecord.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "Layout/LinearSolverNames.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysJwrapper.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "Wells/Well.h"

namespace {

SubRRBlk& reservoirPart(SysMatwrapper_System& system)
{
    return *static_cast<SubRRBlk*>(system.partRR);
}

SysJwrapper& wrapper(BlockMatrix* part)
{
    return *static_cast<SysJwrapper*>(part);
}

void checkPerforations(const Well& well)
{
    if (static_cast<int>(well.perforationCells.size()) < well.perforationCount ||
        static_cast<int>(well.perforationBlocks.size()) < well.perforationCount)
        fatalError("Well " + well.name + ": " + std::to_string(well.perforationCount) +
                       " perforations, but fewer perforation cells or blocks\n",
                   kExitInternalError);
}

const LevelRecord* connectionRecord(const BlockRowPlacement& placement)
{
    std::vector<LevelRecord>& levels = *placement.levelRecords;
    return levels.size() > 1 ? &levels[1] : &levels[0];
}

}  // namespace

StdWellMLSBHandler::StdWellMLSBHandler(Well& well, SysMatwrapper_System& system, BlockRowPlacement& placement)
{
    checkPerforations(well);
    SubRRBlk& rr = reservoirPart(system);
    wellBlockSize = well.equationsPerBlock;
    wellImplicitCounts.assign(static_cast<std::size_t>(well.blockCount), wellBlockSize);
    wellBlockMatrix = new SubRRBlk(well.blockCount, wellBlockSize, well.unknownsPerBlock, wellImplicitCounts.data(),
                                   nullptr, well.blockGraph, placement.firstBlock, placement.fullVector,
                                   placement.reducedVector, &(*placement.levelRecords)[0], rr.workspace);
    wrapper(system.partFF).addSubMatrix(wellBlockMatrix);
    reservoirBlockSize_ = rr.nPrimary;
    reservoirWellCoupling = new SubCOOBlk(well.perforationCount, well.perforationCells.data(),
                                          well.perforationBlocks.data(), &rr, wellBlockMatrix);
    wrapper(system.partRF).addSubMatrix(reservoirWellCoupling);
    wellReservoirCoupling = new SubCOOBlk(well.perforationCount, well.perforationBlocks.data(),
                                          well.perforationCells.data(), wellBlockMatrix, &rr);
    wrapper(system.partFR).addSubMatrix(wellReservoirCoupling);
}

int StdWellMLSBHandler::couplingBlockEntries() const
{
    return reservoirWellCoupling->blockEntries;
}

const double* StdWellMLSBHandler::reservoirFacilityValues() const
{
    return reservoirWellCoupling->values.data();
}

const double* StdWellMLSBHandler::facilityReservoirValues() const
{
    return wellReservoirCoupling->values.data();
}

const double* StdWellMLSBHandler::wellDiagonalValues() const
{
    return wellBlockMatrix->diagBlocks.data();
}

const double* StdWellMLSBHandler::wellGraphValues() const
{
    return wellBlockMatrix->offDiagBlocks.data();
}

GenWellMLSBHandler::GenWellMLSBHandler(Well& well, SysMatwrapper_System& system, BlockRowPlacement& placement)
{
    checkPerforations(well);
    SubRRBlk& rr = reservoirPart(system);
    wellBlockSize = well.equationsPerBlock;
    wellImplicitCounts.assign(static_cast<std::size_t>(well.blockCount), wellBlockSize);
    connectionImplicitCounts.assign(static_cast<std::size_t>(well.connectionCount), well.unknownsPerConnection);

    nodes_ = new SubRRBlk(well.blockCount, wellBlockSize, well.unknownsPerBlock, wellImplicitCounts.data(), nullptr,
                          well.blockGraph, placement.firstBlock, placement.fullVector, placement.reducedVector,
                          &(*placement.levelRecords)[0], rr.workspace);
    connections_ = new SubRRBlk(
        well.connectionCount, well.unknownsPerConnection, well.unknownsPerConnection, connectionImplicitCounts.data(),
        nullptr, well.connectionGraph, placement.firstConnection,
        placement.fullVector + static_cast<std::size_t>(well.blockCount) * well.unknownsPerBlock,
        placement.reducedVector + static_cast<std::size_t>(well.blockCount) * wellBlockSize,
        connectionRecord(placement), rr.workspace);
    const int pairs = static_cast<int>(std::min(well.connectionEndBlocks.size(), well.connectionEndConnections.size()));
    auto* nodeToConnection = new SubCOOBlk(pairs, well.connectionEndBlocks.data(),
                                           well.connectionEndConnections.data(), nodes_, connections_);
    auto* connectionToNode = new SubCOOBlk(pairs, well.connectionEndConnections.data(),
                                           well.connectionEndBlocks.data(), connections_, nodes_);
    wellMatrix = new SysMatwrapper_GenWell(nodes_, nodeToConnection, connectionToNode, connections_);
    wrapper(system.partFF).addSubMatrix(wellMatrix);
    reservoirBlockSize_ = rr.nPrimary;

    reservoirWellWrapper = new SysRFJwrapper();
    reservoirNodeCoupling_ = new SubCOOBlk(well.perforationCount, well.perforationCells.data(),
                                           well.perforationBlocks.data(), &rr, nodes_);
    reservoirWellWrapper->addSubMatrix(reservoirNodeCoupling_);
    reservoirWellWrapper->addSubMatrix(new SubCOOBlk(0, nullptr, nullptr, &rr, connections_));

    wellReservoirWrapper = new SysFRJwrapper();
    nodeReservoirCoupling_ = new SubCOOBlk(well.perforationCount, well.perforationBlocks.data(),
                                           well.perforationCells.data(), nodes_, &rr);
    wellReservoirWrapper->addSubMatrix(nodeReservoirCoupling_);
    const int couplings = static_cast<int>(std::min(well.couplingCells.size(), well.couplingConnections.size()));
    if (!well.couplingCells.empty() && !well.couplingConnections.empty())
        wellReservoirWrapper->addSubMatrix(new SubCOOBlk(couplings, well.couplingConnections.data(),
                                                         well.couplingCells.data(), connections_, &rr));
    else
        wellReservoirWrapper->addSubMatrix(new SubCOOBlk(0, nullptr, nullptr, connections_, &rr));

    wrapper(system.partRF).addSubMatrix(reservoirWellWrapper);
    wrapper(system.partFR).addSubMatrix(wellReservoirWrapper);
}

int GenWellMLSBHandler::couplingBlockEntries() const
{
    return reservoirNodeCoupling_->blockEntries;
}

const double* GenWellMLSBHandler::reservoirFacilityValues() const
{
    return reservoirNodeCoupling_->values.data();
}

const double* GenWellMLSBHandler::facilityReservoirValues() const
{
    return nodeReservoirCoupling_->values.data();
}

const double* GenWellMLSBHandler::wellDiagonalValues() const
{
    return nodes_->diagBlocks.data();
}

const double* GenWellMLSBHandler::wellGraphValues() const
{
    return nodes_->offDiagBlocks.data();
}

const double* GenWellMLSBHandler::connectionDiagonalValues() const
{
    return connections_->diagBlocks.data();
}

const double* StdWellMLSBHandler::reservoirFacilityBlock(int perforation) const
{
    return reservoirFacilityValues() + static_cast<std::size_t>(perforation) * couplingBlockEntries();
}

const double* StdWellMLSBHandler::facilityReservoirBlock(int perforation) const
{
    return facilityReservoirValues() + static_cast<std::size_t>(perforation) * couplingBlockEntries();
}

const double* StdWellMLSBHandler::wellDiagonalBlock(int block) const
{
    return wellDiagonalValues() + static_cast<std::size_t>(block) * wellBlockSize * wellBlockSize;
}

const double* GenWellMLSBHandler::reservoirFacilityBlock(int perforation) const
{
    return reservoirFacilityValues() + static_cast<std::size_t>(perforation) * couplingBlockEntries();
}

const double* GenWellMLSBHandler::facilityReservoirBlock(int perforation) const
{
    return facilityReservoirValues() + static_cast<std::size_t>(perforation) * couplingBlockEntries();
}

const double* GenWellMLSBHandler::wellDiagonalBlock(int block) const
{
    return wellDiagonalValues() + static_cast<std::size_t>(block) * wellBlockSize * wellBlockSize;
}

const double* GenWellMLSBHandler::wellOffDiagonalBlock(int entry) const
{
    return wellGraphValues() + static_cast<std::size_t>(entry) * wellBlockSize * wellBlockSize;
}

MLSBHandler* createMLSBHandler(Well& well, SysMatwrapper_System& system, BlockRowPlacement& placement)
{
    MLSBHandler* handler = nullptr;
    switch (well.facilityModel) {
    case kStandardWellModel:
        handler = new StdWellMLSBHandler(well, system, placement);
        break;
    case kMultisegmentWellModel:
        handler = new GenWellMLSBHandler(well, system, placement);
        break;
    default:
        fatalError("Wrong facility model for MLSB handler!\n", kExitInternalError);
    }
    well.mlsbHandler = handler;
    return handler;
}

BlockRowPlacement firstWellPlacement(BlockLinearSystem& system, std::vector<LevelRecord>& levelRecords)
{
    BlockRowPlacement placement;
    placement.firstBlock = system.nCells;
    placement.firstConnection = 0;
    placement.fullVector = system.solution.data() + static_cast<std::size_t>(system.nCells) * system.nEquations;
    placement.reducedVector =
        system.reducedVector.data() + static_cast<std::size_t>(system.nCells) * system.nPrimary;
    placement.levelRecords = &levelRecords;
    return placement;
}

void advanceWellPlacement(BlockRowPlacement& placement, const Well& well)
{
    placement.firstBlock += well.blockCount;
    placement.firstConnection += well.connectionCount;
    placement.fullVector += well.unknownCount;
    placement.reducedVector += well.equationCount;
}

MLSBHandler* createBlockSystemHandler(Well& well, LinearSystem& system, const WellRowPlacement& cursor)
{
    if (system.kind != kBlockLinearSystem) return nullptr;
    auto& block = static_cast<BlockLinearSystem&>(system);
    if (!block.systemMatrix || cursor.variables == nullptr)
        fatalError("Well " + well.name + ": the block linear system is not initialised for its handler\n",
                   kExitInternalError);
    BlockRowPlacement placement;
    placement.firstBlock = cursor.firstBlock;
    placement.firstConnection = cursor.firstConnection;
    placement.fullVector = block.solution.data() + cursor.unknownOffset;
    placement.reducedVector = block.reducedVector.data() + cursor.equationOffset;
    placement.levelRecords = &cursor.variables->levels;
    return createMLSBHandler(well, *block.systemMatrix, placement);
}

void attachWellHandlers(LinearSystem& system, const std::vector<Well*>& wells, std::vector<LevelRecord>& levelRecords)
{
    if (system.kind != kBlockLinearSystem) return;
    auto& block = static_cast<BlockLinearSystem&>(system);
    if (!block.systemMatrix) return;
    BlockRowPlacement placement = firstWellPlacement(block, levelRecords);
    for (Well* well : wells) {
        if (well->perforationCount != 0) {
            delete well->mlsbHandler;
            well->mlsbHandler = nullptr;
            createMLSBHandler(*well, *block.systemMatrix, placement);
        }
        advanceWellPlacement(placement, *well);
    }
}
