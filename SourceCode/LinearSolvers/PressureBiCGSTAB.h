#pragma once
// BiCGSTAB (van der Vorst's stabilised bi-conjugate gradients) with right
// preconditioning, for the pressure stage of the nested factorisation; generic
// in the matrix (anything with axpy(x, y): y += A x on raw arrays) and the
// preconditioner (anything that a call solveAllColors(M, out, in) accepts:
// out = M^-1 in).
//
// BiCGSTAB(A, x, b, M, maxIter, tol, zeroGuess, work):
//   normb = |b| (1 when b = 0); the initial residual is b (zeroGuess: x is
//   known to be 0 and no product is formed) or b - A x.  When its relative
//   size already meets tol: tol = that size, maxIter = 0, result 0.
//   Iteration i: rho1 = r~.r; p = r (i = 1) or r + beta (p - omega v);
//   p^ = M^-1 p, v = A p^, alpha = rho1 / r~.v; s = r - alpha v.  When
//   |s| / normb < tol: x += alpha p^, tol = |s| / normb, maxIter = i,
//   result 0.  Otherwise s^ = M^-1 s, t = A s^, omega = t.s / t.t,
//   x += alpha p^ + omega s^, r = s - omega t.
//   Result 1 (iteration limit): after maxIter iterations; maxIter is left
//   as it was and tol holds the last relative residual (of s).
//   Result 2 (breakdown): rho1 = 0, r~.v = 0 or t.t = 0 (or a non-finite
//   alpha, omega or next beta: omega = 0 would divide the next beta by 0).
//   x keeps the last finite iterate (for t.t = 0 and omega = 0 the half step
//   x += alpha p^, whose residual s is known), tol the relative residual of
//   that iterate, maxIter is left as it was.  A breakdown never writes
//   non-finite numbers into x.
//
// The work vectors live in `work` and are resized only when the length
// changes, so repeated solves allocate nothing.  Vector operations are
// OpenMP loops over the vector (serial below a length threshold); dot
// products add the threads' shares in a fixed order (gmres_detail::dot), so
// results do not depend on scheduling.  Called from serial code.

#include <cmath>

#include "Common/MVVector.h"
#include <omp.h>

#include "LinearSolvers/GMRES.h"

enum BiCGSTABResult : int {
    kBiCGSTABConverged = 0,
    kBiCGSTABIterationLimit = 1,
    kBiCGSTABBreakdown = 2,
};

struct BiCGSTABWorkspace {
    MV_Vector_double r, rTilde, p, pHat, s, sHat, t, v, product;

    void prepare(int n)
    {
        for (MV_Vector_double* w : {&r, &rTilde, &p, &pHat, &s, &sHat, &t, &v, &product}) w->newsize(n);
    }
};

namespace bicgstab_detail {

// Vector length from which the vector work opens a team.  A pass over a
// vector is a nanosecond or less per entry, and one iteration makes a dozen
// passes: with shorter vectors the teams' start and join (milliseconds for
// a sleeping team on a busy machine) cost more than the work.
constexpr int kParallelMinimumEntries = 32768;

inline bool parallelOk(int n)
{
    return n >= kParallelMinimumEntries && omp_get_max_threads() > 1 && !omp_in_parallel();
}

inline double dot(const double* a, const double* b, int n)
{
    return gmres_detail::dot(a, b, n, parallelOk(n));
}

// y += a x
inline void addScaled(double* y, const double* x, double a, int n)
{
    gmres_detail::addScaled(y, x, a, n, parallelOk(n));
}

// y := b - a x
inline void subtractScaled(double* y, const double* b, const double* x, double a, int n)
{
    if (parallelOk(n)) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) y[i] = b[i] - a * x[i];
    } else {
        for (int i = 0; i < n; ++i) y[i] = b[i] - a * x[i];
    }
}

// p := r + beta (p - omega v)
inline void updateDirection(double* p, const double* r, const double* v, double beta, double omega, int n)
{
    if (parallelOk(n)) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) p[i] = r[i] + beta * (p[i] - omega * v[i]);
    } else {
        for (int i = 0; i < n; ++i) p[i] = r[i] + beta * (p[i] - omega * v[i]);
    }
}

inline void fill(double* y, double value, int n)
{
    if (parallelOk(n)) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) y[i] = value;
    } else {
        for (int i = 0; i < n; ++i) y[i] = value;
    }
}

inline void copy(double* y, const double* x, int n)
{
    if (parallelOk(n)) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) y[i] = x[i];
    } else {
        for (int i = 0; i < n; ++i) y[i] = x[i];
    }
}

inline double norm(const double* x, int n)
{
    return std::sqrt(dot(x, x, n));
}

}  // namespace bicgstab_detail

template <class Matrix, class Preconditioner>
int BiCGSTAB(const Matrix& A, MV_Vector_double& x, const MV_Vector_double& b, Preconditioner& M, int& maxIter,
             double& tol, bool zeroGuess, BiCGSTABWorkspace& work)
{
    using namespace bicgstab_detail;
    const int n = b.size;
    work.prepare(n);
    double* r = work.r.data;
    double* rt = work.rTilde.data;
    double* p = work.p.data;
    double* ph = work.pHat.data;
    double* s = work.s.data;
    double* sh = work.sHat.data;
    double* t = work.t.data;
    double* v = work.v.data;

    const double bNorm = norm(b.data, n);
    const double normb = bNorm == 0.0 ? 1.0 : bNorm;
    copy(r, b.data, n);
    double initialNorm = bNorm;
    if (!zeroGuess) {
        fill(work.product.data, 0.0, n);
        A.axpy(x.data, work.product.data);
        addScaled(r, work.product.data, -1.0, n);
        initialNorm = norm(r, n);
    }
    copy(rt, r, n);
    double resid = initialNorm / normb;
    if (tol >= resid) {
        tol = resid;
        maxIter = 0;
        return kBiCGSTABConverged;
    }

    double rho2 = 1.0, alpha = 1.0, omega = 1.0;
    for (int i = 1;; ++i) {
        if (i > maxIter) {
            tol = resid;
            return kBiCGSTABIterationLimit;
        }
        const double rho1 = dot(rt, r, n);
        const double beta = i == 1 ? 0.0 : (rho1 / rho2) * (alpha / omega);
        if (rho1 == 0.0 || !std::isfinite(rho1) || !std::isfinite(beta)) {
            tol = norm(r, n) / normb;
            return kBiCGSTABBreakdown;
        }
        if (i == 1)
            copy(p, r, n);
        else
            updateDirection(p, r, v, beta, omega, n);

        solveAllColors(M, ph, p);
        fill(v, 0.0, n);
        A.axpy(ph, v);
        const double rtv = dot(rt, v, n);
        alpha = rho1 / rtv;
        if (rtv == 0.0 || !std::isfinite(alpha)) {
            tol = norm(r, n) / normb;
            return kBiCGSTABBreakdown;
        }
        subtractScaled(s, r, v, alpha, n);
        resid = norm(s, n) / normb;
        if (resid < tol) {
            addScaled(x.data, ph, alpha, n);
            tol = resid;
            maxIter = i;
            return kBiCGSTABConverged;
        }

        solveAllColors(M, sh, s);
        fill(t, 0.0, n);
        A.axpy(sh, t);
        const double tt = dot(t, t, n);
        omega = dot(t, s, n) / tt;
        addScaled(x.data, ph, alpha, n);
        if (tt == 0.0 || omega == 0.0 || !std::isfinite(omega)) {
            // The half step is finite and its residual is s.
            tol = resid;
            return kBiCGSTABBreakdown;
        }
        addScaled(x.data, sh, omega, n);
        subtractScaled(r, s, t, omega, n);
        rho2 = rho1;
    }
}
