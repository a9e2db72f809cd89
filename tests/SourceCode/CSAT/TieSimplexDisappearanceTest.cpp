// The disappearance search and the precision flash, with the analytic
// stand-in flash of AnalyticSideFlash.h: the search ends where the side's
// tie-line length (0.7 - 0.00175 T, critical at 400 K) enters [0.005,
// 0.05); a stand-in whose flashes all fail gives -1 (not the sweep value
// the shrinking step stopped at); PRES and TEMP come back unchanged.  The
// precision flash: 11 for critical K-values and for a failed flash, with
// the out arrays untouched; the gas / oil exchange follows the densities
// for three phases and side 0 only.

#include <array>
#include <iostream>
#include <memory>
#include <tuple>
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

// One pressure row (100 bar), temperatures 300 .. 420 K in 13 nodes, one
// table with the tie-triangle at 300 K and, on side 0, the mock's side node
// at s = 0.01; the working record at 300 K and 100 bar.  Length
// 0.7 - 0.00175 T: in [0.005, 0.05) for T in (371.43, 397.14].
struct DisappearanceFixture {
    explicit DisappearanceFixture(double a = 0.7, double c = 0.00175)
    {
        setCellPropertyLayout(3, 3, 1);
        FluidData fluid;
        fluid.np = 3;
        fluid.nc = 3;
        fluid.csatParameters = {13, 300, 420, 1, 100, 100, 0, 0, 0.01, 5, 0};
        fluid.fillCsatSettings();
        flash.a = a;
        flash.b = 0.0;
        flash.c = c;
        tables = std::make_unique<TieSimplexTables>(fluid.csatSettings, &flash);
        tables->getParts(set, geometry);
        set->addTable();
        record.assign(sz(GlobalCounts::propertyCount), ADscalar());
        record[sz(L::PRES)] = 300.0;
        record[sz(L::TEMP)] = 100.0;
        tables->setRecord(record.data());
        set->addNode(-1, 300.0, kTieTriangleKind, -1.0, flash.triangle.data(), 0);
        const std::vector<double> node = flash.sideNode(0, 1, 2, 0.01, 300.0);
        set->addNode(-1, 300.0, kSideGO, -0.01, node.data(), 0);
    }

    AnalyticSideFlash flash;
    std::unique_ptr<TieSimplexTables> tables;
    TieSimplexTableSet* set = nullptr;
    SimplexGeometry* geometry = nullptr;
    std::vector<ADscalar> record;
};

const int kGOPair[3] = {0, 1, 2};

}  // namespace

// Lengths 0.7 - 0.00175 T (the steps land in the band) and 7 - 0.0175 T
// (band (397.14, 399.71] K: a step overshoots the critical 400 K, fails
// and is cut, the bracket closes by halving and growth).
TEST(TieSimplexDisappearance, SearchEndsWhereTheSideTieLineBecomesNearCritical)
{
    for (const auto& [a, c, nearFlag] : {std::tuple{0.7, 0.00175, 0}, std::tuple{0.7, 0.00175, 1},
                                         std::tuple{7.0, 0.0175, 0}, std::tuple{7.0, 0.0175, 1}}) {
        DisappearanceFixture f(a, c);
        double value = -1.0;
        ASSERT_EQ(f.tables->disappearancePressure(-1, kSideGO, 300.0, kGOPair, f.flash.triangle.data(), 5, value, 0,
                                                  nearFlag),
                  0);
        const double length = a - c * value;
        std::cout << "disappearance at " << value << " K, length " << length << ", " << f.flash.calls << " flashes\n";
        EXPECT_GE(length, 0.005) << value;
        EXPECT_LT(length, 0.05) << value;
        EXPECT_EQ(f.record[sz(L::PRES)].value, 300.0);
        EXPECT_EQ(f.record[sz(L::TEMP)].value, 100.0);

        DisappearanceFixture g(a, c);
        double simple = -1.0;
        ASSERT_EQ(g.tables->disappearancePressureSimple(-1, kSideGO, 300.0, kGOPair, g.flash.triangle.data(), 5,
                                                        simple, 0),
                  0);
        EXPECT_GE(a - c * simple, 0.005);
        EXPECT_LT(a - c * simple, 0.05);
    }
}

// Every side flash fails: the step halves below 1e-5 without a single
// tie-line; that is a failure, and the out value is not written.
TEST(TieSimplexDisappearance, SearchWhoseFlashesAllFailReportsFailure)
{
    DisappearanceFixture f;
    f.flash.failAll = true;
    double value = -7.0;
    EXPECT_EQ(f.tables->disappearancePressure(-1, kSideGO, 300.0, kGOPair, f.flash.triangle.data(), 5, value, 0, 0),
              -1);
    EXPECT_EQ(value, -7.0);
    EXPECT_GT(f.flash.calls, 1);
    EXPECT_EQ(f.record[sz(L::PRES)].value, 300.0);
    EXPECT_EQ(f.record[sz(L::TEMP)].value, 100.0);
    EXPECT_EQ(f.tables->disappearancePressureSimple(-1, kSideGO, 300.0, kGOPair, f.flash.triangle.data(), 5, value,
                                                    0),
              -1);
    EXPECT_EQ(value, -7.0);
    // No side node of the pair at the start value: -1 at once.
    f.flash.failAll = false;
    EXPECT_EQ(f.tables->disappearancePressure(-1, kSideGW, 300.0, kGOPair, f.flash.triangle.data(), 5, value, 0, 0),
              -1);
    EXPECT_EQ(value, -7.0);
}

namespace {

struct PrecisionCase {
    int Np;
    int side;
    std::array<double, 3> densities;
    bool swapped;
};

}  // namespace

TEST(TieSimplexPrecisionFlash, GasOilOrderFollowsTheDensityAndConditionsComeBack)
{
    const PrecisionCase cases[] = {
        {3, -1, {0.1, 0.5, 1.0}, false},
        {3, -1, {0.5, 0.1, 1.0}, true},
        {2, kSideGO, {0.5, 0.1, 1.0}, true},
        {2, kSideGO, {0.1, 0.5, 1.0}, false},
        {2, kSideGW, {0.5, 0.1, 0.05}, false},  // never exchanged
        {2, kSideOW, {0.5, 0.1, 0.05}, false},
    };
    for (const PrecisionCase& pc : cases) {
        SCOPED_TRACE(::testing::Message() << "Np " << pc.Np << ", side " << pc.side);
        DisappearanceFixture f;
        f.flash.densities = pc.densities;
        std::vector<ADscalar> record(sz(GlobalCounts::propertyCount));
        record[sz(L::PRES)] = 290.0;  // sweep value (temperature)
        record[sz(L::TEMP)] = 120.0;  // row value (pressure)
        // A feed beyond the side (s = 0.02) or inside the triangle.
        double z[3] = {0.4, 0.35, 0.25};
        if (pc.Np == 2) {
            const int pairs[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
            const int* p = pairs[pc.side];
            f.flash.centreAt(p[0], p[1], p[2], 0.02, z);
        }
        std::vector<double> K(sz((pc.Np - 1) * 3), 1.5);
        std::vector<double> fractions(3, -1.0), compositions(9, -1.0);
        int ssi = 0, newton = 0;
        double error = -3.0;
        ASSERT_EQ(f.tables->precisionFlash(record.data(), pc.Np, pc.side, 310.0, z, K.data(), fractions.data(),
                                           compositions.data(), ssi, newton, error),
                  0);
        EXPECT_EQ(error, 0.0);
        EXPECT_EQ(ssi, 2);
        EXPECT_EQ(newton, 1);
        // The fluid saw the pressure in PRES and the given sweep value as
        // temperature; both columns come back as they were.
        EXPECT_EQ(f.flash.seenPressure, 120.0);
        EXPECT_EQ(f.flash.seenTemperature, 310.0);
        EXPECT_EQ(record[sz(L::PRES)].value, 290.0);
        EXPECT_EQ(record[sz(L::TEMP)].value, 120.0);
        // Handed out in list order, or with the first two exchanged.
        const int lists[4][3] = {{0, 1, 2}, {0, 1, -1}, {0, 2, -1}, {1, 2, -1}};
        const int* list = pc.Np == 3 ? lists[0] : lists[1 + pc.side];
        for (int k = 0; k < pc.Np; ++k) {
            const int from = pc.swapped && k < 2 ? list[1 - k] : list[k];
            EXPECT_EQ(fractions[sz(k)], record[sz(L::NU + from)].value) << k;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(compositions[sz(k * 3 + c)], record[sz(L::XCP + from * 3 + c)].value) << k;
        }
        if (pc.Np == 3) {
            EXPECT_EQ(fractions[0], pc.swapped ? 0.5 : 0.2);
        }
    }
}

// A critical answer (K within a sum of squares of 1e-4 of 1) and a failed
// flash both give 11, writing neither the out arrays nor the error.
TEST(TieSimplexPrecisionFlash, CriticalOrFailedFlashGivesElevenAndWritesNothing)
{
    for (bool fail : {false, true}) {
        DisappearanceFixture f;
        f.flash.a = 0.002;  // a tie-line of length 0.002: K close to 1
        f.flash.c = 0.0;
        f.flash.failAll = fail;
        std::vector<ADscalar> record(sz(GlobalCounts::propertyCount));
        record[sz(L::PRES)] = 290.0;
        record[sz(L::TEMP)] = 120.0;
        double z[3];
        f.flash.centreAt(0, 1, 2, 0.0, z);
        std::vector<double> K(3, 1.5), fractions(2, -1.0), compositions(6, -1.0);
        int ssi = 0, newton = 0;
        double error = -3.0;
        EXPECT_EQ(f.tables->precisionFlash(record.data(), 2, kSideGO, 310.0, z, K.data(), fractions.data(),
                                           compositions.data(), ssi, newton, error),
                  11);
        EXPECT_EQ(error, -3.0);
        for (double v : fractions) EXPECT_EQ(v, -1.0);
        for (double v : compositions) EXPECT_EQ(v, -1.0);
        EXPECT_EQ(record[sz(L::PRES)].value, 290.0);
        EXPECT_EQ(record[sz(L::TEMP)].value, 120.0);
    }
}
