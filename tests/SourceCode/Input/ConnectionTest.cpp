// The cell-to-cell connection record: sizing and copies.

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "FluidTables/ComponentData.h"
#include "FluidTables/PVTPhase.h"
#include "FluidTables/RelPermTable.h"
#include "Input/Connection.h"
#include "Input/FluidData.h"
#include "Input/GridData.h"
#include "Input/InputRegion.h"
#include "Input/WellOptions.h"
#include "FluidTables/RockCompressibility.h"

namespace {

TEST(Connection, ResizeGivesFreshZeroCoefficients)
{
    Connection c;
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.cells, nullptr);
    EXPECT_EQ(c.multiplier.value, 0.0);
    c.resize(3);
    ASSERT_EQ(c.size, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.transCoefficients[i].value, 0.0);
        EXPECT_TRUE(c.transCoefficients[i].isConstant());
        EXPECT_EQ(c.diffCoefficients[i].value, 0.0);
    }
    c.transCoefficients[0].makeIndependent(9);
    c.resize(2);
    EXPECT_EQ(c.size, 2);
    EXPECT_TRUE(c.transCoefficients[0].isConstant());
}

TEST(Connection, CopyOwnsItsOwnArrays)
{
    Connection a;
    a.resize(2);
    a.cells[0] = 4;
    a.cells[1] = 5;
    a.transCoefficients[0] = -8.5;
    a.transCoefficients[0].makeIndependent(6);
    a.transCoefficients[1] = 8.5;
    a.diffCoefficients[1] = 0.25;
    a.direction = 1;
    a.multiplier = 1.0;

    Connection b = a;
    Connection c;
    c = a;
    b.transCoefficients[0] = 1.0;
    b.cells[1] = 9;
    c.diffCoefficients[1] = 7.0;

    EXPECT_EQ(a.transCoefficients[0].value, -8.5);
    EXPECT_EQ(a.transCoefficients[0].derivative(6), 1.0);
    EXPECT_EQ(a.cells[1], 5);
    EXPECT_EQ(a.diffCoefficients[1].value, 0.25);
    EXPECT_EQ(c.size, 2);
    EXPECT_EQ(c.cells[0], 4);
    EXPECT_EQ(c.transCoefficients[0].derivative(6), 1.0);
    EXPECT_EQ(c.direction, 1);
    EXPECT_EQ(c.multiplier.value, 1.0);

    GridData g;
    g.connections.push_back(a);
    g.nconns = 1;
    GridData h = g;
    h.connections[0].cells[0] = 0;
    EXPECT_EQ(g.connections[0].cells[0], 4);
}

}  // namespace
