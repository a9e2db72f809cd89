// Replayed steps of the water flood and the elimination of their wells,
// against finite differences of the assembly and the dense Schur complement.

#include "AdjointTestSupport.h"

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
    OptimizationDriver& context = *evaluator->adjointContext;
    context.setupTransposedSolver();
    ReservoirWellsControlSEQ_block& model = derivativeModel(*controller);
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

} // namespace
