#include "FluidTables/CubicEOS.h"

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "FluidTables/ComponentData.h"
#include "FluidTables/NumberType.h"

using ovrix::ADscalar;

namespace {

// Fixed factors of the closed-form cubic, as doubles.
constexpr double kThird = 0.3333333333333333;
constexpr double kNinth = 0.1111111111111111;
constexpr double kOneOver54 = 0.018518518518518517;
constexpr double kTwoPiOverThree = 2.0943951023931953;

bool validEosType(int type) { return type == kRedlichKwongEos || type == kSoaveRedlichKwongEos || type == kPengRobinsonEos; }

// Per-thread row sums psi_i = sum_j x_j Aij, sized by the largest component
// count seen on the thread; grown, never shrunk.
std::vector<double>& valuePsi(std::size_t nc)
{
    thread_local std::vector<double> psi;
    if (psi.size() < nc) psi.resize(nc);
    return psi;
}

std::vector<ADscalar>& adPsi(std::size_t nc)
{
    thread_local std::vector<ADscalar> psi;
    if (psi.size() < nc) psi.resize(nc);
    return psi;
}

}  // namespace

EOSPhaseState::EOSPhaseState(ComponentData* data, int phaseIndex)
    : componentData(data), nc(data->nc), smallestRoot(phaseIndex != 0)
{
}

// The AD library's cube root (of values and of expressions) is this one.
double cubeRoot(double x) { return ovrix::cubeRoot(x); }

int selectCubicRoot(const double* roots, int count, bool smallest, double lowerBound)
{
    // Only roots above the bound (the co-volume B of the mixture) describe a
    // fluid: at or below it the volume is smaller than the molecules' own.
    int p = -1;
    const int n = count < 3 ? 1 : 3;
    for (int k = 0; k < n; ++k) {
        if (!(roots[k] > lowerBound)) continue;
        if (p < 0) {
            p = k;
            continue;
        }
        // Between entries 0 and 1 a tie goes to entry 1; entry 2 must be strictly better.
        const bool better = smallest ? roots[k] < roots[p] : roots[k] > roots[p];
        const bool tie = roots[k] == roots[p];
        if (better || (tie && k == 1)) p = k;
    }
    return p;
}

int cubicSolutionValues(double c2, double c1, double c0, double* roots)
{
    const double Q = (c2 * c2 - 3.0 * c1) * kNinth;
    const double R = (2.0 * c2 * c2 * c2 - 9.0 * c2 * c1 + 27.0 * c0) * kOneOver54;
    const double Q3 = Q * Q * Q;
    const double R2 = R * R;
    const double shift = c2 * kThird;
    if (Q3 > R2) {
        const double theta = std::acos(R / std::sqrt(Q3));
        const double g = -2.0 * std::sqrt(Q);
        const double t = theta * kThird;
        roots[0] = g * std::cos(t) - shift;
        roots[1] = g * std::cos(t + kTwoPiOverThree) - shift;
        roots[2] = g * std::cos(t - kTwoPiOverThree) - shift;
        return 3;
    }
    if (!(R == 0.0)) {
        const double sgn = R > 0.0 ? 1.0 : -1.0;
        const double S = sgn * cubeRoot(std::fabs(R) + std::sqrt(R2 - Q3));
        roots[0] = -S - Q / S - shift;
        return 1;
    }
    roots[0] = -shift;
    return 1;
}

int cubic_solution(const ADscalar& c2, const ADscalar& c1, const ADscalar& c0, ADscalar* roots)
{
    thread_local ADscalar Q, R, t, g, s;
    Q = (c2 * c2 - 3.0 * c1) * kNinth;
    R = (2.0 * c2 * c2 * c2 - 9.0 * c2 * c1 + 27.0 * c0) * kOneOver54;
    const double Q3 = Q.value * Q.value * Q.value;
    const double R2 = R.value * R.value;
    s = c2 * kThird;
    if (Q3 > R2) {
        t = ovrix::acos(R / ovrix::sqrt(Q * Q * Q));  // theta
        g = -2.0 * ovrix::sqrt(Q);
        t *= kThird;
        roots[0] = g * ovrix::cos(t) - s;
        roots[1] = g * ovrix::cos(t + kTwoPiOverThree) - s;
        roots[2] = g * ovrix::cos(t - kTwoPiOverThree) - s;
        return 3;
    }
    if (!(R.value == 0.0)) {
        const double sgn = R.value > 0.0 ? 1.0 : -1.0;
        t = sgn * ovrix::cubeRoot(ovrix::abs(R) + ovrix::sqrt(R * R - Q * Q * Q));
        roots[0] = -t - Q / t - s;
        return 1;
    }
    roots[0] = -s;
    return 1;
}

namespace {

// The kernels below are written once over the number type N: double for the
// value forms (their temporaries are plain locals), ADscalar for the forms
// with derivatives (their temporaries are the thread's reusable scalars, so
// a warm call allocates nothing).  Each instantiation keeps the arithmetic
// of its number type; the value form leaves every derivative empty.


// The temporaries of a kernel in the number type N.
template <class Temporaries>
decltype(auto) temporaries()
{
    if constexpr (std::is_same_v<typename Temporaries::Number, double>) {
        return Temporaries{};
    } else {
        thread_local Temporaries t;
        return static_cast<Temporaries&>(t);
    }
}

template <class N>
struct CoefficientTemporaries {
    using Number = N;
    N Pr{}, Tr{}, a{}, s{};
};

template <class N>
struct SolveTemporaries {
    using Number = N;
    N A{}, B{}, B2{}, c2{}, c1{}, c0{}, pf{}, h{}, L{}, K{};
    N roots[3]{};
};

// Row sums psi_i = sum_j x_j Aij of the thread.
std::vector<double>& psiRow(std::size_t nc, double) { return valuePsi(nc); }
std::vector<ADscalar>& psiRow(std::size_t nc, const ADscalar&) { return adPsi(nc); }

int cubicSolution(double c2, double c1, double c0, double* roots)
{
    return cubicSolutionValues(c2, c1, c0, roots);
}
int cubicSolution(const ADscalar& c2, const ADscalar& c1, const ADscalar& c0, ADscalar* roots)
{
    return cubic_solution(c2, c1, c0, roots);
}

template <class N>
int coefficients(ComponentData& data, const N& P, const N& T)
{
    using std::sqrt;
    const int type = data.eosType;
    if (!validEosType(type)) return 0;
    decltype(auto) w = temporaries<CoefficientTemporaries<N>>();
    const int nc = data.nc;
    const double omegaA = data.omegaA;
    const double omegaB = data.omegaB;
    for (int i = 0; i < nc; ++i) {
        const double pc = data.pcrit[i];
        const double tc = data.tcrit[i];
        w.Pr = P / pc;
        w.Tr = T / tc;
        if (type == kRedlichKwongEos) {
            w.s = omegaA / sqrt(w.Tr);
            w.a = w.s / (w.Tr * w.Tr);
        } else {
            w.s = 1.0 + data.mCoef[i] * (1.0 - sqrt(w.Tr));
            w.a = omegaA * w.s * w.s / (w.Tr * w.Tr);
        }
        data.Ai[i] = w.a * w.Pr;
        data.Bi[i] = (omegaB / w.Tr) * w.Pr;
        const double b = omegaB * tc * kGasConstantCovolume / pc;
        data.bi[i] = b;
        data.cshift[i] = b * data.sshift[i];
    }
    for (int i = 0; i < nc; ++i) {
        for (int j = 0; j < i; ++j) data.Aij[i * nc + j] = data.Aij[j * nc + i];
        const N& ai = entryOf<N>(data.Ai[i]);
        for (int j = i; j < nc; ++j)
            data.Aij[i * nc + j] = (1.0 - data.bic[i * nc + j]) * sqrt(ai * entryOf<N>(data.Ai[j]));
    }
    return 1;
}

template <class N>
int solvePhase(EOSPhaseState& phase, const ADscalar* x, const N& P, ADscalar* fug)
{
    using std::exp;
    using std::log;
    const ComponentData& data = *phase.componentData;
    const int nc = phase.nc;
    auto& psi = psiRow(static_cast<std::size_t>(nc), P);
    decltype(auto) w = temporaries<SolveTemporaries<N>>();

    w.A = 0.0;
    w.B = 0.0;
    for (int i = 0; i < nc; ++i) {
        N& p = psi[i];
        p = 0.0;
        for (int j = 0; j < nc; ++j) p += entryOf<N>(x[j]) * entryOf<N>(data.Aij[i * nc + j]);
        w.A += entryOf<N>(x[i]) * p;
        w.B += entryOf<N>(x[i]) * entryOf<N>(data.Bi[i]);
    }

    const double u = data.delta1PlusDelta2;
    const double v = data.minusDelta1Delta2;
    w.B2 = w.B * w.B;
    w.c2 = (u - 1.0) * w.B - 1.0;
    w.c1 = w.A - (2.0 * u - 1.0) * w.B2 - u * w.B;
    w.c0 = v * w.B2 * (w.B + 1.0) - w.A * w.B;

    const int count = cubicSolution(w.c2, w.c1, w.c0, w.roots);
    const double values[3] = {valueOf(w.roots[0]), count == 3 ? valueOf(w.roots[1]) : 0.0,
                              count == 3 ? valueOf(w.roots[2]) : 0.0};
    const int chosen = selectCubicRoot(values, count, phase.smallestRoot, valueOf(w.B));
    if (chosen < 0) return -1;
    const N& Z = w.roots[chosen];
    if (!(valueOf(Z) > 0.0)) return -1;

    phase.Z = Z;
    if (fug == nullptr) {
        phase.A = valueOf(w.A);
        phase.B = valueOf(w.B);
        return 0;
    }

    const double dd = data.delta1MinusDelta2;
    const double delta1 = data.delta1;
    // Only the value of P enters: the factor P of x_i P phi_i is a constant
    // to the derivatives.
    w.pf = valueOf(P) / (Z - w.B);
    w.h = w.A / (dd * w.B) * log(1.0 - dd * w.B / (Z + delta1 * w.B));
    w.L = (Z - 1.0 - w.h) / w.B;
    w.K = w.h * (2.0 / w.A);
    for (int i = 0; i < nc; ++i)
        fug[i] = entryOf<N>(x[i]) * w.pf * exp(w.K * psi[i] + entryOf<N>(data.Bi[i]) * w.L);
    return 0;
}

}  // namespace

int computeEOSCoefficients(ComponentData& data, const ADscalar& P, const ADscalar& T)
{
    return coefficients(data, P, T);
}

int computeEOSCoefficients(ComponentData& data, const double& P, const double& T)
{
    return coefficients(data, P, T);
}

int solveEOS(EOSPhaseState& phase, const ADscalar* x, const ADscalar& P, ADscalar* fug)
{
    return solvePhase(phase, x, P, fug);
}

int solveEOS(EOSPhaseState& phase, const ADscalar* x, const double& P, ADscalar* fug)
{
    return solvePhase(phase, x, P, fug);
}

void wilsonKValues(const ComponentData& data, int nc, double P, double T, double* K)
{
    for (int i = 0; i < nc; ++i)
        K[i] = (data.pcrit[i] / P) * std::exp(5.37 * (1.0 + data.acf[i]) * (1.0 - data.tcrit[i] / T));
}

int fugacityRatioUpdate(EOSPhaseState& phase0, EOSPhaseState& phase1, const ADscalar* x,
                        const ADscalar* y, const ADscalar& P, ADscalar* store, ADscalar* out)
{
    const int nc = phase0.nc;
    if (solveEOS(phase0, x, P, store) != 0) return -1;
    if (solveEOS(phase1, y, P, store + nc) != 0) return -2;
    for (int i = 0; i < nc; ++i) out[i] = x[i] * store[nc + i] / store[i];
    return 0;
}
