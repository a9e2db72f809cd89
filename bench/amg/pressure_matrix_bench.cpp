// The multigrid on pressure matrices dumped from simulator runs: for each
// file, the hierarchy (rows and entries per level, complexities), the time
// of a full set-up, of a values refresh (AMGSetupMode::RefreshValues) and
// of one V-cycle, the V-cycles to a relative residual of 1e-8 and the
// iterations of GMRES(30) to 1e-8 with one V-cycle as preconditioner, for the
// settings given.  A plain timing table for choosing the pressure stage's
// defaults; hypre_bench --files reads the same files for BoomerAMG.
//
// File format (native byte order): int32 rows, int32 entries, int32 row
// starts (rows + 1, zero-based), int32 columns, float64 values.
//
// Usage: pressure_matrix_bench [--threads T] [--repeat R] [--theta t]
//                              [--pmax P] [--sweeps S] [--trunc f]
//                              [--coarsest N] [--levels]
//                              FILE...

#include "Platform/AMG/RugeStuebenAMG.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One matrix in compressed row form, filled by readDump and then shared by the AMG view, multiply
// and the GMRES count. Row i owns entries rowStarts[i] up to but not including rowStarts[i + 1],
// so rowStarts has n + 1 elements and an empty row repeats its start.
struct Dump {
    int n = 0, nnz = 0;
    std::vector<int> rowStarts, columns;
    std::vector<double> values;
};

// Returns false when the file cannot be opened, a count is negative or any array comes up short.
// On failure d may be partly filled, so the caller must discard it.
bool readDump(const char* name, Dump& d)
{
    FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    // The sign checks must precede the resizes, because a negative count converted to an unsigned
    // size would ask for an enormous allocation.
    bool ok = std::fread(&d.n, 4, 1, f) == 1 && std::fread(&d.nnz, 4, 1, f) == 1 && d.n >= 0 && d.nnz >= 0;
    if (ok) {
        d.rowStarts.resize(d.n + 1);
        d.columns.resize(d.nnz);
        d.values.resize(d.nnz);
        ok = std::fread(d.rowStarts.data(), 4, d.n + 1, f) == static_cast<std::size_t>(d.n + 1) &&
             std::fread(d.columns.data(), 4, d.nnz, f) == static_cast<std::size_t>(d.nnz) &&
             std::fread(d.values.data(), 8, d.nnz, f) == static_cast<std::size_t>(d.nnz);
    }
    std::fclose(f);
    return ok;
}

// y = A x on a dump.
void multiply(const Dump& d, const std::vector<double>& x, std::vector<double>& y)
{
    // x and y must be different vectors: y[i] is written while later rows still read x.
    for (int i = 0; i < d.n; ++i) {
        double s = 0.0;
        for (int k = d.rowStarts[i]; k < d.rowStarts[i + 1]; ++k) s += d.values[k] * x[d.columns[k]];
        y[i] = s;
    }
}

double dot(const std::vector<double>& a, const std::vector<double>& b)
{
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// Iterations of right-preconditioned GMRES(restart) from x = 0 to a relative
// residual of tol, one V-cycle as the preconditioner; -1 when maxIterations
// are not enough.
int gmresIterations(const Dump& d, RugeStuebenAMG& amg, const std::vector<double>& b, double tol, int restart,
                    int maxIterations)
{
    const int n = d.n;
    // Both the basis v and the preconditioned vectors z are kept, so the correction to x is summed
    // straight from z without another V-cycle.
    std::vector<std::vector<double>> v(restart + 1, std::vector<double>(n)), z(restart, std::vector<double>(n));
    // h is the (restart + 1) by restart Hessenberg matrix stored by rows: with restart 30, row 1,
    // column 0 is h[30]. cs and sn hold the rotations, g the rotated right-hand side.
    std::vector<double> h((restart + 1) * restart), cs(restart), sn(restart), g(restart + 1), x(n, 0.0), w(n);
    const double bNorm = std::sqrt(dot(b, b));
    // A zero right-hand side is solved exactly by x = 0, and a relative residual would have no
    // meaning.
    if (bNorm == 0.0) return 0;
    int iterations = 0;
    std::vector<double> r = b;
    while (iterations < maxIterations) {
        double beta = std::sqrt(dot(r, r));
        // Tests the true residual at each restart. Passing this line also means beta is positive,
        // so the division below is sound.
        if (beta <= tol * bNorm) return iterations;
        for (int i = 0; i < n; ++i) v[0][i] = r[i] / beta;
        std::fill(g.begin(), g.end(), 0.0);
        g[0] = beta;
        int j = 0;
        for (; j < restart && iterations < maxIterations; ++j) {
            ++iterations;
            amg.applyCycles(v[j].data(), z[j].data(), 1);
            multiply(d, z[j], w);
            // Modified Gram-Schmidt: each coefficient is taken from the w already reduced by the
            // earlier basis vectors, which loses less orthogonality to rounding than projecting
            // the original w.
            for (int k = 0; k <= j; ++k) {
                const double hk = dot(w, v[k]);
                h[k * restart + j] = hk;
                for (int i = 0; i < n; ++i) w[i] -= hk * v[k][i];
            }
            const double hn = std::sqrt(dot(w, w));
            h[(j + 1) * restart + j] = hn;
            if (hn > 0.0)
                for (int i = 0; i < n; ++i) v[j + 1][i] = w[i] / hn;
            // The new column must first receive the rotations of the earlier columns, in their
            // order, before its own rotation is computed.
            for (int k = 0; k < j; ++k) {
                const double a = h[k * restart + j], c = h[(k + 1) * restart + j];
                h[k * restart + j] = cs[k] * a + sn[k] * c;
                h[(k + 1) * restart + j] = -sn[k] * a + cs[k] * c;
            }
            // The new rotation removes the subdiagonal entry. With a = 3, c = 4 and g[j] = 10: rr
            // = 5, cs = 0.6, sn = 0.8, so g[j + 1] = -8 and g[j] = 6. g[j + 1] is set first
            // because it needs the old g[j].
            const double a = h[j * restart + j], c = h[(j + 1) * restart + j];
            const double rr = std::hypot(a, c);
            cs[j] = a / rr;
            sn[j] = c / rr;
            h[j * restart + j] = rr;
            g[j + 1] = -sn[j] * g[j];
            g[j] = cs[j] * g[j];
            // The size of g[j + 1] is the residual norm estimated without forming x. The extra ++j
            // makes j the number of finished columns, as it is when the loop ends by its own
            // condition.
            if (std::fabs(g[j + 1]) <= tol * bNorm) {
                ++j;
                break;
            }
        }
        // x += Z y, y from the triangular system.
        std::vector<double> y(j);
        // Back substitution from the last row up, since y[k] needs every later y[m].
        for (int k = j - 1; k >= 0; --k) {
            double s = g[k];
            for (int m = k + 1; m < j; ++m) s -= h[k * restart + m] * y[m];
            y[k] = s / h[k * restart + k];
        }
        for (int k = 0; k < j; ++k)
            for (int i = 0; i < n; ++i) x[i] += y[k] * z[k][i];
        // The residual is recomputed from x instead of trusting the estimate, so an optimistic
        // estimate only leads to another restart.
        multiply(d, x, w);
        for (int i = 0; i < n; ++i) r[i] = b[i] - w[i];
    }
    // Needed because the iteration limit can be reached in the same pass that converges.
    return std::sqrt(dot(r, r)) <= tol * bNorm ? iterations : -1;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv)
{
    AMGSettings settings;
    int repeat = 5;
    bool showLevels = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        const bool hasValue = i + 1 < argc;
        // ++i consumes the value. An argument that matches no branch, including a value option
        // given last, is taken as a file name.
        if (key == "--threads" && hasValue) settings.threadCount = std::atoi(argv[++i]);
        else if (key == "--repeat" && hasValue) repeat = std::max(1, std::atoi(argv[++i]));
        else if (key == "--theta" && hasValue) settings.strengthThreshold = std::atof(argv[++i]);
        else if (key == "--pmax" && hasValue) settings.maxInterpolationEntries = std::atoi(argv[++i]);
        else if (key == "--sweeps" && hasValue) settings.preSweeps = settings.postSweeps = std::atoi(argv[++i]);
        else if (key == "--trunc" && hasValue) settings.truncationFactor = std::atof(argv[++i]);
        else if (key == "--coarsest" && hasValue) settings.coarsestRows = std::atoi(argv[++i]);
        else if (key == "--levels") showLevels = true;
        else files.push_back(argv[i]);
    }
    if (settings.threadCount > 0) omp_set_num_threads(settings.threadCount);
    std::printf("%-28s %8s %9s %6s %6s %6s %9s %9s %9s %6s %6s\n", "matrix", "rows", "entries", "levels", "opcx",
                "gridcx", "setup_ms", "refr_ms", "cycle_ms", "cycles", "gmres");
    for (const char* name : files) {
        Dump d;
        if (!readDump(name, d)) {
            std::fprintf(stderr, "cannot read %s\n", name);
            return 1;
        }
        // The view points into the vectors of d, so d must stay alive and unresized while it is
        // used.
        const AMGMatrixView view{d.n, d.rowStarts.data(), d.columns.data(), d.values.data(), 0};
        RugeStuebenAMG amg(settings);
        double setup = 1e30, refresh = 1e30, cycle = 1e30;
        std::vector<double> b(d.n), x(d.n);
        // The same right-hand side as hypre_bench uses for dumped files, which keeps the iteration
        // counts comparable.
        for (int i = 0; i < d.n; ++i) b[i] = 1.0 + 0.5 * std::sin(0.37 * i);
        for (int r = 0; r < repeat; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            amg.setup(view);
            auto t1 = std::chrono::steady_clock::now();
            // Refreshes with unchanged values. The last refresh also leaves the hierarchy that the
            // solve, complexities and GMRES below work on.
            amg.setup(view, AMGSetupMode::RefreshValues);
            auto t2 = std::chrono::steady_clock::now();
            amg.applyCycles(b.data(), x.data(), 1);
            auto t3 = std::chrono::steady_clock::now();
            // Each minimum is taken separately, so the three printed times may come from different
            // repeats.
            setup = std::min(setup, seconds(t0, t1));
            refresh = std::min(refresh, seconds(t1, t2));
            cycle = std::min(cycle, seconds(t2, t3));
        }
        // Clears what the timed cycles wrote, so that the solve is handed a zero vector.
        std::fill(x.begin(), x.end(), 0.0);
        const AMGSolveReport report = amg.solve(b.data(), x.data(), 1e-8, 200);
        const AMGComplexities c = amg.complexities();
        const int gmres = gmresIterations(d, amg, b, 1e-8, 30, 200);
        // The suffix concerns the stand-alone solve only; GMRES reports its own failure as -1.
        std::printf("%-28s %8d %9d %6d %6.2f %6.2f %9.3f %9.3f %9.3f %6d %6d%s\n", name, d.n, d.nnz, amg.levels(),
                    c.operatorComplexity, c.gridComplexity, 1e3 * setup, 1e3 * refresh, 1e3 * cycle, report.cycles,
                    gmres, report.status == AMGSolveStatus::Converged ? "" : " (not converged)");
        if (showLevels)
            for (int l = 0; l < amg.levels(); ++l)
                std::printf("    level %2d: %8d rows %9d entries (%.1f per row)\n", l, amg.levelRows(l),
                            amg.levelEntries(l), amg.levelRows(l) ? double(amg.levelEntries(l)) / amg.levelRows(l) : 0.0);
    }
    return 0;
}
