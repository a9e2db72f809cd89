// Composition nodes, tie-line tables, envelope march, loading and saving of
// the K-value tables, and the tie-line files.

#include "Fluids/KValueTables.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>

#include "Common/FatalError.h"
#include "Common/Logger.h"

namespace {

// Builds the look-up tables in stages that feed each other. The composition nodes come first and
// also set the component count; tie lines are flashed for the nodes over the pressure-temperature
// grid, and the envelope march starts from the same nodes. Densities are evaluated on the finished
// tie lines, whether computed or loaded. Grid tables hold one block per point with pressure
// varying fastest, and loading, saving and the text files rely on that order.
std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// The march's first step, the factor from tie-line length to step, the
// length below which the envelope is reached, and the length below which
// the march keeps the tie line as the envelope's.
constexpr double kFirstMarchStep = 5.0;
// A tie line of length 0.4 moves the march 2 bar and one of 0.01 only 0.05 bar, so steps shrink as
// the two phases grow alike.
constexpr double kStepPerLength = 5.0;
constexpr double kEnvelopeLength = 0.001;
// Must stay above kEnvelopeLength: a march that ends on that length has then stored a tie line on
// the way, at the latest at its last point.
constexpr double kEnvelopeTieLineLength = 0.03;
// A backed-off step below this (bar) cannot move the march any more.
constexpr double kSmallestMarchStep = 1e-10;

// Distance between the two halves of a tie line, vapour first and liquid second; it goes to zero
// where the phases become identical.
double tieLineLength(const double* tieLine, int nc)
{
    double sum = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double d = tieLine[i] - tieLine[nc + i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Each row weighs the same, whatever its well injects. The rows must not be empty, since their
// number is the divisor; the caller refuses that case first.
std::vector<double> meanOf(const std::vector<std::vector<double>>& rows, int nc)
{
    std::vector<double> mean(sz(nc), 0.0);
    for (const std::vector<double>& r : rows)
        for (int i = 0; i < nc; ++i) mean[sz(i)] += r[sz(i)];
    for (double& m : mean) m /= static_cast<double>(rows.size());
    return mean;
}

void refuseWithoutInjector(int method)
{
    fatalError(kExitInputError, "KVALMETH keyword: method ", method,
               " derives its composition nodes from the injection wells, and the deck has none. Exit...\n");
}

} // namespace

// Rebuilds the found flag when tables are loaded, as the data holds pressures but no flags. With
// pressureMax = 100 a pressure of 109.9 counts as found and 110 does not.
bool envelopePressureFound(double pressure, const KValueSettings& settings)
{
    // 1.1 x pressureMax as 11 x pressureMax / 10, so that a deck's "110" for
    // 100 bar is that bound exactly.
    return 10.0 * pressure < 11.0 * settings.pressureMax;
}

// Takes the nodes from the deck, from a line between injected and initial composition, or from
// their midpoint. Every derived field is reset first, so nothing of an earlier call remains; a
// method outside 1 to 3 leaves all nodes zero.
void computeCompositionNodes(const KValueSettings& s, int nc, const std::vector<double>& tableData,
                             const KValueNodeSources& sources, KValueTables& tables)
{
    const std::size_t nodeValues = sz(s.nodeCount) * sz(nc);
    tables.nc = nc;
    tables.compositionNodes.assign(nodeValues, 0.0);
    tables.keyAscending = false;
    tables.endMemberCompositions.clear();
    tables.dilutionLines.clear();
    const std::vector<double>& initial = sources.meanInitialComposition;
    const auto& injections = sources.injectionCompositions;
    // Nodes from the deck leave keyAscending false, so bracketByKeyFraction takes their key
    // fraction to fall from node to node.
    if (s.method == kNearestTieLines || (s.method == kDilutionLine && !tableData.empty())) {
        std::copy(tableData.begin(), tableData.begin() + static_cast<std::ptrdiff_t>(nodeValues),
                  tables.compositionNodes.begin());
    } else if (s.method == kDilutionLine) {
        if (injections.empty()) refuseWithoutInjector(s.method);
        tables.endMemberCompositions.push_back(initial);
        for (const std::vector<double>& w : injections) tables.endMemberCompositions.push_back(w);
        const int key = s.keyComponent;
        // Lines run from the injected composition at node 0 to the initial one at the last node,
        // so the key fraction rises when the initial mixture holds more of it. Only the first
        // injector decides the direction, matching the line that becomes the composition nodes
        // below.
        tables.keyAscending = initial[sz(key)] > injections.front()[sz(key)];
        for (const std::vector<double>& w : injections) {
            std::vector<double> line(nodeValues);
            for (int i = 0; i < nc; ++i) line[sz(i)] = w[sz(i)];
            // Equal steps along the line: an injected fraction of 0.9 and an initial one of 0.5
            // over 5 nodes give 0.9, 0.8, 0.7, 0.6, 0.5. At least 2 nodes are needed, which the
            // settings ensure for method 2.
            for (int k = 1; k < s.nodeCount; ++k)
                for (int i = 0; i < nc; ++i)
                    line[sz(k * nc + i)] =
                        line[sz((k - 1) * nc + i)] + (initial[sz(i)] - w[sz(i)]) / (s.nodeCount - 1);
            tables.dilutionLines.push_back(std::move(line));
        }
        // The lines of further injectors stay in dilutionLines and do not enter the nodes.
        tables.compositionNodes = tables.dilutionLines.front();
    } else if (s.method == kSingleNode) {
        if (injections.empty()) refuseWithoutInjector(s.method);
        const std::vector<double> injected = meanOf(injections, nc);
        for (int i = 0; i < nc; ++i) tables.compositionNodes[sz(i)] = 0.5 * (injected[sz(i)] + initial[sz(i)]);
    }
}

// Flashes every node at every grid point. Needs compositionNodes and nc from
// computeCompositionNodes, and ends the run when a point fails twice, because a gap would leave
// zeros in the table.
void buildTieLineTables(const KValueSettings& s, TieLineFlash& flash, KValueTables& tables, bool writeFiles)
{
    const int nc = tables.nc;
    const int NP = s.pressureNodeCount;
    const int NT = s.temperatureNodeCount;
    const std::size_t width = 2 * sz(nc);
    // Shared by all flashes so that each pressure starts from the K-values of the one before; they
    // are restarted at the first pressure of each temperature.
    std::vector<double> K(sz(nc));
    tables.tieLineTables.assign(sz(s.nodeCount), std::vector<double>(sz(NP) * sz(NT) * width, 0.0));
    for (int z = 0; z < s.nodeCount; ++z) {
        const double* node = tables.compositionNodes.data() + sz(z) * sz(nc);
        std::vector<double>& table = tables.tieLineTables[sz(z)];
        for (int j = 0; j < NT; ++j) {
            const double T = s.temperatureNodes[sz(j)];
            for (int k = 0; k < NP; ++k) {
                const double P = s.pressureNodes[sz(k)];
                // The same layout as tieLineTableOffset: with NP = 4 and width 6, k = 1 and j = 2
                // start at (1 + 8) * 6 = 54.
                double* out = table.data() + (sz(k) + sz(j) * sz(NP)) * width;
                if (k == 0) flash.initialKValues(s.pressureNodes[0], T, K.data());
                if (flash.flash(P, T, node, K.data(), out) >= 0) continue;
                // The K-values carried from the last pressure node may lie
                // too far off: once more from the correlation.
                flash.initialKValues(P, T, K.data());
                if (flash.flash(P, T, node, K.data(), out) >= 0) continue;
                fatalError(kExitInputError, "K-value tables: the flash of composition node ", z, " at pressure ", P,
                           " and temperature ", T,
                           " failed, also from Wilson's K-values; change the KVALMETH grid or nodes. Exit...\n");
            }
        }
        if (writeFiles) writeTieLineTable(s, nc, table, z);
    }
}

// Marches up in pressure from pressureMin for each node and temperature until the tie line has
// shrunk to almost nothing. Step size follows tie-line length, and a failed flash is answered by
// backing off. An entry without an envelope point gets a marker pressure and a found flag of 0.
void traceEnvelope(const KValueSettings& s, TieLineFlash& flash, KValueTables& tables)
{
    const int nc = tables.nc;
    const int NT = s.temperatureNodeCount;
    const std::size_t width = 2 * sz(nc);
    const double limit = kEnvelopeNotFoundFactor * s.pressureMax;
    tables.envelopeTieLines.assign(sz(s.nodeCount) * sz(NT) * width, 0.0);
    tables.envelopePressure.assign(sz(s.nodeCount) * sz(NT), 0.0);
    tables.envelopeFound.assign(sz(s.nodeCount) * sz(NT), 0);
    std::vector<double> K(sz(nc));
    std::vector<double> tieLine(width);
    double previousStep = 0.0;
    for (int z = 0; z < s.nodeCount; ++z) {
        const double* node = tables.compositionNodes.data() + sz(z) * sz(nc);
        for (int j = NT - 1; j >= 0; --j) {
            const double T = s.temperatureNodes[sz(j)];
            const std::size_t entry = sz(z) * sz(NT) + sz(j);
            double f = s.pressureMin;
            double g = kFirstMarchStep;
            double e = 1.0;
            double h = 1.0;
            bool marked = false;
            bool lost = false;
            while (f < limit && e > kEnvelopeLength) {
                if (f == s.pressureMin) flash.initialKValues(f, T, K.data());
                // The finite check matters as much as the flash result: a NaN length would make f
                // NaN, end the loop and pass the test after it as a found envelope.
                const bool failed = flash.flash(f, T, node, K.data(), tieLine.data()) < 0 ||
                                    !std::isfinite(tieLineLength(tieLine.data(), nc));
                if (failed) {
                    // Halving and stepping back closes in on the last good pressure from above: if
                    // 100 worked and 104 failed, the next tries are 102, then 101. A failure at
                    // pressureMin itself lands 2.5 bar below the grid and gives up at once.
                    g /= 2.0;
                    e = h;
                    f -= g;
                    // Backed off below the grid, or unable to move: no
                    // envelope point for this temperature.
                    if (f < s.pressureMin || g < kSmallestMarchStep) {
                        lost = true;
                        break;
                    }
                    continue;
                }
                const double w = tieLineLength(tieLine.data(), nc);
                h = e;
                // Only the first tie line under the length is kept. It stays in the table even if
                // the march later fails to find the envelope; without one the entry stays zero.
                if (w < kEnvelopeTieLineLength && !marked) {
                    std::copy(tieLine.begin(), tieLine.end(),
                              tables.envelopeTieLines.begin() + static_cast<std::ptrdiff_t>(entry * width));
                    marked = true;
                }
                // Saves the step that led to the current pressure before g is replaced; the result
                // below is formed from it.
                previousStep = g;
                g = kStepPerLength * w;
                f += g;
                e = w;
            }
            // Both ways of missing the envelope end here: the march got stuck, or pressure reached
            // the limit first.
            if (lost || f >= limit) {
                tables.envelopePressure[entry] = kEnvelopeMissingFactor * s.pressureMax;
                tables.envelopeFound[entry] = 0;
            } else {
                // f has already moved past the last flash, so taking off the step before it
                // returns almost to the point where the tie line was still longer than 0.001. With
                // length 0.004 at 100 the next flash is at 100.02; a length of 0.0009 there moves
                // f to 100.0245, and 100.0045 is stored.
                tables.envelopePressure[entry] = f - previousStep;
                tables.envelopeFound[entry] = 1;
            }
        }
    }
}

// Cuts the flat data into blocks without checking its size, so it must hold completeTableDataCount
// values, as the settings require for the Load source. Density tables are not part of the data and
// have to be built afterwards.
KValueTables loadTables(const KValueSettings& s, int nc, const std::vector<double>& data)
{
    KValueTables tables;
    tables.nc = nc;
    const std::size_t nz = sz(s.nodeCount);
    const std::size_t width = 2 * sz(nc);
    const std::size_t perNode = sz(s.pressureNodeCount) * sz(s.temperatureNodeCount) * width;
    const std::size_t nt = sz(s.temperatureNodeCount);
    auto at = data.begin();
    // Each call moves the shared position on, so the order of the calls below is the data format
    // and must match tableData.
    auto take = [&](std::size_t n) {
        std::vector<double> block(at, at + static_cast<std::ptrdiff_t>(n));
        at += static_cast<std::ptrdiff_t>(n);
        return block;
    };
    tables.compositionNodes = take(nz * sz(nc));
    for (std::size_t z = 0; z < nz; ++z) tables.tieLineTables.push_back(take(perNode));
    tables.envelopeTieLines = take(nz * nt * width);
    tables.envelopePressure = take(nz * nt);
    tables.envelopeFound.resize(tables.envelopePressure.size());
    for (std::size_t i = 0; i < tables.envelopePressure.size(); ++i)
        tables.envelopeFound[i] = envelopePressureFound(tables.envelopePressure[i], s) ? 1 : 0;
    return tables;
}

// Inverse of loadTables. Found flags are left out, since loading derives them from the pressures.
std::vector<double> tableData(const KValueTables& tables)
{
    std::vector<double> data = tables.compositionNodes;
    for (const std::vector<double>& t : tables.tieLineTables) data.insert(data.end(), t.begin(), t.end());
    data.insert(data.end(), tables.envelopeTieLines.begin(), tables.envelopeTieLines.end());
    data.insert(data.end(), tables.envelopePressure.begin(), tables.envelopePressure.end());
    return data;
}

// Node 3 gives X_TL_z03.txt. The path is relative to the working directory, and the folder must
// exist because opening a stream does not create it.
std::string tieLineFileName(int node)
{
    char name[64];
    std::snprintf(name, sizeof name, "../OUT/Tie_Lines/X_TL_z%02d.txt", node);
    return name;
}

namespace {

// One value block per grid point (temperature outer): the line
// "p = <P>  T = <T>", then `width` values each followed by a tab.  The file
// is created (or emptied), then written by appending; one that cannot be
// opened is named in a warning ("the <what> of composition node z").
void writeGridTable(const std::string& name, const char* what, const KValueSettings& s,
                    const std::vector<double>& table, std::size_t width, int node)
{
    {
        // The inner scope closes this stream before the appending one opens, so that one starts on
        // an emptied file.
        std::ofstream create(name);
    }
    std::ofstream out(name, std::ios::app);
    if (!out) {
        Logger::instance().channel(kErrorLevel) << "Warning: K-value tables: cannot open \"" << name
                                                << "\" for writing; the " << what << " of composition node " << node
                                                << " is not written\n";
        return;
    }
    bool first = true;
    for (int j = 0; j < s.temperatureNodeCount; ++j) {
        for (int i = 0; i < s.pressureNodeCount; ++i) {
            // Uses the same formula as the node vectors in the settings, so the printed
            // coordinates are those that were flashed.
            out << "p = " << s.pressureMin + i * s.pressureStep << "  T = " << s.temperatureMin + j * s.temperatureStep
                << "\n";
            // The first value fixes the notation for the rest of the file.
            if (first) out << std::fixed << std::setprecision(8);
            first = false;
            const double* v = table.data() + (sz(i) + sz(j) * sz(s.pressureNodeCount)) * width;
            for (std::size_t c = 0; c < width; ++c) out << v[c] << "\t";
            out << "\n";
        }
    }
}

}  // namespace

void writeTieLineTable(const KValueSettings& s, int nc, const std::vector<double>& table, int node)
{
    writeGridTable(tieLineFileName(node), "tie-line table", s, table, 2 * sz(nc), node);
}

std::string densityFileName(int node)
{
    char name[64];
    std::snprintf(name, sizeof name, "../OUT/Densities/RHO_z%02d.txt", node);
    return name;
}

std::string densityGradientFileName(int node)
{
    char name[64];
    std::snprintf(name, sizeof name, "../OUT/Densities/Grad_RHO_z%02d.txt", node);
    return name;
}

// Densities take 2 values per grid point and gradients 2 * nc, so the two tables need different
// widths to be read correctly.
void writeDensityTables(const KValueSettings& s, int nc, const std::vector<double>& densities,
                        const std::vector<double>& gradients, int node)
{
    writeGridTable(densityFileName(node), "density table", s, densities, 2, node);
    writeGridTable(densityGradientFileName(node), "density-gradient table", s, gradients, 2 * sz(nc), node);
}

// Sizes itself by tieLineTables, which must be filled first; with none present it produces no
// density tables.
void buildDensityTables(const KValueSettings& s, TieLineDensities& densities, KValueTables& tables, bool writeFiles)
{
    const int nc = tables.nc;
    const std::size_t width = 2 * sz(nc);
    const std::size_t points = sz(s.pressureNodeCount) * sz(s.temperatureNodeCount);
    tables.densityTables.assign(tables.tieLineTables.size(), std::vector<double>(points * 2, 0.0));
    tables.densityGradientTables.assign(tables.tieLineTables.size(), std::vector<double>(points * width, 0.0));
    for (std::size_t z = 0; z < tables.tieLineTables.size(); ++z) {
        const std::vector<double>& lines = tables.tieLineTables[z];
        for (int j = 0; j < s.temperatureNodeCount; ++j)
            for (int k = 0; k < s.pressureNodeCount; ++k) {
                // One point number serves three tables: with NP = 4 and nc = 3, k = 1 and j = 2
                // give point 9, so the tie line and gradients start at 54 and the densities at 18.
                const std::size_t point = sz(k) + sz(j) * sz(s.pressureNodeCount);
                densities.densities(s.pressureNodes[sz(k)], s.temperatureNodes[sz(j)], lines.data() + point * width,
                                    tables.densityTables[z].data() + point * 2,
                                    tables.densityGradientTables[z].data() + point * width);
            }
        if (writeFiles)
            writeDensityTables(s, nc, tables.densityTables[z], tables.densityGradientTables[z], static_cast<int>(z));
    }
}
