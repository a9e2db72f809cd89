#pragma once
// Trust regions of the saturation update at the points where the two-phase
// flux function of a gravity-affected connection changes curvature
// (inflection points) or where one phase's flux changes sign (unit-flux
// point).  Exists only with the NONLINEAR treatment TRUSTREGION; the
// reservoir owns it.
//
// Two phases take part, the two heaviest by mass density; the saturation S
// of the lighter of them (phases[0], the trust-region phase) is the variable
// of every search, the heavier (phases[1]) has 1 - S, every other phase 0.
// With lambda0, lambda1 the mobilities of the two phases (relative
// permeability over viscosity, Fluid::computeRockFluidProperties):
//   fractional flow  fw(S) = lambda0 / (lambda0 + lambda1)
//   connection flux  F(S)  = lambda0 (u - dG lambda1) / (lambda0 + lambda1)
// with u the connection's total flux and dG the gravity term of phases[1]
// minus that of phases[0].  Slopes are the AD derivatives with respect to S.
//
// Life: setupTrustRegions once the initial (or restart) cell states are
// known; per assembly clearCellLists, then checkConnection for every
// connection with a gravity coefficient, which appends one record to the
// list of the connection's shallower cell; the update that follows reads
// inflectionPoint, cellLists[cell] and phases[0]
// (NonlinearFormulation::applyTrustRegion).
//
// Threads: setupTrustRegions runs on one thread.  checkConnection and
// findSteepestPoint may run on all threads of the flux assembly at once:
// each thread evaluates on its own scratch row with its own copy of the
// fluid (made by setupTrustRegions for every thread number), and an append
// to a cell's list holds that list's lock, so two threads sharing a
// shallower cell never write its list together.  clearCellLists must not
// overlap any checkConnection.

#include <atomic>
#include <memory>
#include <vector>

#include "Formulations/TrustRegionPoints.h"
#include "ovrix/AD.h"

class Fluid;
struct LevelRecord;

class TrustRegionTreatment {
public:
    using ADscalar = ovrix::ADscalar;

    // Result of a steepest-point search: a saturation and |slope of F| there.
    struct SteepestPoint {
        double point = 0.0;
        double slope = 0.0;
    };

    // Stores the saturation step of the set-up scan (1e-4 as the reservoir
    // creates it); every other number is 0 until setupTrustRegions.
    explicit TrustRegionTreatment(double saturationStep);
    ~TrustRegionTreatment();
    TrustRegionTreatment(const TrustRegionTreatment&) = delete;
    TrustRegionTreatment& operator=(const TrustRegionTreatment&) = delete;

    // Picks the two phases from the mass densities of the reference row (the
    // row of cell 0 after the initial properties), finds the mobile range of
    // phases[0] and the inflection point of fw, sizes the per-cell lists to
    // the active cells and gives every thread its scratch and fluid copy.
    // `fluid` is the calling thread's; `depths` the reservoir's cell depths.
    void setupTrustRegions(const ADscalar* referenceRow, Fluid* fluid, const double* depths);

    // Empties every cell's list (the number of lists stays).
    void clearCellLists();

    // One connection: the unit-flux point and the inflections of F on each
    // side of its extremum, appended as one record to the shallower cell's
    // list.  `store`: the level-0 record whose rows hold the cells'
    // properties; `gravityTerms`: one value per phase; `totalFlux`: u.
    void checkConnection(const LevelRecord& store, int firstCell, int secondCell, const double* gravityTerms,
                         double totalFlux);

    // The largest |slope of F| in [lower, upper] (recursive bisection), for
    // the connection the calling thread is checking.
    SteepestPoint findSteepestPoint(double lower, double slopeLower, double upper, double slopeUpper);

    Fluid* fluid = nullptr;                // set-up fluid, not owned
    const double* cellDepth = nullptr;     // not owned
    double inflectionPoint = 0.0;
    std::vector<std::vector<TrustRegionPoints>> cellLists;
    int phases[2] = {0, 0};
    ovrix::ADvector_T workRow;             // scratch of the set-up scan
    double residualSaturation = 0.0;       // "Sor"
    double maxSaturation = 0.0;            // "1 - Swi"
    double searchTolerance = 0.0;
    double saturationStep = 0.0;

private:
    // Everything one thread needs to evaluate F: its fluid copy, its row,
    // the connection being checked and the AD temporaries.
    struct ThreadScratch {
        std::unique_ptr<Fluid> fluid;
        ovrix::ADvector_T row;
        double totalFlux = 0.0;
        double gravityDifference = 0.0;
        ADscalar value;
        ADscalar numerator;
    };

    ThreadScratch& threadScratch();
    // Seeds the row: every SAT 0, SAT of phases[0] unknown 0, SAT of
    // phases[1] one minus it.
    void seedSaturations(ovrix::ADvector_T& row) const;
    // Saturations S and 1 - S, then the rock-fluid properties of the row.
    void evaluateAt(Fluid& evaluator, ovrix::ADvector_T& row, double saturation) const;
    // fw at the row's current evaluation, into `out`; F likewise.
    void fractionalFlow(const ovrix::ADvector_T& row, ADscalar& out) const;
    void connectionFlux(ThreadScratch& w, ADscalar& out) const;
    // F at S and its slope, on the calling thread's scratch.
    double fluxSlopeAt(ThreadScratch& w, double saturation);

    std::vector<int> phaseList;  // {phases[0], phases[1]}
    std::vector<std::unique_ptr<ThreadScratch>> scratch;
    std::unique_ptr<std::atomic_flag[]> listLocks;
};
