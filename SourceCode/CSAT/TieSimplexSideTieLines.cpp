// Side tie-lines of a tie-triangle: beyond each side of a stored
// tie-triangle lies a two-phase region whose tie-lines shrink from the edge
// towards a critical point.  The search records them by two-phase negative
// flashes of the side's pair, steered by projections onto the plane of the
// tie-triangle (SimplexGeometry).

#include <cmath>
#include <cstddef>
#include <iomanip>
#include <utility>

#include "CSAT/TieSimplexTables.h"
#include "Common/Logger.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

// The pairs of the three sides: the side's phases, then the third phase.
constexpr int kSidePairs[kSideCount][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};

// Settling and bracketing limits of the side flashes.
constexpr int kProjectionIterations = 10;
// Distance between two successive feeds below which the projection loop counts as converged.
constexpr double kProjectionSettled = 1e-4;
constexpr double kNearPlane = 0.01;
constexpr int kBisectionHalvings = 50;
// A bracket of width 1 gets below this after 14 halvings (1/16384 is about 6.1e-5), well within
// kBisectionHalvings.
constexpr double kBisectionWidth = 1e-4;
constexpr double kFractionMatch = 0.001;
constexpr int kLastGammaIterations = 10;
constexpr int kSideStepLimit = 10000;
constexpr double kSmallestSideStep = 1e-5;
constexpr double kGrowth = 1.9;
// Offsets of the edge tie-line's feed from the edge midpoint, away from the
// third vertex, in the normal and the non-zero modes.
constexpr double kEdgeOffset = 1e-4;
constexpr double kEdgeOffsetAfterCut = 0.001;
constexpr double kEdgeFlashTolerance = 1e-4;
constexpr double kSideNewtonTolerance = 1e-8;
constexpr double kSideWeight = 0.5;
constexpr double kSideTolerance = 0.001;


} // namespace

// The search keeps its sweep value in PRES while the fluid expects the temperature in TEMP, so the
// two are exchanged for the call and exchanged back on failure too. The flash starts from K and
// its counts are added to ssi and newton, which callers must therefore set beforehand.
int TieSimplexTables::flashRecord(int n, const int* phases, double* K, double ssiTolerance, double newtonTolerance,
                                  int& ssi, int& newton)
{
    ADscalar* r = record_;
    std::swap(r[L::PRES].value, r[L::TEMP].value);
    // Zero at the start because the flash writes the Newton count only when that stage runs.
    int ssiCount = 0, newtonCount = 0;
    const int result = owner_->negativeFlash(n, phases, r, K, &ssiCount, &newtonCount, 1, ssiTolerance,
                                             newtonTolerance);
    std::swap(r[L::PRES].value, r[L::TEMP].value);
    ssi += ssiCount;
    newton += newtonCount;
    return result;
}

// Starts from the K-values in the kPairK buffer and leaves the converged ones there, so
// consecutive flashes continue from each other. Whoever begins a new tie-line must fill that
// buffer first.
int TieSimplexTables::flashPair(const int* pair, double tolerance, int& ssi, int& newton)
{
    return flashRecord(2, pair, work(kPairK), tolerance, kSideNewtonTolerance, ssi, newton);
}

// w is the share of a: w = 0.25 gives a quarter of a and three quarters of b.
void TieSimplexTables::setMixture(const double* a, const double* b, double w)
{
    const int nc = geometry_->componentCount();
    for (int c = 0; c < nc; ++c) record_[L::ZC + c] = w * a[c] + (1.0 - w) * b[c];
}

// Distance between the pair's two phase compositions in the record. It tends to 0 towards the
// critical point, which is why the searches use it as their stopping measure.
double TieSimplexTables::recordTieLineLength(const int* pair) const
{
    const int nc = geometry_->componentCount();
    return geometry_->recordDistance(record_ + L::XCP + pair[0] * nc, record_ + L::XCP + pair[1] * nc);
}

// The barycentric weight of the third vertex, used as the L under which side nodes are stored: 0
// on the edge and negative beyond it. Weights of 0.55 and 0.5 for the pair give -0.05.
double TieSimplexTables::sideParameter(const double* triangle, const int* pair, const double* point)
{
    const int nc = geometry_->componentCount();
    double gh = 0.0, gi = 0.0;
    geometry_->barycentric(triangle + pair[0] * nc, triangle + pair[1] * nc, triangle + pair[2] * nc, point, gh, gi);
    return 1.0 - gh - gi;
}

// One component under the floor is enough. The callers use it to drop a feed that has run to the
// border of the composition space.
bool TieSimplexTables::belowFloor(const double* point) const
{
    const int nc = geometry_->componentCount();
    for (int c = 0; c < nc; ++c)
        if (point[c] < constants_.compositionFloor) return true;
    return false;
}

namespace {

// Copies the record's XCP values of phases h and i into y (2nc).
void copyTieLine(const ADscalar* record, const int* pair, int nc, double* y)
{
    for (int c = 0; c < nc; ++c) {
        y[c] = record[L::XCP + pair[0] * nc + c].value;
        y[nc + c] = record[L::XCP + pair[1] * nc + c].value;
    }
}

void copyComposition(const ADscalar* record, int nc, double* z)
{
    for (int c = 0; c < nc; ++c) z[c] = record[L::ZC + c].value;
}

void setComposition(ADscalar* record, int nc, const double* z)
{
    for (int c = 0; c < nc; ++c) record[L::ZC + c] = z[c];
}

} // namespace

// Finds a tie-line whose weighted point lies in the plane of the triangle: flash the feed, project
// the point of the resulting tie-line onto the plane, and use the projection as the next feed.
// Returns 0 when settled, -1 on failure and -2 when the iterations run out. trial is overwritten
// on the way, so a caller that may need its old start keeps a copy.
int TieSimplexTables::projectSideFlash(const double* triangle, const int* pair, double* trial, double tolerance,
                                       int& ssi, int& newton, double weight, int nearFlag)
{
    const int nc = geometry_->componentCount();
    const double* xh = triangle + pair[0] * nc;
    const double* xi = triangle + pair[1] * nc;
    const double* xt = triangle + pair[2] * nc;
    double* midpoint = work(kMidpoint);
    setComposition(record_, nc, trial);
    bool settled = false;
    for (int k = 1; k <= kProjectionIterations && !settled; ++k) {
        if (flashPair(pair, tolerance, ssi, newton) < 0) return -1;
        const ADscalar* yh = record_ + L::XCP + pair[0] * nc;
        const ADscalar* yi = record_ + L::XCP + pair[1] * nc;
        for (int c = 0; c < nc; ++c) midpoint[c] = weight * yh[c].value + (1.0 - weight) * yi[c].value;
        double gh = 0.0, gi = 0.0, offPlane = 0.0;
        if (geometry_->projectOntoTriangle(xh, xi, xt, midpoint, gh, gi, trial, offPlane) < 0) return -1;
        if (1.0 - gh - gi > 0.0) return -1;  // the projection fell inside the triangle
        // With nearFlag set, a tie-line within 0.01 of the plane is accepted as it is, and the
        // feed is not moved to the projection.
        if (nearFlag != 0 && offPlane < kNearPlane) {
            settled = true;
            break;
        }
        if (belowFloor(trial)) return -1;
        // The old feed must be saved before the record takes the new one. After a return of -2 the
        // midpoint buffer and trial thus hold the last two feeds, which bisectSideFlash takes as
        // its bracket.
        copyComposition(record_, nc, midpoint);  // the midpoint buffer takes the old feed
        setComposition(record_, nc, trial);
        if (geometry_->distance(midpoint, trial) < kProjectionSettled) {
            if (k == kProjectionIterations) return -2;
            settled = true;
        }
    }
    if (!settled) return -2;
    return geometry_->edgeCrossing(record_ + L::XCP + pair[0] * nc, record_ + L::XCP + pair[1] * nc, pair[0],
                                   pair[1], pair[2], triangle, record_ + L::ZC) < 0
               ? -1
               : 0;
}

// Looks between feeds a and b for the one whose phase fraction of the pair's first phase equals
// weight. Both ends are moved in place. Returns 0 on a match within kFractionMatch, otherwise the
// result of a last flash at the middle of the narrowed bracket.
int TieSimplexTables::bisectSideFlash(const int* pair, double* a, double* b, double tolerance, int& ssi, int& newton,
                                      double weight)
{
    const int nc = geometry_->componentCount();
    // A reference into the record: it changes with each flash, so r1 has to be taken before b is
    // flashed.
    const ADscalar& fraction = record_[L::NU + pair[0]];
    int halvings = 0;
    while (geometry_->distance(a, b) >= kBisectionWidth) {
        if (halvings == kBisectionHalvings) return -1;
        setMixture(a, b, 0.5);
        if (flashPair(pair, tolerance, ssi, newton) < 0) return -1;
        const double r1 = fraction.value - weight;
        if (std::fabs(r1) < kFractionMatch) return 0;
        setComposition(record_, nc, b);
        if (flashPair(pair, tolerance, ssi, newton) < 0) return -1;
        const double r2 = fraction.value - weight;
        if (std::fabs(r2) < kFractionMatch) return 0;
        // Equal signs at the middle and at b put the match between a and the middle, so b moves.
        // With weight 0.5, fractions of 0.62 in the middle and 0.55 at b give 0.12 and 0.05, and b
        // becomes the middle.
        double* moved = r1 * r2 > 0.0 ? b : a;
        for (int c = 0; c < nc; ++c) moved[c] = 0.5 * (a[c] + b[c]);
        ++halvings;
    }
    setMixture(a, b, 0.5);
    return flashPair(pair, tolerance, ssi, newton);
}

int TieSimplexTables::sideFlash(const double* triangle, const int* pair, double* trial, double tolerance, int& ssi,
                                int& newton, double weight, int nearFlag)
{
    // The counts are reset here because the flashes below only add to them.
    ssi = 0;
    newton = 0;
    const int r = projectSideFlash(triangle, pair, trial, tolerance, ssi, newton, weight, nearFlag);
    if (r != -2) return r;
    // kMidpoint holds the feed before trial at this point, left there by projectSideFlash.
    return bisectSideFlash(pair, work(kMidpoint), trial, tolerance, ssi, newton, weight);
}

// Repeats lastGammaStep and a side flash until the step reports that it is done, leaving the last
// tie-line in the record. Returns 1 on success and -1 on failure, never 0, so callers test the
// sign.
int TieSimplexTables::solveLastGamma(int table, double sweepValue, int pairIndex, const int* pair,
                                     const double* triangle, double weight, double tolerance, int row)
{
    const int nc = geometry_->componentCount();
    const double* xh = triangle + pair[0] * nc;
    const double* xi = triangle + pair[1] * nc;
    const double* xt = triangle + pair[2] * nc;
    double* pairK = work(kPairK);
    double* midpoint = work(kMidpoint);
    double* trial = work(kTrialPoint);
    double* tieLine = work(kCurrentTieLine);
    LogChannel& detail = Logger::instance().channel(kDebugLevel);
    const auto flashFromTrial = [&]() {
        int ssi = 0, newton = 0;
        int r = projectSideFlash(triangle, pair, trial, tolerance, ssi, newton, weight, 0);
        if (r == -2) r = bisectSideFlash(pair, midpoint, trial, tolerance, ssi, newton, weight);
        detail << std::right << std::setw(65) << ssi << std::setw(5) << newton << "\n";
        return r;
    };
    // A table below -1 skips this start; the record must then already hold a flashed tie-line of
    // the pair.
    if (table >= -1) {
        // The start: the first stored side node whose flash settles.
        for (int j = 0;; ++j) {
            const double* node = nullptr;
            double L = 0.0;
            // The loop has no bound of its own: it ends with -1 when getNode has no node j to
            // give.
            if (tableSet_->getNode(table, sweepValue, pairIndex, j, node, L, row) != 0) return -1;
            for (int c = 0; c < nc; ++c) {
                pairK[c] = node[nc + c] / node[c];
                midpoint[c] = node[2 * nc + c];
            }
            double gh = 0.0, gi = 0.0, offPlane = 0.0;
            geometry_->projectOntoTriangle(xh, xi, xt, midpoint, gh, gi, trial, offPlane);
            // The stored node may belong to the triangle of another sweep value, so its feed is
            // first projected onto this one. Weights of 0.5 and 0.45 add up to 0.95, which is
            // inside the triangle, and the node is passed over.
            if (belowFloor(trial) || gh + gi < 1.0) continue;
            if (flashFromTrial() == 0) break;
        }
    }
    for (int iteration = 0; iteration <= kLastGammaIterations; ++iteration) {
        copyTieLine(record_, pair, nc, tieLine);
        copyComposition(record_, nc, midpoint);
        const int s = geometry_->lastGammaStep(xh, xi, xt, tieLine, tieLine + nc, midpoint, trial,
                                               constants_.lastGammaTolerance, constants_.compositionFloor);
        // Tested before any new flash, so the record still holds the tie-line that was accepted.
        if (s == 1) return 1;
        if (s != 0) return -1;
        if (flashFromTrial() < 0) return -1;
    }
    Logger::instance().channel(kErrorLevel) << "More than 10 iterations in solving for the last gamma\n";
    return -1;
}

// Walks outwards from the edge, one flash per step, and stores side nodes until the tie-lines get
// near-critical, the feed reaches the composition floor or a step comes back over the triangle.
// The caller must have put the first feed into kTrialPoint and matching ratios into kPairK.
int TieSimplexTables::traceSide(int table, int row, double sweepValue, int pairIndex, const int* pair,
                                const double* triangle, double weight, double initialStep, int restart)
{
    const int nc = geometry_->componentCount();
    const double* xh = triangle + pair[0] * nc;
    const double* xi = triangle + pair[1] * nc;
    const double* xt = triangle + pair[2] * nc;
    double* trial = work(kTrialPoint);
    double* midpoint = work(kMidpoint);
    double* previousMidpoint = work(kPreviousMidpoint);
    double* tieLine = work(kCurrentTieLine);
    double* node = work(kSideNode);
    double* pairK = work(kPairK);
    const double shortest = constants_.tieLineLengthLow;
    const double bracketed = constants_.tieLineLengthHigh;
    LogChannel& detail = Logger::instance().channel(kDebugLevel);
    if (belowFloor(trial)) return 0;
    double d = initialStep;
    int accepted = 0;
    int cut = 0;
    for (int step = 0;;) {
        int ssi = 0, newton = 0;
        int g = projectSideFlash(triangle, pair, trial, kSideTolerance, ssi, newton, weight, 0);
        if (g == -2) g = bisectSideFlash(pair, midpoint, trial, kSideTolerance, ssi, newton, weight);
        const double h = g >= 0 ? recordTieLineLength(pair) : 0.0;
        detail << std::right << std::setw(45) << accepted << std::setw(4) << g << std::setprecision(3)
               << std::setw(11) << h << std::setw(5) << ssi << std::setw(5) << newton;
        if (h < shortest) {
            // Without an accepted tie-line there is no good point to go back to, so the side is
            // given up.
            if (accepted == 0) {
                detail << std::setw(3) << cut << "\n";
                return -1;
            }
            // Halves the step and returns to the feed of the last good tie-line; tieLine still
            // holds that tie-line, because it is copied only on success.
            d *= 0.5;
            for (int c = 0; c < nc; ++c) midpoint[c] = previousMidpoint[c];
            cut = 1;
        } else {
            copyTieLine(record_, pair, nc, tieLine);
            copyComposition(record_, nc, midpoint);
            // Before the first cut each long tie-line is accepted and stored at a constant step.
            // After it the walk only closes in on the end: the step grows by 1.9 on success and
            // halves on failure, and the points between are not stored.
            if (h < bracketed) cut = 1;
            else if (cut == 0) ++accepted;
            else d *= kGrowth;
        }
        detail << std::setw(3) << cut << "\n";
        // After a cut only the closing node gets here: a length between the two limits, or the
        // last good tie-line once the step is below kSmallestSideStep.
        if (cut == 0 || (shortest < h && h < bracketed) || d < kSmallestSideStep) {
            for (int c = 0; c < 2 * nc; ++c) node[c] = tieLine[c];
            for (int c = 0; c < nc; ++c) node[2 * nc + c] = midpoint[c];
            tableSet_->addNode(table, sweepValue, pairIndex, sideParameter(triangle, pair, midpoint), node, row);
            if (cut == 1) return 0;
        }
        double thirdWeight = 0.0;
        if (geometry_->stepBeyondEdge(xh, xi, xt, tieLine, tieLine + nc, midpoint, d, restart, thirdWeight, trial) < 0)
            return -1;
        if (thirdWeight > 0.0) return 0;  // the step came back over the triangle
        if (++step > kSideStepLimit) {
            Logger::instance().channel(kErrorLevel) << "\nIterations exceed 10000.\n";
            return -1;
        }
        // The ratios are reloaded from the last good tie-line since a failed flash may have
        // changed the buffer.
        if (accepted > 0) {
            for (int c = 0; c < nc; ++c) {
                previousMidpoint[c] = midpoint[c];
                pairK[c] = tieLine[nc + c] / tieLine[c];
            }
        }
        if (belowFloor(trial)) return 0;
    }
}

// For each side whose flag is 0, finds a starting tie-line, lets traceSide store the nodes beyond
// the edge and then adds the tie-line at the edge. The start is either the last tie-line stored at
// previousSweepValue, carried over by solveLastGamma, or the triangle's own edge.
int TieSimplexTables::traceSideTieLines(int table, int row, double previousSweepValue, double sweepValue,
                                        const double* triangle, int mode, const int* sideFlags)
{
    const int nc = geometry_->componentCount();
    double* pairK = work(kPairK);
    double* midpoint = work(kMidpoint);
    double* trial = work(kTrialPoint);
    double* edge = work(kEdgeNode);
    for (int e = 0; e < kSideCount; ++e) {
        if (sideFlags[e] != 0) continue;
        const int* pair = kSidePairs[e];
        const double* xh = triangle + pair[0] * nc;
        const double* xi = triangle + pair[1] * nc;
        const double* xt = triangle + pair[2] * nc;
        const double edgeLength = geometry_->distance(xh, xi);
        int restart = 0;
        bool fromEdge = true;
        const double* node = nullptr;
        double nodeL = 0.0;
        // A non-zero mode continues from the previous sweep value whenever it has a node. Mode 0
        // does so only if that node is long enough and the tie-line solved from it is longer than
        // the edge; getNode must come first there, as it sets node for the length test.
        if (mode != 0) {
            if (tableSet_->getNode(table, previousSweepValue, e, 0, node, nodeL, row) == 0) {
                restart = 1;
                if (solveLastGamma(table, previousSweepValue, e, pair, triangle, kSideWeight, kSideTolerance, row) < 0)
                    continue;  // no tracing and no edge tie-line for this pair
                fromEdge = false;
            }
        } else if (previousSweepValue > 0.0 &&
                   tableSet_->getNode(table, previousSweepValue, e, 0, node, nodeL, row) == 0 &&
                   geometry_->distance(node, node + nc) >= constants_.tieLineLengthHigh &&
                   solveLastGamma(table, previousSweepValue, e, pair, triangle, kSideWeight, kSideTolerance, row) >=
                       0 &&
                   recordTieLineLength(pair) > edgeLength) {
            restart = 1;
            fromEdge = false;
        }
        // All three buffers are filled again, because a solveLastGamma whose result was turned
        // down has already changed them. The edge joins two phases in equilibrium, so its ends
        // give the first K-values.
        if (fromEdge) {
            for (int c = 0; c < nc; ++c) {
                pairK[c] = xi[c] / xh[c];
                midpoint[c] = 0.5 * (xh[c] + xi[c]);
            }
            double thirdWeight = 0.0;
            if (geometry_->stepBeyondEdge(xh, xi, xt, xh, xi, midpoint, constants_.initialSideStep, 0, thirdWeight,
                                          trial) < 0)
                return -1;
        }
        // The outcome is judged by the nodes stored, counted below, not by the returned value.
        traceSide(table, row, sweepValue, e, pair, triangle, kSideWeight, constants_.initialSideStep, restart);

        // The tie-line at the edge itself.
        const int stored = tableSet_->countNodes(table, sweepValue, e, row);
        double offset = kEdgeOffset;
        if (mode != 0) {
            if (e == kSideGO || stored <= 0) continue;
            offset = kEdgeOffsetAfterCut;
        }
        // The last stored node supplies the ratios when there is one; otherwise they come from the
        // triangle's two vertices.
        if (stored > 0 && tableSet_->getNode(table, sweepValue, e, stored - 1, node, nodeL, row) == 0) {
            for (int c = 0; c < nc; ++c) pairK[c] = node[nc + c] / node[c];
        } else {
            for (int c = 0; c < nc; ++c) pairK[c] = xi[c] / xh[c];
        }
        // The weights still add up to 1: an offset of 0.001 gives 0.5005, 0.5005 and -0.001, a
        // feed just outside the triangle.
        for (int c = 0; c < nc; ++c) trial[c] = 0.5 * (1.0 + offset) * (xh[c] + xi[c]) - offset * xt[c];
        setComposition(record_, nc, trial);
        int ssi = 0, newton = 0;
        // A failed flash leaves this side without an edge tie-line and goes on to the next side.
        if (flashPair(pair, kEdgeFlashTolerance, ssi, newton) != 0) continue;
        copyTieLine(record_, pair, nc, edge);
        // The node is filed under the middle of the tie-line found, not under the shifted feed
        // that was flashed.
        for (int c = 0; c < nc; ++c) edge[2 * nc + c] = 0.5 * (edge[c] + edge[nc + c]);
        tableSet_->addNode(table, sweepValue, e, sideParameter(triangle, pair, edge + 2 * nc), edge, row);
    }
    return 0;
}
