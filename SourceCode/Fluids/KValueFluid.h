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
// With the tie-line tables (computed or loaded) the fluid fills the density
// tables of their tie lines (KValueTables.h) and writes their files: the
// look-ups and diagnostics outside the run read them; the run's densities
// stay those of the equation of state (useDensityTables off).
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
#include "ovrix/ADvector.h"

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

    // ----- look-ups with derivatives (KValueDensityLookup.cpp,
    // KValueTieLineLookup.cpp; formulas in KValueLookups.h) -----
    //
    // They read the cell's bracket, envelope flags, method-1 distances and
    // method-2 key fraction as the detection or tieLineFromBracket last left
    // them.  The density look-ups refuse a fluid without density tables
    // (exit code 1, naming the operation).  Outputs are the caller's rows.

    // Density gradients (2nc) at z_lo into outLo and at z_hi into outHi.
    int interpolateGradientTables(const ovrix::ADscalar* row, int cell, ovrix::ADscalar* outLo,
                                  ovrix::ADscalar* outHi);
    // Phase densities (2) at z_lo and at z_hi.
    int interpolateDensityTables(const ovrix::ADscalar* row, int cell, ovrix::ADscalar* outLo,
                                 ovrix::ADscalar* outHi);
    // Phase densities at z_lo only (method 3).
    int interpolateDensityTablesFirstNode(const ovrix::ADscalar* row, int cell, ovrix::ADscalar* out);
    // Method 2 blend of np node values: lo += (hi - lo) s.
    int blendByKeyComponent(const ovrix::ADscalar* hi, const ovrix::ADscalar* row, int cell, ovrix::ADscalar* lo);
    // Method 1 only: the cell's density gradients (2nc); other methods
    // write nothing.
    int interpolateDensityGradients(const ovrix::ADscalar* row, int cell, ovrix::ADscalar* out);
    // The cell's phase densities (2) by the method.
    int interpolateDensities(const ovrix::ADscalar* row, int cell, ovrix::ADscalar* out);

    // DENSITY and MASS_DENSITY of `phase` expanded about the end of the
    // cell's stored tie line (A: reference and gradient with derivatives;
    // B: the reference only; C: neither).
    void extrapolatePhaseDensity(ovrix::ADscalar* row, const ovrix::ADscalar* reference,
                                 const ovrix::ADscalar* gradient, int phase, int cell);
    void extrapolatePhaseDensity(ovrix::ADscalar* row, const ovrix::ADscalar* reference, const double* gradient,
                                 int phase, int cell);
    void extrapolatePhaseDensity(ovrix::ADscalar* row, const double* reference, const double* gradient, int phase,
                                 int cell);
    // The density of a cell's phase for a phase state (0 vapour, 1 liquid,
    // 2 both; `phase` names the phase of a two-phase cell).  With
    // useDensityTables on and the cell on the tables: a single phase by
    // cellDensitiesFromTables, a phase of a two-phase cell by this cell's
    // look-up (interpolateDensities) with MASS_DENSITY from the phase's
    // XCP; otherwise, or when the bracket has no tie line, the phase's
    // equation-of-state density (the caller has set XCP and the EOS
    // coefficients).  A single phase sets the absent phase's DENSITY to 1
    // and MASS_DENSITY to 0.  A negative state or a phase outside 0..1 is
    // refused (exit code -1).
    void computePhaseDensity(ovrix::ADscalar* row, int cell, int phase, int phaseState);
    // The tabulated density of one phase of a cell (DENSITY, MASS_DENSITY):
    // tieLineFromBracket, interpolateDensities, the plain gradients blended
    // by the method, extrapolatePhaseDensity B; kTieLineNone (nothing
    // written) when the bracket has no tie line.
    int cellDensitiesFromTables(ovrix::ADscalar* row, int phase, int cell);

    // The cell's interpolated tie line into the corner work vector C0 and
    // its ratios (phase 1 over phase 0) into the row's GAMMA columns.
    int interpolateTieLineRatios(ovrix::ADscalar* row, int cell);
    // The same for a two-phase state; any other state writes nothing.
    // Returns 1.
    int interpolateTieLineRatios(ovrix::ADscalar* row, int phaseState, int cell);
    // Four-corner tie-line look-up with envelope flags: z_lo into c0, z_hi
    // into c2 (c1, c3 overwritten).
    int interpolateTieLineTables(const ovrix::ADscalar* row, int cell, ovrix::ADscalar* c0, ovrix::ADscalar* c1,
                                 ovrix::ADscalar* c2, ovrix::ADscalar* c3);
    // Tie line at z_lo without envelope flags (method 3).
    void interpolateTieLineTablesFirstNode(const ovrix::ADscalar* row, int cell, ovrix::ADscalar* out,
                                           ovrix::ADscalar* work);
    // Both nodes without envelope flags; returns 2nc.
    int interpolateTieLineTablesPlain(const ovrix::ADscalar* row, int cell, ovrix::ADscalar* c0,
                                      ovrix::ADscalar* c1, ovrix::ADscalar* c2, ovrix::ADscalar* c3);
    // Method 2 blend of two node tie lines (2nc) into lo.
    int blendTieLinesByKeyComponent(const ovrix::ADscalar* hi, const ovrix::ADscalar* row, int cell,
                                    ovrix::ADscalar* lo);
    // Distance of the row's overall composition from the line through the
    // tie line's two ends, with derivatives by the composition, added to
    // `out` (set it to 0 first).
    double tieLineDistance(const ovrix::ADscalar* tieLine, const ovrix::ADscalar* row, ovrix::ADscalar& out);

    // ----- operations outside the run (KValueDiagnostics.cpp) -----

    // One file "../MATLAB/Tie_Lines/X_TL_T%03d_p%03d.txt" per grid point.
    int writeNodeTieLineFiles();
    // Properties of both phases at (P, T) for the given phase compositions
    // (np x nc); the last phase evaluation's result.
    int evaluatePhasesAt(ovrix::ADscalar* row, double P, double T, const double* compositions);
    // The cell's tie line (2nc) from its stored bracket, without a search;
    // refreshes the cell's flags, distances or key fraction and tie line.
    // kTieLineNone, with out and the cell's tie line left as they were,
    // when a node of the bracket has no tie line at the row's pressure.
    int tieLineFromBracket(const ovrix::ADscalar* row, int cell, double* out);
    // Plain look-ups at one composition node: gradients (2nc), densities (2).
    int interpolateGradientTablesAt(const ovrix::ADscalar* row, int cell, int node, int tLo, int tHi, int pLo,
                                    int pHi, double* out);
    int interpolateDensityTablesAt(const ovrix::ADscalar* row, int cell, int node, int tLo, int tHi, int pLo,
                                   int pHi, double* out);
    // Diagnostic files (see KValueDiagnostics.h).
    void writeEnvelopeSweep(ovrix::ADscalar* row, double p, double T);
    void appendCellDensities(const ovrix::ADscalar* row, int index);
    int writeDensityNodeFiles();

    // True when the density tables of every node are there.
    bool hasDensityTables() const;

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

    // Densities from the density tables; nothing switches it on (the run
    // fills the grid tables but not the envelope densities that the
    // tabulated path reads), so computePhaseDensity takes the
    // equation-of-state density.
    bool useDensityTables = false;
    // Work storage of the look-ups with derivatives, sized at construction
    // (2nc corners, 2 entries otherwise) and reused by every call.
    ovrix::ADvector_T corners[4];
    ovrix::ADvector_T distancePair;
    ovrix::ADvector_T interpolatedDensities;
    ovrix::ADscalar pressureWeight;
    ovrix::ADscalar temperatureWeight;
    // Plain scratch of the gradient blends (2nc each).
    std::vector<double> gradientBlend;
    std::vector<double> gradientLo;
    std::vector<double> gradientHi;

private:
    void sizeScratch();
    double envelopeAt(int node, int t) const;
    // The cell's state from the tie line in `tieLine`; false when the split
    // finds no root.
    bool splitCell(ovrix::ADscalar* row, int cell, int& state);
    void handToBaseDetection(int cell);
    // Ends the run naming `operation` when the density tables are missing.
    void requireDensityTables(const char* operation) const;
    // One composition node's rows of `table` at the row's P and T into
    // out (width entries): the two pressure corners (the envelope row
    // replacing the upper node where flagged), blended in temperature by
    // temperatureWeight; `scratch` receives the t_hi corner.
    void nodeLookUp(const ovrix::ADscalar* row, int cell, const std::vector<double>& table,
                    const std::vector<double>& envelopeRows, int node, int flagLo, int flagHi, int width,
                    ovrix::ADscalar* out, ovrix::ADscalar* scratch);
    void pressureCorner(const ovrix::ADscalar* row, int cell, const std::vector<double>& table,
                        const std::vector<double>& envelopeRows, int node, int t, int flag, int width,
                        ovrix::ADscalar* out);
    // Both nodes of the cell's bracket (flags from the cell's record, all 0
    // when `useFlags` is false): z_lo into c0, z_hi into c2.
    void bracketLookUp(const ovrix::ADscalar* row, int cell, const std::vector<std::vector<double>>& tables,
                       const std::vector<double>& envelopeRows, int width, bool useFlags, ovrix::ADscalar* c0,
                       ovrix::ADscalar* c1, ovrix::ADscalar* c2, ovrix::ADscalar* c3);
    void setTemperatureWeight(const ovrix::ADscalar* row, int cell);
    // Method 2 blend of n node values in the key fraction: the live
    // fraction (with its derivative) strictly inside the two nodes, else
    // the stored one (no derivative).
    void blendByKeyFraction(const ovrix::ADscalar* hi, const ovrix::ADscalar* row, int cell, ovrix::ADscalar* lo,
                            int n);
    // Plain one-node look-up of a table with `width` entries per node.
    void plainNodeLookUp(const ovrix::ADscalar* row, int cell, int node, int tLo, int tHi, int pLo, int pHi,
                         const std::vector<double>& table, const std::vector<double>& envelopeRows, int width,
                         double* out);
    // The blended plain density gradients of the cell into gradientBlend.
    void blendedGradients(const ovrix::ADscalar* row, int cell);
    // MASS_DENSITY of `phase` = DENSITY x sum M_c fractions_c.
    void writeMassDensity(ovrix::ADscalar* row, int phase, const ovrix::ADscalar* fractions);
};

// The tables of the settings, computed by `flash` (or loaded from
// `tableData`) once while the returned pointer (or a copy) lives, with
// their density tables from `densities`, and shared with every later caller
// whose settings, nodes, table data and `fluidData` (what identifies the
// flash's fluid) are equal.  Callers wait while one builds.
std::shared_ptr<const KValueTables> sharedKValueTables(const KValueSettings& settings, int nc, TieLineFlash& flash,
                                                       TieLineDensities& densities,
                                                       const KValueNodeSources& sources,
                                                       const std::vector<double>& tableData,
                                                       const std::vector<double>& fluidData);

// Sets AD row values: out[j].value = in[j].value / f[j] (divide non-zero)
// or in[j].value * f[j]; derivatives untouched.
void scaleADRowValues(ovrix::ADscalar* out, const ovrix::ADscalar* in, const double* f, int divide, int n);
// out[i] = a[i].value / b[i].value, or b over a with invert non-zero.
void ADRowValueRatios(const ovrix::ADscalar* a, const ovrix::ADscalar* b, double* out, int invert, int n);

// The vapour fraction V of z (n values) on the tie line of K by the
// detection's bisection (KValueKernels.h); 0 with V written, or -1 (V not
// written) when the halving limit is reached.
int bisectVapourFraction(const double* K, const double* z, int n, double& V);
