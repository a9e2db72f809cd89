/*
 * Builds the matrix blocks of each well, hooks them into the well and coupling parts of the block
 * system, and condenses each well into a record with one diagonal value and one coupling vector
 * per perforation and direction. A placement starts behind the cells; for each well a handler is
 * made at the placement, which is then advanced past that well. The handlers are afterwards added
 * to WellMatrixRecords, whose preconditionMatricies refills every record from the current block
 * values. The records keep plain pointers to the handlers, so a handler must outlive its entry
 * there.
 */
#include "LinearSolvers/WellHandlers.h"

#include <algorithm>
#include <string>

#include <omp.h>

#include "Common/FatalError.h"
#include "Common/ParallelLoop.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/LevelRecord.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "Layout/LinearSolverNames.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysJwrapper.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "Formulations/Facility.h"

namespace {

// The cast is unchecked: partRR must really be a SubRRBlk.
SubRRBlk& reservoirPart(SysMatwrapper_System& system)
{
    return *static_cast<SubRRBlk*>(system.partRR);
}

SysJwrapper& wrapper(BlockMatrix* part)
{
    return *static_cast<SysJwrapper*>(part);
}

// Longer lists are accepted, since only the first perforationCount entries are used; shorter ones
// would be read past their end by the coupling blocks.
void checkPerforations(const Facility& well)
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
    // With a single level, level 0 stands in so that the pointer is still valid; the list itself
    // must not be empty.
    return levels.size() > 1 ? &levels[1] : &levels[0];
}

}  // namespace

// ---- what both well kinds share ---------------------------------------------------

WellBlockHandler::WellBlockHandler(const Facility& well, SysMatwrapper_System& system, const BlockRowPlacement& placement)
{
    checkPerforations(well);
    SubRRBlk& rr = reservoirPart(system);
    wellBlockSize = well.equationsPerBlock;
    // nodes_ is given the address of this vector's data, so the vector has to be filled before
    // nodes_ is made and not resized afterwards.
    wellImplicitCounts.assign(static_cast<std::size_t>(well.blockCount), wellBlockSize);
    nodes_ = new SubRRBlk(well.blockCount, wellBlockSize, well.unknownsPerBlock, wellImplicitCounts.data(), nullptr,
                          well.blockGraph, placement.firstBlock, placement.fullVector, placement.reducedVector,
                          &(*placement.levelRecords)[0], rr.workspace);
    reservoirBlockSize_ = rr.nPrimary;
    perforationCount_ = well.perforationCount;
    perforationCells_ = well.perforationCells.data();
    nodeCount_ = well.blockCount;
    equationCount_ = well.equationCount;
    // The last row start is the total number of off-diagonal entries; a well without a block graph
    // has none.
    nodeGraphEntries_ =
        well.blockGraph != nullptr ? well.blockGraph->rowStart[static_cast<std::size_t>(nodeCount_)] : 0;
}

void WellBlockHandler::couplePerforations(const Facility& well, SubRRBlk& reservoir)
{
    // The two couplings swap rows and columns but list the perforations in the same order, so
    // block k of either one belongs to perforation k.
    reservoirNodeCoupling_ = new SubCOOBlk(well.perforationCount, well.perforationCells.data(),
                                           well.perforationBlocks.data(), &reservoir, nodes_);
    nodeReservoirCoupling_ = new SubCOOBlk(well.perforationCount, well.perforationBlocks.data(),
                                           well.perforationCells.data(), nodes_, &reservoir);
}

const double* WellBlockHandler::reservoirFacilityBlock(int perforation) const
{
    return reservoirNodeCoupling_->block(perforation);
}

const double* WellBlockHandler::facilityReservoirBlock(int perforation) const
{
    return nodeReservoirCoupling_->block(perforation);
}

const double* WellBlockHandler::wellDiagonalBlock(int block) const
{
    return nodes_->diagonalBlock(block);
}

// Condenses the blocks of every perforation to blockSize() values per direction. The reservoir
// side takes the leading values of its block, the derivatives by the first well unknown; the well
// side adds up the wellRows equations of the node, which matches row weights of 1. The record must
// have been shaped before.
void WellBlockHandler::copyCouplings(FacilityMatrixRecord& f, int wellRows) const
{
    const std::size_t size = static_cast<std::size_t>(blockSize());
    const std::size_t rows = static_cast<std::size_t>(wellRows);
    for (int k = 0; k < perforationCount_; ++k) {
        const double* rf = reservoirFacilityBlock(k);
        const double* fr = facilityReservoirBlock(k);
        const std::size_t at = static_cast<std::size_t>(k) * size;
        for (std::size_t b = 0; b < size; ++b) {
            f.reservoirFacilityBlock[at + b] = rf[b];
            if (rows == 1) {
                f.facilityReservoirBlock[at + b] = fr[b];
                continue;
            }
            // The block is stored by columns, so column b starts at rows * b: with 3 rows, b = 1
            // adds fr[3], fr[4] and fr[5].
            double sum = 0.0;
            for (std::size_t e = 0; e < rows; ++e) sum += fr[rows * b + e];
            f.facilityReservoirBlock[at + b] = sum;
        }
    }
}

// ---- standard well ----------------------------------------------------------------

StdWellMLSBHandler::StdWellMLSBHandler(Facility& well, SysMatwrapper_System& system, BlockRowPlacement& placement)
    : WellBlockHandler(well, system, placement)
{
    SubRRBlk& rr = reservoirPart(system);
    // Each well kind adds exactly one submatrix to each of FF, RF and FR, so the wells stand in
    // the same order in all three parts.
    wrapper(system.partFF).addSubMatrix(nodes_);
    couplePerforations(well, rr);
    wrapper(system.partRF).addSubMatrix(reservoirNodeCoupling_);
    wrapper(system.partFR).addSubMatrix(nodeReservoirCoupling_);
}

void StdWellMLSBHandler::setupFacilityMatrix(FacilityMatrixRecord& f) const
{
    const int bs = blockSize();
    // Shape, weight and marker do not change for a standard well, so they are set once; the values
    // below are refreshed on every call.
    if (!f.shaped) {
        f.shape(1, perforationCount_, bs, perforationCells_);
        f.rowWeights[0] = 1.0;
        f.rowMarkers[0] = 1;
    }
    copyCouplings(f, 1);
    f.facilityDiagonal = wellDiagonalBlock(0)[0];
}

// ---- multisegment well ------------------------------------------------------------

GenWellMLSBHandler::GenWellMLSBHandler(Facility& well, SysMatwrapper_System& system, BlockRowPlacement& placement)
    : WellBlockHandler(well, system, placement)
{
    SubRRBlk& rr = reservoirPart(system);
    connectionImplicitCounts.assign(static_cast<std::size_t>(well.connectionCount), well.unknownsPerConnection);
    // The connections follow the nodes in both vectors, at different distances: 4 nodes with 5
    // unknowns and 3 equations each put them 20 entries into the full vector and 12 into the
    // reduced one.
    connections_ = new SubRRBlk(
        well.connectionCount, well.unknownsPerConnection, well.unknownsPerConnection, connectionImplicitCounts.data(),
        nullptr, well.connectionGraph, placement.firstConnection,
        placement.fullVector + static_cast<std::size_t>(well.blockCount) * well.unknownsPerBlock,
        placement.reducedVector + static_cast<std::size_t>(well.blockCount) * wellBlockSize,
        connectionRecord(placement), rr.workspace);
    // The shorter list sets the number of pairs, so neither list is read past its end.
    const int pairs = static_cast<int>(std::min(well.connectionEndBlocks.size(), well.connectionEndConnections.size()));
    auto* nodeToConnection = new SubCOOBlk(pairs, well.connectionEndBlocks.data(),
                                           well.connectionEndConnections.data(), nodes_, connections_);
    auto* connectionToNode = new SubCOOBlk(pairs, well.connectionEndConnections.data(),
                                           well.connectionEndBlocks.data(), connections_, nodes_);
    wellMatrix = new SysMatwrapper_GenWell(nodes_, nodeToConnection, connectionToNode, connections_);
    wrapper(system.partFF).addSubMatrix(wellMatrix);

    couplePerforations(well, rr);
    reservoirWellWrapper = new SysRFJwrapper();
    reservoirWellWrapper->addSubMatrix(reservoirNodeCoupling_);
    // An empty coupling holds the place of the connections, so the wrapper has the same two parts,
    // nodes then connections, as the well's own matrix.
    reservoirWellWrapper->addSubMatrix(new SubCOOBlk(0, nullptr, nullptr, &rr, connections_));

    wellReservoirWrapper = new SysFRJwrapper();
    wellReservoirWrapper->addSubMatrix(nodeReservoirCoupling_);
    const int couplings = static_cast<int>(std::min(well.couplingCells.size(), well.couplingConnections.size()));
    // Connection rows couple to cells only when both lists have entries; otherwise an empty block
    // keeps the second place filled.
    if (!well.couplingCells.empty() && !well.couplingConnections.empty())
        wellReservoirWrapper->addSubMatrix(new SubCOOBlk(couplings, well.couplingConnections.data(),
                                                         well.couplingCells.data(), connections_, &rr));
    else
        wellReservoirWrapper->addSubMatrix(new SubCOOBlk(0, nullptr, nullptr, connections_, &rr));

    wrapper(system.partRF).addSubMatrix(reservoirWellWrapper);
    wrapper(system.partFR).addSubMatrix(wellReservoirWrapper);
}

const double* GenWellMLSBHandler::wellOffDiagonalBlock(int entry) const
{
    return nodes_->connectionBlock(entry);
}

const double* GenWellMLSBHandler::connectionBlock() const
{
    // Start of the diagonal blocks of all connections, hence the block of connection 0.
    return connections_->diagBlocks.data();
}

// Reduces the well to one equation for a common change of the first unknown of all nodes: the
// marked unknowns are those first unknowns, the node equations are summed with weight 1, and the
// control row enters with its own weight. The well needs at least one connection, since row R and
// the first connection block are used.
void GenWellMLSBHandler::setupFacilityMatrix(FacilityMatrixRecord& f) const
{
    const int bs = blockSize();
    const int E = wellBlockSize;
    const int N = nodeCount_;
    // First row behind the node rows, that of connection 0; 4 nodes with 3 equations give R = 12.
    const int R = N * E;
    if (!f.shaped) {
        f.shape(equationCount_, perforationCount_, bs, perforationCells_);
        for (int i = 0; i < N; ++i) f.rowMarkers[static_cast<std::size_t>(i * E)] = 1;
    }
    const ControlRowWeight& control = controlRowWeight();
    // Here the record is cut off from the cells: all couplings are zero and the diagonal is 1,
    // which keeps its equation solvable. Everything is overwritten because an earlier call may
    // have left the values of the other case.
    if (control.controlRowOnly) {
        std::fill(f.rowWeights.begin(), f.rowWeights.end(), 0.0);
        f.rowWeights[static_cast<std::size_t>(R)] = control.weight;
        std::fill(f.reservoirFacilityBlock.begin(), f.reservoirFacilityBlock.end(), 0.0);
        std::fill(f.facilityReservoirBlock.begin(), f.facilityReservoirBlock.end(), 0.0);
        f.facilityDiagonal = 1.0;
        return;
    }

    const double w = control.weight;
    for (int r = 0; r < f.rowCount; ++r) f.rowWeights[static_cast<std::size_t>(r)] = r < R ? 1.0 : 0.0;
    // Must follow the loop, which has just set row R to 0 with the other connection rows.
    f.rowWeights[static_cast<std::size_t>(R)] = w;

    copyCouplings(f, E);

    // Adds column 0 of every node block, diagonal and off-diagonal, to the weighted control entry.
    // With 2 nodes, 3 equations and 2 graph entries that makes 6 + 6 values plus w times the first
    // connection entry.
    double diagonal = w * connectionBlock()[0];
    for (int i = 0; i < N; ++i) {
        const double* block = wellDiagonalBlock(i);
        for (int e = 0; e < E; ++e) diagonal += block[e];
    }
    for (int m = 0; m < nodeGraphEntries_; ++m) {
        const double* block = wellOffDiagonalBlock(m);
        for (int e = 0; e < E; ++e) diagonal += block[e];
    }
    f.facilityDiagonal = diagonal;
}

// ---- the records of a system's wells ------------------------------------------------

void WellMatrixRecords::clear()
{
    // The handlers are only forgotten, not deleted. Dropping the records also drops their shapes,
    // so new ones are shaped at their first fill.
    handlers_.clear();
    matrixRecords.clear();
    perforations_ = 0;
}

void WellMatrixRecords::add(const WellBlockHandler& handler)
{
    // Handler i and record i belong together, so both lists grow in step.
    handlers_.push_back(&handler);
    matrixRecords.emplace_back();
    perforations_ += handler.perforationCount();
}

void WellMatrixRecords::preconditionMatricies()
{
    const int n = static_cast<int>(handlers_.size());
    // One thread per well at most, and no more than the perforations' work
    // carries, so a few wells are filled on one thread.
    const int team = loopThreads(perforations_, std::min(omp_get_max_threads(), n), kCellLoopWeight);
#pragma omp parallel for schedule(static) num_threads(team)
    // Each pass writes to its own record alone, so no locking is needed.
    for (int i = 0; i < n; ++i)
        handlers_[static_cast<std::size_t>(i)]->setupFacilityMatrix(matrixRecords[static_cast<std::size_t>(i)]);
}

// ---- making the handlers ----------------------------------------------------------

WellBlockHandler* createMLSBHandler(Facility& well, SysMatwrapper_System& system, BlockRowPlacement& placement)
{
    if (well.facilityModel != kStandardWellModel && well.facilityModel != kMultisegmentWellModel)
        fatalError("Wrong facility model for MLSB handler!\n", kExitInternalError);
    // The well owns its handler, and the returned pointer is borrowed. Any WellMatrixRecords still
    // holding the old handler has to be cleared before its next fill. The pointer is set to null
    // before construction so that it never refers to the deleted object.
    delete well.mlsbHandler;
    well.mlsbHandler = nullptr;
    WellBlockHandler* handler = nullptr;
    if (well.facilityModel == kStandardWellModel)
        handler = new StdWellMLSBHandler(well, system, placement);
    else
        handler = new GenWellMLSBHandler(well, system, placement);
    well.mlsbHandler = handler;
    return handler;
}

BlockRowPlacement firstWellPlacement(BlockLinearSystem& system, std::vector<LevelRecord>& levelRecords)
{
    BlockRowPlacement placement;
    placement.firstBlock = system.nCells;
    placement.firstConnection = 0;
    // The full vector holds nEquations entries per cell and the reduced one nPrimary: 100 cells
    // with 5 and 2 put the first well at 500 and 200. Both are raw pointers, so resizing either
    // vector invalidates the placement.
    placement.fullVector = system.solution.data() + static_cast<std::size_t>(system.nCells) * system.nEquations;
    placement.reducedVector =
        system.reducedVector.data() + static_cast<std::size_t>(system.nCells) * system.nPrimary;
    placement.levelRecords = &levelRecords;
    return placement;
}

// Call once after each well, in facility order, also for wells without perforations; the steps for
// blocks, connections and full rows match those of UnknownRowMap::setWells. The reduced vector
// moves by equations, not unknowns.
void advanceWellPlacement(BlockRowPlacement& placement, const Facility& well)
{
    placement.firstBlock += well.blockCount;
    placement.firstConnection += well.connectionCount;
    placement.fullVector += well.unknownCount;
    placement.reducedVector += well.equationCount;
}
