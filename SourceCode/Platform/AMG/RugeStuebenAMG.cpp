#include "RugeStuebenAMG.h"

#include "AMGCoarsening.h"
#include "AMGDenseSolver.h"
#include "AMGInterpolation.h"
#include "AMGMatrix.h"
#include "AMGSmoother.h"
#include "AMGStrength.h"

#include "Common/LargeArrays.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <type_traits>
#include <vector>

#include <omp.h>

namespace {

// Stored entries below which a level is not worth another thread: the
// team's start and barriers (slow on a busy machine) would cost more than
// the work of a sweep over them.  At 20000 the 9,000 rows of SPE9's
// pressure matrix (60,000 entries, 66,000 and 45,000 on the next levels)
// took 3, 3 and 2 of 8 threads, and its V-cycle was as slow at 8 threads
// as at one; at 7500 they take 8, 8 and 5 (the cycles' time on SPE9 at 8
// threads 1.30-1.46 s -> about 1.24 s).  The block count changes the
// smoother, so the linear iterations at 8 threads moved: SPE9 1761 ->
// 1744, the 36,000-cell flood 1936 -> 1945, the 144,000-cell one 2674 ->
// 2681, Newton iterations unchanged.
constexpr int kMinEntriesPerBlock = 7500;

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
    // Scratch of a set-up, given back at its end (releaseSetupScratch).
    amg::Workspace workspace;
    amg::CsrMatrix product;       // A P of the level being coarsened
    amg::CsrMatrix influence;     // transpose of the strength graph
    amg::Vector<int> coarseIndex;
    amg::Vector<int> inheritedKeys;
    amg::SmootherScratch smootherScratch;

    // The second snapshot buffer only on the levels that sweep in a row,
    // where the cycle's sweeps hand each other their snapshots in it: the
    // forward hierarchy sweeps once before and once after the coarse
    // correction, and its coarsest level is solved directly.  Called after
    // every set-up and change of the sweep counts.
    void chainSweeps()
    {
        for (int l = 0; l < levelCount; ++l) {
            const bool coarsest = l + 1 == levelCount;
            const bool inARow = coarsest ? !coarseDirect && settings.coarsestSweeps > 0
                                         : settings.preSweeps > 1 || settings.postSweeps > 1;
            levels[l].smoother.chainSweeps(inARow);
        }
    }

    // The order to deal level l's smoother blocks from, inherited from the
    // finer level: a coarse row takes the key of the point it stands for
    // (the slabs of a layered grid stay slabs).  nullptr for the finest
    // level and where either level has one block.
    const int* inheritKeys(int l)
    {
        if (l == 0) return nullptr;
        const Level& fine = levels[l - 1];
        const Level& coarse = levels[l];
        if (coarse.blocks <= 1 || fine.blocks <= 1 || static_cast<int>(fine.kind.size()) != fine.a.nRows)
            return nullptr;
        inheritedKeys.resize(coarse.a.nRows);
        int c = 0;
        for (int i = 0; i < fine.a.nRows && c < coarse.a.nRows; ++i)
            if (fine.kind[i] == amg::kCoarsePoint) inheritedKeys[c++] = fine.smoother.keyOf(i);
        return c == coarse.a.nRows ? inheritedKeys.data() : nullptr;
    }

    // Gives the memory of the set-up's scratch back to the system, keeping
    // the storage: the kernels' row buffers, the product A P and the
    // influence graph are as large as a level's operator (some 50 MB for
    // the pressure matrix of a 144,000-cell grid), and their values are
    // dead once the set-up is done (the next one writes them anew before it
    // reads them).  So are the transposition's counts, and the markers hold
    // 0 between uses, which is what a page given back reads.  The next
    // set-up pays a page fault per page it writes, and allocates nothing.
    void releaseSetupScratch() { forSetupScratch([](auto& v) { amg::releaseStorage(v); }); }
    // Takes the pages of the scratch back before a set-up.  Faulted in by
    // the team's first writes, the threads' markers (which share a few MB
    // of address space) waited for each other on the kernel's page-table
    // lock: a refresh of the 36,000-cell flood's pressure matrix at 8
    // threads took 15-16 ms, 10-11 ms with the scratch kept resident.  The
    // arrays are taken back in pieces of 2 MB of address space (one
    // page-table page each) dealt to the team, so that no two threads wait
    // on the same lock; from the calling thread alone the 8.6 MB of that
    // refresh took 3.9-4.4 ms, in pieces 1.1-1.2 ms.
    void takeSetupScratch()
    {
        constexpr std::size_t kPiece = std::size_t(2) << 20;
        pieces.clear();
        forSetupScratch([&](auto& v) {
            const std::size_t bytes = v.capacity() * sizeof(*v.data());
            // Smaller arrays are never given back (amg::releasePages).
            if (bytes < amg::kLargeBlockBytes) return;
            char* p = reinterpret_cast<char*>(v.data());
            char* const end = p + bytes;
            while (p < end) {
                const std::uintptr_t boundary = (reinterpret_cast<std::uintptr_t>(p) / kPiece + 1) * kPiece;
                char* const next = std::min(end, p + (boundary - reinterpret_cast<std::uintptr_t>(p)));
                pieces.push_back({p, static_cast<std::size_t>(next - p)});
                p = next;
            }
        });
        const int count = static_cast<int>(pieces.size());
#pragma omp parallel for schedule(dynamic) num_threads(amg::team(count)) if (count > 1 && threads > 1)
        for (int k = 0; k < count; ++k) ::populatePages(pieces[k].first, pieces[k].second);
    }
    // The pieces of the last takeSetupScratch (kept for the next).
    std::vector<std::pair<char*, std::size_t>> pieces;
    template <class F>
    void forSetupScratch(F&& f)
    {
        for (amg::Vector<int>& columns : workspace.blockColumns) f(columns);
        for (amg::Vector<double>& values : workspace.blockValues) f(values);
        for (amg::Vector<int>* v : {&workspace.markers, &workspace.stamps, &workspace.counts}) f(*v);
        for (amg::CsrMatrix* m : {&product, &influence}) {
            f(m->columns);
            f(m->values);
        }
    }

    // Levels from serialFrom on have one block each: a team hands them to
    // its first thread.  teamSize: the most blocks of the other levels.
    int serialFrom = 0;
    int teamSize = 1;

    // One V-cycle on level 0 from x (x = 0 when zero).
    void vcycle(const double* b, double* x, bool zero);
    // The V-cycle from level l, run by thread t of a team of T.
    void cycle(int l, const double* b, double* x, bool zero, int t, int T);
    void placeTeam();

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

namespace {

// A barrier of a team of T threads (nothing for one).
inline void teamBarrier(int T)
{
    if (T > 1) {
#pragma omp barrier
    }
}

// f(k) for the blocks k of `count` that thread t of a team of T owns.
template <class F>
inline void forOwnBlocks(int count, int t, int T, F&& f)
{
    for (int k = t; k < count; k += T) f(k);
}

}  // namespace

void RugeStuebenAMG::Hierarchy::placeTeam()
{
    serialFrom = levelCount;
    while (serialFrom > 0 && levels[serialFrom - 1].blocks == 1) --serialFrom;
    teamSize = 1;
    for (int l = 0; l < serialFrom; ++l) teamSize = std::max(teamSize, levels[l].blocks);
}

void RugeStuebenAMG::Hierarchy::vcycle(const double* b, double* x, bool zero)
{
    // One team for the whole cycle: the levels with several blocks share
    // it (a thread owns the same blocks on the way down and up, so a coarse
    // level's first sweep follows its restriction without a barrier), the
    // small coarse levels run on its first thread.
    if (teamSize > 1) {
#pragma omp parallel num_threads(amg::team(teamSize))
        cycle(0, b, x, zero, omp_get_thread_num(), omp_get_num_threads());
    } else {
        cycle(0, b, x, zero, 0, 1);
    }
}

// Every thread of the team calls it with the same arguments but t, meets the
// same barriers, and returns after a barrier (x of level l complete).  The
// coarser levels are entered with x = 0.
void RugeStuebenAMG::Hierarchy::cycle(int l, const double* b, double* x, bool zero, int t, int T)
{
    if (T > 1 && l >= serialFrom) {
        teamBarrier(T);
        if (t == 0) cycle(l, b, x, zero, 0, 1);
        teamBarrier(T);
        return;
    }
    Level& lv = levels[l];
    const amg::CsrMatrix& a = lv.a;
    const int n = a.nRows;
    const int blocks = lv.blocks;
    // From zero, each thread clears the rows of its own blocks, which only
    // its own first sweep reads (the coarser levels are cleared with their
    // restriction).
    if (zero && l == 0)
        forOwnBlocks(blocks, t, T, [&](int k) {
            lv.smoother.forEachRun(k, [&](int begin, int end) { std::fill(x + begin, x + end, 0.0); });
        });
    // A sweep: snapshot of the halo and a barrier first, unless from zero
    // or left by the sweep before (`ready`, in buffer `buffer`); `more`:
    // another sweep follows.
    bool first = true, ready = false;
    int buffer = 0;
    const auto sweep = [&](auto forward, bool more) {
        if (!first) teamBarrier(T);
        const bool fromZero = first && zero;
        first = false;
        if (!fromZero && blocks > 1 && !ready) {
            lv.smoother.snapshotOwn(t, T, x, buffer);
            teamBarrier(T);
        }
        ready = more && blocks > 1;
        lv.smoother.relaxOwn<decltype(forward)::value>(t, T, a, b, x, fromZero, buffer, ready ? 1 - buffer : -1);
        if (ready) buffer = 1 - buffer;
    };
    using Forward = std::true_type;
    using Backward = std::false_type;

    if (l + 1 == levelCount) {
        if (coarseDirect) {
            teamBarrier(T);
            if (t == 0) coarseSolver.solve(b, x);
        } else {
            for (int k = 0; k < settings.coarsestSweeps; ++k) {
                sweep(Forward{}, true);
                sweep(Backward{}, k + 1 < settings.coarsestSweeps);
            }
        }
        teamBarrier(T);
        return;
    }
    for (int k = 0; k < settings.preSweeps; ++k) sweep(Forward{}, k + 1 < settings.preSweeps);
    teamBarrier(T);
    Level& next = levels[l + 1];
    const int coarseBlocks = next.blocks;
    double* res = lv.res.data();
    double* bc = next.b.data();
    double* xc = next.x.data();
    // The residual and the prolongation give the same bits row by row however
    // the rows are shared, so every thread of the team takes a share of them,
    // also on a level of fewer blocks than threads.
    const int teamBegin = amg::blockBegin(n, t, T);
    const int teamEnd = amg::blockBegin(n, t + 1, T);
    // Entered from zero without a sweep before the correction, the
    // residual is b itself.
    const double* restricted = res;
    if (zero && settings.preSweeps == 0) restricted = b;
    else amg::residualRows(a, b, x, res, teamBegin, teamEnd);
    teamBarrier(T);
    forOwnBlocks(coarseBlocks, t, T, [&](int k) {
        next.smoother.forEachRun(k, [&](int begin, int end) {
            amg::multiplyRows(lv.r, restricted, bc, begin, end);
            std::fill(xc + begin, xc + end, 0.0);
        });
    });
    cycle(l + 1, bc, xc, true, t, T);
    // Prolongation, with the first post-sweep's snapshot of the same rows.
    amg::multiplyAddRows(lv.p, xc, x, teamBegin, teamEnd);
    if (settings.postSweeps > 0 && blocks > 1) lv.smoother.snapshotRows(teamBegin, teamEnd, x, 0);
    teamBarrier(T);
    for (int k = 0; k < settings.postSweeps; ++k) {
        if (k > 0) teamBarrier(T);
        const bool more = k + 1 < settings.postSweeps && blocks > 1;
        lv.smoother.relaxOwn<false>(t, T, a, b, x, false, k % 2, more ? (k + 1) % 2 : -1);
    }
    teamBarrier(T);
}

RugeStuebenAMG::RugeStuebenAMG(const AMGSettings& settings) : settings_(settings) {}
RugeStuebenAMG::~RugeStuebenAMG() = default;
RugeStuebenAMG::RugeStuebenAMG(RugeStuebenAMG&&) noexcept = default;
RugeStuebenAMG& RugeStuebenAMG::operator=(RugeStuebenAMG&&) noexcept = default;

void RugeStuebenAMG::setSettings(const AMGSettings& settings) { settings_ = settings; }
const AMGSettings& RugeStuebenAMG::settings() const { return settings_; }

void RugeStuebenAMG::setCycleSweeps(int preSweeps, int postSweeps)
{
    settings_.preSweeps = std::max(0, preSweeps);
    settings_.postSweeps = std::max(0, postSweeps);
    if (!hierarchy_) return;
    hierarchy_->settings.preSweeps = settings_.preSweeps;
    hierarchy_->settings.postSweeps = settings_.postSweeps;
    hierarchy_->chainSweeps();
}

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
    h.takeSetupScratch();
    copyMatrix(view, h.levels[0].a, h.negatedRows, blocksFor(view.nRows > 0 ? view.rowStarts[view.nRows] - view.indexBase : 0, h.threads));

    for (int l = 0;; ++l) {
        h.levelCount = l + 1;
        Hierarchy::Level& lv = h.levels[l];
        const int n = lv.a.nRows;
        lv.blocks = blocksFor(lv.a.nnz(), h.threads);
        amg::findDiagonals(lv.a, lv.diagonal, lv.blocks);
        lv.smoother.setup(lv.a, lv.diagonal, lv.blocks, h.smootherScratch, h.inheritKeys(l), refresh);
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
    h.chainSweeps();
    h.placeTeam();
    h.releaseSetupScratch();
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
        h.vcycle(b, x, zeroInitialGuess && report.cycles == 0);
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
    b = h.signedRhs(b);
    // The first cycle clears x itself.
    if (cycles < 1) amg::fill(x, h.levels[0].a.nRows, 0.0, h.levels[0].blocks);
    for (int c = 0; c < cycles; ++c) h.vcycle(b, x, c == 0);
}

void RugeStuebenAMG::cyclesFrom(const double* b, double* x, int cycles)
{
    if (!isSetUp()) return;
    Hierarchy& h = *hierarchy_;
    b = h.signedRhs(b);
    for (int c = 0; c < cycles; ++c) h.vcycle(b, x, false);
}
