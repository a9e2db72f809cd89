#pragma once
// Restarted GMRES with right preconditioning (GMRES_R) over any operator
// with ax(x, y) (y := A x) and any preconditioner with solve(in, out).
//
// The stopping test uses the true relative residual |b - A x| / |b| (|b|
// replaced by 1 when it is 0), never a preconditioned one.  Modified
// Gram-Schmidt, Givens rotations; after a full cycle of m steps the
// residual is recomputed from b - A x.  Returns 0 when converged, 1 when
// not; on return `tol` holds the last relative residual and `maxIter` the
// iterations performed (0 when the start already meets the tolerance; the
// steps performed when convergence is seen inside a cycle; the counter,
// one past the last step, when it is seen after a cycle; unchanged when it
// does not converge).  With zeroInitialGuess x must hold zeros.  A restart
// length below 1 can make no progress: such a call returns 1 at once.
//
// All storage (Krylov basis, Hessenberg matrix, rotations, work vectors,
// partial sums) lives in a GmresWorkspace that only grows, so repeated
// solves allocate nothing.  Vectors shorter than kParallelThreshold, and
// every vector inside an active parallel region (the per-facility solves),
// are worked on by the calling thread without entering the OpenMP runtime.
// Longer ones are split over the threads, and each step's orthogonalisation
// (modified Gram-Schmidt against the basis, the norm and the scaling) and
// each solution update run in one parallel region, the dot products of a
// step being combined from per-thread partial sums in thread order.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include <omp.h>

#include "Common/LargeArrays.h"
#include "Common/ParallelLoop.h"

#include "Common/MVVector.h"

// Doubles that only grow, every new one 0, from calloc: a block large
// enough to be mapped from the kernel on its own is zero without being
// written, so its pages take memory only once something writes into them.
// The Krylov basis is sized for a whole restart cycle (2 m + 3 vectors, 203
// for a restart length of 100), of which a solve that converges in k
// iterations writes 2 k + 3; with a zero-filled std::vector every page was
// written, and the basis was a third of a flood run's peak memory.
class ZeroGrownDoubles {
public:
    // Makes room for at least n values: the old values kept, the new ones 0.
    void growTo(std::size_t n)
    {
        if (n <= size_) return;
        std::unique_ptr<double, Free> fresh(static_cast<double*>(std::calloc(n, sizeof(double))));
        if (!fresh) throw std::bad_alloc();
        // Backed by 2 MB pages where the kernel offers them: a basis that is
        // given back after every solve then faults its pages in again 512
        // times less often.
        if (n * sizeof(double) >= kLargeArrayBytes) adviseHugePages(fresh.get(), n * sizeof(double));
        if (size_ > 0) std::memcpy(fresh.get(), values_.get(), size_ * sizeof(double));
        values_ = std::move(fresh);
        size_ = n;
    }
    double* data() { return values_.get(); }
    std::size_t size() const { return size_; }
    // Gives the memory pages that lie wholly inside a block of at least
    // kReleasedBytes back to the system: they read 0 again and take memory
    // only once written.  The values there are lost.  A smaller block keeps
    // its pages: writing them again costs a page fault and a zeroed page per
    // 4 KB, which on a grid of a few thousand cells (SPE9's basis reserves
    // 44 MB, of which a solve writes a few) is most of the system time of a
    // run, while the memory kept is small beside the run's peak.
    void releasePages()
    {
        const std::size_t bytes = size_ * sizeof(double);
        if (bytes >= kReleasedBytes) ::releasePages(values_.get(), bytes);
    }

    static constexpr std::size_t kReleasedBytes = std::size_t(64) << 20;

private:
    struct Free {
        void operator()(double* p) const { std::free(p); }
    };
    std::unique_ptr<double, Free> values_;
    std::size_t size_ = 0;
};

// Room for the least-squares part of a restart of length m: the (m + 1) x m
// Hessenberg matrix, the rotated right-hand side s and the rotations'
// cosines and sines (m + 1 each).  Grows only.
inline void growHessenbergStorage(int m, std::vector<double>& hessenberg, std::vector<double>& s,
                                  std::vector<double>& cs, std::vector<double>& sn)
{
    const std::size_t h = static_cast<std::size_t>(m + 1) * static_cast<std::size_t>(m);
    if (hessenberg.size() < h) hessenberg.resize(h);
    if (s.size() < static_cast<std::size_t>(m + 1)) {
        s.resize(static_cast<std::size_t>(m + 1));
        cs.resize(static_cast<std::size_t>(m + 1));
        sn.resize(static_cast<std::size_t>(m + 1));
    }
}

class GmresWorkspace {
public:
    // Room for restart length m on vectors of n entries.
    void prepare(int n, int m)
    {
        n_ = n;
        m_ = m;
        basis_.growTo(static_cast<std::size_t>(2 * m + 3) * static_cast<std::size_t>(n));
        growHessenbergStorage(m, hessenberg_, s_, cs_, sn_);
        const std::size_t slots = 2 * static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
        if (partials_.size() < slots) partials_.resize(slots);
        placeVectors();
    }
    double* V(int i) { return vectors_[static_cast<std::size_t>(i)]; }
    double* Z(int i) { return vectors_[static_cast<std::size_t>(m_ + 1 + i)]; }
    double* w() { return vectors_[static_cast<std::size_t>(2 * m_ + 1)]; }
    double* r() { return vectors_[static_cast<std::size_t>(2 * m_ + 2)]; }
    // Storage of another owner whose values are dead until endLoan: the
    // solves until then place their vectors there, in the order a solve
    // first writes them (r, w, V_0, Z_0, V_1, Z_1, ...), as many as fit,
    // and only the rest in the workspace's own basis.  Memory that is
    // resident anyway then serves both owners in turn: a solve of k
    // iterations that fits touches no page of its own, and the run's peak
    // is the larger of the two, not their sum.  The workspace writes
    // anything into the lent arrays and never reads what it did not write.
    void lend(const LentStorage& storage)
    {
        lent_ = storage;
        placeVectors();
    }
    // Ends the loan: no solve touches the lent storage any more.
    void endLoan()
    {
        lent_.clear();
        placeVectors();
    }
    // Vectors of the last placement that lie in lent storage.
    int lentVectors() const { return lentVectors_; }
    double& H(int k, int i) { return hessenberg_[static_cast<std::size_t>(k) + static_cast<std::size_t>(i) * (m_ + 1)]; }
    double* s() { return s_.data(); }
    double* cs() { return cs_.data(); }
    double* sn() { return sn_.data(); }
    // Two rows of per-thread partial sums (2 x the team size at prepare).
    double* partials() { return partials_.data(); }
    int size() const { return n_; }
    // Gives the basis memory back to the system between solves (its values
    // are dead once a solve has returned).  The basis keeps the vectors
    // written by the longest solve so far, 2 k + 3 for k iterations, some
    // 100 MB on a 144,000-cell grid; released, they no longer add to the
    // set-up memory of the next preconditioner (a multigrid set-up needs
    // about as much), so the run's peak is the larger of the two, not
    // their sum.  Writing the pages again costs a page fault each: keeping
    // the last solve's vectors instead saved about 7 % of the 36,000-cell
    // flood at 8 threads, but raised the 144,000-cell flood's peak from 967
    // to 1,071 MB.
    // Lent storage is given back with it: its values are as dead, and a
    // multigrid set-up (the reason for a release before a solve) must not
    // find it resident beside its own scratch.
    void releaseBasis()
    {
        basis_.releasePages();
        for (int k = 0; k < lent_.count; ++k) {
            const std::span<double> region = lent_.regions[static_cast<std::size_t>(k)];
            ::releasePages(region.data(), region.size() * sizeof(double));
        }
    }
    // The basis storage (V, Z, w and r), for tests of its footprint.
    const double* basisData() { return basis_.data(); }
    std::size_t basisSize() const { return basis_.size(); }

private:
    // Vector j (V_0 .. V_m, Z_0 .. Z_m-1, w, r) at position j * n of the own
    // basis, or in lent storage: the first vectors a solve writes there, as
    // long as whole ones fit, each starting on a 64-byte boundary.
    void placeVectors()
    {
        const std::size_t count = static_cast<std::size_t>(2 * m_ + 3);
        const std::size_t n = static_cast<std::size_t>(n_);
        vectors_.resize(count);
        for (std::size_t j = 0; j < count; ++j) vectors_[j] = basis_.data() + j * n;
        lentVectors_ = 0;
        if (n == 0) return;
        int region = 0;
        std::size_t used = 0;
        for (std::size_t order = 0; order < count && region < lent_.count; ++order) {
            // r, w, then V_0, Z_0, V_1, Z_1, ..., V_m.
            std::size_t j = 0;
            if (order == 0) j = count - 1;
            else if (order == 1) j = count - 2;
            else if (order % 2 == 0) j = (order - 2) / 2;
            else j = static_cast<std::size_t>(m_) + 1 + (order - 3) / 2;
            for (; region < lent_.count; ++region, used = 0) {
                const std::span<double> space = lent_.regions[static_cast<std::size_t>(region)];
                const auto address = reinterpret_cast<std::uintptr_t>(space.data() + used);
                const std::size_t skip = ((64 - address % 64) % 64) / sizeof(double);
                if (used + skip + n <= space.size()) {
                    vectors_[j] = space.data() + used + skip;
                    used += skip + n;
                    ++lentVectors_;
                    break;
                }
            }
        }
    }

    int n_ = 0;
    int m_ = 0;
    ZeroGrownDoubles basis_;
    std::vector<double*> vectors_;
    LentStorage lent_;
    int lentVectors_ = 0;
    std::vector<double> hessenberg_;
    std::vector<double> s_, cs_, sn_;
    std::vector<double> partials_;
};

namespace gmres_detail {

// Vector length from which the vector work is split over the threads: a
// pass over fewer doubles takes a few microseconds on one thread, less than
// a team's start and barriers.
constexpr int kParallelThreshold = 4096;

inline bool parallelOk(int n)
{
    return n >= kParallelThreshold && omp_get_max_threads() > 1 && !omp_in_parallel();
}

// First entry of thread t's share of n entries split over T threads.
inline int shareBegin(int n, int t, int T)
{
    return static_cast<int>(static_cast<long long>(n) * t / T);
}

// The threads' shares are added in a fixed order, so a run repeats itself
// to the bit on any number of threads.
inline double dot(const double* a, const double* b, int n, bool parallel)
{
    const int threads = parallel ? omp_get_max_threads() : 1;
    return orderedSum(n, threads, [a, b](long long i) { return a[i] * b[i]; });
}

inline double dot(const double* a, const double* b, int n)
{
    return dot(a, b, n, parallelOk(n));
}

// y := a * x
inline void scaleCopy(double* y, const double* x, double a, int n)
{
    if (parallelOk(n)) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) y[i] = a * x[i];
    } else {
        for (int i = 0; i < n; ++i) y[i] = a * x[i];
    }
}

// y += a * x
inline void addScaled(double* y, const double* x, double a, int n, bool parallel)
{
    if (parallel) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) y[i] += a * x[i];
    } else {
        for (int i = 0; i < n; ++i) y[i] += a * x[i];
    }
}

inline void addScaled(double* y, const double* x, double a, int n)
{
    addScaled(y, x, a, n, parallelOk(n));
}

// r := b - w
inline void difference(double* r, const double* b, const double* w, int n)
{
    if (parallelOk(n)) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) r[i] = b[i] - w[i];
    } else {
        for (int i = 0; i < n; ++i) r[i] = b[i] - w[i];
    }
}

// Step i of the Arnoldi process on w = A z_i: modified Gram-Schmidt against
// V_0 .. V_i (H(k, i) := w . V_k, then w -= H(k, i) V_k), H(i + 1, i) := |w|
// and V_{i+1} := w / |w|.  Long vectors: one parallel region, each thread
// on its share, every dot product summed from the threads' partial sums in
// thread order (two rows of partial sums, so that a thread starting the
// next sum never overwrites one that another thread is still reading).
template <class Workspace>
inline void orthogonalize(Workspace& ws, double* w, int i, int n)
{
    if (!parallelOk(n)) {
        // One pass per basis vector: the update of w by V_k and the dot
        // product of the updated w with V_{k+1} (with w itself after the
        // last), each entry's update and each sum's order as in separate
        // passes.
        double h = dot(w, ws.V(0), n, false);
        for (int k = 0; k <= i; ++k) {
            ws.H(k, i) = h;
            const double a = -h;
            const double* v = ws.V(k);
            const double* u = k < i ? ws.V(k + 1) : w;
            double sum = 0.0;
            for (int j = 0; j < n; ++j) {
                w[j] += a * v[j];
                sum += w[j] * u[j];
            }
            h = sum;
        }
        h = std::sqrt(h);
        ws.H(i + 1, i) = h;
        scaleCopy(ws.V(i + 1), w, 1.0 / h, n);
        return;
    }
    double* partial = ws.partials();
#pragma omp parallel
    {
        const int T = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const int begin = shareBegin(n, t, T);
        const int end = shareBegin(n, t + 1, T);
        auto combined = [&](int row, double mine) {
            partial[row * T + t] = mine;
#pragma omp barrier
            double sum = 0.0;
            for (int u = 0; u < T; ++u) sum += partial[row * T + u];
            return sum;
        };
        for (int k = 0; k <= i; ++k) {
            const double* v = ws.V(k);
            double mine = 0.0;
            for (int j = begin; j < end; ++j) mine += w[j] * v[j];
            const double h = combined(k & 1, mine);
            if (t == 0) ws.H(k, i) = h;
            for (int j = begin; j < end; ++j) w[j] += -h * v[j];
        }
        double mine = 0.0;
        for (int j = begin; j < end; ++j) mine += w[j] * w[j];
        const double h = std::sqrt(combined((i + 1) & 1, mine));
        if (t == 0) ws.H(i + 1, i) = h;
        const double scale = 1.0 / h;
        double* next = ws.V(i + 1);
        for (int j = begin; j < end; ++j) next[j] = scale * w[j];
    }
}

inline void generateRotation(double dx, double dy, double& cs, double& sn)
{
    if (dy == 0.0) {
        cs = 1.0;
        sn = 0.0;
    } else if (std::fabs(dy) > std::fabs(dx)) {
        const double t = dx / dy;
        sn = 1.0 / std::sqrt(1.0 + t * t);
        cs = t * sn;
    } else {
        const double t = dy / dx;
        cs = 1.0 / std::sqrt(1.0 + t * t);
        sn = t * cs;
    }
}

inline void applyRotation(double& dx, double& dy, double cs, double sn)
{
    const double t = cs * dx + sn * dy;
    dy = -sn * dx + cs * dy;
    dx = t;
}

}  // namespace gmres_detail

// x += sum over l <= k of y_l Z_l, y the solution of the upper triangle
// H(0..k, 0..k) y = s(0..k) (s is overwritten).  Nothing when k < 0.
inline void Update(MV_Vector_double& x, int k, GmresWorkspace& ws)
{
    double* s = ws.s();
    for (int l = k; l >= 0; --l) {
        s[l] /= ws.H(l, l);
        for (int q = l - 1; q >= 0; --q) s[q] -= ws.H(q, l) * s[l];
    }
    const int n = x.size;
    if (k < 0) return;
    if (!gmres_detail::parallelOk(n)) {
        for (int l = 0; l <= k; ++l) gmres_detail::addScaled(x.data, ws.Z(l), s[l], n);
        return;
    }
    // One region; every entry takes the terms in the order of l, as the
    // serial loops do.
    double* xv = x.data;
#pragma omp parallel for schedule(static)
    for (int j = 0; j < n; ++j) {
        double v = xv[j];
        for (int l = 0; l <= k; ++l) v += s[l] * ws.Z(l)[j];
        xv[j] = v;
    }
}

template <class Operator, class Precond>
int GMRES_R(const Operator& A, MV_Vector_double& x, const MV_Vector_double& b, Precond& M, GmresWorkspace& ws,
            int m, int& maxIter, double& tol, bool zeroInitialGuess)
{
    using namespace gmres_detail;
    const int n = b.size;
    if (m < 1) return 1;
    ws.prepare(n, m);
    double* r = ws.r();
    MV_VectorRef w(ws.w(), n);
    double* s = ws.s();
    double* cs = ws.cs();
    double* sn = ws.sn();

    const double normB = std::sqrt(dot(b.data, b.data, n));
    const double normaliser = normB == 0.0 ? 1.0 : normB;
    double beta;
    if (zeroInitialGuess) {
        scaleCopy(r, b.data, 1.0, n);
        beta = normB;
    } else {
        A.ax(x, w);
        difference(r, b.data, w.data, n);
        beta = std::sqrt(dot(r, r, n));
    }
    double resid = beta / normaliser;
    if (tol >= resid) {
        tol = resid;
        maxIter = 0;
        return 0;
    }

    int j = 1;
    while (j <= maxIter) {
        scaleCopy(ws.V(0), r, 1.0 / beta, n);
        s[0] = beta;
        int i = 0;
        for (; i < m && j <= maxIter; ++i, ++j) {
            MV_VectorRef vi(ws.V(i), n);
            MV_VectorRef zi(ws.Z(i), n);
            M.solve(vi, zi);
            A.ax(zi, w);
            orthogonalize(ws, w.data, i, n);
            for (int k = 0; k < i; ++k) applyRotation(ws.H(k, i), ws.H(k + 1, i), cs[k], sn[k]);
            generateRotation(ws.H(i, i), ws.H(i + 1, i), cs[i], sn[i]);
            applyRotation(ws.H(i, i), ws.H(i + 1, i), cs[i], sn[i]);
            s[i + 1] = -sn[i] * s[i];
            s[i] = cs[i] * s[i];
            resid = std::fabs(s[i + 1]) / normaliser;
            if (resid < tol) {
                Update(x, i, ws);
                tol = resid;
                maxIter = j;
                return 0;
            }
        }
        Update(x, i - 1, ws);
        A.ax(x, w);
        difference(r, b.data, w.data, n);
        beta = std::sqrt(dot(r, r, n));
        resid = beta / normaliser;
        if (resid < tol) {
            tol = resid;
            maxIter = j;
            return 0;
        }
    }
    tol = resid;
    return 1;
}
