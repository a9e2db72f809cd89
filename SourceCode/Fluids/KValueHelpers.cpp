// Plain (value-only) helpers of the K-value fluid: the phase split of the
// current tie line, phase compositions from K-values, the tie line of one
// node of a cell's bracket, distances and projections, the key-fraction
// bracket, the per-cell record accessors and two AD-row value utilities.

#include "Fluids/KValueFluid.h"
#include "Fluids/KValueKernels.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {
// Moves tie-line data between the fluid's scratch arrays, its per-cell records and the property
// rows. The split turns the current tie line into K-values and a vapour fraction, and phase
// compositions follow from those two. The per-cell records are flat arrays addressed by cell
// number times record width, so the setters, the getter and the node search must agree on widths
// and slot order. Distances, projections and key-fraction brackets are handed to the free kernels,
// with sizes filled in from the members.
std::size_t sz(int n) { return static_cast<std::size_t>(n); }
} // namespace

// Writes values only; the row's derivatives keep their old contents. V is stored unclamped, so V =
// 1.2 leaves 1.2 and -0.2 in the row and returns vapour only. A split that stops at its halving
// limit yields V = 0 and so reads as liquid only.
int KValueFluid::splitByTieLine(ADscalar* row, double* K)
{
    const int nc = hcComponentCount;
    for (int i = 0; i < nc; ++i) {
        K[i] = tieLine[sz(i)] / tieLine[sz(nc + i)];
        cellComposition[sz(i)] = row[L::ZC + i].value;
    }
    double V = 0.0;
    splitByKValues(K, cellComposition.data(), nc, V);
    row[L::NU].value = V;
    row[L::NU + 1].value = 1.0 - V;
    if (V >= 1.0) return kVapourOnly;
    if (V <= 0.0) return kLiquidOnly;
    return kTwoPhase;
}

int KValueFluid::phaseCompositionsFromKValues(const ADscalar* z, const double* K, ADscalar* out, double V)
{
    const int stride = GlobalCounts::nc;
    for (int i = 0; i < hcComponentCount; ++i) {
        // With z = 0.4, K = 3 and V = 0.5, x = 0.4 / 2 = 0.2 and y = 0.6. The liquid half starts
        // at the global component count, so slots from hcComponentCount up to that stride stay
        // untouched.
        const double x = z[i].value / ((K[i] - 1.0) * V + 1.0);
        out[i].value = K[i] * x;
        out[stride + i].value = x;
    }
    return 0;
}

// Search the lower node before the upper one: the lower call also clears the upper node's flags,
// so the reverse order would lose them.
int KValueFluid::searchTieLineAtNode(const ADscalar* row, int cell, int upper, int pLo, int pHi, int tLo, int tHi,
                                     int node, double* out)
{
    KValueCellRecords& rec = records();
    int* envelopeFlags = rec.cellEnvelopeFlags.data() + 4 * sz(cell);
    int* cornerFlags = rec.cellCornerFlags.data() + 8 * sz(cell);
    bool found = true;
    int e1 = 0, e2 = 0;
    // Temperatures go before pressures here, the reverse of this method's own parameters.
    tieLineAt(row, node, found, tLo, tHi, pLo, pHi, e1, e2, tieLineAtTlo.data());
    if (upper != 0) {
        envelopeFlags[2] = e1;
        envelopeFlags[3] = e2;
        std::fill(cornerFlags + 4, cornerFlags + 8, 0);
    } else {
        envelopeFlags[0] = e1;
        envelopeFlags[1] = e2;
        envelopeFlags[2] = envelopeFlags[3] = 0;
        std::fill(cornerFlags, cornerFlags + 8, 0);
    }
    std::copy(tieLineAtTlo.begin(), tieLineAtTlo.end(), out);
    return 0;
}

double KValueFluid::compositionDistance(const double* a, const double* b) const
{
    // The leading :: is needed because the member of the same name hides the free function.
    return ::compositionDistance(a, b, hcComponentCount);
}

double KValueFluid::projectOntoLine(const double* a, const double* b, const double* c, double& t, double* q) const
{
    return ::projectOntoLine(a, b, c, hcComponentCount, t, q);
}

int KValueFluid::bracketCompositionNodes(const double* z, int& lo, int& hi) const
{
    bracketByKeyFraction(tables().compositionNodes.data(), compositionNodeCount, hcComponentCount,
                         settings.keyComponent, tables().keyAscending, z[settings.keyComponent], lo, hi);
    return 0;
}

// Pressure varies fastest, as in buildTieLineTables: with 3 components and NP = 4, p = 2 and t = 1
// start at 6 * 6 = 36.
int KValueFluid::tieLineTableOffset(int p, int t, int NP) const { return 2 * hcComponentCount * (p + t * NP); }

int KValueFluid::setCellBracket(int pLo, int pHi, int tLo, int tHi, int zLo, int zHi, int cell)
{
    const int b[6] = {pLo, pHi, tLo, tHi, zLo, zHi};
    std::copy(b, b + 6, records().cellBracket.begin() + static_cast<std::ptrdiff_t>(6 * sz(cell)));
    return 1;
}

// Slot order must mirror setCellBracket; the node indices zLo and zHi are stored as integers and
// widened to double here.
int KValueFluid::getCellBracket(int cell, int& pLo, int& pHi, int& tLo, int& tHi, double& zLo, double& zHi) const
{
    const int* b = cellRecords->cellBracket.data() + 6 * sz(cell);
    pLo = b[0];
    pHi = b[1];
    tLo = b[2];
    tHi = b[3];
    zLo = b[4];
    zHi = b[5];
    return 1;
}

int KValueFluid::setCellEnvelopeFlags(int cell, int f0, int f1, int f2, int f3)
{
    const int f[4] = {f0, f1, f2, f3};
    std::copy(f, f + 4, records().cellEnvelopeFlags.begin() + static_cast<std::ptrdiff_t>(4 * sz(cell)));
    return 0;
}

int KValueFluid::setCellCornerFlags(int cell, const int (&flags)[8])
{
    std::copy(flags, flags + 8, records().cellCornerFlags.begin() + static_cast<std::ptrdiff_t>(8 * sz(cell)));
    return 0;
}

int KValueFluid::hydrocarbonCounts(int& components, int& phases) const
{
    // Water takes one component and one phase with it: 5 and 3 become 4 and 2.
    components = GlobalCounts::nc - (excludesWater ? 1 : 0);
    phases = GlobalCounts::np - (excludesWater ? 1 : 0);
    return phases;
}

void scaleADRowValues(ADscalar* out, const ADscalar* in, const double* f, int divide, int n)
{
    for (int j = 0; j < n; ++j) out[j].value = divide != 0 ? in[j].value / f[j] : in[j].value * f[j];
}

void ADRowValueRatios(const ADscalar* a, const ADscalar* b, double* out, int invert, int n)
{
    for (int i = 0; i < n; ++i) out[i] = invert != 0 ? b[i].value / a[i].value : a[i].value / b[i].value;
}
