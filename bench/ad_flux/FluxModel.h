#pragma once
// Flux residual of a small black-oil-like model, assembled with automatic
// differentiation. Shared by the ad_flux benchmark and by the test that
// holds the residual's bits fixed (tests/ovrix/ADfluxResidualTest.cpp).
//
// Grid nx * ny * nz, two-point connections in x, y and z, three phases, nvar
// unknowns per cell (pressure, two saturations, the rest entering the
// densities). Per connection and phase:
//   phi = p_i - p_j - gdz * 0.5 * (rho_i + rho_j)
//   F   = T * lambda_up * phi       (lambda of the upstream cell)
//   R_i += F,  R_j -= F
// The model owns its AD cell properties and their plain copies (values and
// dense derivative arrays, nvar per cell) for the hand-written kernels.
// Single-threaded; everything is built once and read by the assemblies.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ovrix/AD.h"

namespace adflux {

using ovrix::ADscalar;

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

inline Model build(int nx, int ny, int nz, int nvar)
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

// The flux of phase a over connection c as one expression, the upstream
// mobility chosen on the plain values of the potential difference. Always
// inlined, so the timed loops build it as if it were written in them.
[[gnu::always_inline]] inline ovrix::ADexpression fluxExpression(const Model& m, const Conn& c, int a)
{
    const ADscalar& ri = m.rho[c.i * nph + a];
    const ADscalar& rj = m.rho[c.j * nph + a];
    const double phi = m.p[c.i].value - m.p[c.j].value - c.gdz * (0.5 * (ri.value + rj.value));
    const ADscalar& lam = phi >= 0.0 ? m.lam[c.i * nph + a] : m.lam[c.j * nph + a];
    return c.T * lam * (m.p[c.i] - m.p[c.j] - c.gdz * (0.5 * (ri + rj)));
}

// One expression per connection and phase, upwinding on the plain values.
inline void assembleAD(const Model& m, std::vector<ADscalar>& R, ADscalar& F)
{
    for (ADscalar& r : R) r = 0.0;
    for (const Conn& c : m.conns) {
        for (int a = 0; a < nph; ++a) {
            F = fluxExpression(m, c, a);
            R[c.i * nph + a] += F;
            R[c.j * nph + a] -= F;
        }
    }
}

// The potential difference assigned first, its value choosing the upstream
// mobility, then the flux.
inline void assembleADStaged(const Model& m, std::vector<ADscalar>& R, ADscalar& F, ADscalar& Phi)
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

// The flux added into the residuals as expressions (compound assignment of
// a general expression): R_i += T * lam * Phi, R_j -= T * lam * Phi.
inline void assembleADCompound(const Model& m, std::vector<ADscalar>& R, ADscalar& Phi)
{
    for (ADscalar& r : R) r = 0.0;
    for (const Conn& c : m.conns) {
        for (int a = 0; a < nph; ++a) {
            Phi = m.p[c.i] - m.p[c.j] - c.gdz * (0.5 * (m.rho[c.i * nph + a] + m.rho[c.j * nph + a]));
            const ADscalar& lam = Phi.value >= 0.0 ? m.lam[c.i * nph + a] : m.lam[c.j * nph + a];
            R[c.i * nph + a] += c.T * lam * Phi + 0.0 * m.p[c.j];
            R[c.j * nph + a] -= c.T * lam * Phi;
        }
    }
}

// FNV-1a over bytes.
inline void hashBytes(std::uint64_t& h, const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 0x100000001b3ULL;
    }
}

// Hash of the residuals' bits: every value, derivative size, block index
// and the four values of every entry.
inline std::uint64_t residualHash(const std::vector<ADscalar>& R)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const ADscalar& r : R) {
        hashBytes(h, &r.value, sizeof r.value);
        const std::uint64_t n = r.derivatives.size();
        hashBytes(h, &n, sizeof n);
        for (const auto& e : r.derivatives) {
            hashBytes(h, &e.block, sizeof e.block);
            hashBytes(h, e.v, sizeof e.v);
        }
    }
    return h;
}

// Hash of the residuals' derivative capacities (the storage the in-place
// sums left behind).
inline std::uint64_t capacityHash(const std::vector<ADscalar>& R)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const ADscalar& r : R) {
        const std::uint64_t c = r.derivatives.capacity();
        hashBytes(h, &c, sizeof c);
    }
    return h;
}

}  // namespace adflux
