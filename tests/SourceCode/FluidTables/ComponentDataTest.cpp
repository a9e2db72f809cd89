// Component data: built-in library look-up, input override, EOS constants
// and the refusal of unusable component data.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FluidTables/ComponentData.h"
#include "FluidTables/ComponentLibrary.h"
#include "FluidTables/CubicEOS.h"

namespace {

ComponentData loaded(const std::vector<std::string>& names, int* result = nullptr)
{
    ComponentData cd(static_cast<int>(names.size()));
    const int r = cd.loadComponentLibrary(names);
    if (result) *result = r;
    return cd;
}

}  // namespace

TEST(ComponentLibrary, RowsOfNamedComponents)
{
    int r = 1;
    ComponentData cd = loaded({"C1", "C3", "NC10"}, &r);
    EXPECT_EQ(r, 0);
    // Rows 3, 5 and 15.
    EXPECT_EQ(cd.tcrit, (std::vector<double>{190.6, 369.8, 617.6}));
    EXPECT_EQ(cd.pcrit, (std::vector<double>{46.04208, 42.455175, 20.8}));
    EXPECT_EQ(cd.acf, (std::vector<double>{0.013, 0.1524, 0.49}));
    EXPECT_EQ(cd.mw, (std::vector<double>{16.043, 44.097, 142.286}));
    EXPECT_EQ(cd.vcrit, (std::vector<double>{0.098, 0.2, 0.603}));
    EXPECT_EQ(cd.tb, (std::vector<double>{111.7, 231.1, 447.3}));
    EXPECT_EQ(cd.hvr, (std::vector<double>{1556, 2883, 5579}));
    EXPECT_EQ(cd.ev, (std::vector<double>(3, 0.38)));
    // Thermal coefficients with their scale factors.
    EXPECT_DOUBLE_EQ(cd.entha[0], -5.58114);
    EXPECT_DOUBLE_EQ(cd.enthb[0], 0.564834);
    EXPECT_DOUBLE_EQ(cd.enthc[0], -0.282973 * 0.001);
    EXPECT_DOUBLE_EQ(cd.enthd[0], 0.417399 * 1e-6);
    EXPECT_DOUBLE_EQ(cd.enthe[0], -1.525576 * 1e-10);
    EXPECT_DOUBLE_EQ(cd.enthf[0], 1.958857 * 1e-14);
    EXPECT_DOUBLE_EQ(cd.cpg1[2], -7.913);
    EXPECT_DOUBLE_EQ(cd.cpg4[2], 1.131e-07);
    EXPECT_EQ(cd.cpl1, (std::vector<double>(3, 0.0)));
    EXPECT_EQ(cd.hvapr, (std::vector<double>(3, 0.0)));
    // Never from the library.
    EXPECT_TRUE(cd.zcrit.empty());
    EXPECT_EQ(cd.sshift, (std::vector<double>(3, 0.0)));
    // LBC coefficients.
    EXPECT_EQ(cd.lbcCoef[0], 0.1023);
    EXPECT_EQ(cd.lbcCoef[4], 0.0093324);
    // The pairs of these three have no library coefficient.
    EXPECT_EQ(cd.bic, (std::vector<double>(9, 0.0)));
}

TEST(ComponentLibrary, InteractionMatrixIsRowMajor)
{
    ComponentData cd = loaded({"CO2", "C1", "C20", "H2S"});
    const int n = 4;
    EXPECT_EQ(cd.bic[0 * n + 1], 0.1);     // CO2-C1
    EXPECT_EQ(cd.bic[1 * n + 0], 0.1);     // C1-CO2
    EXPECT_EQ(cd.bic[1 * n + 2], 0.05268); // C1-C20
    EXPECT_EQ(cd.bic[2 * n + 1], 0.05268); // C20-C1
    EXPECT_EQ(cd.bic[0 * n + 3], 0.096);   // CO2-H2S
    EXPECT_EQ(cd.bic[3 * n + 1], 0.085);   // H2S-C1
    EXPECT_EQ(cd.bic[2 * n + 3], 0.0);     // C20-H2S
    for (int i = 0; i < n; ++i) EXPECT_EQ(cd.bic[i * n + i], 0.0);
}

// The equation of state takes k_ij of the component listed first: every
// library pair has one coefficient whichever way it is asked, so that the
// order of the deck's components does not change the fluid.  H2O - NC10
// (given as 0.48 one way and 0.45 the other) takes 0.45, the value of the
// independent flash reference; pairs given one way only (C1 - C39) hold in
// both.
TEST(ComponentLibrary, InteractionCoefficientsAreSymmetric)
{
    namespace lib = componentlibrary;
    for (int a = 0; a < lib::kLibrarySize; ++a)
        for (int b = 0; b < lib::kLibrarySize; ++b) EXPECT_EQ(lib::bic(a, b), lib::bic(b, a)) << a << " " << b;
    const int water = lib::indexOf("H2O"), decane = lib::indexOf("NC10");
    EXPECT_EQ(lib::bic(water, decane), 0.45);
    EXPECT_EQ(lib::bic(lib::indexOf("C39"), lib::indexOf("C1")), 0.061);
    const ComponentData forward = loaded({"C1", "NC10", "H2O"});
    const ComponentData backward = loaded({"H2O", "NC10", "C1"});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(forward.bic[static_cast<std::size_t>(i * 3 + j)], backward.bic[static_cast<std::size_t>((2 - i) * 3 + 2 - j)]);
}

TEST(ComponentLibrary, AllTwentyNineNamesAndMoreComponentsThanRows)
{
    const std::vector<std::string> all = {
        "CO2", "N2", "H2O", "C1", "C2", "C3", "IC4", "NC4", "IC5", "NC5",
        "C6", "C7", "C8", "C9", "C10", "NC10", "H2S", "C16", "SPE3_1", "SPE3_2",
        "SPE3_3", "SPE3_4", "C15", "C20", "C4", "C2-3", "C4-7", "C8-26", "C39"};
    // 35 components: the 29 library names and six repeated ones. The
    // look-up keeps one index per component, whatever their count.
    std::vector<std::string> names = all;
    for (int i = 0; i < 6; ++i) names.push_back(all[i]);
    int r = 1;
    ComponentData cd = loaded(names, &r);
    EXPECT_EQ(r, 0);
    for (int i = 0; i < 35; ++i) {
        EXPECT_GT(cd.tcrit[i], 0.0) << names[i];
        EXPECT_GT(cd.pcrit[i], 0.0) << names[i];
        EXPECT_GT(cd.mw[i], 0.0) << names[i];
    }
    EXPECT_EQ(cd.tcrit[28], 940.153);
    EXPECT_EQ(cd.mw[21], 335.1979);
    EXPECT_EQ(cd.tcrit[34], cd.tcrit[5]);
    // A repeated component's pair coefficients: row 29 is CO2 again.
    const int n = 35;
    EXPECT_EQ(cd.bic[29 * n + 2], 0.2);   // CO2-H2O
    EXPECT_EQ(cd.bic[28 * n + 16], 0.125);  // C39-H2S
    EXPECT_EQ(cd.bic[34 * n + 34], 0.0);
    cd.eosType = 2;
    EXPECT_EQ(cd.setEosConstants(), 0);
}

TEST(ComponentLibrary, UnknownNameKeepsZerosAndOtherPairsAreFilled)
{
    int r = 0;
    ComponentData cd = loaded({"CO2", "c1", "H2O"}, &r);
    EXPECT_EQ(r, -1);  // names are case-sensitive
    EXPECT_EQ(cd.tcrit[1], 0.0);
    EXPECT_EQ(cd.pcrit[1], 0.0);
    EXPECT_EQ(cd.tcrit[2], 647.3);
    // The pair of the two library components is filled in both directions.
    EXPECT_EQ(cd.bic[0 * 3 + 2], 0.2);
    EXPECT_EQ(cd.bic[2 * 3 + 0], 0.2);
    EXPECT_EQ(cd.bic[0 * 3 + 1], 0.0);
    EXPECT_EQ(cd.lbcCoef[1], 0.023364);
}

TEST(ComponentDataChecks, MessagesNameTheComponent)
{
    // The message goes to standard output through the logger; the death
    // test's child writes it and the parent reads it back from a file.
    struct Case {
        std::vector<std::string> names;
        std::string keyword;  // deck keyword set to zero, empty for none
        std::string expected;
    };
    const Case cases[] = {
        {{"C1", "PSEUDO1"}, "", "Component PSEUDO1 is not in the component library and the input gives no TCRIT, PCRIT, MW for it. Exit..."},
        {{"C1", "C3"}, "PCRIT", "Component C3: the critical pressure (PCRIT) is 0.000000; it must be greater than zero. Exit..."},
        {{"C1", "C3"}, "MW", "Component C3: the molar weight (MW) is 0.000000; it must be greater than zero. Exit..."},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        ComponentData input;
        if (c.keyword == "PCRIT") input.pcrit = {46.0, 0.0};
        if (c.keyword == "MW") input.mw = {16.0, 0.0};
        ComponentData cd = loaded(c.names);
        cd.overrideFrom(input);
        cd.eosType = 2;
        const std::string file = ::testing::TempDir() + "eos_refusal.txt";
        EXPECT_EXIT(
            {
                std::freopen(file.c_str(), "w", stdout);
                cd.setEosConstants();
            },
            ::testing::ExitedWithCode(1), "");
        std::FILE* f = std::fopen(file.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string text;
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) text += buf;
        std::fclose(f);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

TEST(ComponentDataChecks, UnknownComponentWithDeckDataIsAccepted)
{
    ComponentData input;
    input.tcrit = {190.6, 500.0};
    input.pcrit = {46.04208, 30.0};
    input.acf = {0.013, 0.3};
    input.mw = {16.043, 90.0};
    ComponentData cd = loaded({"C1", "PSEUDO1"});
    cd.overrideFrom(input);
    cd.eosType = 2;
    EXPECT_EQ(cd.setEosConstants(), 0);
    EXPECT_TRUE(std::isfinite(cd.lbcXi[1]));
    EXPECT_EQ(computeEOSCoefficients(cd, 100.0, 350.0), 1);
    EXPECT_TRUE(std::isfinite(cd.Ai[1].value));
}

TEST(OverrideFrom, InputWinsWholeVectors)
{
    ComponentData cd = loaded({"C1", "C3"});
    cd.eosType = 2;
    ComponentData input;
    input.eosType = 1;
    input.tcrit = {200.0, 400.0};
    input.bic = {0.0, 0.02, 0.03, 0.0};
    input.sshift = {-0.1, 0.05};
    cd.overrideFrom(input);
    EXPECT_EQ(cd.eosType, 1);
    EXPECT_EQ(cd.tcrit, (std::vector<double>{200.0, 400.0}));
    EXPECT_EQ(cd.pcrit, (std::vector<double>{46.04208, 42.455175}));  // empty input: library kept
    EXPECT_EQ(cd.bic, (std::vector<double>{0.0, 0.02, 0.03, 0.0}));
    EXPECT_EQ(cd.sshift, (std::vector<double>{-0.1, 0.05}));
    EXPECT_EQ(cd.vcrit, (std::vector<double>{0.098, 0.2}));

    // An unset input type leaves the fluid's.
    ComponentData unset;
    cd.overrideFrom(unset);
    EXPECT_EQ(cd.eosType, 1);
}

TEST(OverrideFrom, CriticalCompressibilityRecomputesVolume)
{
    ComponentData cd = loaded({"C1", "C3"});
    ComponentData input;
    input.vcrit = {1.0, 2.0};
    input.pcrit = {45.0, 42.0};
    input.zcrit = {0.29, 0.28};
    cd.overrideFrom(input);
    EXPECT_EQ(cd.zcrit, (std::vector<double>{0.29, 0.28}));
    EXPECT_DOUBLE_EQ(cd.vcrit[0], 0.29 * 0.08314299886 * 190.6 / 45.0);
    EXPECT_DOUBLE_EQ(cd.vcrit[1], 0.28 * 0.08314299886 * 369.8 / 42.0);
}

TEST(OverrideFrom, FewerComponentsThanInputKeepsOwnCountAndStride)
{
    // With the water flag the fluid serves one component fewer than the
    // deck: per-component vectors keep nc entries and the interaction
    // matrix is copied with the right stride.
    ComponentData cd = loaded({"C1", "C3"});
    ComponentData input;
    input.tcrit = {191.0, 370.0, 647.0};
    input.pcrit = {46.0, 42.5, 220.0};
    input.zcrit = {0.29, 0.28, 0.23};
    input.bic = {0.0, 0.01, 0.5,   //
                 0.02, 0.0, 0.48,  //
                 0.5, 0.48, 0.0};
    cd.overrideFrom(input);
    EXPECT_EQ(cd.tcrit, (std::vector<double>{191.0, 370.0}));
    EXPECT_EQ(cd.pcrit, (std::vector<double>{46.0, 42.5}));
    EXPECT_EQ(cd.zcrit.size(), 2u);
    EXPECT_EQ(cd.vcrit.size(), 2u);
    EXPECT_DOUBLE_EQ(cd.vcrit[1], 0.28 * 0.08314299886 * 370.0 / 42.5);
    EXPECT_EQ(cd.bic, (std::vector<double>{0.0, 0.01, 0.02, 0.0}));

    cd.eosType = 2;
    ASSERT_EQ(cd.setEosConstants(), 0);
    ASSERT_EQ(computeEOSCoefficients(cd, 100.0, 300.0), 1);
    EXPECT_DOUBLE_EQ(cd.Aij[1].value, 0.99 * std::sqrt(cd.Ai[0].value * cd.Ai[1].value));
}

TEST(SetEosConstants, TableOfTypes)
{
    struct Case {
        int type;
        double d1, d2, oa, ob;
    };
    const Case cases[] = {
        {0, 0.0, 1.0, 0.4274802, 0.08664035},
        {1, 0.0, 1.0, 0.4274802, 0.08664035},
        {2, 2.414213562373095, -0.41421356237309515, 0.457235529, 0.07779607390388842},
    };
    for (const Case& c : cases) {
        ComponentData cd = loaded({"C1", "C10"});
        cd.eosType = c.type;
        ASSERT_EQ(cd.setEosConstants(), 0);
        EXPECT_EQ(cd.delta1, c.d1);
        EXPECT_EQ(cd.delta2, c.d2);
        EXPECT_EQ(cd.omegaA, c.oa);
        EXPECT_EQ(cd.omegaB, c.ob);
        EXPECT_EQ(cd.minusDelta1Delta2, -(c.d1 * c.d2));
        EXPECT_EQ(cd.delta1PlusDelta2, c.d1 + c.d2);
        EXPECT_EQ(cd.delta1MinusDelta2, c.d1 - c.d2);
        for (int i = 0; i < 2; ++i) {
            const double w = cd.acf[i];
            double m = 0.0;
            if (c.type == 1) m = 0.48 + 1.574 * w - 0.176 * w * w;
            if (c.type == 2) m = 0.37464 + 1.54226 * w - 0.26992 * w * w;
            EXPECT_DOUBLE_EQ(cd.mCoef[i], m) << c.type;
            EXPECT_DOUBLE_EQ(cd.lbcXi[i], std::pow(cd.tcrit[i], 1.0 / 6.0) / std::sqrt(cd.mw[i]) *
                                              std::pow(cd.pcrit[i], -2.0 / 3.0));
        }
    }
    // PR's delta sums are 2 and 1 (to rounding).
    ComponentData pr = loaded({"C1"});
    pr.eosType = 2;
    pr.setEosConstants();
    EXPECT_NEAR(pr.delta1PlusDelta2, 2.0, 1e-15);
    EXPECT_NEAR(pr.minusDelta1Delta2, 1.0, 1e-15);
}

TEST(SetEosConstants, UnknownTypeChangesNothing)
{
    for (const int type : {-1, 3}) {
        ComponentData cd = loaded({"C1"});
        cd.eosType = type;
        EXPECT_EQ(cd.setEosConstants(), -1);
        EXPECT_EQ(cd.omegaA, 0.0);
        EXPECT_EQ(cd.delta2, 0.0);
        EXPECT_EQ(cd.lbcXi[0], 0.0);
    }
}

TEST(ComponentDataCopy, DeepCopyWithDerivativesAndRecomputedSums)
{
    ComponentData cd = loaded({"C1", "C3"});
    cd.eosType = 2;
    cd.setEosConstants();
    ovrix::ADscalar P(100.0), T(300.0);
    P.makeIndependent(0);
    T.makeIndependent(1);
    ASSERT_EQ(computeEOSCoefficients(cd, P, T), 1);
    cd.delta1PlusDelta2 = 99.0;  // recomputed by a copy
    ComponentData copy(cd);
    EXPECT_EQ(copy.nc, 2);
    EXPECT_EQ(copy.componentNames, cd.componentNames);
    EXPECT_EQ(copy.tcrit, cd.tcrit);
    EXPECT_EQ(copy.delta1PlusDelta2, cd.delta1 + cd.delta2);
    EXPECT_EQ(copy.Aij[1].value, cd.Aij[1].value);
    EXPECT_EQ(copy.Aij[1].derivative(0), cd.Aij[1].derivative(0));
    EXPECT_NE(copy.Aij[1].derivatives.p_bob, cd.Aij[1].derivatives.p_bob);
    ComponentData assigned;
    assigned = cd;
    assigned = assigned;
    EXPECT_EQ(assigned.Bi[0].derivative(1), cd.Bi[0].derivative(1));
    EXPECT_EQ(assigned.lbcCoef, cd.lbcCoef);
}
