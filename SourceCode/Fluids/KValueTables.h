#pragma once
// The tables of the K-value fluid: composition nodes, per node a table of
// flashed tie lines over the pressure-temperature grid, and per node and
// temperature node the phase-envelope pressure with the tie line found
// near it.
//
// A tie line is 2nc values: the nc phase-0 (vapour) fractions, then the nc
// phase-1 (liquid) fractions.  Layouts (nz nodes, NP x NT grid):
//   compositionNodes   node z at z*nc;
//   tieLineTables[z]   grid point (p, t) at (p + t*NP)*2nc;
//   envelopeTieLines   (z*NT + t)*2nc;
//   envelopePressure, envelopeFound   z*NT + t.
// The complete table data of KVALMETH (and what tableData() returns) is, in
// order: the nodes, each node's tie-line table, the envelope tie lines, the
// envelope pressures.  An envelope pressure of at least 1.1 x pressureMax
// means "no envelope point" on every path; computed tables store
// 1.3 x pressureMax there.
//
// The tables are deterministic: a run computes them once and every fluid
// shares them read-only (KValueFluid.h).  The builders take the flash as an
// argument (TieLineFlash), so that they can be tested on a fluid whose
// K-values are known in closed form.
//
// Files: buildTieLineTables writes each node's table to
// "../OUT/Tie_Lines/X_TL_z%02d.txt", buildDensityTables its density and
// gradient tables to "../OUT/Densities/RHO_z%02d.txt" and
// "../OUT/Densities/Grad_RHO_z%02d.txt" (the folders are the user's and must
// exist; a file that cannot be opened is named in a warning and the run
// goes on).

#include <string>
#include <vector>

#include "Fluids/KValueSettings.h"

// The flash that fills the tables.  flash: two-phase split of z at (P, T)
// started from the K-values in K (nc values, vapour over liquid), which it
// updates; writes the tie line (2nc values); returns 0 on success and a
// negative value on failure.  initialKValues: K-values to start from at
// (P, T) (Wilson's correlation).
class TieLineFlash {
public:
    virtual ~TieLineFlash() = default;
    virtual int flash(double pressure, double temperature, const double* z, double* K, double* tieLine) = 0;
    virtual void initialKValues(double pressure, double temperature, double* K) = 0;
};

// The input that derives the composition nodes of methods 2 and 3.
struct KValueNodeSources {
    // Mean initial composition over the active cells (nc values).
    std::vector<double> meanInitialComposition;
    // Injection composition of every injection well, in well order.
    std::vector<std::vector<double>> injectionCompositions;
};

struct KValueTables {
    int nc = 0;
    std::vector<double> compositionNodes;
    std::vector<std::vector<double>> tieLineTables;
    std::vector<double> envelopeTieLines;
    std::vector<double> envelopePressure;
    std::vector<int> envelopeFound;
    // Method 2: the key component's fraction grows with the node index (set
    // for derived nodes only).
    bool keyAscending = false;
    // Method 2 with derived nodes: the mean initial composition, then every
    // injection composition; one dilution line of nz nodes per injection
    // well.
    std::vector<std::vector<double>> endMemberCompositions;
    std::vector<std::vector<double>> dilutionLines;
    // Phase molar densities over the grid and their gradients by the
    // phase's own fractions (derivative look-ups, KValueLookups.h), and the
    // same at each node's envelope point.  A run fills the grid tables
    // (buildDensityTables); the envelope members stay empty, so the fluid's
    // useDensityTables stays off and the run's densities are those of the
    // equation of state.  The look-ups refuse a fluid without the grid
    // tables.  Layouts:
    //   densityTables[z]            (p + t*NP)*2 + phase
    //   densityGradientTables[z]    (p + t*NP)*2nc + phase*nc + c
    //   envelopeDensities           (z*NT + t)*2 + phase
    //   envelopeDensityGradients    (z*NT + t)*2nc + phase*nc + c
    std::vector<std::vector<double>> densityTables;
    std::vector<std::vector<double>> densityGradientTables;
    std::vector<double> envelopeDensities;
    std::vector<double> envelopeDensityGradients;

    bool operator==(const KValueTables&) const = default;
};

// Envelope pressures from this factor of pressureMax up mean no envelope
// point; computed tables store kEnvelopeMissingFactor x pressureMax.
inline constexpr double kEnvelopeNotFoundFactor = 1.1;
inline constexpr double kEnvelopeMissingFactor = 1.3;

// An envelope pressure below 1.1 x pressureMax (compared as 10 P < 11 Pmax,
// exact for the integer bounds of a deck).
bool envelopePressureFound(double pressure, const KValueSettings& settings);

// The phase densities that fill the density tables: at (P, T) the molar
// densities of the two phases of a tie line (2nc values, vapour then
// liquid) into rho (2 values) and the derivatives of each by its own
// phase's nc fractions into gradient (2nc values, phase 0's first).
class TieLineDensities {
public:
    virtual ~TieLineDensities() = default;
    virtual void densities(double pressure, double temperature, const double* tieLine, double* rho,
                           double* gradient) = 0;
};

// The composition nodes of the method (methods 2 and 3 may derive them;
// methods 2 and 3 without an injection well to derive from are refused,
// exit code 1).  `tableData` is KVALMETH's table data.
void computeCompositionNodes(const KValueSettings& settings, int nc, const std::vector<double>& tableData,
                             const KValueNodeSources& sources, KValueTables& tables);

// Tie-line tables of every node: per temperature node the first pressure
// node starts from the initial K-values, the next ones from the last
// flash.  A failed flash is retried from the initial K-values at that
// point; when that fails too the run ends naming the node and the point
// (exit code 1).  Writes the tie-line file of each node when `writeFiles`.
void buildTieLineTables(const KValueSettings& settings, TieLineFlash& flash, KValueTables& tables, bool writeFiles);

// Envelope pressures and tie lines of every node by a pressure march per
// temperature node (highest first) from pressureMin, stepping five times
// the current tie-line length until the length falls below 0.001.  A
// failed flash halves the step and backs off; a march that backs off below
// pressureMin, whose step vanishes or that passes 1.1 x pressureMax finds
// no envelope point.
void traceEnvelope(const KValueSettings& settings, TieLineFlash& flash, KValueTables& tables);

// Density and density-gradient tables of every node from its tie-line
// table: per grid point the densities of the tie line's phases and their
// gradients.  Writes the two density files of each node when `writeFiles`.
void buildDensityTables(const KValueSettings& settings, TieLineDensities& densities, KValueTables& tables,
                        bool writeFiles);

// The complete tables from KVALMETH's table data (settings.source Load).
KValueTables loadTables(const KValueSettings& settings, int nc, const std::vector<double>& tableData);

// The complete table data of `tables`: loadTables of it gives the same
// tables.
std::vector<double> tableData(const KValueTables& tables);

// Name of node z's tie-line file.
std::string tieLineFileName(int node);

// Writes node z's tie-line table: per grid point (temperature outer) a line
// "p = <P>  T = <T>", then the 2nc values each followed by a tab.
void writeTieLineTable(const KValueSettings& settings, int nc, const std::vector<double>& table, int node);

// Names of node z's density and density-gradient files,
// "../OUT/Densities/RHO_z%02d.txt" and "../OUT/Densities/Grad_RHO_z%02d.txt".
std::string densityFileName(int node);
std::string densityGradientFileName(int node);

// Writes node z's density table (2 values per grid point) and gradient
// table (2nc values per point) in the layout of the tie-line file.
void writeDensityTables(const KValueSettings& settings, int nc, const std::vector<double>& densities,
                        const std::vector<double>& gradients, int node);
