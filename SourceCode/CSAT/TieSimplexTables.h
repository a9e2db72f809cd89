#pragma once
// The tie-simplex table object of the multiphase compositional tabulation:
// the pressure-temperature grid, the constants and working arrays of the
// tabulation search, the tables (TieSimplexTableSet) and the geometry
// (SimplexGeometry), both owned and handed out by getParts.
//
// Settings: the multiphase form of the CSAT keyword gives the temperature
// grid in the items the two-phase form uses for pressure and the reverse
// (see tieSimplexGridOf).  Rows are pressures P_min + r dP (r = 0 to nP - 1);
// sweep values are temperatures.
//
// One thread: the object belongs to one fluid and is used by the thread
// that uses that fluid, without locks.

#include <array>
#include <memory>
#include <vector>

#include "CSAT/SimplexGeometry.h"
#include "CSAT/TieSimplexTableSet.h"
#include "CSAT/TieSimplexFlash.h"
#include "Input/FluidData.h"

// The grid of the tables.  dP = (P_max - P_min) / (nP - 1) when nP >= 2, else
// 0; dT likewise.
struct TieSimplexGrid {
    double pressureMin = 0.0;     // P_min, bar
    double temperatureMin = 0.0;  // T_min, K
    int pressureRows = 0;         // nP
    int temperatureNodes = 0;     // nT
    double pressureStep = 0.0;    // dP
    double temperatureStep = 0.0; // dT
    double pressureMax = 0.0;     // P_max
    double temperatureMax = 0.0;  // T_max
};

// The grid of the multiphase settings record.
TieSimplexGrid tieSimplexGridOf(const CsatSettings& settings);

// Search constants, set by the constructor.
struct TieSimplexSearchConstants {
    double areaLow = 0.001;            // tie-triangle area band
    double areaHigh = 0.01;
    double tieLineLengthLow = 0.005;   // side tie-line length band
    double tieLineLengthHigh = 0.05;
    double compositionFloor = 1e-7;
    double lastGammaTolerance = 0.001;
    double initialSideStep = 0.0;      // from the settings (CSAT item 9)
};

class TieSimplexTables {
public:
    // Copies the settings; `owner` (not owned) is the fluid whose flash the
    // search calls.
    TieSimplexTables(const CsatSettings& settings, TieSimplexFlash* owner);
    TieSimplexTables(const TieSimplexTables&) = delete;
    TieSimplexTables& operator=(const TieSimplexTables&) = delete;

    // Stores the table set and the geometry object into the out-parameters.
    // Returns 0.
    int getParts(TieSimplexTableSet*& tableSet, SimplexGeometry*& geometry);

    const TieSimplexGrid& grid() const { return grid_; }
    const TieSimplexSearchConstants& constants() const { return constants_; }
    int subStepCount() const { return subStepCount_; }
    // True when the settings ask to read "CSAT_tables.txt" on the first miss.
    bool loadRequested() const { return settings_.multiPhaseItem11 != 0; }
    TieSimplexFlash* owner() const { return owner_; }

    // The working record of the search (not owned): PRES holds the sweep
    // value (temperature), TEMP the row value (pressure); every flash of the
    // fluid exchanges the two around the call.
    void setRecord(ovrix::ADscalar* record) { record_ = record; }
    ovrix::ADscalar* record() const { return record_; }

    // ---- Sweep (TieSimplexSweep.cpp) ----
    // Appends a table for the feed z (nc values) and fills it: every
    // pressure row, within a row the temperature march.  `record` becomes
    // the working record (PRES the sweep value, TEMP the row value, both
    // entries given back as they came).  0, or -1 when the sweep failed
    // (the table stays with the rows it filled).
    int parameterize(ovrix::ADscalar* record, const double* z);
    // The rows of the last table; 0, or -1 when a row's first tie-triangle
    // fails or is below the area band, or after 1000 points in one row.
    int sweepTieSimplices(const double* z);
    // Three-phase negative flash of the record at the current sweep value:
    // from the kept K-values after a cut, else from the stored tie-triangle
    // nearest to the sweep value (of the row below for a row's first point),
    // else from nearly pure phases.  The flash's result (0 converged).
    int flashTieTriangle(int stepIndex, int row, int cut, double tolerance, int& ssi, int& newton);
    // Stores n copies of `compositions` at the sweep values from + t, ...,
    // from + n t, t = fraction (to - from) / n, tracing the unflagged sides
    // (mode 1) at each.  Nothing for n <= 0.
    void sweepTowards(int table, int row, int stepIndex, const double* compositions, int n, double from, double to,
                      const int* sideFlags, double fraction);

    // ---- Side tie-lines (TieSimplexSideTieLines.cpp) ----
    // A side is a phase pair of the tie-triangle `triangle` (3nc: phase p at
    // p nc): pair index 0 = (0, 1, 2), 1 = (0, 2, 1), 2 = (1, 2, 0), each
    // the two phases of the side then the third.  "Flashing the pair" is a
    // two-phase negative flash of the record's ZC on (h, i) from the pair
    // K-values y_i / y_h.  Weights and tolerances are the callers' (0.5 and
    // 0.001 throughout the search).
    //
    // For every pair whose side flag is 0: the side tie-lines from the edge
    // outwards (traceSide) and the tie-line at the edge.  -1 when the first
    // step beyond an edge cannot be placed (later pairs untraced), else 0.
    int traceSideTieLines(int table, int row, double previousSweepValue, double sweepValue, const double* triangle,
                          int mode, const int* sideFlags);
    // Steps away from the edge in distance d (doubled by 1.9 while the
    // bracket is open, halved on a too short tie-line) and stores each
    // accepted tie-line, ending at one of length in (0.005, 0.05).  0 when
    // the side is traced, -1 on failure (the first tie-line failed or too
    // short, a step not placed, more than 10000 steps).
    int traceSide(int table, int row, double sweepValue, int pairIndex, const int* pair, const double* triangle,
                  double weight, double initialStep, int restart);
    // Counters zeroed, projectSideFlash, on -2 bisectSideFlash between the
    // midpoint and the trial point.
    int sideFlash(const double* triangle, const int* pair, double* trial, double tolerance, int& ssi, int& newton,
                  double weight, int nearFlag);
    // Flashes from the trial point and moves the feed to the projection of
    // w y_h + (1 - w) y_i onto the triangle's plane until it settles (<
    // 1e-4, iterations 1 to 9), then onto the crossing of the tie-line with
    // the plane.  0 settled, -1 failure, -2 not settled in 10 iterations.
    int projectSideFlash(const double* triangle, const int* pair, double* trial, double tolerance, int& ssi,
                         int& newton, double weight, int nearFlag);
    // Bisection on the segment a-b (both narrowed in place) for the phase
    // fraction nu_h = weight within 0.001; at most 50 halvings (-1 beyond),
    // else the result of the last flash.
    int bisectSideFlash(const int* pair, double* a, double* b, double tolerance, int& ssi, int& newton,
                        double weight);
    // Re-finds the side tie-line next to the triangle: a start from the
    // stored side nodes at the sweep value (skipped for table < -1), then
    // up to 11 steps of SimplexGeometry::lastGammaStep.  1 converged, -1
    // otherwise.
    int solveLastGamma(int table, double sweepValue, int pairIndex, const int* pair, const double* triangle,
                       double weight, double tolerance, int row);
    // One flash of the pair, its counts added to ssi and newton.
    int flashPair(const int* pair, double tolerance, int& ssi, int& newton);
    // The record's ZC becomes w a + (1 - w) b.
    void setMixture(const double* a, const double* b, double w);

    // ---- Disappearance and precision flash (TieSimplexDisappearance.cpp) ----
    // From the first side node of the pair at sweep value x, steps the sweep
    // value (first step 0.99 (T_top - x) / n, grown by 1.9 past a cut,
    // halved and taken back on a too short or failed tie-line) until the
    // side's tie-line length lies in [0.005, 0.05) or the step falls below
    // 1e-5; `value` receives that sweep value.  0, or -1 when there is no
    // side node at x, after 1000 steps, or when every side flash of the
    // search failed (value not written).  The record's PRES and TEMP come
    // back as they were.
    int disappearancePressure(int table, int pairIndex, double x, const int* pair, const double* triangle, int n,
                              double& value, int row, int nearFlag);
    // The same search with projectSideFlash (no near flag) and bisection
    // from the trial point of the step's start; writes no summary.
    int disappearancePressureSimple(int table, int pairIndex, double x, const int* pair, const double* triangle,
                                    int n, double& value, int row);
    // Negative flash of z on Np = 3 phases (side -1) or on the phases of
    // `side` (Np = 2) at the row value in `record`'s TEMP and the sweep
    // value, from K (in and out), tolerances 5e-4 and 1e-8.  Fractions (Np)
    // and compositions (Np nc) are handed out in list order, phases 0 and 1
    // exchanged when phase 0 is the denser one (three phases or side 0).
    // 0, or 11 when the flash fails or its K-values are critical
    // (sum over the first nc of (K - 1)^2 < 1e-4); out arrays and `error`
    // are then not written.  PRES and TEMP of `record` come back as they
    // were.
    int precisionFlash(ovrix::ADscalar* record, int Np, int side, double sweepValue, const double* z, double* K,
                       double* fractions, double* compositions, int& ssi, int& newton, double& error);

private:
    // Roles of the working arrays (lengths in the comment of work_).
    enum WorkArray : int {
        kKValues = 0,          // 2nc: three-phase K of the sweep
        kSavedKValues = 1,     // 2nc
        kPairK = 2,            // nc: K of the current pair, y_i / y_h
        kTrialPoint = 3,       // nc: where the next side flash starts
        kMidpoint = 4,         // nc: the composition of the current side tie-line
        kCurrentTieLine = 5,   // 2nc: y_h then y_i
        kLastTieTriangle = 6,  // 3nc
        kSideNode = 7,         // 3nc: a traced tie-line node
        kEdgeNode = 8,         // 3nc: the edge tie-line node
        kPreviousMidpoint = 9, // nc
        kSavedTrialPoint = 10, // nc: the disappearance search's copy
        kSavedPairK = 11,      // 3nc (nc used): the disappearance search's copy
    };
    double* work(WorkArray a) { return work_[static_cast<std::size_t>(a)].data(); }
    // One row of the sweep: 0 when it ended, -1 on failure.
    int sweepRow(int row, const double* z);
    // The end of the three-phase region at the tie-triangle stored last
    // (sweep value x): row value 0, then the sub-sweeps towards the
    // disappearances of the GO side and of the GW and OW sides, with their
    // row values 1 to 3.  A disappearance search that finds nothing ends the
    // row there (the later row values stay -1).
    void handleDisappearance(int row, int stepIndex, double x, int* sideFlags);
    // The record's ZC values become z.
    void setFeed(const double* z);
    // Flash of the record on a phase list with PRES and TEMP exchanged
    // around the call.
    int flashRecord(int n, const int* phases, double* K, double ssiTolerance, double newtonTolerance, int& ssi,
                    int& newton);
    // Length of the pair's tie-line in the record's XCP columns.
    double recordTieLineLength(const int* pair) const;
    // L = 1 - g_h - g_i of `point` in the triangle's plane.
    double sideParameter(const double* triangle, const int* pair, const double* point);
    bool belowFloor(const double* point) const;
    int disappearanceSearch(int table, int pairIndex, double x, const int* pair, const double* triangle, int n,
                            double& value, int row, int nearFlag, bool simple);

    CsatSettings settings_;
    TieSimplexFlash* owner_;
    int subStepCount_;
    TieSimplexSearchConstants constants_;
    // The search's working arrays, lengths 2nc, 2nc, nc, nc, nc, 2nc, 3nc,
    // 3nc, 3nc, nc, nc, 3nc.
    std::array<std::vector<double>, 12> work_;
    TieSimplexGrid grid_;
    std::unique_ptr<TieSimplexTableSet> tableSet_;
    std::unique_ptr<SimplexGeometry> geometry_;
    ADscalar* record_ = nullptr;  // working record of the search; not owned
};
