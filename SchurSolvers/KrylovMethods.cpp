// The seven iteration routines of the KrylovSolver.
//
// Operators: op(A) through the matrix's multiply and residual, M^-1 through
// the preconditioner's solve (out, in).  In: x the initial guess, `resid`
// the tolerance, `iterations` the limit.  Out: x, `resid` (the routine's
// residual measure), `iterations` (performed; still the limit where a
// routine stops on it).  Result: KrylovStatus.
//
// Measures and initial tests (a norm of 0 that is a reference is replaced
// by 1 where marked *):
//   CGS_RIGHT       ||r|| / ||b||*                  initial test delta <= tol
//   CGS_LEFT        ||M^-1 r|| / ||M^-1 r0||*       no initial test
//   BiCGStab_RIGHT  ||r|| / ||b||*                  delta <= tol
//   BiCGStab_LEFT   ||M^-1 r|| / ||M^-1 r0||*       delta <= tol
//   GMRES_RIGHT     |g_j+1| / ||r0||*, ||r|| / ||r0||* at cycle ends;
//                   initial ||r0|| / ||r0||* < tol
//   GMRES_LEFT      |g_j+1| / ||M^-1 r0||*, the preconditioned residual at
//                   cycle ends; initial ||M^-1 r0|| < tol (absolute)
//   FGMRES_RIGHT    |g_j+1| / ||r0||, ||r|| / ||r0|| at cycle ends;
//                   initial ||r0|| < tol (absolute)
// Every other convergence test is strict (measure < tol).  The GMRES
// routines restart after m = Krylov dimension iterations and look at the
// limit only at the end of a cycle.  GMRES_RIGHT and FGMRES_RIGHT take
// m = maxIterations when below n, else n - 1; on a single row (m = 0) they
// solve the 1 x 1 system directly.  GMRES_LEFT takes m = maxIterations.
//
// Lines on standard output, set to scientific notation with 16 digits
// (left so): iteration numbers right-aligned in 3, values in 22.  At
// libraryVerboseLevel 0 only these are written: by GMRES_RIGHT
// "calculating initial Residual ...", per cycle "calculating again the
// Residual ..." and "norm of residual = <beta>", per iteration "Solving with
// preconditioner for first time" and "Solved  with preconditioner for first
// time"; by BiCGStab_RIGHT the same two preconditioner lines, each followed
// by " ...", per iteration.
//
// The vectors are cut from the solver's workspace; nothing is allocated.

#include <cmath>
#include <iomanip>
#include <iostream>

#include "Common/ParallelLoop.h"
#include "LinearSolvers/GMRES.h"
#include "SchurSolvers/KrylovSolver.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/MatrixFormat.h"
#include "SchurSolvers/VectorKernels.h"

namespace schur {

namespace {

// An element-wise update over [0, n): one parallel loop, the same bits on
// any number of threads.
template <class Update>
void forEachEntry(int n, Update update)
{
#pragma omp parallel for schedule(static) if (n >= kParallelLoopThreshold)
    for (int i = 0; i < n; ++i) update(i);
}

void setOutputFormat() { std::cout << std::scientific << std::setprecision(16); }

bool verbose() { return libraryVerboseLevel > 0; }

// "<head><k in 3><tail><value in 22>" when verbose.
void iterationLine(const char* head, int k, const char* tail, double value)
{
    if (verbose()) std::cout << head << std::setw(3) << k << tail << std::setw(22) << value << "\n";
}

// "<head><value in 22>" when verbose.
void valueLine(const char* head, double value)
{
    if (verbose()) std::cout << head << std::setw(22) << value << "\n";
}

double ratioOrOne(double norm) { return norm == 0.0 ? 1.0 : norm; }

// The start of a GMRES member's iteration line.
const char* gmresLineHead(int method)
{
    return method == kGMRESRight ? "GMRES_RIGHT ||r_" : method == kGMRESLeft ? "GMRES_LEFT ||r_" : "FGMRES_RIGHT ||r_";
}

}  // namespace

int KrylovSolver::GMRES_RIGHT(double* x, const double* b) { return restartedGMRES(kGMRESRight, x, b); }
int KrylovSolver::GMRES_LEFT(double* x, const double* b) { return restartedGMRES(kGMRESLeft, x, b); }
int KrylovSolver::FGMRES_RIGHT(double* x, const double* b) { return restartedGMRES(kFGMRESRight, x, b); }

// How the three members differ:
//                 GMRES_RIGHT          GMRES_LEFT            FGMRES_RIGHT
//   cycle start   r = b - Ax, V0 = r/b  z = M^-1 r, V0 = z/b  V0 = r/beta
//   new vector    w = A M^-1 V_j       w = M^-1 A V_j        Z_j = M^-1 V_j, w = A Z_j
//   update        x += M^-1 (V y)      x += V y              x += Z y
// Workspace, from the start: g, c, s (m + 1 each); r, w, z (n each);
// V_0 .. V_m (n each); Z_0 .. Z_m (FGMRES only); H ((m + 1) x m, by rows);
// y (m); u (n, GMRES_RIGHT only).  It fits the sizes of workspaceSize.
int KrylovSolver::restartedGMRES(int method, double* x, const double* b)
{
    const bool right = method == kGMRESRight;
    const bool left = method == kGMRESLeft;
    const bool flexible = method == kFGMRESRight;
    const char* head = gmresLineHead(method);
    const int n = rows();
    const std::int64_t length = n;
    const double tol = resid;
    const int limit = iterations;
    const int m = left || maxIterations < n ? maxIterations : n - 1;

    double* g = work;
    double* c = g + (m + 1);
    double* s = c + (m + 1);
    double* r = s + (m + 1);
    double* w = r + length;
    double* z = w + length;
    double* V = z + length;
    double* Z = V + (m + 1) * length;
    double* H = flexible ? Z + (m + 1) * length : Z;
    double* y = H + static_cast<std::int64_t>(m + 1) * m;
    double* u = y + m;
    auto basis = [length](double* first, int i) { return first + i * length; };
    auto h = [H, m](int i, int j) -> double& { return H[static_cast<std::int64_t>(i) * m + j]; };

    // The reference norm and the initial test.
    double beta0 = 0.0;
    double rho = 0.0;
    if (right) {
        std::cout << "calculating initial Residual ...\n";
        matrix->residual(r, b, x);
        setOutputFormat();
        const double norm = CPRT_nrm2(n, r);
        beta0 = ratioOrOne(norm);
        valueLine("            ||r_  0||_2           = ", beta0);
        rho = norm / beta0;
        iterationLine(head, 0, "||_2/||r_0||_2 = ", rho);
        if (rho < tol) {
            resid = rho;
            iterations = 0;
            return kKrylovConverged;
        }
    } else if (left) {
        matrix->residual(r, b, x);
        preconditioner->solve(z, r);
        const double norm = CPRT_nrm2(n, z);
        beta0 = ratioOrOne(norm);
        rho = norm;
        if (norm < tol) {
            resid = norm;
            iterations = 0;
            return kKrylovConverged;
        }
        setOutputFormat();
        valueLine("GMRES_LEFT ||b||                 = ", CPRT_nrm2(n, b));
        iterationLine("GMRES_LEFT ||r_", 0, "||_2/|| b ||_2 = ", 1.0);
    } else {
        setOutputFormat();
        matrix->residual(r, b, x);
        beta0 = CPRT_nrm2(n, r);
        rho = beta0;
        valueLine("            ||r_  0||_2           = ", beta0);
        iterationLine(head, 0, "||_2/||r_0||_2 = ", beta0 / beta0);
        if (beta0 < tol) {
            resid = beta0;
            iterations = 0;
            return kKrylovConverged;
        }
    }
    if (limit < 1) {
        resid = rho;
        return kKrylovIterationLimit;
    }

    // One row: the Krylov space of dimension 0 cannot hold a correction,
    // so x += r / a with a = op(A) 1 (r = b - op(A) x as just computed).
    if (m == 0) {
        w[0] = 1.0;
        matrix->multiply(w, z);
        const double a = z[0];
        if (a == 0.0 || !std::isfinite(a)) {
            resid = rho;
            return kKrylovIterationLimit;
        }
        x[0] += r[0] / a;
        matrix->residual(r, b, x);
        rho = std::abs(r[0]) / beta0;
        resid = rho;
        iterations = 1;
        return rho < tol ? kKrylovConverged : kKrylovIterationLimit;
    }

    // x += (the basis named by `first`) times the solution of the
    // triangular system of the first q columns.
    auto update = [&](int q) {
        for (int i = 0; i < q; ++i) y[i] = g[i];
        for (int i = q - 1; i >= 0; --i) {
            for (int l = i + 1; l < q; ++l) y[i] -= h(i, l) * y[l];
            y[i] /= h(i, i);
        }
        const double* first = flexible ? Z : V;
        double* target = right ? u : x;
        forEachEntry(n, [&](int e) {
            double sum = right ? 0.0 : target[e];
            for (int i = 0; i < q; ++i) sum += y[i] * first[i * length + e];
            target[e] = sum;
        });
        if (right) {
            preconditioner->solve(z, u);
            CPRT_axpy(n, 1.0, z, x);
        }
    };

    for (std::int64_t e = 0; e < static_cast<std::int64_t>(m + 1) * m; ++e) H[e] = 0.0;
    int k = 0;
    for (;;) {
        double beta = 0.0;
        const double* start = r;
        if (right) std::cout << "calculating again the Residual ...\n";
        matrix->residual(r, b, x);
        if (left) {
            preconditioner->solve(z, r);
            start = z;
        }
        beta = CPRT_nrm2(n, start);
        if (right) std::cout << "norm of residual = " << beta << "\n";
        forEachEntry(n, [&](int e) { V[e] = start[e] / beta; });
        g[0] = beta;
        for (int i = 1; i <= m; ++i) g[i] = 0.0;

        for (int j = 0; j < m; ++j) {
            ++k;
            double* Vj = basis(V, j);
            if (right) {
                std::cout << "Solving with preconditioner for first time\n";
                preconditioner->solve(z, Vj);
                std::cout << "Solved  with preconditioner for first time\n";
                matrix->multiply(z, w);
            } else if (left) {
                matrix->multiply(Vj, r);
                preconditioner->solve(w, r);
            } else {
                preconditioner->solve(basis(Z, j), Vj);
                matrix->multiply(basis(Z, j), w);
            }
            // Modified Gram-Schmidt.
            for (int i = 0; i <= j; ++i) {
                h(i, j) = CPRT_dot(n, w, basis(V, i));
                CPRT_axpy(n, -h(i, j), basis(V, i), w);
            }
            const double next = CPRT_nrm2(n, w);
            h(j + 1, j) = next;
            double* Vnext = basis(V, j + 1);
            forEachEntry(n, [&](int e) { Vnext[e] = w[e] / next; });
            // The earlier rotations on column j, then the new one that
            // zeroes h(j + 1, j), applied to g (g_j+1 is 0 before).
            for (int i = 0; i < j; ++i) gmres_detail::applyRotation(h(i, j), h(i + 1, j), c[i], s[i]);
            gmres_detail::generateRotation(h(j, j), h(j + 1, j), c[j], s[j]);
            gmres_detail::applyRotation(g[j], g[j + 1], c[j], s[j]);
            gmres_detail::applyRotation(h(j, j), h(j + 1, j), c[j], s[j]);
            h(j + 1, j) = 0.0;
            rho = std::abs(g[j + 1]) / beta0;
            iterationLine(head, k, "||_2/||r_0||_2 = ", rho);
            if (rho < tol) {
                update(j + 1);
                resid = rho;
                iterations = k;
                return kKrylovConverged;
            }
        }
        update(m);
        matrix->residual(r, b, x);
        if (left) {
            preconditioner->solve(z, r);
            rho = CPRT_nrm2(n, z) / beta0;
        } else {
            rho = CPRT_nrm2(n, r) / beta0;
        }
        if (rho < tol) {
            resid = rho;
            iterations = k;
            return kKrylovConverged;
        }
        if (k >= limit) {
            resid = rho;
            return kKrylovIterationLimit;
        }
    }
}

int KrylovSolver::CGS_RIGHT(double* x, const double* b) { return conjugateGradientSquared(false, x, b); }
int KrylovSolver::CGS_LEFT(double* x, const double* b) { return conjugateGradientSquared(true, x, b); }
int KrylovSolver::BiCGStab_RIGHT(double* x, const double* b) { return biConjugateGradientStabilized(false, x, b); }
int KrylovSolver::BiCGStab_LEFT(double* x, const double* b) { return biConjugateGradientStabilized(true, x, b); }

// The CGS pair.  Right preconditioning measures ||r|| / ||b|| with an
// initial test; left preconditioning iterates on r = M^-1 (b - A x),
// measures against its first norm and has no initial test (a limit below 1
// gives resid -1).  Workspace (n each), right / left:
//   p; p^ = M^-1 p / A p; q; A u^ / M^-1 A u; v = A p^ / M^-1 A p; u;
//   u^ = M^-1 u / A u; r; r~.
int KrylovSolver::conjugateGradientSquared(bool left, double* x, const double* b)
{
    const int n = rows();
    const std::int64_t length = n;
    double* p = work;
    double* pStage = p + length;
    double* q = pStage + length;
    double* correction = q + length;
    double* v = correction + length;
    double* u = v + length;
    double* uStage = u + length;
    double* r = uStage + length;
    double* rTilde = r + length;
    const double tol = resid;
    const int limit = iterations;

    double a = 1.0;
    double delta = -1.0;
    if (!left) {
        a = CPRT_nrm2(n, b);
        matrix->residual(r, b, x);
        CPRT_dcopy(n, r, rTilde);
        setOutputFormat();
        a = ratioOrOne(a);
        delta = CPRT_nrm2(n, r) / a;
        if (delta <= tol) {
            if (verbose()) std::cout << "||r0||_2            = " << CPRT_nrm2(n, r) << "\n";
            iterationLine("||r_", 0, "||_2/||r_0||_2 = ", delta);
            resid = delta;
            iterations = 0;
            return kKrylovConverged;
        }
    } else {
        // The plain residual passes through the r~ vector.
        matrix->residual(rTilde, b, x);
        preconditioner->solve(r, rTilde);
        setOutputFormat();
        a = ratioOrOne(CPRT_nrm2(n, r));
        CPRT_dcopy(n, r, rTilde);
    }
    double rhoOld = 0.0;
    for (int i = 1; i <= limit; ++i) {
        const double rho = CPRT_dot(n, rTilde, r);
        if (rho == 0.0) {
            iterations = i;
            resid = CPRT_nrm2(n, r) / a;
            return kKrylovRhoBreakdown;
        }
        if (i == 1) {
            CPRT_dcopy(n, r, u);
            CPRT_dcopy(n, r, p);
        } else {
            const double beta = rho / rhoOld;
            forEachEntry(n, [&](int e) {
                u[e] = r[e] + beta * q[e];
                p[e] = u[e] + beta * (q[e] + beta * p[e]);
            });
        }
        if (!left) {
            preconditioner->solve(pStage, p);
            matrix->multiply(pStage, v);
        } else {
            matrix->multiply(p, pStage);
            preconditioner->solve(v, pStage);
        }
        const double alpha = rho / CPRT_dot(n, rTilde, v);
        forEachEntry(n, [&](int e) {
            q[e] = u[e] - alpha * v[e];
            u[e] = u[e] + q[e];
        });
        if (!left) {
            preconditioner->solve(uStage, u);
            CPRT_axpy(n, alpha, uStage, x);
            matrix->multiply(uStage, correction);
        } else {
            CPRT_axpy(n, alpha, u, x);
            matrix->multiply(u, uStage);
            preconditioner->solve(correction, uStage);
        }
        CPRT_axpy(n, -alpha, correction, r);
        delta = CPRT_nrm2(n, r) / a;
        iterationLine("CGS      iter # ", i, " || A*x - b ||_2 = ", delta);
        if (delta < tol) {
            resid = delta;
            iterations = i;
            return kKrylovConverged;
        }
        rhoOld = rho;
    }
    resid = delta;
    return kKrylovIterationLimit;
}

// The BiCGStab pair.  Right preconditioning measures ||r|| / ||b|| and
// writes the two preconditioner lines of every iteration at every level;
// left preconditioning iterates on r = M^-1 (b - A x), measures against its
// first norm and writes nothing at level 0.  Workspace (n each), right /
// left: p; p^ = M^-1 p / A p; s; s^ = M^-1 s / A s; t = A s^ / M^-1 A s;
// v = A p^ / M^-1 A p; r; r^.
int KrylovSolver::biConjugateGradientStabilized(bool left, double* x, const double* b)
{
    const int n = rows();
    const std::int64_t length = n;
    double* p = work;
    double* pStage = p + length;
    double* sv = pStage + length;
    double* sStage = sv + length;
    double* t = sStage + length;
    double* v = t + length;
    double* r = v + length;
    double* rHat = r + length;
    const double tol = resid;
    const int limit = iterations;
    const char* head = left ? "BiCGStabL iter # " : "BiCGStabR iter # ";
    const char* tail = left ? " || A*x - b ||_2 = " : "     || A*x - b ||_2 = ";
    // The directions x moves along: the preconditioned ones on the right.
    const double* pDirection = left ? p : pStage;
    const double* sDirection = left ? sv : sStage;

    double a = 1.0;
    if (!left) {
        a = CPRT_nrm2(n, b);
        matrix->residual(r, b, x);
        CPRT_dcopy(n, r, rHat);
        a = ratioOrOne(a);
    } else {
        matrix->residual(rHat, b, x);
        preconditioner->solve(r, rHat);
        a = ratioOrOne(CPRT_nrm2(n, r));
        CPRT_dcopy(n, r, rHat);
    }
    setOutputFormat();
    double delta = CPRT_nrm2(n, r) / a;
    iterationLine(head, 0, tail, delta);
    if (delta <= tol) {
        resid = delta;
        iterations = 0;
        return kKrylovConverged;
    }
    if (limit < 1) {
        resid = delta;
        return kKrylovIterationLimit;
    }
    double rhoOld = 0.0, alpha = 0.0, omega = 0.0;
    for (int i = 1;; ++i) {
        const double rho = CPRT_dot(n, rHat, r);
        if (rho == 0.0) {
            resid = CPRT_nrm2(n, r) / a;
            return kKrylovRhoBreakdown;
        }
        if (i == 1) {
            CPRT_dcopy(n, r, p);
        } else {
            const double beta = (rho / rhoOld) * (alpha / omega);
            forEachEntry(n, [&](int e) { p[e] = (p[e] - omega * v[e]) * beta + r[e]; });
        }
        if (!left) {
            std::cout << "Solving with preconditioner for first time ...\n";
            preconditioner->solve(pStage, p);
            std::cout << "Solved  with preconditioner for first time ...\n";
            matrix->multiply(pStage, v);
        } else {
            matrix->multiply(p, pStage);
            preconditioner->solve(v, pStage);
        }
        alpha = rho / CPRT_dot(n, rHat, v);
        forEachEntry(n, [&](int e) { sv[e] = r[e] - alpha * v[e]; });
        const double halfStep = CPRT_nrm2(n, sv) / a;
        if (halfStep < tol) {
            if (!left) iterationLine(head, i, "-1/2 || A*x - b ||_2 = ", halfStep);
            CPRT_axpy(n, alpha, pDirection, x);
            resid = halfStep;
            iterations = i;
            return kKrylovConverged;
        }
        if (!left) {
            preconditioner->solve(sStage, sv);
            matrix->multiply(sStage, t);
        } else {
            matrix->multiply(sv, sStage);
            preconditioner->solve(t, sStage);
        }
        omega = CPRT_dot(n, t, sv) / CPRT_dot(n, t, t);
        forEachEntry(n, [&](int e) {
            x[e] += alpha * pDirection[e] + omega * sDirection[e];
            r[e] = sv[e] - omega * t[e];
        });
        delta = CPRT_nrm2(n, r) / a;
        iterationLine(head, i, tail, delta);
        if (delta < tol) {
            resid = delta;
            iterations = i;
            return kKrylovConverged;
        }
        if (omega == 0.0) {
            resid = delta;
            iterations = i;
            return kKrylovOmegaBreakdown;
        }
        if (i + 1 > limit) {
            resid = delta;
            return kKrylovIterationLimit;
        }
        rhoOld = rho;
    }
}

}  // namespace schur
