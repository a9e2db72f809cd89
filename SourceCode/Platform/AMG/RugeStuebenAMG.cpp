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

// Rows below which a level is not worth another thread: the team's start and
// barriers would cost more than the rows' work.
constexpr int kMinRowsPerBlock = 1024;

int blocksFor(int rows, int threads)
{
    return std::clamp(rows / kMinRowsPerBlock, 1, std::max(1, threads));
}

void fill(double* v, int n, double value, int blocks)
{
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int end = amg::blockBegin(n, t + 1, blocks);
        for (int i = amg::blockBegin(n, t, blocks); i < end; ++i) v[i] = value;
    }
}

}  // namespace

struct RugeStuebenAMG::Hierarchy {
    struct Level {
        amg::CsrMatrix a;
        std::vector<int> diagonal;
        int blocks = 1;
        // Kept for a set-up that reuses the coarsening.
        amg::CsrMatrix strength;
        std::vector<signed char> kind;
        // Transfer to and from the next coarser level (empty on the coarsest).
        amg::CsrMatrix p;
        amg::CsrMatrix r;
        amg::HybridSmoother smoother;
        std::vector<double> x, b, res;
    };

    std::vector<Level> levels;
    amg::DenseLU coarseSolver;
    bool coarseDirect = false;
    int threads = 1;

    void cycle(int l, const double* b, double* x, const AMGSettings& s);
};

void RugeStuebenAMG::Hierarchy::cycle(int l, const double* b, double* x, const AMGSettings& s)
{
    // On entry x is zero on every level but the finest (whose guess the
    // caller chose); the coarse levels are always entered from zero.
    Level& lv = levels[l];
    const int n = lv.a.nRows;
    if (l + 1 == static_cast<int>(levels.size())) {
        if (coarseDirect) {
            coarseSolver.solve(b, x);
        } else {
            for (int k = 0; k < s.coarsestSweeps; ++k) {
                lv.smoother.forward(lv.a, b, x, 1);
                lv.smoother.backward(lv.a, b, x, 1);
            }
        }
        return;
    }
    Level& next = levels[l + 1];
    lv.smoother.forward(lv.a, b, x, s.preSweeps);
    amg::residual(lv.a, b, x, lv.res.data(), lv.blocks);
    amg::multiply(lv.r, lv.res.data(), next.b.data(), next.blocks);
    fill(next.x.data(), next.a.nRows, 0.0, next.blocks);
    cycle(l + 1, next.b.data(), next.x.data(), s);
    amg::multiplyAdd(lv.p, next.x.data(), x, lv.blocks);
    lv.smoother.backward(lv.a, b, x, s.postSweeps);
    (void)n;
}

RugeStuebenAMG::RugeStuebenAMG(const AMGSettings& settings) : settings_(settings) {}
RugeStuebenAMG::~RugeStuebenAMG() = default;
RugeStuebenAMG::RugeStuebenAMG(RugeStuebenAMG&&) noexcept = default;
RugeStuebenAMG& RugeStuebenAMG::operator=(RugeStuebenAMG&&) noexcept = default;

void RugeStuebenAMG::setSettings(const AMGSettings& settings) { settings_ = settings; }
const AMGSettings& RugeStuebenAMG::settings() const { return settings_; }
bool RugeStuebenAMG::isSetUp() const { return hierarchy_ != nullptr; }
int RugeStuebenAMG::rows() const { return hierarchy_ ? hierarchy_->levels[0].a.nRows : 0; }
int RugeStuebenAMG::levels() const { return hierarchy_ ? static_cast<int>(hierarchy_->levels.size()) : 0; }

int RugeStuebenAMG::levelRows(int level) const
{
    return hierarchy_ && level >= 0 && level < levels() ? hierarchy_->levels[level].a.nRows : 0;
}

int RugeStuebenAMG::levelEntries(int level) const
{
    return hierarchy_ && level >= 0 && level < levels() ? hierarchy_->levels[level].a.nnz() : 0;
}

AMGComplexities RugeStuebenAMG::complexities() const
{
    AMGComplexities c;
    if (!hierarchy_) return c;
    const auto& lv = hierarchy_->levels;
    double entries = 0.0, rowsSum = 0.0, interpolationEntries = 0.0, interpolationRows = 0.0;
    for (const auto& l : lv) {
        entries += l.a.nnz();
        rowsSum += l.a.nRows;
        if (l.p.nRows > 0) {
            interpolationEntries += l.p.nnz();
            interpolationRows += l.p.nRows;
        }
    }
    if (lv[0].a.nnz() > 0) c.operatorComplexity = entries / lv[0].a.nnz();
    if (lv[0].a.nRows > 0) c.gridComplexity = rowsSum / lv[0].a.nRows;
    if (interpolationRows > 0) c.averageInterpolationEntries = interpolationEntries / interpolationRows;
    return c;
}

namespace {

// Copies the caller's matrix into zero-based storage, checking its structure.
AMGSetupStatus copyMatrix(const AMGMatrixView& v, amg::CsrMatrix& a)
{
    const int n = v.nRows;
    const int base = v.indexBase;
    if (n < 0 || (n > 0 && (v.rowStarts == nullptr))) return AMGSetupStatus::BadRowStarts;
    if (n == 0) {
        a = amg::CsrMatrix();
        return AMGSetupStatus::Ok;
    }
    if (v.rowStarts[0] != base) return AMGSetupStatus::BadRowStarts;
    for (int i = 0; i < n; ++i)
        if (v.rowStarts[i + 1] < v.rowStarts[i]) return AMGSetupStatus::BadRowStarts;
    const int nnz = v.rowStarts[n] - base;
    for (int k = 0; k < nnz; ++k) {
        const int c = v.columns[k] - base;
        if (c < 0 || c >= n) return AMGSetupStatus::BadColumn;
    }
    a.nRows = n;
    a.nCols = n;
    a.rowStarts.resize(n + 1);
    a.columns.resize(nnz);
    a.values.resize(nnz);
    for (int i = 0; i <= n; ++i) a.rowStarts[i] = v.rowStarts[i] - base;
#pragma omp parallel for schedule(static)
    for (int k = 0; k < nnz; ++k) {
        a.columns[k] = v.columns[k] - base;
        a.values[k] = v.values[k];
    }
    return AMGSetupStatus::Ok;
}

}  // namespace

AMGSetupStatus RugeStuebenAMG::setup(const AMGMatrixView& view, AMGSetupMode mode)
{
    std::unique_ptr<Hierarchy> previous = std::move(hierarchy_);
    auto h = std::make_unique<Hierarchy>();
    h->threads = settings_.threadCount > 0 ? settings_.threadCount : omp_get_max_threads();
    h->levels.emplace_back();
    const AMGSetupStatus status = copyMatrix(view, h->levels[0].a);
    if (status != AMGSetupStatus::Ok) return status;
    const bool reuse = mode == AMGSetupMode::ReuseCoarsening && previous &&
                       previous->levels[0].a.nRows == view.nRows;
    const AMGSettings& s = settings_;
    const int maxLevels = std::max(1, s.maxLevels);

    for (int l = 0;; ++l) {
        Hierarchy::Level& lv = h->levels[l];
        const int n = lv.a.nRows;
        lv.blocks = blocksFor(n, h->threads);
        lv.diagonal = amg::findDiagonals(lv.a, lv.blocks);
        lv.smoother.setup(lv.a, lv.diagonal, lv.blocks);
        lv.res.assign(n, 0.0);
        if (l > 0) {
            lv.x.assign(n, 0.0);
            lv.b.assign(n, 0.0);
        }
        if (l + 1 >= maxLevels || n <= s.coarsestRows) break;

        const bool reuseLevel = reuse && l + 1 < static_cast<int>(previous->levels.size()) &&
                                previous->levels[l].a.nRows == n;
        if (reuseLevel) {
            lv.strength = std::move(previous->levels[l].strength);
            lv.kind = std::move(previous->levels[l].kind);
        } else {
            lv.strength = amg::strengthPattern(lv.a, lv.diagonal, s.strengthThreshold, lv.blocks);
            const amg::CsrMatrix influence = amg::transpose(lv.strength, lv.blocks);
            lv.kind = amg::splitRugeStueben(lv.strength, influence);
        }
        std::vector<int> coarseIndex(n, -1);
        int nCoarse = 0;
        for (int i = 0; i < n; ++i)
            if (lv.kind[i] == amg::kCoarsePoint) coarseIndex[i] = nCoarse++;
        if (nCoarse == 0 || nCoarse == n) break;

        lv.p = amg::interpolateExtendedI(lv.a, lv.diagonal, lv.strength, lv.kind, coarseIndex, nCoarse,
                                         s.maxInterpolationEntries, s.truncationFactor, lv.blocks);
        const int coarseBlocks = blocksFor(nCoarse, h->threads);
        lv.r = amg::transpose(lv.p, lv.blocks);
        const amg::CsrMatrix ap = amg::multiply(lv.a, lv.p, lv.blocks);
        amg::CsrMatrix coarse = amg::multiply(lv.r, ap, coarseBlocks);
        h->levels.emplace_back();
        h->levels.back().a = std::move(coarse);
    }
    previous.reset();

    Hierarchy::Level& last = h->levels.back();
    last.strength = amg::CsrMatrix();
    last.p = amg::CsrMatrix();
    last.r = amg::CsrMatrix();
    h->coarseDirect = last.a.nRows <= s.maxDenseRows;
    if (h->coarseDirect) h->coarseSolver.factor(last.a);
    hierarchy_ = std::move(h);
    return AMGSetupStatus::Ok;
}

AMGSolveReport RugeStuebenAMG::solve(const double* b, double* x, double relativeTolerance,
                                     int maxCycles, bool zeroInitialGuess)
{
    AMGSolveReport report;
    if (!hierarchy_) return report;
    Hierarchy& h = *hierarchy_;
    Hierarchy::Level& top = h.levels[0];
    const int n = top.a.nRows;
    const int blocks = top.blocks;
    const double bNorm = amg::norm2(b, n, blocks);
    if (bNorm == 0.0) {
        fill(x, n, 0.0, blocks);
        report.status = AMGSolveStatus::Converged;
        return report;
    }
    if (zeroInitialGuess) {
        fill(x, n, 0.0, blocks);
        report.initialResidual = bNorm;
    } else {
        amg::residual(top.a, b, x, top.res.data(), blocks);
        report.initialResidual = amg::norm2(top.res.data(), n, blocks);
    }
    report.finalResidual = report.initialResidual;
    const double target = relativeTolerance * report.initialResidual;
    report.status = AMGSolveStatus::CycleLimit;
    if (!std::isfinite(report.initialResidual)) {
        report.status = AMGSolveStatus::NonFinite;
        return report;
    }
    if (report.initialResidual <= target) {
        report.status = AMGSolveStatus::Converged;
        return report;
    }
    while (report.cycles < maxCycles) {
        h.cycle(0, b, x, settings_);
        ++report.cycles;
        amg::residual(top.a, b, x, top.res.data(), blocks);
        report.finalResidual = amg::norm2(top.res.data(), n, blocks);
        if (!std::isfinite(report.finalResidual)) {
            report.status = AMGSolveStatus::NonFinite;
            break;
        }
        if (report.finalResidual <= target) {
            report.status = AMGSolveStatus::Converged;
            break;
        }
    }
    return report;
}

void RugeStuebenAMG::applyCycles(const double* b, double* x, int cycles)
{
    if (!hierarchy_) return;
    Hierarchy& h = *hierarchy_;
    fill(x, h.levels[0].a.nRows, 0.0, h.levels[0].blocks);
    for (int c = 0; c < cycles; ++c) h.cycle(0, b, x, settings_);
}
