#include "RugeStuebenAMG.h"

#include "AMGCoarsening.h"
#include "AMGDenseSolver.h"
#include "AMGInterpolation.h"
#include "AMGMatrix.h"
#include "AMGSmoother.h"
#include "AMGStrength.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

namespace {

// Stored entries below which a level is not worth another thread: the
// team's start and barriers (slow on a busy machine) would cost more than
// the work of a sweep over them.
constexpr int kMinEntriesPerBlock = 50000;

int blocksFor(int entries, int threads)
{
    return std::clamp(entries / kMinEntriesPerBlock, 1, std::max(1, threads));
}

}  // namespace

struct RugeStuebenAMG::Hierarchy {
    struct Level {
        amg::CsrMatrix a;
        amg::Vector<int> diagonal;
        int blocks = 1;
        // Strength graph, decoupled rows and splitting, kept for a set-up
        // that reuses them.
        amg::CsrMatrix strength;
        amg::Vector<signed char> decoupled;
        amg::Vector<signed char> kind;
        // Transfers to and from the next coarser level (unused on the coarsest).
        amg::CsrMatrix p;
        amg::CsrMatrix r;
        amg::HybridSmoother smoother;
        amg::Vector<double> x, b, res;
    };

    // Levels in use come first; further ones keep their storage for later
    // set-ups.
    std::vector<Level> levels;
    int levelCount = 0;
    // Rows of the caller's matrix stored negated (negative diagonal); the
    // right-hand side of a solve is negated there too.
    amg::Vector<int> negatedRows;
    bool hasSplittings = false;  // levels[0 .. levelCount - 2] hold strength and kind
    amg::DenseLU coarseSolver;
    bool coarseDirect = false;
    int threads = 1;
    AMGSettings settings;  // those of the last set-up
    amg::Workspace workspace;
    amg::CsrMatrix product;       // A P of the level being coarsened
    amg::CsrMatrix influence;     // transpose of the strength graph
    amg::Vector<int> coarseIndex;

    void cycle(int l, const double* b, double* x);

    // b itself, or its copy with the negated rows' entries negated.
    const double* signedRhs(const double* b)
    {
        if (negatedRows.empty()) return b;
        Level& top = levels[0];
        std::copy(b, b + top.a.nRows, top.b.data());
        for (int i : negatedRows) top.b[i] = -top.b[i];
        return top.b.data();
    }
};

void RugeStuebenAMG::Hierarchy::cycle(int l, const double* b, double* x)
{
    // The finest level starts from the caller's x; every coarser level is
    // entered with x = 0.
    Level& lv = levels[l];
    if (l + 1 == levelCount) {
        if (coarseDirect) {
            coarseSolver.solve(b, x);
        } else {
            for (int k = 0; k < settings.coarsestSweeps; ++k) {
                lv.smoother.forward(lv.a, b, x, 1);
                lv.smoother.backward(lv.a, b, x, 1);
            }
        }
        return;
    }
    // One team per leg and level: smoothing, residual and restriction
    // (with the coarse unknowns zeroed) on the way down; prolongation with
    // the smoother's snapshot of the block and smoothing on the way up.
    Level& next = levels[l + 1];
    const amg::CsrMatrix& a = lv.a;
    const int n = a.nRows;
    const int nc = next.a.nRows;
    const int blocks = lv.blocks;
    const int coarseBlocks = next.blocks;
    double* res = lv.res.data();
    double* bc = next.b.data();
    double* xc = next.x.data();
#pragma omp parallel num_threads(amg::team(blocks)) if (blocks > 1)
    {
        lv.smoother.sweepsInTeam<true>(a, b, x, settings.preSweeps);
#pragma omp for schedule(static)
        for (int t = 0; t < blocks; ++t)
            amg::residualRows(a, b, x, res, amg::blockBegin(n, t, blocks), amg::blockBegin(n, t + 1, blocks));
#pragma omp for schedule(static)
        for (int t = 0; t < coarseBlocks; ++t) {
            const int begin = amg::blockBegin(nc, t, coarseBlocks);
            const int end = amg::blockBegin(nc, t + 1, coarseBlocks);
            amg::multiplyRows(lv.r, res, bc, begin, end);
            std::fill(xc + begin, xc + end, 0.0);
        }
    }
    cycle(l + 1, bc, xc);
#pragma omp parallel num_threads(amg::team(blocks)) if (blocks > 1)
    {
#pragma omp for schedule(static)
        for (int t = 0; t < blocks; ++t) {
            amg::multiplyAddRows(lv.p, xc, x, amg::blockBegin(n, t, blocks), amg::blockBegin(n, t + 1, blocks));
            lv.smoother.copyHalo(t, x);
        }
        lv.smoother.sweepsInTeam<false>(a, b, x, settings.postSweeps, true);
    }
}

RugeStuebenAMG::RugeStuebenAMG(const AMGSettings& settings) : settings_(settings) {}
RugeStuebenAMG::~RugeStuebenAMG() = default;
RugeStuebenAMG::RugeStuebenAMG(RugeStuebenAMG&&) noexcept = default;
RugeStuebenAMG& RugeStuebenAMG::operator=(RugeStuebenAMG&&) noexcept = default;

void RugeStuebenAMG::setSettings(const AMGSettings& settings) { settings_ = settings; }
const AMGSettings& RugeStuebenAMG::settings() const { return settings_; }
bool RugeStuebenAMG::isSetUp() const { return hierarchy_ && hierarchy_->levelCount > 0; }
int RugeStuebenAMG::rows() const { return isSetUp() ? hierarchy_->levels[0].a.nRows : 0; }
int RugeStuebenAMG::levels() const { return isSetUp() ? hierarchy_->levelCount : 0; }

int RugeStuebenAMG::levelRows(int level) const
{
    return level >= 0 && level < levels() ? hierarchy_->levels[level].a.nRows : 0;
}

int RugeStuebenAMG::levelEntries(int level) const
{
    return level >= 0 && level < levels() ? hierarchy_->levels[level].a.nnz() : 0;
}

int RugeStuebenAMG::levelBlocks(int level) const
{
    return level >= 0 && level < levels() ? hierarchy_->levels[level].blocks : 0;
}

AMGComplexities RugeStuebenAMG::complexities() const
{
    AMGComplexities c;
    if (!isSetUp()) return c;
    const Hierarchy& h = *hierarchy_;
    double entries = 0.0, rowsSum = 0.0, interpolationEntries = 0.0, interpolationRows = 0.0;
    for (int l = 0; l < h.levelCount; ++l) {
        entries += h.levels[l].a.nnz();
        rowsSum += h.levels[l].a.nRows;
        if (l + 1 < h.levelCount) {
            interpolationEntries += h.levels[l].p.nnz();
            interpolationRows += h.levels[l].p.nRows;
        }
    }
    const amg::CsrMatrix& top = h.levels[0].a;
    if (top.nnz() > 0) c.operatorComplexity = entries / top.nnz();
    if (top.nRows > 0) c.gridComplexity = rowsSum / top.nRows;
    if (interpolationRows > 0) c.averageInterpolationEntries = interpolationEntries / interpolationRows;
    return c;
}

namespace {

AMGSetupStatus checkMatrix(const AMGMatrixView& v, int threads)
{
    const int n = v.nRows;
    const int base = v.indexBase;
    if (n < 0 || (n > 0 && v.rowStarts == nullptr)) return AMGSetupStatus::BadRowStarts;
    if (n == 0) return AMGSetupStatus::Ok;
    if (v.rowStarts[0] != base) return AMGSetupStatus::BadRowStarts;
    for (int i = 0; i < n; ++i)
        if (v.rowStarts[i + 1] < v.rowStarts[i]) return AMGSetupStatus::BadRowStarts;
    const int nnz = v.rowStarts[n] - base;
    // A small matrix is checked on the calling thread: a team would cost
    // more than the scan.
    const int blocks = blocksFor(nnz, threads);
    int bad = 0;
    if (blocks > 1) {
#pragma omp parallel for schedule(static) num_threads(amg::team(blocks)) reduction(+ : bad)
        for (int k = 0; k < nnz; ++k) {
            const int c = v.columns[k] - base;
            bad += (c < 0 || c >= n) ? 1 : 0;
        }
    } else {
        for (int k = 0; k < nnz; ++k) {
            const int c = v.columns[k] - base;
            bad += (c < 0 || c >= n) ? 1 : 0;
        }
    }
    return bad > 0 ? AMGSetupStatus::BadColumn : AMGSetupStatus::Ok;
}

// Copies the caller's matrix into zero-based storage.  Rows whose diagonal
// is negative are stored negated: Galerkin coarse operators P^T A P are only
// meaningful when the rows agree in sign, and a row's sign does not change
// its equation.
void copyMatrix(const AMGMatrixView& v, amg::CsrMatrix& a, amg::Vector<int>& negatedRows, int blocks)
{
    const int n = v.nRows;
    const int base = v.indexBase;
    const int nnz = n > 0 ? v.rowStarts[n] - base : 0;
    a.nRows = n;
    a.nCols = n;
    a.rowStarts.resize(n + 1);
    a.columns.resize(nnz);
    a.values.resize(nnz);
    a.rowStarts[0] = 0;
#pragma omp parallel for schedule(static) num_threads(amg::team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = amg::blockBegin(n, t + 1, blocks);
        for (int i = amg::blockBegin(n, t, blocks); i < end; ++i) {
            a.rowStarts[i + 1] = v.rowStarts[i + 1] - base;
            for (int k = v.rowStarts[i] - base; k < v.rowStarts[i + 1] - base; ++k) {
                a.columns[k] = v.columns[k] - base;
                a.values[k] = v.values[k];
            }
        }
    }
    negatedRows.clear();
    for (int i = 0; i < n; ++i) {
        double diagonal = 0.0;
        for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k)
            if (a.columns[k] == i) diagonal += a.values[k];
        if (diagonal < 0.0) {
            negatedRows.push_back(i);
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) a.values[k] = -a.values[k];
        }
    }
}

// Whether the caller's matrix has the pattern of the stored one: the same
// rows, row starts and columns in the same order.
bool samePattern(const AMGMatrixView& v, const amg::CsrMatrix& a)
{
    const int n = v.nRows;
    if (n != a.nRows || n == 0) return false;
    const int base = v.indexBase;
    for (int i = 0; i <= n; ++i)
        if (v.rowStarts[i] - base != a.rowStarts[i]) return false;
    const int nnz = a.nnz();
    for (int k = 0; k < nnz; ++k)
        if (v.columns[k] - base != a.columns[k]) return false;
    return true;
}

}  // namespace

AMGSetupStatus RugeStuebenAMG::setup(const AMGMatrixView& view, AMGSetupMode mode)
{
    if (!hierarchy_) hierarchy_ = std::make_unique<Hierarchy>();
    Hierarchy& h = *hierarchy_;
    const int previousRows = h.levelCount > 0 ? h.levels[0].a.nRows : -1;
    const bool reuse = mode == AMGSetupMode::ReuseCoarsening && h.hasSplittings && previousRows == view.nRows;
    const int previousLevels = h.levelCount;
    h.levelCount = 0;
    const int threads = settings_.threadCount > 0 ? settings_.threadCount : omp_get_max_threads();
    const AMGSetupStatus status = checkMatrix(view, threads);
    if (status != AMGSetupStatus::Ok) {
        h.hasSplittings = false;
        return status;
    }
    const bool refresh = mode == AMGSetupMode::RefreshValues && h.hasSplittings && previousLevels > 1 &&
                         samePattern(view, h.levels[0].a);
    h.settings = settings_;
    const AMGSettings& s = h.settings;
    h.threads = threads;
    const int maxLevels = std::max(1, s.maxLevels);
    if (h.levels.empty()) h.levels.emplace_back();
    copyMatrix(view, h.levels[0].a, h.negatedRows, blocksFor(view.nRows > 0 ? view.rowStarts[view.nRows] - view.indexBase : 0, h.threads));

    for (int l = 0;; ++l) {
        h.levelCount = l + 1;
        Hierarchy::Level& lv = h.levels[l];
        const int n = lv.a.nRows;
        lv.blocks = blocksFor(lv.a.nnz(), h.threads);
        amg::findDiagonals(lv.a, lv.diagonal, lv.blocks);
        lv.smoother.setup(lv.a, lv.diagonal, lv.blocks);
        lv.res.resize(n);
        lv.x.resize(n);
        lv.b.resize(n);
        if (refresh) {
            // The interpolation of the last set-up, on the same pattern,
            // serves the new values: only the Galerkin product is new.
            if (l + 1 >= previousLevels) break;
        } else {
            if (l + 1 >= maxLevels || n <= s.coarsestRows) break;

            // A reused splitting is that of the same level of the last
            // set-up, which had the same rows there.
            const bool reuseLevel = reuse && l + 1 < previousLevels && static_cast<int>(lv.kind.size()) == n;
            if (!reuseLevel) {
                amg::findDecoupledRows(lv.a, lv.diagonal, lv.decoupled, lv.blocks);
                amg::strengthPattern(lv.a, lv.diagonal, lv.decoupled, s.strengthThreshold, lv.strength, h.workspace,
                                     lv.blocks);
                amg::transpose(lv.strength, h.influence, h.workspace, lv.blocks);
                amg::splitRugeStueben(lv.strength, h.influence, lv.kind, h.workspace);
            }
            h.coarseIndex.resize(n);
            int nCoarse = 0;
            for (int i = 0; i < n; ++i) h.coarseIndex[i] = lv.kind[i] == amg::kCoarsePoint ? nCoarse++ : -1;
            if (nCoarse == 0 || nCoarse == n) break;

            amg::interpolateExtendedI(lv.a, lv.diagonal, lv.strength, lv.kind, lv.decoupled, h.coarseIndex, nCoarse,
                                      s.maxInterpolationEntries, s.truncationFactor, lv.p, h.workspace, lv.blocks);
            amg::transpose(lv.p, lv.r, h.workspace, lv.blocks);
            if (static_cast<int>(h.levels.size()) < l + 2) h.levels.emplace_back();
        }
        // Galerkin coarse operator R (A P); the level is fetched again, as
        // adding a level may have moved it.
        Hierarchy::Level& fine = h.levels[l];
        amg::multiply(fine.a, fine.p, h.product, h.workspace, fine.blocks);
        amg::multiply(fine.r, h.product, h.levels[l + 1].a, h.workspace, blocksFor(h.product.nnz(), h.threads));
    }
    h.hasSplittings = true;
    // The coarsest level keeps no strength graph: a later reuse must split it
    // anew if the hierarchy grows.
    h.levels[h.levelCount - 1].kind.clear();

    Hierarchy::Level& last = h.levels[h.levelCount - 1];
    h.coarseDirect = last.a.nRows <= s.maxDenseRows;
    if (h.coarseDirect) h.coarseSolver.factor(last.a);
    return AMGSetupStatus::Ok;
}

AMGSolveReport RugeStuebenAMG::solve(const double* b, double* x, double relativeTolerance, int maxCycles,
                                     bool zeroInitialGuess)
{
    AMGSolveReport report;
    if (!isSetUp()) return report;
    Hierarchy& h = *hierarchy_;
    Hierarchy::Level& top = h.levels[0];
    const int n = top.a.nRows;
    const int blocks = top.blocks;
    b = h.signedRhs(b);
    const double bNorm = amg::norm2(b, n, blocks);
    if (bNorm == 0.0) {
        amg::fill(x, n, 0.0, blocks);
        report.status = AMGSolveStatus::Converged;
        return report;
    }
    if (zeroInitialGuess) {
        amg::fill(x, n, 0.0, blocks);
        report.initialResidual = bNorm;
    } else {
        amg::residual(top.a, b, x, top.res.data(), blocks);
        report.initialResidual = amg::norm2(top.res.data(), n, blocks);
    }
    report.finalResidual = report.initialResidual;
    if (!std::isfinite(report.initialResidual)) {
        report.status = AMGSolveStatus::NonFinite;
        return report;
    }
    const double target = relativeTolerance * report.initialResidual;
    report.status = report.initialResidual <= target ? AMGSolveStatus::Converged : AMGSolveStatus::CycleLimit;
    while (report.status == AMGSolveStatus::CycleLimit && report.cycles < maxCycles) {
        h.cycle(0, b, x);
        ++report.cycles;
        amg::residual(top.a, b, x, top.res.data(), blocks);
        report.finalResidual = amg::norm2(top.res.data(), n, blocks);
        if (!std::isfinite(report.finalResidual))
            report.status = AMGSolveStatus::NonFinite;
        else if (report.finalResidual <= target)
            report.status = AMGSolveStatus::Converged;
    }
    return report;
}

void RugeStuebenAMG::applyCycles(const double* b, double* x, int cycles)
{
    if (!isSetUp()) return;
    Hierarchy& h = *hierarchy_;
    amg::fill(x, h.levels[0].a.nRows, 0.0, h.levels[0].blocks);
    cyclesFrom(b, x, cycles);
}

void RugeStuebenAMG::cyclesFrom(const double* b, double* x, int cycles)
{
    if (!isSetUp()) return;
    Hierarchy& h = *hierarchy_;
    b = h.signedRhs(b);
    for (int c = 0; c < cycles; ++c) h.cycle(0, b, x);
}
