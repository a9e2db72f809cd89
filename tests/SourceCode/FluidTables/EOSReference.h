#pragma once
// Independent reference for the cubic equation-of-state tests: textbook
// formulas in dimensional form (a_i, b_i with a gas constant, A = aP/(RT)^2,
// B = bP/(RT)), the cubic solved by bracketing, bisection and deflation, and
// the closed-form fugacity coefficients of Peng-Robinson and
// (Soave-)Redlich-Kwong. Nothing here calls the code under test.

#include <algorithm>
#include <cmath>
#include <vector>

namespace eosref {

enum class Eos { RK = 0, SRK = 1, PR = 2 };

// Peng-Robinson's Omega_b from its critical conditions: eta = b / v_c solves
// eta^3 + eta^2 + eta - 1/3 = 0, in closed form
// eta = (-1 + cbrt(6 sqrt2 + 8) - cbrt(6 sqrt2 - 8)) / 3, and Omega_b = eta / (eta + 3).
inline double pengRobinsonOmegaB()
{
    const double s = 6.0 * std::sqrt(2.0);
    const double eta = (-1.0 + std::cbrt(s + 8.0) - std::cbrt(s - 8.0)) / 3.0;
    return eta / (eta + 3.0);
}

// EOS constants (Omega_a as the simulator uses it; PR's Omega_b from its definition).
inline double omegaA(Eos e) { return e == Eos::PR ? 0.457235529 : 0.4274802; }
inline double omegaB(Eos e) { return e == Eos::PR ? pengRobinsonOmegaB() : 0.08664035; }

inline double mOfOmega(Eos e, double w)
{
    if (e == Eos::PR) return 0.37464 + 1.54226 * w - 0.26992 * w * w;
    return 0.48 + 1.574 * w - 0.176 * w * w;
}

struct Component {
    double tc, pc, acf;
};

struct Mixture {
    Eos eos;
    std::vector<Component> comps;
    // k[i][j], used symmetrically.
    std::vector<std::vector<double>> k;
};

constexpr double kR = 8.314;  // any gas constant: A and B are dimensionless

// Real roots of z^3 + c2 z^2 + c1 z + c0, ascending. One root is bracketed
// on a wide interval and bisected to machine precision, the quadratic left
// after deflation is solved directly, and every root is polished by Newton.
inline std::vector<double> cubicRoots(double c2, double c1, double c0)
{
    auto f = [&](double z) { return ((z + c2) * z + c1) * z + c0; };
    auto df = [&](double z) { return (3.0 * z + 2.0 * c2) * z + c1; };
    const double M = 1.0 + std::max({std::fabs(c2), std::fabs(c1), std::fabs(c0)});
    double lo = -M, hi = M;  // f(lo) < 0 < f(hi)
    for (int it = 0; it < 2000 && hi - lo > 0.0; ++it) {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi) break;
        if (f(mid) > 0.0) hi = mid;
        else lo = mid;
    }
    const double r0 = 0.5 * (lo + hi);
    // z^3 + c2 z^2 + c1 z + c0 = (z - r0)(z^2 + p z + q)
    const double p = c2 + r0;
    const double q = c1 + r0 * p;
    std::vector<double> roots{r0};
    const double disc = p * p - 4.0 * q;
    if (disc >= 0.0) {
        const double s = std::sqrt(disc);
        const double t = -0.5 * (p + (p >= 0 ? s : -s));
        if (t != 0.0) {
            roots.push_back(t);
            roots.push_back(q / t);
        } else {
            roots.push_back(0.0);
            roots.push_back(-p);
        }
    }
    for (double& z : roots) {
        for (int it = 0; it < 3; ++it) {
            const double d = df(z);
            if (d == 0.0) break;
            z -= f(z) / d;
        }
    }
    std::sort(roots.begin(), roots.end());
    return roots;
}

struct Result {
    double A = 0, B = 0, Z = 0;
    std::vector<double> lnPhi;
    std::vector<double> fug;  // x_i P phi_i
};

// Vapour-like (largest root) or liquid-like (smallest root) solution for
// composition x at P (bar), T (K); only roots above B count.
inline Result solve(const Mixture& m, const std::vector<double>& x, double P, double T, bool largest)
{
    const int n = static_cast<int>(m.comps.size());
    std::vector<double> a(n), b(n);
    for (int i = 0; i < n; ++i) {
        const Component& c = m.comps[i];
        const double tr = T / c.tc;
        double alpha;
        if (m.eos == Eos::RK) {
            alpha = 1.0 / std::sqrt(tr);
        } else {
            const double s = 1.0 + mOfOmega(m.eos, c.acf) * (1.0 - std::sqrt(tr));
            alpha = s * s;
        }
        a[i] = omegaA(m.eos) * kR * kR * c.tc * c.tc / c.pc * alpha;
        b[i] = omegaB(m.eos) * kR * c.tc / c.pc;
    }
    double am = 0.0, bm = 0.0;
    std::vector<double> sumA(n, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) sumA[i] += x[j] * (1.0 - m.k[i][j]) * std::sqrt(a[i] * a[j]);
        am += x[i] * sumA[i];
        bm += x[i] * b[i];
    }
    Result r;
    const double RT = kR * T;
    r.A = am * P / (RT * RT);
    r.B = bm * P / RT;
    const double A = r.A, B = r.B;
    double c2, c1, c0;
    if (m.eos == Eos::PR) {
        c2 = -(1.0 - B);
        c1 = A - 3.0 * B * B - 2.0 * B;
        c0 = -(A * B - B * B - B * B * B);
    } else {
        c2 = -1.0;
        c1 = A - B - B * B;
        c0 = -A * B;
    }
    std::vector<double> roots = cubicRoots(c2, c1, c0);
    roots.erase(std::remove_if(roots.begin(), roots.end(), [B](double z) { return !(z > B); }),
                roots.end());
    if (roots.empty()) {
        r.Z = std::nan("");
        return r;
    }
    r.Z = largest ? roots.back() : roots.front();
    const double Z = r.Z;
    r.lnPhi.resize(n);
    r.fug.resize(n);
    for (int i = 0; i < n; ++i) {
        const double bb = b[i] / bm;
        const double aa = 2.0 * sumA[i] / am;
        double lp = bb * (Z - 1.0) - std::log(Z - B);
        if (m.eos == Eos::PR) {
            const double s2 = std::sqrt(2.0);
            lp -= A / (2.0 * s2 * B) * (aa - bb) * std::log((Z + (1.0 + s2) * B) / (Z + (1.0 - s2) * B));
        } else {
            lp -= A / B * (aa - bb) * std::log(1.0 + B / Z);
        }
        r.lnPhi[i] = lp;
        r.fug[i] = x[i] * P * std::exp(lp);
    }
    return r;
}

}  // namespace eosref
