// Density look-ups of the K-value fluid with derivatives: the row
// interpolators, the bracket look-up shared with the tie-line tables, the
// density and gradient tables at the cell's bracket, the composition
// blends, and the tie-line density extrapolation with the per-phase
// density of a cell.

#include "Common/FatalError.h"
#include "FluidTables/ComponentData.h"
#include "Fluids/KValueFluid.h"
#include "Fluids/KValueKernels.h"
#include "Fluids/KValueLookups.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Entries per grid point of the density tables (phase 0, phase 1).
constexpr int kDensityWidth = 2;

} // namespace

// Linear interpolation between two rows of plain table values; the derivatives of out come from t
// alone. t is not clamped, so a weight outside 0 to 1 extrapolates: lo = 10, hi = 14 gives 11 at t
// = 0.25 and 15 at t = 1.25.
int lerpTableRows(const double* lo, const double* hi, const ADscalar& t, int n, ADscalar* out)
{
    for (int i = 0; i < n; ++i) out[i] = lo[i] + (hi[i] - lo[i]) * t;
    return 0;
}

// As lerpTableRows, for rows that carry derivatives themselves. out may be the same array as a, as
// in nodeLookUp, because entry i depends on entry i of the inputs and on no other.
int lerpADRows(const ADscalar* a, const ADscalar* b, const ADscalar& t, int n, ADscalar* out)
{
    for (int i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
    return 0;
}

// Blends hi into lo in place. d[0] is the distance to lo and d[1] the distance to hi, so the
// nearer row weighs more: d = {1, 3} gives hi the weight 1 / 4. The two distances must not sum to
// zero.
int blendByDistances(const ADscalar* hi, const ADscalar* d, int n, ADscalar* lo)
{
    for (int i = 0; i < n; ++i) lo[i] = lo[i] + (hi[i] - lo[i]) * d[0] / (d[0] + d[1]);
    return 1;
}

// Compares sizes, not contents. Each composition node has one density and one gradient table over
// the pressure-temperature grid: with 10 pressures and 4 temperatures a density table holds 10 * 4
// * 2 = 80 values, and a gradient table 40 rows of 2 * hcComponentCount values.
bool KValueFluid::hasDensityTables() const
{
    const KValueTables& t = tables();
    const std::size_t nz = sz(compositionNodeCount);
    const std::size_t points = sz(settings.pressureNodeCount) * sz(settings.temperatureNodeCount);
    const std::size_t line = 2 * sz(hcComponentCount);
    if (t.densityTables.size() != nz || t.densityGradientTables.size() != nz) return false;
    for (std::size_t z = 0; z < nz; ++z)
        if (t.densityTables[z].size() != points * kDensityWidth || t.densityGradientTables[z].size() != points * line)
            return false;
    // The envelope rows have no pressure axis: there is one row per composition node and
    // temperature, since the envelope pressure follows from these two.
    const std::size_t envelopePoints = nz * sz(settings.temperatureNodeCount);
    return t.envelopeDensities.size() == envelopePoints * kDensityWidth &&
           t.envelopeDensityGradients.size() == envelopePoints * line;
}

// Call this before indexing the density tables: the look-ups below compute raw offsets into them
// and rely on the sizes checked here. operation names the caller in the message.
void KValueFluid::requireDensityTables(const char* operation) const
{
    if (!hasDensityTables())
        fatalError(kExitInputError, "K-value fluid: ", operation,
                   " reads the density tables, and this fluid has none. Exit...\n");
}

// ---------------------------------------------------------------------------
// The bracket look-up (density, gradient and tie-line tables alike)

void KValueFluid::setTemperatureWeight(const ADscalar* row, int cell)
{
    // A cell's bracket is six indices: lower and upper pressure node (0, 1), lower and upper
    // temperature node (2, 3), lower and upper composition node (4, 5).
    const int tLo = records().cellBracket[6 * sz(cell) + 2];
    // Dividing by one step requires evenly spaced temperature nodes. The weight stays in a member
    // that nodeLookUp reads, so it must be set for this cell before any nodeLookUp. A node at 350
    // with a step of 25 gives 0.4 at 360.
    temperatureWeight = (row[L::TEMP] - settings.temperatureNodes[sz(tLo)]) / settings.temperatureStep;
}

// Interpolates in pressure at one composition node and one temperature index t. Grid rows are
// stored with pressure running fastest: with NP = 10 and width 2, pressure 3 at temperature 2
// starts at (3 + 2 * 10) * 2 = 46.
void KValueFluid::pressureCorner(const ADscalar* row, int cell, const std::vector<double>& table,
                                 const std::vector<double>& envelopeRows, int node, int t, int flag, int width,
                                 ADscalar* out)
{
    const int* b = records().cellBracket.data() + 6 * sz(cell);
    const std::size_t NP = sz(settings.pressureNodeCount);
    const std::size_t NT = sz(settings.temperatureNodeCount);
    const double pLo = settings.pressureNodes[sz(b[0])];
    const double* near = table.data() + (sz(b[0]) + sz(t) * NP) * sz(width);
    const double* far = table.data() + (sz(b[1]) + sz(t) * NP) * sz(width);
    double span = settings.pressureStep;
    // The envelope lies inside this pressure cell, so its row replaces the upper grid row and the
    // span shrinks to match. With pLo = 100, a step of 20 and the envelope at 112, a pressure of
    // 106 gets the weight 6 / 12 = 0.5 instead of 0.3. The envelope pressure must differ from pLo.
    if (flag == 1) {
        far = envelopeRows.data() + (sz(node) * NT + sz(t)) * sz(width);
        span = envelopeAt(node, t) - pLo;
    }
    // Recomputed for every corner, because the envelope can give each one its own span.
    pressureWeight = (row[L::PRES] - pLo) / span;
    lerpTableRows(near, far, pressureWeight, width, out);
}

// Interpolates at one composition node: first in pressure at both bracketing temperatures, then
// between them with temperatureWeight. The result lands in out; scratch keeps the
// upper-temperature row and must be a separate buffer of at least width entries.
void KValueFluid::nodeLookUp(const ADscalar* row, int cell, const std::vector<double>& table,
                             const std::vector<double>& envelopeRows, int node, int flagLo, int flagHi, int width,
                             ADscalar* out, ADscalar* scratch)
{
    const int* b = records().cellBracket.data() + 6 * sz(cell);
    pressureCorner(row, cell, table, envelopeRows, node, b[2], flagLo, width, out);
    pressureCorner(row, cell, table, envelopeRows, node, b[3], flagHi, width, scratch);
    lerpADRows(out, scratch, temperatureWeight, width, out);
}

// Leaves the lower composition node's result in c0 and the upper node's in c2; c1 and c3 are
// working space. The two nodes are not blended here, because the weight between them depends on
// the K-value method and is the caller's choice.
void KValueFluid::bracketLookUp(const ADscalar* row, int cell, const std::vector<std::vector<double>>& nodeTables,
                                const std::vector<double>& envelopeRows, int width, bool useFlags, ADscalar* c0,
                                ADscalar* c1, ADscalar* c2, ADscalar* c3)
{
    const int* b = records().cellBracket.data() + 6 * sz(cell);
    const int* flags = records().cellEnvelopeFlags.data() + 4 * sz(cell);
    // Flag order: lower composition node at the lower and upper temperature, then the upper node
    // likewise. Without useFlags the four corners use the regular grid rows and the full pressure
    // step.
    const int f[4] = {useFlags ? flags[0] : 0, useFlags ? flags[1] : 0, useFlags ? flags[2] : 0,
                      useFlags ? flags[3] : 0};
    setTemperatureWeight(row, cell);
    nodeLookUp(row, cell, nodeTables[sz(b[4])], envelopeRows, b[4], f[0], f[1], width, c0, c1);
    nodeLookUp(row, cell, nodeTables[sz(b[5])], envelopeRows, b[5], f[2], f[3], width, c2, c3);
}

// ---------------------------------------------------------------------------
// Density and gradient tables

int KValueFluid::interpolateGradientTables(const ADscalar* row, int cell, ADscalar* outLo, ADscalar* outHi)
{
    // The gradient rows hold the hcComponentCount values of phase 0, followed by those of phase 1,
    // hence the double width.
    requireDensityTables("interpolateGradientTables");
    const int width = 2 * hcComponentCount;
    const KValueTables& t = tables();
    bracketLookUp(row, cell, t.densityGradientTables, t.envelopeDensityGradients, width, true, corners[0].data(),
                  corners[1].data(), corners[2].data(), corners[3].data());
    // The results are copied out because corners is shared by the look-ups here and the next one
    // overwrites it.
    for (int i = 0; i < width; ++i) {
        outLo[i] = corners[0][sz(i)];
        outHi[i] = corners[2][sz(i)];
    }
    return 0;
}

int KValueFluid::interpolateDensityTables(const ADscalar* row, int cell, ADscalar* outLo, ADscalar* outHi)
{
    requireDensityTables("interpolateDensityTables");
    const KValueTables& t = tables();
    bracketLookUp(row, cell, t.densityTables, t.envelopeDensities, kDensityWidth, true, corners[0].data(),
                  corners[1].data(), corners[2].data(), corners[3].data());
    for (int j = 0; j < phaseCount; ++j) {
        outLo[j] = corners[0][sz(j)];
        outHi[j] = corners[2][sz(j)];
    }
    return 0;
}

// Looks up the lower composition node alone, with the first two envelope flags, which belong to
// that node. interpolateDensities uses it for the methods that do not blend between composition
// nodes.
int KValueFluid::interpolateDensityTablesFirstNode(const ADscalar* row, int cell, ADscalar* out)
{
    requireDensityTables("interpolateDensityTablesFirstNode");
    const KValueTables& t = tables();
    const int zLo = records().cellBracket[6 * sz(cell) + 4];
    const int* flags = records().cellEnvelopeFlags.data() + 4 * sz(cell);
    setTemperatureWeight(row, cell);
    nodeLookUp(row, cell, t.densityTables[sz(zLo)], t.envelopeDensities, zLo, flags[0], flags[1], kDensityWidth,
               corners[0].data(), corners[1].data());
    // interpolateDensities passes corners[0] itself as out; the copy then writes each value onto
    // itself.
    for (int j = 0; j < phaseCount; ++j) out[j] = corners[0][sz(j)];
    return 0;
}

// Blends hi into lo by the key component's position between the two composition nodes. Both
// branches divide by vHi - vLo, so the bracketing nodes must differ in that component.
void KValueFluid::blendByKeyFraction(const ADscalar* hi, const ADscalar* row, int cell, ADscalar* lo, int n)
{
    const int* b = records().cellBracket.data() + 6 * sz(cell);
    const std::vector<double>& Z = tables().compositionNodes;
    const int nc = hcComponentCount;
    const int key = settings.keyComponent;
    const double vLo = Z[sz(b[4] * nc + key)];
    const double vHi = Z[sz(b[5] * nc + key)];
    const ADscalar& zU = row[L::ZC + key];
    // Strictly between the nodes the live fraction sets the weight and brings its derivatives:
    // nodes at 0.2 and 0.4 with a fraction of 0.25 give hi the weight 0.25.
    if (vLo < zU.value && zU.value < vHi) {
        for (int j = 0; j < n; ++j) lo[j] = lo[j] + (hi[j] - lo[j]) * (zU - vLo) / (vHi - vLo);
        return;
    }
    // On or outside a node the cell's stored key fraction takes over as a plain number, so the
    // weight adds no composition derivative.
    const double s = records().cellKeyFraction[sz(cell)];
    for (int j = 0; j < n; ++j) lo[j] = lo[j] + (hi[j] - lo[j]) * ((s - vLo) / (vHi - vLo));
}

int KValueFluid::blendByKeyComponent(const ADscalar* hi, const ADscalar* row, int cell, ADscalar* lo)
{
    blendByKeyFraction(hi, row, cell, lo, phaseCount);
    return 1;
}

int KValueFluid::interpolateDensityGradients(const ADscalar* row, int cell, ADscalar* out)
{
    // For the other methods out stays untouched and the tables are not required; the return value
    // is 0 as after a look-up.
    if (kValueMethod != kNearestTieLines) return 0;
    requireDensityTables("interpolateDensityGradients");
    const int width = 2 * hcComponentCount;
    const KValueTables& t = tables();
    bracketLookUp(row, cell, t.densityGradientTables, t.envelopeDensityGradients, width, true, corners[0].data(),
                  corners[1].data(), corners[2].data(), corners[3].data());
    // The distances enter as constants.
    distancePair[0] = records().cellTieLineDistances[2 * sz(cell)];
    distancePair[1] = records().cellTieLineDistances[2 * sz(cell) + 1];
    // corners[0] now holds the blend of both nodes, with derivatives in pressure and temperature
    // through the two interpolation weights.
    blendByDistances(corners[2].data(), distancePair.data(), width, corners[0].data());
    for (int i = 0; i < width; ++i) out[i] = corners[0][sz(i)];
    return 0;
}

int KValueFluid::interpolateDensities(const ADscalar* row, int cell, ADscalar* out)
{
    requireDensityTables("interpolateDensities");
    const KValueTables& t = tables();
    // Two methods blend the lower and upper composition nodes, one by tie-line distance and one by
    // the key component; any other method takes the lower node's densities as they are.
    if (kValueMethod == kNearestTieLines || kValueMethod == kDilutionLine) {
        bracketLookUp(row, cell, t.densityTables, t.envelopeDensities, kDensityWidth, true, corners[0].data(),
                      corners[1].data(), corners[2].data(), corners[3].data());
        if (kValueMethod == kNearestTieLines) {
            distancePair[0] = records().cellTieLineDistances[2 * sz(cell)];
            distancePair[1] = records().cellTieLineDistances[2 * sz(cell) + 1];
            blendByDistances(corners[2].data(), distancePair.data(), phaseCount, corners[0].data());
        } else {
            blendByKeyComponent(corners[2].data(), row, cell, corners[0].data());
        }
    } else {
        interpolateDensityTablesFirstNode(row, cell, corners[0].data());
    }
    for (int j = 0; j < phaseCount; ++j) out[j] = corners[0][sz(j)];
    return 0;
}

// ---------------------------------------------------------------------------
// Tie-line density extrapolation and the density of a cell's phase

namespace {

// DENSITY of phase b = reference_b + sum_c g_bc (z_c - x_bc), x_b the
// phase-b end of the cell's stored tie line; written once for the three
// overloads (R, G: double or ADscalar).
template <class R, class G>
void extrapolateDensity(ADscalar* row, const R* reference, const G* gradient, int b, const double* tieLineEnd,
                        int nc)
{
    ADscalar& rho = row[L::DENSITY + b];
    rho = 0.0;
    // gradient holds nc entries per phase, so phase b starts at b * nc. With a reference of 10,
    // gradients {4, -2} and z - x = {0.05, -0.05}, the sum is 0.2 + 0.1 and the density 10.3.
    for (int c = 0; c < nc; ++c) rho += gradient[b * nc + c] * (row[L::ZC + c] - tieLineEnd[c]);
    rho += reference[b];
}

} // namespace

void KValueFluid::writeMassDensity(ADscalar* row, int phase, const ADscalar* fractions)
{
    const std::vector<double>& M = componentData->mw;
    ADscalar& mass = row[L::MASS_DENSITY + phase];
    mass = 0.0;
    for (int c = 0; c < hcComponentCount; ++c) mass += M[sz(c)] * fractions[c];
    mass = mass * row[L::DENSITY + phase];
}

void KValueFluid::extrapolatePhaseDensity(ADscalar* row, const ADscalar* reference, const ADscalar* gradient,
                                          int phase, int cell)
{
    const int nc = hcComponentCount;
    // Stored tie lines take 2 * nc values per cell, phase 0's end before phase 1's. The offset
    // selects the end that belongs to this phase.
    extrapolateDensity(row, reference, gradient, phase,
                       records().cellTieLines.data() + 2 * sz(nc) * sz(cell) + sz(phase * nc), nc);
    // The extrapolated density is that of the overall composition, so the same z weights the molar
    // masses.
    writeMassDensity(row, phase, row + L::ZC);
}

// Here the gradient is constant: the density's derivatives come from the reference and from z.
void KValueFluid::extrapolatePhaseDensity(ADscalar* row, const ADscalar* reference, const double* gradient,
                                          int phase, int cell)
{
    const int nc = hcComponentCount;
    extrapolateDensity(row, reference, gradient, phase,
                       records().cellTieLines.data() + 2 * sz(nc) * sz(cell) + sz(phase * nc), nc);
    writeMassDensity(row, phase, row + L::ZC);
}

// With reference and gradient both constant, the density varies through z alone.
void KValueFluid::extrapolatePhaseDensity(ADscalar* row, const double* reference, const double* gradient, int phase,
                                          int cell)
{
    const int nc = hcComponentCount;
    extrapolateDensity(row, reference, gradient, phase,
                       records().cellTieLines.data() + 2 * sz(nc) * sz(cell) + sz(phase * nc), nc);
    writeMassDensity(row, phase, row + L::ZC);
}

// Fills gradientBlend with the gradients at the cell's state, for extrapolatePhaseDensity to read.
// The weight between the composition nodes is a plain number, so it contributes no derivatives.
void KValueFluid::blendedGradients(const ADscalar* row, int cell)
{
    const int width = 2 * hcComponentCount;
    const int* b = records().cellBracket.data() + 6 * sz(cell);
    if (kValueMethod != kNearestTieLines && kValueMethod != kDilutionLine) {
        interpolateGradientTablesAt(row, cell, 0, b[2], b[3], b[0], b[1], gradientBlend.data());
        return;
    }
    interpolateGradientTablesAt(row, cell, b[4], b[2], b[3], b[0], b[1], gradientLo.data());
    interpolateGradientTablesAt(row, cell, b[5], b[2], b[3], b[0], b[1], gradientHi.data());
    double w = 0.0;
    if (kValueMethod == kNearestTieLines) {
        const double dLo = records().cellTieLineDistances[2 * sz(cell)];
        // The same weight that blendByDistances gives the upper node, so densities and gradients
        // are blended alike.
        w = dLo / (dLo + records().cellTieLineDistances[2 * sz(cell) + 1]);
    } else {
        // The live key fraction, also outside the two nodes.
        const std::vector<double>& Z = tables().compositionNodes;
        const int nc = hcComponentCount;
        const int key = settings.keyComponent;
        const double vLo = Z[sz(b[4] * nc + key)];
        // There is no switch to the stored key fraction as in blendByKeyFraction: nodes at 0.2 and
        // 0.4 with a fraction of 0.45 give w = 1.25, which extrapolates.
        w = (row[L::ZC + key].value - vLo) / (Z[sz(b[5] * nc + key)] - vLo);
    }
    lerpRows(gradientLo.data(), gradientHi.data(), w, width, gradientBlend.data());
}

// Density of a single-phase cell: table densities taken as the reference on the tie line, then
// carried along the gradients to the overall composition. Without a tie line it returns before
// interpolating any density, and the caller has to supply one by other means.
int KValueFluid::cellDensitiesFromTables(ADscalar* row, int phase, int cell)
{
    requireDensityTables("cellDensitiesFromTables");
    if (tieLineFromBracket(row, cell, tieLine.data()) != kTieLineFound) return kTieLineNone;
    interpolateDensities(row, cell, interpolatedDensities.data());
    blendedGradients(row, cell);
    // Reads the two members that the calls above have just filled for this cell, so the three
    // steps must stay together and in this order.
    extrapolatePhaseDensity(row, interpolatedDensities.data(), gradientBlend.data(), phase, cell);
    return kTieLineFound;
}

void KValueFluid::computePhaseDensity(ADscalar* row, int cell, int phase, int phaseState)
{
    // A negative state is the detection's failure value: no phase to
    // compute (and no phase object to index).
    if (phaseState < 0 || (phaseState >= kTwoPhase && (phase < 0 || phase >= phaseCount)))
        fatalError(kExitInternalError, "K-value fluid: computePhaseDensity takes a phase state of 0, 1 or 2 and a "
                   "phase of 0 or 1; it was given the state ", phaseState, " and the phase ", phase, ". Exit...\n");
    // Both switches must be on: the fluid-wide option and the cell's own flag. The tables are then
    // checked once here, before either branch reads them.
    const bool tabulated = useDensityTables && records().useTables[sz(cell)] == 1;
    if (tabulated) requireDensityTables("computePhaseDensity");
    if (phaseState >= kTwoPhase) {
        row[L::DENSITY_TOT] = 0.0;
        // This cell's look-up (its bracket refreshed first); the mass
        // density from the phase's own composition.
        if (tabulated && tieLineFromBracket(row, cell, tieLine.data()) == kTieLineFound) {
            interpolateDensities(row, cell, interpolatedDensities.data());
            row[L::DENSITY + phase] = interpolatedDensities[sz(phase)];
            // In a two-phase cell the phase has its own composition, so its XCP block replaces z
            // as the weights.
            writeMassDensity(row, phase, row + L::XCP + phase * GlobalCounts::nc);
            return;
        }
        // A cell whose useTables flag is 1 passes no fugacity target, also when it came here for
        // want of a tie line or because useDensityTables is off. Other cells pass this phase's
        // block of the row.
        ADscalar* fugacities = records().useTables[sz(cell)] == 1 ? nullptr : row + L::FUG + phase * GlobalCounts::nc;
        phaseProperties[sz(phase)]->computeCellDensity(row, fugacities);
        return;
    }
    // In a single-phase cell the state itself is the index of the present phase; the phase
    // argument is not used from here on.
    const int present = phaseState;
    const int absent = present == kVapourOnly ? kLiquidOnly : kVapourOnly;
    row[L::DENSITY + absent] = 1.0;
    row[L::MASS_DENSITY + absent] = 0.0;
    // A node without a tie line at the cell's state leaves nothing to
    // extrapolate from: the equation of state answers.
    if (tabulated && cellDensitiesFromTables(row, present, cell) == kTieLineFound) return;
    // Reached when the cell is not tabulated or has no tie line.
    phaseProperties[sz(present)]->computeCellDensity(row, nullptr);
}
