// Global counts and the cell-property layout.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "Input/SimulatorData.h"

namespace {

using L = CellPropertyLayout;

// Read-only after set-up: the process-wide layout is read through const
// views, so an assignment outside the set-up writers does not compile.
template <class T>
constexpr bool readOnly = std::is_const_v<std::remove_reference_t<T>>;
// Checked at compile time. For a plain name, decltype gives the declared type, reference included,
// and is_const is false for a reference type, so readOnly has to strip the reference before it
// asks about const.
static_assert(readOnly<decltype(GlobalCounts::nb)> && readOnly<decltype(GlobalCounts::equationsPerCell)> &&
              readOnly<decltype(GlobalCounts::wellBlockStatus)>);
static_assert(readOnly<decltype(L::PRES)> && readOnly<decltype(L::ENERGY_TOT)> && readOnly<decltype(L::QP)>);
static_assert(readOnly<decltype(gasPhaseIndex)> && readOnly<decltype(waterPhaseIndex)>);
static_assert(readOnly<decltype(threadCount)>);

// The views follow their one writer; reset restores the values before any
// set-up.
TEST(GlobalCountsSetup, TheViewsFollowTheWritersAndResetRestoresTheStart)
{
    // Gives every offset a real value first, so that reset has something to undo. The counts are
    // shared by the whole process, so a test has to set its own layout before reading them.
    setCellPropertyLayout(3, 2, 10);
    struct Case {
        const char* what;
        void (*write)(int);
        // A reference, not a copy: it shows the current count at each comparison, which lets the
        // same table serve both before and after reset.
        const int& view;
        int value;
    };
    const Case cases[] = {
        {"active cells", &GlobalCountsSetup::setActiveCellCount, GlobalCounts::nb, 7},
        {"components", &GlobalCountsSetup::setComponentCount, GlobalCounts::nc, 4},
        {"phases", &GlobalCountsSetup::setPhaseCount, GlobalCounts::np, 3},
        {"levels", &GlobalCountsSetup::setLevelCount, GlobalCounts::levelCount, 1},
        {"link width", &GlobalCountsSetup::setLinkVariableCount, GlobalCounts::linkVariableCount, 5},
        {"unknowns", &GlobalCountsSetup::setUnknownsPerCell, GlobalCounts::unknownsPerCell, 6},
        {"equations", &GlobalCountsSetup::setEquationsPerCell, GlobalCounts::equationsPerCell, 4},
        {"statuses", &GlobalCountsSetup::setPhaseStatusCount, GlobalCounts::phaseStatusCount, 8},
        {"well block", &GlobalCountsSetup::setWellBlockStatus, GlobalCounts::wellBlockStatus, 7},
    };
    for (const Case& c : cases) {
        c.write(c.value);
        EXPECT_EQ(c.view, c.value) << c.what;
    }
    // The offsets still belong to nc 3 and np 2, giving 2 + 6 + 3 + 6 = 17, although the loop has
    // since set nc to 4 and np to 3. Setting a single count does not recompute the layout; only
    // setCellPropertyLayout is seen to do that here.
    EXPECT_EQ(L::SAT, 2 + 3 * 2 + 3 + 2 * 3);

    GlobalCountsSetup::reset();
    for (const Case& c : cases) EXPECT_EQ(c.view, 0) << c.what;
    // TEMP, DENSITY and QP have the same value in every layout and keep it through reset, while
    // SAT, which depends on the counts, goes back to 0.
    EXPECT_EQ(L::TEMP, 1);
    EXPECT_EQ(L::DENSITY, 2);
    EXPECT_EQ(L::SAT, 0);
    EXPECT_EQ(L::QP, 1);

    setPhaseIndices(0, 1, 2);
    EXPECT_EQ(gasPhaseIndex, 0);
    EXPECT_EQ(oilPhaseIndex, 1);
    EXPECT_EQ(waterPhaseIndex, 2);
    // Clears the 0, 1, 2 set above so that they do not carry over into later tests in the same
    // process.
    setPhaseIndices(-1, -1, -1);
    // Taken by value on purpose. A reference to threadCount would follow the change below, and the
    // last call would then restore nothing.
    const int threads = threadCount;
    setThreadCount(threads + 2);
    EXPECT_EQ(threadCount, threads + 2);
    setThreadCount(threads);
}

// Sweeps all 16 pairs of np and nc. Each offset is the previous one plus the width of the previous
// group, which is built from np, nc or their product, so widening or moving a group shifts every
// formula after it.
TEST(CellPropertyLayout, ClosedFormulasForUpToFourPhasesAndComponents)
{
    for (int np = 1; np <= 4; ++np) {
        for (int nc = 1; nc <= 4; ++nc) {
            setCellPropertyLayout(nc, np, 1000);
            // One slot for each pair of phase and component, the width of the XCP and FUG groups.
            const int pc = np * nc;
            SCOPED_TRACE("np " + std::to_string(np) + " nc " + std::to_string(nc));
            EXPECT_EQ(L::PRES, 0);
            EXPECT_EQ(L::TEMP, 1);
            EXPECT_EQ(L::DENSITY, 2);
            EXPECT_EQ(L::MASS_DENSITY, np + 2);
            EXPECT_EQ(L::MOBILITY, 2 * np + 2);
            EXPECT_EQ(L::COMP_MOLES, 3 * np + 2);
            EXPECT_EQ(L::XCP, 3 * np + nc + 2);
            EXPECT_EQ(L::SAT, 3 * np + nc + pc + 2);
            EXPECT_EQ(L::FUG, 4 * np + nc + pc + 2);
            EXPECT_EQ(L::ZC, 4 * np + nc + 2 * pc + 2);
            EXPECT_EQ(L::NU, 4 * np + 2 * nc + 2 * pc + 2);
            EXPECT_EQ(L::GAMMA, 5 * np + 2 * nc + 2 * pc + 2);
            // GAMMA takes nc * (np - 1) slots, not np * nc. With nc 3 and np 2 that is 3 slots, 30
            // to 32, and PV follows at 33. With one phase the group is empty and GAMMA and PV
            // share an index.
            EXPECT_EQ(L::PV, 5 * np + nc + 3 * pc + 2);
            EXPECT_EQ(L::PC_COEF, 5 * np + nc + 3 * pc + 3);
            EXPECT_EQ(L::PC, 6 * np + nc + 3 * pc + 3);
            EXPECT_EQ(L::DENSITY_TOT, 7 * np + nc + 3 * pc + 3);
            EXPECT_EQ(L::ENTHALPY, 7 * np + nc + 3 * pc + 4);
            EXPECT_EQ(L::ENERGY_TOT, 8 * np + nc + 3 * pc + 4);
            // One past ENERGY_TOT, the last column. For nc 3 and np 2 it is 16 + 3 + 18 + 5 = 42.
            const int width = 8 * np + nc + 3 * pc + 5;
            EXPECT_EQ(GlobalCounts::propertyCount, width);
            EXPECT_EQ(GlobalCounts::unknownsPerCell, width);
            EXPECT_EQ(GlobalCounts::equationsPerCell, nc);
            EXPECT_EQ(GlobalCounts::levelCount, 2);
            EXPECT_EQ(GlobalCounts::linkVariableCount, np + 1);
            EXPECT_EQ(GlobalCounts::nb, 1000);
            EXPECT_EQ(GlobalCounts::nc, nc);
            EXPECT_EQ(GlobalCounts::np, np);
            EXPECT_EQ(L::QM, 0);
            EXPECT_EQ(L::QP, 1);

            // Every column is named exactly once, with no gaps.
            buildOutputVariableNames();
            // Fatal, because the loop below indexes up to width and would run past a shorter
            // vector.
            ASSERT_EQ(static_cast<int>(outputVariableNames.size()), width);
            std::set<std::string> distinct;
            for (int i = 0; i < width; ++i) {
                EXPECT_FALSE(outputVariableNames[i].empty()) << i;
                // insert reports false in second when the name is already in the set, which
                // catches two columns sharing a name.
                EXPECT_TRUE(distinct.insert(outputVariableNames[i]).second)
                    << "column " << i << " repeats the name " << outputVariableNames[i];
            }
        }
    }
}

TEST(CellPropertyLayout, WorkedExamples)
{
    setCellPropertyLayout(3, 2, 10);  // nc 3, np 2
    // Worked by hand as a check on the formulas: XCP is 6 + 3 + 2 = 11, and SAT follows its 2 * 3
    // = 6 slots at 17.
    const int expected[] = {2, 4, 6, 8, 11, 17, 19, 25, 28, 30, 33, 34, 36, 38, 39, 41};
    const int actual[] = {L::DENSITY, L::MASS_DENSITY, L::MOBILITY, L::COMP_MOLES,
                          L::XCP,     L::SAT,          L::FUG,      L::ZC,
                          L::NU,      L::GAMMA,        L::PV,       L::PC_COEF,
                          L::PC,      L::DENSITY_TOT,  L::ENTHALPY, L::ENERGY_TOT};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(actual[i], expected[i]) << i;
    EXPECT_EQ(GlobalCounts::propertyCount, 42);
    buildOutputVariableNames();
    // XCP starts at 11 and runs through the components of one phase before the next phase, so
    // column 12 is phase 1, component 2, and column 14 = 11 + 3 is phase 2, component 1.
    EXPECT_EQ(outputVariableNames[12], "XCP_p1_c2");
    EXPECT_EQ(outputVariableNames[14], "XCP_p2_c1");

    setCellPropertyLayout(3, 3, 10);
    EXPECT_EQ(GlobalCounts::propertyCount, 59);
    EXPECT_EQ(L::PV, 47);
    EXPECT_EQ(L::ENERGY_TOT, 58);

    setCellPropertyLayout(1, 1, 10);
    // The single-phase case: GAMMA has no slots, so it has the same index as PV.
    EXPECT_EQ(L::GAMMA, 11);
    EXPECT_EQ(L::PV, 11);
    EXPECT_EQ(GlobalCounts::propertyCount, 17);
}

TEST(CellPropertyLayout, CatalogueNames)
{
    setCellPropertyLayout(2, 3, 5);  // nc 2, np 3
    buildOutputVariableNames();
    const auto& n = outputVariableNames;
    EXPECT_EQ(n[L::PRES], "PRES");
    EXPECT_EQ(n[L::TEMP], "TEMP");
    EXPECT_EQ(n[L::DENSITY + 2], "DENSITY_3");
    EXPECT_EQ(n[L::MASS_DENSITY], "MASS_DENSITY_1");
    EXPECT_EQ(n[L::MOBILITY + 1], "MOBILITY_2");
    EXPECT_EQ(n[L::COMP_MOLES + 1], "COMP_MOLES_2");
    // Zero-based phase 2 times nc 2 plus zero-based component 1; the name counts both from 1.
    EXPECT_EQ(n[L::XCP + 2 * 2 + 1], "XCP_p3_c2");
    EXPECT_EQ(n[L::SAT], "SAT_1");
    EXPECT_EQ(n[L::FUG], "FUG_1");
    EXPECT_EQ(n[L::FUG + 1], "FUG_2");
    // The last of np * nc = 6 entries. Unlike XCP, this group is numbered straight through,
    // without phase and component parts.
    EXPECT_EQ(n[L::FUG + 5], "FUG_6");
    EXPECT_EQ(n[L::ZC + 1], "ZC_2");
    EXPECT_EQ(n[L::NU + 2], "NU_3");
    EXPECT_EQ(n[L::GAMMA], "GAMMA_1");
    // The last GAMMA entry, as 2 * (3 - 1) = 4.
    EXPECT_EQ(n[L::GAMMA + 3], "GAMMA_4");
    EXPECT_EQ(n[L::PV], "PV");
    EXPECT_EQ(n[L::PC_COEF + 2], "PC_COEF_3");
    EXPECT_EQ(n[L::PC], "PC_1");
    EXPECT_EQ(n[L::DENSITY_TOT], "DENSITY_TOT");
    EXPECT_EQ(n[L::ENTHALPY + 1], "ENTHALPY_2");
    EXPECT_EQ(n[L::ENERGY_TOT], "ENERGY_TOT");
    EXPECT_EQ(n.back(), "ENERGY_TOT");
}

TEST(CellPropertyLayout, SmallerLayoutLeavesNoStaleNames)
{
    // The larger layout has to come first. It has 89 columns against 35, and column 16, where FUG
    // starts in the smaller one, belongs to COMP_MOLES here, so a leftover name would show up.
    setCellPropertyLayout(4, 4, 5);
    buildOutputVariableNames();
    setCellPropertyLayout(2, 2, 5);
    buildOutputVariableNames();
    const int width = GlobalCounts::propertyCount;
    ASSERT_EQ(static_cast<int>(outputVariableNames.size()), width);
    // The fugacity group of the smaller layout carries its own names.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outputVariableNames[L::FUG + i], "FUG_" + std::to_string(i + 1));
    EXPECT_EQ(outputVariableNames[L::ZC], "ZC_1");
}

}  // namespace
