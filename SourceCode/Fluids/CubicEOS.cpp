/*
 * Turns pressure, temperature and a composition into a compressibility factor Z and component
 * fugacities through a cubic equation of state. computeEOSCoefficients must run first at the
 * current pressure and temperature, because solveEOS reads Ai, Bi and Aij from the component data
 * and cannot tell when they are stale. solveEOS then mixes them into A and B, solves the cubic,
 * picks the phase's root and evaluates the fugacities; fugacityRatioUpdate chains two such solves.
 * The cubic, the coefficients and solveEOS exist in a derivative-carrying and a plain-number form,
 * whose formulas must be changed together.
 */
#include "Fluids/CubicEOS.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "Fluids/ComponentData.h"

using ovrix::ADscalar;

namespace {

// Fixed factors of the closed-form cubic, as doubles.
constexpr double kThird = 0.3333333333333333;
constexpr double kNinth = 0.1111111111111111;
constexpr double kOneOver54 = 0.018518518518518517;
constexpr double kTwoPiOverThree = 2.0943951023931953;

bool validEosType(int type) { return type == 0 || type == 1 || type == 2; }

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

// Index 0 selects the largest root and any other index the smallest. nc is copied here, so a later
// change of data->nc is not seen by the phase.
EOSPhaseState::EOSPhaseState(ComponentData* data, int phaseIndex)
    : componentData(data), nc(data->nc), smallestRoot(phaseIndex != 0)
{
}

// The AD library's cube root (of values and of expressions) is this one.
double cubeRoot(double x) { return ovrix::cubeRoot(x); }

// Returns an index, not a value, so the derivative form can pick the matching AD root. For roots
// {0.08, 0.85, 0.2} the smallest is index 0 and the largest index 1; with fewer than three roots
// only entry 0 is read.
int selectCubicRoot(const double* roots, int count, bool smallest)
{
    if (count < 3) return 0;
    int p;
    if (smallest) {
        p = roots[0] < roots[1] ? 0 : 1;
        if (roots[2] < roots[p]) p = 2;
    } else {
        p = roots[0] > roots[1] ? 0 : 1;
        if (roots[2] > roots[p]) p = 2;
    }
    return p;
}

// Real roots of Z^3 + c2 Z^2 + c1 Z + c0, returned unsorted with their count. For c2 = -6, c1 =
// 11, c0 = -6: Q = 1/3, R = 0 and theta = pi/2, which gives 1, 3, 2 in that order.
int cubicSolutionValues(double c2, double c1, double c0, double* roots)
{
    const double Q = (c2 * c2 - 3.0 * c1) * kNinth;
    const double R = (2.0 * c2 * c2 * c2 - 9.0 * c2 * c1 + 27.0 * c0) * kOneOver54;
    const double Q3 = Q * Q * Q;
    const double R2 = R * R;
    const double shift = c2 * kThird;
    // The strict test implies Q > 0, so the square roots and the division are defined. At equality
    // with R nonzero the branch below returns the simple root and leaves out the double one.
    if (Q3 > R2) {
        const double theta = std::acos(R / std::sqrt(Q3));
        const double g = -2.0 * std::sqrt(Q);
        const double t = theta * kThird;
        roots[0] = g * std::cos(t) - shift;
        roots[1] = g * std::cos(t + kTwoPiOverThree) - shift;
        roots[2] = g * std::cos(t - kTwoPiOverThree) - shift;
        return 3;
    }
    // Adding the root to |R| and restoring the sign afterwards avoids cancellation, and a nonzero
    // R keeps S nonzero for Q / S. A NaN also enters here and comes out as a NaN root, which
    // solveEOS rejects.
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
    // The branch is chosen on values alone; derivatives follow whichever formula is taken.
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

// Returns 1 on success and 0 for an unknown EOS type, the reverse of solveEOS, where 0 is success.
// An unknown type leaves the data untouched.
int computeEOSCoefficients(ComponentData& data, const ADscalar& P, const ADscalar& T)
{
    const int type = data.eosType;
    if (!validEosType(type)) return 0;
    thread_local ADscalar Pr, Tr, a, s;
    const int nc = data.nc;
    const double omegaA = data.omegaA;
    const double omegaB = data.omegaB;
    for (int i = 0; i < nc; ++i) {
        const double pc = data.pcrit[i];
        const double tc = data.tcrit[i];
        Pr = P / pc;
        Tr = T / tc;
        // Type 0 gives Ai = omegaA Pr / Tr^2.5: with Pr = 2 and Tr = 4 that is omegaA / 16.
        if (type == 0) {
            s = omegaA / ovrix::sqrt(Tr);
            a = s / (Tr * Tr);
        } else {
            s = 1.0 + data.mCoef[i] * (1.0 - ovrix::sqrt(Tr));
            a = omegaA * s * s / (Tr * Tr);
        }
        data.Ai[i] = a * Pr;
        data.Bi[i] = (omegaB / Tr) * Pr;
        const double b = omegaB * tc * kGasConstantCovolume / pc;
        data.bi[i] = b;
        data.cshift[i] = b * data.sshift[i];
    }
    for (int i = 0; i < nc; ++i) {
        // Aij is symmetric: the lower part of row i is copied from earlier rows, so rows must be
        // filled in ascending order. Only entries of bic with j >= i are read.
        for (int j = 0; j < i; ++j) data.Aij[i * nc + j] = data.Aij[j * nc + i];
        const ADscalar& ai = data.Ai[i];
        for (int j = i; j < nc; ++j)
            data.Aij[i * nc + j] = (1.0 - data.bic[i * nc + j]) * ovrix::sqrt(ai * data.Ai[j]);
    }
    return 1;
}

int computeEOSCoefficients(ComponentData& data, const double& P, const double& T)
{
    const int type = data.eosType;
    if (!validEosType(type)) return 0;
    const int nc = data.nc;
    const double omegaA = data.omegaA;
    const double omegaB = data.omegaB;
    for (int i = 0; i < nc; ++i) {
        const double pc = data.pcrit[i];
        const double tc = data.tcrit[i];
        const double Pr = P / pc;
        const double Tr = T / tc;
        double a;
        if (type == 0) {
            a = omegaA / std::sqrt(Tr);
            a = a / (Tr * Tr);
        } else {
            const double s = 1.0 + data.mCoef[i] * (1.0 - std::sqrt(Tr));
            a = omegaA * s * s / (Tr * Tr);
        }
        data.Ai[i] = a * Pr;
        data.Bi[i] = (omegaB / Tr) * Pr;
        const double b = omegaB * tc * kGasConstantCovolume / pc;
        data.bi[i] = b;
        data.cshift[i] = b * data.sshift[i];
    }
    for (int i = 0; i < nc; ++i) {
        for (int j = 0; j < i; ++j) data.Aij[i * nc + j] = data.Aij[j * nc + i];
        const double ai = data.Ai[i].value;
        for (int j = i; j < nc; ++j)
            data.Aij[i * nc + j] = (1.0 - data.bic[i * nc + j]) * std::sqrt(ai * data.Ai[j].value);
    }
    return 1;
}

// Returns 0, or -1 without touching the phase when the selected root is not positive. Z is stored
// on every success, but phase.A and phase.B only when fug is null.
int solveEOS(EOSPhaseState& phase, const ADscalar* x, const ADscalar& P, ADscalar* fug)
{
    const ComponentData& data = *phase.componentData;
    const int nc = phase.nc;
    std::vector<ADscalar>& psi = adPsi(static_cast<std::size_t>(nc));
    thread_local ADscalar A, B, B2, c2, c1, c0, pf, h, L, K;
    thread_local ADscalar roots[3];

    // These objects persist between calls on the thread, so the sums must be reset here.
    A = 0.0;
    B = 0.0;
    for (int i = 0; i < nc; ++i) {
        ADscalar& p = psi[i];
        p = 0.0;
        for (int j = 0; j < nc; ++j) p += x[j] * data.Aij[i * nc + j];
        A += x[i] * p;
        B += x[i] * data.Bi[i];
    }

    // One cubic serves the whole family: u = 2, w = 1 gives the Peng-Robinson coefficients, such
    // as c1 = A - 3 B^2 - 2 B, and u = 1, w = 0 the Redlich-Kwong ones.
    const double u = data.delta1PlusDelta2;
    const double w = data.minusDelta1Delta2;
    B2 = B * B;
    c2 = (u - 1.0) * B - 1.0;
    c1 = A - (2.0 * u - 1.0) * B2 - u * B;
    c0 = w * B2 * (B + 1.0) - A * B;

    const int count = cubic_solution(c2, c1, c0, roots);
    // With a single root, entries 1 and 2 still hold an earlier call's roots, hence the zeros.
    double values[3] = {roots[0].value, count == 3 ? roots[1].value : 0.0,
                        count == 3 ? roots[2].value : 0.0};
    const ADscalar& Zsel = roots[selectCubicRoot(values, count, phase.smallestRoot)];
    if (!(Zsel.value > 0.0)) return -1;

    phase.Z = Zsel;
    if (fug == nullptr) {
        phase.A = A.value;
        phase.B = B.value;
        return 0;
    }

    const ADscalar& Z = phase.Z;
    const double dd = data.delta1MinusDelta2;
    const double delta1 = data.delta1;
    // Only the value of P enters: the factor P of x_i P phi_i is a constant
    // to the derivatives.
    pf = P.value / (Z - B);
    h = A / (dd * B) * ovrix::log(1.0 - dd * B / (Z + delta1 * B));
    // The logarithm of the fugacity coefficient is regrouped as K psi_i + Bi L - ln(Z - B), so
    // that h, L and K are computed once for all components. The last term is the division in pf. A
    // zero x_i simply gives a zero fugacity.
    L = (Z - 1.0 - h) / B;
    K = h * (2.0 / A);
    for (int i = 0; i < nc; ++i)
        fug[i] = x[i] * pf * ovrix::exp(K * psi[i] + data.Bi[i] * L);
    return 0;
}

// Chosen when the pressure is a plain double; derivatives carried by x, Aij and Bi are ignored.
int solveEOS(EOSPhaseState& phase, const ADscalar* x, const double& P, ADscalar* fug)
{
    const ComponentData& data = *phase.componentData;
    const int nc = phase.nc;
    std::vector<double>& psi = valuePsi(static_cast<std::size_t>(nc));

    double A = 0.0;
    double B = 0.0;
    for (int i = 0; i < nc; ++i) {
        double s = 0.0;
        for (int j = 0; j < nc; ++j) s += x[j].value * data.Aij[i * nc + j].value;
        psi[i] = s;
        A += x[i].value * s;
        B += x[i].value * data.Bi[i].value;
    }

    const double u = data.delta1PlusDelta2;
    const double w = data.minusDelta1Delta2;
    const double B2 = B * B;
    const double c2 = (u - 1.0) * B - 1.0;
    const double c1 = A - (2.0 * u - 1.0) * B2 - u * B;
    const double c0 = w * B2 * (B + 1.0) - A * B;

    double roots[3];
    const int count = cubicSolutionValues(c2, c1, c0, roots);
    const double Z = roots[selectCubicRoot(roots, count, phase.smallestRoot)];
    if (!(Z > 0.0)) return -1;

    phase.Z = Z;
    if (fug == nullptr) {
        phase.A = A;
        phase.B = B;
        return 0;
    }

    const double dd = data.delta1MinusDelta2;
    const double pf = P / (Z - B);
    const double h = A / (dd * B) * std::log(1.0 - dd * B / (Z + data.delta1 * B));
    const double L = (Z - 1.0 - h) / B;
    const double K = h * (2.0 / A);
    for (int i = 0; i < nc; ++i)
        fug[i] = x[i].value * pf * std::exp(K * psi[i] + data.Bi[i].value * L);
    return 0;
}

// At T = Tc the exponential is 1 and K is pcrit / P, for example 40 / 20 = 2. P and T must be
// nonzero, T on an absolute scale.
void wilsonKValues(const ComponentData& data, int nc, double P, double T, double* K)
{
    for (int i = 0; i < nc; ++i)
        K[i] = (data.pcrit[i] / P) * std::exp(5.37 * (1.0 + data.acf[i]) * (1.0 - data.tcrit[i] / T));
}

// Solves x with phase0 and y with phase1; store needs 2 nc entries, x's fugacities first. Returns
// -1 when x fails and -2 when y fails, with out unwritten in both cases.
int fugacityRatioUpdate(EOSPhaseState& phase0, EOSPhaseState& phase1, const ADscalar* x,
                        const ADscalar* y, const ADscalar& P, ADscalar* store, ADscalar* out)
{
    const int nc = phase0.nc;
    if (solveEOS(phase0, x, P, store) != 0) return -1;
    if (solveEOS(phase1, y, P, store + nc) != 0) return -2;
    // With x = 0.2, its fugacity 4 and y's fugacity 6 the result is 0.3; equal fugacities leave x
    // unchanged. x_i must be nonzero, because store[i] is proportional to it.
    for (int i = 0; i < nc; ++i) out[i] = x[i] * store[nc + i] / store[i];
    return 0;
}
