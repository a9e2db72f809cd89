// Replayed steps of the water flood and the elimination of their wells,
// against finite differences of the assembly and the dense Schur complement;
// the transmissibility update from permeability multipliers against the
// grid's own and hand-computed transmissibilities and finite differences.

#include "AdjointTestSupport.h"
#include "Simulation/Reservoir.h"

namespace {

using adjoint_test::AdjointGradient;
using adjoint_test::waterFloodCases;

// Dense copy of the residual's derivatives: rows x unknowns.
std::vector<double> denseJacobian(const ovrix::ADvector_T& residual, std::size_t rows, std::size_t unknowns)
{
    std::vector<double> j(rows * unknowns, 0.0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t x = 0; x < unknowns; ++x) j[r * unknowns + x] = residual[r].derivative(x);
    return j;
}

// Replayed steps of the water flood: the residual of a converged step is
// within the Newton tolerance, its control derivatives are those of a finite
// difference of the assembly, and the elimination leaves the dense Schur
// complement in the cell rows and zeros in the wells' right-hand sides.
TEST_F(AdjointGradient, ReplayedStepsAndTheirWellElimination)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.checkDerivatives = true;
    AdjointContext& context = *evaluator->adjointContext;
    context.setupTransposedSolver();
    auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(derivativeModel(*controller));
    NewtonSolver& newton = model.newtonSolver();
    const std::size_t nb = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const std::size_t cellRows = nb * nv;
    const int steps = problem->reportStepCount;
    ASSERT_GT(steps, 3);
    // Backwards over a region boundary, as the sweep goes.
    for (int n : {steps - 1, steps / 2, 1, 0}) {
        SCOPED_TRACE("step " + std::to_string(n));
        loadEquationsForTimestep(*problem, n);
        const std::size_t rows = newton.residual.size();
        double largest = 0.0;
        // The deck's Newton tolerance on the scaled residual is 1e-10.
        for (std::size_t r = 0; r < rows; ++r)
            if (newton.residualScale[r] > 0.0)
                largest = std::max(largest, std::fabs(newton.residual[r].value) / newton.residualScale[r]);
        EXPECT_LT(largest, 1e-9);

        // Control derivatives against a finite difference of the assembly.
        for (ControlParameter& c : problem->controls) {
            if (!c.actsAtStep) continue;
            std::vector<double> ad(rows), base(rows);
            for (std::size_t r = 0; r < rows; ++r) {
                ad[r] = newton.residual[r].derivative(static_cast<std::uint64_t>(c.adIndex));
                base[r] = newton.residual[r].value;
            }
            const double old = *c.targetValue;
            const double delta = 1e-6 * std::fabs(old);
            *c.targetValue = old + delta;
            newton.assembleSystem(problem->intervalLengths[static_cast<std::size_t>(n)]);
            double scale = 0.0;
            for (double v : ad) scale = std::max(scale, std::fabs(v));
            ASSERT_GT(scale, 0.0) << c.key;
            for (std::size_t r = 0; r < rows; ++r)
                EXPECT_NEAR((newton.residual[r].value - base[r]) / delta, ad[r], 1e-5 * scale) << c.key << " row " << r;
            *c.targetValue = old;
            newton.assembleSystem(problem->intervalLengths[static_cast<std::size_t>(n)]);
        }

        // The dense Schur complement of the well unknowns.
        const LevelRecord& cells = model.levels.levels[0];
        const std::size_t nc = static_cast<std::size_t>(cells.offset[nb]);
        std::size_t unknowns = 0;
        for (std::size_t r = 0; r < rows; ++r)
            if (newton.residual[r].derivatives.size() > 0)
                unknowns = std::max<std::size_t>(unknowns, newton.residual[r].derivatives.back().block * 4 + 4);
        const std::vector<double> j = denseJacobian(newton.residual, rows, unknowns);
        std::vector<std::size_t> wellRows, wellUnknowns;
        for (std::size_t r = cellRows; r < rows; ++r)
            if (newton.residual[r].derivatives.size() > 0) wellRows.push_back(r);
        for (std::size_t x = nc; x < nc + wellRows.size(); ++x) wellUnknowns.push_back(x);
        ASSERT_EQ(wellRows.size(), 2u);
        const auto at = [&](std::size_t r, std::size_t x) { return j[r * unknowns + x]; };
        // 2 x 2 inverse of J_ww.
        const double a = at(wellRows[0], wellUnknowns[0]), b = at(wellRows[0], wellUnknowns[1]);
        const double c = at(wellRows[1], wellUnknowns[0]), d = at(wellRows[1], wellUnknowns[1]);
        const double det = a * d - b * c;
        const double inverse[2][2] = {{d / det, -b / det}, {-c / det, a / det}};
        context.eliminateWellsFromJacobian();
        for (std::size_t r = 0; r < cellRows; ++r) {
            for (std::size_t x = 0; x < nc; ++x) {
                double schur = at(r, x);
                for (std::size_t p = 0; p < 2; ++p)
                    for (std::size_t q = 0; q < 2; ++q)
                        schur -= at(r, wellUnknowns[p]) * inverse[p][q] * at(wellRows[q], x);
                EXPECT_NEAR(newton.residual[r].derivative(x), schur, 1e-9 * (std::fabs(at(r, x)) + 1.0))
                    << "row " << r << " unknown " << x;
            }
        }

        // Right-hand sides: b_cell - (J_ww^-1 J_wc)^T b_well, the wells' zero.
        const int rowsOfGradient = 2;
        std::vector<double> rhs(rowsOfGradient * rows);
        for (std::size_t k = 0; k < rhs.size(); ++k) rhs[k] = std::sin(0.37 * static_cast<double>(k) + 1.0);
        std::vector<double> expected = rhs;
        for (int m = 0; m < rowsOfGradient; ++m)
            for (std::size_t x = 0; x < nc; ++x) {
                // Unknown x of cell x / nv sits at its own row here (dead oil: every cell has nv unknowns).
                double sum = 0.0;
                for (std::size_t p = 0; p < 2; ++p)
                    for (std::size_t q = 0; q < 2; ++q)
                        sum += inverse[p][q] * at(wellRows[q], x) * rhs[m * rows + wellRows[p]];
                expected[m * rows + x] -= sum;
            }
        std::vector<double> derivatives(rowsOfGradient * problem->controls.size(), 0.0);
        context.eliminateWellsFromRightHandSides(n, rowsOfGradient, rhs, derivatives);
        for (int m = 0; m < rowsOfGradient; ++m) {
            for (std::size_t x = 0; x < nc; ++x)
                EXPECT_NEAR(rhs[m * rows + x], expected[m * rows + x], 1e-9 * (std::fabs(expected[m * rows + x]) + 1.0));
            for (std::size_t r : wellRows) EXPECT_EQ(rhs[m * rows + r], 0.0);
        }
    }
}

// A replay on the dense flux route hands back the rows of the AD route: the
// same values, and derivatives by every unknown and every seeded control
// that agree to rounding (the fluxes' derivatives are summed in another
// order), with no entry more or less; the water flood (two unknowns per
// cell) and the black-oil flood (three, gas out of solution near the
// producer), over the steps of both control steps.
TEST_F(AdjointGradient, TheDenseFluxReplayGivesTheRowsOfTheAdReplay)
{
    const struct {
        std::string name, deck, optimization;
    } cases[] = {
        {"water flood", waterFloodCases().front().deck, waterFloodCases().front().optimization},
        {"black-oil flood", adjoint_test::tightlyConverged(adjoint_test::exampleDeck("history_blackoil")),
         "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
         "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n/\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.deck, c.optimization);
        evaluator->adjointContext->setupTransposedSolver();
        auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(derivativeModel(*controller));
        NewtonSolver& newton = model.newtonSolver();
        const int steps = problem->reportStepCount;
        ASSERT_GT(steps, 3);
        for (int n : {steps - 1, steps / 2, 0}) {
            SCOPED_TRACE("step " + std::to_string(n));
            loadEquationsForTimestep(*problem, n, FluxRoute::kAutomaticDifferentiation);
            EXPECT_EQ(model.replayedFluxRoute(), FluxRoute::kAutomaticDifferentiation);
            const std::vector<ovrix::ADscalar> ad(newton.residual.begin(), newton.residual.begin() + newton.residual.size());
            loadEquationsForTimestep(*problem, n, FluxRoute::kDenseWhereAllowed);
            EXPECT_EQ(model.replayedFluxRoute(), FluxRoute::kDenseWhereAllowed);
            EXPECT_FALSE(model.reservoir().fluxBlocks.active);
            ASSERT_EQ(newton.residual.size(), ad.size());
            for (std::size_t r = 0; r < ad.size(); ++r) {
                const ovrix::ADscalar& dense = newton.residual[r];
                double scale = 0.0;
                for (const ovrix::ADentry& e : ad[r].derivatives)
                    for (double v : e.v) scale = std::max(scale, std::fabs(v));
                EXPECT_NEAR(dense.value, ad[r].value, 1e-12 * (std::fabs(ad[r].value) + scale)) << "row " << r;
                ASSERT_EQ(dense.derivatives.size(), ad[r].derivatives.size()) << "row " << r;
                for (std::size_t k = 0; k < ad[r].derivatives.size(); ++k) {
                    const ovrix::ADentry& a = ad[r].derivatives.begin()[k];
                    const ovrix::ADentry& d = dense.derivatives.begin()[k];
                    ASSERT_EQ(d.block, a.block) << "row " << r;
                    for (std::size_t slot = 0; slot < 4; ++slot)
                        EXPECT_NEAR(d.v[slot], a.v[slot], 1e-12 * scale) << "row " << r << " unknown " << a.block * 4 + slot;
                }
            }
        }
        finish();
    }
}

// A deck that asks for facility iterations (FACILITY: 5 of them, from any
// residual level), whose well tolerance no replayed state meets once the
// forward run is done: the replay assembles the stored state as it is, with
// no facility iteration moving the wells (the adjoint's CSR system has no
// facility solve of its own, so such an iteration would move them by
// whatever its solution vector holds, here a poisoned one: 1e-3 in every
// entry, which moves the wells off their converged state); the replayed
// rows (wells' rows included) are those of the converged step, the count
// stays 0 after the call, and the gradient is that of the same flood
// without the keyword.
TEST_F(AdjointGradient, TheReplayRunsNoFacilityIterations)
{
    const adjoint_test::AcceptanceCase plain = waterFloodCases().front();
    start(plain.deck, plain.optimization);
    OptimizationSettings::instance().adjointSolver = "SUPERLU_TRANSPOSE";
    const std::vector<double> reference = gradient(false);
    finish();

    const std::string deck =
        adjoint_test::replaced(plain.deck, "\nWELSPECS", "\nFACILITY\n  1e-10 5 1e30 /\n\nWELSPECS");
    start(deck, plain.optimization);
    ASSERT_EQ(SimulatorData::instance().controls.facility.maxFacilitySolverIterations, 5);
    for (InputRegion* region : SimulatorData::instance().regions()) region->controls.facility.eps_well = 0.0;
    OptimizationSettings& s = OptimizationSettings::instance();
    s.adjointSolver = "SUPERLU_TRANSPOSE";
    s.checkDerivatives = true;
    evaluator->adjointContext->setupTransposedSolver();
    auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(derivativeModel(*controller));
    NewtonSolver& newton = model.newtonSolver();
    const int steps = problem->reportStepCount;
    ASSERT_GT(steps, 3);
    for (int n : {steps - 1, steps / 2, 0}) {
        SCOPED_TRACE("step " + std::to_string(n));
        LinearSystem& system = model.linearSystem();
        system.solution.assign(std::max<std::size_t>(system.solution.size(), newton.residual.size()), 1e-3);
        newton.facilityThreshold = 1e30;
        Statistics::instance().normTR = 0.0;
        loadEquationsForTimestep(*problem, n);
        EXPECT_EQ(SimulatorData::instance().controls.facility.maxFacilitySolverIterations, 0);
        double largest = 0.0;
        for (std::size_t r = 0; r < newton.residual.size(); ++r)
            if (newton.residualScale[r] > 0.0)
                largest = std::max(largest, std::fabs(newton.residual[r].value) / newton.residualScale[r]);
        EXPECT_LT(largest, 1e-9);
    }
    s.checkDerivatives = false;
    const std::vector<double> g = gradient(false);
    ASSERT_EQ(g.size(), reference.size());
    for (std::size_t k = 0; k < g.size(); ++k)
        EXPECT_NEAR(g[k], reference[k], 1e-6 * std::fabs(reference[k])) << "entry " << k;
    finish();
}

// The transmissibilities of the history-match box recomputed from the PERM
// multipliers: unchanged multipliers give the grid's own pairs, bit for
// bit and without derivatives; hand values for a Z connection between
// layers of different thickness and X connections between cells of
// different widths (the area from the first cell); a multiplier seeded in
// one cell gives the derivatives of a finite difference, entry 1 the
// opposite of entry 0, and nothing elsewhere; a cell without permeability
// closes its connections with finite derivatives; a connection of another
// direction code is kept; without cell sizes the run ends.
TEST_F(AdjointGradient, TransmissibilityUpdateFromThePermeabilityMultipliers)
{
    const adjoint_test::AcceptanceCase c = adjoint_test::permeabilityHistoryMatch();
    start(c.deck, c.optimization);
    SimulatorData& d = SimulatorData::instance();
    std::vector<Connection>& connections = d.grid.connections;
    ASSERT_TRUE(d.originalCellIndex.empty() || d.originalCellIndex.size() == 12u);
    const std::vector<Connection> loaded = connections;
    updateTransmissibilityFromControls(*problem);
    ASSERT_EQ(connections.size(), loaded.size());
    for (std::size_t k = 0; k < connections.size(); ++k)
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(connections[k].transCoefficients[e].value, loaded[k].transCoefficients[e].value) << k;
            EXPECT_EQ(connections[k].transCoefficients[e].derivatives.size(), 0u) << k;
        }

    const auto find = [&](int a, int b) -> Connection& {
        for (Connection& x : connections)
            if (x.cells[0] == a && x.cells[1] == b) return x;
        ADD_FAILURE() << "no connection " << a << "-" << b;
        return connections.front();
    };
    const double k = 0.00852671467191601;
    // Cells 0 and 6: 40 m x 50 m, 5 m over 8 m thick, PERMZ 20.
    EXPECT_NEAR(find(0, 6).transCoefficients[0].value, -k * 40.0 * 50.0 / (2.5 / 20.0 + 4.0 / 20.0), 1e-14);
    // Cells 0 and 1: 40 and 50 m wide, PERMX 100 and 250, face 50 m x 5 m.
    EXPECT_NEAR(find(0, 1).transCoefficients[0].value, -k * 50.0 * 5.0 / (20.0 / 100.0 + 25.0 / 250.0), 1e-14);
    // Cells 1 and 2: 50 and 60 m wide, PERMX 250 and 150.
    EXPECT_NEAR(find(1, 2).transCoefficients[0].value, -k * 50.0 * 5.0 / (25.0 / 250.0 + 30.0 / 150.0), 1e-14);
    EXPECT_EQ(find(1, 2).transCoefficients[1].value, -find(1, 2).transCoefficients[0].value);

    // A multiplier of 1.3 seeded in cell 4 (unknown 501).
    const std::uint64_t unknown = 501;
    const double m = 1.3;
    const double h = 1e-6;
    std::vector<ovrix::ADscalar>& multipliers = d.arrays.MULTPERM;
    const auto valuesAt = [&](double value) {
        multipliers[4] = value;
        updateTransmissibilityFromControls(*problem);
        std::vector<double> v;
        for (const Connection& x : connections) v.push_back(x.transCoefficients[0].value);
        return v;
    };
    const std::vector<double> up = valuesAt(m + h);
    const std::vector<double> down = valuesAt(m - h);
    multipliers[4] = m;
    multipliers[4].makeIndependent(unknown, 1.0);
    updateTransmissibilityFromControls(*problem);
    int touching = 0;
    for (std::size_t x = 0; x < connections.size(); ++x) {
        const Connection& con = connections[x];
        const ovrix::ADscalar& t0 = con.transCoefficients[0];
        const ovrix::ADscalar& t1 = con.transCoefficients[1];
        if (con.cells[0] != 4 && con.cells[1] != 4) {
            EXPECT_EQ(t0.derivatives.size(), 0u) << x;
            EXPECT_EQ(t1.derivatives.size(), 0u) << x;
            continue;
        }
        ++touching;
        const double expected = (up[x] - down[x]) / (2.0 * h);
        EXPECT_NE(expected, 0.0);
        EXPECT_NEAR(t0.derivative(unknown), expected, 1e-7 * std::fabs(expected)) << x;
        EXPECT_EQ(t1.derivative(unknown), -t0.derivative(unknown)) << x;
        ASSERT_EQ(t0.derivatives.size(), 1u) << x;
        for (std::uint64_t other = 4 * (unknown / 4); other < 4 * (unknown / 4) + 4; ++other) {
            if (other != unknown) {
                EXPECT_EQ(t0.derivative(other), 0.0);
            }
        }
    }
    // Cell 4 (i = 2, j = 2, top layer): two X neighbours, one Y, one Z.
    EXPECT_EQ(touching, 4);

    // Without X permeability in cell 4 its X connections are closed: T = 0
    // with finite derivatives (not a quotient of infinities).
    const double permX = d.arrays.PERMX[4];
    d.arrays.PERMX[4] = 0.0;
    updateTransmissibilityFromControls(*problem);
    for (const Connection& con : connections) {
        if (con.direction != 0 || (con.cells[0] != 4 && con.cells[1] != 4)) continue;
        EXPECT_EQ(con.transCoefficients[0].value, 0.0);
        EXPECT_TRUE(std::isfinite(con.transCoefficients[0].derivative(unknown)));
    }
    d.arrays.PERMX[4] = permX;
    multipliers[4] = 1.0;

    // Another direction code keeps its pair.
    Connection& odd = connections.front();
    const int direction = odd.direction;
    odd.direction = 3;
    odd.transCoefficients[0] = 123.0;
    updateTransmissibilityFromControls(*problem);
    EXPECT_EQ(odd.transCoefficients[0].value, 123.0);
    odd.direction = direction;

    d.arrays.DX.clear();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            updateTransmissibilityFromControls(*problem);
        },
        testing::ExitedWithCode(1), "^Error: There is no data to update transmissibility field!\n");
}

} // namespace
