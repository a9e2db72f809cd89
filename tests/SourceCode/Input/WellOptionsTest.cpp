// The well records: defaults, name order, deep copies and completion
// equality.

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

// Checks the well input records as plain values: what a freshly built record holds, how the map of
// wells orders its keys, whether a copy owns its nested vectors, and when two completions compare
// equal. Each test builds its own records, so no state passes between them. The expected defaults
// are written out as literals, so a changed default needs the matching change here.
TEST(WellOptions, Defaults)
{
    const WellOptions w;
    EXPECT_TRUE(w.wellRateUseSTC);
    EXPECT_TRUE(w.pseudoWells.empty());
    EXPECT_TRUE(w.wellSpecs.empty());
    // A fatal check, because the next two lines index both sets and would read past the end of a
    // shorter vector.
    ASSERT_EQ(w.dfParameters.size(), 2u);
    EXPECT_EQ(w.dfParameters[0], (DfParameterSet{1.0, 0.3, 0.06, 0.21, 0.4, 0.7, 1.85, 0.21, 0.95}));
    EXPECT_EQ(w.dfParameters[1], (DfParameterSet{1.06, 0.2, 0.44, 0.77, 0.4, 0.7, 1.6, 0.21, 0.95}));
    EXPECT_EQ(w.kutateladzeDiameters, (std::vector<double>{2, 4, 10, 14, 20, 28, 50}));
    EXPECT_EQ(w.kutateladzeNumbers, (std::vector<double>{0, 1, 2.1, 2.5, 2.8, 3.0, 3.2}));

    const WellSpecRecord r;
    EXPECT_TRUE(r.name.empty());
    EXPECT_TRUE(r.location.empty());
    // The default is -1 rather than 0, so a depth of 0 can still be told from an untouched field.
    EXPECT_EQ(r.refDepth, -1.0);
    EXPECT_FALSE(r.controlsChanged);
    EXPECT_FALSE(r.completionsChanged);
    EXPECT_EQ(r.oilRate, 0.0);
    EXPECT_EQ(r.gasRate, 0.0);
    EXPECT_EQ(r.waterRate, 0.0);
    EXPECT_EQ(r.targetBhp, 100.0);
    EXPECT_EQ(r.injectionRate, 0.0);
    EXPECT_EQ(r.injectionTemperature, -1.0);
    EXPECT_EQ(r.controlMode, -1);
    EXPECT_EQ(r.injectedFluid, 1);
    EXPECT_EQ(r.wellType, -1);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.segments.hasSegments);
    EXPECT_EQ(r.segments.flowModel, 0);
    EXPECT_EQ(r.segments.accumulation, 1);
    EXPECT_EQ(r.segments.pressureDropFlag1, 0);
    EXPECT_EQ(r.segments.pressureDropFlag2, 0);
    EXPECT_TRUE(r.segments.nodes.empty());
    EXPECT_TRUE(r.segments.nodePairs.empty());
}

TEST(WellOptions, WellsIterateInByteOrderAndCopyDeeply)
{
    WellOptions w;
    // Indexing the map creates the entry, and the key and the name field are set separately. The
    // insertion order differs from the expected order, so only sorting by key can pass.
    for (const char* name : {"B1", "A2", "C0", "a1"}) w.wellSpecs[name].name = name;
    std::vector<std::string> order;
    for (const auto& [name, spec] : w.wellSpecs) order.push_back(name);
    // Upper case sorts before lower case because 'A' is 65 and 'a' is 97. An order that ignores
    // case would put a1 first.
    EXPECT_EQ(order, (std::vector<std::string>{"A2", "B1", "C0", "a1"}));

    CompletionRecord p;
    p.ijk = {1, 2, 3};
    p.cell = 42;
    w.wellSpecs["A2"].completions.push_back(p);
    w.wellSpecs["A2"].segments.nodes.resize(2);
    // The copy has to be taken before the edits below. If it shared vectors with the original, it
    // would show 7 and 10.0 instead of 42 and 0.0.
    WellOptions copy = w;
    w.wellSpecs["A2"].completions[0].cell = 7;
    w.wellSpecs["A2"].segments.nodes[0].depth = 10.0;
    EXPECT_EQ(copy.wellSpecs["A2"].completions[0].cell, 42);
    EXPECT_EQ(copy.wellSpecs["A2"].segments.nodes[0].depth, 0.0);
}

TEST(CompletionRecord, DefaultsAreThoseOfAPerforationThatGivesOnlyItsCell)
{
    // Well index and Kh computed (negative), the default diameter, no skin,
    // direction Z, open, no cell yet.
    const CompletionRecord p;
    EXPECT_EQ(p.ijk, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(p.wellIndex, -1.0);
    EXPECT_EQ(p.diameter, 0.3048);
    EXPECT_EQ(p.skin, 0.0);
    EXPECT_EQ(p.kh, -1.0);
    EXPECT_EQ(p.cell, -1);
    EXPECT_EQ(p.segment, 0);
    EXPECT_EQ(p.status, WellStatus::kOpen);
    EXPECT_EQ(p.direction, CompletionRecord::kDirectionZ);
}

TEST(CompletionRecord, EqualWhenEveryMemberIsEqual)
{
    CompletionRecord a;
    a.ijk = {1, 1, 2};
    a.wellIndex = 50.0;
    a.diameter = 0.2;
    CompletionRecord b = a;
    EXPECT_EQ(a, b);
    // The default skin is 0.0, so this tiny difference is seen only by an exact comparison. Any
    // tolerance would call the two equal.
    b.skin = 1e-300;
    EXPECT_NE(a, b);
    // Starting again from a keeps each inequality down to one changed member.
    b = a;
    b.ijk[2] = 3;
    EXPECT_NE(a, b);
    b = a;
    b.direction = CompletionRecord::kDirectionX;
    EXPECT_NE(a, b);
}

}  // namespace
