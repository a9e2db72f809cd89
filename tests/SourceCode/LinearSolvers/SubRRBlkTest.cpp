// Reservoir block matrix: the column map of per-unknown implicit flags,
// dumps and products of the block-matrix family.
#include <gtest/gtest.h>

#include <sstream>

#include "Formulations/LevelRecord.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysJwrapper.h"
#include "ovrix/AD.h"

namespace {

TEST(SubRRBlk, ImplicitFlagsPutTheFlaggedMembersFirst)
{
    // One cell, 3 primary and 4 unknowns, 2 implicit: member 2 flagged,
    // member 1 not, so storage columns 0, 1, 2, 3 hold unknowns 0, 2, 1, 3.
    const std::int32_t table[] = {0, 1, 2, 3};
    LevelLayout layout;
    layout.setIndicatorTable(1, 1, 4, table);
    LevelRecordSet levels;
    levels.levels.emplace_back(layout);
    levels.levels[0].status[0] = 0;
    levels.ranges.push_back({0, 0, 1});
    ASSERT_EQ(levels.numberUnknowns(), 4u);

    ovrix::ADvector_T residual;
    residual.resize(4);
    for (int r = 0; r < 4; ++r) {
        ovrix::ADentry e;
        e.block = 0;
        for (int k = 0; k < 4; ++k) e.v[k] = 10.0 * r + k + 1;
        if (r < 3) e.v[3] = 0.0;  // no secondary coupling: the diagonal stays as gathered
        residual[r].derivatives.push_back(e);
        residual[r].value = r;
    }
    std::vector<double> full(4), reduced(3);
    const int count[] = {2};
    const std::uint8_t flags[] = {0, 1, 0};
    BlockWorkspace ws(4, 3, 1);
    ws.source.residualRows = residual.p_bob;
    ws.source.vectorBase = full.data();
    SubRRBlk m(1, 3, 4, count, flags, nullptr, 0, full.data(), reduced.data(), &levels.levels[0], &ws);
    ASSERT_EQ(m.extractFromADResidual(residual), 1);
    EXPECT_EQ(m.columnMap, (std::vector<int>{0, 2, 1, 3}));
    const double* d = m.diagonalBlock(0);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(d[r + 0 * 3], 10.0 * r + 1);
        EXPECT_EQ(d[r + 1 * 3], 10.0 * r + 3);
        EXPECT_EQ(d[r + 2 * 3], 10.0 * r + 2);
    }
}

TEST(BlockMatrix, HeadersNamesAndEmptyLists)
{
    EXPECT_STREQ(blockTypeNames[5], "SysMatwrapper");
    SubCOOBlk empty;
    std::ostringstream a;
    empty.print(a);
    EXPECT_EQ(a.str(), "----------------------------------\n* SubCOOBlk: nRows = 0, nCols = 0, nBlocks = 0\n");
    SysFFJwrapper wrapper;
    wrapper.calcSize();
    EXPECT_EQ(wrapper.nRows, 0);
    std::ostringstream b;
    wrapper.print(b);
    EXPECT_EQ(b.str(), "----------------------------------\n* SysFFJwrapper: nRows = 0, nCols = 0, nSubMatrices = 0\n");
    MV_Vector_double x(0);
    EXPECT_EQ(&(empty * x), &empty.result);
}

}  // namespace
