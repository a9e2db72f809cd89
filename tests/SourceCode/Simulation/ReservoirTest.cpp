// Reservoir construction and per-thread fluids, pore volume, cell
// properties and local terms (and the reservoir blocks of the linear system
// filled from them).

#include <omp.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "Fluids/Fluid.h"
#include "Formulations/FormulationFactory.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/SubRRBlk.h"
#include "ReservoirTestSupport.h"
#include "Simulation/FluxBlocksIntoResidual.h"

using namespace reservoir_test;

TEST(ReservoirTest, EveryThreadHasItsOwnFluidAndTwoReservoirsShareNone)
{
    setupInput(2, 3, 2, 1);
    useThreads(4);
    auto first = std::make_unique<TestModel>();
    auto second = std::make_unique<TestModel>();
    ASSERT_EQ(first->reservoir->threadFluidCount(), 4);
    ASSERT_EQ(second->reservoir->threadFluidCount(), 4);
    std::set<const Fluid*> fluids;
    for (int t = 0; t < 4; ++t) {
        fluids.insert(first->reservoir->threadFluid(t));
        fluids.insert(second->reservoir->threadFluid(t));
    }
    EXPECT_EQ(fluids.size(), 8u);
    EXPECT_EQ(fluids.count(nullptr), 0u);
    // Deleting one leaves the other's fluids in use.
    first.reset();
    second->setState(0.0);
    for (int i = 0; i < second->cells; ++i) EXPECT_GT(second->row(i)[L::MOBILITY + 1].value, 0.0);
}

TEST(ReservoirTest, PoreVolumeOfTheRockRecord)
{
    RockCompressibility rock;
    rock.assign(100.0, 2e-3, 1.0, 0.0, 1.5);
    ADscalar p(120.0);
    p.makeIndependent(5);
    ADscalar pv;
    computePoreVolume(rock, p, 10.0, pv);
    EXPECT_DOUBLE_EQ(pv.value, 1.5 * 10.0 * (1.0 + 2e-3 * 20.0));
    EXPECT_DOUBLE_EQ(pv.derivative(5), 1.5 * 10.0 * 2e-3);
    EXPECT_EQ(pv.derivatives.size(), 1u);

    // At the reference pressure: m V0, slope m V0 c.
    p.value = 100.0;
    computePoreVolume(rock, p, 10.0, pv);
    EXPECT_DOUBLE_EQ(pv.value, 15.0);
    EXPECT_DOUBLE_EQ(pv.derivative(5), 1.5 * 10.0 * 2e-3);

    // No compressibility: m V0 at every pressure, zero slope.
    rock.compressibility = 0.0;
    p.value = 300.0;
    computePoreVolume(rock, p, 10.0, pv);
    EXPECT_DOUBLE_EQ(pv.value, 15.0);
    EXPECT_EQ(pv.derivative(5), 0.0);

    // A constant pressure gives a constant pore volume.
    computePoreVolume(rock, ADscalar(50.0), 10.0, pv);
    EXPECT_DOUBLE_EQ(pv.value, 15.0);
    EXPECT_TRUE(pv.isConstant());

    // The grid input's defaults without ROCK: incompressible rock, V0 at
    // every pressure.
    GridData grid;
    p.value = 11.0132;
    computePoreVolume(grid.rock, p, 2.0, pv);
    EXPECT_EQ(pv.value, 2.0);
    EXPECT_EQ(pv.derivative(5), 0.0);
}

TEST(ReservoirTest, PropertiesOfEveryCell)
{
    setupInput(2, 3, 2, 2);
    useThreads(2);
    TestModel m;
    m.setState(0.0);
    const GridData& grid = SimulatorData::instance().grid;
    for (int i = 0; i < m.cells; ++i) {
        const ADscalar* r = m.row(i);
        const double v0 = grid.VOLUME[i] * grid.PORO[i];
        EXPECT_NEAR(r[L::PV].value, v0 * (1.0 + 1e-4 * (r[L::PRES].value - 100.0)), 1e-12 * v0);
        EXPECT_NEAR(r[L::PV].derivative(m.unknownIndex(i, 0)), v0 * 1e-4, 1e-15 * v0);
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(r[L::PC_COEF + p].value, 1.0);
            EXPECT_TRUE(r[L::PC_COEF + p].isConstant());
            // Rock-fluid properties of every cell without an AIM controller.
            EXPECT_GT(r[L::MOBILITY + p].value, 0.0);
        }
        // Water-oil capillary pressure from the table (2 at Sw = 0.2, 1 at 0.5).
        const double sw = r[L::SAT + 0].value;
        EXPECT_GT(std::fabs(r[L::PC + 0].value) + std::fabs(r[L::PC + 1].value), 0.0) << sw;
    }

    // computeCellProperties evaluates a given row as the row of a cell,
    // without rock-fluid properties.
    std::vector<ADscalar> copy(m.row(3), m.row(3) + m.width);
    copy[L::MOBILITY + 0] = -7.0;
    copy[L::PC_COEF + 1] = 3.0;
    m.reservoir->computeCellProperties(copy.data(), 3);
    EXPECT_EQ(copy[L::MOBILITY + 0].value, -7.0);
    EXPECT_EQ(copy[L::PC_COEF + 1].value, 1.0);
    EXPECT_DOUBLE_EQ(copy[L::PV].value, m.row(3)[L::PV].value);
}

// The accumulation terms from the dense flux packs are the bits of the AD
// terms (values, every derivative, scale), on one thread and on a team; a
// cell whose row changed since its pack was written, or a switched-off
// dense route, takes the AD terms.
TEST(ReservoirTest, AccumulationFromTheDensePacksIsTheBitsOfTheAdTerms)
{
    for (int np : {2, 3}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(np) + " phases, " + std::to_string(threads) + " threads");
            setupInput(np, 6, 5, 3);
            useThreads(threads);
            TestModel m;
            m.immiscible->miscibility = 0.05;
            m.setState(-1.0);
            m.saveBackup();
            m.setState(0.0);
            Reservoir& r = *m.reservoir;
            const int u = m.unknowns;
            const auto expectSameTerms = [&](const std::vector<ADscalar>& ad, const std::vector<double>& adScale) {
                for (std::size_t k = 0; k < ad.size(); ++k) {
                    const ADscalar& x = m.residual[k];
                    ASSERT_EQ(x.value, ad[k].value) << k;
                    EXPECT_EQ(m.scale[k], adScale[k]) << k;
                    for (const auto& block : ad[k].derivatives)
                        for (std::uint64_t slot = 0; slot < 4; ++slot)
                            EXPECT_EQ(x.derivative(4 * block.block + slot), block.v[slot]) << k;
                    for (const auto& block : x.derivatives)
                        for (std::uint64_t slot = 0; slot < 4; ++slot)
                            EXPECT_EQ(ad[k].derivative(4 * block.block + slot), block.v[slot]) << k;
                }
            };
            r.denseFluxRoute = false;
            r.makeAllLocalTerms(m.residual, m.scale.data());
            const std::vector<ADscalar> ad(m.residual.begin(), m.residual.end());
            const std::vector<double> adScale = m.scale;

            r.denseFluxRoute = true;
            m.assembleFluxes(0.25, FluxRoute::kDenseWhereAllowed);  // packs every cell
            ASSERT_TRUE(r.fluxBlocks.active);
            const LevelRecord& record = m.levels.levels[0];
            for (ADscalar& x : m.residual) x = 99.0;
            for (int i = 0; i < m.cells; ++i) {
                const std::size_t first = static_cast<std::size_t>(i) * u;
                ASSERT_TRUE(r.denseAccumulation(m.residual.p_bob + first, m.scale.data() + first, i, record)) << i;
                r.formulation->computeLocalTerms(m.residual.p_bob + first, m.row(i), r.cellStatus[i],
                                                 m.scale.data() + first);
            }
            expectSameTerms(ad, adScale);
            for (ADscalar& x : m.residual) x = 99.0;
            r.makeAllLocalTerms(m.residual, m.scale.data());
            expectSameTerms(ad, adScale);

            // Cell 4's amount of component 0 changes, its pressure stays.
            ADscalar& moles = m.row(4)[L::COMP_MOLES];
            moles = 1.5 * moles;
            EXPECT_FALSE(r.denseAccumulation(m.residual.p_bob + 4 * u, m.scale.data() + 4 * u, 4, record));
            r.makeAllLocalTerms(m.residual, m.scale.data());
            const ADscalar& term = m.residual[static_cast<std::size_t>(4 * u + m.formulation->equationMap[0])];
            EXPECT_EQ(term.value, m.backup[0].values[4 * static_cast<std::size_t>(m.width) + L::COMP_MOLES] - moles.value);
            for (int k = 0; k < u; ++k)
                EXPECT_EQ(term.derivative(m.unknownIndex(4, k)), -moles.derivative(m.unknownIndex(4, k))) << k;

            r.denseFluxRoute = false;
            EXPECT_FALSE(r.denseAccumulation(m.residual.p_bob, m.scale.data(), 0, record));
        }
    }
}

namespace {

// Values and every derivative of two residuals (or rows) are the same bits.
void expectSameScalars(const ADscalar* a, const ADscalar* b, std::size_t n, const std::string& where)
{
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(a[k].value, b[k].value) << where << ", entry " << k;
        for (const ADscalar* x : {a + k, b + k}) {
            const ADscalar* other = x == a + k ? b + k : a + k;
            for (const auto& block : x->derivatives)
                for (std::uint64_t slot = 0; slot < 4; ++slot)
                    EXPECT_EQ(other->derivative(4 * block.block + slot), block.v[slot]) << where << ", entry " << k;
        }
    }
}

}  // namespace

// Rows whose flux quantities keep their derivatives in the dense packs only
// (every cell but the "well" cell 0): the values of every column are those
// of a full evaluation, and each route that reads the rows' derivatives
// evaluates them again first, so that it assembles the same bits: the AD
// fluxes, the AD accumulation of a cell whose pack is stale, and the dense
// flux route, which takes the AD route when such a pack is stale.
TEST(ReservoirTest, RowsLeavingTheirFluxDerivativesToThePacksAssembleTheSameBits)
{
    setupInput(2, 4, 3, 2);
    useThreads(2);
    TestModel m(createFormulation(kDeadOilFormulation));
    ASSERT_EQ(m.unknowns, 2);
    Reservoir& r = *m.reservoir;
    r.initializeAllProperties(m.row(0));
    m.levels.initialize(m.status);
    m.setState(-3.0);
    m.saveBackup();
    m.setState(0.0);
    const double dt = 0.25;
    const std::size_t rowEntries = static_cast<std::size_t>(m.cells) * m.width;
    std::vector<std::uint8_t> wellCells(static_cast<std::size_t>(m.cells), 0);
    wellCells[0] = 1;

    // The reference: full rows, AD assembly.
    m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);  // the packs' storage
    ASSERT_TRUE(r.fluxBlocks.active);
    r.computeAllProperties(nullptr);
    const std::vector<ADscalar> fullRows(m.row(0), m.row(0) + rowEntries);
    for (ADscalar& x : m.residual) x = 0.0;
    m.assemble(dt);
    const std::vector<ADscalar> reference(m.residual.begin(), m.residual.end());

    r.computeAllProperties(nullptr, wellCells.data());
    EXPECT_FALSE(r.rowDerivativesInPackOnly(0));
    bool derivativesLeftOut = false;
    for (int i = 1; i < m.cells; ++i) {
        ASSERT_TRUE(r.rowDerivativesInPackOnly(i)) << i;
        derivativesLeftOut = derivativesLeftOut || m.row(i)[L::MASS_DENSITY].isConstant();
    }
    EXPECT_TRUE(derivativesLeftOut);
    for (std::size_t k = 0; k < rowEntries; ++k) ASSERT_EQ(m.row(0)[k].value, fullRows[k].value) << k;
    expectSameScalars(m.row(0), fullRows.data(), static_cast<std::size_t>(m.width), "well cell row");

    // The AD route gives the rows back their derivatives first.
    for (ADscalar& x : m.residual) x = 0.0;
    m.assemble(dt);
    expectSameScalars(m.residual.p_bob, reference.data(), reference.size(), "AD assembly");
    for (int i = 0; i < m.cells; ++i) EXPECT_FALSE(r.rowDerivativesInPackOnly(i)) << i;
    expectSameScalars(m.row(0), fullRows.data(), rowEntries, "restored rows");

    // Cell 3's pack goes stale (its pressure moves): its AD accumulation
    // reads a row evaluated again at the new pressure.
    const auto moved = [&]() { m.row(3)[L::PRES].value += 1.5; };
    moved();
    r.computeAllProperties(nullptr);
    const std::vector<ADscalar> movedRows(m.row(0), m.row(0) + rowEntries);
    for (ADscalar& x : m.residual) x = 0.0;
    r.makeAllLocalTerms(m.residual, m.scale.data());
    const std::vector<ADscalar> movedReference(m.residual.begin(), m.residual.end());
    m.row(3)[L::PRES].value -= 1.5;
    r.computeAllProperties(nullptr, wellCells.data());
    moved();
    for (ADscalar& x : m.residual) x = 0.0;
    r.makeAllLocalTerms(m.residual, m.scale.data());
    EXPECT_FALSE(r.rowDerivativesInPackOnly(3));
    EXPECT_TRUE(r.rowDerivativesInPackOnly(4));
    const std::size_t unknowns = static_cast<std::size_t>(m.unknowns);
    expectSameScalars(m.residual.p_bob + 3 * unknowns, movedReference.data() + 3 * unknowns, unknowns,
                      "stale cell's accumulation");

    // The dense flux route: cell 3's pack is current again, so put it
    // stale once more; the route falls back to the AD fluxes over rows
    // evaluated in full.
    m.row(3)[L::PRES].value -= 1.5;
    r.computeAllProperties(nullptr, wellCells.data());
    moved();
    m.assembleFluxes(dt, FluxRoute::kDenseWhereAllowed);
    EXPECT_FALSE(r.fluxBlocks.active);
    for (int i = 0; i < m.cells; ++i) EXPECT_FALSE(r.rowDerivativesInPackOnly(i)) << i;
    expectSameScalars(m.row(0), movedRows.data(), rowEntries, "rows after the dense route's fallback");
}

TEST(ReservoirTest, LocalTermsAreOldMinusNewAmountsOfEveryCell)
{
    setupInput(3, 3, 3, 2);
    useThreads(3);
    TestModel m;
    m.setState(-1.0);
    m.saveBackup();
    m.setState(0.0);
    for (ADscalar& r : m.residual) r = 99.0;
    m.reservoir->makeAllLocalTerms(m.residual, m.scale.data());
    const int* map = m.formulation->equationMap;
    for (int i = 0; i < m.cells; ++i) {
        for (int c = 0; c < 3; ++c) {
            const std::size_t at = static_cast<std::size_t>(i) * m.unknowns + map[c];
            const double old = m.backup[0].values[static_cast<std::size_t>(i) * m.width + L::COMP_MOLES + c];
            const ADscalar& now = m.row(i)[L::COMP_MOLES + c];
            EXPECT_DOUBLE_EQ(m.residual[at].value, old - now.value);
            EXPECT_DOUBLE_EQ(m.scale[at], now.value);
            EXPECT_DOUBLE_EQ(m.residual[at].derivative(m.unknownIndex(i, 0)), -now.derivative(m.unknownIndex(i, 0)));
        }
    }
}

namespace {

// The reservoir blocks of the block linear system, filled from the model's
// residual and its reservoir's connection flux blocks, as the Newton
// solver's linear system fills them.
struct ReservoirBlocks {
    std::vector<int> implicitCount;
    std::vector<double> full;
    std::vector<double> reduced;
    std::unique_ptr<BlockWorkspace> workspace;
    std::unique_ptr<SubRRBlk> matrix;

    explicit ReservoirBlocks(TestModel& m)
        : implicitCount(static_cast<std::size_t>(m.cells), GlobalCounts::equationsPerCell),
          full(static_cast<std::size_t>(m.cells) * m.unknowns, 0.0),
          reduced(full.size(), 0.0)
    {
        const int e = GlobalCounts::equationsPerCell;
        workspace = std::make_unique<BlockWorkspace>(m.unknowns, e, omp_get_max_threads());
        matrix = std::make_unique<SubRRBlk>(m.cells, e, m.unknowns, implicitCount.data(), nullptr,
                                            m.reservoir->connectionGraph, 0, full.data(), reduced.data(),
                                            &m.levels.levels[0], workspace.get());
        matrix->calcSize();
        matrix->fluxBlocks = &m.reservoir->fluxBlocks;
    }
    // Diagonal blocks, connection blocks and the full vector after a fill.
    std::vector<double> fill(TestModel& m)
    {
        workspace->source.residualRows = m.residual.p_bob;
        workspace->source.vectorBase = full.data();
        workspace->source.rowCount = static_cast<std::int64_t>(m.residual.size());
        ovrix::ADvector_T unused;
        EXPECT_EQ(matrix->extractFromADResidual(unused), kBlockOk);
        std::vector<double> all(matrix->diagBlocks.begin(), matrix->diagBlocks.end());
        all.insert(all.end(), matrix->offDiagBlocks.begin(), matrix->offDiagBlocks.end());
        all.insert(all.end(), full.begin(), full.end());
        return all;
    }
};

}  // namespace

// On the dense route the accumulation terms' derivatives may stand apart
// from the residual rows (one dense block per cell): the rows then hold
// values alone, and the linear system's fill gives the same bits as from
// accumulation terms in the rows, also for a row that holds another term
// by its cell's unknowns (as a well's perforation adds) and for a cell
// whose pack is stale (its accumulation in its rows).  The fold of the
// blocks into the residual for the adjoint's readers gives the rows of the
// fold of the rows' accumulation (the same bits where the rows hold the
// accumulation alone); fluxes that end up on the AD route put
// the accumulation derivatives back, the AD assembly's rows bit for bit.
TEST(ReservoirTest, AccumulationDerivativesApartGiveTheBlocksOfTheRows)
{
    const double dt = 0.25;
    for (int np : {2, 3}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(np) + " phases, " + std::to_string(threads) + " threads");
            setupInput(np, 7, 5, 3);
            useThreads(threads);
            TestModel m;
            m.setState(-1.0);
            m.saveBackup();
            m.setState(0.0);
            Reservoir& r = *m.reservoir;
            ReservoirBlocks blocks(m);
            const LevelRecord& record = m.levels.levels[0];
            const int* map = m.formulation->equationMap;
            // A perforation-like term in cell 8's first balance.
            const std::size_t perforated = 8 * static_cast<std::size_t>(m.unknowns) + static_cast<std::size_t>(map[0]);
            ADscalar perforation(0.5);
            perforation.makeIndependent(m.unknownIndex(8, 0), 0.37);
            const auto assemble = [&](FluxRoute local, FluxRoute flux, bool perforate = true) {
                for (ADscalar& x : m.residual) x = 0.0;
                r.makeAllLocalTerms(m.residual, m.scale.data(), local);
                r.makeAllFluxTerms(m.residual, dt, flux);
                if (perforate) m.residual[perforated] += perforation;
            };
            const auto foldedRows = [&]() {
                ovrix::ADvector_T rows(m.residual.size());
                for (std::size_t k = 0; k < m.residual.size(); ++k) rows[k] = m.residual[k];
                addFluxBlocksToResidual(r.fluxBlocks, *r.connectionGraph, record, m.unknowns, rows);
                return std::vector<ADscalar>(rows.begin(), rows.end());
            };
            const auto sameRows = [&](const std::vector<ADscalar>& a, const std::vector<ADscalar>& b) {
                ASSERT_EQ(a.size(), b.size());
                for (std::size_t k = 0; k < a.size(); ++k) {
                    ASSERT_EQ(a[k].value, b[k].value) << k;
                    for (int cell = 0; cell < m.cells; ++cell)
                        for (int u = 0; u < m.unknowns; ++u)
                            ASSERT_EQ(a[k].derivative(m.unknownIndex(cell, u)), b[k].derivative(m.unknownIndex(cell, u)))
                                << "row " << k << ", cell " << cell << ", unknown " << u;
                }
            };

            // Packs every cell; then the accumulation in the rows.
            assemble(FluxRoute::kAutomaticDifferentiation, FluxRoute::kDenseWhereAllowed);
            assemble(FluxRoute::kAutomaticDifferentiation, FluxRoute::kDenseWhereAllowed);
            ASSERT_TRUE(r.fluxBlocks.active);
            EXPECT_FALSE(r.fluxBlocks.accumulationApart);
            const std::vector<double> inRows = blocks.fill(m);
            // The fold sums a row's own terms in another order where the row
            // holds more than the accumulation: folded without the perforation.
            assemble(FluxRoute::kAutomaticDifferentiation, FluxRoute::kDenseWhereAllowed, false);
            const std::vector<ADscalar> foldedInRows = foldedRows();
            assemble(FluxRoute::kDenseWhereAllowed, FluxRoute::kDenseWhereAllowed, false);
            ASSERT_TRUE(r.fluxBlocks.accumulationApart);
            sameRows(foldedRows(), foldedInRows);

            assemble(FluxRoute::kDenseWhereAllowed, FluxRoute::kDenseWhereAllowed);
            ASSERT_TRUE(r.fluxBlocks.active);
            ASSERT_TRUE(r.fluxBlocks.accumulationApart);
            for (std::size_t k = 0; k < m.residual.size(); ++k)
                ASSERT_EQ(m.residual[k].derivatives.size(), k == perforated ? 1u : 0u) << k;
            // Nonzero blocks: the accumulation derivatives are there.
            const double* own = r.fluxBlocks.accumulationOf(8, 0);
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own[0], -m.row(8)[L::COMP_MOLES].derivative(m.unknownIndex(8, 0)));
            EXPECT_NE(own[0], 0.0);
            EXPECT_TRUE(blocks.fill(m) == inRows);

            // Cell 4's pack goes stale (its moles change, its pressure stays):
            // its accumulation goes into its rows, the others' stay apart.
            ADscalar& moles = m.row(4)[L::COMP_MOLES];
            moles = 1.5 * moles;
            assemble(FluxRoute::kAutomaticDifferentiation, FluxRoute::kDenseWhereAllowed);
            const std::vector<double> staleInRows = blocks.fill(m);
            assemble(FluxRoute::kDenseWhereAllowed, FluxRoute::kDenseWhereAllowed);
            ASSERT_TRUE(r.fluxBlocks.accumulationApart);
            EXPECT_GT(m.residual[4 * static_cast<std::size_t>(m.unknowns) + map[0]].derivatives.size(), 0u);
            EXPECT_EQ(m.residual[5 * static_cast<std::size_t>(m.unknowns) + map[0]].derivatives.size(), 0u);
            EXPECT_TRUE(blocks.fill(m) == staleInRows);
            m.setState(0.0);

            // The fluxes on the AD route: every derivative back in the rows.
            assemble(FluxRoute::kAutomaticDifferentiation, FluxRoute::kAutomaticDifferentiation);
            const std::vector<ADscalar> ad(m.residual.begin(), m.residual.end());
            assemble(FluxRoute::kDenseWhereAllowed, FluxRoute::kDenseWhereAllowed);
            assemble(FluxRoute::kDenseWhereAllowed, FluxRoute::kAutomaticDifferentiation);
            EXPECT_FALSE(r.fluxBlocks.active);
            EXPECT_FALSE(r.fluxBlocks.accumulationApart);
            sameRows(std::vector<ADscalar>(m.residual.begin(), m.residual.end()), ad);
        }
    }
}

// The block linear system filled after a dense-route assembly (the
// connections' derivatives from the connection flux blocks, added into the
// rows of both cells of each connection, the second cell's negated) is the
// one filled from the AD route's rows: the right-hand side the same bits,
// every block entry to 1e-12 of the largest entry of its block (the sums
// over a cell's connections run in another order), with a second
// connection joining one pair of cells (two half-edges in one slot), on
// one thread and on a team of three.
TEST(ReservoirTest, DenseRouteFillsTheBlocksOfTheAdRoute)
{
    const double dt = 0.25;
    for (int np : {2, 3}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(np) + " phases, " + std::to_string(threads) + " threads");
            SimulatorData& data = setupInput(np, 7, 5, 3);
            addSecondConnection(data);
            useThreads(threads);
            TestModel m;
            m.setState(-1.0);
            m.saveBackup();
            m.setState(0.0);
            Reservoir& r = *m.reservoir;
            ReservoirBlocks blocks(m);
            const auto assemble = [&](FluxRoute route) {
                for (ADscalar& x : m.residual) x = 0.0;
                r.makeAllLocalTerms(m.residual, m.scale.data(), route);
                r.makeAllFluxTerms(m.residual, dt, route);
            };
            assemble(FluxRoute::kAutomaticDifferentiation);
            ASSERT_FALSE(r.fluxBlocks.active);
            const std::vector<double> ad = blocks.fill(m);
            assemble(FluxRoute::kDenseWhereAllowed);
            assemble(FluxRoute::kDenseWhereAllowed);
            ASSERT_TRUE(r.fluxBlocks.active);
            const std::vector<double> dense = blocks.fill(m);
            ASSERT_EQ(dense.size(), ad.size());
            const std::size_t entries = static_cast<std::size_t>(m.unknowns) * m.unknowns;
            const std::size_t blockEntries = blocks.matrix->diagBlocks.size() + blocks.matrix->offDiagBlocks.size();
            int failures = 0;
            for (std::size_t b = 0; b < blockEntries; b += entries) {
                double scale = 0.0;
                for (std::size_t k = b; k < b + entries; ++k) scale = std::max(scale, std::fabs(ad[k]));
                for (std::size_t k = b; k < b + entries; ++k)
                    if (std::fabs(dense[k] - ad[k]) > 1e-12 * scale && ++failures <= 5)
                        ADD_FAILURE() << "block entry " << k << ": dense " << dense[k] << ", AD " << ad[k];
            }
            EXPECT_GT(blocks.matrix->offDiagBlocks.size(), 0u);
            for (std::size_t k = blockEntries; k < ad.size(); ++k) ASSERT_EQ(dense[k], ad[k]) << "vector entry " << k;
        }
    }
}

// With the natural-variable black-oil formulation each cell has secondary
// unknowns beyond its primary rows, which the fill eliminates from the
// cell's own blocks and from the connection blocks of every neighbour.
// With the connection fluxes' derivatives apart (made-up numbers in the
// flux blocks' layout, and rows that hold made-up derivatives by their own
// cell's unknowns, each secondary block well conditioned) the fill gives
// the blocks and right-hand side that it gives from the same derivatives
// folded into the rows: every entry to 1e-12 of the largest of its block
// (of the vector for the right-hand side), the sums running in another
// order before the elimination.  Each cell's diagonal block and right-hand
// side are also checked against a plain Gaussian elimination of its rows.
// With a second connection joining one pair of cells, on one thread and on
// a team of three.
TEST(ReservoirTest, FluxBlocksApartFillTheEliminatedBlocksOfTheirRows)
{
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        SimulatorData& data = setupInput(3, 7, 5, 3);
        addSecondConnection(data);
        useThreads(threads);
        TestModel m(createFormulation(kNaturalVariableFormulation));
        m.setState(0.0);
        const int e = GlobalCounts::equationsPerCell;
        ASSERT_GT(m.unknowns, e);
        Reservoir& r = *m.reservoir;
        ReservoirBlocks blocks(m);
        // The dense route lays the flux blocks out; their numbers and the
        // rows are then made up.
        m.assembleFluxes(0.25, FluxRoute::kDenseWhereAllowed);
        m.assembleFluxes(0.25, FluxRoute::kDenseWhereAllowed);
        ASSERT_TRUE(r.fluxBlocks.active);
        r.fluxBlocks.accumulationApart = false;
        for (std::size_t k = 0; k < r.fluxBlocks.derivatives.size(); ++k)
            r.fluxBlocks.derivatives[k] = noise(static_cast<int>(k), 11) - 0.5;
        for (int i = 0; i < m.cells; ++i)
            for (int row = 0; row < m.unknowns; ++row) {
                const std::size_t at = static_cast<std::size_t>(i) * m.unknowns + static_cast<std::size_t>(row);
                ADscalar value(noise(static_cast<int>(at), 12) - 0.5);
                for (int u = 0; u < m.unknowns; ++u) {
                    ADscalar term(0.0);
                    term.makeIndependent(m.unknownIndex(i, u),
                                         (u == row ? 4.0 : 0.0) + noise(static_cast<int>(at) * 7 + u, 13) - 0.5);
                    value += term;
                }
                m.residual[at] = value;
            }
        const std::vector<double> apart = blocks.fill(m);

        ovrix::ADvector_T rows(m.residual.size());
        for (std::size_t k = 0; k < m.residual.size(); ++k) rows[k] = m.residual[k];
        addFluxBlocksToResidual(r.fluxBlocks, *r.connectionGraph, m.levels.levels[0], m.unknowns, rows);
        for (std::size_t k = 0; k < m.residual.size(); ++k) m.residual[k] = rows[k];
        r.fluxBlocks.active = false;
        const std::vector<double> inRows = blocks.fill(m);

        ASSERT_EQ(apart.size(), inRows.size());
        const std::size_t entries = static_cast<std::size_t>(e) * e;
        const std::size_t blockEntries = blocks.matrix->diagBlocks.size() + blocks.matrix->offDiagBlocks.size();
        int failures = 0;
        const auto compare = [&](std::size_t begin, std::size_t end, const char* what) {
            double scale = 0.0;
            for (std::size_t k = begin; k < end; ++k) {
                ASSERT_TRUE(std::isfinite(inRows[k])) << what << " entry " << k;
                scale = std::max(scale, std::fabs(inRows[k]));
            }
            ASSERT_GT(scale, 0.0) << what << " entry " << begin;
            for (std::size_t k = begin; k < end; ++k)
                if (!(std::fabs(apart[k] - inRows[k]) <= 1e-12 * scale) && ++failures <= 5)
                    ADD_FAILURE() << what << " entry " << k << ": apart " << apart[k] << ", in the rows " << inRows[k];
        };
        for (std::size_t b = 0; b < blockEntries; b += entries) compare(b, b + entries, "block");
        compare(blockEntries, inRows.size(), "vector");

        // The elimination against a plain one, per cell from its rows' values
        // v and derivatives J by its own unknowns (primary rows and unknowns
        // first): the diagonal block J_pp - J_ps X and y over the secondary
        // rows, with X = J_ss^-1 J_sp and y = J_ss^-1 v_s by Gaussian
        // elimination with partial pivoting; over the primary rows v_p less
        // the rows' derivatives by every cell's secondary unknowns times
        // that cell's y; the block of a neighbour c the rows' derivatives by
        // its primary unknowns less those by its secondary ones times X_c.
        const int n = m.unknowns;
        const int sec = n - e;
        std::vector<double> J(static_cast<std::size_t>(n) * n);
        std::vector<double> v(static_cast<std::size_t>(n));
        std::vector<double> y(static_cast<std::size_t>(m.cells) * sec);
        std::vector<double> X(static_cast<std::size_t>(m.cells) * sec * e);
        std::vector<double> expected(entries);
        const auto check = [&](const double* filled, const double* wanted, int count, const char* what) {
            double scale = 0.0;
            for (int k = 0; k < count; ++k) scale = std::max(scale, std::fabs(wanted[k]));
            for (int k = 0; k < count; ++k)
                if (!(std::fabs(filled[k] - wanted[k]) <= 1e-12 * scale) && ++failures <= 5)
                    ADD_FAILURE() << what << " entry " << k << ": filled " << filled[k] << ", expected " << wanted[k];
        };
        for (int i = 0; i < m.cells; ++i) {
            SCOPED_TRACE("cell " + std::to_string(i));
            const std::size_t base = static_cast<std::size_t>(i) * n;
            const auto at = [&](int r, int c) -> double& { return J[static_cast<std::size_t>(r) * n + c]; };
            for (int r = 0; r < n; ++r) {
                v[r] = m.residual[base + r].value;
                for (int u = 0; u < n; ++u) at(r, u) = m.residual[base + r].derivative(m.unknownIndex(i, u));
            }
            // [J_ss | J_sp v_s] reduced to [I | X y] in place.
            for (int k = e; k < n; ++k) {
                int pivot = k;
                for (int r = k + 1; r < n; ++r)
                    if (std::fabs(at(r, k)) > std::fabs(at(pivot, k))) pivot = r;
                for (int c = 0; c < n; ++c) std::swap(at(k, c), at(pivot, c));
                std::swap(v[k], v[pivot]);
                const double d = at(k, k);
                for (int c = 0; c < n; ++c) at(k, c) /= d;
                v[k] /= d;
                for (int r = e; r < n; ++r) {
                    if (r == k) continue;
                    const double factor = at(r, k);
                    for (int c = 0; c < n; ++c) at(r, c) -= factor * at(k, c);
                    v[r] -= factor * v[k];
                }
            }
            for (int p = 0; p < e; ++p)
                for (int c = 0; c < e; ++c) {
                    double sum = at(p, c);
                    for (int q = 0; q < sec; ++q) sum -= at(p, e + q) * at(e + q, c);
                    expected[p + static_cast<std::size_t>(c) * e] = sum;
                }
            for (int q = 0; q < sec; ++q) {
                y[static_cast<std::size_t>(i) * sec + q] = v[e + q];
                for (int c = 0; c < e; ++c) X[(static_cast<std::size_t>(i) * sec + q) * e + c] = at(e + q, c);
            }
            check(inRows.data() + static_cast<std::size_t>(i) * entries, expected.data(), static_cast<int>(entries),
                  "diagonal");
            check(inRows.data() + blockEntries + base + e, y.data() + static_cast<std::size_t>(i) * sec, sec,
                  "secondary right-hand side");
        }
        for (int i = 0; i < m.cells; ++i) {
            SCOPED_TRACE("cell " + std::to_string(i));
            const std::size_t base = static_cast<std::size_t>(i) * n;
            for (int p = 0; p < e; ++p) {
                const ADscalar& row = m.residual[base + p];
                v[p] = row.value;
                for (int c = 0; c < m.cells; ++c)
                    for (int q = 0; q < sec; ++q)
                        v[p] -= row.derivative(m.unknownIndex(c, e + q)) * y[static_cast<std::size_t>(c) * sec + q];
            }
            check(inRows.data() + blockEntries + base, v.data(), e, "primary right-hand side");
            const ConnectionGraph& graph = *r.connectionGraph;
            for (int j = graph.rowStart[i]; j < graph.rowStart[i + 1]; ++j) {
                const int c = graph.neighbours[j];
                for (int p = 0; p < e; ++p) {
                    const ADscalar& row = m.residual[base + p];
                    for (int k = 0; k < e; ++k) {
                        double sum = row.derivative(m.unknownIndex(c, k));
                        for (int q = 0; q < sec; ++q)
                            sum -= row.derivative(m.unknownIndex(c, e + q)) *
                                   X[(static_cast<std::size_t>(c) * sec + q) * e + k];
                        expected[p + static_cast<std::size_t>(k) * e] = sum;
                    }
                }
                check(inRows.data() + blocks.matrix->diagBlocks.size() + static_cast<std::size_t>(j) * entries,
                      expected.data(), static_cast<int>(entries), "connection block");
            }
        }
    }
}
