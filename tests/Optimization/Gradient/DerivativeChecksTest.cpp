// The derivative consistency tests: the error measure at its threshold, the
// unbroken derivatives of the water flood and the black-oil flood passing,
// one deliberately broken derivative of each kind named in its failure
// table, a control of value 0 in the residual's finite differences, and the
// dumps of every step with the tests switched off.

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <sstream>

#include "AdjointTestSupport.h"
#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"

namespace {

using adjoint_test::AdjointGradient;
using adjoint_test::exampleDeck;
using adjoint_test::tightlyConverged;
using adjoint_test::waterFloodCases;

// Up to the threshold the expected measure is the plain difference; above it, the difference
// divided by the finite-difference value, which is also the larger of the two in these rows. So
// 1000 against 1000.01 differs by 0.01, above 1e-4, and gives about 1e-5, which passes, while 1000
// against 1001 gives about 1e-3 and fails. A value that is not finite must give infinity, so that
// it cannot slip through as a pass.
TEST(DerivativeErrorMeasure, IsAbsoluteUpToTheThresholdAndRelativeAbove)
{
    // The next double above 1e-4 puts its row just past the threshold, where the measure jumps
    // from 1e-4 to above / above = 1.
    const double above = std::nextafter(1e-4, 1.0);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double ad, fd, threshold;
        double measure;
        // The limit stays 1e-4 whatever the row's threshold: 1.0 against 1.25 at a threshold of
        // 0.25 is still measured absolutely, as 0.25, and fails.
        bool fails;  // at tolerance 1e-4
    } cases[] = {
        {"equal", 2.5, 2.5, 1e-4, 0.0, false},
        {"difference exactly at the threshold", 0.0, 1e-4, 1e-4, 1e-4, false},
        {"difference just above the threshold", 0.0, above, 1e-4, 1.0, true},
        {"large values, small relative difference", 1000.0, 1000.01, 1e-4, 0.01 / 1000.01, false},
        {"large values, large relative difference", 1000.0, 1001.0, 1e-4, 1.0 / 1001.0, true},
        {"exact halves at a threshold of 0.25", 1.0, 1.25, 0.25, 0.25, true},
        {"above a threshold of 0.25", 1.0, 1.5, 0.25, 0.5 / 1.5, true},
        {"not a number", std::nan(""), 1.0, 1e-4, inf, true},
        {"infinite", inf, 1.0, 1e-4, inf, true},
    };
    for (const auto& c : cases) {
        const double r = derivativeErrorMeasure(c.ad, c.fd, c.threshold);
        // Infinity needs the equality test, because inf - inf is not a number and EXPECT_NEAR
        // could not pass. For the finite rows the allowance scales with the measure, so the row of
        // equal values must give exactly 0.
        if (std::isinf(c.measure)) EXPECT_EQ(r, c.measure) << c.name;
        else EXPECT_NEAR(r, c.measure, 1e-12 * c.measure) << c.name;
        // The comparison is strict: a measure of exactly 1e-4 still passes.
        EXPECT_EQ(r > 1e-4, c.fails) << c.name;
    }
}

// Adds to the gradient fixture a run of the whole check with its printed report caught as text. A
// test calls start() first, since the evaluator and the objectives exist only from then on.
class DerivativeChecks : public AdjointGradient {
protected:
    // Runs the whole check at the replayed steps; returns the level-0 and
    // table text.
    std::string checkAll()
    {
        objectives->evaluateAll();
        // The report is printed only while the screen level is raised, so the level goes up before
        // the capture starts and back to 0 once the text is taken. GoogleTest allows one capture
        // of stdout at a time, so it must be closed before the next begins.
        Logger::instance().setScreenLevel(1);
        testing::internal::CaptureStdout();
        evaluator->checkDerivatives();
        const std::string text = testing::internal::GetCapturedStdout();
        Logger::instance().setScreenLevel(0);
        return text;
    }
};

TEST_F(DerivativeChecks, TheUnbrokenDerivativesPassOnTheWaterFloodAndTheBlackOilFlood)
{
    const std::string withTests = "OPTCHCK\n  0 0 1e-7 /\n/\n";
    std::vector<adjoint_test::AcceptanceCase> cases = waterFloodCases();
    // The third case brings in a gas functional, FGPT, which the two dead-oil cases do not have.
    cases.push_back({"black-oil flood", tightlyConverged(exampleDeck("history_blackoil")),
                     "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
                     "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n  FGPT FIELD 0.2 0.1 /\n/\n"
                     "OPTCONS\n  FWPR FIELD < 80.0 /\n/\n"});
    // The settings are process-wide singletons, so each pass ends with finish(); otherwise one
    // case's input would still be in force when the next start() reads its own.
    for (const adjoint_test::AcceptanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.deck, c.optimization + withTests);
        ASSERT_TRUE(OptimizationSettings::instance().checkDerivatives);
        const std::string text = checkAll();
        // A missing failure title alone would also be seen if nothing had been tested, so the norm
        // lines of dF/dx and dg/du are required as well.
        EXPECT_EQ(text.find("CONSISTENCY TEST FAILED"), std::string::npos) << text;
        EXPECT_NE(text.find("|| dF / dx ||_inf = "), std::string::npos) << text;
        // The functionals of these cases depend on the well controls only
        // through the state: every dF/du entry agrees exactly (0), so no
        // estimate is reported.
        EXPECT_NE(text.find("|| dF / du ||_inf - Warning: estimations were not made!\n"), std::string::npos) << text;
        EXPECT_NE(text.find("|| dg / du ||_inf = "), std::string::npos) << text;
        // Read before finish(), while the case's results stand. The two bounds together also
        // reject a NaN, for which both comparisons are false.
        const double error = Statistics::instance().consistencyError;
        EXPECT_GE(error, 0.0);
        EXPECT_LE(error, 1e-4);
        std::cout << c.name << ": largest error measure " << error << "\n";
        finish();
    }
}

// Each test, given the tables of a replayed step with one entry broken,
// names exactly that entry in its failure table and records it as the
// largest error.
TEST_F(DerivativeChecks, ABrokenDerivativeIsNamedInItsFailureTable)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization + "OPTCHCK\n  0 0 1e-7 /\n/\n");
    OptimizationSettings& s = OptimizationSettings::instance();
    objectives->evaluateAll();
    evaluator->adjointContext->setupTransposedSolver();
    // A step from the middle of the run, rounded down: 9 report steps give step 4. Each comparison
    // must hand the same number back through atStep.
    const int step = problem->reportStepCount / 2;
    loadEquationsForTimestep(*problem, step);
    // The elimination works on the Jacobian of the step just loaded, so it has to follow the load.
    evaluator->adjointContext->eliminateWellsFromJacobian();
    // The cast to a reference throws if the model is of another type, so the level record below is
    // not read from a wrong object.
    auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(derivativeModel(*controller));
    const LevelRecord& cells = model.levels.levels.at(0);

    enum Kind { kByControls, kByState, kResidualByControls };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {{"objective entry", kByControls}, {"state entry", kByState}, {"residual-by-control entry", kResidualByControls}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The indices start at -1 so that an expected index of 0 cannot be met by a comparison
        // that wrote nothing.
        int first = -1, second = -1, atStep = -1;
        double measure = 0.0;
        std::string expectedRow, title;
        Logger::instance().setScreenLevel(1);
        testing::internal::CaptureStdout();
        if (c.kind == kByControls) {
            // The objective's derivative by the injection rate (control 1).
            std::vector<double> ad, fd;
            objectives->derivativesByControls(step, kDerivativesByAD, ad);
            objectives->derivativesByControls(step, kDerivativesByFiniteDifferences, fd);
            // Two rows, the objective and the one constraint, each with an entry per control;
            // index 1 is therefore the second control in the objective's row.
            ASSERT_EQ(ad.size(), 2 * problem->controls.size());
            // Doubling alone would leave an entry of 0 unbroken; the added 1 moves it as well: 0
            // becomes 1, and 0.5 becomes 2.
            ad[1] = 2.0 * ad[1] + 1.0;
            evaluator->compare_dFdu(step, ad, fd, first, atStep, measure);
            EXPECT_EQ(first, 1);
            title = "   CONSISTENCY TEST FAILED FOR dF/du  \n";
            std::ostringstream row;
            // The joined string is built before it is streamed, so the width of 25 pads the whole
            // label and not just the key.
            row << std::setw(25) << problem->controls[1].key + " @ " + objectives->objectives.front().name;
            expectedRow = row.str();
        } else if (c.kind == kByState) {
            // The objective's derivative by the pressure of the producer's
            // first perforated cell.
            std::vector<double> ad, fd;
            objectives->derivativesByState(step, kDerivativesByAD, ad);
            objectives->derivativesByState(step, kDerivativesByFiniteDifferences, fd);
            const std::vector<Well*>& wells = derivativeWells(*controller);
            std::size_t w = 0;
            while (w < wells.size() && wells[w]->wellSign != kProducerSign) ++w;
            ASSERT_LT(w, wells.size());
            const int cell = wells[w]->perforationCells.front();
            // Translates the cell and its pressure into a position in the compact vector of
            // unknowns; a negative result would mean there is no such entry to break.
            const std::int64_t at = compactUnknown(cells, static_cast<std::size_t>(cell), CellPropertyLayout::PRES);
            ASSERT_GE(at, 0);
            ad[static_cast<std::size_t>(at)] = 2.0 * ad[static_cast<std::size_t>(at)] + 1.0;
            int variable = -1;
            // The comparison must translate the position back: the well's index, its perforation 0
            // and the pressure property.
            evaluator->compare_dFdx(step, ad, fd, first, second, variable, atStep, measure);
            EXPECT_EQ(first, static_cast<int>(w));
            EXPECT_EQ(second, 0);
            EXPECT_EQ(variable, CellPropertyLayout::PRES);
            title = "   CONSISTENCY TEST FAILED FOR dF/dx  \n";
            std::ostringstream row;
            row << std::setw(6) << w << std::setw(2) << 'P' << std::setw(6) << 0 << std::setw(15) << "PRES";
            expectedRow = row.str();
        } else {
            // The residual's derivative of the second entry of the first
            // tracked control.
            std::vector<std::vector<double>> ad, fd;
            evaluator->gradient_dgTdu(step, ad, kDerivativesByAD);
            evaluator->gradient_dgTdu(step, fd, kDerivativesByFiniteDifferences);
            // Skips controls that do not act at this step; the assertions then make sure one was
            // found and has a second entry to break.
            std::size_t i = 0;
            while (i < problem->controls.size() && !problem->controls[i].actsAtStep) ++i;
            ASSERT_LT(i, problem->controls.size());
            ASSERT_GE(ad[i].size(), 2u);
            ad[i][1] = 3.0 * ad[i][1] + 1.0;
            evaluator->compare_dgdu(step, ad, fd, first, second, atStep, measure);
            EXPECT_EQ(first, static_cast<int>(i));
            const int cell = problem->controls[i].cells.front();
            // A control's entries run through the unknowns of its first cell, then those of the
            // next. With two or more unknowns per cell, entry 1 is unknown 1 of the first cell;
            // with a single one it is unknown 0 of the second cell, and the expected row changes
            // accordingly.
            const std::size_t unknowns = static_cast<std::size_t>(blockUnknownCount(cells, static_cast<std::size_t>(cell)));
            const int local = unknowns > 1 ? 1 : 0;
            EXPECT_EQ(second, local);
            title = "  CONSISTENCY TEST FAILED FOR dg/du   \n";
            std::ostringstream row;
            row << std::setw(10) << problem->controls[i].key
                << std::setw(10) << (unknowns > 1 ? cell : problem->controls[i].cells[1]) << std::setw(10) << local;
            expectedRow = row.str();
        }
        const std::string text = testing::internal::GetCapturedStdout();
        Logger::instance().setScreenLevel(0);
        EXPECT_EQ(atStep, step);
        EXPECT_GT(measure, s.testTolerance);
        // The titles are padded with blanks to 38 characters, the width of the rules. The dg/du
        // title has two blanks in front and three behind, the others three and two, and the match
        // is exact.
        EXPECT_NE(text.find(std::string(38, '=') + "\n" + title + std::string(38, '=') + "\n"), std::string::npos)
            << text;
        // Exactly one table row, and it names the broken entry.
        std::istringstream lines(text);
        std::vector<std::string> rows;
        // Table rows are told from titles and headings by a number in scientific notation.
        for (std::string line; std::getline(lines, line);)
            if (line.find("e+") != std::string::npos || line.find("e-") != std::string::npos) rows.push_back(line);
        ASSERT_EQ(rows.size(), 1u) << text;
        // Position 0 means the row must begin with the expected columns, padding included; the
        // numbers after them are left open.
        EXPECT_EQ(rows[0].find(expectedRow), 0u) << rows[0] << "\nexpected " << expectedRow;
    }
}

// A control of value 0: the residual's finite differences take the absolute
// step and agree with the AD derivatives.
TEST_F(DerivativeChecks, AControlOfValueZeroTakesTheAbsoluteStep)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization + "OPTCHCK\n  0 0 1e-6 /\n/\n");
    objectives->evaluateAll();
    evaluator->adjointContext->setupTransposedSolver();
    const int step = 1;
    loadEquationsForTimestep(*problem, step);
    std::size_t i = 0;
    while (i < problem->controls.size() && !problem->controls[i].actsAtStep) ++i;
    ASSERT_LT(i, problem->controls.size());
    // The loaded equations belong to the old value. After the target is set to 0, the well states
    // are applied, the system is assembled again for this step's length and the wells are
    // eliminated from the new Jacobian, in that order, so that both derivatives see the changed
    // control.
    ControlParameter& c = problem->controls[i];
    *c.targetValue = 0.0;
    auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(derivativeModel(*controller));
    model.wellManager().applyStoredWellStates(0);
    model.newtonSolver().assembleSystem(problem->intervalLengths[static_cast<std::size_t>(step)]);
    evaluator->adjointContext->eliminateWellsFromJacobian();
    std::vector<std::vector<double>> ad, fd;
    evaluator->gradient_dgTdu(step, ad, kDerivativesByAD);
    evaluator->gradient_dgTdu(step, fd, kDerivativesByFiniteDifferences);
    // Without entries the loops below would check nothing.
    ASSERT_FALSE(fd[i].empty());
    ASSERT_EQ(fd[i].size(), ad[i].size());
    double largest = 0.0;
    for (std::size_t j = 0; j < fd[i].size(); ++j) {
        // A step proportional to the value would be 0 here and the quotient 0 / 0, which this
        // catches.
        ASSERT_TRUE(std::isfinite(fd[i][j])) << j;
        largest = std::max(largest, std::fabs(ad[i][j]));
    }
    ASSERT_GT(largest, 0.0);
    // The allowance follows the control's largest entry, so that round-off in a tiny or zero entry
    // does not count as an error: with a largest entry of 50 it is 5e-3.
    for (std::size_t j = 0; j < fd[i].size(); ++j) EXPECT_NEAR(fd[i][j], ad[i][j], 1e-4 * largest) << j;
    int control = -1, index = -1, atStep = -1;
    double measure = 0.0;
    // This comparison covers all controls at the step, not just the one set to 0.
    evaluator->compare_dgdu(step, ad, fd, control, index, atStep, measure);
    EXPECT_LE(measure, 1e-4);
}

// With the tests switched off (perturbation 0) the dumps are still written
// for every step, and nothing but the closing blank lines is reported.  A
// dump file that cannot be opened is named in a warning; the others are
// written.
TEST_F(DerivativeChecks, EveryStepIsDumpedWithTheTestsOffAndAnUnopenableFileIsReported)
{
    start(waterFloodCases().front().deck,
          waterFloodCases().front().optimization + "OPTCHCK\n  0 0 1e-7 /\n/\nOPTFOUT\n  JAC ACCUM /\n/\n");
    OptimizationSettings& s = OptimizationSettings::instance();
    ASSERT_TRUE(s.outputJacobian);
    ASSERT_TRUE(s.outputAccumulated);
    // Set after the input is read, so the dump flags from OPTFOUT stay on while the tests are
    // switched off.
    s.perturbationMin = 0.0;
    // A directory of that name makes opening the file for writing fail whatever the user's
    // permissions.
    ASSERT_EQ(mkdir("J_step_1.dat", 0755), 0);
    const std::string text = checkAll();
    const int steps = problem->reportStepCount;
    for (int n = 0; n < steps; ++n) {
        // Step 1 is left out because the directory holds its name.
        if (n != 1) {
            EXPECT_TRUE(trux_test::fileExists("J_step_" + std::to_string(n) + ".dat")) << n;
        }
        EXPECT_TRUE(trux_test::fileExists("U_step_" + std::to_string(n) + ".dat")) << n;
        // The accumulated dumps are numbered one higher than the others: with 10 steps, J and U
        // run from 0 to 9 and A from 1 to 10, so A_step_0.dat must not exist.
        EXPECT_TRUE(trux_test::fileExists("A_step_" + std::to_string(n + 1) + ".dat")) << n;
    }
    EXPECT_FALSE(trux_test::fileExists("A_step_0.dat"));
    EXPECT_EQ(trux_test::occurrences(text, "Warning: the dump file J_step_1.dat could not be opened; it is not written.\n"), 1)
        << text;
    // The norm lines and failure titles would contain these strings; their absence shows that no
    // test ran.
    EXPECT_EQ(text.find("||"), std::string::npos);
    EXPECT_EQ(text.find("CONSISTENCY"), std::string::npos);
    rmdir("J_step_1.dat");
}

} // namespace
