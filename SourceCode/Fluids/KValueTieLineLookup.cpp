// Tie-line look-up of the K-value fluid with derivatives: the cell's tie
// line interpolated from the tie-line tables by the method, and its ratios
// (phase 1 over phase 0) in the row's GAMMA columns.  The same bracket
// look-up as the densities (KValueDensityLookup.cpp) on rows of 2nc
// values; method 1 computes its two distances here, with their
// derivatives by the composition, and method 3 ignores the envelope flags.

#include <cmath>

#include "Fluids/KValueFluid.h"
#include "Fluids/KValueLookups.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {
std::size_t sz(int n) { return static_cast<std::size_t>(n); }
} // namespace

int KValueFluid::interpolateTieLineTables(const ADscalar* row, int cell, ADscalar* c0, ADscalar* c1, ADscalar* c2,
                                          ADscalar* c3)
{
    const KValueTables& t = tables();
    bracketLookUp(row, cell, t.tieLineTables, t.envelopeTieLines, 2 * hcComponentCount, true, c0, c1, c2, c3);
    return 0;
}

void KValueFluid::interpolateTieLineTablesFirstNode(const ADscalar* row, int cell, ADscalar* out, ADscalar* work)
{
    const KValueTables& t = tables();
    const int zLo = records().cellBracket[6 * sz(cell) + 4];
    setTemperatureWeight(row, cell);
    nodeLookUp(row, cell, t.tieLineTables[sz(zLo)], t.envelopeTieLines, zLo, 0, 0, 2 * hcComponentCount, out, work);
}

int KValueFluid::interpolateTieLineTablesPlain(const ADscalar* row, int cell, ADscalar* c0, ADscalar* c1,
                                               ADscalar* c2, ADscalar* c3)
{
    const int width = 2 * hcComponentCount;
    if (width < 1) return width;
    const KValueTables& t = tables();
    bracketLookUp(row, cell, t.tieLineTables, t.envelopeTieLines, width, false, c0, c1, c2, c3);
    return width;
}

int KValueFluid::blendTieLinesByKeyComponent(const ADscalar* hi, const ADscalar* row, int cell, ADscalar* lo)
{
    blendByKeyFraction(hi, row, cell, lo, 2 * hcComponentCount);
    return 1;
}

double KValueFluid::tieLineDistance(const ADscalar* line, const ADscalar* row, ADscalar& out)
{
    const int nc = hcComponentCount;
    double along = 0.0;
    double length = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double dx = line[i].value - line[nc + i].value;
        along += dx * (row[L::ZC + i].value - line[nc + i].value);
        length += dx * dx;
    }
    const double t = along / length;
    double sum = out.value;
    for (int i = 0; i < nc; ++i) {
        const double q = line[nc + i].value + t * (line[i].value - line[nc + i].value);
        projectedComposition[sz(i)] = q;
        sum += (q - row[L::ZC + i].value) * (q - row[L::ZC + i].value);
    }
    const double d = std::sqrt(sum);
    // The projection moves along the line, across which q - z stands, so
    // d(d) = -(q - z).dz / d.  On the line (d = 0) q - z vanishes and the
    // distance keeps no derivative.
    out = 0.0;
    if (d > 0.0)
        for (int i = 0; i < nc; ++i)
            out += (-(projectedComposition[sz(i)] - row[L::ZC + i].value) / d) * row[L::ZC + i];
    out.value = d;
    return 1.0;
}

int KValueFluid::interpolateTieLineRatios(ADscalar* row, int cell)
{
    const int nc = hcComponentCount;
    const int width = 2 * nc;
    for (ovrix::ADvector_T& c : corners)
        for (int i = 0; i < width; ++i) c[sz(i)] = 0.0;
    distancePair[0] = 0.0;
    distancePair[1] = 0.0;
    ADscalar* c0 = corners[0].data();
    if (kValueMethod == kNearestTieLines || kValueMethod == kDilutionLine) {
        interpolateTieLineTables(row, cell, c0, corners[1].data(), corners[2].data(), corners[3].data());
        if (kValueMethod == kNearestTieLines) {
            tieLineDistance(c0, row, distancePair[0]);
            tieLineDistance(corners[2].data(), row, distancePair[1]);
            records().cellTieLineDistances[2 * sz(cell)] = distancePair[0].value;
            records().cellTieLineDistances[2 * sz(cell) + 1] = distancePair[1].value;
            blendByDistances(corners[2].data(), distancePair.data(), width, c0);
        } else {
            blendTieLinesByKeyComponent(corners[2].data(), row, cell, c0);
        }
    } else {
        interpolateTieLineTablesFirstNode(row, cell, c0, corners[1].data());
    }
    for (int i = 0; i < nc; ++i) row[L::GAMMA + i] = c0[nc + i] / c0[i];
    return 0;
}

int KValueFluid::interpolateTieLineRatios(ADscalar* row, int phaseState, int cell)
{
    if (phaseState == kTwoPhase) interpolateTieLineRatios(row, cell);
    return 1;
}
