// Control settings: defaults and how the control keywords combine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Input/ControlSettings.h"

namespace {

// Compares a default-constructed ControlSettings with a table of expected values, then drives its
// apply, select and clamp methods and reads the members back. For the record-like groups a test
// takes the current values as a vector, overwrites the front of it as a short deck record would,
// and hands the vector to the matching apply method. The groups are not independent: NONLINEAR
// values flow into the facility group, and the thermal switch changes the implicit variable count.
// The Logger singleton is shared by the whole test program and seeds the verbosity of a new
// object, so tests that change its levels put them back.
struct NamedValue {
    const char* name;
    double actual;
    double expected;
};

// The two verbosity rows depend on the logger as well as on the class: they expect 1 and 1, which
// holds as long as the logger stands at those levels when the object is built. A test that left
// other levels behind would make this one fail.
TEST(ControlSettings, DefaultsOfEveryScalarMember)
{
    const ControlSettings c;
    // Integer, enum and bool members are widened to double so that one table can hold them next to
    // the real-valued ones. Small integers convert exactly, so the comparison below stays exact.
    const NamedValue table[] = {
        {"formulation", double(c.formulation), 0},
        {"fluidModel", double(c.fluidModel), 0},
        {"thermal", double(c.thermal), 0},
        {"nonlinearTreatment", double(c.nonlinear.nonlinearTreatment), 0},
        {"eps_RHS", c.nonlinear.eps_RHS, 1e-4},
        {"maxNewtonIterations", double(c.nonlinear.maxNewtonIterations), 12},
        {"maxStationaryIterations", double(c.nonlinear.maxStationaryIterations), 3},
        {"dp_max", c.nonlinear.dp_max, 0},
        {"ds_max", c.nonlinear.ds_max, 0.005},
        {"dx_max", c.nonlinear.dx_max, 0.001},
        {"eps_well", c.facility.eps_well, 1e-4},
        {"maxFacilitySolverIterations", double(c.facility.maxFacilitySolverIterations), 0},
        {"epsToUseFacilitySolver", c.facility.epsToUseFacilitySolver, 0.1},
        {"facilityDpMax", c.facility.facilityDpMax, 0},
        {"facilityDsMax", c.facility.facilityDsMax, 0.005},
        {"facilityDxMax", c.facility.facilityDxMax, 0.001},
        {"minTimeStep", c.tuning.minTimeStep, 0.01},
        {"maxTimeStep", c.tuning.maxTimeStep, 30.0},
        {"cutFactor", c.tuning.cutFactor, 2.0},
        {"changeTarget1", c.tuning.changeTarget1, 10000},
        {"changeTarget2", c.tuning.changeTarget2, 10000},
        {"changeTarget3", c.tuning.changeTarget3, 10000},
        {"changeWeight", c.tuning.changeWeight, 0},
        {"initialTimeStep", c.tuning.initialTimeStep, 0},
        {"toleranceForLinearSolver", c.toleranceForLinearSolver, 1e-4},
        {"maxIterationsForLinearSolver", double(c.maxIterationsForLinearSolver), 100},
        {"restartIterationsForLinearSolver", double(c.restartIterationsForLinearSolver), 100},
        {"implicitScheme", double(c.implicit.implicitScheme), 2},
        {"IMPVARS", double(c.implicit.IMPVARS), 1},
        {"CFL_LIMIT_MIN", c.implicit.CFL_LIMIT_MIN, 1.0},
        {"CFL_LIMIT_MAX", c.implicit.CFL_LIMIT_MAX, 1.0},
        {"CFL_LIMIT_INC", c.implicit.CFL_LIMIT_INC, 0},
        {"FIM_PORTION", c.implicit.FIM_PORTION, 1.0},
        {"EXTENDED_IMP", double(c.implicit.EXTENDED_IMP), 0},
        {"aimFlowCriterion", double(c.implicit.aimFlowCriterion), 2},
        {"outputFrequency", double(c.output.outputFrequency), 2},
        {"outputFormat", double(c.output.outputFormat), 2},
        {"streamlineSeeds", double(c.streamlineSeeds), 0},
        {"debugJacobianIndex", double(c.debugJacobianIndex), -1},
        {"screenLevel", double(c.verbose.screenLevel), 1},
        {"fileLevel", double(c.verbose.fileLevel), 1},
        {"restartMode", double(c.restartMode), 1},
        {"restartTime", c.restartTime, 0},
        {"restartIndex", double(c.restartIndex), 0},
        {"diffusion", double(c.diffusion), 0},
        {"activeWindowGiven", double(c.activeWindowGiven), 0},
        {"boxFirstColumn", double(c.boxFirstColumn), 0},
        {"boxLastColumn", double(c.boxLastColumn), 0},
        {"boxFirstLayer", double(c.boxFirstLayer), 0},
        {"boxLastLayer", double(c.boxLastLayer), 0},
        {"activeWindowLimit1", c.activeWindowLimit1, 70000.0},
        {"activeWindowLimit2", c.activeWindowLimit2, 50000.0},
        {"activeWindowMode", double(c.activeWindowMode), 1},
        {"activeWindowState", double(c.activeWindowState), 1},
        {"activeWindowFactor1", c.activeWindowFactor1, 1.3},
        {"activeWindowFactor2", c.activeWindowFactor2, 1.3},
        {"nonlinearGiven", double(c.nonlinear.given), 0},
        {"facilityGiven", double(c.facility.given), 0},
        {"tuningGiven", double(c.tuning.given), 0},
        {"tuningGrowthGiven", double(c.tuning.growthGiven), 0},
        {"implicitGiven", double(c.implicit.given), 0},
        {"outputGiven", double(c.output.given), 0},
        {"verboseGiven", double(c.verbose.given), 0},
    };
    // Equality without a tolerance is intended: a default is a stored constant, not the result of
    // arithmetic. The name is printed because the line number is the same for each row.
    for (const NamedValue& v : table) EXPECT_EQ(v.actual, v.expected) << v.name;

    EXPECT_EQ(c.linearSolverNames, std::vector<std::string>{"GMRES_CPR0"});
    EXPECT_TRUE(c.reportSteps.empty());
    EXPECT_TRUE(c.output.outputPrefix.empty());
    EXPECT_TRUE(c.restartFile.empty());
    EXPECT_TRUE(c.inputSolutionFile.empty());
    EXPECT_TRUE(c.extractProperties.empty());
    EXPECT_TRUE(c.extractTarget.empty());
}

TEST(ControlSettings, VerbosityStartsFromTheLoggersMessageLevelPair)
{
    Logger& log = Logger::instance();
    // The pair is given as file level, then screen level. The two numbers differ from each other
    // and from the usual 1, so swapped or ignored levels would show.
    log.pushLevelPair(3, 0);
    const ControlSettings c;
    // The pair is popped before the checks, so the logger is restored whatever they find. The
    // settings keep 3 and 0 because they took the levels at construction.
    log.popLevelPair();
    EXPECT_EQ(c.verbose.fileLevel, 3);
    EXPECT_EQ(c.verbose.screenLevel, 0);
}

TEST(ControlSettings, CopyIsMemberByMember)
{
    ControlSettings a;
    a.output.outputPrefix = "RUN1";
    a.reportSteps = {1.0, 2.5};
    a.linearSolverNames[0] = "PARDISO";
    a.nonlinear.eps_RHS = 3e-3;
    a.verbose.given = true;
    ControlSettings b;
    // The target already exists with its defaults, so this runs copy assignment and not the copy
    // constructor.
    b = a;
    // Growing the source afterwards shows that the vectors are separate: b must still hold the two
    // steps 1.0 and 2.5.
    a.reportSteps.push_back(9.0);
    EXPECT_EQ(b.output.outputPrefix, "RUN1");
    EXPECT_EQ(b.reportSteps, (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(b.linearSolverNames[0], "PARDISO");
    EXPECT_EQ(b.nonlinear.eps_RHS, 3e-3);
    EXPECT_TRUE(b.verbose.given);
}

// Expected facility values after a sequence of NONLINEAR / FACILITY records
// in one region.
struct FacilityCase {
    const char* what;
    // An inner vector holds the leading values of one record and may be shorter than the group; an
    // empty one stands for a keyword without values.
    std::vector<std::vector<double>> records;  // "N..." or "F..." by isNonlinear
    // Needs one entry per record, because the loop indexes it with the record number.
    std::vector<bool> isNonlinear;
    // Expected values in the order of the FACILITY record; a limit of -1 means that the value is
    // still to be taken from NONLINEAR.
    double eps_well, maxIter, epsToUse, dp, ds, dx;
};

// A negative facility value is a placeholder that a later NONLINEAR fills. In the case {-1, 5,
// 0.5, 2} followed by NONLINEAR {1e-5}, the tolerance -1 becomes 1e-5 and the given limit 2 stays,
// while the two limits left at -1 become 0.005 and 0.001, the NONLINEAR defaults.
TEST(ControlSettings, NonlinearAndFacilityCombine)
{
    const FacilityCase cases[] = {
        {"defaults, no keyword", {}, {}, 1e-4, 0, 0.1, 0, 0.005, 0.001},
        {"FACILITY alone, two values: limits stand for NONLINEAR (-1)",
         {{1e-3, 5}}, {false}, 1e-3, 5, 0.1, -1, -1, -1},
        {"FACILITY alone, no value", {{}}, {false}, -1, 0, 0.1, -1, -1, -1},
        {"NONLINEAR alone hands its values on",
         {{1e-5, 20, 3, 7, 0.2, 0.03}}, {true}, 1e-5, 0, 0.1, 7, 0.2, 0.03},
        {"NONLINEAR with two values keeps the others",
         {{1e-5, 20}}, {true}, 1e-5, 0, 0.1, 0, 0.005, 0.001},
        {"FACILITY then NONLINEAR: only negative facility values follow",
         {{1e-3, 5}, {1e-5, 20, 3, 7, 0.2, 0.03}}, {false, true}, 1e-3, 5, 0.1, 7, 0.2, 0.03},
        {"FACILITY with tolerance -1 then NONLINEAR",
         {{-1, 5, 0.5, 2}, {1e-5}}, {false, true}, 1e-5, 5, 0.5, 2, 0.005, 0.001},
        {"NONLINEAR then FACILITY starts from NONLINEAR's values",
         {{1e-5, 20, 3, 7, 0.2, 0.03}, {}}, {true, false}, 1e-5, 0, 0.1, 7, 0.2, 0.03},
        {"NONLINEAR then FACILITY: FACILITY wins where given",
         {{1e-5, 20, 3, 7, 0.2, 0.03}, {2e-3, 8, 0.3, 4}}, {true, false}, 2e-3, 8, 0.3, 4, 0.2, 0.03},
    };
    for (const FacilityCase& fc : cases) {
        ControlSettings c;
        for (std::size_t i = 0; i < fc.records.size(); ++i) {
            if (fc.isNonlinear[i]) {
                // Starting from the values in force lets a short record leave the rest alone. The
                // copy loop writes by index without a check, so no record may be longer than this
                // vector.
                std::vector<double> v = c.nonlinearValues();
                for (std::size_t k = 0; k < fc.records[i].size(); ++k) v[k] = fc.records[i][k];
                c.applyNonlinear(-1, v);
            } else {
                // The start values depend on what came before: without NONLINEAR the tolerance and
                // the limits start at -1, after NONLINEAR they start at its values. That is why an
                // empty FACILITY record gives -1 in one case and 1e-5 in another.
                std::vector<double> v = c.facilityStartValues();
                for (std::size_t k = 0; k < fc.records[i].size(); ++k) v[k] = fc.records[i][k];
                c.applyFacility(v);
            }
        }
        EXPECT_EQ(c.facility.eps_well, fc.eps_well) << fc.what;
        EXPECT_EQ(c.facility.maxFacilitySolverIterations, fc.maxIter) << fc.what;
        EXPECT_EQ(c.facility.epsToUseFacilitySolver, fc.epsToUse) << fc.what;
        EXPECT_EQ(c.facility.facilityDpMax, fc.dp) << fc.what;
        EXPECT_EQ(c.facility.facilityDsMax, fc.ds) << fc.what;
        EXPECT_EQ(c.facility.facilityDxMax, fc.dx) << fc.what;
    }
}

TEST(ControlSettings, NonlinearStoresItsGroupAndFlag)
{
    ControlSettings c;
    // Three values for a group of six: the counts are cut towards zero, 20.9 to 20 and 4.2 to 4,
    // and the three limits keep their defaults.
    c.applyNonlinear(-1, std::vector<double>{1e-5, 20.9, 4.2});
    EXPECT_EQ(c.nonlinear.nonlinearTreatment, -1);
    EXPECT_EQ(c.nonlinear.eps_RHS, 1e-5);
    EXPECT_EQ(c.nonlinear.maxNewtonIterations, 20);  // truncated
    EXPECT_EQ(c.nonlinear.maxStationaryIterations, 4);
    EXPECT_EQ(c.nonlinear.dp_max, 0.0);
    EXPECT_EQ(c.nonlinear.ds_max, 0.005);
    EXPECT_EQ(c.nonlinear.dx_max, 0.001);
    EXPECT_TRUE(c.nonlinear.given);
    // Handing values on to the facility group must not mark it as given, or a deck without
    // FACILITY would look as if it had one.
    EXPECT_FALSE(c.facility.given);

    ControlSettings f;
    // The flag records that the keyword was applied, not that a value changed, so the untouched
    // start values set it too.
    f.applyFacility(f.facilityStartValues());
    EXPECT_TRUE(f.facility.given);
    EXPECT_FALSE(f.nonlinear.given);
}

TEST(ControlSettings, TuningReplacesOnlyTheItemsGiven)
{
    ControlSettings c;
    // The vector follows the record and not the order of the table above: the initial step is item
    // 3 and the cut factor item 4, so index 2 below is the initial step and index 7 the change
    // weight.
    EXPECT_EQ(c.tuningValues(), (std::vector<double>{0.01, 30.0, 0.0, 2.0, 1e4, 1e4, 1e4, 0.0}));
    std::vector<double> v = c.tuningValues();
    v[0] = 0.1;
    v[2] = 0.5;
    v[7] = 0.25;
    c.applyTuning(v, v.size());
    EXPECT_EQ(c.tuning.minTimeStep, 0.1);
    EXPECT_EQ(c.tuning.maxTimeStep, 30.0);
    EXPECT_EQ(c.tuning.initialTimeStep, 0.5);
    EXPECT_EQ(c.tuning.cutFactor, 2.0);
    EXPECT_EQ(c.tuning.changeTarget3, 1e4);
    EXPECT_EQ(c.tuning.changeWeight, 0.25);
    EXPECT_TRUE(c.tuning.given);

    ControlSettings s;
    s.applyTuning(std::vector<double>{0.2, 10.0}, 2);  // a short span keeps the rest
    EXPECT_EQ(s.tuning.minTimeStep, 0.2);
    EXPECT_EQ(s.tuning.maxTimeStep, 10.0);
    EXPECT_EQ(s.tuning.cutFactor, 2.0);
}

// The growth after a cut is the deck's own once its record reaches item 4
// (the cut factor); a later record of the region with fewer items keeps it.
TEST(ControlSettings, TuningStatesTheGrowthFromItemFourOn)
{
    // The item count decides, not the values: the same eight current values are passed in each
    // case. Three items leave the flag off and four set it; nine, one more than the group holds,
    // is accepted as well.
    const struct {
        std::size_t itemsRead;
        bool growthGiven;
    } cases[] = {{0, false}, {2, false}, {3, false}, {4, true}, {8, true}, {9, true}};
    for (const auto& c : cases) {
        ControlSettings s;
        s.applyTuning(s.tuningValues(), c.itemsRead);
        EXPECT_TRUE(s.tuning.given) << c.itemsRead;
        EXPECT_EQ(s.tuning.growthGiven, c.growthGiven) << c.itemsRead;
    }
    ControlSettings twice;
    twice.applyTuning(twice.tuningValues(), 4);
    // The second record has two items and would not set the flag by itself; it must not clear it
    // either.
    twice.applyTuning(twice.tuningValues(), 2);
    EXPECT_TRUE(twice.tuning.growthGiven);
}

TEST(ControlSettings, LinearRestartLengthIsClamped)
{
    struct Case {
        int maxIterations, restart, expected;
    };
    // A restart length outside 1 to the maximum becomes the maximum: with 50 iterations, 0, -3 and
    // 200 all give 50, while 1 stays. With a maximum of 0 the length 5 becomes 0.
    const Case cases[] = {
        {50, 0, 50}, {50, 200, 50}, {50, -3, 50}, {50, 1, 1},
        {100, 100, 100}, {100, 30, 30}, {100, 101, 100}, {0, 5, 0},
    };
    for (const Case& k : cases) {
        ControlSettings c;
        c.maxIterationsForLinearSolver = k.maxIterations;
        c.restartIterationsForLinearSolver = k.restart;
        c.clampLinearRestart();
        EXPECT_EQ(c.restartIterationsForLinearSolver, k.expected)
            << "max " << k.maxIterations << " restart " << k.restart;
        EXPECT_EQ(c.maxIterationsForLinearSolver, k.maxIterations);
    }
}

TEST(ControlSettings, ImplicitSchemeWordSetsSchemeAndImpvars)
{
    struct Case {
        const char* word;
        int nc;
        bool thermal;
        bool accepted;
        int scheme, impvars;
    };
    // FIM and FAIM count the components plus one when thermal, so 3 gives 3 or 4 and 6 thermal
    // gives 7. AIM and IMPES give 1 and IMPSAT gives 2 whatever the component count. A refused
    // word, lower case included, leaves the defaults 2 and 1.
    const Case cases[] = {
        {"FIM", 3, false, true, 2, 3},   {"FIM", 3, true, true, 2, 4},
        {"FAIM", 6, true, true, 3, 7},   {"FAIM", 2, false, true, 3, 2},
        {"AIM", 6, true, true, 0, 1},    {"IMPES", 6, false, true, 1, 1},
        {"IMPSAT", 3, false, true, 1, 2}, {"fim", 3, false, false, 2, 1},
        {"IMPLICIT", 3, false, false, 2, 1}, {"", 3, false, false, 2, 1},
    };
    for (const Case& k : cases) {
        ControlSettings c;
        // Must be set before the word is selected, because the variable count is worked out at
        // that moment.
        c.thermal = k.thermal;
        EXPECT_EQ(c.selectImplicitScheme(k.word, k.nc), k.accepted) << k.word;
        EXPECT_EQ(c.implicit.implicitScheme, k.scheme) << k.word;
        EXPECT_EQ(c.implicit.IMPVARS, k.impvars) << k.word;
        // Selecting the scheme does not mark the group as given, even for an accepted word.
        EXPECT_FALSE(c.implicit.given);
    }
}

TEST(ControlSettings, VerbosePairIsFileThenScreen)
{
    Logger& log = Logger::instance();
    const int savedFile = log.getFileLevel();
    const int savedScreen = log.getScreenLevel();

    struct Case {
        int file, screen;
        bool apply;
    };
    // The last case stores the pair without passing it to the logger, which must then still stand
    // at 1 and 1.
    const Case cases[] = {{2, 0, true}, {0, 3, true}, {3, 1, false}};
    for (const Case& k : cases) {
        // Both levels are reset for each case, so the levels applied by the case before cannot be
        // mistaken for the result of this one.
        log.setFileLevel(1);
        log.setScreenLevel(1);
        ControlSettings c;
        c.applyVerbose(k.file, k.screen, k.apply);
        EXPECT_EQ(c.verbose.fileLevel, k.file);
        EXPECT_EQ(c.verbose.screenLevel, k.screen);
        EXPECT_TRUE(c.verbose.given);
        EXPECT_EQ(log.getFileLevel(), k.apply ? k.file : 1);
        EXPECT_EQ(log.getScreenLevel(), k.apply ? k.screen : 1);
    }
    // The checks above do not leave the test when they fail, so this restore is reached in any
    // case.
    log.setFileLevel(savedFile);
    log.setScreenLevel(savedScreen);
}

}  // namespace
