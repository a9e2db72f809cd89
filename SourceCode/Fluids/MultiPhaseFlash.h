#pragma once
// Isothermal flash of the equation-of-state fluids: from pressure P,
// temperature T, overall mole fractions z and starting K-values, the
// compositions and fractions of np phases with equal fugacities.
// Successive substitution on the K-values first (values only), then a
// Newton iteration on compositions and fractions with derivatives (the
// pressure a constant), its step from QKSolverInterface.
//
// Layout (nc components, np phases): compositions x[p nc + i] by storage
// slot p, fractions nu[p]; phaseOrder[0] is the reference phase (the
// two-phase callers pass {1, 0}); K[(j-1) nc + i] = x of i in
// phaseOrder[j] over x of i in phaseOrder[0].
//
// Results: flash returns 0, or -2 on any failure (a failed cubic solve, a
// failed phase-fraction step, a tiny composition denominator, a failed
// Newton step or no Newton convergence); nothing here ends the process, so
// the flash is safe inside the parallel cell loops.  Counts the solvers
// cannot serve are refused by the constructor (exit code 1).
//
// All work storage is sized by the constructor; one instance belongs to one
// fluid of one thread.

#include <memory>
#include <vector>

#include "Fluids/QKSolverInterface.h"
#include "Fluids/RachfordRiceSolver.h"
#include "ovrix/AD.h"

class Fluid;

enum MultiPhaseFlashResult : int {
    kFlashConverged = 0,
    kFlashFailed = -2,
};

class MultiPhaseFlash {
public:
    MultiPhaseFlash(int nc, int np);

    int flash(int np, double P, double T, const double* z, const int* phaseOrder, double* K, double* x, double* nu,
              int& ssiIterations, int& newtonIterations, bool useStoredK, double ssiTolerance,
              double newtonTolerance, bool updateK, int maxIterations);

    // 0 converged, 1 limit reached, -1 phase-fraction failure, -2 EOS failure.
    int ssiStage(int np, double P, double T, const double* z, const int* phaseOrder, double* K, double tol,
                 int maxIterations, bool useStoredK, double* x, double* nu, int& ssiIterations);
    // 0 converged (or phases collapsed), 1 not converged or failed step,
    // -2 EOS failure.
    int newtonStage(int np, double P, double T, const double* z, const int* phaseOrder, double tol,
                    int maxIterations, double* x, double* nu, int& newtonIterations);

    static bool fugacitiesConverged(int np, int nc, const int* phaseOrder, const ovrix::ADscalar* fugacities,
                                    double tol);
    static bool fugacitiesConverged(const ovrix::ADscalar* a, const ovrix::ADscalar* b, int nc, double tol);

    // Two-phase bisection: slot 0 holds K times the compositions of slot 1.
    bool solveTwoPhaseRachfordRice(const double* z, const double* K, double* nu, double* x, double tol, int limit);

    // x from nu and K: x_ref,i = z_i / t_i, t_i = nu_ref + sum_j K_j,i nu_j,
    // and x_j,i = K_j,i x_ref,i.  False (x partly written) when some |t_i|
    // is below 1e-32 or NaN.
    static bool updateCompositions(int np, int nc, const double* z, const int* phaseOrder, const double* K,
                                   const double* nu, double* x);
    static void clampPhaseComposition(ovrix::ADscalar* x, int nc);
    static double minPhaseDistance(const ovrix::ADscalar* x, int nc, int np);
    static double minPhaseDistance(const double* x, int nc, int np);
    // Some phase of x lies closer to phase 0 than the Newton stage's
    // collapse distance (squared distance below 1e-12): the split has fallen
    // onto one composition, although the stage reports it as converged.
    static bool phasesCollapsed(const double* x, int nc, int np);

    // Largest |1 - f_b / f_a| at each fugacity test of the last Newton stage.
    const std::vector<double>& newtonMismatches() const { return mismatches; }

    Fluid* owner = nullptr;

private:
    // New nu and x from K; false on failure.
    bool phaseFractionStep(int np, const double* z, const int* phaseOrder, const double* K, double* x, double* nu,
                           double tol, int maxIterations);
    int solvePhases(int np, const int* phaseOrder, bool withDerivatives);
    void applyNewtonStep(int np, const int* phaseOrder);
    double largestMismatch(int np, const int* phaseOrder) const;

    std::unique_ptr<RachfordRiceSolver> rachfordRice;
    int nc;
    int npMax;
    std::vector<ovrix::ADscalar> fugacities;
    std::vector<ovrix::ADscalar> compositions;
    std::vector<double> step;
    std::vector<ovrix::ADscalar> fractions;
    ovrix::ADscalar pressure;
    std::vector<ovrix::ADscalar> residuals;
    QKSolverInterface linearSolver;
    std::vector<double> mismatches;
    double pressureValue = 0.0;
};
