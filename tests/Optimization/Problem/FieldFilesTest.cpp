// The field of a history match and its file (OPTFOUT FIELD): the
// permeability of every cell of the full grid from region 0's multipliers,
// inactive cells included; the transmissibility of every connection with
// its cells by full-grid number; an unknown control kind refused.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/Optimization/Problem/ProblemTestSupport.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace {

using namespace problem_test;

class FieldFiles : public HandBuiltProblemTest {};

TEST_F(FieldFiles, PermFieldCoversTheFullGridLayerByLayer)
{
    s.propertyControlKind = kControlPERM;
    // 3 x 2 x 2 cells; region 0's PERMX is 10 (layer 1) and 20 (layer 2),
    // the multipliers 1 but cell 4's 2.5 and cell 9's 0.5.
    InputRegion* r0 = rowRegion(12, {10.0});
    r0->grid.nx = 3;
    r0->grid.ny = 2;
    r0->grid.nz = 2;
    r0->arrays.PERMX.assign(12, 10.0);
    std::fill(r0->arrays.PERMX.begin() + 6, r0->arrays.PERMX.end(), 20.0);
    r0->arrays.MULTPERM.assign(12, ovrix::ADscalar(1.0));
    r0->arrays.MULTPERM[4] = 2.5;
    r0->arrays.MULTPERM[9] = 0.5;
    d.regionList = {r0};
    problem->refreshCurrentField();
    problem->writeFieldFile("HM", 3, 7);
    EXPECT_EQ(trux_test::readFile("HM.perm.dat"), "3 7\n"
                                                  "1.000000e+01 1.000000e+01 1.000000e+01 \n"
                                                  "1.000000e+01 2.500000e+01 1.000000e+01 \n"
                                                  "\n"
                                                  "2.000000e+01 2.000000e+01 2.000000e+01 \n"
                                                  "1.000000e+01 2.000000e+01 2.000000e+01 \n"
                                                  "\n");
}

TEST_F(FieldFiles, TranFieldNamesEachConnectionByItsFullGridCells)
{
    s.propertyControlKind = kControlTRAN;
    d.regionList = {connectionRegion(3, {10.0}, 5.0)};
    InputRegion& r0 = *d.regionList.front();
    d.grid.connections = r0.grid.connections;
    // The active cells 0, 1, 2 are cells 4, 2, 7 of the full grid; the
    // second connection's multiplier is 0.2.
    d.originalCellIndex = {4, 2, 7};
    d.grid.connections[1].multiplier = 0.2;
    problem->refreshCurrentField();
    problem->writeFieldFile("HM", 0, 1);
    EXPECT_EQ(trux_test::readFile("HM.tran.dat"), "0 1\n2   4   5.000000e+00\n2   7   1.000000e+00\n");
}

TEST_F(FieldFiles, AnotherControlKindIsRefused)
{
    s.propertyControlKind = 10;
    EXPECT_EXIT((std::fflush(stdout), dup2(STDERR_FILENO, STDOUT_FILENO), problem->refreshCurrentField()),
                testing::ExitedWithCode(255), "Error: unknown type of History Matching!\n");
}

} // namespace
