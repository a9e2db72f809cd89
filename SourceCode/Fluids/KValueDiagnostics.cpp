// Operations of the K-value fluid outside the simulation run: the node
// tie-line files, the phases evaluated at a given state, the cell's tie
// line from its stored bracket, the plain one-node density look-ups, the
// stand-alone Rachford-Rice bisection, and the diagnostic writers
// (KValueDiagnostics.h).

#include "Fluids/KValueDiagnostics.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/KValueFluid.h"
#include "Fluids/KValueKernels.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// The fixed start and steps of the envelope sweep (three components).
constexpr double kSweepStart[3] = {0.595, 0.01, 0.395};
// The steps add up to zero and the start adds up to one, so each point remains a full composition:
// ten steps lead to (0.59, 0.02, 0.39).
constexpr double kSweepStep[3] = {-0.0005, 0.001, -0.0005};
// An upper bound only: the third fraction is used up after about 790 steps (0.395 / 0.0005), and
// the sweep ends there at the latest.
constexpr int kSweepPoints = 1000;
constexpr int kSweepComponents = 3;

// Opens `name` (emptied, or for appending); a file that cannot be opened
// is named in a warning.
bool openDiagnostic(std::ofstream& out, const std::string& name, bool append)
{
    // Opening creates a missing file but not a missing directory, so an absent output folder ends
    // in the warning below. Callers go on without the file.
    out.open(name, append ? std::ios::app : std::ios::trunc);
    if (out) return true;
    Logger::instance().channel(kErrorLevel) << "Warning: K-value fluid: cannot open \"" << name
                                            << "\" for writing; it is not written\n";
    return false;
}

// Creates (or empties) `name`.
void emptyDiagnostic(const std::string& name)
{
    std::ofstream out;
    openDiagnostic(out, name, false);
}

// Each value is followed by a tab, the last one included, so a row ends in a tab before its line
// break.
template <class T>
void writeTabbed(std::ofstream& out, const T* values, int n)
{
    for (int i = 0; i < n; ++i) out << values[i] << '\t';
    out << '\n';
}

std::string gridPointName(const char* format, double temperature, double pressure)
{
    char name[96];
    std::snprintf(name, sizeof name, format, static_cast<int>(temperature), static_cast<int>(pressure));
    return name;
}

} // namespace

// Thin wrapper over splitByKValues: V is written only when a root was found, and any other outcome
// is reported as the limit having been reached.
int bisectVapourFraction(const double* K, const double* z, int n, double& V)
{
    double found = 0.0;
    if (splitByKValues(K, z, n, found) != kPhaseSplitFound) return kPhaseSplitLimitReached;
    V = found;
    return kPhaseSplitFound;
}

// Writes one file per temperature and pressure node. Every composition node adds two rows, the
// first and then the second half of its tie line, so the row number gives the node. A file that
// cannot be opened is skipped and the others are still written.
int KValueFluid::writeNodeTieLineFiles()
{
    const KValueSettings& s = settings;
    const int nc = hcComponentCount;
    const std::size_t width = 2 * sz(nc);
    for (int j = 0; j < s.temperatureNodeCount; ++j) {
        for (int i = 0; i < s.pressureNodeCount; ++i) {
            std::ofstream out;
            if (!openDiagnostic(out,
                                gridPointName("../MATLAB/Tie_Lines/X_TL_T%03d_p%03d.txt", s.temperatureNodes[sz(j)],
                                              s.pressureNodes[sz(i)]),
                                false))
                continue;
            for (int z = 0; z < compositionNodeCount; ++z) {
                const double* line =
                    tables().tieLineTables[sz(z)].data() + (sz(i) + sz(j) * sz(s.pressureNodeCount)) * width;
                writeTabbed(out, line, nc);
                writeTabbed(out, line + nc, nc);
            }
        }
    }
    return 0;
}

// Overwrites the row's pressure, temperature and phase compositions, then evaluates the densities
// from them. `compositions` is packed with nc entries per phase, while the row spaces the phases
// by GlobalCounts::nc.
int KValueFluid::evaluatePhasesAt(ADscalar* row, double P, double T, const double* compositions)
{
    row[L::PRES] = P;
    row[L::TEMP] = T;
    const int nc = hcComponentCount;
    for (int p = 0; p < phaseCount; ++p)
        for (int j = 0; j < nc; ++j) row[L::XCP + p * GlobalCounts::nc + j].value = compositions[p * nc + j];
    // Recomputed for the new pressure and temperature ahead of the density calls.
    computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    int result = 0;
    // Each pass replaces the result, so the value returned is that of the last phase evaluated, or
    // 0 if there was none.
    for (int p = 0; p < phaseCount && sz(p) < phaseProperties.size(); ++p)
        result = phaseProperties[sz(p)]->computeCellDensity(row, nullptr);
    return result;
}

// Rebuilds the tie line from the nodes stored in the cell's bracket, without any search, so
// bracketPressureTemperature and interpolateTieLine must have filled the bracket before. Flags,
// distances and weights are computed afresh from the row. Unlike interpolateTieLine it leaves
// useTables alone and does not reject a cell near an end. On kTieLineNone neither `out` nor
// cellTieLines has been written.
int KValueFluid::tieLineFromBracket(const ADscalar* row, int cell, double* out)
{
    KValueCellRecords& rec = records();
    const int nc = hcComponentCount;
    const int width = 2 * nc;
    int* b = rec.cellBracket.data() + 6 * sz(cell);
    int* flags = rec.cellEnvelopeFlags.data() + 4 * sz(cell);
    int* cornerFlags = rec.cellCornerFlags.data() + 8 * sz(cell);
    // Replaces the composition held in the shared scratch member, so a composition left there by
    // an earlier detection is gone after this call.
    for (int i = 0; i < nc; ++i) cellComposition[sz(i)] = row[L::ZC + i].value;
    const double* z = cellComposition.data();
    bool foundLo = true;
    bool foundHi = true;
    if (kValueMethod == kNearestTieLines || kValueMethod == kDilutionLine) {
        tieLineAt(row, b[4], foundLo, b[2], b[3], b[0], b[1], flags[0], flags[1], lowerTieLine.data());
        tieLineAt(row, b[5], foundHi, b[2], b[3], b[0], b[1], flags[2], flags[3], upperTieLine.data());
        // A node without a tie line at the cell's pressure: nothing to
        // interpolate (the scratch would hold another call's tie line).
        if (!foundLo || !foundHi) return kTieLineNone;
        double w = 0.0;
        if (kValueMethod == kNearestTieLines) {
            double t = 0.0;
            const double dLo =
                ::projectOntoLine(lowerTieLine.data(), lowerTieLine.data() + nc, z, nc, t, projectedComposition.data());
            const double dHi =
                ::projectOntoLine(upperTieLine.data(), upperTieLine.data() + nc, z, nc, t, projectedComposition.data());
            rec.cellTieLineDistances[2 * sz(cell)] = dLo;
            rec.cellTieLineDistances[2 * sz(cell) + 1] = dHi;
            // The nodes keep their stored order even if the second is now closer: distances 0.06
            // and 0.02 give 0.75, which leans towards the second line.
            w = dLo / (dLo + dHi);
        } else {
            std::fill(cornerFlags, cornerFlags + 8, 0);
            const std::vector<double>& Z = tables().compositionNodes;
            const int key = settings.keyComponent;
            const double u = z[key];
            rec.cellKeyFraction[sz(cell)] = u;
            const double a = Z[sz(b[4] * nc + key)];
            w = (u - a) / (Z[sz(b[5] * nc + key)] - a);
        }
        lerpRows(lowerTieLine.data(), upperTieLine.data(), w, width, out);
    } else {
        // This method uses node 0 alone; the stored pair and the second flag pair are reset so
        // that they agree with it.
        b[4] = b[5] = 0;
        flags[2] = flags[3] = 0;
        std::fill(cornerFlags, cornerFlags + 8, 0);
        tieLineAt(row, 0, foundLo, b[2], b[3], b[0], b[1], flags[0], flags[1], out);
        if (!foundLo) return kTieLineNone;
    }
    std::copy(out, out + width, rec.cellTieLines.begin() + static_cast<std::ptrdiff_t>(sz(cell) * sz(width)));
    return kTieLineFound;
}

// Interpolates `width` values per grid point at one node, in pressure and then in temperature. It
// reads the bracket and envelope flags stored for the cell instead of deriving them, so the cell's
// tie line has to be computed first. `envelopeRows` must follow the layout of the envelope tie
// lines, and `table` that of the node's tie-line table.
void KValueFluid::plainNodeLookUp(const ADscalar* row, int cell, int node, int tLo, int tHi, int pLo, int pHi,
                                  const std::vector<double>& table, const std::vector<double>& envelopeRows,
                                  int width, double* out)
{
    const int* b = records().cellBracket.data() + 6 * sz(cell);
    const int* flags = records().cellEnvelopeFlags.data() + 4 * sz(cell);
    // The node's flags: the first pair for the cell's z_lo, the second for
    // its z_hi.
    const int* f = node == b[4] ? flags : node == b[5] ? flags + 2 : nullptr;
    const int flagLo = f ? f[0] : 0;
    const int flagHi = f ? f[1] : 0;
    const std::size_t NP = sz(settings.pressureNodeCount);
    const std::size_t NT = sz(settings.temperatureNodeCount);
    const std::vector<double>& Pn = settings.pressureNodes;
    const double P = row[L::PRES].value;
    const double eLo = envelopeAt(node, tLo);
    const double eHi = tLo == tHi ? eLo : envelopeAt(node, tHi);
    auto rowAt = [&](int p, int t) { return table.data() + (sz(p) + sz(t) * NP) * sz(width); };
    auto upperAt = [&](int t, int flag) {
        return flag ? envelopeRows.data() + (sz(node) * NT + sz(t)) * sz(width) : rowAt(pHi, t);
    };
    // The divisor has to match the upper row chosen above. With nodes at 200 and 240, the envelope
    // at 216 and the cell at 212, the flagged weight is 12 / 16 = 0.75, the plain one 12 / 40 =
    // 0.3.
    const double wLo = (P - Pn[sz(pLo)]) / (flagLo ? eLo - Pn[sz(pLo)] : Pn[sz(pHi)] - Pn[sz(pLo)]);
    const double wHi = (P - Pn[sz(pLo)]) / (flagHi ? eHi - Pn[sz(pLo)] : Pn[sz(pHi)] - Pn[sz(pLo)]);
    // Dividing by the grid step avoids a zero span when tLo equals tHi; the two rows then coincide
    // and the weight has no effect.
    const double wT = (row[L::TEMP].value - settings.temperatureNodes[sz(tLo)]) / settings.temperatureStep;
    const double* lowerLo = rowAt(pLo, tLo);
    const double* upperLo = upperAt(tLo, flagLo);
    const double* lowerHi = rowAt(pLo, tHi);
    const double* upperHi = upperAt(tHi, flagHi);
    for (int i = 0; i < width; ++i) {
        const double atLo = lowerLo[i] + (upperLo[i] - lowerLo[i]) * wLo;
        const double atHi = lowerHi[i] + (upperHi[i] - lowerHi[i]) * wHi;
        out[i] = atLo + (atHi - atLo) * wT;
    }
}

int KValueFluid::interpolateGradientTablesAt(const ADscalar* row, int cell, int node, int tLo, int tHi, int pLo,
                                             int pHi, double* out)
{
    // Has to come first, since the look-up below indexes the density tables by node.
    requireDensityTables("interpolateGradientTablesAt");
    const KValueTables& t = tables();
    // Each grid point holds 2 * hcComponentCount gradient values, so `out` needs that much room.
    plainNodeLookUp(row, cell, node, tLo, tHi, pLo, pHi, t.densityGradientTables[sz(node)],
                    t.envelopeDensityGradients, 2 * hcComponentCount, out);
    return 0;
}

int KValueFluid::interpolateDensityTablesAt(const ADscalar* row, int cell, int node, int tLo, int tHi, int pLo,
                                            int pHi, double* out)
{
    requireDensityTables("interpolateDensityTablesAt");
    const KValueTables& t = tables();
    // Here a grid point holds two values, and `out` receives both.
    plainNodeLookUp(row, cell, node, tLo, tHi, pLo, pHi, t.densityTables[sz(node)], t.envelopeDensities, 2, out);
    return 0;
}

// ---------------------------------------------------------------------------
// Diagnostic files

void KValueFluid::writeEnvelopeSweep(ADscalar* row, double p, double T)
{
    const int nc = hcComponentCount;
    // The start point has three entries and is copied into z, which has only nc. In a fluid with
    // more components, the remaining fractions stay zero.
    if (nc < kSweepComponents)
        fatalError(kExitInputError,
                   "K-value fluid: the envelope sweep walks compositions of three components, and this fluid has ",
                   nc, " hydrocarbon components. Exit...\n");
    row[L::PRES] = p;
    row[L::TEMP] = T;
    std::vector<double> z(sz(nc), 0.0);
    std::vector<double> line(2 * sz(nc), 0.0);
    // All four start empty; the rows go to the two that opened.
    emptyDiagnostic("TL_pu.txt");
    emptyDiagnostic("TL_pl.txt");
    std::ofstream envelope;
    std::ofstream compositions;
    const bool envelopeOpen = openDiagnostic(envelope, "Envelope.txt", false);
    const bool compositionsOpen = openDiagnostic(compositions, "Z.txt", false);
    std::copy(kSweepStart, kSweepStart + kSweepComponents, z.begin());
    // The step comes before the checks, so the start itself is never written; the first point is
    // (0.5945, 0.011, 0.3945). A point with a fraction outside 0 to 1 ends the sweep unwritten.
    for (int n = 0; n < kSweepPoints; ++n) {
        bool inside = true;
        for (int i = 0; i < kSweepComponents; ++i) {
            z[sz(i)] += kSweepStep[i];
            inside = inside && z[sz(i)] >= 0.0 && z[sz(i)] <= 1.0;
        }
        if (!inside) break;
        int pLo = 0, pHi = 0, tLo = 0, tHi = 0;
        bracketPressureTemperature(p, T, 0, pLo, pHi, tLo, tHi);
        // The first single-phase point ends the sweep, and it too is left out of both files.
        if (quickPhaseTest(z.data(), row, tLo, tHi) >= 0) {
            std::printf("SUPERCRITICAL!!\n");
            std::fflush(stdout);
            break;
        }
        int nodeLo = 0, nodeHi = 0;
        // Iteration 1 makes the nearest-tie-line method search all nodes for each point instead of
        // rechecking the pair stored for the previous one.
        interpolateTieLine(z.data(), row, 1, 0, pLo, pHi, tLo, tHi, nodeLo, nodeHi, line.data());
        if (envelopeOpen) writeTabbed(envelope, line.data(), 2 * nc);
        if (compositionsOpen) writeTabbed(compositions, z.data(), nc);
    }
}

// Index 0 empties the file and any other index appends, so a series of calls has to begin with 0
// or its rows follow those of an earlier series.
void KValueFluid::appendCellDensities(const ADscalar* row, int index)
{
    const std::string name = "../OUT/densities.txt";
    std::ofstream out;
    if (!openDiagnostic(out, name, index != 0)) return;
    // The two tabs after the saturation leave an empty column, which a reader of the file has to
    // count.
    out << index << '\t' << row[L::SAT].value << '\t' << '\t' << row[L::NU].value << '\t'
        << row[L::DENSITY_TOT].value << '\t';
    for (int j = 0; j < GlobalCounts::np; ++j) out << row[L::DENSITY + j].value << '\t';
    out << '\n';
}

// Same file scheme as writeNodeTieLineFiles, with one row of densities per composition node. The
// value returned is the number of temperature nodes, also when some files could not be opened.
int KValueFluid::writeDensityNodeFiles()
{
    requireDensityTables("writeDensityNodeFiles");
    const KValueSettings& s = settings;
    const std::size_t NP = sz(s.pressureNodeCount);
    for (int i = 0; i < s.temperatureNodeCount; ++i) {
        for (int j = 0; j < s.pressureNodeCount; ++j) {
            const std::string name = gridPointName("../MATLAB/Densities/RHO_T%03d_p%03d.txt",
                                                   s.temperatureNodes[sz(i)], s.pressureNodes[sz(j)]);
            std::ofstream out;
            if (!openDiagnostic(out, name, false)) continue;
            out << std::fixed << std::setprecision(8);
            // The factor 2 is the number of densities stored per grid point, so phaseCount must
            // not exceed it or a row would run into the next point's values.
            for (int k = 0; k < compositionNodeCount; ++k)
                writeTabbed(out, tables().densityTables[sz(k)].data() + (sz(j) + NP * sz(i)) * 2, phaseCount);
        }
    }
    return s.temperatureNodeCount;
}

// Runs all the writers on a scratch row, so no cell's own row is altered, although the sweep still
// changes the fluid's records of cell 0. The density files are written only if the tables exist,
// because their writer requires them.
void writeKValueDiagnostics(KValueFluid& fluid, double pressure, double temperature)
{
    // Full row length, because the property offsets address positions anywhere in a cell's row.
    std::vector<ADscalar> row(sz(GlobalCounts::propertyCount));
    fluid.writeNodeTieLineFiles();
    fluid.writeEnvelopeSweep(row.data(), pressure, temperature);
    if (fluid.hasDensityTables()) fluid.writeDensityNodeFiles();
}
