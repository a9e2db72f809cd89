#pragma once
// The K-value fluid (COMPOSITIONAL_KVALUE, type tag KValue): the two-phase
// compositional fluid whose phase detection at a time step's first Newton
// iteration classifies a cell from tie-line and phase-envelope tables
// (KValueTables.h) instead of a stability test.  Every other operation
// (flash, well flash, EOS coefficients, K-value store, initial state) is
// CompositionalFluid's.
//
// Methods (KValueSettings.h): 1 blends the tie lines of the two nodes whose
// tie lines pass nearest the cell's composition (inverse distance); 2
// interpolates between the nodes that bracket the cell's key-component
// fraction; 3 takes the tie line of its one node; 0 leaves every cell to the
// base detection.  A cell whose interpolated tie line ends within 0.05 of
// its composition (with the fallback switch on), whose bracketing node has
// no tie line at its pressure, or whose phase split finds no root goes to
// the base detection for good.
//
// Detection of a table cell (iteration number 0 or 1 only; later
// iterations keep its state): bracket P and T on the grid, a quick test
// (method 1: tie-line test, else envelope test) that can call the cell
// single-phase (then Li's rule picks vapour or liquid and NU is set), the
// tie line of the method, the phase split of its K-values: V >= 1 vapour,
// V <= 0 liquid (NU of a single phase is (1, 0)), else two phases with
// NU = (V, 1 - V), XCP from x_i = z_i / ((K_i - 1) V + 1), y_i = K_i x_i,
// and the tie line's K-values stored as the cell's, so that its flash
// starts from them whichever thread's fluid met the cell before.
//
// Sharing and threading: the tables are computed (or loaded) once for all
// the thread fluids of a run, by the first fluid built, and shared
// read-only; so are the per-cell records (which cells use the tables, their
// brackets and tie lines), so that a cell's permanent hand-over does not
// depend on which thread's fluid met it.  A cell's records are written only
// by the thread that handles the cell.  The scratch tie lines are each
// object's own.  A copy (a well's fluid) is a K-value fluid over the same
// tables with its own records.
//
// Runs of three phases are refused by the factory (exit code 1): the
// compositional base carries no water component.

#include <memory>
#include <vector>

#include "Fluids/CompositionalFluid.h"
#include "Fluids/KValueSettings.h"
#include "Fluids/KValueTables.h"

// Results of KValueFluid::interpolateTieLine and the quick tests.
enum KValueTieLineResult : int {
    kTieLineFound = 0,
    kTieLineNone = -1,          // no usable tie line (envelope below P)
    kHandedToBaseDetection = 15,
};

// Per-cell records of the table detection (N cells).
struct KValueCellRecords {
    explicit KValueCellRecords(int cells, int np, int nc, bool tablesInUse);
    std::vector<int> useTables;              // 1 detected by the tables, 0 by the base
    std::vector<int> singlePhaseByTest;      // the quick test called the cell single-phase
    std::vector<int> cellBracket;            // 6: p_lo, p_hi, t_lo, t_hi, z_lo, z_hi
    std::vector<int> cellCornerFlags;        // 8
    std::vector<int> cellEnvelopeFlags;      // 4: (z_lo,t_lo) (z_lo,t_hi) (z_hi,t_lo) (z_hi,t_hi)
    std::vector<double> cellTieLineDistances;  // 2: method 1 distances of z_lo, z_hi
    std::vector<double> cellKeyFraction;       // method 2: the key fraction
    std::vector<double> cellTieLines;          // np*nc per cell
};

class KValueFluid : public CompositionalFluid {
public:
    // Builds the fluid from the current input (KVALMETH); the first fluid of
    // a run builds or loads the tables, the others share them.
    KValueFluid();
    // A copy for `cells` cells over the same tables, with its own records.
    KValueFluid(const KValueFluid& source, int cells);
    ~KValueFluid() override;

    std::unique_ptr<Fluid> clone() const override;
    std::unique_ptr<Fluid> copyForCells(int cells) const override;

    // Table detection of the cell at the current Newton iteration number
    // (Statistics); the base detection for cells handed over.
    void detectPhaseChange(ovrix::ADscalar* row, int cell, int& state, double& iterations) override;
    // The same at a given Newton iteration number.
    void detectPhaseChangeAt(ovrix::ADscalar* row, int cell, int& state, double& iterations, int newtonIteration);

    // ----- operations of the detection (KValueDetection.cpp) -----

    int bracketPressureTemperature(double P, double T, int cell, int& pLo, int& pHi, int& tLo, int& tHi);
    // 0: single phase (P above the interpolated envelope); -1: maybe two.
    int envelopeTest(const double* composition, const ovrix::ADscalar* row, int tLo, int tHi);
    // >= 0: single phase (1 nearer the liquid end, 0 the vapour end); -1.
    int tieLineTest(const double* composition, const ovrix::ADscalar* row, int tLo, int tHi);
    int quickPhaseTest(const double* composition, const ovrix::ADscalar* row, int tLo, int tHi);
    // The cell's tie line by the method into `out` (2nc); kTieLineFound, or
    // kHandedToBaseDetection (useTables of the cell now 0).
    int interpolateTieLine(const double* composition, const ovrix::ADscalar* row, int iteration, int cell, int pLo,
                           int pHi, int tLo, int tHi, int& nodeLo, int& nodeHi, double* out);
    int findNearestTieLines(const double* composition, const ovrix::ADscalar* row, int cell, int pLo, int pHi,
                            int tLo, int tHi, double& dNear, double& dSecond, int& nodeNear, int& nodeSecond,
                            double* nearTieLine, double* secondTieLine);
    int recheckTieLinePair(const double* composition, const ovrix::ADscalar* row, int cell, int pLo, int pHi,
                           int tLo, int tHi, double& dNear, double& dSecond, int& nodeNear, int& nodeSecond,
                           double* nearTieLine, double* secondTieLine);
    // Node k's tie line at the row's P and T into out (2nc); -1 with found
    // false (out untouched) when P lies above the node's envelope.
    int tieLineAt(const ovrix::ADscalar* row, int node, bool& found, int tLo, int tHi, int pLo, int pHi,
                  int& flagLo, int& flagHi, double* out);

    // ----- plain helpers (KValueHelpers.cpp) -----

    // K from `tieLine`, the split into the row's NU; state 0, 1 or 2.
    int splitByTieLine(ovrix::ADscalar* row, double* K);
    // XCP values of both phases from z, K and the vapour fraction V.
    int phaseCompositionsFromKValues(const ovrix::ADscalar* z, const double* K, ovrix::ADscalar* out, double V);
    int searchTieLineAtNode(const ovrix::ADscalar* row, int cell, int upper, int pLo, int pHi, int tLo, int tHi,
                            int node, double* out);
    double compositionDistance(const double* a, const double* b) const;
    double projectOntoLine(const double* a, const double* b, const double* c, double& t, double* q) const;
    int bracketCompositionNodes(const double* z, int& lo, int& hi) const;
    int tieLineTableOffset(int p, int t, int NP) const;
    int setCellBracket(int pLo, int pHi, int tLo, int tHi, int zLo, int zHi, int cell);
    int getCellBracket(int cell, int& pLo, int& pHi, int& tLo, int& tHi, double& zLo, double& zHi) const;
    int setCellEnvelopeFlags(int cell, int f0, int f1, int f2, int f3);
    int setCellCornerFlags(int cell, const int (&flags)[8]);
    int hydrocarbonCounts(int& components, int& phases) const;

    const KValueTables& tables() const { return *sharedTables; }
    KValueCellRecords& records() { return *cellRecords; }

    // ----- data -----

    KValueSettings settings;
    int compositionNodeCount = 1;
    int phaseCount = 2;
    int hcComponentCount = 0;
    int kValueMethod = kBaseDetectionOnly;
    bool excludesWater = false;
    std::shared_ptr<const KValueTables> sharedTables;
    std::shared_ptr<KValueCellRecords> cellRecords;

    // Scratch (2nc unless noted).
    std::vector<double> tieLine;
    std::vector<double> cellComposition;       // nc
    std::vector<double> projectedComposition;  // nc
    std::vector<double> kValues;               // nc
    std::vector<double> lowerTieLine;
    std::vector<double> upperTieLine;
    std::vector<double> envelopeTieLineAtT;
    std::vector<double> tieLineAtTlo;
    std::vector<double> tieLineAtThi;
    std::vector<double> candidateTieLine;
    std::vector<double> secondCandidateTieLine;

private:
    void sizeScratch();
    double envelopeAt(int node, int t) const;
    // The cell's state from the tie line in `tieLine`; false when the split
    // finds no root.
    bool splitCell(ovrix::ADscalar* row, int cell, int& state);
    void handToBaseDetection(int cell);
};

// The tables of the settings, computed by `flash` (or loaded from
// `tableData`) once while the returned pointer (or a copy) lives, and shared
// with every later caller whose settings, nodes, table data and
// `fluidData` (what identifies the flash's fluid) are equal.  Callers wait
// while one builds.
std::shared_ptr<const KValueTables> sharedKValueTables(const KValueSettings& settings, int nc, TieLineFlash& flash,
                                                       const KValueNodeSources& sources,
                                                       const std::vector<double>& tableData,
                                                       const std::vector<double>& fluidData);

// Sets AD row values: out[j].value = in[j].value / f[j] (divide non-zero)
// or in[j].value * f[j]; derivatives untouched.
void scaleADRowValues(ovrix::ADscalar* out, const ovrix::ADscalar* in, const double* f, int divide, int n);
// out[i] = a[i].value / b[i].value, or b over a with invert non-zero.
void ADRowValueRatios(const ovrix::ADscalar* a, const ovrix::ADscalar* b, double* out, int invert, int n);
