// Reservoir flux terms: the AD Jacobian of the accumulation and flux
// residual against central differences on a heterogeneous grid with gravity
// and capillary pressure, conservation of the flux terms, the same residual
// from 1, 2 and 8 threads, and the upwinding, gravity and phase-presence
// rules on two cells against hand-computed values; the dense flux route
// against the AD route (values, derivatives, thread teams, a pair of cells
// joined twice, a multi-point connection that keeps the AD route) and the
// layout of its cell packs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/LargeArrays.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/FormulationFactory.h"
#include "Formulations/TrustRegionTreatment.h"
#include "ReservoirTestSupport.h"
#include "ResidentMemory.h"
#include "Simulation/DenseFlux.h"
#include "Simulation/ReservoirPotential.h"

using namespace reservoir_test;
using trux_test::residentBytes;

namespace {

// The residual's values.
std::vector<double> values(const ADvariableVector& r)
{
    std::vector<double> v(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) v[k] = r[k].value;
    return v;
}

// Largest derivative magnitude of a scalar.
double largestDerivative(const ADscalar& x)
{
    double m = 0.0;
    for (std::size_t k = 0; k < x.derivatives.size(); ++k)
        for (double v : x.derivatives[k].v) m = std::max(m, std::fabs(v));
    return m;
}

// Central differences of the residual (accumulation, local and flux
// terms) with respect to every unknown against its AD derivatives; the
// model's state is set, the backup holds an earlier state.
void checkJacobian(TestModel& m, int np)
{
    const double dt = 0.5;
    // Gravity and capillary pressure take part.
    double largestGravity = 0.0;
    for (const ADscalar& g : m.reservoir->gravityCoefficients) largestGravity = std::max(largestGravity, std::fabs(g.value));
    ASSERT_GT(largestGravity, 1e-4);
    double largestCapillary = 0.0;
    for (int i = 0; i < m.cells; ++i)
        for (int p = 0; p < np; ++p) largestCapillary = std::max(largestCapillary, std::fabs(m.row(i)[L::PC + p].value));
    ASSERT_GT(largestCapillary, 0.1);

    m.assemble(dt);
    const std::vector<ADscalar> ad(m.residual.begin(), m.residual.end());
    std::vector<double> rowScale(ad.size());
    for (std::size_t r = 0; r < ad.size(); ++r) rowScale[r] = largestDerivative(ad[r]);

    int checked = 0;
    for (int k = 0; k < m.cells; ++k) {
        for (int u = 0; u < m.unknowns; ++u) {
            const int column = m.unknownColumn(k, u);
            if (column < 0) continue;
            const std::uint64_t g = m.unknownIndex(k, u);
            const double h = column == L::PRES ? 1e-4 : 1e-6;
            double& x = m.row(k)[column].value;
            const double x0 = x;
            x = x0 + h;
            m.reservoir->computeAllProperties(nullptr);
            m.assemble(dt);
            const std::vector<double> plus = values(m.residual);
            x = x0 - h;
            m.reservoir->computeAllProperties(nullptr);
            m.assemble(dt);
            const std::vector<double> minus = values(m.residual);
            x = x0;
            for (std::size_t r = 0; r < ad.size(); ++r) {
                const double fd = (plus[r] - minus[r]) / (2.0 * h);
                EXPECT_NEAR(ad[r].derivative(g), fd, 1e-6 * rowScale[r] + 1e-9)
                    << "residual " << r << ", cell " << k << ", unknown " << u;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, m.cells * np);
}

void checkJacobianAgainstDifferences(int np, double miscibility)
{
    addIrregularConnections(setupInput(np, 4, 3, 2));
    SimulatorData::instance().controls.diffusion = true;
    SimulatorData::instance().fluid.diffusionCoefficients.assign(static_cast<std::size_t>(np) * np, 0.0);
    for (int k = 0; k < np * np; ++k) SimulatorData::instance().fluid.diffusionCoefficients[k] = 0.1 + 0.05 * k;
    useThreads(2);
    TestModel m;
    m.immiscible->miscibility = miscibility;
    m.setState(-3.0);
    m.saveBackup();
    m.setState(0.0);
    checkJacobian(m, np);
}

// Values and derivatives (with respect to every unknown) of a residual.
struct Snapshot {
    std::vector<double> value;
    std::vector<std::vector<double>> derivative;
};

// Slightly miscible phases, a backup of one state and a current state apart
// from it, so that the assembly sees accumulation and flux terms.
void setMiscibleStateWithBackup(TestModel& m)
{
    m.immiscible->miscibility = 0.05;
    m.setState(-2.0);
    m.saveBackup();
    m.setState(0.0);
}

Snapshot assembleWithThreads(int np, int threads)
{
    useThreads(threads);
    TestModel m;
    setMiscibleStateWithBackup(m);
    m.assemble(0.25);
    EXPECT_EQ(static_cast<int>(m.reservoir->threadCells.size()), threads);
    Snapshot s;
    const std::uint64_t unknowns = static_cast<std::uint64_t>(m.cells) * np;
    for (const ADscalar& r : m.residual) {
        s.value.push_back(r.value);
        std::vector<double> d(unknowns);
        for (std::uint64_t g = 0; g < unknowns; ++g) d[g] = r.derivative(g);
        s.derivative.push_back(d);
    }
    return s;
}

}  // namespace

// Immiscible phases (constant compositions) and phases of every component
// (compositions depending on pressure, diffusion terms that do not vanish).
TEST(ReservoirFluxTest, TwoPhaseResidualJacobianMatchesFiniteDifferences)
{
    checkJacobianAgainstDifferences(2, 0.0);
    checkJacobianAgainstDifferences(2, 0.05);
}

TEST(ReservoirFluxTest, ThreePhaseResidualJacobianMatchesFiniteDifferences)
{
    checkJacobianAgainstDifferences(3, 0.0);
    checkJacobianAgainstDifferences(3, 0.05);
}

// The same with the dead-oil formulation and fluid of the program.
TEST(ReservoirFluxTest, DeadOilFormulationResidualJacobianMatchesFiniteDifferences)
{
    addIrregularConnections(setupInput(2, 4, 3, 2));
    useThreads(2);
    TestModel m(createFormulation(kDeadOilFormulation));
    ASSERT_EQ(m.unknowns, 2);
    m.reservoir->initializeAllProperties(m.row(0));
    for (int i = 0; i < m.cells; ++i) ASSERT_EQ(m.status[0][i], 2);
    // As the model does after the initial state: the unknowns are numbered.
    m.levels.initialize(m.status);
    m.setState(-3.0);
    m.saveBackup();
    m.setState(0.0);
    checkJacobian(m, 2);
}

namespace {

// Gravity terms, potentials and total of a connection from the rows.
struct ConnectionTerms {
    std::vector<double> gravity;
    std::vector<double> potential;
    double total = 0.0;
};

ConnectionTerms connectionTerms(TestModel& m, int j)
{
    const int np = GlobalCounts::np;
    const Connection& c = SimulatorData::instance().grid.connections[static_cast<std::size_t>(j)];
    const ADscalar* r[2] = {m.row(c.cells[0]), m.row(c.cells[1])};
    const double g = m.reservoir->gravityCoefficients[static_cast<std::size_t>(j)].value;
    ConnectionTerms t;
    for (int p = 0; p < np; ++p) {
        const double gravity = 0.5 * (r[0][L::MASS_DENSITY + p].value + r[1][L::MASS_DENSITY + p].value) * g;
        double a = gravity;
        // Phase pressures: Po + Pcgo for gas, Po - Pc for the others.
        const double s = p == gasPhaseIndex ? 1.0 : -1.0;
        for (int k = 0; k < c.size; ++k)
            a += c.transCoefficients[k].value * (m.row(c.cells[k])[L::PRES].value + s * m.row(c.cells[k])[L::PC + p].value);
        a *= c.multiplier.value;
        t.gravity.push_back(gravity);
        t.potential.push_back(a);
        t.total += a * r[a > 0.0 ? 1 : 0][L::MOBILITY + p].value;
    }
    return t;
}

}  // namespace

// With the trust-region treatment every connection with a gravity
// coefficient leaves exactly one record, in its shallower cell's list,
// whatever the thread partition (a connection on a thread border is
// evaluated by two threads but checked once).
TEST(ReservoirFluxTest, TrustRegionRecordsEveryGravityConnectionOnce)
{
    std::vector<std::size_t> reference;
    for (int threads : {1, 4}) {
        SimulatorData& data = setupInput(2, 4, 3, 3);
        data.controls.nonlinear.nonlinearTreatment = kTreatmentTrustRegion;
        useThreads(threads);
        TestModel m;
        ASSERT_TRUE(m.reservoir->trustRegion);
        m.reservoir->initializeAllProperties(m.row(0));
        m.levels.initialize(m.status);
        m.setState(0.0);
        m.assembleFluxes(1.0);
        const TrustRegionTreatment& region = *m.reservoir->trustRegion;
        std::vector<std::size_t> sizes;
        std::size_t records = 0;
        for (int i = 0; i < m.cells; ++i) {
            sizes.push_back(region.cellLists[static_cast<std::size_t>(i)].size());
            records += sizes.back();
        }
        int expected = 0;
        for (const ADscalar& g : m.reservoir->gravityCoefficients)
            if (std::fabs(g.value) > 1e-12) ++expected;
        EXPECT_EQ(static_cast<int>(records), expected) << threads << " threads";
        if (reference.empty()) reference = sizes;
        EXPECT_EQ(sizes, reference) << threads << " threads";
    }
}

// The CFL pass keeps the extremes of the gravity numbers; a connection
// without total mobility has none and leaves them alone (no NaN).
TEST(ReservoirFluxTest, GravityNumbersOfTheCflPassSkipConnectionsWithoutMobility)
{
    SimulatorData& data = setupInput(2, 4, 3, 3);
    data.controls.nonlinear.nonlinearTreatment = kTreatmentTrustRegion;
    useThreads(3);
    TestModel m;
    m.reservoir->initializeAllProperties(m.row(0));
    m.levels.initialize(m.status);
    m.setState(0.0);
    Reservoir& r = *m.reservoir;
    const int a = r.trustRegion->phases[0];
    const int b = r.trustRegion->phases[1];
    double smallest = 1e10;
    double largest = -1e10;
    for (int j = 0; j < r.numConnections(); ++j) {
        const ConnectionTerms t = connectionTerms(m, j);
        accumulateGravityNumber(t.gravity[a], t.gravity[b], t.total, smallest, largest);
    }
    const int stride = 2 * (2 + 2);
    std::vector<double> flux(static_cast<std::size_t>(m.cells) * stride);
    r.computeFluxesForCFL(flux.data(), stride, 1.0);
    EXPECT_NEAR(r.sumMinGravityNumber, smallest, 1e-9 * std::fabs(smallest));
    EXPECT_NEAR(r.sumMaxGravityNumber, largest, 1e-9 * std::fabs(largest));

    // No mobility anywhere: no gravity number, the sums stay finite.
    for (int i = 0; i < m.cells; ++i)
        for (int p = 0; p < 2; ++p) m.row(i)[L::MOBILITY + p].value = 0.0;
    r.computeFluxesForCFL(flux.data(), stride, 1.0);
    EXPECT_TRUE(std::isfinite(r.sumMinGravityNumber));
    EXPECT_TRUE(std::isfinite(r.sumMaxGravityNumber));
    EXPECT_NEAR(r.sumMinGravityNumber, smallest + 1e10, 1e-3);
    EXPECT_NEAR(r.sumMaxGravityNumber, largest - 1e10, 1e-3);
}

// Every flux leaves one cell and enters the other: over all cells the flux
// terms sum to zero, values and derivatives.
TEST(ReservoirFluxTest, FluxTermsOfAllConnectionsSumToZero)
{
    for (int np : {2, 3}) {
        addIrregularConnections(setupInput(np, 5, 4, 3));
        SimulatorData::instance().controls.diffusion = true;
        SimulatorData::instance().fluid.diffusionCoefficients.assign(static_cast<std::size_t>(np) * np, 0.3);
        useThreads(4);
        TestModel m;
        m.immiscible->miscibility = 0.05;
        m.setState(0.0);
        m.assembleFluxes(2.0);
        const std::uint64_t unknowns = static_cast<std::uint64_t>(m.cells) * np;
        for (int e = 0; e < np; ++e) {
            double sum = 0.0;
            double magnitude = 0.0;
            std::vector<double> derivativeSum(unknowns, 0.0);
            double derivativeMagnitude = 0.0;
            for (int i = 0; i < m.cells; ++i) {
                const ADscalar& r = m.residual[static_cast<std::size_t>(i) * m.unknowns + e];
                sum += r.value;
                magnitude = std::max(magnitude, std::fabs(r.value));
                for (std::uint64_t g = 0; g < unknowns; ++g) {
                    derivativeSum[g] += r.derivative(g);
                    derivativeMagnitude = std::max(derivativeMagnitude, std::fabs(r.derivative(g)));
                }
            }
            ASSERT_GT(magnitude, 0.0);
            EXPECT_LE(std::fabs(sum), 1e-13 * magnitude * m.cells) << "np " << np << ", equation " << e;
            for (std::uint64_t g = 0; g < unknowns; ++g)
                EXPECT_LE(std::fabs(derivativeSum[g]), 1e-13 * derivativeMagnitude * m.cells) << g;
        }
    }
}

// The thread partition changes who assembles what, not the residual.
TEST(ReservoirFluxTest, OneTwoAndEightThreadsGiveTheSameResidual)
{
    for (int np : {2, 3}) {
        addIrregularConnections(setupInput(np, 6, 5, 3));
        SimulatorData::instance().controls.diffusion = true;
        SimulatorData::instance().fluid.diffusionCoefficients.assign(static_cast<std::size_t>(np) * np, 0.3);
        const Snapshot one = assembleWithThreads(np, 1);
        for (int threads : {2, 8}) {
            const Snapshot many = assembleWithThreads(np, threads);
            ASSERT_EQ(many.value.size(), one.value.size());
            for (std::size_t r = 0; r < one.value.size(); ++r) {
                EXPECT_NEAR(many.value[r], one.value[r], 1e-12 * std::max(1.0, std::fabs(one.value[r])))
                    << threads << " threads, entry " << r;
                for (std::size_t g = 0; g < one.derivative[r].size(); ++g)
                    EXPECT_NEAR(many.derivative[r][g], one.derivative[r][g],
                                1e-12 * std::max(1.0, std::fabs(one.derivative[r][g])))
                        << threads << " threads, entry " << r << ", unknown " << g;
            }
        }
    }
}

// A grid large enough that the assembly runs on a team of eight threads:
// the residual is the same, bit for bit, as on one thread.
TEST(ReservoirFluxTest, EightThreadTeamGivesTheOneThreadResidualBitForBit)
{
    const int np = 2;
    const int nx = 40, ny = 30, nz = 3;
    setupInput(np, nx, ny, nz);
    struct Rows {
        std::vector<double> value;
        std::vector<double> derivative;
    };
    auto assemble = [&](int threads, int expectedTeam) {
        useThreads(threads);
        TestModel m;
        setMiscibleStateWithBackup(m);
        EXPECT_EQ(m.reservoir->cellLoopThreads(threads), expectedTeam);
        m.assemble(0.25);
        Rows rows;
        const int layer = nx * ny;
        for (int i = 0; i < m.cells; ++i)
            for (int e = 0; e < m.unknowns; ++e) {
                const ADscalar& r = m.residual[static_cast<std::size_t>(i) * m.unknowns + e];
                rows.value.push_back(r.value);
                // Derivatives with respect to the cell and its six neighbours.
                for (int other : {i, i - 1, i + 1, i - nx, i + nx, i - layer, i + layer}) {
                    if (other < 0 || other >= m.cells) continue;
                    for (int k = 0; k < np; ++k)
                        rows.derivative.push_back(r.derivative(static_cast<std::uint64_t>(other) * np + k));
                }
            }
        return rows;
    };
    const Rows one = assemble(1, 1);
    const Rows eight = assemble(8, 8);
    ASSERT_EQ(eight.value.size(), one.value.size());
    ASSERT_EQ(eight.derivative.size(), one.derivative.size());
    for (std::size_t r = 0; r < one.value.size(); ++r) ASSERT_EQ(eight.value[r], one.value[r]) << "row " << r;
    for (std::size_t k = 0; k < one.derivative.size(); ++k)
        ASSERT_EQ(eight.derivative[k], one.derivative[k]) << "entry " << k;
}

// The dense flux route against the AD route on a grid with gravity,
// capillary pressure and slightly miscible phases, on one thread and on a
// team of eight, with one pair of cells joined by a second connection: the
// residual values are the same bits; the residual keeps no flux
// derivatives; the connection flux blocks give every derivative of the AD
// route's rows by the row cell's own unknowns and by each neighbour's, a
// zero only where the AD route has a zero, the others to 1e-13 of the
// row's largest derivative (a derivative by the row cell's own unknowns is
// a sum over its connections whose terms cancel in part, so the two
// summation orders differ by a few 1e-12 of such an entry, but by less
// than 1e-15 of the row).  A multi-point connection keeps the whole assembly on the AD
// route.
TEST(ReservoirFluxTest, DenseFluxRouteGivesTheValuesAndDerivativesOfTheAdRoute)
{
    const double dt = 0.25;
    for (int np : {2, 3}) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(std::to_string(np) + " phases, " + std::to_string(threads) + " threads");
            SimulatorData& data = setupInput(np, 40, 30, 3);
            addSecondConnection(data);
            useThreads(threads);
            TestModel m;
            setMiscibleStateWithBackup(m);
            ASSERT_EQ(m.reservoir->cellLoopThreads(threads), threads);
            Reservoir& r = *m.reservoir;

            m.assembleFluxes(dt);
            ASSERT_FALSE(r.fluxBlocks.active);
            const std::vector<ADscalar> ad(m.residual.begin(), m.residual.end());
            m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
            ASSERT_TRUE(r.fluxBlocks.active);

            const LevelRecord& record = m.levels.levels[0];
            const ConnectionGraph& graph = *r.connectionGraph;
            std::vector<double> dense(static_cast<std::size_t>(m.unknowns) * m.unknowns);
            int compared = 0, failures = 0;
            double rowScale = 0.0;
            const auto expectSame = [&](double a, double b, int row, int column) {
                ++compared;
                if ((a == 0.0) == (b == 0.0) && std::fabs(a - b) <= 1e-13 * rowScale) return;
                if (++failures <= 5) ADD_FAILURE() << "row " << row << ", cell " << column << ": dense " << a << ", AD " << b;
            };
            for (int i = 0; i < m.cells; ++i)
                for (int e = 0; e < m.unknowns; ++e) {
                    const int row = i * m.unknowns + e;
                    const ADscalar& x = m.residual[static_cast<std::size_t>(row)];
                    ASSERT_EQ(x.value, ad[static_cast<std::size_t>(row)].value) << "row " << row;
                    ASSERT_EQ(x.derivatives.size(), 0u) << "row " << row;
                    rowScale = 0.0;
                    for (const auto& block : ad[static_cast<std::size_t>(row)].derivatives)
                        for (double v : block.v) rowScale = std::max(rowScale, std::fabs(v));
                    const int begin = graph.rowStart[static_cast<std::size_t>(i)];
                    const int end = graph.rowStart[static_cast<std::size_t>(i) + 1];
                    for (int s = begin - 1; s < end; ++s) {
                        const bool own = s < begin;
                        const int cell = own ? i : graph.neighbours[static_cast<std::size_t>(s)];
                        r.fluxBlocks.sumDerivatives(own ? begin : s, own ? end : s + 1, own, m.unknowns, dense.data());
                        const double* flux = dense.data() + r.fluxBlocks.fluxOf(e) * m.unknowns;
                        for (int k = 0; k < m.unknowns; ++k)
                            expectSame(flux[k],
                                       ad[static_cast<std::size_t>(row)].derivative(
                                           record.offset[static_cast<std::size_t>(cell)] + static_cast<std::uint64_t>(k)),
                                       row, cell);
                    }
                }
            EXPECT_GT(compared, m.cells * m.unknowns * m.unknowns * 4);
        }
        // A three-cell connection: the AD route, the same residual.
        addIrregularConnections(setupInput(np, 6, 5, 3));
        useThreads(2);
        TestModel m;
        setMiscibleStateWithBackup(m);
        m.assembleFluxes(dt);
        const std::vector<ADscalar> ad(m.residual.begin(), m.residual.end());
        m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
        EXPECT_FALSE(m.reservoir->fluxBlocks.active);
        for (std::size_t k = 0; k < ad.size(); ++k) {
            ASSERT_EQ(m.residual[k].value, ad[k].value) << k;
            ASSERT_EQ(m.residual[k].derivatives.size(), ad[k].derivatives.size()) << k;
        }
    }
}

// After an assembly by the dense route the CFL fluxes read the cell packs
// instead of the rows: the same bits, on one thread and on a team of eight,
// for two and three phases with gravity and capillary pressure, whether the
// packs' stamps are checked again or the caller vouches that nothing
// changed since the assembly.
TEST(ReservoirFluxTest, CflFluxesAfterADenseAssemblyAreTheBitsOfTheRowValues)
{
    const double dt = 0.25;
    for (int np : {2, 3}) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(std::to_string(np) + " phases, " + std::to_string(threads) + " threads");
            setupInput(np, 40, 30, 3);
            useThreads(threads);
            TestModel m;
            setMiscibleStateWithBackup(m);
            Reservoir& r = *m.reservoir;
            const int stride = 2 * (np + np) + 2;
            std::vector<double> fromRows(static_cast<std::size_t>(m.cells) * stride, -1.0);
            std::vector<double> fromPacks(fromRows.size(), -2.0);
            std::vector<double> fromUnchangedPacks(fromRows.size(), -3.0);

            m.assembleFluxes(dt);
            ASSERT_FALSE(r.fluxBlocks.active);
            r.computeFluxesForCFL(fromRows.data(), stride, dt);
            m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
            ASSERT_TRUE(r.fluxBlocks.active);
            r.computeFluxesForCFL(fromPacks.data(), stride, dt);
            r.computeFluxesForCFL(fromUnchangedPacks.data(), stride, dt, true);

            int nonZero = 0;
            for (std::size_t k = 0; k < fromRows.size(); ++k) {
                ASSERT_EQ(fromPacks[k], fromRows[k]) << "entry " << k;
                ASSERT_EQ(fromUnchangedPacks[k], fromRows[k]) << "entry " << k;
                if (fromRows[k] != 0.0) ++nonZero;
            }
            EXPECT_GT(nonZero, m.cells * np);
        }
    }
}

// The CFL fluxes after a dense assembly take the connections' coefficients
// from that assembly: a multiplier changed between two assemblies reaches
// the fluxes of the second, as it reaches those from the rows.
TEST(ReservoirFluxTest, CflFluxesFromThePacksFollowAMultiplierChangedBeforeTheAssembly)
{
    const double dt = 0.25;
    const int np = 2;
    setupInput(np, 12, 10, 3);
    useThreads(1);
    TestModel m;
    setMiscibleStateWithBackup(m);
    Reservoir& r = *m.reservoir;
    const int stride = 2 * (np + np) + 2;
    std::vector<double> before(static_cast<std::size_t>(m.cells) * stride, -1.0);
    std::vector<double> fromRows(before.size(), -2.0);
    std::vector<double> fromPacks(before.size(), -3.0);

    m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
    ASSERT_TRUE(r.fluxBlocks.active);
    r.computeFluxesForCFL(before.data(), stride, dt);

    for (Connection& c : SimulatorData::instance().grid.connections) c.multiplier = 3.0 * c.multiplier.value;
    m.assembleFluxes(dt);
    r.computeFluxesForCFL(fromRows.data(), stride, dt);
    m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
    ASSERT_TRUE(r.fluxBlocks.active);
    r.computeFluxesForCFL(fromPacks.data(), stride, dt);

    int changed = 0;
    for (std::size_t k = 0; k < before.size(); ++k) {
        ASSERT_EQ(fromPacks[k], fromRows[k]) << "entry " << k;
        if (fromPacks[k] != before[k]) ++changed;
    }
    EXPECT_GT(changed, m.cells * np);
}

// The CFL fluxes after each dense assembly read the values of that
// assembly's packs: a new state between two steps reaches the fluxes of
// the second, as it reaches those from the rows (the copy of the pack
// values the pass keeps between steps holds the first state's values).
TEST(ReservoirFluxTest, CflFluxesFromThePacksFollowTheStateOfEachAssembly)
{
    const double dt = 0.25;
    for (int np : {2, 3}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(np) + " phases, " + std::to_string(threads) + " threads");
            setupInput(np, 12, 10, 3);
            useThreads(threads);
            TestModel m;
            setMiscibleStateWithBackup(m);
            Reservoir& r = *m.reservoir;
            const int stride = 2 * (np + np) + 2;
            std::vector<double> before(static_cast<std::size_t>(m.cells) * stride, -1.0);
            std::vector<double> fromRows(before.size(), -2.0);
            std::vector<double> fromPacks(before.size(), -3.0);

            m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
            ASSERT_TRUE(r.fluxBlocks.active);
            r.computeFluxesForCFL(before.data(), stride, dt, true);

            m.setState(3.0);
            m.assembleFluxes(dt);
            r.computeFluxesForCFL(fromRows.data(), stride, dt);
            m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
            ASSERT_TRUE(r.fluxBlocks.active);
            r.computeFluxesForCFL(fromPacks.data(), stride, dt, true);

            int changed = 0;
            for (std::size_t k = 0; k < before.size(); ++k) {
                ASSERT_EQ(fromPacks[k], fromRows[k]) << "entry " << k;
                if (fromPacks[k] != before[k]) ++changed;
            }
            EXPECT_GT(changed, m.cells * np);
        }
    }
}

namespace {

// The derivatives every half-edge of the blocks holds, half-edge after
// half-edge (without what lies between them).
std::vector<double> halfEdgeDerivatives(const ConnectionFluxBlocks& blocks)
{
    std::vector<double> held;
    const std::size_t each = 2 * static_cast<std::size_t>(blocks.fluxes) * blocks.width;
    for (int q = 0; q < blocks.slotStart.back(); ++q) held.insert(held.end(), blocks.of(q, 0), blocks.of(q, 0) + each);
    return held;
}

// A miscible two-component model after one dense assembly of its fluxes,
// with the derivatives that assembly wrote and the CFL fluxes computed from
// it (the reference the tests of the storage's hand-backs compare with).
struct GatheredDenseAssembly {
    static constexpr int kStride = 2 * (2 + 2) + 2;
    TestModel m;
    Reservoir& r;
    std::vector<double> before;
    std::vector<double> derivatives;
    std::vector<double> halfEdges;  // halfEdgeDerivatives

    GatheredDenseAssembly(std::size_t releaseBytes, double dt) : r(*m.reservoir)
    {
        setMiscibleStateWithBackup(m);
        r.denseReleaseBytes = releaseBytes;
        before.assign(static_cast<std::size_t>(m.cells) * kStride, -1.0);
        m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
        if (!r.fluxBlocks.active) return;
        derivatives = r.fluxBlocks.derivatives;
        halfEdges = halfEdgeDerivatives(r.fluxBlocks);
        r.computeFluxesForCFL(before.data(), kStride, dt);
    }
};

// Overwrites every lent region, as a borrower may.
void overwriteLent(const LentStorage& lent)
{
    for (int k = 0; k < lent.count; ++k) {
        const std::span<double> region = lent.regions[static_cast<std::size_t>(k)];
        std::fill(region.begin(), region.end(), std::nan(""));
    }
}

}  // namespace

// The dense pack gives every quantity of every cell its own value and
// derivatives, the storage covered once over; the quantities every flux
// reads follow one another from cell to cell (one forward stream for the
// flux pass), as do the moles (for the local terms), and a dense
// evaluation's target writes where the pack reads.
TEST(ReservoirFluxTest, DensePackGivesEveryQuantityOfEveryCellItsOwnEntries)
{
    struct Case {
        int cells, width, phases, components;
    };
    const Case cases[] = {{1, 2, 2, 2}, {7, 3, 3, 3}, {5, 6, 2, 6}, {4, 4, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cells) + " cells, width " + std::to_string(c.width) + ", " +
                     std::to_string(c.phases) + " phases, " + std::to_string(c.components) + " components");
        DenseCellPack pack;
        pack.size(c.cells, c.width, c.phases, c.components);
        const std::size_t stride = static_cast<std::size_t>(c.width) + 1;
        std::vector<int> covered(pack.entries.size(), 0);
        for (int i = 0; i < c.cells; ++i) {
            const DenseCellTarget target = pack.targetOf(i);
            for (int q = 0; q < pack.k; ++q) {
                const double* e = pack.entry(i, q);
                const std::size_t at = static_cast<std::size_t>(e - pack.entries.data());
                ASSERT_LE(at + stride, pack.entries.size()) << "cell " << i << ", quantity " << q;
                for (std::size_t u = 0; u < stride; ++u) ++covered[at + u];
                EXPECT_EQ(target.entryOf(q), e) << "cell " << i << ", quantity " << q;
                if (q < pack.head) {
                    EXPECT_EQ(pack.headEntry(i, q), e) << "cell " << i << ", quantity " << q;
                }
            }
            if (i + 1 < c.cells) {
                EXPECT_EQ(pack.entry(i + 1, 0), pack.entry(i, pack.head - 1) + stride);
                EXPECT_EQ(pack.entry(i + 1, pack.moles(0)), pack.entry(i, pack.moles(c.components - 1)) + stride);
            }
        }
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), static_cast<std::ptrdiff_t>(covered.size()));
        EXPECT_EQ(pack.head, pack.xi(c.phases - 1) + 1);
    }
}

// Once the linear system has gathered a dense assembly of a large grid, the
// reservoir gives the pages of the flux derivatives back; the cell packs are
// made anew for the CFL fluxes that follow (the same bits as before the
// release), and the next dense assembly writes the same derivatives again.
// A small grid keeps its arrays as they are, and so does a grid whose dense
// storage lies below the reservoir's release size (by default the 28,800
// cells here: their next assembly would fault every page in again).
TEST(ReservoirFluxTest, GatheredDenseStorageOfALargeGridIsReleasedAndRemadeWithTheSameBits)
{
    const double dt = 0.25;
    constexpr std::size_t kDefault = Reservoir::kDenseReleaseBytes;
    struct Case {
        int nx, ny, nz, threads;
        std::size_t releaseBytes;
        bool released;
    };
    for (const Case& c : {Case{80, 60, 6, 1, 0, true}, Case{80, 60, 6, 8, 0, true}, Case{80, 60, 6, 8, kDefault, false},
                          Case{40, 30, 3, 8, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.nx * c.ny * c.nz) + " cells, " + std::to_string(c.threads) +
                     " threads, release from " + std::to_string(c.releaseBytes) + " bytes");
        setupInput(2, c.nx, c.ny, c.nz);
        useThreads(c.threads);
        GatheredDenseAssembly g(c.releaseBytes, dt);
        ASSERT_TRUE(g.r.fluxBlocks.active);
        TestModel& m = g.m;
        Reservoir& r = g.r;
        const int stride = GatheredDenseAssembly::kStride;
        const std::vector<double>& before = g.before;
        std::vector<double> after(before.size(), -2.0);
        const std::vector<double>& derivatives = g.derivatives;
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = derivatives.size() * sizeof(double);
        ASSERT_EQ(bytes >= kLargeArrayBytes, c.nx == 80);
        // The half-edges are streamed in whole 64-byte lines.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.fluxBlocks.of(0, 0)) % 64, 0u);
        EXPECT_EQ(r.fluxBlocks.edgeStride * sizeof(double) % 64, 0u);
        EXPECT_GT(residentBytes(r.fluxBlocks.derivatives.data(), derivatives.size()), bytes / 2);

        EXPECT_EQ(r.releaseGatheredDenseStorage(), c.released);
        EXPECT_TRUE(r.fluxBlocks.active);
        const std::size_t resident = residentBytes(r.fluxBlocks.derivatives.data(), derivatives.size());
        if (c.released) EXPECT_LE(resident, 2 * page);
        else EXPECT_GT(resident, bytes / 2);
        r.computeFluxesForCFL(after.data(), stride, dt);
        int nonZero = 0;
        for (std::size_t k = 0; k < before.size(); ++k) {
            ASSERT_EQ(after[k], before[k]) << "entry " << k;
            if (before[k] != 0.0) ++nonZero;
        }
        EXPECT_GT(nonZero, m.cells * 2);

        r.releaseGatheredDenseStorage();
        m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
        ASSERT_TRUE(r.fluxBlocks.active);
        EXPECT_TRUE(r.fluxBlocks.derivatives == derivatives);
    }
}

// A half-edge takes whole 64-byte lines (8 doubles) where that costs at
// most an eighth more memory, else its bare 2 x entries x unknowns.
TEST(ReservoirFluxTest, HalfEdgesTakeWholeLinesWhereThatCostsLittle)
{
    struct Case {
        int entries, unknowns, stride;
    };
    const Case cases[] = {
        {2, 2, 8},    // one line, nothing added
        {3, 4, 24},   // three lines
        {3, 5, 32},   // 30 of 32 (black oil with two secondary unknowns)
        {3, 6, 40},   // 36 of 40
        {3, 3, 18},   // 18 of 24 would add a third
        {2, 5, 20},   // 20 of 24 would add a fifth
        {1, 2, 4},    // half a line
        {4, 8, 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionFluxBlocks::halfEdgeStride(c.entries, c.unknowns), c.stride)
            << c.entries << " entries of " << c.unknowns << " unknowns";
}

// Lent instead of released (to the linear solve, which writes its Krylov
// basis there), the same arrays stay resident and whatever the borrower
// writes over them (NaN here) changes nothing: the packs are made anew for
// the CFL fluxes, and the next dense assembly writes the same derivatives.
// Nothing is lent where nothing would be released.
TEST(ReservoirFluxTest, GatheredDenseStorageLentAndOverwrittenIsRemadeWithTheSameBits)
{
    const double dt = 0.25;
    struct Case {
        int nx, ny, nz, threads;
        std::size_t releaseBytes;
        bool lent;
    };
    for (const Case& c : {Case{80, 60, 6, 1, 0, true}, Case{80, 60, 6, 8, 0, true},
                          Case{80, 60, 6, 8, Reservoir::kDenseReleaseBytes, false}, Case{40, 30, 3, 8, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.nx * c.ny * c.nz) + " cells, " + std::to_string(c.threads) + " threads");
        setupInput(2, c.nx, c.ny, c.nz);
        useThreads(c.threads);
        GatheredDenseAssembly g(c.releaseBytes, dt);
        ASSERT_TRUE(g.r.fluxBlocks.active);
        TestModel& m = g.m;
        Reservoir& r = g.r;
        const int stride = GatheredDenseAssembly::kStride;
        const std::vector<double>& before = g.before;
        std::vector<double> after(before.size(), -2.0);
        const std::vector<double>& derivatives = g.derivatives;

        LentStorage lent;
        EXPECT_EQ(r.lendGatheredDenseStorage(lent), c.lent);
        EXPECT_TRUE(r.fluxBlocks.active);
        if (!c.lent) {
            EXPECT_EQ(lent.count, 0);
            continue;
        }
        // The derivatives and the packs at least, resident.
        ASSERT_GE(lent.count, 2);
        EXPECT_GE(lent.doubles(), 2 * derivatives.size());
        EXPECT_EQ(lent.regions[0].data(), r.fluxBlocks.derivatives.data());
        EXPECT_EQ(lent.regions[0].size(), derivatives.size());
        EXPECT_GT(residentBytes(r.fluxBlocks.derivatives.data(), derivatives.size()),
                  derivatives.size() * sizeof(double) / 2);
        overwriteLent(lent);
        r.computeFluxesForCFL(after.data(), stride, dt);
        for (std::size_t k = 0; k < before.size(); ++k) ASSERT_EQ(after[k], before[k]) << "entry " << k;

        lent.clear();
        ASSERT_TRUE(r.lendGatheredDenseStorage(lent));
        overwriteLent(lent);
        m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
        ASSERT_TRUE(r.fluxBlocks.active);
        // What lies between the half-edges keeps what the borrower wrote.
        EXPECT_TRUE(halfEdgeDerivatives(r.fluxBlocks) == g.halfEdges);
    }
}

// A grid of a few hundred cells keeps its eight thread parts but assembles
// them on the calling thread alone.
TEST(ReservoirFluxTest, SmallGridAssemblesItsThreadPartsOnOneThread)
{
    setupInput(2, 10, 10, 3);
    useThreads(8);
    TestModel m;
    EXPECT_EQ(static_cast<int>(m.reservoir->threadCells.size()), 8);
    EXPECT_EQ(m.reservoir->cellLoopThreads(8), 1);
}

namespace {

// Two cells 10 m apart in depth, transmissibility 2, one thread; the rows
// are written by hand.
class TwoCellFluxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimulatorData& data = setupInput(2, 2, 1, 1);
        data.grid.DEPTH = {2000.0, 2010.0};
        data.grid.connections.clear();
        data.grid.connections.push_back(twoPointConnection(0, 1, 2.0, 0.5, 0));
        data.grid.nconns = 1;
        useThreads(1);
        model = std::make_unique<TestModel>();
        model->setState(0.0);
        g = SimulatorData::instance().fluid.grav * 2.0 * (2000.0 - 2010.0);
    }

    void setCell(int i, double pressure, const double (&capillary)[2], const double (&massDensity)[2],
                 const double (&mobility)[2], const double (&molarDensity)[2])
    {
        ADscalar* r = model->row(i);
        r[L::PRES].value = pressure;
        for (int p = 0; p < 2; ++p) {
            r[L::PC + p].value = capillary[p];
            r[L::MASS_DENSITY + p].value = massDensity[p];
            r[L::MOBILITY + p].value = mobility[p];
            r[L::DENSITY + p].value = molarDensity[p];
        }
    }

    const ReservoirThreadScratch& scratch() const { return model->reservoir->threadScratchOf(0); }

    std::unique_ptr<TestModel> model;
    double g = 0.0;
    ADscalar flux[2];
};

}  // namespace

TEST_F(TwoCellFluxTest, GravityCoefficientIsGravityTimesTransmissibilityTimesDepthDifference)
{
    EXPECT_NEAR(model->reservoir->gravityCoefficients[0].value, g, 1e-15);
}

TEST_F(TwoCellFluxTest, PhaseFluxIsUpstreamMobilityTimesPotentialWithAveragedGravity)
{
    setCell(0, 200.0, {0.0, 0.3}, {1000.0, 800.0}, {0.5, 0.25}, {55.0, 4.0});
    setCell(1, 201.0, {0.0, 0.1}, {990.0, 790.0}, {0.4, 0.2}, {54.0, 3.9});
    const double dt = 0.5;
    model->reservoir->computeMassFluxTerm(flux, 0, dt);
    double total = 0.0;
    for (int p = 0; p < 2; ++p) {
        const double rho0 = model->row(0)[L::MASS_DENSITY + p].value;
        const double rho1 = model->row(1)[L::MASS_DENSITY + p].value;
        const double gravityTerm = 0.5 * (rho0 + rho1) * g;
        const double pc0 = model->row(0)[L::PC + p].value;
        const double pc1 = model->row(1)[L::PC + p].value;
        const double potential = gravityTerm + (-2.0) * (200.0 - pc0) + 2.0 * (201.0 - pc1);
        const int up = potential > 0.0 ? 1 : 0;
        const double lambda = model->row(up)[L::MOBILITY + p].value;
        const double xi = model->row(up)[L::DENSITY + p].value;
        EXPECT_NEAR(scratch().gravityTerms[p], gravityTerm, 1e-12 * std::fabs(gravityTerm));
        EXPECT_NEAR(flux[p].value, dt * potential * lambda * xi, 1e-12 * std::fabs(dt * potential * lambda * xi));
        total += potential * lambda;
    }
    EXPECT_NEAR(scratch().total, total, 1e-12 * std::fabs(total));
}

TEST_F(TwoCellFluxTest, PhaseAbsentFromBothCellsContributesNothing)
{
    // Status 1: only phase 1.
    model->status[0] = {1, 1};
    setCell(0, 200.0, {0.0, 0.0}, {1000.0, 800.0}, {0.5, 0.25}, {55.0, 4.0});
    setCell(1, 210.0, {0.0, 0.0}, {1000.0, 800.0}, {0.5, 0.25}, {55.0, 4.0});
    model->reservoir->computeMassFluxTerm(flux, 0, 1.0);
    EXPECT_EQ(flux[0].value, 0.0);
    EXPECT_TRUE(flux[0].isConstant());
    EXPECT_EQ(scratch().gravityTerms[0], 0.0);
    EXPECT_NE(flux[1].value, 0.0);
}

TEST_F(TwoCellFluxTest, PhaseOnlyDownstreamGivesNoFluxButEntersTheTotal)
{
    // Phase 0 only in cell 0 (status 2 there, status 1 in cell 1); cell 1 is
    // upstream for it.
    model->status[0] = {2, 1};
    setCell(0, 200.0, {0.0, 0.0}, {1000.0, 800.0}, {0.5, 0.25}, {55.0, 4.0});
    setCell(1, 230.0, {0.0, 0.0}, {990.0, 790.0}, {0.7, 0.2}, {54.0, 3.9});
    model->reservoir->computeMassFluxTerm(flux, 0, 1.0);
    EXPECT_EQ(flux[0].value, 0.0);
    // One cell holds the phase: its own mass density, not an average.
    const double gravity0 = 1000.0 * g;
    EXPECT_NEAR(scratch().gravityTerms[0], gravity0, 1e-12 * std::fabs(gravity0));
    const double potential0 = gravity0 + 2.0 * 30.0;
    const double gravity1 = 0.5 * (800.0 + 790.0) * g;
    const double potential1 = gravity1 + 2.0 * 30.0;
    EXPECT_NEAR(scratch().total, potential0 * 0.7 + potential1 * 0.2, 1e-12);
}

TEST_F(TwoCellFluxTest, ZeroPotentialTakesTheFirstCellUpstream)
{
    SimulatorData::instance().grid.DEPTH = {2000.0, 2000.0};
    useThreads(1);
    model = std::make_unique<TestModel>();
    model->setState(0.0);
    setCell(0, 200.0, {0.0, 0.0}, {1000.0, 800.0}, {0.5, 0.25}, {55.0, 4.0});
    setCell(1, 200.0, {0.0, 0.0}, {990.0, 790.0}, {0.7, 0.2}, {54.0, 3.9});
    model->reservoir->computeMassFluxTerm(flux, 0, 1.0);
    EXPECT_EQ(flux[0].value, 0.0);
    // d flux / d P(cell 1) = t * lambda(cell 0) * xi(cell 0).
    const std::uint64_t p1 = model->unknownIndex(1, 0);
    EXPECT_NEAR(flux[0].derivative(p1), 2.0 * 0.5 * 55.0, 1e-12);
    EXPECT_NEAR(flux[1].derivative(p1), 2.0 * 0.25 * 4.0, 1e-12);
}

TEST_F(TwoCellFluxTest, DiffusionFluxIsUpstreamSaturationTimesDensityTimesCompositionDifference)
{
    SimulatorData& data = SimulatorData::instance();
    data.fluid.diffusionCoefficients = {0.1, 0.2, 0.3, 0.4};
    const double x[2][4] = {{0.9, 0.1, 0.2, 0.8}, {0.8, 0.2, 0.25, 0.75}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) model->row(i)[L::XCP + k].value = x[i][k];
    const double dt = 2.0;
    model->reservoir->computeDiffusionFluxTerm(flux, 0, dt);
    for (int c = 0; c < 2; ++c) {
        double expected = 0.0;
        for (int p = 0; p < 2; ++p) {
            const double difference = -0.5 * x[0][p * 2 + c] + 0.5 * x[1][p * 2 + c];
            const int up = difference > 0.0 ? 1 : 0;
            expected += difference * model->row(up)[L::SAT + p].value * model->row(up)[L::DENSITY + p].value *
                        data.fluid.diffusionCoefficients[p * 2 + c] * dt;
        }
        EXPECT_NEAR(flux[c].value, expected, 1e-12 * std::fabs(expected)) << c;
    }
}

TEST_F(TwoCellFluxTest, AssemblyAddsTheFluxToTheFirstCellAndSubtractsItFromTheSecond)
{
    model->assembleFluxes(1.0);
    model->reservoir->computeMassFluxTerm(flux, 0, 1.0);
    const int* map = model->formulation->equationMap;
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(model->residual[map[e]].value, flux[e].value);
        EXPECT_EQ(model->residual[2 + map[e]].value, -flux[e].value);
    }
}
