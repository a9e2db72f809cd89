// The sweep that fills a new tie-simplex table: pressure rows one after the
// other, within a row an adaptive march in temperature with a three-phase
// negative flash at every point.  A point is kept while its tie-triangle is
// large (area at least 0.01); when the area drops into [0.001, 0.01) the
// march brackets the end of the three-phase region (step halved past it,
// grown by 1.9 before it), stores one point inside the band and ends the
// row: the sides of the last tie-triangle are then followed, by sub-sweeps
// that copy the triangle, up to the temperatures where their tie-lines
// become critical (TieSimplexDisappearance.cpp).
//
// The working record holds the temperature (sweep value) in PRES and the
// pressure (row value) in TEMP; every flash exchanges the two around the
// call, so that the fluid sees the pressure in PRES.
//
// Only converged tie-triangles are stored.  A row whose step falls below
// 1e-5 after a failed or too small flash ends with the tie-triangle stored
// last; a side whose disappearance search finds nothing ends the row
// there, its row values left at -1.  The record's PRES and TEMP entries
// come back as they were (values and derivatives) on every return.

#include <cstddef>
#include <iomanip>
#include <utility>

#include "CSAT/TieSimplexTables.h"
#include "Common/Logger.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

constexpr int kRowIterationLimit = 1000;
constexpr double kSmallestSweepStep = 1e-5;
constexpr double kStepGrowth = 1.9;
constexpr double kTieTriangleTolerance = 0.001;
constexpr double kTieTriangleNewtonTolerance = 1e-8;
constexpr int kDisappearanceSteps = 5;
// Shares of the way to a disappearance that the sub-sweeps cover: the side
// that disappears first (with the settings' sub-step count) and the one
// that disappears last (one sub-step).
constexpr double kFirstSideShare = 0.99;
constexpr double kLastSideShare = 0.9;

constexpr int kThreePhases[3] = {0, 1, 2};
constexpr int kSidePairs[kSideCount][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};

// Row values of a table row: [0] the last stored tie-triangle, [1 + s] the
// end of the sub-sweep towards side s's disappearance.
constexpr int kLastTieTriangleValue = 0;

// The record's PRES and TEMP entries, put back whole when the holder goes.
class EntriesGuard {
public:
    explicit EntriesGuard(ADscalar* record)
        : record_(record), pressure_(record[L::PRES]), temperature_(record[L::TEMP])
    {
    }
    ~EntriesGuard()
    {
        record_[L::PRES] = pressure_;
        record_[L::TEMP] = temperature_;
    }
    EntriesGuard(const EntriesGuard&) = delete;
    EntriesGuard& operator=(const EntriesGuard&) = delete;

private:
    ADscalar* record_;
    ADscalar pressure_;
    ADscalar temperature_;
};

}  // namespace

int TieSimplexTables::parameterize(ADscalar* record, const double* z)
{
    const int nc = geometry_->componentCount();
    LogChannel& brief = Logger::instance().channel(kBriefLevel);
    brief << "\nCSAT: parameterizing z = {";
    for (int c = 0; c < nc; ++c) brief << (c > 0 ? ", " : "") << z[c];
    brief << "}\n";
    record_ = record;
    tableSet_->addTable();
    return sweepTieSimplices(z) < 0 ? -1 : 0;
}

void TieSimplexTables::setFeed(const double* z)
{
    const int nc = geometry_->componentCount();
    for (int c = 0; c < nc; ++c) record_[L::ZC + c] = z[c];
}

int TieSimplexTables::sweepTieSimplices(const double* z)
{
    const EntriesGuard guard(record_);
    setFeed(z);
    record_[L::TEMP] = grid_.pressureMin;
    LogChannel& detail = Logger::instance().channel(kDebugLevel);
    LogChannel& summary = Logger::instance().channel(kAllLevel);
    for (int r = 0; r < grid_.pressureRows; ++r) {
        const double rowValue = record_[L::TEMP].value;
        detail << std::right << "--- T = " << std::setprecision(5) << std::setw(7) << rowValue << " ---\n";
        detail << std::setw(4) << "IP" << std::setw(9) << "PRES" << std::setw(4) << "R" << std::setw(11) << "A"
               << std::setw(5) << "SSI" << std::setw(5) << "NEWT" << std::setw(3) << "C" << "\n";
        detail << std::setw(45) << "IZ" << std::setw(4) << "R" << std::setw(11) << "L" << std::setw(5) << "SSI"
               << std::setw(5) << "NEWT" << std::setw(3) << "C" << "\n";
        summary << std::right << "p = " << std::setprecision(5) << std::setw(7) << rowValue << "\n"
                << "-----------\n";
        if (sweepRow(r, z) < 0) return -1;
        summary << "======================================================\n";
        setFeed(z);
        record_[L::TEMP] += grid_.pressureStep;
    }
    setFeed(z);
    return 0;
}

int TieSimplexTables::sweepRow(int r, const double* z)
{
    const int nc = geometry_->componentCount();
    LogChannel& detail = Logger::instance().channel(kDebugLevel);
    LogChannel& summary = Logger::instance().channel(kAllLevel);
    double* K = work(kKValues);
    double* savedK = work(kSavedKValues);
    double* triangle = work(kLastTieTriangle);
    ADscalar& sweep = record_[L::PRES];
    sweep = grid_.temperatureMin;
    int stepIndex = 0;
    int cut = 0;
    double step = grid_.temperatureStep;
    int sideFlags[kSideCount] = {0, 0, 0};
    double previousStored = -1.0;
    for (int iteration = 1;; ++iteration) {
        if (stepIndex == grid_.temperatureNodes) return 0;  // the row is complete
        for (int k = 0; k < 2 * nc; ++k) savedK[k] = K[k];
        int ssi = 0, newton = 0;
        const int R = flashTieTriangle(stepIndex, r, cut, kTieTriangleTolerance, ssi, newton);
        const double A = R == 0 ? triangleArea(nc, record_ + L::XCP) : -1.0;
        detail << std::right << std::setw(4) << stepIndex << std::setprecision(5) << std::setw(9) << sweep.value
               << std::setw(4) << R << std::setprecision(3) << std::setw(11) << A << std::setw(5) << ssi
               << std::setw(5) << newton;
        const bool usable = R == 0 && A >= constants_.areaLow;
        if (A < constants_.areaLow) {
            if (stepIndex == 0) {
                detail << std::setw(3) << cut << "\n";
                return -1;
            }
            cut = 1;
            sweep.value -= step;
            step *= 0.5;
            for (int k = 0; k < 2 * nc; ++k) K[k] = savedK[k];
        } else if (A < constants_.areaHigh) {
            cut = 1;
        } else if (cut == 0) {
            ++stepIndex;
        } else {
            step *= kStepGrowth;
        }
        detail << std::setw(3) << cut << "\n";
        const bool inBand = constants_.areaLow < A && A < constants_.areaHigh;
        if (cut == 0 || inBand || step < kSmallestSweepStep) {
            // A flash that failed, or whose tie-triangle is too small, leaves
            // nothing to store: the row ends with the tie-triangle stored
            // last.
            if (usable) {
                for (int k = 0; k < 3 * nc; ++k) triangle[k] = record_[L::XCP + k].value;
                tableSet_->addNode(-1, sweep.value, kTieTriangleKind, -1.0, triangle, r);
                traceSideTieLines(-1, r, previousStored, sweep.value, triangle, cut, sideFlags);
                setFeed(z);
                summary << std::right << std::setprecision(5) << std::setw(17) << sweep.value;
                for (int s = 0; s < kSideCount; ++s)
                    summary << std::setw(7) << tableSet_->countNodes(-1, sweep.value, s, r);
                summary << "\n";
                previousStored = sweep.value;
            }
            if (cut == 1) {
                handleDisappearance(r, stepIndex, previousStored, sideFlags);
                return 0;
            }
        }
        sweep.value += step;
        if (iteration == kRowIterationLimit) {
            Logger::instance().channel(kErrorLevel) << "\nIterations exceeded 1000.\n";
            return -1;
        }
    }
}

void TieSimplexTables::handleDisappearance(int r, int stepIndex, double x, int* sideFlags)
{
    const double* triangle = work(kLastTieTriangle);
    const int m = subStepCount_;
    double unused = 0.0;
    tableSet_->rowValue(-1, 1, kLastTieTriangleValue, x, unused, r);
    double dGO = 0.0;
    if (disappearancePressure(-1, kSideGO, x, kSidePairs[kSideGO], triangle, kDisappearanceSteps, dGO, r, 0) < 0)
        return;
    sweepTowards(-1, r, stepIndex, triangle, m, x, dGO, sideFlags, kFirstSideShare);
    const double s1 = x + kFirstSideShare * (dGO - x);
    tableSet_->rowValue(-1, 1, 1 + kSideGO, s1, unused, r);
    double dGW = 0.0, dOW = 0.0;
    if (disappearancePressure(-1, kSideGW, s1, kSidePairs[kSideGW], triangle, kDisappearanceSteps, dGW, r, 1) < 0 ||
        disappearancePressure(-1, kSideOW, s1, kSidePairs[kSideOW], triangle, kDisappearanceSteps, dOW, r, 1) < 0)
        return;
    double s2 = 0.0, s3 = 0.0;
    sideFlags[kSideGO] = 1;
    if (dOW > dGW) {
        sweepTowards(-1, r, stepIndex, triangle, m, s1, dGW, sideFlags, kFirstSideShare);
        sideFlags[kSideGW] = 1;
        s2 = s1 + kFirstSideShare * (dGW - s1);
        sweepTowards(-1, r, stepIndex, triangle, 1, s2, dOW, sideFlags, kLastSideShare);
        s3 = s2 + kLastSideShare * (dOW - s2);
    } else {
        sweepTowards(-1, r, stepIndex, triangle, m, s1, dOW, sideFlags, kFirstSideShare);
        sideFlags[kSideOW] = 1;
        s3 = s1 + kFirstSideShare * (dOW - s1);
        sweepTowards(-1, r, stepIndex, triangle, 1, s3, dGW, sideFlags, kLastSideShare);
        s2 = s3 + kLastSideShare * (dGW - s3);
    }
    tableSet_->rowValue(-1, 1, 1 + kSideGW, s2, unused, r);
    tableSet_->rowValue(-1, 1, 1 + kSideOW, s3, unused, r);
}

void TieSimplexTables::sweepTowards(int table, int row, int stepIndex, const double* compositions, int n,
                                    double from, double to, const int* sideFlags, double fraction)
{
    if (n <= 0) return;
    LogChannel& detail = Logger::instance().channel(kDebugLevel);
    LogChannel& summary = Logger::instance().channel(kAllLevel);
    const double t = (to - from) * fraction / n;
    ADscalar& sweep = record_[L::PRES];
    sweep = from + t;
    for (int i = 0; i < n; ++i) {
        detail << std::right << std::setw(4) << stepIndex << std::setprecision(5) << std::setw(9) << sweep.value
               << std::setw(4) << "-" << std::setw(11) << "-" << std::setw(5) << "-" << std::setw(5) << "-"
               << std::setw(3) << "-" << "\n";
        tableSet_->addNode(table, sweep.value, kTieTriangleKind, -1.0, compositions, row);
        traceSideTieLines(table, row, from, sweep.value, compositions, 1, sideFlags);
        summary << std::right << std::setprecision(5) << std::setw(17) << sweep.value;
        for (int s = 0; s < kSideCount; ++s) summary << std::setw(7) << tableSet_->countNodes(table, sweep.value, s, row);
        summary << "\n";
        sweep.value += t;
    }
}

int TieSimplexTables::flashTieTriangle(int stepIndex, int row, int cut, double tolerance, int& ssi, int& newton)
{
    const int nc = geometry_->componentCount();
    double* K = work(kKValues);
    ssi = 0;
    newton = 0;
    bool started = cut == 1;
    if (cut == 0 && (row > 0 || stepIndex > 0)) {
        // The nearest stored tie-triangle of this row, or of the row below
        // for a row's first point.
        const double* nearest = nullptr;
        if (tableSet_->interpolateNode(-1, record_[L::PRES].value, kTieTriangleKind, -1.0, nearest,
                                       work(kSideNode), stepIndex > 0 ? row : row - 1) == kTableOk) {
            for (int k = 1; k < 3; ++k)
                for (int c = 0; c < nc; ++c) K[(k - 1) * nc + c] = nearest[k * nc + c] / nearest[c];
            started = true;
        }
    }
    if (!started) {
        // The first point of the table (or a row below that holds none):
        // the tie-simplex from nearly pure phases.
        std::swap(record_[L::PRES].value, record_[L::TEMP].value);
        const int s = owner_->solveThreePhaseTieSimplex(record_, K, 3, kThreePhases);
        std::swap(record_[L::PRES].value, record_[L::TEMP].value);
        if (s < 0) return -1;
    }
    return flashRecord(3, kThreePhases, K, tolerance, kTieTriangleNewtonTolerance, ssi, newton);
}
