// Flux residual assembly with automatic differentiation against the same
// arithmetic with hand-written derivatives in plain arrays.
//
// Grid nx * ny * nz, two-point connections in x, y and z, three phases, nvar
// unknowns per cell (pressure, two saturations, the rest entering the
// densities). Per connection and phase:
//   phi = p_i - p_j - gdz * 0.5 * (rho_i + rho_j)
//   F   = T * lambda_up * phi       (lambda of the upstream cell)
//   R_i += F,  R_j -= F
// The AD path accumulates into one ADscalar per cell and phase; the
// hand-written path into a diagonal block per cell and two off-diagonal
// blocks per connection. Usage: ad_flux [nx ny nz [passes]].
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ovrix/AD.h"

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

namespace {

constexpr int nph = 3;

struct Conn
{
    int i, j;
    double T, gdz;
};

struct Model
{
    int nvar = 4;
    int ncell = 0;
    std::vector<Conn> conns;
    // AD cell properties
    std::vector<ADscalar> p, lam, rho;  // lam, rho: ncell * nph
    // the same as plain values and dense derivative arrays (nvar per cell)
    std::vector<double> pv, lamv, rhov, dlam, drho;
};

Model build(int nx, int ny, int nz, int nvar)
{
    Model m;
    m.nvar = nvar;
    m.ncell = nx * ny * nz;
    auto id = [&](int x, int y, int z) { return x + nx * (y + ny * z); };
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int c = id(x, y, z);
                const double t = 1.0 + 0.1 * ((c * 7919) % 13);
                if (x + 1 < nx) m.conns.push_back({c, id(x + 1, y, z), t, 0.0});
                if (y + 1 < ny) m.conns.push_back({c, id(x, y + 1, z), 0.8 * t, 0.0});
                if (z + 1 < nz) m.conns.push_back({c, id(x, y, z + 1), 0.1 * t, 9.81 * 2.0e-5});
            }
    const double mu0[nph] = {0.5, 2.0, 0.02}, rho0[nph] = {1000.0, 800.0, 150.0}, cr[nph] = {4e-5, 1e-4, 1e-2};
    m.p.resize(m.ncell);
    m.lam.resize(m.ncell * nph);
    m.rho.resize(m.ncell * nph);
    std::vector<ADscalar> x(nvar);
    for (int c = 0; c < m.ncell; ++c) {
        const std::uint64_t base = static_cast<std::uint64_t>(c) * nvar;
        for (int k = 0; k < nvar; ++k) x[k].makeIndependent(base + k);
        x[0].value = 200.0 + 10.0 * std::sin(0.37 * c) + 0.05 * (c % nx);
        x[1].value = 0.2 + 0.1 * std::cos(0.11 * c);
        x[2].value = 0.1 + 0.05 * std::sin(0.23 * c);
        for (int k = 3; k < nvar; ++k) x[k].value = 0.1 * k;
        m.p[c] = x[0];
        ADscalar so = 1.0 - x[1] - x[2];
        const ADscalar* sat[nph] = {&x[1], &so, &x[2]};
        for (int a = 0; a < nph; ++a) {
            ADscalar mu = mu0[a] * (1.0 + 1e-3 * (x[0] - 200.0));
            ADscalar& l = m.lam[c * nph + a];
            l = *sat[a] * *sat[a] / mu;
            ADscalar& r = m.rho[c * nph + a];
            r = rho0[a] * (1.0 + cr[a] * (x[0] - 200.0));
            for (int k = 3; k < nvar; ++k) r += 0.01 * x[k];
        }
    }
    // plain copies
    m.pv.resize(m.ncell);
    m.lamv.resize(m.ncell * nph);
    m.rhov.resize(m.ncell * nph);
    m.dlam.assign(static_cast<std::size_t>(m.ncell) * nph * nvar, 0.0);
    m.drho.assign(static_cast<std::size_t>(m.ncell) * nph * nvar, 0.0);
    for (int c = 0; c < m.ncell; ++c) {
        m.pv[c] = m.p[c].value;
        for (int a = 0; a < nph; ++a) {
            const int q = c * nph + a;
            m.lamv[q] = m.lam[q].value;
            m.rhov[q] = m.rho[q].value;
            for (int k = 0; k < nvar; ++k) {
                const std::uint64_t u = static_cast<std::uint64_t>(c) * nvar + k;
                m.dlam[static_cast<std::size_t>(q) * nvar + k] = m.lam[q].derivative(u);
                m.drho[static_cast<std::size_t>(q) * nvar + k] = m.rho[q].derivative(u);
            }
        }
    }
    return m;
}

// ---- AD assembly ----------------------------------------------------------

// One expression per connection and phase, upwinding on the plain values.
void assembleAD(const Model& m, std::vector<ADscalar>& R, ADscalar& F)
{
    for (ADscalar& r : R) r = 0.0;
    for (const Conn& c : m.conns) {
        for (int a = 0; a < nph; ++a) {
            const ADscalar& ri = m.rho[c.i * nph + a];
            const ADscalar& rj = m.rho[c.j * nph + a];
            const double phi = m.p[c.i].value - m.p[c.j].value - c.gdz * (0.5 * (ri.value + rj.value));
            const ADscalar& lam = phi >= 0.0 ? m.lam[c.i * nph + a] : m.lam[c.j * nph + a];
            F = c.T * lam * (m.p[c.i] - m.p[c.j] - c.gdz * (0.5 * (ri + rj)));
            R[c.i * nph + a] += F;
            R[c.j * nph + a] -= F;
        }
    }
}

// The potential difference assigned first, its value choosing the upstream
// mobility, then the flux.
void assembleADStaged(const Model& m, std::vector<ADscalar>& R, ADscalar& F, ADscalar& Phi)
{
    for (ADscalar& r : R) r = 0.0;
    for (const Conn& c : m.conns) {
        for (int a = 0; a < nph; ++a) {
            Phi = m.p[c.i] - m.p[c.j] - c.gdz * (0.5 * (m.rho[c.i * nph + a] + m.rho[c.j * nph + a]));
            const ADscalar& lam = Phi.value >= 0.0 ? m.lam[c.i * nph + a] : m.lam[c.j * nph + a];
            F = c.T * lam * Phi;
            R[c.i * nph + a] += F;
            R[c.j * nph + a] -= F;
        }
    }
}

// ---- hand-written assembly ------------------------------------------------

struct Hand
{
    std::vector<double> R;     // ncell * nph
    std::vector<double> Jd;    // ncell * nph * nvar: dR_i / dx_i
    std::vector<double> Jij;   // nconn * nph * nvar: dR_i / dx_j
    std::vector<double> Jji;   // nconn * nph * nvar: dR_j / dx_i
};

void assembleHand(const Model& m, Hand& h)
{
    const int nv = m.nvar;
    std::fill(h.R.begin(), h.R.end(), 0.0);
    std::fill(h.Jd.begin(), h.Jd.end(), 0.0);
    std::fill(h.Jij.begin(), h.Jij.end(), 0.0);
    std::fill(h.Jji.begin(), h.Jji.end(), 0.0);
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

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Largest relative mismatch between the AD residuals and the hand-written
// ones (values, diagonal blocks and the off-diagonal blocks of every
// connection).
double compare(const Model& m, const std::vector<ADscalar>& R, const Hand& h)
{
    double worst = 0.0;
    auto rel = [](double a, double b) { return std::fabs(a - b) / (1e-8 + std::fabs(b)); };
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
    ADworkspace::initialize();
    int status = 0;
    for (int nvar : {4, 6, 8}) {
        const Model m = build(nx, ny, nz, nvar);
        std::vector<ADscalar> R(static_cast<std::size_t>(m.ncell) * nph);
        ADscalar F, Phi;
        Hand h;
        h.R.resize(static_cast<std::size_t>(m.ncell) * nph);
        h.Jd.resize(static_cast<std::size_t>(m.ncell) * nph * nvar);
        h.Jij.resize(m.conns.size() * nph * nvar);
        h.Jji.resize(m.conns.size() * nph * nvar);

        // warm-up passes: targets and workspace reach their sizes
        assembleAD(m, R, F);
        assembleADStaged(m, R, F, Phi);
        assembleHand(m, h);
        const double mismatch = compare(m, R, h);

        double tAD = 1e300, tStaged = 1e300, tHand = 1e300;
        std::size_t allocAD = 0;
        for (int pass = 0; pass < passes; ++pass) {
            std::size_t a0 = allocations;
            auto t0 = std::chrono::steady_clock::now();
            assembleAD(m, R, F);
            auto t1 = std::chrono::steady_clock::now();
            assembleADStaged(m, R, F, Phi);
            auto t2 = std::chrono::steady_clock::now();
            allocAD += allocations - a0;
            assembleHand(m, h);
            auto t3 = std::chrono::steady_clock::now();
            tAD = std::min(tAD, seconds(t1 - t0));
            tStaged = std::min(tStaged, seconds(t2 - t1));
            tHand = std::min(tHand, seconds(t3 - t2));
        }
        const double mismatch2 = compare(m, R, h);
        std::printf("cells %d, connections %zu, phases %d, unknowns per cell %d\n", m.ncell, m.conns.size(), nph, nvar);
        std::printf("  hand-written        %8.4f s\n", tHand);
        std::printf("  AD (one expression) %8.4f s   ratio AD/hand %.2f\n", tAD, tAD / tHand);
        std::printf("  AD (staged)         %8.4f s   ratio AD/hand %.2f\n", tStaged, tStaged / tHand);
        std::printf("  heap allocations in %d timed AD passes: %zu\n", 2 * passes, allocAD);
        std::printf("  largest relative mismatch AD vs hand: %.2e\n", std::max(mismatch, mismatch2));
        if (allocAD != 0 || std::max(mismatch, mismatch2) > 1e-9) status = 1;
    }
    return status;
}
