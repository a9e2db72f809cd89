// Side tie-lines of a tie-triangle, with the analytic stand-in flash of
// AnalyticSideFlash.h (tie-lines parallel to the edge, their length falling
// linearly beyond it): the traced nodes have negative L in ascending order,
// each with the analytic length at its L, the outermost of length in
// (0.005, 0.05), the edge tie-line at L = -1e-4; a too short first
// tie-line stores the edge tie-line alone; a projection settling at its
// tenth flash hands over to the bisection, at its ninth is accepted; a
// bisection that starts narrower than 1e-4 flashes once at the mean.

#include <iostream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AnalyticSideFlash.h"
#include "CSAT/TieSimplexTables.h"
#include "Input/FluidData.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using trux_test::AnalyticSideFlash;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Tables of one pressure row (100 bar) and temperatures 300 .. 420 K in 13
// nodes, the initial side step `sideStep`; one table holding the mock's
// tie-triangle at 300 K; the working record at 300 K (PRES) and 100 bar
// (TEMP).
struct SideFixture {
    explicit SideFixture(double sideStep = 0.01)
    {
        setCellPropertyLayout(3, 3, 1);
        FluidData fluid;
        fluid.np = 3;
        fluid.nc = 3;
        fluid.csatParameters = {13, 300, 420, 1, 100, 100, 0, 0, sideStep, 5, 0};
        fluid.fillCsatSettings();
        tables = std::make_unique<TieSimplexTables>(fluid.csatSettings, &flash);
        tables->getParts(set, geometry);
        set->addTable();
        record.assign(sz(GlobalCounts::propertyCount), ADscalar());
        record[sz(L::PRES)] = 300.0;
        record[sz(L::TEMP)] = 100.0;
        tables->setRecord(record.data());
        set->addNode(-1, 300.0, kTieTriangleKind, -1.0, flash.triangle.data(), 0);
    }

    // L and tie-line length of every side node of side 0 at 300 K.
    std::vector<std::pair<double, double>> sideNodes()
    {
        std::vector<std::pair<double, double>> nodes;
        const int count = set->countNodes(-1, 300.0, kSideGO, 0);
        for (int k = 0; k < count; ++k) {
            const double* values = nullptr;
            double Lk = 0.0;
            EXPECT_EQ(set->getNode(-1, 300.0, kSideGO, k, values, Lk, 0), 0);
            nodes.emplace_back(Lk, geometry->distance(values, values + 3));
        }
        return nodes;
    }

    AnalyticSideFlash flash;
    std::unique_ptr<TieSimplexTables> tables;
    TieSimplexTableSet* set = nullptr;
    SimplexGeometry* geometry = nullptr;
    std::vector<ADscalar> record;
};

const int kGOOnly[3] = {0, 1, 1};
const int kGOPair[3] = {0, 1, 2};

}  // namespace

// len = 0.7 - 7 s: critical at s = 0.1, beyond the edge (L = -s).  A side
// step of 0.01 lands in the band; one of 0.03 overshoots the critical
// tie-line, is halved and closes the bracket.
TEST(TieSimplexSideTieLines, TracedNodesApproachTheCriticalTieLine)
{
    for (double sideStep : {0.01, 0.03}) {
        SCOPED_TRACE(::testing::Message() << "side step " << sideStep);
        SideFixture f(sideStep);
        ASSERT_EQ(f.tables->traceSideTieLines(-1, 0, -1.0, 300.0, f.flash.triangle.data(), 0, kGOOnly), 0);
        const std::vector<std::pair<double, double>> nodes = f.sideNodes();
        ASSERT_GE(nodes.size(), 3u);
        std::cout << "side nodes (L, length):";
        for (const auto& n : nodes) std::cout << " (" << n.first << ", " << n.second << ")";
        std::cout << "\n";
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            EXPECT_LT(nodes[k].first, 0.0) << k;
            if (k > 0) {
                EXPECT_LE(nodes[k - 1].first, nodes[k].first) << k;
            }
            // The stored length is the analytic length at the stored L.
            EXPECT_NEAR(nodes[k].second, f.flash.a + f.flash.b * nodes[k].first, 1e-9) << k;
        }
        // The outermost node is the near-critical tie-line; the last one is the
        // edge tie-line, 1e-4 beyond the edge.
        EXPECT_GT(nodes.front().second, 0.005);
        EXPECT_LT(nodes.front().second, 0.05);
        EXPECT_NEAR(nodes.back().first, -1e-4, 1e-12);
        // The other sides were not traced.
        EXPECT_EQ(f.set->countNodes(-1, 300.0, kSideGW, 0), 0);
        EXPECT_EQ(f.set->countNodes(-1, 300.0, kSideOW, 0), 0);
        // The record's PRES and TEMP are as before: every flash exchanged them
        // and the fluid saw the pressure in PRES.
        EXPECT_EQ(f.record[sz(L::PRES)].value, 300.0);
        EXPECT_EQ(f.record[sz(L::TEMP)].value, 100.0);
        EXPECT_EQ(f.flash.seenPressure, 100.0);
        EXPECT_EQ(f.flash.seenTemperature, 300.0);
    }
}

// After a cut (mode 1) with no side node at the previous sweep value the
// sides are traced from their edges; GO gets no edge tie-line, GW gets it
// 1e-3 beyond its edge.
TEST(TieSimplexSideTieLines, AfterACutTheGOSideGetsNoEdgeTieLine)
{
    SideFixture f;
    const int goAndGw[3] = {0, 0, 1};
    ASSERT_EQ(f.tables->traceSideTieLines(-1, 0, -1.0, 300.0, f.flash.triangle.data(), 1, goAndGw), 0);
    const std::vector<std::pair<double, double>> go = f.sideNodes();
    ASSERT_GE(go.size(), 3u);
    for (const auto& n : go) EXPECT_LT(n.first, -1e-3);
    const int gw = f.set->countNodes(-1, 300.0, kSideGW, 0);
    ASSERT_GE(gw, 3);
    const double* values = nullptr;
    double last = 0.0;
    ASSERT_EQ(f.set->getNode(-1, 300.0, kSideGW, gw - 1, values, last, 0), 0);
    EXPECT_NEAR(last, -1e-3, 1e-12);
    EXPECT_EQ(f.set->countNodes(-1, 300.0, kSideOW, 0), 0);
}

// Every tie-line shorter than 0.005: the first side step fails, only the
// edge tie-line is stored.
TEST(TieSimplexSideTieLines, TooShortFirstTieLineStoresTheEdgeTieLineAlone)
{
    SideFixture f;
    f.flash.a = 0.004;
    f.flash.b = 0.0;
    ASSERT_EQ(f.tables->traceSideTieLines(-1, 0, -1.0, 300.0, f.flash.triangle.data(), 0, kGOOnly), 0);
    const std::vector<std::pair<double, double>> nodes = f.sideNodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_NEAR(nodes[0].first, -1e-4, 1e-12);
}

// A projection that settles at flash 10 is "not settled" (-2) and the side
// flash bisects; one that settles at flash 9 is accepted.
TEST(TieSimplexSideTieLines, ProjectionSettlingAtTheTenthFlashLeadsToBisection)
{
    for (int settleAt : {9, 10}) {
        SideFixture f;
        f.flash.settleAt = settleAt;
        double trial[3];
        f.flash.centreAt(0, 1, 2, 0.02, trial);
        std::vector<double> start(trial, trial + 3);
        int ssi = 0, newton = 0;
        const int projected = f.tables->projectSideFlash(f.flash.triangle.data(), kGOPair, trial, 0.001, ssi, newton,
                                                         0.5, 0);
        EXPECT_EQ(projected, settleAt == 9 ? 0 : -2) << settleAt;
        EXPECT_EQ(f.flash.calls, settleAt);
        EXPECT_EQ(ssi, 2 * settleAt);  // the counts of every flash add up
        EXPECT_EQ(newton, settleAt);

        SideFixture g;
        g.flash.settleAt = settleAt;
        for (int c = 0; c < 3; ++c) trial[c] = start[sz(c)];
        EXPECT_EQ(g.tables->sideFlash(g.flash.triangle.data(), kGOPair, trial, 0.001, ssi, newton, 0.5, 0), 0);
        // Ten projection flashes, then the bisection's first flash at the
        // bracket's midpoint matches nu_h = 0.5.
        EXPECT_EQ(g.flash.calls, settleAt == 9 ? 9 : 11) << settleAt;
    }
}

// Ends closer than 1e-4: one flash at their mean, its result returned; a
// failing flash gives -1.
TEST(TieSimplexSideTieLines, NarrowBisectionFlashesOnceAtTheMean)
{
    SideFixture f;
    double a[3], b[3];
    f.flash.centreAt(0, 1, 2, 0.02, a);
    f.flash.centreAt(0, 1, 2, 0.02 + 1e-5, b);
    int ssi = 0, newton = 0;
    EXPECT_EQ(f.tables->bisectSideFlash(kGOPair, a, b, 0.001, ssi, newton, 0.5), 0);
    EXPECT_EQ(f.flash.calls, 1);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(f.record[sz(L::ZC + c)].value, 0.5 * (a[c] + b[c]));
    f.flash.failAll = true;
    EXPECT_EQ(f.tables->bisectSideFlash(kGOPair, a, b, 0.001, ssi, newton, 0.5), -1);
}
