// Trust-region treatment on a water-oil run (dead-oil fluid, Corey
// exponent-2 relative permeabilities tabulated every 0.01): the phases, the
// mobile range and the inflection point of the fractional flow against the
// analytic curves; connection records (shallower cell, zero total flux,
// inflections of the connection flux against the analytic flux); per-thread
// evaluation matching a sequential one; and a Newton update of the natural
// formulation stopped at the inflection point.

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include <omp.h>

#include <gtest/gtest.h>

#include "FormulationTestSupport.h"
#include "Fluids/DeadOilFluid.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NaturalVariableFormulation.h"
#include "Formulations/TrustRegionTreatment.h"

using namespace formulation_test;

namespace {

constexpr int kWaterPhase = 0;
constexpr int kOilPhase = 1;
constexpr double kPressure = 150.0;

// SWOF rows: krw = ((Sw - 0.2) / 0.6)^2, krow = ((0.8 - Sw) / 0.6)^2, no
// capillary pressure.
std::vector<double> coreySwof()
{
    std::vector<double> rows;
    for (int i = 0; i <= 60; ++i) {
        const double sw = 0.2 + 0.01 * i;
        const double a = (sw - 0.2) / 0.6;
        rows.insert(rows.end(), {sw, a * a, (1.0 - a) * (1.0 - a), 0.0});
    }
    return rows;
}

// Oil at saturation So in the analytic model: mobilities from the Corey
// curves and the phases' viscosities.
struct Analytic {
    double oilViscosity, waterViscosity;
    double oilMobility(double so) const
    {
        const double a = std::clamp((so - 0.2) / 0.6, 0.0, 1.0);
        return a * a / oilViscosity;
    }
    double waterMobility(double so) const
    {
        const double a = std::clamp((so - 0.2) / 0.6, 0.0, 1.0);
        return (1.0 - a) * (1.0 - a) / waterViscosity;
    }
    double fractionalFlow(double so) const { return oilMobility(so) / (oilMobility(so) + waterMobility(so)); }
    double flux(double so, double u, double dg) const
    {
        const double lo = oilMobility(so), lw = waterMobility(so);
        return lo * (u - dg * lw) / (lo + lw);
    }
    // Saturation of the steepest |slope| of f on [a, b], by fine sampling.
    template <class F>
    static double steepest(F f, double a, double b)
    {
        double best = -1.0, at = a;
        const double h = 1e-5;
        for (double s = a + h; s < b - h; s += 1e-4) {
            const double slope = std::fabs((f(s + h) - f(s - h)) / (2 * h));
            if (slope > best) {
                best = slope;
                at = s;
            }
        }
        return at;
    }
};

class TrustRegionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        deadOilInput(20);
        SimulatorData::instance().fluid.waterOilTable.loadRows(coreySwof());
        fluid_ = std::make_unique<DeadOilFluid>();
        reference_ = cellRow(0.5);
        depths_.assign(20, 1000.0);
        for (int i = 0; i < 20; ++i) depths_[static_cast<size_t>(i)] += 3.0 * i;
        double mu = 0.0;
        fluid_->phaseProperties[kOilPhase]->computeViscosity(reference_.data(), mu);
        analytic_.oilViscosity = mu;
        fluid_->phaseProperties[kWaterPhase]->computeViscosity(reference_.data(), mu);
        analytic_.waterViscosity = mu;
    }

    static std::vector<ADscalar> cellRow(double so)
    {
        std::vector<ADscalar> row = zeroRow();
        row[L::PRES] = kPressure;
        row[L::TEMP] = 350.0;
        row[L::XCP + 0] = 1.0;
        row[L::XCP + 3] = 1.0;
        row[L::SAT + kOilPhase] = so;
        row[L::SAT + kWaterPhase] = 1.0 - so;
        return row;
    }

    // A level-0 store of `cells` rows of the reference state.
    LevelRecord store(int cells) const
    {
        LevelLayout layout;
        const int width = GlobalCounts::propertyCount;
        std::vector<std::int32_t> table(static_cast<size_t>(4 * width), -1);
        layout.setIndicatorTable(static_cast<std::uint64_t>(cells), 4, static_cast<std::uint64_t>(width), table.data());
        LevelRecord record(layout);
        for (int i = 0; i < cells; ++i)
            for (int c = 0; c < width; ++c) record.variables[static_cast<size_t>(i * width + c)] = reference_[static_cast<size_t>(c)];
        return record;
    }

    std::unique_ptr<DeadOilFluid> fluid_;
    std::vector<ADscalar> reference_;
    std::vector<double> depths_;
    Analytic analytic_{};
};

TEST_F(TrustRegionTest, SetupFindsPhasesMobileRangeAndInflection)
{
    TrustRegionTreatment tr(1e-4);
    EXPECT_EQ(tr.saturationStep, 1e-4);
    tr.setupTrustRegions(reference_.data(), fluid_.get(), depths_.data());
    EXPECT_EQ(tr.phases[0], kOilPhase);    // the lighter of the two
    EXPECT_EQ(tr.phases[1], kWaterPhase);  // the heaviest
    EXPECT_NEAR(tr.residualSaturation, 0.2, 1e-9);
    EXPECT_NEAR(tr.maxSaturation, 0.8, 1e-9);
    EXPECT_EQ(tr.searchTolerance, 0.002);
    EXPECT_EQ(tr.cellLists.size(), 20u);
    const double expected = Analytic::steepest([&](double s) { return analytic_.fractionalFlow(s); }, 0.2, 0.8);
    EXPECT_NEAR(tr.inflectionPoint, expected, 0.01);
}

TEST_F(TrustRegionTest, ConnectionRecordsGoToTheShallowerCell)
{
    TrustRegionTreatment tr(1e-4);
    tr.setupTrustRegions(reference_.data(), fluid_.get(), depths_.data());
    LevelRecord cells = store(20);
    // The lighter phase's gravity term above the heavier one's and a small
    // total flux: F has an interior maximum.
    const double gravity[2] = {0.3, 1.3};  // water, oil
    tr.checkConnection(cells, 4, 3, gravity, 0.2);
    ASSERT_EQ(tr.cellLists[3].size(), 1u);  // cell 3 lies above cell 4
    EXPECT_TRUE(tr.cellLists[4].empty());

    // The inflections of the connection flux on both sides of its extremum.
    const TrustRegionPoints& record = tr.cellLists[3][0];
    auto flux = [&](double s) { return analytic_.flux(s, 0.2, -1.0); };
    double extremum = 0.2, best = -1e30;
    for (double s = 0.2; s <= 0.8; s += 1e-5)
        if (flux(s) > best) {
            best = flux(s);
            extremum = s;
        }
    EXPECT_NEAR(record.lowerInflection, Analytic::steepest(flux, 0.2, extremum), 0.01);
    EXPECT_NEAR(record.upperInflection, Analytic::steepest(flux, extremum, 0.8), 0.01);
    ASSERT_GT(extremum, 0.3);
    ASSERT_LT(extremum, 0.7);
    EXPECT_LT(record.lowerInflection, extremum);
    EXPECT_GT(record.upperInflection, extremum);
    // The total flux leaves the shallower cell 3 through the second cell of
    // the connection (4): no reference flux; the bisection stops where
    // u (F - 0) changes sign, here at the start of the mobile range.
    EXPECT_NEAR(record.unitFluxPoint, 0.2 + 0.6 / 1024.0, 1e-12);

    // Equal depths: the second cell; zero total flux: the last bracket
    // below the end of the mobile range.
    tr.clearCellLists();
    EXPECT_EQ(tr.cellLists.size(), 20u);
    EXPECT_TRUE(tr.cellLists[3].empty());
    depths_[7] = depths_[6];
    tr.checkConnection(cells, 6, 7, gravity, 0.0);
    ASSERT_EQ(tr.cellLists[7].size(), 1u);
    const double width = 0.6 / 512.0;
    EXPECT_NEAR(tr.cellLists[7][0].unitFluxPoint, 0.8 - width / 2, 1e-12);
}

// Connections checked by four threads at once, several sharing a shallower
// cell, give the records of a sequential pass.
TEST_F(TrustRegionTest, ThreadsCheckConnectionsOnTheirOwnScratch)
{
    TrustRegionTreatment tr(1e-4);
    tr.setupTrustRegions(reference_.data(), fluid_.get(), depths_.data());
    LevelRecord cells = store(20);
    for (int i = 0; i < 20; ++i) {
        cells.variables[static_cast<size_t>(i * GlobalCounts::propertyCount + L::PRES)] = 100.0 + 10.0 * i;
    }
    struct Link {
        int a, b;
        double gravity[2];
        double u;
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Link> connections;
    for (int k = 0; k < 64; ++k) {
        const int a = static_cast<int>(unit(random) * 19.999), b = (a + 1 + k % 3) % 20;
        connections.push_back({a, b, {0.4 + 0.3 * unit(random), 0.2 * unit(random)}, 4.0 * unit(random) - 2.0});
    }
    auto sorted = [](std::vector<TrustRegionPoints> list) {
        std::sort(list.begin(), list.end(), [](const TrustRegionPoints& x, const TrustRegionPoints& y) {
            return std::tie(x.unitFluxPoint, x.lowerInflection, x.upperInflection) <
                   std::tie(y.unitFluxPoint, y.lowerInflection, y.upperInflection);
        });
        return list;
    };
    for (const Link& c : connections) tr.checkConnection(cells, c.a, c.b, c.gravity, c.u);
    std::vector<std::vector<TrustRegionPoints>> sequential;
    for (const auto& list : tr.cellLists) sequential.push_back(sorted(list));

    ASSERT_GE(omp_get_max_threads(), 1);
    for (int round = 0; round < 3; ++round) {
        tr.clearCellLists();
        const int n = static_cast<int>(connections.size());
#pragma omp parallel for schedule(static) num_threads(std::min(4, omp_get_max_threads()))
        for (int k = 0; k < n; ++k) {
            const Link& c = connections[static_cast<size_t>(k)];
            tr.checkConnection(cells, c.a, c.b, c.gravity, c.u);
        }
        for (size_t i = 0; i < tr.cellLists.size(); ++i) {
            const std::vector<TrustRegionPoints> got = sorted(tr.cellLists[i]);
            ASSERT_EQ(got.size(), sequential[i].size()) << "cell " << i;
            for (size_t r = 0; r < got.size(); ++r) {
                EXPECT_EQ(got[r].unitFluxPoint, sequential[i][r].unitFluxPoint);
                EXPECT_EQ(got[r].lowerInflection, sequential[i][r].lowerInflection);
                EXPECT_EQ(got[r].upperInflection, sequential[i][r].upperInflection);
            }
        }
    }
}

// A Newton step of the natural formulation that would carry the oil
// saturation across the inflection point stops at the band's near edge;
// the water saturation is shortened by the same fraction.
TEST_F(TrustRegionTest, NewtonUpdateIsLimitedAtTheInflectionPoint)
{
    NaturalVariableFormulation f;
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 2);
    TrustRegionTreatment tr(1e-4);
    tr.setupTrustRegions(reference_.data(), fluid_.get(), depths_.data());
    const double w = tr.inflectionPoint;
    ASSERT_GT(w, 0.3);
    ASSERT_LT(w, 0.7);

    std::vector<ADscalar> oldRow = cellRow(w - 0.1);
    std::vector<ADscalar> newRow = oldRow;
    // The Newton solution moves the water saturation (the unknown) down by
    // 0.25; the closure gives the oil its part.
    newRow[L::SAT + kWaterPhase].value -= 0.25;
    f.computeDependentVariables(newRow.data(), 2);
    ASSERT_NEAR(newRow[L::SAT + kOilPhase].value, w + 0.15, 1e-12);
    f.applyTrustRegion(newRow.data(), oldRow.data(), 2, tr.inflectionPoint, tr.cellLists[0], tr.phases[0]);
    EXPECT_NEAR(newRow[L::SAT + kOilPhase].value, w - 0.001, 1e-12);
    EXPECT_NEAR(newRow[L::SAT + kWaterPhase].value, 1.0 - (w - 0.001), 1e-12);

    // A step that stays on one side is left alone.
    newRow = oldRow;
    newRow[L::SAT + kWaterPhase].value -= 0.05;
    f.computeDependentVariables(newRow.data(), 2);
    f.applyTrustRegion(newRow.data(), oldRow.data(), 2, tr.inflectionPoint, tr.cellLists[0], tr.phases[0]);
    EXPECT_NEAR(newRow[L::SAT + kOilPhase].value, w - 0.05, 1e-12);
}

} // namespace
