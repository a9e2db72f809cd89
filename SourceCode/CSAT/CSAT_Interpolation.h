#pragma once
// Two-phase tie-line tabulation: the phase state of an overall composition
// by look-up in tie-line tables built on demand, instead of a stability test
// and a flash per cell.
//
// Grid: nPres uniform pressure rows over [pressureMin, pressureMax] and
// nTemp uniform temperature nodes over [temperatureMin, temperatureMax].  A
// composition that no table classifies is tabulated (addTieSimplex): its
// tie-line at every node, swept upwards in pressure by K-value continuation;
// where the split turns trivial, the minimum critical pressure mcp[t] by
// bisection, and a band of nRefined nodes in [mcp[t] - shiftP, mcp[t]]
// crowding towards the critical point, w[nRefined - i] = 1 - ln i / ln
// nRefined.  The table is then appended to the single set (phaseCount 2).
//
// Look-up (interpolate): a composition within the line tolerance of a
// stored tie-line interpolated to (P, T), or of its straight extension, is
// two-phase between the end points (fraction nu of phase 0 by the lever
// rule) and single-phase beyond them; above the interpolated mcp a
// composition on the critical tie-line is single-phase by Li's rule.
// Phase states: 0 phase 0 (vapour-like), 1 phase 1, 2 both, -1 no answer.
// The tables are tried through the composition index (TieLineTableIndex):
// those tabulated near the composition first, nearest feed first, each by
// the test that applies at P (its critical tie-line at or above its mcp,
// its tie-line below), then the others in creation order (the
// supercritical tests, then the subcritical ones); the first table that
// matches answers.
//
// Tie-line interpolation in pressure with derivatives (interpolateTieLine)
// serves the gamma-space interpolation; the same bracketing serves the
// look-up's tieLineAtNode.
//
// Settings: the CSAT record of the fluid input; the constructor refuses
// settings the look-up cannot serve (exit code 1).  Flash engines: `owner`
// (the owning fluid's flash) for the look-up's own tabulation and re-flash,
// `gammaFluid` (set by setFluid) for the gamma formulation's tabulation.
// Neither is owned.
//
// Threading: calls on one object must not overlap (the workspace members
// are rewritten by every call); each thread's fluid owns its own object.
// Published tables are read-only.  Only the master thread registers the two
// search timers; a destroyed object's timers leave their ticks in the run
// statistics (Timer).  Every table made on any thread is counted
// (atomically) in the run statistics' tie-line table count.

#include <span>
#include <vector>

#include "CSAT/TieLineTable.h"
#include "CSAT/TieLineTableIndex.h"
#include "Common/Timer.h"
#include "ovrix/AD.h"

struct CsatSettings;
class TieLineFlash;

// Results of computeMinimumCriticalPressure.
enum CriticalPressureResult : int {
    kCriticalPressureFailed = -1,
    kCriticalPressureFound = 1,
    kCriticalPointAtNode = 2,
};

// Phase states of a look-up.
enum TieLineLookupState : int {
    kLookupNoAnswer = -1,
    kLookupPhase0 = 0,
    kLookupPhase1 = 1,
    kLookupTwoPhase = 2,
};

// The refusals of the settings (exit code 1), before anything is built.
void checkTieLineSettings(const CsatSettings& settings);

class CSAT_Interpolation {
public:
    CSAT_Interpolation(const CsatSettings& settings, TieLineFlash* owner);
    virtual ~CSAT_Interpolation();
    CSAT_Interpolation(const CSAT_Interpolation&) = delete;
    CSAT_Interpolation& operator=(const CSAT_Interpolation&) = delete;

    // ----- tabulation -----

    // Tabulates z (an overall composition for the owner engine, a gamma
    // point for the gamma engine) and publishes the table; false when the
    // composition cannot be tabulated (no table kept).  `sample` must be
    // false (no per-tie-line sampling exists).
    bool addTieSimplex(std::span<const double> z, bool useOwnerFlash, bool sample);
    // Fills the regular rows of every temperature node; 0, or -1 on failure.
    int tabulateComposition(std::span<const double> z, TieLineTable& table, bool useOwnerFlash, bool sample);
    // Bisection of the critical point of node t between rows r - 1 (two-phase)
    // and r; kValues holds the K-values of row r - 1.  CriticalPressureResult.
    int computeMinimumCriticalPressure(int r, int t, std::span<const double> z, TieLineTable& table,
                                       bool useOwnerFlash, bool sample);
    // Tie-lines of the refined nodes of t, from kValues of the band row; 1,
    // or 0 when a flash failed (refinementFailed[t] set).
    int buildRefinedTable(int t, double T, std::span<const double> z, TieLineTable& table, bool useOwnerFlash,
                          bool sample);
    // The gamma engine on its own: split of the gamma point z into x.
    int gammaPhaseSplit(std::span<const double> z, double P, double T, std::vector<double>& K,
                        std::vector<double>& x);

    // ----- look-up -----

    // Phase state of the composition z (nc values read) at (P, T): 1 with
    // state 0, 1 or 2, or 0 with state -1.  After state 2, copyResult gives
    // the tie-line and the fractions.
    int interpolate(const ovrix::ADscalar& P, const ovrix::ADscalar& T, const ovrix::ADscalar* z, int& state);
    // Values of x (np nc) and nu (2) from the last two-phase answer.
    void copyResult(const ovrix::ADscalar& P, const ovrix::ADscalar& T, ovrix::ADscalar* x,
                    ovrix::ADscalar* nu) const;
    bool findTieLine(double P, double T, const std::vector<double>& z, std::vector<double>& x,
                     std::vector<double>& nu, int& state);
    // The two searches over the tables listed in `tables` (positions in the
    // table list, ascending), or over every table but those when `except`.
    bool supercriticalSearch(double P, double T, const std::vector<double>& z, std::vector<double>& nu, double wT,
                             int& state, std::span<const int> tables, bool except);
    bool subcriticalSearch(double P, double T, const std::vector<double>& z, std::vector<double>& nu, double wP,
                           double wT, int& state, std::vector<double>& x, std::span<const int> tables, bool except);
    // The tables of `near` (from the composition index), nearest feed
    // first: true with an answer; `matched` also when a table matched but
    // its re-flash left no answer.
    bool nearestFirst(double P, double T, const std::vector<double>& z, std::vector<double>& x,
                      std::vector<double>& nu, double wP, double wT, int& state, std::span<const int> near,
                      bool& matched);
    // One table's tests: its critical tie-line above its mcp, its tie-line
    // below it.
    bool supercriticalMatch(const TieLineTable& table, double P, double T, const std::vector<double>& z,
                            std::vector<double>& nu, double wT, int& state);
    bool subcriticalMatch(const TieLineTable& table, double P, double T, const std::vector<double>& z,
                          std::vector<double>& nu, double wP, double wT, int& state, std::vector<double>& x);
    // The tie-line of one table at P and temperature node t (row and wP: the
    // regular row of P and its weight); false only in a failed refined band.
    bool tieLineAtNode(double P, int t, int row, double wP, const TieLineTable& table, std::span<double> x) const;
    // Re-flash of a composition close to the dominant end point; true when
    // it replaced the state.
    bool negativeFlashFallback(double P, double T, const std::vector<double>& z, std::vector<double>& x,
                               std::vector<double>& nu, int& state);

    // ----- interpolation in pressure with derivatives -----

    // The gamma engine's fluid; used by later tabulations with the gamma
    // engine.
    void setFluid(TieLineFlash& fluid);
    // The tie-line of `table` at P and node t with the derivatives of P
    // (row and s: regular row of P and the caller's coordinate in it) into
    // out[0, np nc); false only in a failed refined band (out untouched).
    bool interpolateTieLine(const ovrix::ADscalar& P, int t, int row, const ovrix::ADscalar& s,
                            const TieLineTable& table, ovrix::ADvector_T& out);
    // The same with the caller's scratch for the band coordinate: reads only
    // the grid and the published table, so several threads may call it at
    // once on one object (the gamma-space interpolation does).
    bool interpolateTieLine(const ovrix::ADscalar& P, int t, int row, const ovrix::ADscalar& s,
                            const TieLineTable& table, ovrix::ADvector_T& out, ovrix::ADscalar& bandCoordinate) const;
    // out[j] = a[j] (1 - s) + b[j] s with the derivatives of s scaled by
    // b[j] - a[j]; a stored fraction of magnitude <= 1e-35 is an internal
    // error (exit code -1).
    static void blendTieLines(int np, int nc, const ovrix::ADscalar& s, std::span<const double> a,
                              std::span<const double> b, ovrix::ADvector_T& out);

    // Interval of x on grid[0 .. last] (regularGridSearch).
    int regularSearch(const double* grid, int last, double x, int& index) const
    {
        return regularGridSearch(grid, last, x, index);
    }

    // ----- data -----

    std::vector<TieLineTableSet> tableSets;
    int np;
    int nc;
    int nTemp;
    int nPres;
    int nRefined;
    double octreePrecision;
    std::vector<double> pressures;
    std::vector<double> temperatures;
    int lastPressureIndex;
    int lastTemperatureIndex;
    bool interpolateInTemperature;
    TieLineFlash* owner;
    TieLineFlash* gammaFluid = nullptr;
    int pressureRow = 0;
    int temperatureLow = 0;
    int temperatureHigh = 0;
    double shiftP;
    double flashToleranceFactor;
    double lineToleranceSquared;
    double boundaryToleranceSquared;
    std::vector<double> refinementFractions;
    std::vector<double> kValues;
    std::vector<double> savedKValues;
    std::vector<double> tieLineResult;
    std::vector<double> phaseFractionResult;
    std::vector<double> lowerTemperatureTieLine;
    std::vector<double> upperTemperatureTieLine;
    std::vector<double> composition;
    std::vector<double> flashCompositions;
    std::vector<double> flashPhaseFractions;
    // Band coordinate scratch of the non-const interpolateTieLine.
    ovrix::ADscalar refinedCoordinate;
    Timer subcriticalTimer;
    Timer supercriticalTimer;
    // The tables of overall compositions by their feed, and the feed
    // distances of a look-up's near tables (grown, never shrunk).
    TieLineTableIndex tableIndex;
    std::vector<double> nearDistances;

private:
    // Flash at (P, T) from kValues into flashCompositions with the selected
    // engine and the tabulation's tolerance factor.
    int flashAtNode(double P, double T, std::span<const double> z, bool useOwnerFlash);
    // Nodes of the grid between `minimum` and `maximum`.
    static std::vector<double> uniformNodes(int count, double minimum, double maximum);
};
