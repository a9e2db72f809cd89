// The multisegment well on the dead-oil model: network layout and graphs,
// initial rates, friction against Hagen-Poiseuille and Haaland, hydrostatic
// segment pressures, the one-segment well against the standard well, the
// equations' derivatives against differences, a failed node update,
// energy conservation of the heat exchange, the kinetic term, snapshots,
// report tables and the pressure-stage record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Common/SimulationClock.h"
#include "FiniteDifference.h"
#include "Formulations/ConnectionGraph.h"
#include "Layout/OutputSettings.h"
#include "Wells/StdWell.h"
#include "Wells/WellManager.h"
#include "Wells/WellStateRecord.h"
#include "GenWellTestSupport.h"

namespace {

using namespace genwell_test;
using ovrix::ADscalar;

constexpr int kWater = 0;
constexpr int kOil = 1;
constexpr double kPi = 3.14159265358979323846;

class GenWellTest : public trux_test::TempDirTest {
protected:
    void TearDown() override
    {
        SimulatorData& d = SimulatorData::instance();
        d.wellOptions.wellRateUseSTC = false;
        d.controls.thermal = false;
        OutputSettings::instance().wells = false;
        SimulationClock::dt = 0.0;
        TempDirTest::TearDown();
    }
};

// ---- layout ---------------------------------------------------------------

TEST_F(GenWellTest, NetworkLayoutGraphsAndConnectionModels)
{
    MultisegmentModel m(4, 4, 4);
    m.segments.nodes = {segment(10, 2000, 0.1), segment(10, 2000, 0.1), segment(10, 2010, 0.1),
                        segment(10, 2010, 0.1)};
    m.segments.nodePairs = chain(4);
    m.segments.flowModel = SegmentData::kDriftFluxFlow;
    m.segments.pressureDropFlag1 = SegmentData::kAccelerationPressureDrop;
    m.segments.pressureDropFlag2 = 1;
    // Two perforations at node 1, two at node 2.
    auto w = m.makeWell("M1", kProducerSign, {0, 1, 2, 3}, {2000, 2000, 2010, 2010}, {1, 1, 1, 1}, {1, 1, 2, 2},
                        {control(kBhpControl, -1, 0, 150), shut()});
    captureLog(0, [&] { m.initialize(*w); });

    EXPECT_EQ(w->blockCount, 4);
    EXPECT_EQ(w->connectionCount, 4);
    EXPECT_EQ(w->unknownCount, 4 * 2 + 4);
    EXPECT_EQ(w->equationCount, 4 * 2 + 4);
    EXPECT_EQ(w->flashPointCount, 6);
    EXPECT_EQ(w->blockGraph->rowStart, (std::vector<int>{0, 1, 3, 5, 6}));
    EXPECT_EQ(w->blockGraph->neighbours, (std::vector<int>{1, 0, 2, 1, 3, 2}));
    EXPECT_EQ(w->connectionGraph->rowStart, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(w->connectionEndBlocks, (std::vector<int>{0, 0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(w->connectionEndConnections, (std::vector<int>{0, 1, 1, 2, 2, 3, 3}));
    // HFA: every connection couples with its ends' perforated cells.
    EXPECT_EQ(w->couplingCells, (std::vector<int>{0, 1, 0, 1, 2, 3, 2, 3}));
    EXPECT_EQ(w->couplingConnections, (std::vector<int>{1, 1, 2, 2, 2, 2, 3, 3}));
    EXPECT_EQ(w->nodePerforations, (std::vector<std::vector<int>>{{}, {0, 1}, {2, 3}, {}}));

    // The head connection and the level tubing pairs keep the homogeneous
    // model; the pair at two depths drifts.
    EXPECT_EQ(dynamic_cast<DriftFluxConnection*>(w->connections[0]), nullptr);
    EXPECT_EQ(dynamic_cast<DriftFluxConnection*>(w->connections[1]), nullptr);
    EXPECT_NE(dynamic_cast<DriftFluxConnection*>(w->connections[2]), nullptr);
    EXPECT_EQ(dynamic_cast<DriftFluxConnection*>(w->connections[3]), nullptr);

    // Geometry of a tubing node.
    const WellNode& n = *w->nodes[0];
    EXPECT_DOUBLE_EQ(n.area, kPi * 0.01 / 4.0);
    EXPECT_DOUBLE_EQ(n.hydraulicDiameter, 0.1);
    EXPECT_DOUBLE_EQ(n.volume, 10.0 * kPi * 0.01 / 4.0);
    EXPECT_EQ(m.nodeRow(0)[L::PV].value, n.volume);

    // HFAV: no coupling pairs.
    MultisegmentModel m2(4, 4, 4);
    m2.segments = m.segments;
    m2.segments.pressureDropFlag1 = 3;
    auto w2 = m2.makeWell("M2", kProducerSign, {0, 1, 2, 3}, {2000, 2000, 2010, 2010}, {1, 1, 1, 1}, {1, 1, 2, 2},
                          {control(kBhpControl, -1, 0, 150), shut()});
    captureLog(0, [&] { m2.initialize(*w2); });
    EXPECT_TRUE(w2->couplingCells.empty());
}

TEST_F(GenWellTest, AnnulusGeometryAndTransitionSlope)
{
    SegmentRecord s = segment(20, 2000, 0.1, 1e-4);
    s.flowPath = SegmentRecord::kAnnulus;
    s.outerDiameter = 0.3;
    MultisegmentModel m(1, 1, 1);
    m.segments.nodes = {s};
    m.segments.nodePairs = chain(1);
    auto w = m.makeWell("A1", kProducerSign, {0}, {2000}, {1}, {0}, {control(kBhpControl, -1, 0, 150), shut()});
    captureLog(0, [&] { m.initialize(*w); });
    const WellNode& n = *w->nodes[0];
    EXPECT_DOUBLE_EQ(n.hydraulicDiameter, 0.2);
    EXPECT_DOUBLE_EQ(n.area, kPi * (0.09 - 0.01) / 4.0);
    // The transition line meets Haaland's factor at Re = 4000.
    const double haaland = 1.0 / std::pow(-3.6 * std::log10(std::pow(1e-4 / 0.2 / 3.7, 10.0 / 9.0) + 6.9 / 4000.0), 2);
    EXPECT_NEAR(0.008 + 2000.0 * n.frictionTransitionSlope, haaland, 1e-15);
}

TEST_F(GenWellTest, SegmentWithoutDiameterIsRefused)
{
    MultisegmentModel m(1, 2, 2);
    // Segment 2 was declared by the segment count but no row described it.
    m.segments.nodes = {segment(10, 2000, 0.1), SegmentRecord()};
    m.segments.nodePairs = chain(2);
    auto w = m.makeWell("Z1", kProducerSign, {0}, {2000}, {1}, {0}, {control(kBhpControl, -1, 0, 150), shut()});
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            m.initialize(*w);
        },
        testing::ExitedWithCode(1), literal("Well Z1: segment 2 has no positive flow diameter (WELSEGS). Exit...\n"));
}

// ---- initial rates ----------------------------------------------------------

TEST_F(GenWellTest, InitialRatesCarryEachNodesInflowTowardsTheHead)
{
    MultisegmentModel m(2, 2, 2);
    m.segments.nodes = {segment(10, 2000, 0.1), segment(10, 2000, 0.05)};
    m.segments.nodePairs = chain(2);
    auto w = m.makeWell("P1", kProducerSign, {0, 1}, {2000, 2000}, {1, 1}, {0, 1},
                        {control(kBhpControl, -1, 0, 150), shut()});
    captureLog(0, [&] { m.initialize(*w); });
    w->perforationPhaseFlow(0, 0) = 0.25;
    w->perforationPhaseFlow(0, 1) = 0.75;
    w->perforationPhaseFlow(1, 0) = 1.0;
    w->perforationPhaseFlow(1, 1) = 2.0;
    w->initializeConnectionRates();
    // Node 1 (degree 1) sends its 3 to node 0, which sends 1 + 3 to the
    // head, whatever the areas.
    EXPECT_DOUBLE_EQ(m.connectionRow(1)[L::QM].value, 3.0);
    EXPECT_DOUBLE_EQ(m.connectionRow(0)[L::QM].value, 4.0);
    for (int p = 0; p < kPhases; ++p) {
        EXPECT_DOUBLE_EQ(m.connectionRow(1)[L::QP + p].value, 3.0 * m.nodeRow(1)[L::SAT + p].value);
        EXPECT_DOUBLE_EQ(m.connectionRow(0)[L::QP + p].value, 4.0 * m.nodeRow(0)[L::SAT + p].value);
    }
}

TEST_F(GenWellTest, RateControlledProducerStartsBetweenLimitAndCellPressure)
{
    MultisegmentModel m(1, 2, 2);
    m.cells[0] = {100.0, 0.3, 2000.0};
    m.refreshCells();
    m.segments.nodes = {segment(10, 1990, 0.1, 1e-4, 0.0), segment(10, 2000, 0.1, 1e-4, 0.0)};
    m.segments.nodePairs = chain(2);
    // 0.9 x 100 plus the head from node 1 up to node 0 is below the limit
    // of 95: the start is the midpoint.
    auto w = m.makeWell("P1", kProducerSign, {0}, {2000}, {1}, {1},
                        {control(kOilRateControl, kBhpControl, 10, 95), control(kBhpControl, kOilRateControl, 10, 95),
                         shut()});
    captureLog(0, [&] { m.initialize(*w); });
    const double g = m.fluid->gravity;
    // The mobility-weighted mass density of the cell's phases.
    const ADscalar* c = m.cellRow(0);
    const double lw = c[L::MOBILITY].value, lo = c[L::MOBILITY + 1].value;
    const double rho = (lw * c[L::MASS_DENSITY].value + lo * c[L::MASS_DENSITY + 1].value) / (lw + lo);
    EXPECT_NEAR(w->bhp().value, (95.0 + 100.0 + g * rho * (1990.0 - 2000.0)) / 2.0, 1e-12);
}

// ---- pressure drops -----------------------------------------------------------

struct FrictionCase {
    const char* what;
    double diameter;
    double rate;
    bool laminar;
};

// A horizontal well of four 100 m segments producing pure oil from its toe
// at a given oil rate; friction on, no accumulation.
void checkHorizontalFriction(const FrictionCase& fc)
{
    MultisegmentModel m(1, 4, 4);
    m.cells[0] = {250.0, 0.0, 2000.0};
    m.refreshCells();
    const double D = fc.diameter;
    const double roughness = 1e-3 * D;
    for (int i = 0; i < 4; ++i) m.segments.nodes.push_back(segment(100.0, 2000.0, D, roughness));
    m.segments.nodePairs = chain(4);
    m.segments.pressureDropFlag2 = 1;
    m.segments.accumulation = SegmentData::kNoAccumulation;
    auto w = m.makeWell("H1", kProducerSign, {0}, {2000}, {10.0}, {3},
                        {control(kOilRateControl, kBhpControl, fc.rate, 50), control(kBhpControl, kOilRateControl, fc.rate, 50),
                         shut()});
    captureLog(0, [&] { m.initialize(*w); });
    ASSERT_GT(m.solveWell(*w, 1.0), 0) << fc.what;
    EXPECT_NEAR(w->phaseRatesAtSC[kOil].value, fc.rate, 1e-9 * fc.rate) << fc.what;

    const double area = kPi * D * D / 4.0;
    for (int j = 1; j < 4; ++j) {
        const double q = m.connectionRow(j)[L::QM].value;
        ASSERT_GT(q, 0.0);
        // The upstream node is the `to` end (node j).
        const ADscalar* up = m.nodeRow(j);
        double mu = 0.0;
        m.fluid->phaseProperties[kOil]->computeViscosity(up, mu);
        const double rho = up[L::MASS_DENSITY + kOil].value;
        const double v = q / 86400.0 / area;
        const double re = rho * v * D / (mu * 1e-3);
        const double drop = up[L::PRES].value - m.nodeRow(j - 1)[L::PRES].value;
        double expected = 0.0;
        if (fc.laminar) {
            ASSERT_LT(re, 2000.0) << fc.what;
            // Hagen-Poiseuille: 128 mu L Q / (pi D^4), Pa.
            expected = 128.0 * mu * 1e-3 * 100.0 * (q / 86400.0) / (kPi * std::pow(D, 4)) / 1e5;
        } else {
            ASSERT_GT(re, 4000.0) << fc.what;
            const double f =
                1.0 / std::pow(-3.6 * std::log10(std::pow(roughness / (3.7 * D), 10.0 / 9.0) + 6.9 / re), 2);
            expected = 2.0 * f * 100.0 * rho * v * v / D / 1e5;
        }
        EXPECT_NEAR(drop, expected, 1e-6 * expected) << fc.what << " connection " << j;
        EXPECT_NEAR(w->connections[static_cast<std::size_t>(j)]->frictionDrop.value, drop, 1e-9 * expected);
        EXPECT_EQ(w->connections[static_cast<std::size_t>(j)]->hydrostaticDrop.value, 0.0);
        EXPECT_EQ(w->connections[static_cast<std::size_t>(j)]->accelerationDrop.value, 0.0);
    }
}

TEST_F(GenWellTest, HorizontalLaminarFlowIsHagenPoiseuille)
{
    checkHorizontalFriction({"laminar", 0.02, 2.0, true});
}

TEST_F(GenWellTest, HorizontalTurbulentFlowIsHaaland)
{
    checkHorizontalFriction({"turbulent", 0.1, 500.0, false});
}

TEST_F(GenWellTest, VerticalStaticWellIsHydrostatic)
{
    MultisegmentModel m(1, 4, 4);
    m.cells[0] = {200.0, 0.3, 2030.0};
    m.refreshCells();
    for (int i = 0; i < 4; ++i) m.segments.nodes.push_back(segment(10.0, 2000.0 + 10.0 * i, 0.1, 1e-4, 0.0));
    m.segments.nodePairs = chain(4);
    // Hydrostatic term only; the perforation carries nothing.
    auto w = m.makeWell("V1", kProducerSign, {0}, {2030}, {0.0}, {3}, {control(kBhpControl, -1, 0, 180), shut()});
    captureLog(0, [&] { m.initialize(*w); });
    m.saveOldValues();
    ASSERT_GT(m.solveWell(*w, 1.0), 0);

    const double g = m.fluid->gravity;
    EXPECT_DOUBLE_EQ(m.nodeRow(0)[L::PRES].value, 180.0);
    // Mixture densities from the phase tables at each node's pressure.
    auto mixture = [&](int i) {
        std::vector<ADscalar> r(static_cast<std::size_t>(GlobalCounts::propertyCount));
        for (std::size_t k = 0; k < r.size(); ++k) r[k] = m.nodeRow(i)[k].value;
        double rho = 0.0;
        for (int p = 0; p < kPhases; ++p) {
            m.fluid->table(p).computeCellDensity(r.data(), nullptr);
            rho += r[static_cast<std::size_t>(L::SAT + p)].value * r[static_cast<std::size_t>(L::MASS_DENSITY + p)].value;
        }
        return rho;
    };
    for (int i = 1; i < 4; ++i) {
        const double expected = g * 10.0 * 0.5 * (mixture(i - 1) + mixture(i));
        EXPECT_NEAR(m.nodeRow(i)[L::PRES].value - m.nodeRow(i - 1)[L::PRES].value, expected, 1e-12 * 200.0) << i;
    }
    // Nothing flows.
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.connectionRow(j)[L::QM].value, 0.0, 1e-6) << j;
}

// A shut multisegment well, producer or injector, shut from the start or
// after it has flowed (its list replaced by SHUT, as a later input region
// does), is closed at its head: no perforation flow, nothing in its cells'
// rows, and a head equation that sets the head rate to zero, checked with a
// positive scale.  The well's rates are then exactly zero.
TEST_F(GenWellTest, AShutWellIsClosedAtItsHead)
{
    struct Case {
        const char* what;
        int sign;
        bool shutLater;
        int accumulation;
    };
    const Case cases[] = {
        {"producer shut from the start", kProducerSign, false, SegmentData::kAccumulation},
        {"injector shut from the start", kInjectorSign, false, SegmentData::kAccumulation},
        {"producer shut after flowing", kProducerSign, true, SegmentData::kAccumulation},
        {"injector shut after flowing", kInjectorSign, true, SegmentData::kAccumulation},
        // Closed, the nodes keep what they hold even under NOACCU: their
        // pressures stay determined.
        {"producer shut after flowing, no accumulation", kProducerSign, true, SegmentData::kNoAccumulation},
        {"injector shut from the start, no accumulation", kInjectorSign, false, SegmentData::kNoAccumulation},
    };
    const std::vector<double> z = {0.9, 0.1};
    for (const Case& c : cases) {
        MultisegmentModel m(2, 2, 2);
        m.cells = {{200.0, 0.3, 2000.0}, {205.0, 0.4, 2010.0}};
        m.refreshCells();
        m.segments.nodes = {segment(10, 2000, 0.1), segment(10, 2010, 0.1)};
        m.segments.nodePairs = chain(2);
        m.segments.accumulation = c.accumulation;
        const double target = c.sign == kProducerSign ? 150.0 : 250.0;
        std::vector<WellControl> controls = {shut(z)};
        if (c.shutLater) controls.insert(controls.begin(), control(kBhpControl, -1, 0, target, z));
        auto w = m.makeWell("S1", c.sign, {0, 1}, {2000, 2010}, {1, 1}, {0, 1}, controls);
        captureLog(0, [&] { m.initialize(*w); });
        m.saveOldValues();
        if (c.shutLater) {
            ASSERT_GT(m.solveWell(*w, 1.0), 0) << c.what;
            ASSERT_NE(m.connectionRow(0)[L::QM].value, 0.0) << c.what;
            w->controls = {shut(z)};
            captureLog(0, [&] { w->setActiveControl(&w->controls.front(), true); });
        }
        EXPECT_FALSE(w->isOpen) << c.what;

        const ovrix::ADvector_T residual = m.assemble(*w, 1.0);
        const auto head = static_cast<std::size_t>(m.connectionUnknown(0));
        EXPECT_EQ(residual[head].value, m.connectionRow(0)[L::QM].value) << c.what;
        EXPECT_EQ(residual[head].derivative(head), 1.0) << c.what;
        EXPECT_EQ(residual[head].derivatives.size(), 1u) << c.what;
        EXPECT_EQ(m.scale[head], 1.0) << c.what;

        ASSERT_GT(m.solveWell(*w, 1.0), 0) << c.what;
        for (std::size_t r = 0; r < static_cast<std::size_t>(m.firstWellUnknown()); ++r)
            EXPECT_EQ(m.assemble(*w, 1.0)[r].value, 0.0) << c.what << ", cell row " << r;
        EXPECT_EQ(m.connectionRow(0)[L::QM].value, 0.0) << c.what;
        for (const ADscalar& q : w->perforationPhaseFlows) EXPECT_EQ(q.value, 0.0) << c.what;
        for (const ADscalar& q : w->phaseRatesAtSC) EXPECT_EQ(q.value, 0.0) << c.what;
        EXPECT_GT(w->bhp().value, 100.0) << c.what;
    }
}

// The balance rows of an open well's nodes are measured against what passes
// through them, not only against what they hold: a short segment carrying a
// large stream holds a few millionths of what flows through it, and against
// that the round-off of the flows alone exceeds the well tolerance, so that
// a converged well fails its residual test (before, a step of a run with a
// short injector segment was cut for it).  Per case, after the well's own
// Newton solve: every node row's scale is at least the largest connection
// flux of its component through the node, and the scaled residual of every
// row that carries a share of the stream is far below the well tolerance
// (the well's solve converges the pressures and rates, not the traces of a
// component the stream hardly holds).
TEST_F(GenWellTest, NodeRowsAreScaledByTheirThroughput)
{
    struct Case {
        const char* what;
        int sign;
        double length;
        double wi;
        double target;
    };
    const Case cases[] = {
        {"producer, long segments", kProducerSign, 10.0, 1.0, 150.0},
        {"injector, long segments", kInjectorSign, 10.0, 1.0, 250.0},
        {"injector, short segments, large stream", kInjectorSign, 1e-3, 100.0, 300.0},
        {"producer, short segments, large stream", kProducerSign, 1e-3, 100.0, 120.0},
    };
    const std::vector<double> z = {1.0, 0.0};
    const double dt = 1.0;
    for (const Case& c : cases) {
        MultisegmentModel m(2, 2, 2);
        m.cells = {{200.0, 0.3, 2000.0}, {205.0, 0.4, 2010.0}};
        m.refreshCells();
        m.segments.nodes = {segment(c.length, 2000, 0.1), segment(c.length, 2010, 0.1)};
        m.segments.nodePairs = chain(2);
        m.segments.accumulation = SegmentData::kAccumulation;
        auto w = m.makeWell("T1", c.sign, {0, 1}, {2000, 2010}, {c.wi, c.wi}, {0, 1},
                            {control(kBhpControl, -1, 0, c.target, z)});
        captureLog(0, [&] { m.initialize(*w); });
        m.saveOldValues();
        ASSERT_GT(m.solveWell(*w, dt), 0) << c.what;
        const ovrix::ADvector_T residual = m.assemble(*w, dt);

        const int E = GlobalCounts::equationsPerCell;
        double largestFlux = 0.0;
        for (int j = 0; j < m.C; ++j) {
            WellConnection& connection = *w->connections[static_cast<std::size_t>(j)];
            for (int e = 0; e < E; ++e) {
                double flux = 0.0;
                for (int p = 0; p < kPhases; ++p) flux += connection.flux(p, e).value * dt;
                largestFlux = std::max(largestFlux, std::fabs(flux));
                for (int end : {connection.from, connection.to}) {
                    if (end < 0) continue;
                    const auto row = static_cast<std::size_t>(m.nodeUnknown(end, w->equationMap[e]));
                    EXPECT_GE(m.scale[row], std::fabs(flux)) << c.what << ", connection " << j << ", equation " << e;
                }
            }
        }
        ASSERT_GT(largestFlux, 1.0) << c.what;
        for (int i = 0; i < m.N; ++i)
            for (int e = 0; e < E; ++e) {
                const auto row = static_cast<std::size_t>(m.nodeUnknown(i, w->equationMap[e]));
                if (m.scale[row] < 1e-3 * largestFlux) continue;
                EXPECT_LT(std::fabs(residual[row].value) / m.scale[row], 1e-8)
                    << c.what << ", node " << i << ", equation " << e << ": residual " << residual[row].value
                    << ", scale " << m.scale[row];
            }
    }
}

// ---- against the standard well ----------------------------------------------

TEST_F(GenWellTest, OneSegmentGivesTheStandardWellsRates)
{
    for (bool atStandardConditions : {true, false}) {
        MultisegmentModel m(1, 1, 1, false, 1);
        SimulatorData::instance().wellOptions.wellRateUseSTC = atStandardConditions;
        m.cells[0] = {220.0, 0.4, 2000.0};
        m.refreshCells();
        m.segments.nodes = {segment(1.0, 2000.0, 0.1)};
        m.segments.nodePairs = chain(1);
        m.segments.accumulation = SegmentData::kNoAccumulation;
        const std::vector<WellControl> controls = {control(kBhpControl, -1, 0, 180), shut()};
        auto gen = m.makeWell("G", kProducerSign, {0}, {2000}, {12.0}, {0}, controls);
        captureLog(0, [&] { m.initialize(*gen); });
        ASSERT_GT(m.solveWell(*gen, 1.0), 0);

        auto standard = makeWell("S", kProducerSign, {0}, {2000}, {12.0}, controls, 2000.0);
        captureLog(0, [&] {
            standard->initialize(m.nb + m.N, 0, &m.levels, &m.oldValues, m.formulation.get(), *m.fluid, false);
        });
        standard->computeProperties();

        for (int p = 0; p < kPhases; ++p) {
            EXPECT_DOUBLE_EQ(gen->perforationPhaseFlow(0, p).value, standard->perforationPhaseFlow(0, p).value);
            const double s = standard->phaseRatesAtSC[static_cast<std::size_t>(p)].value;
            const double g = gen->phaseRatesAtSC[static_cast<std::size_t>(p)].value;
            if (atStandardConditions) {
                EXPECT_NEAR(g, s, 1e-10 * std::fabs(s)) << p;
            } else {
                // Volumes at the node's and at the cell's conditions: the
                // same moles.
                const double nodeDensity = m.nodeRow(0)[L::DENSITY + p].value;
                const double cellDensity = m.cellRow(0)[L::DENSITY + p].value;
                EXPECT_NEAR(g * nodeDensity, s * cellDensity, 1e-10 * std::fabs(s * cellDensity)) << p;
                EXPECT_EQ(g, m.connectionRow(0)[L::QP + p].value);
            }
        }
    }
}

// ---- derivatives ----------------------------------------------------------------

struct DerivativeCase {
    const char* what;
    int flowModel;
    int sign;
};

void checkDerivatives(const DerivativeCase& dc)
{
    MultisegmentModel m(3, 3, 3);
    m.cells = {{230.0, 0.3, 2020.0}, {240.0, 0.4, 2045.0}, {250.0, 0.5, 2055.0}};
    m.refreshCells();
    m.segments.nodes = {segment(30, 2000, 0.05, 1e-4, 0.8), segment(30, 2020, 0.05, 1e-4, 0.7),
                        segment(40, 2050, 0.05, 1e-4, 0.5)};
    m.segments.nodePairs = chain(3);
    m.segments.flowModel = dc.flowModel;
    m.segments.pressureDropFlag1 = SegmentData::kAccelerationPressureDrop;
    m.segments.pressureDropFlag2 = 1;
    const bool producer = dc.sign == kProducerSign;
    const std::vector<double> z = {0.9, 0.1};
    std::vector<WellControl> controls;
    if (producer)
        controls = {control(kOilRateControl, kBhpControl, 30, 50, z), control(kBhpControl, kOilRateControl, 30, 50, z),
                    shut(z)};
    else
        controls = {control(kBhpControl, -1, 0, 300, z), shut(z)};
    auto w = m.makeWell("D1", dc.sign, {0, 1, 2}, {2020, 2045, 2055}, {5.0, 4.0, 6.0}, {1, 2, 2}, controls);
    captureLog(0, [&] { m.initialize(*w); });
    m.saveOldValues();
    // Away from the start of the step, so the accumulation counts.
    for (int i = 0; i < m.N; ++i) {
        m.nodeRow(i)[L::PRES].value += 0.3 * (i + 1);
        m.nodeRow(i)[L::SAT].value += 0.01;
    }
    const double dt = 0.5;

    // Every unknown as a reference to its value.
    std::vector<std::function<double&()>> unknowns(static_cast<std::size_t>(m.totalUnknowns()));
    for (int c = 0; c < m.nb; ++c) {
        unknowns[static_cast<std::size_t>(2 * c)] = [&m, c]() -> double& { return m.cells[static_cast<std::size_t>(c)].pressure; };
        unknowns[static_cast<std::size_t>(2 * c + 1)] = [&m, c]() -> double& {
            return m.cells[static_cast<std::size_t>(c)].waterSaturation;
        };
    }
    for (int i = 0; i < m.N; ++i) {
        unknowns[static_cast<std::size_t>(m.nodeUnknown(i, 0))] = [&m, i]() -> double& { return m.nodeRow(i)[L::PRES].value; };
        unknowns[static_cast<std::size_t>(m.nodeUnknown(i, 1))] = [&m, i]() -> double& { return m.nodeRow(i)[L::SAT].value; };
    }
    for (int j = 0; j < m.C; ++j)
        unknowns[static_cast<std::size_t>(m.connectionUnknown(j))] = [&m, j]() -> double& {
            return m.connectionRow(j)[L::QM].value;
        };

    auto evaluate = [&]() {
        m.refreshCells();
        ovrix::ADvector_T r = m.assemble(*w, dt);
        std::vector<double> values(r.size());
        for (std::size_t k = 0; k < r.size(); ++k) values[k] = r[k].value;
        return values;
    };
    m.refreshCells();
    ovrix::ADvector_T base = m.assemble(*w, dt);
    for (int j = 0; j < m.C; ++j) ASSERT_GT(std::fabs(m.connectionRow(j)[L::QM].value), 1e-3) << dc.what << " " << j;

    int coupled = 0;
    for (std::size_t g = 0; g < unknowns.size(); ++g) {
        double& x = unknowns[g]();
        const double saved = x;
        const double h = 1e-6 * std::max(1.0, std::fabs(saved));
        x = saved + h;
        const std::vector<double> plus = evaluate();
        x = saved - h;
        const std::vector<double> minus = evaluate();
        x = saved;
        for (std::size_t r = 0; r < base.size(); ++r) {
            const double fd = (plus[r] - minus[r]) / (2.0 * h);
            const double ad = base[r].derivative(g);
            EXPECT_TRUE(trux_test::matchesDifference(ad, fd, 1e-5)) << dc.what << ": row " << r << ", unknown " << g;
            if (std::fabs(fd) > 1e-6) ++coupled;
        }
    }
    // The cells, nodes and rates are coupled (about 80 of the 15 x 15
    // entries), so the comparison is not a vacuous one.
    EXPECT_GT(coupled, 70) << dc.what;
}

TEST_F(GenWellTest, DerivativesMatchDifferences)
{
    const DerivativeCase cases[] = {
        {"homogeneous producer", SegmentData::kHomogeneousFlow, kProducerSign},
        {"drift-flux producer", SegmentData::kDriftFluxFlow, kProducerSign},
        {"homogeneous injector", SegmentData::kHomogeneousFlow, kInjectorSign},
        {"drift-flux injector", SegmentData::kDriftFluxFlow, kInjectorSign},
    };
    for (const DerivativeCase& c : cases) checkDerivatives(c);
}

// ---- a failed node update ---------------------------------------------------------

// The dead-oil formulation whose status update can be made to fail; it
// records the statuses it is asked to apply.
class FailingFormulation : public DeadOilFormulation {
public:
    double updatePhaseStatus(ADscalar* row, int cell, int* status, Fluid* fluid, bool force) const override
    {
        if (fail) {
            *status = -1;
            return -1.0;
        }
        return DeadOilFormulation::updatePhaseStatus(row, cell, status, fluid, force);
    }
    void applyStatus(ADscalar* row, int cell, int status, Fluid* fluid) const override
    {
        applied.push_back(status);
        DeadOilFormulation::applyStatus(row, cell, status, fluid);
    }
    bool fail = false;
    mutable std::vector<int> applied;
};

TEST_F(GenWellTest, FailedNodeStatusKeepsThePreviousStatus)
{
    MultisegmentModel m(1, 2, 2);
    m.formulation = std::make_unique<FailingFormulation>();
    auto& f = static_cast<FailingFormulation&>(*m.formulation);
    m.segments.nodes = {segment(10, 2000, 0.1), segment(10, 2000, 0.1)};
    m.segments.nodePairs = chain(2);
    auto w = m.makeWell("F1", kProducerSign, {0}, {2000}, {1}, {1}, {control(kBhpControl, -1, 0, 150), shut()});
    captureLog(0, [&] { m.initialize(*w); });
    w->computeProperties();
    std::vector<Well*> list = {w.get()};
    WellManager manager(&list);
    manager.saveWellStates();

    const double p0 = m.nodeRow(0)[L::PRES].value;
    const double q1 = m.connectionRow(1)[L::QM].value;
    std::vector<double> update(static_cast<std::size_t>(m.totalUnknowns()), 0.0);
    update[static_cast<std::size_t>(m.nodeUnknown(0, 0))] = 1.0;
    update[static_cast<std::size_t>(m.connectionUnknown(1))] = 1.0;
    f.fail = true;
    f.applied.clear();
    VariableUpdate result = VariableUpdate::Unchanged;
    const std::string log = captureLog(3, [&] { result = manager.updateAllWells(update.data()); });
    EXPECT_EQ(result, VariableUpdate::Failed);
    EXPECT_NE(log.find("Well: F1, segment: 0, status: 2 --> -1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Well: F1, segment: 0, FAIL to define status"), std::string::npos) << log;
    // The rows, the statuses and the rates are the old ones; the rollback
    // applied the nodes' own statuses.
    EXPECT_EQ(w->blockStatus, (std::vector<std::int32_t>{kBothPhases, kBothPhases}));
    EXPECT_EQ(m.nodeRow(0)[L::PRES].value, p0);
    EXPECT_EQ(m.connectionRow(1)[L::QM].value, q1);
    EXPECT_EQ(f.applied, (std::vector<int>{kBothPhases, kBothPhases}));

    // A rejected row (negative pressure) keeps the node as it was as well.
    f.fail = false;
    update.assign(update.size(), 0.0);
    update[static_cast<std::size_t>(m.nodeUnknown(1, 0))] = 1e6;
    const std::string rejected = captureLog(1, [&] { result = w->updateVariables(update.data()); });
    EXPECT_EQ(result, VariableUpdate::Failed);
    EXPECT_NE(rejected.find("Well: F1, segment: 1, pres = "), std::string::npos) << rejected;
    EXPECT_EQ(m.nodeRow(0)[L::PRES].value, p0);
}

// ---- heat and kinetic energy -------------------------------------------------------

TEST_F(GenWellTest, HeatExchangeConservesEnergy)
{
    MultisegmentModel m(2, 2, 2, true);
    m.temperature = {360.0, 340.0};
    m.poreVolume = {100.0, 300.0};
    m.refreshCells();
    const int E = GlobalCounts::equationsPerCell;
    const int V = GlobalCounts::unknownsPerCell;
    const int nc = GlobalCounts::nc;
    ASSERT_EQ(E, 3);
    SegmentRecord top = segment(10, 2000, 0.1);
    top.temperature = 300.0;
    top.auxiliaryValue = 5.0;
    SegmentRecord bottom = segment(10, 2000, 0.1);
    bottom.auxiliaryValue = 5.0;
    m.segments.nodes = {top, bottom};
    m.segments.nodePairs = chain(2);
    m.segments.accumulation = SegmentData::kNoAccumulation;
    // Node 1 has both perforations; they carry nothing.
    auto w = m.makeWell("T1", kProducerSign, {0, 1}, {2000, 2000}, {0, 0}, {1, 1},
                        {control(kBhpControl, -1, 0, 150), shut()});
    captureLog(0, [&] { m.initialize(*w); });
    ASSERT_NE(w->thermalProperties(), nullptr);
    const double dt = 2.0;
    ovrix::ADvector_T r = m.assemble(*w, dt);

    const double coefficient = -kPi * 0.1 * 5.0 * 10.0;
    const double t0 = m.nodeRow(0)[L::TEMP].value;
    const double t1 = m.nodeRow(1)[L::TEMP].value;
    const double mean = (360.0 * 100.0 + 340.0 * 300.0) / 400.0;
    EXPECT_NEAR(w->nodes[0]->heatExchange.value, coefficient * (t0 - 300.0), 1e-12);
    EXPECT_NEAR(w->nodes[1]->heatExchange.value, coefficient * (t1 - mean), 1e-12);
    // Each cell gives up its own share ...
    EXPECT_NEAR(r[static_cast<std::size_t>(nc)].value, -dt * coefficient * 0.25 * (t1 - 360.0), 1e-9);
    EXPECT_NEAR(r[static_cast<std::size_t>(V + nc)].value, -dt * coefficient * 0.75 * (t1 - 340.0), 1e-9);
    // ... so that the energy rows add up to what the surroundings of the
    // unperforated node give.
    double total = 0.0;
    for (int b = 0; b < m.nb + m.N; ++b) total += r[static_cast<std::size_t>(b * V + nc)].value;
    EXPECT_NEAR(total, dt * w->nodes[0]->heatExchange.value, 1e-9);

    // The kinetic energy of a connection's flux: v^2 / 2 with v in m/s.
    m.connectionRow(1)[L::QM].value = -50.0;
    w->computeProperties();
    const WellConnection& c = *w->connections[1];
    const double area = w->nodes[0]->area;
    for (int p = 0; p < kPhases; ++p) {
        const ADscalar* up = m.nodeRow(0);
        const double qp = m.connectionRow(1)[L::QP + p].value;
        EXPECT_DOUBLE_EQ(qp, -50.0 * up[L::SAT + p].value);
        const double v = qp / (86400.0 * area);
        const double expected = up[L::DENSITY + p].value * qp * (up[L::ENTHALPY + p].value + 0.5 * v * v);
        EXPECT_NEAR(c.flux(p, nc).value, expected, 1e-12 * std::fabs(expected) + 1e-15) << p;
    }
}

// ---- snapshots, report, pressure-stage record -------------------------------------

TEST_F(GenWellTest, SnapshotRestoresWhatTheRecordsDoNotKeep)
{
    MultisegmentModel m(1, 3, 2);
    m.segments.nodes = {segment(10, 2000, 0.1), segment(10, 2000, 0.1), segment(10, 2000, 0.1)};
    m.segments.nodePairs = {{-1, 0}, {0, 1}};
    auto w = m.makeWell("S1", kProducerSign, {0}, {2000}, {1}, {1}, {control(kBhpControl, -1, 0, 150), shut()});
    captureLog(0, [&] { m.initialize(*w); });
    w->computeProperties();
    WellStateRecord record;
    w->saveState(record);
    ASSERT_EQ(record.vDoubleData.size(), 2u * 2 + 2 + 1 + 2);
    EXPECT_EQ(record.vPressures, (std::vector<double>{m.nodeRow(0)[L::PRES].value}));
    ASSERT_EQ(record.vTemperatures.size(), 3u);
    EXPECT_EQ(record.vDoubleData[6], w->oilReferenceDensity);
    EXPECT_EQ(record.vDoubleData[7], m.connectionRow(0)[L::QM].value);
    EXPECT_EQ(record.vDoubleData[8], m.connectionRow(1)[L::QM].value);

    const double t1 = m.nodeRow(1)[L::TEMP].value;
    const double rho2 = w->nodes[2]->mixtureDensity.value;
    const double q1 = m.connectionRow(1)[L::QM].value;
    const double oil = w->oilReferenceDensity;
    m.nodeRow(1)[L::TEMP].value = 1.0;
    w->nodes[2]->mixtureDensity.value = 2.0;
    m.connectionRow(1)[L::QM].value = 3.0;
    w->oilReferenceDensity = 4.0;
    w->restoreState(record, 0);
    EXPECT_EQ(m.nodeRow(1)[L::TEMP].value, t1);
    EXPECT_EQ(w->nodes[2]->mixtureDensity.value, rho2);
    EXPECT_EQ(m.connectionRow(1)[L::QM].value, q1);
    EXPECT_EQ(w->oilReferenceDensity, oil);

    WellStateRecord wrong = record;
    wrong.vDoubleData.pop_back();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            w->restoreState(wrong, 0);
        },
        testing::ExitedWithCode(1),
                literal("Well state record of well S1 does not fit the well: vDoubleData has 8 entries, 9 expected. "
                        "Exit...\n"));
}

TEST_F(GenWellTest, ReportTables)
{
    Logger::instance().referenceName() = "CASE";
    Logger::instance().setLogName();
    MultisegmentModel m(1, 2, 2);
    OutputSettings::instance().wells = true;
    m.segments.nodes = {segment(10, 2000, 0.1), segment(10, 2000, 0.1)};
    m.segments.nodePairs = chain(2);
    auto w = m.makeWell("R1", kProducerSign, {0}, {2000}, {1}, {1}, {control(kBhpControl, -1, 0, 150), shut()});
    captureLog(0, [&] { m.initialize(*w); });
    ASSERT_GE(w->reportFile, 0);
    w->computeProperties();
    w->writeReport(1.5);
    Logger::instance().closeAll(false);
    std::istringstream lines(trux_test::readFile("CASE.sim.GenWell_R1.txt"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Time = 1.5");
    std::getline(lines, line);
    EXPECT_EQ(line, "  NODE           p          S0          S1          Z0          Z1  STAT");
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 6), "     1");
    EXPECT_EQ(line.substr(line.size() - 6), "     2");
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line, " NODE0 NODE1          QM         QP0         QP1");
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 12), "     0     1");
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 12), "     1     2");
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 8), " PERF_NB");

    w->reportFile = -1;
    w->writeReport(2.0);
}

// What the multisegment well hands its handler for the pressure stage: the
// control row weighted into moles of the stream (DENSITY / NU of the
// control's phase) under a flowing rate control, 1 for a step of length 0,
// and the control row alone under BHP control or a rate control without
// flow.
TEST_F(GenWellTest, ControlRowWeight)
{
    MultisegmentModel m(2, 2, 2);
    m.segments.nodes = {segment(10, 2000, 0.1), segment(10, 2000, 0.1)};
    m.segments.nodePairs = chain(2);
    auto w = m.makeWell("X1", kProducerSign, {0, 1}, {2000, 2000}, {1, 1}, {0, 1},
                        {control(kOilRateControl, kBhpControl, 10, 50), control(kBhpControl, kOilRateControl, 10, 50),
                         shut()});
    captureLog(0, [&] { m.initialize(*w); });
    w->computeProperties();
    ASSERT_GT(std::fabs(w->phaseRatesAtSC[kOil].value), 1e-8);
    // A stream whose oil weighs 3 per 2 volumes.
    w->standardConditionRow[L::DENSITY + kOil].value = 3.0;
    w->standardConditionRow[L::NU + kOil].value = 2.0;
    const double flowing = w->phaseRatesAtSC[kOil].value;

    struct Case {
        const char* what;
        int control;
        double oilRate;
        double dt;
        bool controlRowOnly;
        double weight;
    };
    const Case cases[] = {
        {"flowing ORAT", 0, flowing, 0.5, false, 1.5},
        {"flowing ORAT, step of length 0", 0, flowing, 0.0, false, 1.0},
        {"ORAT without flow", 0, 1e-9, 0.5, true, 1.0},
        {"BHP", 1, flowing, 0.5, true, 1.0},
    };
    for (const Case& c : cases) {
        w->activeControl = &w->controls[static_cast<std::size_t>(c.control)];
        w->phaseRatesAtSC[kOil].value = c.oilRate;
        const ControlRowWeight weight = w->controlRowWeight(c.dt);
        EXPECT_EQ(weight.controlRowOnly, c.controlRowOnly) << c.what;
        EXPECT_EQ(weight.weight, c.weight) << c.what;
    }
}

}  // namespace
