#pragma once
// The multiphase tie-simplex look-up: the phase state and the phase split of
// one cell of a three-phase compositional fluid, answered from tabulated
// tie-triangles (TieSimplexTables) instead of a flash.
//
// For the cell's overall composition z (every entry raised to at least
// 1e-10), pressure P and temperature T it finds the stored tie-triangle,
// interpolated between the two pressure rows around P and in temperature,
// whose plane lies nearest to z; decides from the barycentric coordinates of
// z in it, from the tabulated two-phase tie-lines on its sides and from the
// row values (theta0, the end of the three-phase region, and theta1 to
// theta3, where the tie-lines of the sides GO, GW, OW stop) whether the
// cell has one, two or three phases; and writes the phase fractions (NU) and
// compositions (XCP) into the cell's row.  A composition that no table
// covers gets a new table (TieSimplexTables::parameterize), or, on the first
// miss when the settings ask for it, the tables of "CSAT_tables.txt".
//
// Codes of lookup:
//   0, 1, 2   one phase (0, 1 or 2)
//   3, 4, 5   two phases (0, 1), (0, 2), (1, 2)
//   6         three phases
//   7         a two-phase side not resolved by the tables (a near-critical
//             tie-line next to a water-rich z, or a precision check deferred
//             by the caller's flag); no phase entries are written
//   -1        T or P outside the tables, no table found, or no phase
// Sides (edges) of a tie-triangle: the phase pair (a, b), a < b, is side
// k = a + b - 1.  A tie-line is 2nc values, phase a's composition then phase
// b's; its fraction pair is (tau, 1 - tau) with z's projection
// tau a + (1 - tau) b.
//
// Settings (multiphase form of CSAT): item 1 the temperature count, items 2
// and 3 the temperature range, item 4 the pressure row count, items 5 and 6
// the pressure range, item 7 the search tolerance, item 8 the vertex
// tolerance, item 11 the load-on-first-miss flag.
//
// The row: during a look-up the row's PRES entry holds T and its TEMP entry
// P (the table operations read it so); afterwards PRES, TEMP and the ZC
// entries are what they were, values and derivatives.
//
// Ownership and threading: one object per fluid, used by the thread that
// uses the fluid.  Its tables are written to "CSAT_tables.txt" when it is
// destroyed (atomically, one writer at a time, TieSimplexTableFiles.cpp).
// Every work array is sized by the constructor.

#include <memory>
#include <vector>

#include "CSAT/SimplexGeometry.h"
#include "CSAT/TieSimplexFlash.h"
#include "CSAT/TieSimplexTableSet.h"
#include "CSAT/TieSimplexTables.h"
#include "Input/FluidData.h"
#include "ovrix/AD.h"

// Codes of CSAT_MultiPhase::lookup.
enum MultiPhaseLookupCode : int {
    kLookupFailed = -1,
    kLookupThreePhases = 6,
    kLookupUnresolvedEdge = 7,
};

class CSAT_MultiPhase {
public:
    // `owner` (not owned) flashes for the tabulation.
    CSAT_MultiPhase(int nc, CsatSettings settings, TieSimplexFlash* owner);
    // Saves the tables to "CSAT_tables.txt".
    ~CSAT_MultiPhase();
    // The text tables of every table n = 1, 2, ... in the working directory:
    // "SIDE_TLS_<n>.txt" (its side tie-lines) and "CRIT_LOCUS_<n>.txt" (its
    // critical locus), as TieSimplexTableSet::writeSideTieLines and
    // writeCriticalLocus write them.  A file that cannot be written ends the
    // run naming it.  Returns the number of tables written.
    int writeTextTables() const;
    CSAT_MultiPhase(const CSAT_MultiPhase&) = delete;
    CSAT_MultiPhase& operator=(const CSAT_MultiPhase&) = delete;

    // The vertex tolerance becomes x when x > 0, else the settings' value.
    // Returns 0.
    int setValueOrDefault(double x);
    // The phase-state code of the row (see the header); *deferFlag != 0
    // answers 7 where a precision flash of a side would be needed.
    int lookup(ovrix::ADscalar* row, const int* deferFlag);

    // ---- steps of lookup (public for their tests) ----
    int identifyPhaseState(const double* z, double P, double T, int deferFlag);
    // The table whose interpolated tie-triangle lies nearest to z (also
    // bestSimplex and barycentric), or -1 for a miss.
    int findTieSimplex(const double* z, double T, int i0, int i1, double a, int deferFlag);
    // The tie-line of side (a, b) nearest to z into edgeTieLine(k) and its
    // fractions into edgeFractions(k), `distance` the distance of z from its
    // line.  0, 7 (unresolved), 11 (precision flash failed), -1 (the side
    // holds no tie-line).  fillMode: only the side's last tie-line.
    int findEdgeTieLine(int a, int b, int table, int i0, int i1, double weight, double T, const double* z,
                        int deferFlag, bool fillMode, double& distance);
    int chooseSinglePhase(int table, int i0, int i1, double a, const double* z);
    // The edges of the barycentric coordinates (b0, b1, 1 - b0 - b1).
    void selectEdges(double b0, double b1);
    void writePhaseState(int code, int a = 0, int b = 0, int k = 0);
    // Parameterizes a new table for z and moves the tie-lines of the
    // two-phase region beyond the three-phase one.  0, or -1.
    int tabulateComposition(const double* z);

    // ---- state, for tests ----
    TieSimplexTableSet& tableSet() { return *tableList_; }
    TieSimplexTables& tables() { return *tieSimplexTables_; }
    const double* bestSimplex() const { return bestSimplex_.data(); }
    const double* barycentric() const { return barycentric_; }
    const double* edgeTieLine(int k) const { return edgeTieLines_[static_cast<std::size_t>(k)].data(); }
    const double* edgeFractions(int k) const { return edgeFractions_[static_cast<std::size_t>(k)]; }
    int edgeCount() const { return edgeList_[0]; }
    const int* edges() const { return edgeList_ + 1; }
    bool loadTablesOnMiss() const { return loadTablesOnMiss_ != 0; }
    double vertexTolerance() const { return vertexTolerance_; }

private:
    // Pressure rows i0, i1 and weight a of P.
    void pressureBracket(double P, int& i0, int& i1, double& a) const;
    // Row value col of the table, interpolated between rows i0 and i1.
    double rowValueAt(int table, int col, int i0, int i1, double a);
    // Distance of z from the straight line of the 2nc tie-line; tau its
    // parameter (1 at phase a's end).
    double lineDistance(const double* tieLine, const double* z, double& tau);
    // Tie-line j of the selected segment at (T, weight) into out (2nc).
    int segmentTieLine(int table, int k, int j, double T, double weight, int i0, int i1, double* out);
    // chooseSinglePhase's walk: the GO tie-lines of row `from`, matched in
    // row `to`, blended with weight a towards the higher row; the nearest
    // one's tau and distance are kept in bestTau / bestDistance.
    void walkEdgeTieLines(int table, int from, int to, int lowerRow, double a, const double* z, double& bestTau,
                          double& bestDistance);
    // Entries of the row from the one nearest theta0 to the one nearest
    // theta0 + 0.99 (theta1 - theta0).
    void edgeEntryRange(int table, int row, int& first, int& last);

    int loadTablesOnMiss_;
    TieSimplexTableSet* tableList_;
    int nc_;
    int pressureNodeCount_;
    int edgeList_[5] = {0, 0, 0, 0, 0};
    double temperatureMax_;
    double temperatureMin_;
    double pressureMax_;
    double pressureMin_;
    double searchTolerance_;
    double vertexTolerance_;
    double defaultVertexTolerance_;
    std::unique_ptr<TieSimplexTables> tieSimplexTables_;
    SimplexGeometry* simplexGeometry_;
    ovrix::ADscalar* cellRow_ = nullptr;
    std::vector<double> overallComposition_;  // nc
    std::vector<double> bestSimplex_;         // 3nc
    double barycentric_[3] = {0.0, 0.0, 0.0};
    std::vector<double> edgeTieLines_[3];     // 2nc each
    double edgeFractions_[3][2] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
    // Work arrays: tie-triangles at the two rows and their blend, candidate
    // tie-lines, a projection, K-values, a side node and its third block.
    std::vector<double> lowerSimplex_;    // 3nc
    std::vector<double> upperSimplex_;    // 3nc
    std::vector<double> candidate_[3];    // 2nc each
    std::vector<double> projection_;      // nc
    std::vector<double> kValues_;         // 2nc
    std::vector<double> sideNode_;        // 3nc
    std::vector<double> vertexData_;      // 3nc
    // PRES, TEMP and ZC entries of the row as lookup received them.
    std::vector<ovrix::ADscalar> savedEntries_;  // nc + 2
    std::vector<ovrix::ADscalar> savedRow_;      // layout width
};
