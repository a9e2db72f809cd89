// Flux residual assembly with automatic differentiation against the same
// arithmetic with hand-written derivatives in plain arrays, and against a
// fixed-size dense forward AD of the same kernel (the floor a design with
// local derivatives could reach), and the same kernel with ovrix's dense
// types (ADside for a quantity of one cell, ADdense over both), which work
// on no zeros of the other cell. The model and the AD assemblies are in
// FluxModel.h.
//
// Reported per number of unknowns per cell (4, 6, 8), best of the passes in
// the thread's CPU time:
// - times of the hand-written kernel, the AD assemblies (one expression,
//   staged), the dense forward AD and ovrix's sided dense AD, with their
//   ratios to hand;
// - the AD stage split in multiples of the hand-written time: building the
//   expression, evaluating F = expr, the in-place sums R_i += F, R_j -= F
//   (differences of the timed passes), and the in-place sums timed alone on
//   fluxes evaluated and stored beforehand;
// - instructions per connection and phase (user space) where the machine
//   exposes a hardware counter, otherwise a note that it does not;
// - heap allocations in the timed AD passes (must be 0) and the largest
//   relative mismatch of AD and dense AD against hand.
// Usage: ad_flux [nx ny nz [passes [unknowns per cell]]] (4, 6 and 8 when the
// last is left out or 0).
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "FluxModel.h"
#include "ovrix/ADdense.h"
#include "bench/support/HardwareCounter.h"

extern "C" {
void* __real_malloc(std::size_t);
void* __real_realloc(void*, std::size_t);
static std::size_t allocations = 0;
void* __wrap_malloc(std::size_t n)
{
    ++allocations;
    return __real_malloc(n);
}
void* __wrap_realloc(void* p, std::size_t n)
{
    ++allocations;
    return __real_realloc(p, n);
}
}

using namespace ovrix;
using namespace adflux;

namespace {

// ---- stage split ----------------------------------------------------------

// The flux expression built and dropped: only its value is used.
double buildOnly(const Model& m)
{
    double sink = 0.0;
    for (const Conn& c : m.conns) {
        for (int a = 0; a < nph; ++a) {
            ADexpression e = fluxExpression(m, c, a);
            sink += e.value;
            adReleaseArena();
        }
    }
    return sink;
}

// The flux expression built and evaluated into F; no residual sums.
double buildAndEvaluate(const Model& m, ADscalar& F)
{
    double sink = 0.0;
    for (const Conn& c : m.conns) {
        for (int a = 0; a < nph; ++a) {
            F = fluxExpression(m, c, a);
            sink += F.value + static_cast<double>(F.derivatives.size());
        }
    }
    return sink;
}

// The fluxes of every connection and phase evaluated once, with their rows,
// so that the in-place sums can be timed alone.
struct FluxList
{
    std::vector<ADscalar> F;
    std::vector<int> rowI, rowJ;
};

FluxList evaluateAll(const Model& m)
{
    FluxList l;
    l.F.resize(m.conns.size() * nph);
    std::size_t n = 0;
    for (const Conn& c : m.conns) {
        for (int a = 0; a < nph; ++a) {
            l.F[n++] = fluxExpression(m, c, a);
            l.rowI.push_back(c.i * nph + a);
            l.rowJ.push_back(c.j * nph + a);
        }
    }
    return l;
}

// Only the in-place sums R_i += F, R_j -= F of the stored fluxes.
void sumsOnly(const FluxList& l, std::vector<ADscalar>& R)
{
    for (ADscalar& r : R) r = 0.0;
    for (std::size_t n = 0; n < l.F.size(); ++n) {
        R[l.rowI[n]] += l.F[n];
        R[l.rowJ[n]] -= l.F[n];
    }
}

// ---- hand-written assembly ------------------------------------------------

struct Hand
{
    std::vector<double> R;     // ncell * nph
    std::vector<double> Jd;    // ncell * nph * nvar: dR_i / dx_i
    std::vector<double> Jij;   // nconn * nph * nvar: dR_i / dx_j
    std::vector<double> Jji;   // nconn * nph * nvar: dR_j / dx_i

    void resize(const Model& m)
    {
        R.assign(static_cast<std::size_t>(m.ncell) * nph, 0.0);
        Jd.assign(static_cast<std::size_t>(m.ncell) * nph * m.nvar, 0.0);
        Jij.assign(m.conns.size() * nph * m.nvar, 0.0);
        Jji.assign(m.conns.size() * nph * m.nvar, 0.0);
    }
    void zero()
    {
        std::fill(R.begin(), R.end(), 0.0);
        std::fill(Jd.begin(), Jd.end(), 0.0);
        std::fill(Jij.begin(), Jij.end(), 0.0);
        std::fill(Jji.begin(), Jji.end(), 0.0);
    }
};

void assembleHand(const Model& m, Hand& h)
{
    const int nv = m.nvar;
    h.zero();
    double dFi[16], dFj[16];
    for (std::size_t ci = 0; ci < m.conns.size(); ++ci) {
        const Conn& c = m.conns[ci];
        for (int a = 0; a < nph; ++a) {
            const int qi = c.i * nph + a, qj = c.j * nph + a;
            const double phi = m.pv[c.i] - m.pv[c.j] - c.gdz * (0.5 * (m.rhov[qi] + m.rhov[qj]));
            const bool upi = phi >= 0.0;
            const int qu = upi ? qi : qj;
            const double lam = m.lamv[qu];
            const double F = c.T * lam * phi;
            const double Tl = c.T * lam, Tp = c.T * phi, g = c.gdz * 0.5;
            const double* dri = &m.drho[static_cast<std::size_t>(qi) * nv];
            const double* drj = &m.drho[static_cast<std::size_t>(qj) * nv];
            const double* dl = &m.dlam[static_cast<std::size_t>(qu) * nv];
            for (int k = 0; k < nv; ++k) {
                dFi[k] = -Tl * g * dri[k];
                dFj[k] = -Tl * g * drj[k];
            }
            dFi[0] += Tl;
            dFj[0] -= Tl;
            double* du = upi ? dFi : dFj;
            for (int k = 0; k < nv; ++k) du[k] += Tp * dl[k];
            h.R[qi] += F;
            h.R[qj] -= F;
            double* Jdi = &h.Jd[static_cast<std::size_t>(qi) * nv];
            double* Jdj = &h.Jd[static_cast<std::size_t>(qj) * nv];
            double* Jij = &h.Jij[(ci * nph + a) * nv];
            double* Jji = &h.Jji[(ci * nph + a) * nv];
            for (int k = 0; k < nv; ++k) {
                Jdi[k] += dFi[k];
                Jij[k] += dFj[k];
                Jdj[k] -= dFj[k];
                Jji[k] -= dFi[k];
            }
        }
    }
}

// ---- fixed-size dense forward AD ------------------------------------------

// Value and N derivatives, evaluated eagerly.
template <int N>
struct Dual
{
    double v;
    double d[N];
};

template <int N>
inline Dual<N> operator+(const Dual<N>& a, const Dual<N>& b)
{
    Dual<N> r;
    r.v = a.v + b.v;
    for (int k = 0; k < N; ++k) r.d[k] = a.d[k] + b.d[k];
    return r;
}
template <int N>
inline Dual<N> operator-(const Dual<N>& a, const Dual<N>& b)
{
    Dual<N> r;
    r.v = a.v - b.v;
    for (int k = 0; k < N; ++k) r.d[k] = a.d[k] - b.d[k];
    return r;
}
template <int N>
inline Dual<N> operator*(const Dual<N>& a, const Dual<N>& b)
{
    Dual<N> r;
    r.v = a.v * b.v;
    for (int k = 0; k < N; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    return r;
}
template <int N>
inline Dual<N> operator*(double s, const Dual<N>& a)
{
    Dual<N> r;
    r.v = s * a.v;
    for (int k = 0; k < N; ++k) r.d[k] = s * a.d[k];
    return r;
}

// A cell quantity (derivatives with respect to the cell's own NV unknowns)
// seen from a connection (2 NV unknowns: cell i, then cell j).
template <int NV>
inline Dual<2 * NV> lift(double v, const double* d, bool second)
{
    Dual<2 * NV> r;
    r.v = v;
    for (int k = 0; k < 2 * NV; ++k) r.d[k] = 0.0;
    for (int k = 0; k < NV; ++k) r.d[(second ? NV : 0) + k] = d[k];
    return r;
}

template <int NV>
void assembleDenseAD(const Model& m, Hand& h)
{
    h.zero();
    double unitP[NV] = {1.0};
    for (std::size_t ci = 0; ci < m.conns.size(); ++ci) {
        const Conn& c = m.conns[ci];
        for (int a = 0; a < nph; ++a) {
            const int qi = c.i * nph + a, qj = c.j * nph + a;
            const auto pi = lift<NV>(m.pv[c.i], unitP, false);
            const auto pj = lift<NV>(m.pv[c.j], unitP, true);
            const auto ri = lift<NV>(m.rhov[qi], &m.drho[static_cast<std::size_t>(qi) * NV], false);
            const auto rj = lift<NV>(m.rhov[qj], &m.drho[static_cast<std::size_t>(qj) * NV], true);
            const auto phi = pi - pj - c.gdz * (0.5 * (ri + rj));
            const bool upi = phi.v >= 0.0;
            const int qu = upi ? qi : qj;
            const auto lam = lift<NV>(m.lamv[qu], &m.dlam[static_cast<std::size_t>(qu) * NV], !upi);
            const auto F = c.T * lam * phi;
            h.R[qi] += F.v;
            h.R[qj] -= F.v;
            double* Jdi = &h.Jd[static_cast<std::size_t>(qi) * NV];
            double* Jdj = &h.Jd[static_cast<std::size_t>(qj) * NV];
            double* Jij = &h.Jij[(ci * nph + a) * NV];
            double* Jji = &h.Jji[(ci * nph + a) * NV];
            for (int k = 0; k < NV; ++k) {
                Jdi[k] += F.d[k];
                Jij[k] += F.d[NV + k];
                Jdj[k] -= F.d[NV + k];
                Jji[k] -= F.d[k];
            }
        }
    }
}

// The same kernel with ovrix's dense types: a cell's quantity as
// ADside<NV, S> (S = 0 for cell i, 1 for cell j), a quantity of both as
// ADdense<2 NV>, so no operation works on the other cell's zeros.
template <int NV, int S>
inline ovrix::ADside<NV, S> side(double v, const double* d)
{
    ovrix::ADside<NV, S> r;
    r.value = v;
    for (int k = 0; k < NV; ++k) r.d[k] = d[k];
    return r;
}

template <int NV>
void assembleSidedAD(const Model& m, Hand& h)
{
    h.zero();
    double unitP[NV] = {1.0};
    for (std::size_t ci = 0; ci < m.conns.size(); ++ci) {
        const Conn& c = m.conns[ci];
        for (int a = 0; a < nph; ++a) {
            const int qi = c.i * nph + a, qj = c.j * nph + a;
            const auto pi = side<NV, 0>(m.pv[c.i], unitP);
            const auto pj = side<NV, 1>(m.pv[c.j], unitP);
            const auto ri = side<NV, 0>(m.rhov[qi], &m.drho[static_cast<std::size_t>(qi) * NV]);
            const auto rj = side<NV, 1>(m.rhov[qj], &m.drho[static_cast<std::size_t>(qj) * NV]);
            const ovrix::ADdense<2 * NV> phi = pi - pj - c.gdz * (0.5 * (ri + rj));
            const ovrix::ADdense<2 * NV> F =
                phi.value >= 0.0 ? (c.T * side<NV, 0>(m.lamv[qi], &m.dlam[static_cast<std::size_t>(qi) * NV])) * phi
                                 : (c.T * side<NV, 1>(m.lamv[qj], &m.dlam[static_cast<std::size_t>(qj) * NV])) * phi;
            h.R[qi] += F.value;
            h.R[qj] -= F.value;
            double* Jdi = &h.Jd[static_cast<std::size_t>(qi) * NV];
            double* Jdj = &h.Jd[static_cast<std::size_t>(qj) * NV];
            double* Jij = &h.Jij[(ci * nph + a) * NV];
            double* Jji = &h.Jji[(ci * nph + a) * NV];
            for (int k = 0; k < NV; ++k) {
                Jdi[k] += F.d[k];
                Jij[k] += F.d[NV + k];
                Jdj[k] -= F.d[NV + k];
                Jji[k] -= F.d[k];
            }
        }
    }
}

void assembleSided(const Model& m, Hand& h)
{
    switch (m.nvar) {
    case 4: assembleSidedAD<4>(m, h); break;
    case 6: assembleSidedAD<6>(m, h); break;
    case 8: assembleSidedAD<8>(m, h); break;
    default: std::fprintf(stderr, "dense AD reference built for 4, 6 and 8 unknowns only\n"); std::exit(2);
    }
}

void assembleDense(const Model& m, Hand& h)
{
    switch (m.nvar) {
    case 4: assembleDenseAD<4>(m, h); break;
    case 6: assembleDenseAD<6>(m, h); break;
    case 8: assembleDenseAD<8>(m, h); break;
    default: std::fprintf(stderr, "dense AD reference built for 4, 6 and 8 unknowns only\n"); std::exit(2);
    }
}

// ---- comparisons ----------------------------------------------------------

double rel(double a, double b) { return std::fabs(a - b) / (1e-8 + std::fabs(b)); }

// Largest relative mismatch between the AD residuals and the hand-written
// ones (values, diagonal blocks and the off-diagonal blocks of every
// seventh connection).
double compare(const Model& m, const std::vector<ADscalar>& R, const Hand& h)
{
    double worst = 0.0;
    const int nv = m.nvar;
    for (int q = 0; q < m.ncell * nph; ++q) {
        worst = std::max(worst, rel(R[q].value, h.R[q]));
        const std::uint64_t base = static_cast<std::uint64_t>(q / nph) * nv;
        for (int k = 0; k < nv; ++k) worst = std::max(worst, rel(R[q].derivative(base + k), h.Jd[static_cast<std::size_t>(q) * nv + k]));
    }
    for (std::size_t ci = 0; ci < m.conns.size(); ci += 7) {
        const Conn& c = m.conns[ci];
        for (int a = 0; a < nph; ++a)
            for (int k = 0; k < nv; ++k) {
                const double jij = R[c.i * nph + a].derivative(static_cast<std::uint64_t>(c.j) * nv + k);
                const double jji = R[c.j * nph + a].derivative(static_cast<std::uint64_t>(c.i) * nv + k);
                worst = std::max(worst, rel(jij, h.Jij[(ci * nph + a) * nv + k]));
                worst = std::max(worst, rel(jji, h.Jji[(ci * nph + a) * nv + k]));
            }
    }
    return worst;
}

double compareArrays(const Hand& x, const Hand& h)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < h.R.size(); ++i) worst = std::max(worst, rel(x.R[i], h.R[i]));
    for (std::size_t i = 0; i < h.Jd.size(); ++i) worst = std::max(worst, rel(x.Jd[i], h.Jd[i]));
    for (std::size_t i = 0; i < h.Jij.size(); ++i) worst = std::max(worst, rel(x.Jij[i], h.Jij[i]));
    for (std::size_t i = 0; i < h.Jji.size(); ++i) worst = std::max(worst, rel(x.Jji[i], h.Jji[i]));
    return worst;
}

// CPU time of the calling thread: time the thread spends waiting for a core
// on a busy machine does not count.
double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Best thread CPU time of f over the passes.
template <class F>
double best(int passes, F&& f)
{
    double t = 1e300;
    for (int pass = 0; pass < passes; ++pass) {
        const double t0 = threadSeconds();
        f();
        t = std::min(t, threadSeconds() - t0);
    }
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    int nx = 70, ny = 70, nz = 20, passes = 5;
    if (argc >= 4) {
        nx = std::atoi(argv[1]);
        ny = std::atoi(argv[2]);
        nz = std::atoi(argv[3]);
    }
    if (argc >= 5) passes = std::atoi(argv[4]);
    const int only = argc >= 6 ? std::atoi(argv[5]) : 0;
    ADworkspace::initialize();
    bench_support::HardwareCounter counter;
    int status = 0;
    volatile double sink = 0.0;
    for (int nvar : {4, 6, 8}) {
        if (only != 0 && nvar != only) continue;
        const Model m = build(nx, ny, nz, nvar);
        std::vector<ADscalar> R(static_cast<std::size_t>(m.ncell) * nph);
        ADscalar F, Phi;
        Hand h, d, sd;
        h.resize(m);
        d.resize(m);
        sd.resize(m);

        // warm-up passes: targets and workspace reach their sizes
        assembleAD(m, R, F);
        assembleADStaged(m, R, F, Phi);
        assembleHand(m, h);
        assembleDense(m, d);
        assembleSided(m, sd);
        const double mismatch = compare(m, R, h);
        sink = sink + buildOnly(m) + buildAndEvaluate(m, F);
        const FluxList fluxes = evaluateAll(m);
        sumsOnly(fluxes, R);

        const std::size_t a0 = allocations;
        const double tAD = best(passes, [&] { assembleAD(m, R, F); });
        const double tStaged = best(passes, [&] { assembleADStaged(m, R, F, Phi); });
        const double tBuild = best(passes, [&] { sink = sink + buildOnly(m); });
        const double tEval = best(passes, [&] { sink = sink + buildAndEvaluate(m, F); });
        const double tSums = best(passes, [&] { sumsOnly(fluxes, R); });
        const std::size_t allocAD = allocations - a0;
        assembleAD(m, R, F);
        const double tHand = best(passes, [&] { assembleHand(m, h); });
        const double tDense = best(passes, [&] { assembleDense(m, d); });
        const double mismatch2 = compare(m, R, h);
        const double mismatchDense = compareArrays(d, h);
        const double tSided = best(passes, [&] { assembleSided(m, sd); });
        const double mismatchSided = compareArrays(sd, h);

        const double per = static_cast<double>(m.conns.size()) * nph;
        long long iHand = 0, iAD = 0, iStaged = 0, iBuild = 0, iEval = 0, iDense = 0, iSums = 0, iSided = 0;
        if (counter.available()) {
            iHand = counter.count([&] { assembleHand(m, h); });
            iAD = counter.count([&] { assembleAD(m, R, F); });
            iStaged = counter.count([&] { assembleADStaged(m, R, F, Phi); });
            iBuild = counter.count([&] { sink = sink + buildOnly(m); });
            iEval = counter.count([&] { sink = sink + buildAndEvaluate(m, F); });
            iSums = counter.count([&] { sumsOnly(fluxes, R); });
            iDense = counter.count([&] { assembleDense(m, d); });
            iSided = counter.count([&] { assembleSided(m, sd); });
        }

        std::printf("cells %d, connections %zu, phases %d, unknowns per cell %d\n", m.ncell, m.conns.size(), nph, nvar);
        std::printf("  hand-written        %8.4f s\n", tHand);
        std::printf("  AD (one expression) %8.4f s   ratio AD/hand %.2f\n", tAD, tAD / tHand);
        std::printf("  AD (staged)         %8.4f s   ratio AD/hand %.2f\n", tStaged, tStaged / tHand);
        std::printf("  dense forward AD    %8.4f s   ratio dense/hand %.2f\n", tDense, tDense / tHand);
        std::printf("  ovrix ADside/ADdense %7.4f s   ratio sided/hand %.2f\n", tSided, tSided / tHand);
        std::printf("  AD stages (x hand): build %.2f, evaluate F = expr %.2f, in-place sums %.2f\n", tBuild / tHand,
                    (tEval - tBuild) / tHand, (tAD - tEval) / tHand);
        std::printf("  in-place sums timed alone on stored fluxes (x hand): %.2f\n", tSums / tHand);
        if (counter.available()) {
            std::printf("  instructions per connection and phase: hand %.0f, AD %.0f, AD staged %.0f, dense AD %.0f, ovrix sided %.0f\n",
                        iHand / per, iAD / per, iStaged / per, iDense / per, iSided / per);
            std::printf("  AD instructions by stage: build %.0f, evaluate %.0f, in-place sums %.0f\n", iBuild / per,
                        (iEval - iBuild) / per, (iAD - iEval) / per);
            std::printf("  in-place sums alone: %.0f instructions per connection and phase\n", iSums / per);
        } else {
            std::printf("  instructions: no hardware counter available here\n");
        }
        std::printf("  heap allocations in %d timed AD passes: %zu\n", 5 * passes, allocAD);
        std::printf("  largest relative mismatch AD vs hand: %.2e, dense AD vs hand: %.2e, ovrix sided vs hand: %.2e\n",
                    std::max(mismatch, mismatch2), mismatchDense, mismatchSided);
        if (allocAD != 0 || std::max(mismatch, mismatch2) > 1e-9 || mismatchDense > 1e-9 || mismatchSided > 1e-9)
            status = 1;
    }
    return status;
}
