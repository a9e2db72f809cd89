/*
 * Finds the phase state of one cell from tables of tie-triangles and tie-lines kept per pressure
 * row. lookup stores the cell row in cellRow_ and calls identifyPhaseState, which brackets the
 * pressure, finds the nearest tie-triangle and then tests the three-phase region, the triangle's
 * sides and the single phases in turn. findTieSimplex and findEdgeTieLine leave their results in
 * barycentric_, bestSimplex_, edgeTieLines_ and edgeFractions_, and writePhaseState copies these
 * into the row, so the searches must come before the write. A composition that no table covers is
 * answered by loading tables once, or by tabulating a new one with tabulateComposition.
 */
#include "CSAT/CSAT_MultiPhase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <string>

#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Lower bound put on each overall component in lookup. The components are not rescaled afterwards,
// so their sum can slightly exceed that of the row.
constexpr double kSmallestComponent = 1e-10;
constexpr double kNoDistance = 1e15;
// Interpolated row values are compared scaled by this factor.
constexpr double kRowValueShare = 0.999;
// Edge tie-lines nearer z than this count as passing through it.
constexpr double kOnTieLine = 1e-12;
// A near-critical side tie-line (shorter than this) next to a water-rich z
// (component 2 above the second constant) is left unresolved.
constexpr double kShortEdgeTieLine = 0.05;
constexpr double kWaterRich = 0.98;
// Share of the way from row value 0 to row value 1 at which the walk along a row's entries ends.
// With values 300 and 400 the walk ends at the entry nearest 399.
constexpr double kEdgeWalkShare = 0.99;
// Start value for two barycentric weights that may never be computed. The third weight is then 1 -
// 20 - 20 = -39, so a test for a positive third weight fails.
constexpr double kNoBarycentric = 20.0;
constexpr int kPrecisionFlashFailed = 11;
// Stands for the distance of a tie-line that could not be read. It loses against every finite
// distance, and chooseSinglePhase also uses it as the start value of its minimum.
constexpr double kUnreadable = std::numeric_limits<double>::infinity();

// Maps a pair of different phases to its side index: 0 and 1 give 0, 0 and 2 give 1, 1 and 2 give
// 2. The order of the pair does not matter for the index, but tie-line ends are stored as a first,
// then b.
int sideOf(int a, int b) { return a + b - 1; }

}  // namespace

// Builds the tables first, because the table list, the geometry helper and the grid limits are all
// taken from them. The work arrays get their full size here, so the searches reuse them instead of
// allocating. They are shared by the methods, so one object cannot serve two lookups at the same
// time.
CSAT_MultiPhase::CSAT_MultiPhase(int nc, CsatSettings settings, TieSimplexFlash* owner)
    : loadTablesOnMiss_(settings.multiPhaseItem11), nc_(nc)
{
    tieSimplexTables_ = std::make_unique<TieSimplexTables>(settings, owner);
    tieSimplexTables_->getParts(tableList_, simplexGeometry_);
    const TieSimplexGrid& grid = tieSimplexTables_->grid();
    pressureNodeCount_ = grid.pressureRows;
    temperatureMax_ = grid.temperatureMax;
    temperatureMin_ = grid.temperatureMin;
    pressureMax_ = grid.pressureMax;
    pressureMin_ = grid.pressureMin;
    searchTolerance_ = settings.csatItem7;
    vertexTolerance_ = settings.multiPhaseItem8;
    defaultVertexTolerance_ = settings.multiPhaseItem8;
    overallComposition_.assign(sz(nc), 0.0);
    bestSimplex_.assign(sz(3 * nc), 0.0);
    for (std::vector<double>& e : edgeTieLines_) e.assign(sz(2 * nc), 0.0);
    lowerSimplex_.assign(sz(3 * nc), 0.0);
    upperSimplex_.assign(sz(3 * nc), 0.0);
    for (std::vector<double>& c : candidate_) c.assign(sz(2 * nc), 0.0);
    projection_.assign(sz(nc), 0.0);
    kValues_.assign(sz(2 * nc), 0.0);
    sideNode_.assign(sz(3 * nc), 0.0);
    vertexData_.assign(sz(3 * nc), 0.0);
    savedEntries_.assign(sz(nc + 2), ADscalar());
    savedRow_.assign(sz(GlobalCounts::propertyCount), ADscalar());
}

// Saves the table list on destruction. The body runs before the members are destroyed, so
// tieSimplexTables_ still exists at this point.
CSAT_MultiPhase::~CSAT_MultiPhase() { tableList_->save(); }

// Writes two text files per table into the working directory and replaces existing ones. Numbers
// in the file names start at 1, so table 0 goes to SIDE_TLS_1.txt and CRIT_LOCUS_1.txt. Returns
// the number of tables.
int CSAT_MultiPhase::writeTextTables() const
{
    const TieSimplexGrid& grid = tieSimplexTables_->grid();
    const int tables = tableList_->tableCount();
    for (int t = 0; t < tables; ++t) {
        const std::string number = std::to_string(t + 1) + ".txt";
        const std::string sides = "SIDE_TLS_" + number;
        std::ofstream sideFile(sides, std::ios_base::out | std::ios_base::trunc);
        tableList_->writeSideTieLines(sideFile, t, grid.pressureMin, grid.pressureStep);
        closeWrittenFile(sideFile, sides);
        const std::string locus = "CRIT_LOCUS_" + number;
        std::ofstream locusFile(locus, std::ios_base::out | std::ios_base::trunc);
        tableList_->writeCriticalLocus(locusFile, t, grid.pressureMin, grid.pressureStep);
        closeWrittenFile(locusFile, locus);
    }
    return tables;
}

// Sets how near to a vertex or edge z must be for a precision flash. Zero, a negative value or NaN
// brings back the tolerance from the settings.
int CSAT_MultiPhase::setValueOrDefault(double x)
{
    vertexTolerance_ = x > 0.0 ? x : defaultVertexTolerance_;
    return 0;
}

// The row must stay valid for the whole call, since the searches reach it through cellRow_, and
// deferFlag must not be null. PRES, TEMP and the ZC entries are put back at the end, while the
// phase amounts and compositions written by writePhaseState remain as the answer.
int CSAT_MultiPhase::lookup(ADscalar* row, const int* deferFlag)
{
    cellRow_ = row;
    for (int i = 0; i < nc_; ++i) overallComposition_[sz(i)] = std::max(kSmallestComponent, row[L::ZC + i].value);
    const double T = row[L::TEMP].value;
    // The negated range test also rejects a NaN temperature, which a plain comparison with the two
    // limits would let through. The pressure test below works the same way.
    if (!(temperatureMin_ <= T && T <= temperatureMax_)) {
        Logger::instance().channel(kBriefLevel) << "In CSAT T = " << T << " is out of range\n";
        return kLookupFailed;
    }
    const double P = row[L::PRES].value;
    if (!(pressureMin_ <= P && P <= pressureMax_)) {
        Logger::instance().channel(kBriefLevel) << "In CSAT P = " << P << " is out of range\n";
        return kLookupFailed;
    }
    // The table operations read the temperature in PRES and the pressure in
    // TEMP.  The caller's entries (and the ZC entries, which the precision
    // flashes overwrite) come back whole, derivatives included.
    savedEntries_[0] = row[L::PRES];
    savedEntries_[1] = row[L::TEMP];
    for (int i = 0; i < nc_; ++i) savedEntries_[sz(i + 2)] = row[L::ZC + i];
    row[L::PRES] = T;
    row[L::TEMP] = P;
    const int code = identifyPhaseState(overallComposition_.data(), P, T, *deferFlag);
    row[L::PRES] = savedEntries_[0];
    row[L::TEMP] = savedEntries_[1];
    for (int i = 0; i < nc_; ++i) row[L::ZC + i] = savedEntries_[sz(i + 2)];
    return code;
}

// Finds the two pressure rows around P and the weight a of the upper one, for evenly spaced rows.
// With 5 rows from 100 to 500, P = 250 gives i0 = 1, i1 = 2 and a = 0.5. At the top limit both
// indices are the last row and a is 0; outside the limits the nearest end row is used for both.
void CSAT_MultiPhase::pressureBracket(double P, int& i0, int& i1, double& a) const
{
    const int last = pressureNodeCount_ - 1;
    a = 0.0;
    if (P < pressureMin_ || last < 1) {
        i0 = i1 = 0;
        return;
    }
    if (P > pressureMax_) {
        i0 = i1 = last;
        return;
    }
    const double dP = (pressureMax_ - pressureMin_) / last;
    i0 = std::min(static_cast<int>((P - pressureMin_) / dP), last);
    i1 = std::min(i0 + 1, last);
    a = ((P - pressureMin_) - i0 * dP) / dP;
}

// Reads one column at both pressure rows and interpolates linearly. The return codes are not
// looked at, so the start values of 0.0 stand for a value that a read leaves unset.
double CSAT_MultiPhase::rowValueAt(int table, int col, int i0, int i1, double a)
{
    double v0 = 0.0, v1 = 0.0;
    tableList_->rowValue(table, 0, col, 0.0, v0, i0);
    tableList_->rowValue(table, 0, col, 0.0, v1, i1);
    return v0 + a * (v1 - v0);
}

// Returns the distance of z from the line through a stored pair of compositions. tau is the weight
// of the first end: 1 at the first composition, 0 at the second, and outside 0 to 1 when z
// projects beyond an end. projection_ is overwritten by each call.
double CSAT_MultiPhase::lineDistance(const double* tieLine, const double* z, double& tau)
{
    return simplexGeometry_->projectOntoLine(tieLine, tieLine + nc_, z, tau, projection_.data());
}

int CSAT_MultiPhase::identifyPhaseState(const double* z, double P, double T, int deferFlag)
{
    int i0 = 0, i1 = 0;
    double a = 0.0;
    pressureBracket(P, i0, i1, a);
    int t = findTieSimplex(z, T, i0, i1, a, deferFlag);
    if (t < 0) {
        // The first miss loads the stored tables and clears the flag, and later misses tabulate
        // instead. If the loaded tables do not cover z either, this lookup fails, and the next
        // miss goes on to tabulation.
        if (loadTablesOnMiss_ != 0) {
            tableList_->load();
            for (int k = 0; k < tableList_->tableCount(); ++k) tableList_->buildSegments(k);
            loadTablesOnMiss_ = 0;
        } else if (tabulateComposition(z) < 0) {
            return kLookupFailed;
        }
        // The search has to be repeated even after tabulation, because tabulateComposition runs
        // its own searches and leaves their barycentric_ and bestSimplex_ behind.
        t = findTieSimplex(z, T, i0, i1, a, deferFlag);
        if (t < 0) return kLookupFailed;
    }
    // Column 0 bounds the three-phase region in temperature, and columns 1 to 3 bound the
    // tie-lines of sides 0 to 2. A value that is not positive switches off the tests that rely on
    // it.
    const double theta0 = rowValueAt(t, 0, i0, i1, a);
    const double theta1 = rowValueAt(t, 1, i0, i1, a);
    const double theta2 = rowValueAt(t, 2, i0, i1, a);
    const double theta3 = rowValueAt(t, 3, i0, i1, a);
    const double hi = kRowValueShare * std::max(theta2, theta3);
    const double lo = kRowValueShare * std::min(theta2, theta3);
    if (hi <= T && hi > 0.0) return chooseSinglePhase(t, i0, i1, a, z);
    double distance = 0.0;
    // Between the two limits just one of the sides 0-2 and 1-2 still has tie-lines, namely the one
    // with the larger limit. With theta2 = 400, theta3 = 380 and T = 395, hi is 399.6 and lo is
    // 379.62, so side 1 (phases 0 and 2) is searched.
    if (lo <= T && lo > 0.0) {
        const int k = theta3 < theta2 ? 1 : 2;
        const int r = findEdgeTieLine(k == 1 ? 0 : 1, 2, t, i0, i1, a, T, z, deferFlag, false, distance);
        if (r == kLookupUnresolvedEdge) return r;
        if (r == kPrecisionFlashFailed || r < 0) return chooseSinglePhase(t, i0, i1, a, z);
        const double f = edgeFractions_[k][0];
        if (0.0 < f && f < 1.0) {
            const int s = chooseSinglePhase(t, i0, i1, a, z);
            writePhaseState(s + 4, s, 2, k);
            return s + 4;
        }
        return chooseSinglePhase(t, i0, i1, a, z);
    }
    // The bounds are strict, so z on an edge or at a vertex is not taken as three-phase here.
    const bool inside = barycentric_[0] > 0.0 && barycentric_[0] < 1.0 && barycentric_[1] > 0.0 &&
                        barycentric_[1] < 1.0 && barycentric_[2] > 0.0 && barycentric_[2] < 1.0;
    if ((theta0 < 0.0 || T < theta0) && inside) {
        writePhaseState(kLookupThreePhases);
        return kLookupThreePhases;
    }
    // Above theta0 the triangle has given way to separate two-phase regions. The last tie-line of
    // side 0 divides them: a positive weight of vertex 2 puts z beyond that line, where sides 1
    // and 2 apply. Above the limit of side 0 those two are searched without this test.
    if (0.0 < theta0 && theta0 < T) {
        double b1 = kNoBarycentric, b2 = kNoBarycentric;
        if (T < kRowValueShare * theta1 &&
            findEdgeTieLine(0, 1, t, i0, i1, a, T, z, deferFlag, true, distance) == 0) {
            const double* e = edgeTieLines_[0].data();
            simplexGeometry_->barycentric(e, e + nc_, bestSimplex_.data() + 2 * nc_, z, b1, b2);
        }
        if (1.0 - b1 - b2 > 0.0 || kRowValueShare * theta1 < T) {
            double rho1 = 0.0, rho2 = 0.0;
            const int r1 = findEdgeTieLine(0, 2, t, i0, i1, a, T, z, deferFlag, false, rho1);
            if (r1 == kLookupUnresolvedEdge) return r1;
            // z practically lies on a tie-line of this side and between its ends, so the other
            // side need not be searched.
            if (r1 != kPrecisionFlashFailed && r1 >= 0 && rho1 < kOnTieLine && 0.0 < edgeFractions_[1][0] &&
                edgeFractions_[1][0] < 1.0) {
                const int s = chooseSinglePhase(t, i0, i1, a, z);
                writePhaseState(s + 4, s, 2, 1);
                return s + 4;
            }
            const int r2 = findEdgeTieLine(1, 2, t, i0, i1, a, T, z, deferFlag, false, rho2);
            if (r2 == kLookupUnresolvedEdge) return r2;
            if (r2 != kPrecisionFlashFailed && r2 >= 0 && rho2 < kOnTieLine && 0.0 < edgeFractions_[2][0] &&
                edgeFractions_[2][0] < 1.0) {
                const int s = chooseSinglePhase(t, i0, i1, a, z);
                writePhaseState(s + 4, s, 2, 2);
                return s + 4;
            }
            // A side without tie-lines (-1) cannot answer either.
            const bool none1 = r1 == kPrecisionFlashFailed || r1 < 0;
            const bool none2 = r2 == kPrecisionFlashFailed || r2 < 0;
            if (none1 && none2) return chooseSinglePhase(t, i0, i1, a, z);
            // When neither line passes through z, the nearer side decides and a tie goes to side
            // 2. A side without an answer leaves the choice to the other one.
            if (!none2 && (none1 || rho2 <= rho1)) {
                if (0.0 < edgeFractions_[2][0] && edgeFractions_[2][0] < 1.0) {
                    writePhaseState(5, 1, 2, 2);
                    return 5;
                }
                // A second fraction above 1 means the first is negative: z lies past the phase 2
                // end of the tie-line and is single phase 2.
                if (edgeFractions_[2][1] > 1.0) {
                    writePhaseState(2);
                    return 2;
                }
            } else {
                if (0.0 < edgeFractions_[1][0] && edgeFractions_[1][0] < 1.0) {
                    writePhaseState(4, 0, 2, 1);
                    return 4;
                }
                if (edgeFractions_[1][1] > 1.0) {
                    writePhaseState(2);
                    return 2;
                }
            }
            return chooseSinglePhase(t, i0, i1, a, z);
        }
    }
    selectEdges(barycentric_[0], barycentric_[1]);
    const int listed = edgeList_[0];
    bool answered[2] = {false, false};
    int n = 0;
    for (int e = 0; e < listed; ++e) {
        const int pa = edgeList_[1 + 2 * e];
        const int pb = edgeList_[2 + 2 * e];
        const int k = sideOf(pa, pb);
        const int r = findEdgeTieLine(pa, pb, t, i0, i1, a, T, z, deferFlag, false, distance);
        if (r == kLookupUnresolvedEdge) return r;
        if (r < 0) continue;  // a side without tie-lines has no fractions
        answered[e] = true;
        ++n;
        if (0.0 < edgeFractions_[k][0] && edgeFractions_[k][0] < 1.0) {
            writePhaseState(pa + pb + 2, pa, pb, k);
            return pa + pb + 2;
        }
    }
    // No listed edge holds z between its ends: the phase that every edge
    // with tie-lines leans to, else one other than their shared vertex.
    int counts[3] = {0, 0, 0};
    for (int e = 0; e < listed; ++e) {
        if (!answered[e]) continue;
        const int pa = edgeList_[1 + 2 * e];
        const int pb = edgeList_[2 + 2 * e];
        const int k = sideOf(pa, pb);
        if (edgeFractions_[k][0] > 0.0) ++counts[pa];
        if (edgeFractions_[k][1] > 0.0) ++counts[pb];
    }
    int p = -1;
    for (int q = 0; q < 3; ++q)
        if (counts[q] == n) p = q;
    if (p < 0) {
        // With two listed edges the four vertex numbers add up to 3 plus the shared vertex, which
        // is thus counted twice. For edges 0-1 and 1-2 the sum is 4, so m = 1.
        const int m = edgeList_[1] + edgeList_[2] + edgeList_[3] + edgeList_[4] - 3;
        for (int q = 0; q < 3; ++q)
            if (counts[q] != 0 && m != q) p = q;
    }
    if (p < 0) return kLookupFailed;
    writePhaseState(p);
    return p;
}

// Returns the table whose tie-triangle, interpolated to T and the pressure, lies nearest to z, or
// -1 if none is within searchTolerance_. barycentric_ and bestSimplex_ then hold the weights and
// vertices of the winner and are used by the later steps. A nonzero deferFlag skips the precision
// flash but still returns the table.
int CSAT_MultiPhase::findTieSimplex(const double* z, double T, int i0, int i1, double a, int deferFlag)
{
    const int nc = nc_;
    double best = kNoDistance;
    int found = -1;
    const double* nearest = nullptr;
    for (int t = 0; t < tableList_->tableCount(); ++t) {
        if (tableList_->interpolateNode(t, T, kTieTriangleKind, -1.0, nearest, lowerSimplex_.data(), i0) != kTableOk ||
            tableList_->interpolateNode(t, T, kTieTriangleKind, -1.0, nearest, upperSimplex_.data(), i1) != kTableOk)
            continue;
        double* S = lowerSimplex_.data();
        // Blends in place, so lowerSimplex_ holds the triangle at the wanted pressure from here
        // on. The winner is copied out because the next table overwrites this array.
        for (int k = 0; k < 3 * nc; ++k) S[k] += a * (upperSimplex_[sz(k)] - S[k]);
        double b1 = 0.0, b2 = 0.0, d = 0.0;
        simplexGeometry_->projectOntoTriangle(S, S + nc, S + 2 * nc, z, b1, b2, projection_.data(), d);
        // The strict comparison keeps the lower table index on equal distances and never accepts a
        // NaN distance.
        if (d < best) {
            best = d;
            found = t;
            barycentric_[0] = b1;
            barycentric_[1] = b2;
            barycentric_[2] = 1.0 - b1 - b2;
            std::copy(S, S + 3 * nc, bestSimplex_.begin());
        }
    }
    if (found < 0 || !(best <= searchTolerance_)) return -1;
    double theta0Lower = 0.0, theta0Upper = 0.0;
    tableList_->rowValue(found, 0, 0, 0.0, theta0Lower, i0);
    tableList_->rowValue(found, 0, 0, 0.0, theta0Upper, i1);
    // Opposite signs mean that the three-phase limit is present in one pressure row and absent in
    // the other. A value interpolated between them would have no meaning, so the table is refused.
    if (theta0Lower * theta0Upper < 0.0) {
        Logger::instance().channel(kErrorLevel) << "Incomplete tabulation: increase p_max\n";
        return -1;
    }
    const double e = theta0Lower + a * (theta0Upper - theta0Lower);
    // At or above the limit the three-phase answer is ruled out, so refining the triangle would
    // gain nothing.
    if (0.0 <= e && e <= T) return found;
    // On an edge or at a vertex of the tie-triangle the precision flash
    // settles it.
    const double* S = bestSimplex_.data();
    static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    bool onBoundary = false;
    for (const auto& pair : kPairs) {
        double tau = 0.0;
        const double d = simplexGeometry_->projectOntoLine(S + pair[0] * nc, S + pair[1] * nc, z, tau,
                                                           projection_.data());
        // tau strictly between 0 and 1 keeps this test to the edge itself. Points near an end of
        // it are caught by the vertex test below.
        if (d < vertexTolerance_ && 0.0 < tau && tau < 1.0) onBoundary = true;
    }
    for (int p = 0; p < 3 && !onBoundary; ++p)
        if (simplexGeometry_->distance(z, S + p * nc) < vertexTolerance_) onBoundary = true;
    if (!onBoundary || deferFlag != 0) return found;
    // The flash starts from ratios to phase 0: the first nc entries belong to phase 1, the next nc
    // to phase 2.
    for (int p = 1; p < 3; ++p)
        for (int i = 0; i < nc; ++i) kValues_[sz((p - 1) * nc + i)] = S[p * nc + i] / S[i];
    int ssi = 0, newton = 0;
    double error = 0.0;
    tieSimplexTables_->precisionFlash(cellRow_, 3, -1, T, z, kValues_.data(), barycentric_, bestSimplex_.data(), ssi,
                                      newton, error);
    return found;
}

int CSAT_MultiPhase::segmentTieLine(int table, int k, int j, double T, double weight, int i0, int i1, double* out)
{
    return tableList_->interpolateSegmentNode(table, k, j, T, weight, i0, i1, out);
}

// Interpolates the tie-line of side a-b through or nearest to z and leaves it in edgeTieLines_ and
// its phase fractions in edgeFractions_. Returns 0 on success, -1 if the side has no usable
// tie-lines, kPrecisionFlashFailed if the flash failed, and kLookupUnresolvedEdge if the caller
// must settle z. In fill mode just the last tie-line of the segment is read, and distance and
// fractions stay as they were.
int CSAT_MultiPhase::findEdgeTieLine(int a, int b, int table, int i0, int i1, double weight, double T,
                                     const double* z, int deferFlag, bool fillMode, double& distance)
{
    const int nc = nc_;
    const int k = sideOf(a, b);
    double* tieLine = edgeTieLines_[k].data();
    if (tableList_->selectSegment(table, i0, i1, T, k) != kTableOk) return -1;
    const int n = tableList_->segmentSize();
    if (n == 0) return -1;
    if (fillMode) return segmentTieLine(table, k, n - 1, T, weight, i0, i1, tieLine) == kTableOk ? 0 : -1;
    double* first = candidate_[0].data();
    double* second = candidate_[1].data();
    double* probe = candidate_[2].data();
    double tau = 0.0;
    // Distance of z from line j of the segment (+inf when it cannot be read).
    const auto lineAt = [&](int j, double* out) -> double {
        if (segmentTieLine(table, k, j, T, weight, i0, i1, out) != kTableOk) return kUnreadable;
        return lineDistance(out, z, tau);
    };
    int chosen = 0;
    double g = 0.0;
    if (n == 1) {
        g = lineAt(0, first);
    } else {
        int l = 0, e = n - 1;
        while (e - l > 1) {
            const int u = (l + e) / 2;
            if (lineAt(u, probe) < lineAt(u + 1, probe)) e = u;
            else l = u;
        }
        const double dl = lineAt(l, probe);
        const double de = lineAt(e, probe);
        chosen = dl <= de ? l : e;
        g = lineAt(chosen, first);
    }
    // The neighbour on z's side of the nearer line.
    int neighbour = chosen;
    if (n >= 2) {
        double b1 = 0.0, b2 = 0.0;
        simplexGeometry_->barycentric(first, first + nc, bestSimplex_.data() + (3 - a - b) * nc, z, b1, b2);
        // The remaining weight belongs to the vertex opposite this side. Positive means z lies
        // towards that vertex, where the higher line indices are. At either end of the segment
        // there is no neighbour and the line is blended with itself.
        if (1.0 - b1 - b2 > 0.0) {
            if (chosen < n - 1) neighbour = chosen + 1;
        } else if (chosen > 0) {
            neighbour = chosen - 1;
        }
    }
    double h = g;
    if (neighbour != chosen) h = lineAt(neighbour, second);
    else std::copy(first, first + 2 * nc, second);
    // The nearer line weighs more; z on the line itself takes that line.
    const double w = g + h > 0.0 ? g / (g + h) : 0.0;
    for (int i = 0; i < 2 * nc; ++i) tieLine[i] = w * second[i] + (1.0 - w) * first[i];
    distance = lineDistance(tieLine, z, tau);
    edgeFractions_[k][0] = tau;
    edgeFractions_[k][1] = 1.0 - tau;
    if ((k == 1 || k == 2) && simplexGeometry_->distance(tieLine, tieLine + nc) < kShortEdgeTieLine &&
        z[2] > kWaterRich)
        return kLookupUnresolvedEdge;
    // Away from both ends the interpolated line is good enough. Near an end a small error could
    // flip z between one and two phases, so the flash decides, or the caller does if deferFlag is
    // set.
    if (simplexGeometry_->distance(z, tieLine) >= vertexTolerance_ &&
        simplexGeometry_->distance(z, tieLine + nc) >= vertexTolerance_)
        return 0;
    if (deferFlag != 0) return kLookupUnresolvedEdge;
    // Start ratios for the flash are second end over first end, matching the order in which the
    // tie-line is stored.
    for (int i = 0; i < nc; ++i) kValues_[sz(i)] = tieLine[nc + i] / tieLine[i];
    int ssi = 0, newton = 0;
    double error = 0.0;
    return tieSimplexTables_->precisionFlash(cellRow_, 2, k, T, z, kValues_.data(), edgeFractions_[k], tieLine, ssi,
                                             newton, error) == kPrecisionFlashFailed
               ? kPrecisionFlashFailed
               : 0;
}

// Gives the entries of one pressure row that lie between its first two row values, stopping just
// short of the second one.
void CSAT_MultiPhase::edgeEntryRange(int table, int row, int& first, int& last)
{
    double theta0 = 0.0, theta1 = 0.0;
    tableList_->rowValue(table, 0, 0, 0.0, theta0, row);
    tableList_->rowValue(table, 0, 1, 0.0, theta1, row);
    tableList_->nearestTieTriangle(table, theta0, first, row);
    tableList_->nearestTieTriangle(table, theta0 + kEdgeWalkShare * (theta1 - theta0), last, row);
}

// Takes the last GO tie-line of each entry in row "from", matches it with one at the same sweep
// value in row "to", and blends the two to the cell's pressure. The best pair is passed in and
// out, so a second call with the rows exchanged continues the same minimum.
void CSAT_MultiPhase::walkEdgeTieLines(int table, int from, int to, int lowerRow, double a, const double* z,
                                       double& bestTau, double& bestDistance)
{
    const int nc = nc_;
    const CompositionTable* data = tableList_->table(table);
    if (data == nullptr) return;
    const TableRow& row = data->rows[sz(from)];
    int first = 0, last = 0, otherFirst = 0, otherLast = 0;
    edgeEntryRange(table, from, first, last);
    edgeEntryRange(table, to, otherFirst, otherLast);
    double* tieLine = candidate_[0].data();
    for (int j = first; j <= last && j < static_cast<int>(row.nodes.size()); ++j) {
        const SideTieLines& go = row.nodes[sz(j)].sides[kSideGO];
        if (go.nodes.empty()) continue;
        const std::vector<double>& own = go.nodes.back();
        const double* matched = nullptr;
        if (tableList_->interpolateEdgeTieLine(table, to, otherFirst, otherLast, row.sweepValues[sz(j)], matched) !=
            kTableOk)
            continue;
        // Blend towards the upper row with the pressure weight.
        const double* lower = from == lowerRow ? own.data() : matched;
        const double* upper = from == lowerRow ? matched : own.data();
        for (int i = 0; i < 2 * nc; ++i) tieLine[i] = lower[i] + a * (upper[i] - lower[i]);
        double tau = 0.0;
        const double d = lineDistance(tieLine, z, tau);
        if (d < bestDistance) {
            bestDistance = d;
            bestTau = tau;
        }
    }
}

// Picks phase 0 or 1, never 2, writes it into the row and returns it. It relies on barycentric_
// from the last findTieSimplex call. Callers that find two phases write their state afterwards,
// which replaces the phase amounts set here.
int CSAT_MultiPhase::chooseSinglePhase(int table, int i0, int i1, double a, const double* z)
{
    int s = barycentric_[0] <= barycentric_[1] ? 1 : 0;
    // With no positive weight for vertex 2, z lies on or beyond edge 0-1, and comparing two
    // weights is too coarse. The nearest GO tie-line then decides by the end that z is closer to.
    if (!(barycentric_[2] > 0.0)) {
        double bestTau = 0.0, bestDistance = kUnreadable;
        walkEdgeTieLines(table, i0, i1, i0, a, z, bestTau, bestDistance);
        if (i0 != i1) walkEdgeTieLines(table, i1, i0, i0, a, z, bestTau, bestDistance);
        // Without a GO tie-line the barycentric rule stands.
        if (bestDistance < kUnreadable) s = bestTau <= 0.5 ? 1 : 0;
    }
    writePhaseState(s);
    return s;
}

// Lists the edges to search for a z outside the triangle. One negative weight selects the edge
// opposite that vertex: (0.7, 0.6, -0.3) gives edge 0-1. Two negative weights select both edges
// through the positive vertex: (1.4, -0.1, -0.3) gives 0-1 and 0-2. edgeList_[0] holds the number
// of edges, followed by their vertex pairs.
void CSAT_MultiPhase::selectEdges(double b0, double b1)
{
    const double b[3] = {b0, b1, 1.0 - b0 - b1};
    static constexpr int kOpposite[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    static constexpr int kThrough[3][4] = {{0, 1, 0, 2}, {0, 1, 1, 2}, {0, 2, 1, 2}};
    int negatives = 0, negative = -1, positive = -1;
    for (int i = 0; i < 3; ++i) {
        if (b[i] < 0.0) {
            ++negatives;
            if (negative < 0) negative = i;
        } else if (b[i] > 0.0 && positive < 0) {
            positive = i;
        }
    }
    edgeList_[0] = negatives;
    if (negatives == 1) {
        edgeList_[1] = kOpposite[negative][0];
        edgeList_[2] = kOpposite[negative][1];
        edgeList_[3] = edgeList_[4] = 0;
        return;
    }
    if (positive < 0) positive = 0;
    for (int e = 0; e < 4; ++e) edgeList_[1 + e] = kThrough[positive][e];
}

// Codes 0 to 2 are single phases, and codes 3 to 5 are pairs with code = a + b + 2, for which a, b
// and the side k must be given. Any other code apart from kLookupThreePhases leaves the row
// unchanged. Compositions of absent phases are not cleared, so readers must go by the NU entries.
void CSAT_MultiPhase::writePhaseState(int code, int a, int b, int k)
{
    ADscalar* row = cellRow_;
    const int nc = nc_;
    if (code >= 0 && code <= 2) {
        for (int p = 0; p < 3; ++p) row[L::NU + p] = 0.0;
        row[L::NU + code] = 1.0;
        // A single phase has the overall composition, taken from the row's ZC entries with their
        // derivatives.
        for (int i = 0; i < nc; ++i) row[L::XCP + code * nc + i] = row[L::ZC + i];
        return;
    }
    if (code == kLookupThreePhases) {
        for (int p = 0; p < 3; ++p) {
            row[L::NU + p] = barycentric_[p];
            for (int i = 0; i < nc; ++i) row[L::XCP + p * nc + i] = bestSimplex_[sz(p * nc + i)];
        }
        return;
    }
    if (code >= 3 && code <= 5) {
        row[L::NU + a] = edgeFractions_[k][0];
        row[L::NU + b] = edgeFractions_[k][1];
        row[L::NU + (3 - a - b)] = 0.0;
        const std::vector<double>& e = edgeTieLines_[k];
        for (int i = 0; i < nc; ++i) {
            row[L::XCP + a * nc + i] = e[sz(i)];
            row[L::XCP + b * nc + i] = e[sz(nc + i)];
        }
    }
}

// Adds a table for z, sorts its side tie-lines between the GW and OW sides, records where each
// side ends and builds the segments. The order matters: the moves change which entries are empty,
// and both later steps depend on that.
int CSAT_MultiPhase::tabulateComposition(const double* z)
{
    const int nc = nc_;
    ADscalar* row = cellRow_;
    const int width = static_cast<int>(savedRow_.size());
    for (int c = 0; c < width; ++c) savedRow_[sz(c)] = row[c];
    if (tieSimplexTables_->parameterize(row, z) < 0) return -1;
    for (int c = 0; c < width; ++c) row[c] = savedRow_[sz(c)];
    // The new table keeps its own index: the searches below find other
    // tables, and the counts, fetches and moves stay on this one.
    const int newTable = tableList_->tableCount() - 1;
    const CompositionTable* table = tableList_->table(newTable);
    // Side, phase at which the walk stops, and the side a tie-line moves to.
    static constexpr int kWalks[2][3] = {{kSideGW, 0, kSideOW}, {kSideOW, 1, kSideGW}};
    for (int ip = 0; ip < pressureNodeCount_; ++ip) {
        double theta0 = 0.0;
        tableList_->rowValue(newTable, 0, 0, 0.0, theta0, ip);
        // A row whose first value is not positive has no limit to start from, so its side
        // tie-lines stay where they are.
        if (!(theta0 > 0.0)) continue;
        int j0 = 0;
        tableList_->nearestTieTriangle(newTable, theta0, j0, ip);
        const TableRow& r = table->rows[sz(ip)];
        for (int j = j0 + 1; j < static_cast<int>(r.nodes.size()); ++j) {
            const double Tj = r.sweepValues[sz(j)];
            std::copy(r.nodes[sz(j)].values.begin(), r.nodes[sz(j)].values.end(), vertexData_.begin());
            const double* S = vertexData_.data();
            for (const auto& walk : kWalks) {
                const int k = walk[0];
                // Works from the last tie-line inwards. Each successful move takes the last one
                // off this side, so the next round looks at a new one. The loop ends when the side
                // is empty, the phase at the stop is reached, or a search or move fails.
                for (;;) {
                    const SideTieLines& side = r.nodes[sz(j)].sides[sz(k)];
                    const int count = static_cast<int>(side.nodes.size());
                    if (count == 0) break;
                    std::copy(side.nodes.back().begin(), side.nodes.back().end(), sideNode_.begin());
                    const double* third = sideNode_.data() + 2 * nc;
                    // Row ip is passed as both pressure rows with weight 0, so the search sees
                    // this row's own values without blending.
                    const int found = findTieSimplex(third, Tj, ip, ip, 0.0, 0);
                    if (found < 0) break;
                    const int s = chooseSinglePhase(found, ip, ip, 0.0, third);
                    if (s == walk[1]) break;
                    double b1 = 0.0, b2 = 0.0;
                    // Phase s comes second in the argument list, so the remaining weight 1 - b1 -
                    // b2 handed to moveSideNode is that of the other phase, 1 - s.
                    simplexGeometry_->barycentric(S + 2 * nc, S + s * nc, S + (1 - s) * nc, third, b1, b2);
                    if (tableList_->moveSideNode(newTable, j, count - 1, k, walk[2], 1.0 - b1 - b2, ip) != kTableOk)
                        break;
                }
            }
        }
    }
    // The walk wrote single-phase answers into the row.
    for (int c = 0; c < width; ++c) row[c] = savedRow_[sz(c)];
    LogChannel& summary = Logger::instance().channel(kAllLevel);
    for (int ip = 0; ip < pressureNodeCount_; ++ip) {
        summary << "ip = " << ip << ", T_disp = ";
        const TableRow& r = table->rows[sz(ip)];
        const int entries = static_cast<int>(r.nodes.size());
        for (int j = 1; j < entries; ++j) {
            for (int l = 0; l < kSideCount; ++l) {
                const bool here = !r.nodes[sz(j)].sides[sz(l)].nodes.empty();
                const bool before = !r.nodes[sz(j - 1)].sides[sz(l)].nodes.empty();
                double unused = 0.0;
                // The last entry with tie-lines marks the end of a side. If a side has lines at
                // 350 and none at the next entry, 350 goes to column l + 1, which
                // identifyPhaseState later reads as theta1 to theta3. A side still filled at the
                // last entry gets that entry's value.
                if (!here && before) {
                    tableList_->rowValue(newTable, 1, l + 1, r.sweepValues[sz(j - 1)], unused, ip);
                    summary << r.sweepValues[sz(j - 1)] << "   ";
                } else if (here && j == entries - 1) {
                    tableList_->rowValue(newTable, 1, l + 1, r.sweepValues[sz(j)], unused, ip);
                    summary << r.sweepValues[sz(j)] << "   ";
                }
            }
        }
        summary << "\n";
    }
    // Segments are built last, so that they follow the tie-lines as they stand after the moves.
    // findEdgeTieLine reads its lines from them.
    tableList_->buildSegments(newTable);
    return 0;
}
