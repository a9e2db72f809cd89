#pragma once
// CSP_Interpolation: the gamma-space interpolation of the gamma-variable
// formulation.  A cell's d = nc - np gamma coordinates (entries of its GAMMA
// block) name one tie-line: the mole fractions of the gamma fluid's d gamma
// components (GammaFluid::gammaComponents, not the deck's first d) at the
// tie-line's point of equal phase fractions.  The gamma space is covered
// by an octree whose leaves are cut into the simplices of ACSP_SIMPLEXES
// (CSP_SimplexTable).  Every leaf corner a located simplex uses becomes a
// point of the CSP_PointStore the first time it is needed, and then the
// tabulation (CSAT_Interpolation::addTieSimplex with the gamma engine)
// computes its TieLineTable: point k always has table k of the tabulation's
// first set.  The phase compositions at a gamma point are the barycentric
// blend of the d + 1 corner tables:
//
//     x[k] = sum_l w_l X_l[k],  X_l = X_l(t_lo) + s_T (X_l(t_hi) - X_l(t_lo))
//
// with X_l the corner's tie-line at the cell's pressure (the tabulation's
// pressure interpolation, coordinate s_P = (P - p_j) / (p_j+1 - p_j)) and
// s_T the temperature coordinate (0 and node 0 without a temperature
// axis).  Tie-lines are phase-major (phase 0, the vapour-like one, first).
//
// Entry points, per cell:
//   interpolateGamma  compositions at a gamma point: with the derivatives
//                     of P, T and the gamma unknowns (full mode), or the
//                     near-critical test of values-only mode, which flags a
//                     cell whose pressure reaches the critical pressure
//                     estimate of its simplex (criticalMargin below it) and
//                     releases it only 3 further below (nearCritical is the
//                     caller's memory), and
//                     below that band flags a cell whose blended tie-line
//                     has a negative mole fraction (corner tie-lines near
//                     the face of gamma sum 1 are extrapolated beyond the
//                     compositions: such a blend splits no real mixture);
//   interpolate       gamma and nu from an overall composition: damped
//                     Newton on z_i = nu x0_i + (1 - nu) x1_i (i = 0 .. d)
//                     through the dense Newton interface, half steps kept
//                     inside the gamma box (stopped twice the margin
//                     tolerance from a face they cross; a coordinate
//                     already that close held on the face) and below the
//                     sum 0.99, at most 100 steps, residual tolerance 1e-6;
//                     near critical within criticalMargin + 3 of the
//                     estimate, or when the
//                     tie-line found has a negative mole fraction.
// criticalPressure is the weighted minimum critical pressure of the corner
// tables (a corner without one counts as the last pressure node),
// interpolated in temperature between the bracketing nodes.
//
// Per-cell caches: the locator's simplex of the cell and the point indices
// (and table pointers) of that simplex; interpolate works on a trial copy
// and keeps it only on success.  Whenever a call fails, the cell's locator
// cache and both point caches are emptied together, so that a cached
// simplex never meets the points of another one.
//
// Threads: one object serves every thread of the cell loops; one cell is
// handled by one thread at a time.  The state of a call (weights, corner
// numbers and points, pressure and temperature indices, Newton work) lives
// in the calling thread's scratch (callState), grown once per thread, so a
// warm call allocates nothing.  A cell whose point stays in its cached
// simplex takes no lock.  A new simplex resolves its corners under one lock
// (growth), which also covers the tabulation of new corners: the store's
// points and the tabulation's table list grow together, and the
// tabulation's work storage and engine are used by one thread at a time.
// Leaf growth is the locator's (under the store's lock).  A TieLineTable
// once published is only read.
//
// Failures: a pressure or temperature outside the tabulation grid ends the
// run ("Incorrect Pressure/Temperature for CSPInterpolation, P= ", exit
// code 1), and so does a tie-line that cannot be interpolated ("CSP FAIL TO
// INTERPOLATE"); a corner that cannot be tabulated, a zero pivot and a
// Newton solve that does not converge are reported by a false result.

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "CSAT/CSAT_Interpolation.h"
#include "CSAT/CSP_PointStore.h"
#include "CSAT/CSP_SimplexTable.h"
#include "Fluids/QKSolverInterface.h"
#include "ovrix/AD.h"

class TieLineFlash;

class CSP_Interpolation {
public:
    using SimplexList = CSP_SimplexTable::SimplexList;

    // The state of the calling thread's last call.
    struct CallState {
        ovrix::ADvector_T simplexWeights;
        std::vector<int> simplexVertices;
        std::vector<int> simplexPoints;
        std::vector<const TieLineTable*> simplexTables;
        int pressureIndex = 0;
        int lowerTemperatureIndex = 0;
        int upperTemperatureIndex = 0;
        bool reused = false;
        // Work of the kernels and of the Newton solve.
        ovrix::ADscalar pressureCoordinate;
        ovrix::ADscalar temperatureCoordinate;
        ovrix::ADscalar bandCoordinate;
        ovrix::ADvector_T lowerLine;
        ovrix::ADvector_T upperLine;
        std::vector<double> lowerValues;
        std::vector<double> upperValues;
        std::vector<double> cornerGamma;
        std::vector<ovrix::ADscalar> unknowns;
        std::vector<ovrix::ADscalar> residuals;
        ovrix::ADvector_T compositions;
        std::vector<double> step;
        std::vector<double> previous;
        std::unique_ptr<QKSolverInterface> solver;
    };

    // Over the current input: its cell count and ACSP_SIMPLEXES list.
    CSP_Interpolation(int nc, int np, double tolerance, std::shared_ptr<CSAT_Interpolation> tabulation);
    // Over `cellCount` cells and the given simplex list.
    CSP_Interpolation(int nc, int np, double tolerance, std::shared_ptr<CSAT_Interpolation> tabulation,
                      int cellCount, const SimplexList& simplices);
    // Writes "Number of POINTS = " and the point count at level 1.
    ~CSP_Interpolation();
    CSP_Interpolation(const CSP_Interpolation&) = delete;
    CSP_Interpolation& operator=(const CSP_Interpolation&) = delete;

    // Compositions (compositionCount entries of `out`) at the cell's gamma
    // point; `nu` and the density entries of the caller are not read.
    // Values-only mode writes `out` (values) only when the cell newly enters
    // the near-critical zone or newly blends a tie-line with a negative mole
    // fraction (both flagged in nearCritical: single-phase treatment).
    // False when a corner could not be tabulated.
    bool interpolateGamma(const ovrix::ADscalar& P, const ovrix::ADscalar& T, const ovrix::ADscalar* nu,
                          const ovrix::ADscalar* gamma, int cell, TieLineFlash& fluid, bool valuesOnly,
                          ovrix::ADscalar* out, bool& nearCritical);
    // Gamma (first d entries) and nu (both entries) of the cell from its
    // overall composition zc; values only.  False, with gamma, nu and
    // nearCritical untouched, when the solve fails.
    bool interpolate(const ovrix::ADscalar& P, const ovrix::ADscalar& T, const ovrix::ADscalar* zc,
                     ovrix::ADscalar* nu, ovrix::ADscalar* gamma, int cell, TieLineFlash& fluid, bool& nearCritical);

    // The point index of every corner of the located simplex into
    // state.simplexPoints (and its table into state.simplexTables),
    // tabulating corners met for the first time (a corner beyond the face
    // of coordinate sum 1 at its image on that face).  False when a corner's
    // tabulation fails (corners before it keep their points).
    bool addSimplexPoints(const OctreeLeafCell& leaf, CallState& state, TieLineFlash& fluid);

    // The composition kernels over the located simplex of `state`.
    // Full mode: derivatives of P (through s_P and the band coordinates), of
    // s_T and of the weights.
    void interpolateCompositions(const ovrix::ADscalar& P, const ovrix::ADscalar& sP, const ovrix::ADscalar& sT,
                                 CallState& state, ovrix::ADscalar* out) const;
    // Plain tie-lines; derivatives of the weights only.
    void interpolateCompositionsAtNodes(double P, double sP, double sT, CallState& state,
                                        ovrix::ADscalar* out) const;
    // Values only.
    void interpolateCompositionValues(double P, double sP, double sT, CallState& state,
                                      ovrix::ADscalar* out) const;
    // The critical pressure estimate of the located simplex at temperature
    // coordinate sT.
    double criticalPressure(const CallState& state, double sT) const;

    // The calling thread's call state, sized for this object.
    CallState& callState() const;

    int pointCount() const { return static_cast<int>(pointStore.points().size()); }
    // The cached point indices of a cell (d + 1 entries; -1 when none).
    std::span<const int> cachedPoints(int cell) const;
    std::span<const int> cachedTrialPoints(int cell) const;

    // The sum a corner whose coordinates sum above it is scaled to.
    static constexpr double kCornerSumTarget = 0.9999999999;
    static constexpr double kResidualTolerance = 1e-6;
    static constexpr int kNewtonLimit = 100;
    static constexpr double kSumLimit = 0.99;

    CSP_SimplexTable locator;
    double maxTablePressure = 0.0;
    int nc;
    int np;
    int gammaDimension;
    std::shared_ptr<CSAT_Interpolation> tieLineTabulation;
    bool hasTemperatureAxis = false;
    double tolerance;
    CSP_PointStore pointStore;
    int verticesPerSimplex;
    int compositionCount;
    // How far below its critical pressure estimate a cell turns single
    // phase: none.  A margin of 15 bar held single phase cells whose
    // tie-lines are long (gas saturations of 0.3 to 0.8 by a flash) behind
    // a CO2 front, 4 to 16 % of the oil produced.
    double criticalMargin = 0.0;

private:
    // Places P and T on the tabulation grid (fatal outside it) and writes
    // the indices into `state`; plain coordinates out.
    void placeOnGrid(double P, double T, CallState& state, double& sP, double& sT) const;
    // Locates the gamma point and resolves the simplex's points from
    // `cache` (the cell's row of cellPoints or cellPointsTrial) or by
    // addSimplexPoints; on failure empties the cell's caches.
    bool locateSimplex(const ovrix::ADscalar* gamma, int cell, bool valuesOnly, bool trial, CallState& state,
                       TieLineFlash& fluid, const char* failure);
    // Empties the locator's cache and both point caches of the cell.
    void forgetCell(int cell);
    // The tie-line of corner l at node t as values into `x`.
    void cornerValues(double P, int t, int row, double sP, const TieLineTable& table, std::span<double> x) const;
    // The blend of the plain tie-lines of every corner into values[l][k].
    template <class Accumulate>
    void blendAtNodes(double P, double sP, double sT, CallState& state, Accumulate accumulate) const;

    std::vector<int> cellPoints;
    std::vector<int> cellPointsTrial;
    std::vector<const TieLineTable*> cellTables;
    std::vector<const TieLineTable*> cellTablesTrial;
    // Point and table growth (and the tabulation's work storage).
    std::mutex growth;
};
