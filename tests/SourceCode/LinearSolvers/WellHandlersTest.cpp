// Well handlers of the block linear system: their coupling blocks, the
// wells that get one, and the pressure-stage records they build, checked
// against the dense reduced operator of the system.
#include <gtest/gtest.h>

#include <cmath>

#include "Input/SimulatorData.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysJwrapper.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "LinearSolvers/WellHandlers.h"
#include "CsrSystemTestSupport.h"

using namespace trux_test;

namespace {

constexpr int kGmresBilu0 = 4;

const WellBlockHandler& handlerOf(const Well& w)
{
    return dynamic_cast<const WellBlockHandler&>(*w.mlsbHandler);
}

// The mixed wells with a standard well without perforations between the
// standard and the multisegment ones: wells 0, 1 and 3 are perforated.
std::vector<TestWellSpec> wellsWithAnUnperforatedOne()
{
    std::vector<TestWellSpec> wells = mixedWells();
    wells.insert(wells.begin() + 2, TestWellSpec{});
    return wells;
}

TEST(WellHandlers, StandardWellCouplingsFollowThePerforationsInDeckOrder)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    auto sys = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    Well& w = *p.wells[0];
    ASSERT_NE(w.mlsbHandler, nullptr);
    const WellBlockHandler& h = handlerOf(w);
    EXPECT_EQ(h.blockSize(), 2);
    EXPECT_EQ(h.connectionBlock(), nullptr);
    const int wellUnknown = static_cast<int>(p.levels.levels[0].offset[w.firstBlock]);
    for (int k = 0; k < w.perforationCount; ++k) {
        const int cell = w.perforationCells[k];
        const int cellFirst = static_cast<int>(p.levels.levels[0].offset[cell]);
        // Perforation 3 repeats cell 1: its blocks stay zero.
        const bool repeated = k == 3;
        for (int r = 0; r < 2; ++r) {
            const double rf = p.jacobian[static_cast<std::size_t>(cellFirst + r) * p.N + wellUnknown];
            EXPECT_EQ(h.reservoirFacilityBlock(k)[r], repeated ? 0.0 : rf) << k << ", " << r;
            // Cells 1 and 4 have no secondary unknowns: the well row's
            // derivatives are taken as they are.
            if (cell == 1 || cell == 4) {
                const double fr = p.jacobian[static_cast<std::size_t>(wellUnknown) * p.N + cellFirst + r];
                EXPECT_EQ(h.facilityReservoirBlock(k)[r], repeated ? 0.0 : fr) << k << ", " << r;
            }
        }
    }
    EXPECT_EQ(h.wellDiagonalBlock(0)[0], p.jacobian[static_cast<std::size_t>(wellUnknown) * p.N + wellUnknown]);
    EXPECT_NE(handlerOf(*p.wells[2]).connectionBlock(), nullptr);
}

TEST(WellHandlersDeathTest, UnknownFacilityModelEndsTheRun)
{
    TestWellSpec odd;
    odd.cells = {0};
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, {odd});
    p.wells[0]->facilityModel = 2;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            p.makeSystem(kGmresBilu0);
        },
        ::testing::ExitedWithCode(255), "Wrong facility model for MLSB handler!");
}

TEST(WellHandlers, AttachingGivesThePerforatedWellsNewHandlersAndOneRecordEach)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, wellsWithAnUnperforatedOne());
    auto sys = p.makeSystem(kGmresBilu0);
    const std::vector<int> perforated = {0, 1, 3};
    EXPECT_EQ(p.wells[2]->mlsbHandler, nullptr);
    for (int i : perforated) EXPECT_NE(p.wells[i]->mlsbHandler, nullptr) << i;
    const auto& ff = *static_cast<const SysJwrapper*>(sys->systemMatrix->partFF);
    EXPECT_EQ(ff.subMatrices.size(), 3u);
    ASSERT_EQ(sys->wellRecords.matrixRecords.size(), 3u);

    // A new system set-up: handlers replaced (their blocks in the new
    // matrix), records and sub-matrices not piled up.
    sys->initialize(p.graph, p.implicitCount.data(), nullptr, p.facilityUnknowns, p.facilityEquations,
                    p.levels.levels);
    EXPECT_TRUE(sys->wellRecords.matrixRecords.empty());
    sys->createMLSBHandlers(p.wells, p.levels);
    const auto& renewed = *static_cast<const SysJwrapper*>(sys->systemMatrix->partFF);
    EXPECT_EQ(renewed.subMatrices.size(), 3u);
    ASSERT_EQ(sys->wellRecords.matrixRecords.size(), 3u);
    sys->wellRecords.preconditionMatricies();
    for (std::size_t r = 0; r < perforated.size(); ++r) {
        const Well& w = *p.wells[perforated[r]];
        EXPECT_EQ(sys->wellRecords.matrixRecords[r].cells, w.perforationCells.data()) << r;
        EXPECT_EQ(sys->wellRecords.matrixRecords[r].cellCount, w.perforationCount) << r;
    }

    // The CSR system makes no handlers and leaves the wells' own.
    ScratchDirectory scratch;
    const MLSBHandler* kept = p.wells[0]->mlsbHandler;
    CsrLinearSystem csr(kSuperLUSolverCode, p.nb, TestProblem::E, TestProblem::u,
                        makeProgramDirectory(scratch.path(), "librarysolver = SUPERLU\n"));
    csr.createMLSBHandlers(p.wells, p.levels);
    EXPECT_EQ(p.wells[0]->mlsbHandler, kept);
    EXPECT_EQ(p.wells[2]->mlsbHandler, nullptr);
}

// The records of a standard and a multisegment well after a factorisation,
// against the dense reduced operator M of the system.  A standard well's
// record: its one row (marker 1, weight 1); per perforated cell the cell's
// equations by the well's unknown and the well's equation by the cell's
// unknowns (summed over perforations of one cell: a repeated perforation
// keeps zero blocks); its own diagonal entry.  A multisegment well's (E
// equations per node, N nodes, connection rows after the node rows):
// markers on each node's first row; with a flowing control of weight w the
// node rows weight 1 and the control row w, per perforation (cell c, node
// i) the cell's equations by the node's first unknown and the node's rows
// summed by the cell's unknowns, and the diagonal w M(control, control) +
// the node rows' sums over every node's first column; with the control row
// alone only that row (weight 1), no couplings and diagonal 1.
TEST(WellHandlers, PressureStageRecordsFollowTheReducedOperator)
{
    struct Case {
        const char* what;
        ControlRowWeight control;
    };
    const Case cases[] = {
        {"flowing, weight 1", {false, 1.0}},
        {"flowing, weight 2.5", {false, 2.5}},
        {"control row only", {true, 1.0}},
    };
    for (const Case& c : cases) {
        TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, wellsWithAnUnperforatedOne());
        auto sys = p.makeSystem(kGmresBilu0);
        p.wells[3]->mlsbHandler->setControlRowWeight(c.control);
        ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
        SysMatwrapper_System& A = *sys->systemMatrix;
        ASSERT_EQ(A.reduceImplicitLevel(), 1);
        const int n = A.nRows;
        const std::vector<double> M = denseReducedOperator(A);
        auto m = [&](int r, int col) { return M[static_cast<std::size_t>(r) * n + col]; };
        auto near = [](double actual, double expected) {
            return std::fabs(actual - expected) <= 1e-12 * (1.0 + std::fabs(expected));
        };
        const std::vector<int>& ro = static_cast<const SubRRBlk&>(*A.partRR).rowOffsets;
        const auto& ff = *static_cast<const SysJwrapper*>(A.partFF);
        const int bs = TestProblem::E;

        sys->wellRecords.preconditionMatricies();
        const std::vector<FacilityMatrixRecord>& records = sys->wellRecords.matrixRecords;
        ASSERT_EQ(records.size(), 3u) << c.what;

        // The standard wells (records 0 and 1).
        for (int r = 0; r < 2; ++r) {
            const Well& w = *p.wells[r];
            const FacilityMatrixRecord& f = records[r];
            const int wr = ro[p.nb] + ff.offsets[r];
            ASSERT_TRUE(f.shaped);
            EXPECT_EQ(f.rowCount, 1);
            EXPECT_EQ(f.cellCount, w.perforationCount);
            EXPECT_EQ(f.cells, w.perforationCells.data());
            EXPECT_EQ(f.rowMarkers, std::vector<int>{1});
            EXPECT_EQ(f.rowWeights, std::vector<double>{1.0});
            for (int cell = 0; cell < p.nb; ++cell)
                for (int b = 0; b < bs; ++b) {
                    double B = 0.0, C = 0.0;
                    for (int k = 0; k < w.perforationCount; ++k)
                        if (w.perforationCells[k] == cell) {
                            B += f.reservoirFacilityBlock[static_cast<std::size_t>(k * bs + b)];
                            C += f.facilityReservoirBlock[static_cast<std::size_t>(k * bs + b)];
                        }
                    EXPECT_TRUE(near(B, m(ro[cell] + b, wr))) << "well " << r << " cell " << cell << " " << b;
                    EXPECT_TRUE(near(C, m(wr, ro[cell] + b))) << "well " << r << " cell " << cell << " " << b;
                }
            EXPECT_EQ(f.facilityDiagonal, m(wr, wr));
        }

        // The multisegment well (record 2).
        const Well& w = *p.wells[3];
        const FacilityMatrixRecord& f = records[2];
        const int e = w.equationsPerBlock;
        const int N = w.blockCount;
        const int wr = ro[p.nb] + ff.offsets[2];
        const int control = wr + N * e;
        EXPECT_EQ(f.rowCount, w.equationCount);
        EXPECT_EQ(f.cells, w.perforationCells.data());
        EXPECT_EQ(f.rowMarkers, (std::vector<int>{1, 0, 1, 0, 0}));
        if (c.control.controlRowOnly) {
            EXPECT_EQ(f.rowWeights, (std::vector<double>{0, 0, 0, 0, 1}));
            EXPECT_EQ(f.reservoirFacilityBlock, std::vector<double>(4, 0.0));
            EXPECT_EQ(f.facilityReservoirBlock, std::vector<double>(4, 0.0));
            EXPECT_EQ(f.facilityDiagonal, 1.0);
            continue;
        }
        const double cw = c.control.weight;
        EXPECT_EQ(f.rowWeights, (std::vector<double>{1, 1, 1, 1, cw})) << c.what;
        for (int k = 0; k < w.perforationCount; ++k) {
            const int cell = w.perforationCells[k];
            const int node = wr + w.perforationBlocks[k] * e;
            for (int b = 0; b < bs; ++b) {
                double C = 0.0;
                for (int row = 0; row < e; ++row) C += m(node + row, ro[cell] + b);
                EXPECT_TRUE(near(f.reservoirFacilityBlock[static_cast<std::size_t>(k * bs + b)], m(ro[cell] + b, node)))
                    << c.what << " perforation " << k << " " << b;
                EXPECT_TRUE(near(f.facilityReservoirBlock[static_cast<std::size_t>(k * bs + b)], C))
                    << c.what << " perforation " << k << " " << b;
            }
        }
        double D = cw * m(control, control);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                for (int row = 0; row < e; ++row) D += m(wr + i * e + row, wr + j * e);
        EXPECT_TRUE(near(f.facilityDiagonal, D)) << c.what << ": " << f.facilityDiagonal << " vs " << D;
    }
}

}  // namespace
