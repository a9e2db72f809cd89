// The adjoint gradient against central finite differences on small decks
// run in this process: the dead-oil water flood of the examples with BHP,
// oil-rate and injection-rate controls over two control steps and a
// constraint row, with each transposed CSR solver and the Schur-complement
// solver, direct and through GMRES with the CPR stage; a history match of
// permeability multipliers; the black-oil flood.

#include <omp.h>

#include "AdjointTestSupport.h"

namespace {

using adjoint_test::AdjointGradient;
using adjoint_test::AcceptanceCase;
using adjoint_test::exampleDeck;
using adjoint_test::tightlyConverged;
using adjoint_test::waterFloodCases;

// Central finite differences at two steps of a step study: where the two
// differ by more than the relative tolerance, the finite difference itself is
// not sharper than that, and the adjoint must agree within twice the
// variation.  The objective row is held to 1e-6; the constraint rows, whose
// rate functionals are four to eight orders smaller, agree to 2.3e-6 on the
// field water rate (the same with the finite-difference product of the
// sweep), so they are held to 5e-6.
void expectAgreement(const std::vector<double>& adjoint, const std::vector<double>& fine,
                     const std::vector<double>& coarse, std::size_t columns)
{
    ASSERT_EQ(fine.size(), adjoint.size());
    for (std::size_t k = 0; k < fine.size(); ++k) {
        const double relative = k < columns ? 1e-6 : 5e-6;
        const double tolerance = std::max(relative * std::fabs(fine[k]), 2.0 * std::fabs(fine[k] - coarse[k]));
        EXPECT_NEAR(adjoint[k], fine[k], tolerance) << "entry " << k;
    }
}

class AdjointAcceptance : public AdjointGradient {
protected:
    // Case `c` (with `constraints` constraint rows) and the adjoint solver
    // `solver`: the adjoint gradient against central finite differences at
    // h = 1e-5 and 1e-4, every
    // transposed solve sound; then the product lambda^T dR/du by finite
    // differences of the assembly, with the functionals' derivatives by
    // finite differences too: one-sided quotients, so held to 5e-4.
    void expectAgreementWithFiniteDifferences(const AcceptanceCase& c, std::int64_t constraints, const char* solver)
    {
        SCOPED_TRACE(c.name + ", " + solver);
        start(c.deck, c.optimization);
        EXPECT_EQ(objectives->numConstraints, constraints);
        OptimizationSettings& s = OptimizationSettings::instance();
        s.adjointSolver = solver;
        s.finiteDifferenceScheme = 2;
        s.perturbationMin = s.perturbationMax = 1e-5;
        const std::vector<double> fine = gradient(true);
        s.perturbationMin = s.perturbationMax = 1e-4;
        const std::vector<double> coarse = gradient(true);
        const std::vector<double> adjoint = gradient(false);
        expectAgreement(adjoint, fine, coarse, static_cast<std::size_t>(problem->variableCount));
        EXPECT_EQ(evaluator->failedSolves, 0);
        s.gradientByAD = false;
        s.perturbationMin = s.perturbationMax = 1e-6;
        const std::vector<double> byDifferences = gradient(false);
        for (std::size_t k = 0; k < fine.size(); ++k)
            EXPECT_NEAR(byDifferences[k], fine[k], 5e-4 * std::fabs(fine[k])) << "entry " << k;
        finish();
    }
};

TEST_F(AdjointAcceptance, AgreesWithCentralFiniteDifferencesOnTheWaterFlood)
{
    for (const AcceptanceCase& c : waterFloodCases())
        for (const char* solver :
             {"SUPERLU_TRANSPOSE", "PARDISO_TRANSPOSE", "SCHUR_PARDISO", "SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG"})
            expectAgreementWithFiniteDifferences(c, 1, solver);
}

// A history match of the permeability multipliers of every cell (12
// controls): the transmissibilities and the wells' flows carry the
// multipliers' derivatives.
TEST_F(AdjointAcceptance, AgreesWithCentralFiniteDifferencesOnAPermeabilityHistoryMatch)
{
    const AcceptanceCase c = adjoint_test::permeabilityHistoryMatch();
    for (const char* solver : {"SUPERLU_TRANSPOSE", "SCHUR_PARDISO"}) expectAgreementWithFiniteDifferences(c, 0, solver);
}

// The transposed SuperLU route factorizes the Jacobians of up to one step
// per thread together, then solves them one after the other: batches of 3
// and 4 steps on four threads (batches end at the control steps' bounds
// too) give the gradient of steps factorized one at a time, bit for bit.
// With the factors of neighbouring steps reused (the default) a step is
// factorized only when its solve asks for it, so the batches do not change
// the bits either; that gradient agrees with the one of a factorization
// per step to 1e-9 of its largest entry, with fewer factorizations than
// steps.
TEST_F(AdjointGradient, StepsFactorizedTogetherGiveTheGradientOfOneAtATime)
{
    const AcceptanceCase c = waterFloodCases().front();
    start(c.deck, c.optimization);
    ASSERT_GT(problem->reportStepCount, 8);
    OptimizationSettings::instance().adjointSolver = "SUPERLU_TRANSPOSE";
    omp_set_num_threads(4);
    std::vector<double> exact;
    for (bool exactSolves : {true, false}) {
        SCOPED_TRACE(exactSolves ? "a factorization per step" : "factors reused");
        std::vector<double> reference;
        for (int held : {1, 3, 4}) {
            problem->simulate();
            evaluator->heldStepLimit = held;
            evaluator->exactTransposedSolves = exactSolves;
            const std::vector<double> g = gradient(false);
            EXPECT_EQ(evaluator->failedSolves, 0);
            const HeldSolveCounts& counts = evaluator->heldSolves;
            EXPECT_EQ(counts.solves, problem->reportStepCount);
            if (exactSolves) {
                EXPECT_EQ(counts.factorizations, counts.solves);
                EXPECT_EQ(counts.iterations, 0);
            } else {
                EXPECT_LT(counts.factorizations, counts.solves);
                EXPECT_GT(counts.iterations, 0);
            }
            if (reference.empty()) reference = g;
            else EXPECT_EQ(g, reference) << held << " steps at once";
        }
        if (exactSolves) {
            exact = reference;
            continue;
        }
        double largest = 0.0;
        for (double v : exact) largest = std::max(largest, std::fabs(v));
        ASSERT_EQ(reference.size(), exact.size());
        for (std::size_t k = 0; k < exact.size(); ++k) EXPECT_NEAR(reference[k], exact[k], 1e-9 * largest) << k;
    }
    omp_set_num_threads(1);
}

// The black-oil flood (three phases, gas out of solution near the producer)
// with the producer's BHP and the injector's rate over two control steps.
TEST_F(AdjointGradient, AgreesWithCentralFiniteDifferencesOnTheBlackOilFlood)
{
    start(tightlyConverged(exampleDeck("history_blackoil")),
          "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
          "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n  FGPT FIELD 0.2 0.1 /\n/\n"
          "OPTCONS\n  FWPR FIELD < 80.0 /\n/\n");
    OptimizationSettings& s = OptimizationSettings::instance();
    s.finiteDifferenceScheme = 2;
    s.perturbationMin = s.perturbationMax = 1e-5;
    const std::vector<double> fine = gradient(true);
    s.perturbationMin = s.perturbationMax = 1e-4;
    const std::vector<double> coarse = gradient(true);
    const std::vector<double> adjoint = gradient(false);
    // The objective row is held as on the water flood.  The constraint row
    // (the field water rate, whose derivatives are 1e-3 to 1e-8 here, far
    // below its bound) agrees only to 5e-5 of its largest entry, and the
    // adjoint gives entries of 1e-7 and 1e-9 where the finite differences
    // are exactly 0: held to 1e-4 of the row's largest entry.  The deck's
    // RS 70 is a row of its PVTO table, so the undersaturated cells sit on
    // a corner of the saturated curves, where the Jacobian takes one side's
    // slope (see the functional-derivative tests); with the bubble point
    // between the rows (RS 67.3) the same row agrees to 1.4e-6.
    const std::size_t columns = static_cast<std::size_t>(problem->variableCount);
    expectAgreement(std::vector<double>(adjoint.begin(), adjoint.begin() + static_cast<std::ptrdiff_t>(columns)),
                    std::vector<double>(fine.begin(), fine.begin() + static_cast<std::ptrdiff_t>(columns)),
                    std::vector<double>(coarse.begin(), coarse.begin() + static_cast<std::ptrdiff_t>(columns)),
                    columns);
    double largest = 0.0;
    for (std::size_t k = columns; k < fine.size(); ++k) largest = std::max(largest, std::fabs(fine[k]));
    ASSERT_GT(largest, 0.0);
    for (std::size_t k = columns; k < fine.size(); ++k) EXPECT_NEAR(adjoint[k], fine[k], 1e-4 * largest) << k;
}

} // namespace
