// The multiphase look-up on tables filled by hand with the analytic
// tie-triangle of AnalyticSideFlash.h (x0 = (0.8, 0.1, 0.1), x1 = (0.1,
// 0.8, 0.1), x2 = (0.1, 0.1, 0.8)) and its side tie-lines, over pressure
// rows 100 and 150 bar and sweep values 300 and 400 K: a point inside the
// triangle gets three phases with its barycentric weights, a point on a
// side tie-line two phases with the lever rule (also when the side holds
// one tie-line), a point beyond a vertex that phase; ranges; the entries
// the look-up borrows come back whole; the tables file round trip and
// concurrent saves; the new table of a tabulation keeps its own index.

#include <array>
#include <cmath>
#include <tuple>
#include <utility>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <omp.h>

#include "../Common/CommonTestSupport.h"
#include "CSATTestSupport.h"
#include "ShrinkingTriangleFlash.h"
#include "CSAT/CSAT_MultiPhase.h"
#include "Input/FluidData.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using trux_test::AnalyticSideFlash;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

constexpr int kPairs[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};

// Multiphase CSAT items: 11 temperatures 300 .. 400 K, 2 pressure rows 100
// .. 150 bar, search tolerance 1e-3, vertex tolerance 1e-6, side step
// 0.01, 3 sub-steps, the load flag.
CsatSettings settingsWithLoadFlag(int loadFlag)
{
    setCellPropertyLayout(3, 3, 1);
    FluidData fluid;
    fluid.np = 3;
    fluid.nc = 3;
    fluid.csatParameters = {11, 300, 400, 2, 100, 150, 1e-3, 1e-6, 0.01, 3, static_cast<double>(loadFlag)};
    fluid.fillCsatSettings();
    return fluid.csatSettings;
}

// One table: at both rows and at 300 and 400 K the analytic triangle, and on
// each side the tie-lines at the distances `distances` beyond it (lengths
// 0.7 - 2 s), stored at L = -s; row values `rowValues`.  Segments built.
void addAnalyticTable(TieSimplexTableSet& set, AnalyticSideFlash& flash, const std::vector<double>& distances,
                      std::array<double, 4> rowValues = {-1.0, -1.0, -1.0, -1.0})
{
    flash.a = 0.7;
    flash.b = 2.0;
    flash.c = 0.0;
    set.addTable();
    for (int row = 0; row < set.rowCount(); ++row) {
        double unused = 0.0;
        for (int col = 0; col < 4; ++col) set.rowValue(-1, 1, col, rowValues[sz(col)], unused, row);
        for (double T : {300.0, 400.0}) {
            set.addNode(-1, T, kTieTriangleKind, -1.0, flash.triangle.data(), row);
            for (int side = 0; side < kSideCount; ++side)
                for (double s : distances) {
                    const std::vector<double> node = flash.sideNode(kPairs[side][0], kPairs[side][1], kPairs[side][2],
                                                                    s, T);
                    set.addNode(-1, T, side, -s, node.data(), row);
                }
        }
    }
    set.buildSegments(-1);
}

// A cell row at (P, T) with composition z; PRES, TEMP and ZC carry
// derivatives.
std::vector<ADscalar> cellRow(double P, double T, const std::vector<double>& z)
{
    std::vector<ADscalar> row(sz(GlobalCounts::propertyCount));
    row[sz(L::PRES)] = P;
    row[sz(L::PRES)].makeIndependent(0, 1.0);
    row[sz(L::TEMP)] = T;
    row[sz(L::TEMP)].makeIndependent(1, 1.0);
    for (int i = 0; i < 3; ++i) {
        row[sz(L::ZC + i)] = z[sz(i)];
        row[sz(L::ZC + i)].makeIndependent(static_cast<std::uint64_t>(2 + i), 0.5);
    }
    return row;
}

// The point z = centre(s) + delta u of side `side` (u along x_h - x_i), and
// tau = 1/2 + delta / length, the fraction of the side's first phase.
std::vector<double> onSideTieLine(AnalyticSideFlash& flash, int side, double s, double delta, double& tau)
{
    const int* p = kPairs[side];
    double centre[3], u[3], out[3];
    flash.centreAt(p[0], p[1], p[2], s, centre);
    flash.unitVectors(p[0], p[1], p[2], u, out);
    std::vector<double> z(3);
    for (int c = 0; c < 3; ++c) z[sz(c)] = centre[c] + delta * u[c];
    tau = 0.5 + delta / (flash.a - flash.b * s);
    return z;
}

class CSATMultiPhase : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        lookup = std::make_unique<CSAT_MultiPhase>(3, settingsWithLoadFlag(0), &flash);
    }

    int look(std::vector<ADscalar>& row)
    {
        const int defer = 0;
        return lookup->lookup(row.data(), &defer);
    }

    AnalyticSideFlash flash;
    std::unique_ptr<CSAT_MultiPhase> lookup;
};

void expectEntriesBack(const std::vector<ADscalar>& row, double P, double T, const std::vector<double>& z)
{
    EXPECT_EQ(row[sz(L::PRES)].value, P);
    EXPECT_EQ(row[sz(L::TEMP)].value, T);
    ASSERT_EQ(row[sz(L::PRES)].derivatives.size(), 1u);
    ASSERT_EQ(row[sz(L::TEMP)].derivatives.size(), 1u);
    EXPECT_EQ(row[sz(L::PRES)].derivative(0), 1.0);
    EXPECT_EQ(row[sz(L::TEMP)].derivative(1), 1.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(row[sz(L::ZC + i)].value, z[sz(i)]);
        EXPECT_EQ(row[sz(L::ZC + i)].derivative(static_cast<std::uint64_t>(2 + i)), 0.5);
    }
}

}  // namespace

// z = 0.2 x0 + 0.5 x1 + 0.3 x2 at 120 bar (weight 0.4 between the rows):
// code 6, NU the weights, XCP the vertices.
TEST_F(CSATMultiPhase, InteriorPointGetsThreePhasesWithItsBarycentricWeights)
{
    addAnalyticTable(lookup->tableSet(), flash, {0.05, 0.1, 0.15});
    const double w[3] = {0.2, 0.5, 0.3};
    std::vector<double> z(3, 0.0);
    for (int p = 0; p < 3; ++p)
        for (int c = 0; c < 3; ++c) z[sz(c)] += w[p] * flash.triangle[sz(p * 3 + c)];
    std::vector<ADscalar> row = cellRow(120.0, 350.0, z);
    ASSERT_EQ(look(row), 6);
    for (int p = 0; p < 3; ++p) {
        EXPECT_NEAR(row[sz(L::NU + p)].value, w[p], 1e-12) << p;
        EXPECT_TRUE(row[sz(L::NU + p)].isConstant());
        for (int c = 0; c < 3; ++c) EXPECT_EQ(row[sz(L::XCP + p * 3 + c)].value, flash.triangle[sz(p * 3 + c)]);
    }
    expectEntriesBack(row, 120.0, 350.0, z);
    EXPECT_EQ(flash.calls, 0);  // answered from the table alone
}

// Points on the GO and OW tie-lines at s = 0.1 (three tie-lines per side)
// and on the only GO tie-line of a table with one: two phases by the lever
// rule, the third phase's fraction 0.  On a table's only tie-line both
// candidates of the search are that line at distance 0: it is taken as it
// is (no 0 / 0).
TEST_F(CSATMultiPhase, PointOnASideTieLineGetsTwoPhasesByTheLeverRule)
{
    struct Case {
        std::vector<double> distances;
        int side;
        double delta;
        int code;
    };
    const Case cases[] = {{{0.05, 0.1, 0.15}, kSideGO, 0.1, 3},
                          {{0.05, 0.1, 0.15}, kSideOW, -0.05, 5},
                          {{0.1}, kSideGO, 0.1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "side " << c.side << ", " << c.distances.size() << " tie-lines");
        lookup = std::make_unique<CSAT_MultiPhase>(3, settingsWithLoadFlag(0), &flash);
        addAnalyticTable(lookup->tableSet(), flash, c.distances);
        double tau = 0.0;
        const std::vector<double> z = onSideTieLine(flash, c.side, 0.1, c.delta, tau);
        std::vector<ADscalar> row = cellRow(150.0, 330.0, z);
        ASSERT_EQ(look(row), c.code);
        const int a = kPairs[c.side][0], b = kPairs[c.side][1], third = kPairs[c.side][2];
        EXPECT_NEAR(row[sz(L::NU + a)].value, tau, 1e-12);
        EXPECT_NEAR(row[sz(L::NU + b)].value, 1.0 - tau, 1e-12);
        EXPECT_EQ(row[sz(L::NU + third)].value, 0.0);
        const std::vector<double> node = flash.sideNode(a, b, third, 0.1, 330.0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(row[sz(L::XCP + a * 3 + i)].value, node[sz(i)], 1e-12);
            EXPECT_NEAR(row[sz(L::XCP + b * 3 + i)].value, node[sz(3 + i)], 1e-12);
        }
        expectEntriesBack(row, 150.0, 330.0, z);
    }
}

// A GO side holding one tie-line, y_h = (0.625, 0.25, 0.125) and y_i =
// (0.125, 0.75, 0.125), and z its midpoint, exactly on it (distance 0 in
// floating point): both candidates are that line at distance 0, and it is
// taken as it is (weights 0 and 1, not 0 / 0): phases 0 and 1 at 1/2 each.
TEST_F(CSATMultiPhase, PointExactlyOnTheOnlyTieLineTakesThatTieLine)
{
    TieSimplexTableSet& set = lookup->tableSet();
    const std::vector<double> triangle = {0.7, 0.1, 0.2, 0.1, 0.7, 0.2, 0.1, 0.1, 0.8};
    const std::vector<double> node = {0.625, 0.25, 0.125, 0.125, 0.75, 0.125, 0.375, 0.5, 0.125};
    set.addTable();
    for (int row = 0; row < 2; ++row)
        for (double T : {300.0, 400.0}) {
            set.addNode(-1, T, kTieTriangleKind, -1.0, triangle.data(), row);
            set.addNode(-1, T, kSideGO, -0.125, node.data(), row);
        }
    set.buildSegments(-1);
    const std::vector<double> z = {0.375, 0.5, 0.125};
    std::vector<ADscalar> row = cellRow(120.0, 350.0, z);
    ASSERT_EQ(look(row), 3);
    EXPECT_EQ(row[sz(L::NU + 0)].value, 0.5);
    EXPECT_EQ(row[sz(L::NU + 1)].value, 0.5);
    EXPECT_EQ(row[sz(L::NU + 2)].value, 0.0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(row[sz(L::XCP + i)].value, node[sz(i)]) << i;
}

// Beyond vertex 2 (weights -0.05, -0.05, 1.1, off every tie-line's span):
// the listed sides GW and OW both put z beyond phase 2's end: phase 2
// alone, its composition the overall one.
TEST_F(CSATMultiPhase, PointBeyondAVertexGetsThatPhase)
{
    addAnalyticTable(lookup->tableSet(), flash, {0.05, 0.1, 0.15});
    std::vector<double> z(3, 0.0);
    const double w[3] = {-0.05, -0.05, 1.1};
    for (int p = 0; p < 3; ++p)
        for (int c = 0; c < 3; ++c) z[sz(c)] += w[p] * flash.triangle[sz(p * 3 + c)];
    std::vector<ADscalar> row = cellRow(100.0, 300.0, z);
    ASSERT_EQ(look(row), 2);
    EXPECT_EQ(row[sz(L::NU + 0)].value, 0.0);
    EXPECT_EQ(row[sz(L::NU + 1)].value, 0.0);
    EXPECT_EQ(row[sz(L::NU + 2)].value, 1.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row[sz(L::XCP + 6 + i)].value, z[sz(i)]);
}

// The range ends are in range; beyond them -1 with the message, the row
// untouched.  A zero component counts as 1e-10.
TEST_F(CSATMultiPhase, RangesAndTheSmallestComponent)
{
    addAnalyticTable(lookup->tableSet(), flash, {0.05, 0.1});
    const std::vector<double> z = {0.3, 0.4, 0.3};
    for (const auto& [P, T] : {std::pair{100.0, 300.0}, std::pair{150.0, 400.0}}) {
        std::vector<ADscalar> row = cellRow(P, T, z);
        EXPECT_EQ(look(row), 6) << P << " " << T;
    }
    for (const auto& [P, T, text] : {std::tuple{120.0, 299.0, "In CSAT T = 299 is out of range\n"},
                                     std::tuple{120.0, 400.5, "In CSAT T = 400.5 is out of range\n"},
                                     std::tuple{99.0, 350.0, "In CSAT P = 99 is out of range\n"},
                                     std::tuple{151.0, 350.0, "In CSAT P = 151 is out of range\n"}}) {
        std::vector<ADscalar> row = cellRow(P, T, z);
        const std::string printed = trux_test::captureStdout(kBriefLevel, [&] { EXPECT_EQ(look(row), -1); });
        EXPECT_NE(printed.find(text), std::string::npos) << printed;
        expectEntriesBack(row, P, T, z);
        EXPECT_EQ(row[sz(L::NU)].value, 0.0);
    }
    // z = (0, 0.5, 0.5): the search sees (1e-10, 0.5, 0.5), whose
    // projection onto the plane of the triangle (sum 1) has the first
    // component 1e-10 - 1e-10 / 3; the row keeps its 0.
    std::vector<ADscalar> row = cellRow(120.0, 350.0, {0.0, 0.5, 0.5});
    look(row);
    EXPECT_EQ(row[sz(L::ZC)].value, 0.0);
    EXPECT_NEAR(lookup->barycentric()[0] * 0.8 + lookup->barycentric()[1] * 0.1 + lookup->barycentric()[2] * 0.1,
                1e-10 * 2.0 / 3.0, 1e-16);
}

TEST_F(CSATMultiPhase, VertexToleranceAndItsDefault)
{
    EXPECT_EQ(lookup->vertexTolerance(), 1e-6);
    lookup->setValueOrDefault(0.1);
    EXPECT_EQ(lookup->vertexTolerance(), 0.1);
    lookup->setValueOrDefault(-1.0);
    EXPECT_EQ(lookup->vertexTolerance(), 1e-6);
}

// Saved by the destructor and loaded by a new object on its first miss
// (load flag set; the flag is then cleared): the same answers, value for
// value.
TEST_F(CSATMultiPhase, TablesFileRoundTripGivesIdenticalLookups)
{
    addAnalyticTable(lookup->tableSet(), flash, {0.05, 0.1, 0.15});
    double tau = 0.0;
    const std::vector<std::vector<double>> points = {{0.3, 0.4, 0.3}, onSideTieLine(flash, kSideGO, 0.12, 0.05, tau),
                                                     onSideTieLine(flash, kSideGW, 0.07, -0.1, tau)};
    std::vector<std::vector<ADscalar>> before;
    for (const std::vector<double>& z : points) {
        before.push_back(cellRow(130.0, 350.0, z));
        look(before.back());
    }
    trux_test::captureStdout(kBriefLevel, [&] { lookup.reset(); });
    ASSERT_TRUE(std::filesystem::exists("CSAT_tables.txt"));

    trux_test::captureStdout(kBriefLevel, [&] { lookup = std::make_unique<CSAT_MultiPhase>(3, settingsWithLoadFlag(1), &flash); });
    EXPECT_TRUE(lookup->loadTablesOnMiss());
    for (std::size_t k = 0; k < points.size(); ++k) {
        std::vector<ADscalar> row = cellRow(130.0, 350.0, points[k]);
        trux_test::captureStdout(kBriefLevel, [&] { look(row); });
        for (int c = 0; c < GlobalCounts::propertyCount; ++c)
            EXPECT_EQ(row[sz(c)].value, before[k][sz(c)].value) << "point " << k << ", column " << c;
    }
    EXPECT_FALSE(lookup->loadTablesOnMiss());
    EXPECT_EQ(lookup->tableSet().tableCount(), 1);
}

// Four threads each destroy an object holding its own tables (1 to 4
// tables): the file afterwards is one complete table set, loadable, and
// no temporary file is left.
TEST_F(CSATMultiPhase, ConcurrentSavesLeaveOneCompleteFile)
{
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<CSAT_MultiPhase>> objects(4);
        std::vector<AnalyticSideFlash> flashes(4);
        for (int k = 0; k < 4; ++k) {
            objects[sz(k)] = std::make_unique<CSAT_MultiPhase>(3, settingsWithLoadFlag(0), &flashes[sz(k)]);
            std::vector<double> many;
            for (int s = 1; s <= 40; ++s) many.push_back(0.003 * s);
            for (int t = 0; t <= k; ++t) addAnalyticTable(objects[sz(k)]->tableSet(), flashes[sz(k)], many);
        }
        trux_test::captureStdout(kBriefLevel, [&] {
#pragma omp parallel for num_threads(4)
            for (int k = 0; k < 4; ++k) objects[sz(k)].reset();
        });
        TieSimplexTableSet loaded(3, 2);
        trux_test::captureStdout(kBriefLevel, [&] { loaded.load(); });
        EXPECT_GE(loaded.tableCount(), 1);
        EXPECT_LE(loaded.tableCount(), 4);
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1);
    }
}

namespace {

// Side node counts of every tie-triangle of every row, and the row values.
std::vector<double> tableShape(const CompositionTable& table)
{
    std::vector<double> shape;
    for (const TableRow& row : table.rows) {
        shape.insert(shape.end(), row.rowValues.begin(), row.rowValues.end());
        shape.insert(shape.end(), row.sweepValues.begin(), row.sweepValues.end());
        for (const TieTriangleNode& node : row.nodes)
            for (const SideTieLines& side : node.sides) shape.push_back(static_cast<double>(side.L.size()));
    }
    return shape;
}

}  // namespace

// A first table, filled by hand with the analytic triangle's phases 0 and
// 1 exchanged, covers every composition (all lie in its plane) and is
// found first by every search.  A tabulation of a new composition (the
// sweep of the shrinking stand-in triangle) then classifies its side
// tie-lines beyond the three-phase region in that first table: the GW
// tie-lines near the new triangle's GW side lie by the first table's OW
// side (phase 1, not the stop phase 0), so they move, and so on.  The
// moves happen in the new table (it differs from the bare sweep); the
// first table is left as it was.
TEST_F(CSATMultiPhase, TabulationMovesTieLinesOfTheNewTableOnly)
{
    trux_test::ShrinkingTriangleFlash shrinking;
    shrinking.areaAt300 = 0.0545;
    shrinking.geometryAreaFloor = 0.0045;
    shrinking.a = 0.2;
    shrinking.b = 0.0;
    shrinking.c = 0.0005;
    lookup = std::make_unique<CSAT_MultiPhase>(3, settingsWithLoadFlag(0), &shrinking);
    TieSimplexTableSet& set = lookup->tableSet();
    const std::vector<double> exchanged = {0.1, 0.8, 0.1, 0.8, 0.1, 0.1, 0.1, 0.1, 0.8};
    set.addTable();
    for (int r = 0; r < 2; ++r)
        for (double T : {300.0, 400.0}) set.addNode(-1, T, kTieTriangleKind, -1.0, exchanged.data(), r);
    set.buildSegments(-1);
    const std::vector<double> first = tableShape(*set.table(0));
    const std::vector<double> z = {0.3, 0.4, 0.3};
    std::vector<ADscalar> row = cellRow(120.0, 320.0, z);
    EXPECT_EQ(look(row), 6);

    // The bare sweep of the stand-in, without the moves.
    TieSimplexTables bare(settingsWithLoadFlag(0), &shrinking);
    TieSimplexTableSet* bareSet = nullptr;
    SimplexGeometry* bareGeometry = nullptr;
    bare.getParts(bareSet, bareGeometry);
    std::vector<ADscalar> record = cellRow(120.0, 320.0, z);
    trux_test::captureStdout(kBriefLevel, [&] { ASSERT_EQ(bare.parameterize(record.data(), z.data()), 0); });

    trux_test::captureStdout(kBriefLevel, [&] { EXPECT_EQ(lookup->tabulateComposition(z.data()), 0); });
    ASSERT_EQ(set.tableCount(), 2);
    EXPECT_EQ(tableShape(*set.table(0)), first);
    const std::vector<double> swept = tableShape(*bareSet->table(0));
    const std::vector<double> moved = tableShape(*set.table(1));
    ASSERT_EQ(moved.size(), swept.size());
    EXPECT_NE(moved, swept);
    // The row is given back as the look-up had it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row[sz(L::ZC + i)].value, z[sz(i)]);
}

// The text tables of every table, numbered from 1, read back: the side
// tie-lines of both rows at their pressures, and each row's critical locus.
TEST_F(CSATMultiPhase, TextTablesOfEveryTableAreWrittenAndReadBack)
{
    addAnalyticTable(lookup->tableSet(), flash, {0.05, 0.1, 0.15});
    addAnalyticTable(lookup->tableSet(), flash, {0.05}, {350.0, 355.0, 360.0, 365.0});
    ASSERT_EQ(lookup->writeTextTables(), 2);
    const trux_test::TextTable first = trux_test::readTextTable(trux_test::readFile("SIDE_TLS_1.txt"));
    // 2 rows, 2 temperatures, 3 sides, 3 tie-lines each.
    ASSERT_EQ(first.records.size(), 36u);
    for (const std::vector<double>& r : first.records) {
        ASSERT_EQ(r.size(), 5u + 9u);
        EXPECT_EQ(r[1], r[0] == 0.0 ? 100.0 : 150.0);
        EXPECT_TRUE(r[2] == 300.0 || r[2] == 400.0);
    }
    EXPECT_EQ(trux_test::readTextTable(trux_test::readFile("SIDE_TLS_2.txt")).records.size(), 12u);
    const trux_test::TextTable locus = trux_test::readTextTable(trux_test::readFile("CRIT_LOCUS_2.txt"));
    EXPECT_EQ(locus.header, "# row pressure T_end T_GO T_GW T_OW");
    ASSERT_EQ(locus.records.size(), 2u);
    EXPECT_EQ(locus.records[1], (std::vector<double>{1.0, 150.0, 350.0, 355.0, 360.0, 365.0}));
    EXPECT_EQ(trux_test::readTextTable(trux_test::readFile("CRIT_LOCUS_1.txt")).records[0],
              (std::vector<double>{0.0, 100.0, -1.0, -1.0, -1.0, -1.0}));
}
