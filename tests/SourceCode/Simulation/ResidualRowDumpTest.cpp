// The residual rows of the Jacobian debug file.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "Simulation/ResidualRowDump.h"

namespace {

// Spells a value as the expected rows need it: exponent form with eight decimals, right-aligned to
// 16 characters, so 1.5 gets two leading blanks before 1.50000000e+00.
std::string number(double x)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%16.8e", x);
    return buffer;
}

TEST(ResidualRowDumpTest, RowsUpToTheLargestReachedUnknown)
{
    ADvariableVector residual;
    // Unknowns 0 and 2.
    ovrix::ADscalar a(1.5);
    a.makeIndependent(0);
    ovrix::ADscalar two;
    two.makeIndependent(2, 2.0);
    // Adds unknown 2's derivative to the row while the value stays 1.5, leaving 1 in column 0 and
    // 2 in column 2.
    a += two;
    residual.push_back(a);
    // A constant: skipped.
    residual.push_back(ovrix::ADscalar(9.0));
    // Unknown 5 (block 1, slot 1) reaches furthest: six columns.
    ovrix::ADscalar b(-2.0);
    b.makeIndependent(5, 3.0);
    residual.push_back(b);

    std::ostringstream os;
    writeResidualRows(os, residual);
    // Checks the format state the call leaves on the stream: a fresh stream would print 2.5, not
    // 2.50000000.
    os << 2.5;
    const std::string zero = number(0.0) + " ";
    // The first row is padded with zeros in columns 3 to 5 to match the second, and the constant
    // leaves no line at all.
    const std::string expected = "[ " + number(1.5) + " ]   [ " + number(1.0) + " " + zero + number(2.0) + " " +
                                 zero + zero + zero + "]\n" + "[ " + number(-2.0) + " ]   [ " + zero + zero + zero +
                                 zero + zero + number(3.0) + " ]\n" + "2.50000000";
    EXPECT_EQ(os.str(), expected);
}

TEST(ResidualRowDumpTest, ZeroSlotsBeyondTheFirstDoNotWidenTheRows)
{
    ADvariableVector residual;
    // Block 1 whose slots 1..3 are 0: reaches unknown 4 only.
    ovrix::ADscalar a(1.0);
    // The derivative is 0, yet the block's first slot still counts: unknown 4 gives five columns,
    // not the eight that slots up to unknown 7 would.
    a.makeIndependent(4, 0.0);
    residual.push_back(a);
    std::ostringstream os;
    writeResidualRows(os, residual);
    const std::string zero = number(0.0) + " ";
    EXPECT_EQ(os.str(), "[ " + number(1.0) + " ]   [ " + zero + zero + zero + zero + zero + "]\n");
}

} // namespace
