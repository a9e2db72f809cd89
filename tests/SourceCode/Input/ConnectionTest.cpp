// The cell-to-cell connection record: sizing and copies.

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <utility>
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

// The second resize must discard what the first one held, not just cut the arrays short.
TEST(Connection, ResizeGivesFreshZeroCoefficients)
{
    Connection c;
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.cells, nullptr);
    EXPECT_EQ(c.multiplier.value, 0.0);
    c.resize(3);
    // ASSERT ends the test on a wrong size, since the loop below would otherwise index past the
    // arrays.
    ASSERT_EQ(c.size, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.transCoefficients[i].value, 0.0);
        EXPECT_TRUE(c.transCoefficients[i].isConstant());
        EXPECT_EQ(c.diffCoefficients[i].value, 0.0);
    }
    // The derivative seeded here makes entry 0 non-constant, so a resize that kept old entries
    // would fail the isConstant check below.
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
    // Seeding comes after the value is set: the entry keeps -8.5 and gains a unit derivative at
    // index 6, and the copies must carry both.
    a.transCoefficients[0].makeIndependent(6);
    a.transCoefficients[1] = 8.5;
    a.diffCoefficients[1] = 0.25;
    a.direction = 1;
    a.multiplier = 1.0;

    // Copy construction and copy assignment are separate paths, so each gets its own target. The
    // writes to b and c that follow would show up in a if an array were shared.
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
    // Copying the grid must also copy the arrays inside its connections: cell 0 becomes 0 in h and
    // stays 4 in g.
    GridData h = g;
    h.connections[0].cells[0] = 0;
    EXPECT_EQ(g.connections[0].cells[0], 4);
}

TEST(Connection, LargerStencilsMoveAndCopyTheirHeapArrays)
{
    Connection a;
    a.resize(4);
    for (int s = 0; s < 4; ++s) {
        a.cells[s] = 10 + s;
        a.transCoefficients[s] = 0.5 * s;
    }
    // The second argument is the derivative's seed, so 4.0 must come back at index 2 after a copy
    // and then a move.
    a.transCoefficients[3].makeIndependent(2, 4.0);
    Connection b = a;
    Connection c = std::move(b);
    EXPECT_EQ(b.size, 4);  // the record's count stays; its arrays are gone
    EXPECT_EQ(b.cells, nullptr);
    ASSERT_EQ(c.size, 4);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(c.cells[s], 10 + s);
        EXPECT_EQ(c.transCoefficients[s].value, 0.5 * s);
    }
    EXPECT_EQ(c.transCoefficients[3].derivative(2), 4.0);
    // From four cells to two and back: fresh zero values each time.
    c.resize(2);
    EXPECT_EQ(c.transCoefficients[1].value, 0.0);
    // A nonzero mark in slot 1 exposes stale data: growing to three cells must give 0 there, not
    // 3.
    c.cells[1] = 3;
    c.resize(3);
    EXPECT_EQ(c.cells[1], 0);
    EXPECT_TRUE(c.transCoefficients[2].isConstant());
    EXPECT_EQ(a.cells[3], 13);
}

TEST(Connection, DiffusionCoefficientsTakeStorageOnlyWhenWritten)
{
    Connection a;
    a.resize(2);
    // Indexing through a const reference reads a zero without marking the array as written.
    const Connection& read = a;
    EXPECT_EQ(read.diffCoefficients[1].value, 0.0);
    EXPECT_FALSE(a.diffCoefficients.written());
    Connection copy = a;
    EXPECT_FALSE(copy.diffCoefficients.written());
    a.diffCoefficients[1] = -0.75;
    EXPECT_TRUE(a.diffCoefficients.written());
    // Writing entry 1 brings the whole array into being, so its untouched neighbour must still
    // read zero.
    EXPECT_EQ(read.diffCoefficients[0].value, 0.0);
    EXPECT_EQ(read.diffCoefficients[1].value, -0.75);
    // Copied before the resize, this record keeps -0.75 while a returns to the unwritten state.
    Connection second = a;
    a.resize(2);
    EXPECT_FALSE(a.diffCoefficients.written());
    EXPECT_EQ(second.diffCoefficients[1].value, -0.75);
}

TEST(Connection, TwoPointConnectionStaysSmall)
{
    // Three million of them make the connection list of a 10^6-cell grid:
    // the cells, the two flux coefficients and the multiplier, with the
    // size, the direction and the diffusion array's handle.
    EXPECT_LE(sizeof(Connection), 152u);
}

}  // namespace
