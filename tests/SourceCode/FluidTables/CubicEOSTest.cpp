// Cubic equations of state: cube root, closed-form cubic and root selection,
// coefficients, compressibility factors and fugacities against an
// independent textbook implementation, and derivatives against finite
// differences.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "EOSReference.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "ovrix/AD.h"
#include "FiniteDifference.h"

using ovrix::ADscalar;

namespace {

// The EOS type is set before setEosConstants because that call picks its constants by type. The
// checks are EXPECT, not ASSERT, since a fatal assertion cannot be used in a function that returns
// a value; after a misspelt name the caller goes on with zero critical data for that component.
ComponentData makeData(const std::vector<std::string>& names, int eosType)
{
    ComponentData cd(static_cast<int>(names.size()));
    cd.eosType = eosType;
    EXPECT_EQ(cd.loadComponentLibrary(names), 0);
    EXPECT_EQ(cd.setEosConstants(), 0);
    return cd;
}

// Reference mixture with the component data's properties and interaction
// coefficients (the EOS reads the upper triangle, so k_ij = bic[min][max]).
eosref::Mixture referenceOf(const ComponentData& cd)
{
    // The volume shift is not passed on, so the reference compares unshifted Z and fugacities.
    // Later changes to cd do not reach the returned mixture; build it after the last change of
    // tcrit, pcrit, acf or bic.
    eosref::Mixture m;
    // The cast relies on the reference's enumerators having the same numbers as eosType: 0, 1 and
    // 2.
    m.eos = static_cast<eosref::Eos>(cd.eosType);
    const int n = cd.nc;
    for (int i = 0; i < n; ++i) m.comps.push_back({cd.tcrit[i], cd.pcrit[i], cd.acf[i]});
    m.k.assign(n, std::vector<double>(n, 0.0));
    // For n = 2 both (0,1) and (1,0) read bic[0 * 2 + 1], so the reference is symmetric even where
    // the matrix itself is not.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m.k[i][j] = cd.bic[std::min(i, j) * n + std::max(i, j)];
    return m;
}

// The scalars start without derivatives. A test that needs derivatives calls makeIndependent on
// the entries afterwards.
std::vector<ADscalar> constants(const std::vector<double>& v)
{
    std::vector<ADscalar> r;
    for (double d : v) r.emplace_back(d);
    return r;
}

// The error is relative to b, so the reference value belongs second. The floor of 1e-300 keeps b =
// 0 from dividing by zero: 0 against 0 gives 0, while any ordinary difference from 0 becomes huge.
// A NaN on either side gives NaN, which fails an EXPECT_LT.
double relErr(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

}  // namespace

TEST(CubeRoot, SpecialAndOrdinaryValues)
{
    EXPECT_DOUBLE_EQ(cubeRoot(-8.0), -2.0);
    EXPECT_DOUBLE_EQ(cubeRoot(27.0), 3.0);
    EXPECT_EQ(cubeRoot(0.0), 0.0);
    // Equality cannot tell 0.0 from -0.0, so the sign of zero is checked through its sign bit.
    EXPECT_FALSE(std::signbit(cubeRoot(0.0)));
    EXPECT_TRUE(std::signbit(cubeRoot(-0.0)));
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(cubeRoot(inf), inf);
    EXPECT_EQ(cubeRoot(-inf), -inf);
    EXPECT_TRUE(std::isnan(cubeRoot(std::nan(""))));
    // The values run from 1e-300 to 7e200 and include a negative one, so a scaling step that
    // overflows or loses digits at either end would show. The bound of 1e-15 is a few units in the
    // last place of a double.
    for (double x : {1e-300, 3.7e-12, 0.5, 2.0, 1234.5678, -9.87e15, 7e200})
        EXPECT_LT(relErr(cubeRoot(x), std::cbrt(x)), 1e-15) << x;
}

TEST(CubicSolution, ThreeOneAndDegenerateCases)
{
    // Coefficients stand in descending powers behind an implied leading 1. For the roots 0.1, 0.3
    // and 0.8, c2 is minus their sum (-1.2), c1 the sum of their pair products (0.35) and c0 minus
    // their product (-0.024). The triple root of the last case is reported once, so its count is
    // 1.
    struct Case {
        double c2, c1, c0;
        int count;
        std::vector<double> roots;  // ascending
    };
    const Case cases[] = {
        // (z - 0.1)(z - 0.3)(z - 0.8)
        {-1.2, 0.35, -0.024, 3, {0.1, 0.3, 0.8}},
        // (z - 0.5)(z^2 + 1): one real root
        {-0.5, 1.0, -0.5, 1, {0.5}},
        // R = 0 with Q < 0: z^3 + z = 0, root -c2/3 = 0
        {0.0, 1.0, 0.0, 1, {0.0}},
        // (z + 1)^3: Q = R = 0, root -c2/3 = -1
        {3.0, 3.0, 1.0, 1, {-1.0}},
    };
    for (const Case& c : cases) {
        double r[3];
        const int n = cubicSolutionValues(c.c2, c.c1, c.c0, r);
        ASSERT_EQ(n, c.count);
        // Just the first n entries of r are read. They are sorted here because the expected roots
        // are ascending and the solver's order is not part of this check.
        std::vector<double> got(r, r + n);
        std::sort(got.begin(), got.end());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], c.roots[i], 1e-14);

        // The AD form gives the same values.
        ADscalar roots[3];
        // The AD roots are compared with the unsorted r, so both forms must return the roots in
        // the same order as well as with the same values.
        const int m = cubic_solution(ADscalar(c.c2), ADscalar(c.c1), ADscalar(c.c0), roots);
        ASSERT_EQ(m, n);
        for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(roots[i].value, r[i]);
    }
}

TEST(CubicSolution, RootDerivativesFollowImplicitDifferentiation)
{
    // For a root z of f(z; c) = 0: dz/dc_k = -z^(2-k) / f'(z), independent of
    // the closed form used.
    const double cs[][3] = {{-1.2, 0.35, -0.024}, {-0.5, 1.0, -0.5}, {-0.95, 0.3925, -0.022375}};
    for (const auto& c : cs) {
        ADscalar c2(c[0]), c1(c[1]), c0(c[2]);
        // Unknown 0 is c2, 1 is c1 and 2 is c0, which matches the power 2 - k in the formula
        // above.
        c2.makeIndependent(0);
        c1.makeIndependent(1);
        c0.makeIndependent(2);
        ADscalar roots[3];
        const int n = cubic_solution(c2, c1, c0, roots);
        for (int i = 0; i < n; ++i) {
            const double z = roots[i].value;
            // f'(z) must not vanish, so the list holds cubics with simple roots; the triple root
            // of (z + 1)^3 would divide by zero. For the second cubic at z = 0.5, f' = 0.75 - 0.5
            // + 1 = 1.25 and the three derivatives are -0.2, -0.4 and -0.8.
            const double fp = 3 * z * z + 2 * c[0] * z + c[1];
            EXPECT_NEAR(roots[i].derivative(0), -z * z / fp, 1e-9);
            EXPECT_NEAR(roots[i].derivative(1), -z / fp, 1e-9);
            EXPECT_NEAR(roots[i].derivative(2), -1.0 / fp, 1e-9);
        }
    }
}

TEST(RootSelection, LargestAndSmallestRules)
{
    // The expected results are positions in r, not root values. A tie between entries 0 and 1 goes
    // to entry 1 under both rules, and entry 2 wins only when it is strictly better: {1, 2, 1}
    // keeps entry 0 as the smallest. Entries past count are filler, so {0.7, 0, 0} with count 1
    // gives 0 for the smallest too.
    struct Case {
        double r[3];
        int count;
        int largest, smallest;
    };
    const Case cases[] = {
        {{0.1, 0.3, 0.8}, 3, 2, 0},
        {{0.8, 0.3, 0.1}, 3, 0, 2},
        {{0.3, 0.8, 0.1}, 3, 1, 2},
        {{1.0, 1.0, 0.0}, 3, 1, 2},  // equal first pair: entry 1
        {{1.0, 2.0, 2.0}, 3, 1, 0},  // entry 2 only when strictly larger
        {{2.0, 2.0, 3.0}, 3, 2, 1},
        {{1.0, 2.0, 1.0}, 3, 1, 0},
        {{0.7, 0.0, 0.0}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Without a bound argument a root of 0 still counts, as the smallest of {1, 1, 0} shows.
        EXPECT_EQ(selectCubicRoot(c.r, c.count, false), c.largest);
        EXPECT_EQ(selectCubicRoot(c.r, c.count, true), c.smallest);
    }
}

// One-component data whose mixture A and B are set directly.
struct DirectAB {
    // With a single component of mole fraction 1 the mixing sums reduce to Aij[0] and Bi[0], so a
    // test can choose the cubic's A and B freely.
    ComponentData cd;
    DirectAB(int eosType, double A, double B) : cd(1)
    {
        // The critical data and molar weight are filled in by hand because setEosConstants ends
        // the run when a needed property is zero. They do not enter the A and B set below.
        cd.componentNames = {"C1"};
        cd.tcrit[0] = 190.6;
        cd.pcrit[0] = 46.04208;
        cd.mw[0] = 16.043;
        cd.eosType = eosType;
        cd.setEosConstants();
        // These stand in for the results of computeEOSCoefficients. Calling that function on this
        // data afterwards would replace both numbers.
        cd.Aij[0] = A;
        cd.Bi[0] = B;
    }
};

TEST(SolveEOS, PengRobinsonCubicCoefficients)
{
    // PR, A = 0.5, B = 0.05: Z^3 - 0.95 Z^2 + 0.3925 Z - 0.022375 = 0.
    DirectAB d(2, 0.5, 0.05);
    // The coefficients are c2 = B - 1 = -0.95, c1 = A - 3B^2 - 2B = 0.5 - 0.0075 - 0.1 = 0.3925
    // and c0 = B^3 + B^2 - AB = 0.000125 + 0.0025 - 0.025 = -0.022375. This cubic has one real
    // root, near 0.067, so front and back are the same root and both phases must return it.
    const std::vector<double> ref = eosref::cubicRoots(-0.95, 0.3925, -0.022375);
    const std::vector<ADscalar> x = constants({1.0});
    for (int phase = 0; phase < 2; ++phase) {
        EOSPhaseState ph(&d.cd, phase);
        // A null fugacity array asks for Z, A and B alone. The expected Z depends on A and B, so
        // the pressure passed here does not enter it.
        ASSERT_EQ(solveEOS(ph, x.data(), 10.0, nullptr), 0);
        const double expect = phase == 0 ? ref.back() : ref.front();
        EXPECT_NEAR(ph.Z.value, expect, 1e-13);
        EXPECT_DOUBLE_EQ(ph.A, 0.5);
        EXPECT_DOUBLE_EQ(ph.B, 0.05);
    }
}

TEST(SolveEOS, ThreeRootsPhaseZeroTakesLargestOthersSmallest)
{
    // RK with A = 0: Z (Z^2 - Z - B(B + 1)) has the roots -B, 0 and 1 + B.
    // SRK with A = 0.12, B = 0.02 has three positive roots.
    {
        // With B = 0.1 the roots are -0.1, 0 and 1.1.
        DirectAB d(0, 0.0, 0.1);
        const std::vector<ADscalar> x = constants({1.0});
        EOSPhaseState vap(&d.cd, 0), liq(&d.cd, 1);
        ASSERT_EQ(solveEOS(vap, x.data(), 1.0, nullptr), 0);
        EXPECT_NEAR(vap.Z.value, 1.1, 1e-14);
        // Only 1 + B lies above B: every phase takes it.
        ASSERT_EQ(solveEOS(liq, x.data(), 1.0, nullptr), 0);
        EXPECT_NEAR(liq.Z.value, 1.1, 1e-14);
    }
    {
        const double A = 0.12, B = 0.02;
        DirectAB d(1, A, B);
        // The coefficients are -1, 0.12 - 0.02 - 0.0004 = 0.0996 and -0.0024, with roots near
        // 0.038, 0.070 and 0.891.
        const std::vector<double> ref = eosref::cubicRoots(-1.0, A - B - B * B, -A * B);
        ASSERT_EQ(ref.size(), 3u);
        // The smallest root has to lie above B here. Otherwise the bound would discard it and the
        // liquid rule would no longer be what decides.
        ASSERT_GT(ref.front(), B);
        const std::vector<ADscalar> x = constants({1.0});
        // Phase 2 is included to show that any index other than 0 tried here follows the
        // smallest-root rule.
        for (int phase = 0; phase < 3; ++phase) {
            EOSPhaseState ph(&d.cd, phase);
            ASSERT_EQ(solveEOS(ph, x.data(), 1.0, nullptr), 0);
            EXPECT_NEAR(ph.Z.value, phase == 0 ? ref.back() : ref.front(), 1e-13) << phase;
        }
    }
}

TEST(RootSelection, OnlyRootsAboveTheBoundCount)
{
    // The bound stands for the co-volume B, and the comparison is strict. For {0.05, 0.2, 0.9}
    // with bound 0.1 the smallest admissible root is entry 1, not entry 0. When no root qualifies
    // the result is -1, which a caller must test before using it as an index.
    struct Case {
        double r[3];
        int count;
        double bound;
        int largest, smallest;
    };
    const Case cases[] = {
        {{0.05, 0.2, 0.9}, 3, 0.1, 2, 1},
        {{0.9, 0.05, 0.2}, 3, 0.1, 0, 2},
        {{0.05, 0.08, 0.9}, 3, 0.1, 2, 2},   // two roots below B
        {{0.05, 0.08, 0.1}, 3, 0.1, -1, -1}, // a root at B does not count
        {{0.3, 0.0, 0.0}, 1, 0.3, -1, -1},
        {{0.3, 0.0, 0.0}, 1, 0.29, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selectCubicRoot(c.r, c.count, false, c.bound), c.largest);
        EXPECT_EQ(selectCubicRoot(c.r, c.count, true, c.bound), c.smallest);
    }
}

// High reduced temperature: two of the three roots lie below B, so a
// gas-like composition in a phase other than 0 must take the one physical
// root (pure C1 at 300 bar and 450 K; N2/C1 mixtures at 350 K).
TEST(SolveEOS, PhysicalRootForEveryPhaseAtHighReducedTemperature)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<double> x;
        double P, T;
    };
    const Case cases[] = {
        {{"C1"}, {1.0}, 300.0, 450.0},
        {{"N2", "C1"}, {0.5, 0.5}, 100.0, 350.0},
        {{"N2", "C1"}, {0.2, 0.8}, 200.0, 350.0},
        {{"N2", "C1"}, {0.8, 0.2}, 300.0, 350.0},
    };
    for (const Case& c : cases) {
        ComponentData cd = makeData(c.names, 2);
        // The coefficients are stored in cd for one pressure and temperature, so this call has to
        // come before solveEOS and be repeated whenever P or T changes.
        ASSERT_EQ(computeEOSCoefficients(cd, c.P, c.T), 1);
        // The last argument picks the reference's root: true for the largest, as the other tests
        // pass for phase 0, and false for the liquid side. Asking for the liquid side makes the
        // reference face the same choice as phases 1 and 2.
        const eosref::Result r = eosref::solve(referenceOf(cd), c.x, c.P, c.T, false);
        ASSERT_TRUE(std::isfinite(r.Z));
        const std::vector<ADscalar> x = constants(c.x);
        const int n = cd.nc;
        // The three phases share one reference result, since with a single root above B the phase
        // index must make no difference.
        for (int phase = 0; phase < 3; ++phase) {
            const std::string where = c.names.back() + " P=" + std::to_string(c.P) + " phase " +
                                      std::to_string(phase);
            EOSPhaseState ph(&cd, phase);
            std::vector<ADscalar> fug(n);
            ASSERT_EQ(solveEOS(ph, x.data(), c.P, fug.data()), 0) << where;
            // The fugacity expression takes the logarithm of Z - B, so a root at or below B has no
            // usable fugacity.
            EXPECT_GT(ph.Z.value, r.B) << where;
            EXPECT_LT(relErr(ph.Z.value, r.Z), 1e-8) << where;
            for (int i = 0; i < n; ++i) {
                EXPECT_TRUE(std::isfinite(fug[i].value)) << where;
                EXPECT_LT(relErr(fug[i].value, r.fug[i]), 1e-8) << where;
            }
        }
    }
}

// At its critical temperature and pressure a pure component's cubic has a
// triple root (the critical point is an inflection of the critical
// isotherm): Z^3 + c2 Z^2 + c1 Z + c0 = (Z - Zc)^3 with Peng-Robinson's
// Zc = 0.3074013.  A co-volume constant off in its fourth digit moves the
// EOS's own critical point (C1 to 190.31 K and 45.88 bar).
TEST(SolveEOS, PengRobinsonReproducesPureComponentCriticalPoints)
{
    for (const char* name : {"C1", "C3", "CO2", "N2", "C10"}) {
        ComponentData cd = makeData({name}, 2);
        const double Tc = cd.tcrit[0], Pc = cd.pcrit[0];
        ASSERT_EQ(computeEOSCoefficients(cd, Pc, Tc), 1);
        EOSPhaseState ph(&cd, 0);
        const std::vector<ADscalar> x = constants({1.0});
        ASSERT_EQ(solveEOS(ph, x.data(), Pc, nullptr), 0);
        const double A = ph.A, B = ph.B;
        // The cubic is rebuilt from A and B, which are accurate to rounding, instead of being
        // judged by the solved root. At Tc and Pc, B equals omegaB, so zc = (1 - 0.0777961) / 3 =
        // 0.3074013.
        const double c2 = B - 1.0;
        const double c1 = A - 3.0 * B * B - 2.0 * B;
        const double c0 = B * B * B + B * B - A * B;
        // Expanding (Z - zc)^3 gives c2 = -3 zc, c1 = 3 zc^2 and c0 = -zc^3. The first defines zc
        // and the other two are the real checks.
        const double zc = -c2 / 3.0;
        EXPECT_NEAR(c1, 3.0 * zc * zc, 1e-9) << name;
        EXPECT_NEAR(c0, -zc * zc * zc, 1e-9) << name;
        // This tolerance is far tighter than the one on Z below: near a triple root an error e in
        // a coefficient moves the root by about the cube root of e, so 1e-9 can already become
        // 1e-3.
        EXPECT_NEAR(zc, 0.3074013, 1e-6) << name;
        // Every phase takes the triple root.
        EXPECT_NEAR(ph.Z.value, zc, 2e-3) << name;
    }
}

TEST(EOSCoefficients, UnknownTypeWritesNothing)
{
    ComponentData cd = makeData({"C1"}, 2);
    // The value 5.0 is a marker that must survive both refused calls.
    cd.Ai[0] = 5.0;
    // The type is changed after makeData, which itself expects setEosConstants to accept the type.
    cd.eosType = 3;
    // The return convention differs from solveEOS: here 1 means done and 0 refused, while solveEOS
    // returns 0 on success.
    EXPECT_EQ(computeEOSCoefficients(cd, 10.0, 300.0), 0);
    EXPECT_EQ(computeEOSCoefficients(cd, ADscalar(10.0), ADscalar(300.0)), 0);
    EXPECT_EQ(cd.Ai[0].value, 5.0);
}

TEST(EOSCoefficients, PureTermsAndCovolume)
{
    // C1 at 100 bar, 250 K for the three types, against the dimensional
    // textbook forms a P / (RT)^2 and b P / (RT).
    for (int type = 0; type < 3; ++type) {
        ComponentData cd = makeData({"C1", "CO2"}, type);
        // Shifting just the second component lets the test see a nonzero and a zero cshift side by
        // side.
        cd.sshift[1] = 0.1;
        const double P = 100.0, T = 250.0;
        ASSERT_EQ(computeEOSCoefficients(cd, P, T), 1);
        const eosref::Mixture m = referenceOf(cd);
        // A mole fraction of 1 for one component reduces the reference's mixture A and B to that
        // component's own terms, which are then comparable with Ai and Bi.
        const eosref::Result r0 = eosref::solve(m, {1.0, 0.0}, P, T, true);
        const eosref::Result r1 = eosref::solve(m, {0.0, 1.0}, P, T, true);
        EXPECT_LT(relErr(cd.Ai[0].value, r0.A), 1e-13) << type;
        EXPECT_LT(relErr(cd.Bi[0].value, r0.B), 1e-13) << type;
        EXPECT_LT(relErr(cd.Ai[1].value, r1.A), 1e-13) << type;
        EXPECT_LT(relErr(cd.Bi[1].value, r1.B), 1e-13) << type;
        // Co-volume with the gas constant 0.083143 and the volume shift.
        EXPECT_DOUBLE_EQ(cd.bi[1].value, cd.omegaB * 304.7 * 0.083143 / 73.865925);
        // The co-volume depends on omegaB and the critical point alone; pressure and temperature
        // enter later, in Bi = bi P / (RT).
        EXPECT_TRUE(cd.bi[1].isConstant());
        EXPECT_DOUBLE_EQ(cd.cshift[1], cd.bi[1].value * 0.1);
        EXPECT_EQ(cd.cshift[0], 0.0);
        // Mixed terms: upper triangle with (1 - bic), lower mirrored.
        const double a01 = (1.0 - cd.bic[0 * 2 + 1]) * std::sqrt(cd.Ai[0].value * cd.Ai[1].value);
        // In row-major order with n = 2, entry 1 is the pair (0,1) and entry 2 is (1,0). The
        // library's C1-CO2 coefficient of 0.1 makes the factor 0.9.
        EXPECT_DOUBLE_EQ(cd.Aij[1].value, a01);
        EXPECT_DOUBLE_EQ(cd.Aij[2].value, a01);
        EXPECT_DOUBLE_EQ(cd.Aij[0].value, cd.Ai[0].value);
        EXPECT_DOUBLE_EQ(cd.Aij[3].value, cd.Ai[1].value);
    }
}

TEST(EOSCoefficients, ComponentOrderDoesNotChangeTheMixture)
{
    // The library's interaction coefficients are symmetric: listing the
    // components in another order gives the same Z and fugacities.
    const std::vector<std::vector<std::string>> orders = {
        {"C1", "C20", "C2", "N2"}, {"C20", "C1", "N2", "C2"}, {"N2", "C2", "C20", "C1"}};
    // Fractions are looked up by name so that each order describes the same mixture.
    const std::map<std::string, double> share = {{"C1", 0.6}, {"C20", 0.2}, {"C2", 0.15}, {"N2", 0.05}};
    for (int phase = 0; phase < 2; ++phase) {
        std::map<std::string, double> firstFug;
        double firstZ = 0.0;
        for (std::size_t o = 0; o < orders.size(); ++o) {
            ComponentData cd = makeData(orders[o], 2);
            ASSERT_EQ(computeEOSCoefficients(cd, 150.0, 350.0), 1);
            std::vector<double> xv;
            for (const std::string& nm : orders[o]) xv.push_back(share.at(nm));
            const std::vector<ADscalar> x = constants(xv);
            EOSPhaseState ph(&cd, phase);
            std::vector<ADscalar> fug(4);
            ASSERT_EQ(solveEOS(ph, x.data(), 150.0, fug.data()), 0);
            // The first order supplies the values to compare with, so its own comparison is
            // trivially met and the later two do the testing.
            if (o == 0) firstZ = ph.Z.value;
            EXPECT_LT(relErr(ph.Z.value, firstZ), 1e-13) << o;
            for (int i = 0; i < 4; ++i) {
                // Fugacities are keyed by component name because index i means a different
                // component in each order.
                if (o == 0) firstFug[orders[o][i]] = fug[i].value;
                EXPECT_LT(relErr(fug[i].value, firstFug[orders[o][i]]), 1e-12) << o << " " << i;
            }
        }
    }
    // The C1-C20 pair in particular, both ways round.
    ComponentData a = makeData({"C1", "C20"}, 2), b = makeData({"C20", "C1"}, 2);
    EXPECT_EQ(a.bic[0 * 2 + 1], b.bic[0 * 2 + 1]);
    EXPECT_DOUBLE_EQ(a.bic[0 * 2 + 1], 0.05268);
}

// Z and fugacities of pure components and mixtures against the reference.
TEST(SolveEOS, MatchesTextbookReference)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<double> x;
        double P, T;
    };
    const Case cases[] = {
        {{"C1"}, {1.0}, 100.0, 300.0},        // supercritical methane
        {{"C1"}, {1.0}, 20.0, 150.0},         // methane below Tc: vapour and liquid roots
        {{"C3"}, {1.0}, 9.0, 300.0},          // propane near its vapour pressure
        {{"CO2"}, {1.0}, 150.0, 320.0},
        {{"C1", "C10"}, {0.7, 0.3}, 150.0, 400.0},
        {{"C1", "C3"}, {0.4, 0.6}, 50.0, 300.0},
        {{"CO2", "C1", "NC4", "C10"}, {0.1, 0.5, 0.15, 0.25}, 120.0, 360.0},
    };
    for (int type = 0; type < 3; ++type) {
        for (const Case& c : cases) {
            ComponentData cd = makeData(c.names, type);
            const eosref::Mixture m = referenceOf(cd);
            ASSERT_EQ(computeEOSCoefficients(cd, c.P, c.T), 1);
            const std::vector<ADscalar> x = constants(c.x);
            const int n = cd.nc;
            for (int phase = 0; phase < 2; ++phase) {
                const std::string where = "type " + std::to_string(type) + " " + c.names[0] +
                                          " n=" + std::to_string(n) + " phase " +
                                          std::to_string(phase);
                // The flag is true for phase 0, so the reference picks the largest root exactly
                // where solveEOS does.
                const eosref::Result r = eosref::solve(m, c.x, c.P, c.T, phase == 0);
                EOSPhaseState ph(&cd, phase);
                ASSERT_EQ(solveEOS(ph, x.data(), c.P, nullptr), 0) << where;
                EXPECT_LT(relErr(ph.Z.value, r.Z), 1e-8) << where;
                EXPECT_LT(relErr(ph.A, r.A), 1e-12) << where;
                EXPECT_LT(relErr(ph.B, r.B), 1e-12) << where;
                std::vector<ADscalar> fug(n);
                ASSERT_EQ(solveEOS(ph, x.data(), c.P, fug.data()), 0) << where;
                for (int i = 0; i < n; ++i) {
                    EXPECT_LT(relErr(fug[i].value, r.fug[i]), 1e-8) << where << " comp " << i;
                    // With constant P, T and x no derivative may appear in the results.
                    EXPECT_TRUE(fug[i].isConstant());
                }
                // The AD form gives the same numbers.
                ASSERT_EQ(computeEOSCoefficients(cd, ADscalar(c.P), ADscalar(c.T)), 1);
                // The AD call just above has overwritten the coefficients in cd, so this solve
                // reads the AD ones. The new arrays keep the value results available for
                // comparison.
                std::vector<ADscalar> fugAD(n);
                EOSPhaseState phAD(&cd, phase);
                ASSERT_EQ(solveEOS(phAD, x.data(), ADscalar(c.P), fugAD.data()), 0);
                EXPECT_LT(relErr(phAD.Z.value, ph.Z.value), 1e-13) << where;
                for (int i = 0; i < n; ++i)
                    EXPECT_LT(relErr(fugAD[i].value, fug[i].value), 1e-12) << where;
                // Restores the value-form coefficients before the next phase is solved with plain
                // doubles.
                ASSERT_EQ(computeEOSCoefficients(cd, c.P, c.T), 1);
            }
        }
    }
}

TEST(SolveEOS, TwoPhaseConditionsGiveDistinctRoots)
{
    // Propane at 300 K and 9 bar lies inside the three-root region.
    ComponentData cd = makeData({"C3"}, 2);
    ASSERT_EQ(computeEOSCoefficients(cd, 9.0, 300.0), 1);
    const std::vector<ADscalar> x = constants({1.0});
    EOSPhaseState vap(&cd, 0), liq(&cd, 1);
    ASSERT_EQ(solveEOS(vap, x.data(), 9.0, nullptr), 0);
    ASSERT_EQ(solveEOS(liq, x.data(), 9.0, nullptr), 0);
    // The two limits lie far apart, so returning the same root for both phases would fail one of
    // them.
    EXPECT_GT(vap.Z.value, 0.8);
    EXPECT_LT(liq.Z.value, 0.1);
}

TEST(SolveEOS, MoreThanThirtyTwoComponents)
{
    // 40 components (library names repeated): every per-component store is
    // sized by the component count.
    std::vector<std::string> names;
    const char* pool[] = {"C1", "C2", "C3", "NC4", "NC5", "C6", "C7", "C8", "C9", "C10",
                          "CO2", "N2", "H2S", "IC4", "IC5", "C15", "C20", "C16", "NC10", "C4"};
    // Each of the 20 names appears twice, at i and i + 20.
    for (int i = 0; i < 40; ++i) names.push_back(pool[i % 20]);
    ComponentData cd = makeData(names, 2);
    std::vector<double> xv(40);
    double sum = 0.0;
    // The weights run from 1.0 to 1.6 and are normalised below. The two copies of a component get
    // different shares, for example 1.0 at i = 0 and 1.6 at i = 20, so mixing up their indices
    // would change the result.
    for (int i = 0; i < 40; ++i) sum += (xv[i] = 1.0 + 0.1 * (i % 7));
    for (double& v : xv) v /= sum;
    const double P = 200.0, T = 380.0;
    ASSERT_EQ(computeEOSCoefficients(cd, P, T), 1);
    const eosref::Mixture m = referenceOf(cd);
    const std::vector<ADscalar> x = constants(xv);
    for (int phase = 0; phase < 2; ++phase) {
        const eosref::Result r = eosref::solve(m, xv, P, T, phase == 0);
        EOSPhaseState ph(&cd, phase);
        std::vector<ADscalar> fug(40);
        ASSERT_EQ(solveEOS(ph, x.data(), P, fug.data()), 0);
        EXPECT_LT(relErr(ph.Z.value, r.Z), 1e-8);
        for (int i = 0; i < 40; ++i) EXPECT_LT(relErr(fug[i].value, r.fug[i]), 1e-8) << i;
        // The AD form too.
        ASSERT_EQ(computeEOSCoefficients(cd, ADscalar(P), ADscalar(T)), 1);
        EOSPhaseState phAD(&cd, phase);
        // The AD fugacities overwrite those in fug, so the next loop checks the AD form against
        // the same reference.
        ASSERT_EQ(solveEOS(phAD, x.data(), ADscalar(P), fug.data()), 0);
        for (int i = 0; i < 40; ++i) EXPECT_LT(relErr(fug[i].value, r.fug[i]), 1e-8) << i;
        ASSERT_EQ(computeEOSCoefficients(cd, P, T), 1);
    }
}

// Derivatives with respect to pressure (unknown 0), temperature (unknown 1)
// and the phase mole fractions (unknowns 2 ...) against central differences
// of the value form.
TEST(SolveEOS, DerivativesMatchFiniteDifferences)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<double> x;
        double P, T;
        int type;
    };
    const Case cases[] = {
        {{"C1"}, {1.0}, 100.0, 300.0, 2},
        {{"C1", "C10"}, {0.7, 0.3}, 150.0, 400.0, 2},
        {{"C1", "C3"}, {0.4, 0.6}, 50.0, 300.0, 2},
        {{"CO2", "C1", "NC4", "C10"}, {0.1, 0.5, 0.15, 0.25}, 120.0, 360.0, 2},
        {{"C1", "C10"}, {0.7, 0.3}, 150.0, 400.0, 1},
        {{"C1", "C3"}, {0.4, 0.6}, 50.0, 300.0, 0},
        {{"C3"}, {1.0}, 9.0, 300.0, 1},  // three roots: trigonometric branch
    };
    for (const Case& c : cases) {
        ComponentData cd = makeData(c.names, c.type);
        const int n = cd.nc;
        for (int phase = 0; phase < 2; ++phase) {
            // Value-form Z and fugacities at (P, T, x).
            auto evaluate = [&](double P, double T, std::vector<double> xv, double& Z,
                                std::vector<double>& f) {
                // This replaces the coefficients in cd, including any derivatives they carry. The
                // AD results must therefore be complete before the first call of evaluate.
                computeEOSCoefficients(cd, P, T);
                const std::vector<ADscalar> xs = constants(xv);
                EOSPhaseState ph(&cd, phase);
                std::vector<ADscalar> fug(n);
                // A fatal assertion inside a lambda leaves the lambda, not the test, and Z and f
                // are then not set by this call.
                ASSERT_EQ(solveEOS(ph, xs.data(), P, fug.data()), 0);
                Z = ph.Z.value;
                f.resize(n);
                for (int i = 0; i < n; ++i) f[i] = fug[i].value;
            };

            ADscalar P(c.P), T(c.T);
            P.makeIndependent(0);
            T.makeIndependent(1);
            std::vector<ADscalar> x = constants(c.x);
            // The n fractions are independent unknowns, with no condition that they sum to 1. The
            // differences below accordingly move one fraction and do not renormalise.
            for (int j = 0; j < n; ++j) x[j].makeIndependent(2 + j);
            ASSERT_EQ(computeEOSCoefficients(cd, P, T), 1);
            EOSPhaseState ph(&cd, phase);
            std::vector<ADscalar> fug(n);
            ASSERT_EQ(solveEOS(ph, x.data(), P, fug.data()), 0);
            // Z and fug are held apart from cd, so the evaluations that follow do not disturb
            // them.
            const ADscalar Z = ph.Z;

            const std::string where = c.names[0] + " n=" + std::to_string(n) + " type " +
                                      std::to_string(c.type) + " phase " + std::to_string(phase);
            // Applies perturb with +h and -h to fresh copies of the state and compares the central
            // difference with the derivative for that unknown. The set-up above numbers pressure
            // 0, temperature 1 and fraction j as 2 + j.
            auto check = [&](int unknown, double h, auto perturb, bool fugScaledByP) {
                double Zp, Zm;
                std::vector<double> fp, fm;
                double Pp = c.P, Pm = c.P, Tp = c.T, Tm = c.T;
                std::vector<double> xp = c.x, xm = c.x;
                perturb(+h, Pp, Tp, xp);
                perturb(-h, Pm, Tm, xm);
                evaluate(Pp, Tp, xp, Zp, fp);
                evaluate(Pm, Tm, xm, Zm, fm);
                const double dZ = (Zp - Zm) / (2 * h);
                EXPECT_TRUE(trux_test::matchesDifference(Z.derivative(unknown), dZ, 1e-6))
                    << where << " dZ/d" << unknown;
                for (int i = 0; i < n; ++i) {
                    // The pressure factor of x_i P phi_i is a constant to the
                    // derivatives: the reference differentiates x_i P0 phi_i(P).
                    const double up = fugScaledByP ? fp[i] / Pp * c.P : fp[i];
                    // For P0 = 100 and a step of 0.01 the lower value was computed with P = 99.99,
                    // so it is divided by 99.99 and multiplied by 100, which leaves just the
                    // change of phi_i.
                    const double um = fugScaledByP ? fm[i] / Pm * c.P : fm[i];
                    const double df = (up - um) / (2 * h);
                    EXPECT_TRUE(trux_test::matchesDifference(fug[i].derivative(unknown), df, 1e-6))
                        << where << " dfug" << i << "/d" << unknown;
                }
            };
            check(0, 1e-4 * c.P, [](double d, double& P, double&, std::vector<double>&) { P += d; },
                  true);
            // Pressure stays at its base value here and for the fractions, so no rescaling is
            // needed. At 300 K the step is 0.03 K.
            check(1, 1e-4 * c.T, [](double d, double&, double& T, std::vector<double>&) { T += d; },
                  false);
            for (int j = 0; j < n; ++j)
                check(2 + j, 1e-5,
                      [j](double d, double&, double&, std::vector<double>& xv) { xv[j] += d; },
                      false);
        }
    }
}

TEST(Wilson, KValues)
{
    ComponentData cd = makeData({"C1", "C10"}, 2);
    // The negative start values cannot be mistaken for K-values, which are positive.
    double K[2] = {-1.0, -1.0};
    wilsonKValues(cd, 2, 50.0, 190.6, K);
    EXPECT_DOUBLE_EQ(K[0], 46.04208 / 50.0);  // at T = tcrit: pcrit / P
    // Wilson's formula is K = (Pc / P) exp(5.37 (1 + w)(1 - Tc / T)). The factor 1.385 is 1 + w
    // with w = 0.385, and the result is about 2e-8: C10 hardly enters the vapour at this
    // temperature.
    EXPECT_DOUBLE_EQ(K[1], (24.19641 / 50.0) * std::exp(5.37 * 1.385 * (1.0 - 626.0 / 190.6)));
    double untouched[1] = {-7.0};
    // A component count of 0 must leave the output array alone.
    wilsonKValues(cd, 0, 50.0, 300.0, untouched);
    EXPECT_EQ(untouched[0], -7.0);
}

TEST(SolveEOS, ThreadsWorkOnTheirOwnDataConcurrently)
{
    // Each thread evaluates its own copy of the component data, as every
    // thread owns its fluid; the per-thread temporaries must not interfere.
    const ComponentData base = makeData({"CO2", "C1", "C3", "C10"}, 2);
    const int cases = 64;
    auto state = [](int k, double& P, double& T, std::vector<double>& x) {
        // Case k moves 0.001 k from the last fraction to the first, so the sum stays 1. At k = 63
        // this gives 355 bar, 394.5 K and fractions 0.113, 0.5, 0.2 and 0.187.
        P = 40.0 + 5.0 * k;
        T = 300.0 + 1.5 * k;
        x = {0.05 + 0.001 * k, 0.5, 0.2, 0.25 - 0.001 * k};
    };
    std::vector<std::vector<double>> serial(cases), parallel(cases);
    auto run = [&](ComponentData& cd, int k, std::vector<double>& out) {
        double P, T;
        std::vector<double> xv;
        state(k, P, T, xv);
        ADscalar Pa(P), Ta(T);
        Pa.makeIndependent(0);
        Ta.makeIndependent(1);
        std::vector<ADscalar> x = constants(xv);
        for (int j = 0; j < 4; ++j) x[j].makeIndependent(2 + j);
        // The coefficients are written into cd, which is why two threads must not share one.
        computeEOSCoefficients(cd, Pa, Ta);
        std::vector<ADscalar> fug(4);
        out.clear();
        for (int phase = 0; phase < 2; ++phase) {
            EOSPhaseState ph(&cd, phase);
            if (solveEOS(ph, x.data(), Pa, fug.data()) != 0) {
                // A failed solve is recorded as a marker instead of ending the run, so the serial
                // and parallel passes must also agree on which cases fail.
                out.push_back(-1.0);
                continue;
            }
            out.push_back(ph.Z.value);
            for (int i = 0; i < 4; ++i) {
                out.push_back(fug[i].value);
                // The six unknowns are P, T and four fractions. A solved phase thus adds 1 + 4 * 7
                // = 29 numbers, and a case with both phases solved adds 58.
                for (int u = 0; u < 6; ++u) out.push_back(fug[i].derivative(u));
            }
        }
    };
    {
        ComponentData cd(base);
        for (int k = 0; k < cases; ++k) run(cd, k, serial[k]);
    }
#pragma omp parallel num_threads(4)
    {
        // Declared inside the parallel region, so each thread copies base for itself.
        ComponentData cd(base);
#pragma omp for schedule(dynamic, 1)
        // Cases are handed out one at a time, so a thread meets them in a varying sequence and
        // anything left over from an earlier case would show. Each parallel[k] is written by the
        // one thread that runs case k, so no lock is needed.
        for (int k = 0; k < cases; ++k) run(cd, k, parallel[k]);
    }
    // The comparison is exact: the same operations on the same input must give identical numbers,
    // whichever thread ran them.
    for (int k = 0; k < cases; ++k) EXPECT_EQ(serial[k], parallel[k]) << k;
}

TEST(FugacityRatioUpdate, RatioWithDerivativesAndFailureCodes)
{
    ComponentData cd = makeData({"C1", "C10"}, 2);
    const double P0 = 150.0;
    ADscalar P(P0);
    P.makeIndependent(0);
    // Temperature is a constant here, so the unknowns are P as 0 and the two x fractions as 1 and
    // 2; y carries no derivatives.
    ASSERT_EQ(computeEOSCoefficients(cd, P, ADscalar(400.0)), 1);
    std::vector<ADscalar> x = constants({0.9, 0.1}), y = constants({0.3, 0.7});
    for (int j = 0; j < 2; ++j) x[j].makeIndependent(1 + j);
    EOSPhaseState vap(&cd, 0), liq(&cd, 1);
    // The work array takes two entries per component, one set for each of the two solves, and out
    // takes one.
    std::vector<ADscalar> store(4), out(2);
    ASSERT_EQ(fugacityRatioUpdate(vap, liq, x.data(), y.data(), P, store.data(), out.data()), 0);

    // Computes x_i f1_i / f0_i in plain values, where f0 comes from the vapour state with x and f1
    // from the liquid state with y. It reuses the coefficients already in cd, which holds as long
    // as P and T are not varied.
    auto ratio = [&](std::vector<double> xv, std::vector<double>& r) {
        const std::vector<ADscalar> xs = constants(xv), ys = constants({0.3, 0.7});
        std::vector<ADscalar> f0(2), f1(2);
        EOSPhaseState v(&cd, 0), l(&cd, 1);
        ASSERT_EQ(solveEOS(v, xs.data(), P0, f0.data()), 0);
        ASSERT_EQ(solveEOS(l, ys.data(), P0, f1.data()), 0);
        r = {xv[0] * f1[0].value / f0[0].value, xv[1] * f1[1].value / f0[1].value};
    };
    std::vector<double> r;
    ratio({0.9, 0.1}, r);
    for (int i = 0; i < 2; ++i) EXPECT_LT(relErr(out[i].value, r[i]), 1e-13);
    const double h = 1e-6;
    // Only x moves, so the liquid fugacities stay fixed and the change comes from the factor x_i
    // and from f0.
    for (int j = 0; j < 2; ++j) {
        std::vector<double> xp = {0.9, 0.1}, xm = xp, rp, rm;
        xp[j] += h;
        xm[j] -= h;
        ratio(xp, rp);
        ratio(xm, rm);
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(trux_test::matchesDifference(out[i].derivative(1 + j), (rp[i] - rm[i]) / (2 * h), 1e-6))
                << i << j;
    }

    // A failed solve: -1 for x in phase 0, -2 for y in phase 1; out untouched.
    // RK with A = 0, B = -0.1: roots 0, 0.1 and 0.9; phase 0 takes 0.9,
    // phase 1 the root 0, which is refused.
    DirectAB d(0, 0.0, -0.1);
    // B(B + 1) = -0.09 leaves Z^2 - Z + 0.09 = 0, which gives the roots 0.1 and 0.9 beside 0. All
    // three lie above B = -0.1, so the bound removes none of them.
    EOSPhaseState v(&d.cd, 0), l(&d.cd, 1);
    const std::vector<ADscalar> one = constants({1.0});
    std::vector<ADscalar> st(2), o = constants({5.0});
    // The code tells which argument failed, not which phase index: with the states swapped, the
    // phase 1 state comes first and its failure gives -1. In the next call the first solve
    // succeeds and the second fails, giving -2.
    EXPECT_EQ(fugacityRatioUpdate(l, v, one.data(), one.data(), ADscalar(1.0), st.data(), o.data()), -1);
    EXPECT_EQ(fugacityRatioUpdate(v, l, one.data(), one.data(), ADscalar(1.0), st.data(), o.data()), -2);
    EXPECT_EQ(o[0].value, 5.0);
}
