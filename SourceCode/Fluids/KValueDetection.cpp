// Phase detection of the K-value fluid from its tables, and the member
// operations it uses: grid bracket, quick tests, tie-line interpolation by
// method, the nearest-tie-line search and the tie line of one node.

#include <cmath>

#include "Common/Statistics.h"
#include "Fluids/KValueFluid.h"
#include "Fluids/KValueKernels.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

// Indices and counts are kept as int, while the vectors are indexed by std::size_t; widening the
// factors before multiplying keeps large table offsets out of int arithmetic.
std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// A composition within this distance of a tie line lies on it (quick test);
// a cell within this distance of an end of its tie line is handed over.
constexpr double kOnTieLineDistance = 0.05;
constexpr double kTieLineEndDistance = 0.05;
// Start distance of the nearest-tie-line search, and the distance of a node
// without a tie line at the cell's pressure.
constexpr double kSearchStartDistance = 10000.0;
// Must stay above kSearchStartDistance: the nearest-tie-line search then never accepts such a
// node, and interpolateTieLine refuses a rechecked pair that contains one.
constexpr double kNoTieLineDistance = 1e15;
// Start of the tie-line test's best distance.
constexpr double kTieLineTestStart = 10.0;

} // namespace

// Supplies the step's global Newton iteration count; detectPhaseChangeAt takes that count as an
// argument, so a caller can also choose it.
void KValueFluid::detectPhaseChange(ADscalar* row, int cell, int& state, double& iterations)
{
    detectPhaseChangeAt(row, cell, state, iterations, Statistics::instance().stepNewtonIterations);
}

// From here on detectPhaseChangeAt skips the tables for this cell, until an accepted tie line in
// interpolateTieLine sets the flag to 1 again.
void KValueFluid::handToBaseDetection(int cell) { records().useTables[sz(cell)] = 0; }

// Tries the tables first and falls back on the compositional detection. The path is bracket, quick
// single-phase test, tie line, split; the first step that settles the cell returns. A cell that
// still uses the tables after the first Newton iteration passes through both conditions, so its
// state, row and iterations stay as they were.
void KValueFluid::detectPhaseChangeAt(ADscalar* row, int cell, int& state, double& iterations, int newtonIteration)
{
    KValueCellRecords& rec = records();
    const int nc = hcComponentCount;
    if (newtonIteration <= 1 && rec.useTables[sz(cell)] == 1) {
        const double P = row[L::PRES].value;
        const double T = row[L::TEMP].value;
        int pLo = 0, pHi = 0, tLo = 0, tHi = 0;
        bracketPressureTemperature(P, T, cell, pLo, pHi, tLo, tHi);
        for (int i = 0; i < nc; ++i) cellComposition[sz(i)] = row[L::ZC + i].value;
        rec.singlePhaseByTest[sz(cell)] = 0;
        // Zero or more means single phase, -1 means undecided. Which phase it is comes from
        // isLiquidLike and not from the value of the test.
        if (quickPhaseTest(cellComposition.data(), row, tLo, tHi) >= 0) {
            rec.singlePhaseByTest[sz(cell)] = 1;
            state = isLiquidLike(P, T, row + L::ZC) ? kLiquidOnly : kVapourOnly;
            row[L::NU + state] = 1.0;
            // The state doubles as the phase index here, so 1 - state is the other phase; this
            // holds only for the two single-phase states, 0 and 1.
            row[L::NU + 1 - state] = 0.0;
            return;
        }
        int nodeLo = 0, nodeHi = 0;
        const int r = interpolateTieLine(cellComposition.data(), row, newtonIteration, cell, pLo, pHi, tLo, tHi,
                                         nodeLo, nodeHi, tieLine.data());
        if (r != kHandedToBaseDetection) {
            // The split works on a copy, so the base detection below still starts from the
            // caller's state when no root is found.
            int split = state;
            if (splitCell(row, cell, split)) {
                state = split;
                return;
            }
            // No root on the tie line: nothing the tables can say.
            handToBaseDetection(cell);
        }
    }
    // A separate test and not an else, because the block above may just have cleared the flag. The
    // base detection runs only for a cell that is single-phase so far; a two-phase cell keeps its
    // state and reports zero iterations.
    if (rec.useTables[sz(cell)] == 0) {
        if (state < kTwoPhase) CompositionalFluid::detectPhaseChange(row, cell, state, iterations);
        else iterations = 0.0;
    }
}

// Turns the tie line into K-values (first half over second half, component by component) and
// solves for the vapour fraction. It reads the members tieLine and cellComposition, which
// detectPhaseChangeAt must have filled for this same cell. On false neither row nor state has been
// touched, which lets the caller hand the cell over.
bool KValueFluid::splitCell(ADscalar* row, int cell, int& state)
{
    const int nc = hcComponentCount;
    for (int i = 0; i < nc; ++i) kValues[sz(i)] = tieLine[sz(i)] / tieLine[sz(nc + i)];
    double V = 0.0;
    if (splitByKValues(kValues.data(), cellComposition.data(), nc, V) != kPhaseSplitFound) return false;
    // A fraction outside 0 to 1 means that the composition lies on the extension of the tie line,
    // beyond one of its ends. The limits themselves count as single phase.
    if (V >= 1.0) state = kVapourOnly;
    else if (V <= 0.0) state = kLiquidOnly;
    else state = kTwoPhase;
    if (state != kTwoPhase) {
        // A single phase takes the whole cell, whatever V the tie line's
        // extension gives.
        row[L::NU + state] = 1.0;
        row[L::NU + 1 - state] = 0.0;
        return true;
    }
    // Only the values are written here and in the loop below; the derivatives held in these
    // entries stay as they are.
    row[L::NU + 0].value = V;
    row[L::NU + 1].value = 1.0 - V;
    // The cell's K-values, as the base detection stores them: the flash of
    // the new two-phase cell starts from the tie line, whichever thread's
    // fluid held the cell before.
    setKValues(kValues.data(), cell);
    // The phases' compositions lie GlobalCounts::nc apart in the row, whatever the fluid's own
    // component count; stepping by nc would misplace the second phase where the two differ.
    const int stride = GlobalCounts::nc;
    // Example: z = (0.5, 0.5) on the tie line y = (0.8, 0.2), x = (0.2, 0.8) has K = (4, 0.25) and
    // V = 0.5. The first component gives x = 0.5 / (3 * 0.5 + 1) = 0.2 and K * x = 0.8, the tie
    // line's own ends. The K * x values go to the first phase, the one that received V.
    for (int i = 0; i < nc; ++i) {
        const double x = cellComposition[sz(i)] / ((kValues[sz(i)] - 1.0) * V + 1.0);
        row[L::XCP + stride + i].value = x;
        row[L::XCP + i].value = kValues[sz(i)] * x;
    }
    return true;
}

int KValueFluid::bracketPressureTemperature(double P, double T, int cell, int& pLo, int& pHi, int& tLo, int& tHi)
{
    const KValueSettings& s = settings;
    bracketOnGrid(T, s.temperatureMin, s.temperatureMax, s.temperatureNodeCount, s.temperatureStep, tLo, tHi);
    bracketOnGrid(P, s.pressureMin, s.pressureMax, s.pressureNodeCount, s.pressureStep, pLo, pHi);
    // Six entries per cell: pressure pair, temperature pair, composition-node pair. Only the first
    // four are set here; interpolateTieLine fills the last two, and tieLineFromBracket later reads
    // all six.
    int* b = records().cellBracket.data() + 6 * sz(cell);
    b[0] = pLo;
    b[1] = pHi;
    b[2] = tLo;
    b[3] = tHi;
    return 0;
}

// Temperature runs fastest within a composition node: with 5 temperature nodes, node 2 at
// temperature 3 is entry 2 * 5 + 3 = 13.
double KValueFluid::envelopeAt(int node, int t) const
{
    return tables().envelopePressure[sz(node) * sz(settings.temperatureNodeCount) + sz(t)];
}

// Both tests share one contract: -1 leaves the cell undecided and sends it on to the tie lines,
// zero or more declares it single-phase.
int KValueFluid::quickPhaseTest(const double* composition, const ADscalar* row, int tLo, int tHi)
{
    return kValueMethod == kNearestTieLines ? tieLineTest(composition, row, tLo, tHi)
                                            : envelopeTest(composition, row, tLo, tHi);
}

// Compares the cell's pressure with the envelope pressure, interpolated in temperature and, on the
// dilution line, between two composition nodes. Example: 100 and 120 at the two temperatures with
// theta 0.25 give 105; a cell at 110 returns 0, a cell at 105 or below returns -1.
int KValueFluid::envelopeTest(const double* composition, const ADscalar* row, int tLo, int tHi)
{
    const std::vector<double>& Tn = settings.temperatureNodes;
    const double P = row[L::PRES].value;
    const double theta = intervalWeight(row[L::TEMP].value, Tn[sz(tLo)], Tn[sz(tHi)] - Tn[sz(tLo)]);
    // With tLo equal to tHi the weight was formed over a zero span, so the single node's pressure
    // is taken and theta is left out.
    auto envelopeOfNode = [&](int k) {
        const double lo = envelopeAt(k, tLo);
        return tLo == tHi ? lo : lo + (envelopeAt(k, tHi) - lo) * theta;
    };
    double Pe = 0.0;
    if (kValueMethod == kDilutionLine) {
        int kLo = 0, kHi = 0;
        bracketCompositionNodes(composition, kLo, kHi);
        const std::vector<double>& Z = tables().compositionNodes;
        const int nc = hcComponentCount;
        const int key = settings.keyComponent;
        const double a = Z[sz(kLo * nc + key)];
        // Position of the cell between the two nodes, measured on the key component alone: 0.25
        // between nodes at 0.2 and 0.4 gives 0.25. The nodes must differ in that component.
        const double w = (composition[key] - a) / (Z[sz(kHi * nc + key)] - a);
        const double lo = envelopeOfNode(kLo);
        Pe = lo + (envelopeOfNode(kHi) - lo) * w;
    } else {
        Pe = envelopeOfNode(0);
    }
    return Pe < P ? 0 : -1;
}

// Finds the envelope tie line closest to the composition at the cell's temperature. The cell is
// single-phase if it lies on that line and the line's envelope pressure does not exceed the
// cell's; unlike in envelopeTest, equal pressures count as single phase. The result 1 or 0 tells
// on which half of the line the projection falls.
int KValueFluid::tieLineTest(const double* composition, const ADscalar* row, int tLo, int tHi)
{
    const KValueTables& t = tables();
    const int nc = hcComponentCount;
    const int NT = settings.temperatureNodeCount;
    const std::size_t width = 2 * sz(nc);
    const double P = row[L::PRES].value;
    // The span is the grid step and not the difference of the nodes, which is zero when tLo equals
    // tHi. In that case both ends hold the same data and the weight cancels out.
    const double theta = intervalWeight(row[L::TEMP].value, settings.temperatureNodes[sz(tLo)], settings.temperatureStep);
    double best = kTieLineTestStart;
    double bestP = 0.0;
    double bestS = 0.0;
    for (int k = 0; k < compositionNodeCount; ++k) {
        // The blend needs an envelope tie line at both temperatures; a node that lacks either one
        // is left out.
        if (t.envelopeFound[sz(k * NT + tLo)] != 1 || t.envelopeFound[sz(k * NT + tHi)] != 1) continue;
        const double Pk = envelopeAt(k, tLo) + (envelopeAt(k, tHi) - envelopeAt(k, tLo)) * theta;
        const double* lo = t.envelopeTieLines.data() + sz(k * NT + tLo) * width;
        const double* hi = t.envelopeTieLines.data() + sz(k * NT + tHi) * width;
        for (std::size_t c = 0; c < width; ++c) envelopeTieLineAtT[c] = (1.0 - theta) * lo[c] + theta * hi[c];
        double s = 0.0;
        const double d = ::projectOntoLine(envelopeTieLineAtT.data(), envelopeTieLineAtT.data() + nc, composition, nc,
                                           s, projectedComposition.data());
        if (d < best) {
            best = d;
            bestS = s;
            bestP = Pk;
        }
    }
    // If every node was left out, best is still 10 and the test ends undecided. Example: best 0.03
    // at envelope pressure 180, with the cell at 200 and s = 0.7, returns 0.
    if (!(best < kOnTieLineDistance) || bestP > P) return -1;
    return bestS < 0.5 ? 1 : 0;
}

// Builds the cell's tie line in `out`, first phase in the first half and second phase in the
// second, from two nodes or from node 0 alone, depending on the method. On success it sets
// useTables and stores the line in cellTieLines. On refusal it clears useTables and leaves
// cellTieLines alone; `out` may then hold a rejected line, so callers must look at the return
// value.
int KValueFluid::interpolateTieLine(const double* composition, const ADscalar* row, int iteration, int cell,
                                    int pLo, int pHi, int tLo, int tHi, int& nodeLo, int& nodeHi, double* out)
{
    KValueCellRecords& rec = records();
    const int nc = hcComponentCount;
    const int width = 2 * nc;
    int* bracket = rec.cellBracket.data() + 6 * sz(cell);
    int* envelopeFlags = rec.cellEnvelopeFlags.data() + 4 * sz(cell);
    int* cornerFlags = rec.cellCornerFlags.data() + 8 * sz(cell);
    auto storeBracket = [&](int zLo, int zHi) {
        const int b[6] = {pLo, pHi, tLo, tHi, zLo, zHi};
        std::copy(b, b + 6, bracket);
    };
    bool usable = true;
    if (kValueMethod == kNearestTieLines) {
        double dNear = 0.0, dSecond = 0.0;
        // Later iterations only recheck the pair stored in the bracket, so a search at iteration 1
        // or below must already have run for this cell.
        if (iteration > 1) {
            nodeLo = bracket[4];
            nodeHi = bracket[5];
            recheckTieLinePair(composition, row, cell, pLo, pHi, tLo, tHi, dNear, dSecond, nodeLo, nodeHi,
                               lowerTieLine.data(), upperTieLine.data());
        } else {
            findNearestTieLines(composition, row, cell, pLo, pHi, tLo, tHi, dNear, dSecond, nodeLo, nodeHi,
                                lowerTieLine.data(), upperTieLine.data());
        }
        // Stored after the call, because the recheck may have swapped the two nodes.
        storeBracket(nodeLo, nodeHi);
        rec.cellTieLineDistances[2 * sz(cell)] = dNear;
        rec.cellTieLineDistances[2 * sz(cell) + 1] = dSecond;
        // Both blended tie lines must exist at the cell's pressure.
        usable = dNear < kSearchStartDistance && dSecond < kSearchStartDistance;
        // The closer line weighs more: distances 0.02 and 0.06 give 0.02 / 0.08 = 0.25, three
        // quarters of the nearest line. A composition exactly on the nearest line takes that line
        // alone.
        if (usable) lerpRows(lowerTieLine.data(), upperTieLine.data(), dNear / (dNear + dSecond), width, out);
    } else {
        bool found = true;
        if (kValueMethod == kDilutionLine) {
            bracketCompositionNodes(composition, nodeLo, nodeHi);
        } else {
            nodeLo = nodeHi = 0;
        }
        storeBracket(nodeLo, nodeHi);
        std::fill(cornerFlags, cornerFlags + 8, 0);
        tieLineAt(row, nodeLo, found, tLo, tHi, pLo, pHi, envelopeFlags[0], envelopeFlags[1], lowerTieLine.data());
        usable = found;
        if (kValueMethod == kDilutionLine) {
            // tieLineAt only ever clears this flag, so it has to be set again before each call.
            found = true;
            tieLineAt(row, nodeHi, found, tLo, tHi, pLo, pHi, envelopeFlags[2], envelopeFlags[3],
                      upperTieLine.data());
            usable = usable && found;
            const std::vector<double>& Z = tables().compositionNodes;
            const int key = settings.keyComponent;
            const double u = composition[key];
            rec.cellKeyFraction[sz(cell)] = u;
            const double a = Z[sz(nodeLo * nc + key)];
            if (usable)
                lerpRows(lowerTieLine.data(), upperTieLine.data(), (u - a) / (Z[sz(nodeHi * nc + key)] - a), width,
                         out);
        } else {
            envelopeFlags[2] = envelopeFlags[3] = 0;
            if (usable) std::copy(lowerTieLine.begin(), lowerTieLine.end(), out);
        }
    }
    // A node without a tie line at the cell's pressure leaves nothing to
    // interpolate: the base detection takes the cell.
    if (!usable) {
        rec.useTables[sz(cell)] = 0;
        return kHandedToBaseDetection;
    }
    const double dY = ::compositionDistance(out, composition, nc);
    const double dX = ::compositionDistance(out + nc, composition, nc);
    // Near an end, one phase almost vanishes. With the fallback switched on, a cell at distance
    // 0.05 or less from either end goes to the base detection.
    if (settings.tieLineEndFallback == 1 && (dY <= kTieLineEndDistance || dX <= kTieLineEndDistance)) {
        rec.useTables[sz(cell)] = 0;
        return kHandedToBaseDetection;
    }
    rec.useTables[sz(cell)] = 1;
    std::copy(out, out + width, rec.cellTieLines.begin() + static_cast<std::ptrdiff_t>(sz(cell) * sz(width)));
    return kTieLineFound;
}

// Visits every composition node and keeps the two closest tie lines, each with its node and
// envelope flags. Distances 0.3, 0.1 and 0.2 for nodes 0, 1 and 2 end with node 1 nearest and node
// 2 second. If fewer than two nodes are accepted, dSecond stays at its start value of 10000, and
// interpolateTieLine refuses the pair.
int KValueFluid::findNearestTieLines(const double* composition, const ADscalar* row, int cell, int pLo, int pHi,
                                     int tLo, int tHi, double& dNear, double& dSecond, int& nodeNear,
                                     int& nodeSecond, double* nearTieLine, double* secondTieLine)
{
    const int nc = hcComponentCount;
    const std::size_t width = 2 * sz(nc);
    int* flags = records().cellEnvelopeFlags.data() + 4 * sz(cell);
    dNear = dSecond = kSearchStartDistance;
    nodeNear = nodeSecond = 0;
    for (int k = 0; k < compositionNodeCount; ++k) {
        bool found = true;
        int flagLo = 0, flagHi = 0;
        tieLineAt(row, k, found, tLo, tHi, pLo, pHi, flagLo, flagHi, candidateTieLine.data());
        double s = 0.0;
        const double g = found ? ::projectOntoLine(candidateTieLine.data(), candidateTieLine.data() + nc, composition,
                                                   nc, s, projectedComposition.data())
                               : kNoTieLineDistance;
        if (g < dNear) {
            // The old nearest line moves to second place before it is overwritten; distance,
            // flags, line and node must move together, each in this order.
            dSecond = dNear;
            dNear = g;
            flags[2] = flags[0];
            flags[3] = flags[1];
            flags[0] = flagLo;
            flags[1] = flagHi;
            std::copy(nearTieLine, nearTieLine + width, secondTieLine);
            std::copy(candidateTieLine.begin(), candidateTieLine.end(), nearTieLine);
            nodeSecond = nodeNear;
            nodeNear = k;
        } else if (dNear < g && g < dSecond) {
            dSecond = g;
            flags[2] = flagLo;
            flags[3] = flagHi;
            std::copy(candidateTieLine.begin(), candidateTieLine.end(), secondTieLine);
            nodeSecond = k;
        }
    }
    return dNear != kNoTieLineDistance && dSecond != kNoTieLineDistance ? 0 : -1;
}

// Re-evaluates just the two given nodes at the present pressure and temperature and puts them back
// in order of distance. Each has its own scratch line, since both are needed until the order is
// known. With 0.05 for the former nearest and 0.03 for the second, nodes, distances and lines
// change places; equal distances swap as well.
int KValueFluid::recheckTieLinePair(const double* composition, const ADscalar* row, int, int pLo, int pHi, int tLo,
                                    int tHi, double& dNear, double& dSecond, int& nodeNear, int& nodeSecond,
                                    double* nearTieLine, double* secondTieLine)
{
    const int nc = hcComponentCount;
    int flagLo = 0, flagHi = 0;
    double s = 0.0;
    bool foundNear = true;
    tieLineAt(row, nodeNear, foundNear, tLo, tHi, pLo, pHi, flagLo, flagHi, candidateTieLine.data());
    const double eNear = foundNear ? ::projectOntoLine(candidateTieLine.data(), candidateTieLine.data() + nc,
                                                       composition, nc, s, projectedComposition.data())
                                   : kNoTieLineDistance;
    bool foundSecond = true;
    tieLineAt(row, nodeSecond, foundSecond, tLo, tHi, pLo, pHi, flagLo, flagHi, secondCandidateTieLine.data());
    const double eSecond = foundSecond ? ::projectOntoLine(secondCandidateTieLine.data(),
                                                           secondCandidateTieLine.data() + nc, composition, nc, s,
                                                           projectedComposition.data())
                                       : kNoTieLineDistance;
    const std::size_t width = 2 * sz(nc);
    if (eSecond > eNear) {
        dNear = eNear;
        dSecond = eSecond;
        std::copy(candidateTieLine.begin(), candidateTieLine.end(), nearTieLine);
        std::copy(secondCandidateTieLine.begin(), secondCandidateTieLine.begin() + static_cast<std::ptrdiff_t>(width),
                  secondTieLine);
    } else {
        std::swap(nodeNear, nodeSecond);
        dNear = eSecond;
        dSecond = eNear;
        std::copy(secondCandidateTieLine.begin(), secondCandidateTieLine.end(), nearTieLine);
        std::copy(candidateTieLine.begin(), candidateTieLine.end(), secondTieLine);
    }
    // A node without a tie line keeps its no-tie-line distance, which the
    // caller refuses.
    return dNear != kNoTieLineDistance && dSecond != kNoTieLineDistance ? 0 : -1;
}

// Interpolates one node's tie line in pressure at both temperatures, then in temperature. If the
// node's envelope pressure lies below the cell's there is no tie line: found becomes false, and
// the flags and `out` keep their old contents. Otherwise found is left as it came, so the caller
// has to preset it to true.
int KValueFluid::tieLineAt(const ADscalar* row, int node, bool& found, int tLo, int tHi, int pLo, int pHi,
                           int& flagLo, int& flagHi, double* out)
{
    const KValueTables& t = tables();
    const KValueSettings& s = settings;
    const int nc = hcComponentCount;
    const std::size_t width = 2 * sz(nc);
    const int NP = s.pressureNodeCount;
    const int NT = s.temperatureNodeCount;
    const double P = row[L::PRES].value;
    const double T = row[L::TEMP].value;
    const std::vector<double>& Pn = s.pressureNodes;
    const std::vector<double>& Tn = s.temperatureNodes;
    const double Elo = envelopeAt(node, tLo);
    const double Ehi = tLo == tHi ? Elo : envelopeAt(node, tHi);
    const double Pe = tLo == tHi ? Elo : Elo + (Ehi - Elo) * intervalWeight(T, Tn[sz(tLo)], Tn[sz(tHi)] - Tn[sz(tLo)]);
    if (Pe < P) {
        found = false;
        return -1;
    }
    // A flag of 1 says that the envelope at that temperature lies below the upper pressure node,
    // so the envelope's own tie line stands in for the upper grid entry.
    flagLo = Elo < Pn[sz(pHi)] ? 1 : 0;
    flagHi = Ehi < Pn[sz(pHi)] ? 1 : 0;
    const std::vector<double>& table = t.tieLineTables[sz(node)];
    // Pressure runs fastest, then temperature: with 10 pressure nodes and 3 components, pressure 2
    // at temperature 1 starts at (2 + 10) * 6 = 72.
    auto gridTieLine = [&](int p, int tt) { return table.data() + (sz(p) + sz(tt) * sz(NP)) * width; };
    auto atTemperature = [&](int tt, int flag, double E, double* result) {
        const double* lower = gridTieLine(pLo, tt);
        const double* upper = flag ? t.envelopeTieLines.data() + (sz(node) * sz(NT) + sz(tt)) * width
                                   : gridTieLine(pHi, tt);
        // The interval must end where the upper line belongs. With nodes at 100 and 150, the
        // envelope at 130 and a cell at 115, the flagged weight is 15 / 30 = 0.5; up to the grid
        // node it would be 15 / 50 = 0.3.
        const double span = flag ? E - Pn[sz(pLo)] : Pn[sz(pHi)] - Pn[sz(pLo)];
        lerpRows(lower, upper, intervalWeight(P, Pn[sz(pLo)], span), static_cast<int>(width), result);
    };
    atTemperature(tLo, flagLo, Elo, tieLineAtTlo.data());
    atTemperature(tHi, flagHi, Ehi, tieLineAtThi.data());
    lerpRows(tieLineAtTlo.data(), tieLineAtThi.data(), intervalWeight(T, Tn[sz(tLo)], s.temperatureStep),
             static_cast<int>(width), out);
    return 0;
}
