// The problem object of the optimisers over an analytic stand-in for the
// simulation: which calls simulate and which compute a gradient, the
// budget stop, the bounds, the scaling sign, the files of every
// evaluation, and IPOPT reaching the optimum of a bounded quadratic with
// one inequality (default options and an options file).

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/Optimization/Problem/ObjectivesTestSupport.h"
#include "OutputCapture.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Settings/FileExists.h"
#include "Optimization/Optimizers/ActiveNLPsolver.h"
#include "Optimization/Optimizers/IpoptBackend.h"
#include "Optimization/Optimizers/NloptAlgorithms.h"
#include "Optimization/Optimizers/NLPsolver.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Optimizers/OptimizerBackends.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

using objectives_test::outputToStderr;
using problem_test::HandBuiltProblemTest;

// f(u) = -(u0 - 2)^2 - (u1 - 1)^2, g(u) = u0 + u1, from the control values
// the problem object wrote; every call counted.
class AnalyticEvaluator : public NlpEvaluator {
public:
    // The object starts at u = (0, 0), so results asked for before the first simulate() belong to
    // that point and not to the controls in the records.
    explicit AnalyticEvaluator(OptimizationProblem* p) : problem_(p) {}
    void simulate() override
    {
        ++simulations;
        ++OptimizationSettings::instance().simulationCount;
        problem_->getControlValues(u_, false);
    }
    void evaluateObjectives(std::vector<double>& values) override
    {
        values.assign(1, sign * (-(u_[0] - 2.0) * (u_[0] - 2.0) - (u_[1] - 1.0) * (u_[1] - 1.0)));
    }
    void evaluateConstraints(std::vector<double>& values) override { values.assign(1, u_[0] + u_[1]); }
    // Fills the objective's row first and the constraint's after it, two entries each: at u = (1,
    // 0.5) with sign 1 they are 2, 1, 1, 1. The loop ends at g.size(), so a two-entry vector of a
    // run without a constraint is filled correctly too.
    void computeGradient(std::vector<double>& g) override
    {
        ++gradients;
        const double rows[] = {sign * -2.0 * (u_[0] - 2.0), sign * -2.0 * (u_[1] - 1.0), 1.0, 1.0};
        for (std::size_t i = 0; i < g.size() && i < 4; ++i) g[i] = rows[i];
        // nanAt has to index an entry that g holds; a negative value leaves the gradient as
        // computed.
        if (nanAt >= 0) g[static_cast<std::size_t>(nanAt)] = std::nan("");
    }
    void checkDerivatives() override { ++checks; }
    void checkGradient(std::vector<double>&) override { ++checks; }

    int simulations = 0;
    int gradients = 0;
    int nanAt = -1;     // a gradient entry made NaN
    double sign = 1.0;  // -1: the objective's distance form, for minimising
    int checks = 0;

private:
    OptimizationProblem* problem_;
    std::vector<double> u_{0.0, 0.0};
};

// Two controls with one value each, both starting at 5 within 0 .. 10, give the two variables. The
// run is a production optimisation with the single objective FNPV unless a test changes the
// settings.
class NlpObject : public HandBuiltProblemTest {
protected:
    void SetUp() override
    {
        HandBuiltProblemTest::SetUp();
        s.optimizationType = OptimizationSettings::kProductionOptimization;
        s.parametersFileName = "CASE.opt.pars";
        s.outputPrefix = "CASE";
        setControls({{5.0}, {5.0}}, {"WBHP:P1", "WBHP:P2"});
        for (ControlParameter& c : problem->controls) {
            c.scheduleStepsOfStep = {{0}};
            c.lowerBounds = {0.0};
            c.upperBounds = {10.0};
        }
        objectives = std::make_unique<Objectives>(problem.get(), controller.get());
        objectives->objectives.emplace_back("FNPV", objectives.get());
    }

    // A fresh object over the stand-in; with a constraint "MAX WBHP @ P1"
    // whose bound is `bound`.
    Ipopt::SmartPtr<NLPsolver> make(bool constrained, double bound = 2.0)
    {
        if (constrained) {
            // These settings and the functional are in place before the object is built. assign()
            // replaces an earlier constraint, so repeated calls within a test still leave just
            // one. A call with constrained = false does not remove it; a test that switches over
            // has to clear it itself.
            s.hasConstraints = true;
            s.constraintBounds = {bound};
            objectives->constraints.assign(1, Functional("MAX WBHP @ P1", objectives.get()));
            objectives->numConstraints = 1;
        }
        auto stand = std::make_unique<AnalyticEvaluator>(problem.get());
        evaluator = stand.get();
        Ipopt::SmartPtr<NLPsolver> nlp =
            new NLPsolver(controller.get(), objectives.get(), problem.get(), std::move(stand));
        NLPsolver::Index n = 0, m = 0, nnz = 0, nnzH = 0;
        Ipopt::TNLP::IndexStyleEnum style{};
        nlp->get_nlp_info(n, m, nnz, nnzH, style);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(m, constrained ? 1 : 0);
        // The Jacobian is dense: 2 variables by 1 constraint give 2 entries, and none without a
        // constraint.
        EXPECT_EQ(nnz, n * m);
        return nlp;
    }

    std::unique_ptr<Objectives> objectives;
    AnalyticEvaluator* evaluator = nullptr;
};

// Walks one object through a sequence of calls and compares the running totals after each. A
// simulation is due when new_x is set and the values differ from the last point; a gradient is
// computed once per simulated point, whichever of grad or jac asks first.
TEST_F(NlpObject, ARepeatedPointIsNeitherSimulatedNorDifferentiatedAgain)
{
    Ipopt::SmartPtr<NLPsolver> nlp = make(true);
    nlp->objectiveCount = 1;  // past the first point of a constrained run
    const double x[] = {1.0, 3.0};
    const double y[] = {4.0, 4.0};
    double f = 0.0;
    double g[2] = {};
    double c[1] = {};
    double jac[2] = {};

    // The two numbers are totals after the call, not increments. In the second row y differs from
    // x but new_x is false, so the flag decides and nothing is simulated. The g call at y
    // simulates without a gradient (4, 3), and the jac call after it adds the gradient (4, 4).
    struct Step {
        const char* call;
        const double* at;
        bool newX;
        int simulations, gradients;
    };
    const Step steps[] = {
        {"f", x, true, 1, 0},      {"f", y, false, 1, 0},     {"grad", x, false, 1, 1},
        {"grad", x, false, 1, 1},  {"jac", x, false, 1, 1},   {"g", x, false, 1, 1},
        {"grad", y, true, 2, 2},   {"jac", y, false, 2, 2},   {"jac", x, true, 3, 3},
        {"g", y, true, 4, 3},      {"jac", y, false, 4, 4},
        // NLopt and SNOPT say new_x at every call: the point just
        // evaluated keeps its results and its gradient.
        {"f", y, true, 4, 4},      {"grad", y, true, 4, 4},   {"jac", y, true, 4, 4},
        {"g", y, true, 4, 4},
    };
    for (const Step& st : steps) {
        const std::string call = st.call;
        if (call == "f") nlp->eval_f(2, st.at, st.newX, f);
        if (call == "grad") nlp->eval_grad_f(2, st.at, st.newX, g);
        if (call == "g") nlp->eval_g(2, st.at, st.newX, 1, c);
        if (call == "jac") nlp->eval_jac_g(2, st.at, st.newX, 1, 2, nullptr, nullptr, jac);
        EXPECT_EQ(evaluator->simulations, st.simulations) << call;
        EXPECT_EQ(evaluator->gradients, st.gradients) << call;
    }
    // The values are those of the last simulated point y = (4, 4).
    nlp->eval_f(2, x, false, f);
    // Although x is passed, new_x is false, so the result is f(4, 4) = -(4 - 2)^2 - (4 - 1)^2 =
    // -13.
    EXPECT_EQ(f, -4.0 - 9.0);
    nlp->eval_g(2, x, false, 1, c);
    EXPECT_EQ(c[0], 8.0);
    EXPECT_EQ(jac[0], 1.0);
    EXPECT_EQ(jac[1], 1.0);
    EXPECT_EQ(s.gradientCount, 4);

    // Equal values in a new control space name another point.
    nlp->forgetLastPoint();
    // The values are those of the point just evaluated, which would have been recognised before;
    // after the call above they cost a simulation and a gradient again.
    nlp->eval_grad_f(2, y, true, g);
    EXPECT_EQ(evaluator->simulations, 5);
    EXPECT_EQ(evaluator->gradients, 5);
}

// In a constrained run the driver has already simulated the starting controls, so the first
// evaluation uses those results and only counts itself. A different point afterwards is simulated
// as usual.
TEST_F(NlpObject, TheFirstPointOfAConstrainedRunTakesTheDriversSimulation)
{
    Ipopt::SmartPtr<NLPsolver> nlp = make(true);
    const double x[] = {5.0, 5.0};
    double f = 0.0;
    nlp->eval_f(2, x, true, f);
    EXPECT_EQ(evaluator->simulations, 0);
    EXPECT_EQ(nlp->objectiveCount, 1);
    // The same point again: the driver's results stand.
    nlp->eval_f(2, x, true, f);
    EXPECT_EQ(evaluator->simulations, 0);
    const double other[] = {5.0, 4.0};
    nlp->eval_f(2, other, true, f);
    EXPECT_EQ(evaluator->simulations, 1);

    // Without constraints the first point is simulated.
    s.hasConstraints = false;
    // make(false) leaves an existing constraint in place, so the setting, the count and the
    // functional are all undone by hand before the next object is built.
    objectives->numConstraints = 0;
    objectives->constraints.clear();
    Ipopt::SmartPtr<NLPsolver> plain = make(false);
    plain->eval_f(2, x, true, f);
    EXPECT_EQ(evaluator->simulations, 1);
    EXPECT_EQ(f, -9.0 - 16.0);
}

// IPOPT calls intermediate_callback after its iterations and stops when it returns false. The
// numeric arguments are zeros and the data pointers null, because the simulation count and the
// budget settle the answer here.
TEST_F(NlpObject, TheBudgetStopsFromTheSimulationAfterIt)
{
    Ipopt::SmartPtr<NLPsolver> nlp = make(false);
    const auto proceeds = [&] {
        return nlp->intermediate_callback(Ipopt::RegularMode, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    };
    s.maxSimulations = 10;
    // The comparison is strict: with a budget of 10 the run goes on at exactly 10 simulations and
    // stops from 11.
    for (int count : {0, 1, 10}) {
        s.simulationCount = count;
        EXPECT_TRUE(proceeds()) << count;
    }
    for (int count : {11, 12}) {
        s.simulationCount = count;
        EXPECT_FALSE(proceeds()) << count;
    }
    // A budget of 0 means no limit, so even a million simulations let the run go on.
    s.maxSimulations = 0;
    s.simulationCount = 1000000;
    EXPECT_TRUE(proceeds());
}

TEST_F(NlpObject, ConstraintBoundsAskForAtLeastOrAtMost)
{
    // The sign of the bound picks the side. -100 asks for at least 100, with 1e20 standing for no
    // upper limit; 100 asks for a value between 0 and 100. Zero falls on the "at least" side,
    // giving 0 .. 1e20 and not the empty range 0 .. 0.
    const struct {
        double bound, lower, upper;
    } cases[] = {{-100.0, 100.0, 1e20}, {100.0, 0.0, 100.0}, {0.0, 0.0, 1e20}};
    for (const auto& c : cases) {
        Ipopt::SmartPtr<NLPsolver> nlp = make(true, c.bound);
        double xl[2], xu[2], gl[1], gu[1];
        nlp->get_bounds_info(2, xl, xu, 1, gl, gu);
        EXPECT_EQ(gl[0], c.lower) << c.bound;
        EXPECT_EQ(gu[0], c.upper) << c.bound;
        EXPECT_EQ(xl[0], 0.0);
        EXPECT_EQ(xu[1], 10.0);
    }
}

// IPOPT minimises the scaled objective, so a production run needs a negative factor to be
// maximised, while a history match keeps the positive one. An undefined type ends the run with
// code 255.
TEST_F(NlpObject, ProductionMaximisesAndHistoryMatchingMinimises)
{
    Ipopt::SmartPtr<NLPsolver> nlp = make(false);
    s.objectiveScaling = 2.5;
    double scaling = 0.0;
    // Both flags start as true so that the checks below prove the call clears them. With no
    // scaling per variable or constraint, the arrays may be null.
    bool xs = true, gs = true;
    nlp->get_scaling_parameters(scaling, xs, 2, nullptr, gs, 0, nullptr);
    EXPECT_EQ(scaling, -2.5);
    EXPECT_FALSE(xs);
    EXPECT_FALSE(gs);
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    nlp->get_scaling_parameters(scaling, xs, 2, nullptr, gs, 0, nullptr);
    EXPECT_EQ(scaling, 2.5);
    s.optimizationType = OptimizationSettings::kTypeUnknown;
    EXPECT_EXIT((outputToStderr(), nlp->get_scaling_parameters(scaling, xs, 2, nullptr, gs, 0, nullptr)),
                testing::ExitedWithCode(255), "Error: no existing type of optimization is defined\\.");
}

// The object is built directly here, since make() expects two variables. Asking for the bounds
// walks to the third variable, for which the two one-value records have no entry, and the run
// ends.
TEST_F(NlpObject, AVariableWithoutAControlRecordIsAnInputError)
{
    problem->variableCount = 3;  // one more variable than the records hold
    Ipopt::SmartPtr<NLPsolver> nlp = new NLPsolver(controller.get(), objectives.get(), problem.get(),
                                                   std::make_unique<AnalyticEvaluator>(problem.get()));
    double xl[3], xu[3];
    EXPECT_EXIT((outputToStderr(), nlp->get_bounds_info(3, xl, xu, 0, nullptr, nullptr)), testing::ExitedWithCode(255),
                "Error: wrong well number\n");
}

TEST_F(NlpObject, AProductionMappingThatChangesTheCountIsRefused)
{
    // A log stage followed by a PCA of dimension 1 turns the 2 control values into 1 variable. The
    // fixture's production type makes the constructor itself refuse this, before any evaluation.
    reduction.mappingActive = true;
    reduction.pcaActive = true;
    reduction.pcaDimension = 1;
    reduction.mappingChain = {ControlSpaceReduction::kStageLog, ControlSpaceReduction::kStagePca};
    EXPECT_EXIT((outputToStderr(), NLPsolver(controller.get(), objectives.get(), problem.get(),
                                             std::make_unique<AnalyticEvaluator>(problem.get()))),
                testing::ExitedWithCode(255),
                "Error: OPTMAP PCAPARAM maps the 2 control values of a production optimisation to 1 variables");
}

// Compares the written files character by character, so widths, precision and blank lines are part
// of what is checked.
TEST_F(NlpObject, EveryEvaluationWritesItsBlockAndHistoryLine)
{
    s.outputObjectiveHistory = true;
    Ipopt::SmartPtr<NLPsolver> nlp = make(false);
    const double x[] = {1.0, 3.0};
    const double y[] = {2.0, 2.0};
    double f = 0.0;
    double g[2];
    nlp->eval_f(2, x, true, f);
    // This gradient lies between the two evaluations, so the second block is headed by gradient 1
    // and the first by gradient 0.
    nlp->eval_grad_f(2, x, false, g);
    nlp->eval_f(2, y, true, f);

    const std::string pars = trux_test::readFile("CASE.opt.pars");
    const std::string dashes(64, '-');
    std::ostringstream expected;
    // f(1, 3) = -1 - 4 = -5 and f(2, 2) = 0 - 1 = -1. Alignment persists in a stream, so each
    // control line has to switch back to std::right before the next width is used.
    expected << std::scientific << std::setprecision(16);
    expected << " Gradient  # 0\n Objective # 0\n"
             << std::setw(25) << "FNPV" << std::setw(30) << -5.0 << "\n"
             << dashes << "\n"
             << "   0 " << std::left << std::setw(15) << "WBHP:P1" << std::setw(30) << 1.0 << std::right << "\n"
             << "   1 " << std::left << std::setw(15) << "WBHP:P2" << std::setw(30) << 3.0 << std::right << "\n\n"
             << " Gradient  # 1\n Objective # 1\n"
             << std::setw(25) << "FNPV" << std::setw(30) << -1.0 << "\n"
             << dashes << "\n"
             << "   0 " << std::left << std::setw(15) << "WBHP:P1" << std::setw(30) << 2.0 << std::right << "\n"
             << "   1 " << std::left << std::setw(15) << "WBHP:P2" << std::setw(30) << 2.0 << std::right << "\n\n";
    EXPECT_EQ(pars, expected.str());

    std::ostringstream history;
    history << std::scientific << std::setprecision(16) << "0   0   " << -5.0 << "\n1   1   " << -1.0 << "\n";
    EXPECT_EQ(trux_test::readFile("CASE.obj_hist.dat"), history.str());

    // The raw form: the objective, then the variables, each followed by a blank.
    s.outputMappedControls = false;
    nlp->eval_f(2, x, true, f);
    // The file is appended to, so the earlier blocks are still there and only its tail is compared
    // with the new line.
    const std::string all = trux_test::readFile("CASE.opt.pars");
    std::ostringstream raw;
    raw << std::scientific << std::setprecision(16) << -5.0 << " " << 1.0 << " " << 3.0 << " \n";
    EXPECT_EQ(all.substr(all.size() - raw.str().size()), raw.str());
}

// In the full space of a PCA the objective history names the distance of
// every point from the principal subspace: here ln 3, the part of
// (ln 1, ln 3) that the projector onto the first control leaves out.
TEST_F(NlpObject, TheObjectiveHistoryOfAFullSpacePcaNamesTheDistanceFromItsSubspace)
{
    s.outputObjectiveHistory = true;
    // The objective is still -5 at x = (1, 3), so the variables remain plain control values;
    // logarithms enter only through the distance, the extra last column.
    reduction.pcaFullSpace = true;
    reduction.pcaMean = {0.0, 0.0};
    reduction.pcaFullProjection = {1.0, 0.0, 0.0, 0.0};
    Ipopt::SmartPtr<NLPsolver> nlp = make(false);
    const double x[] = {1.0, 3.0};
    double f = 0.0;
    nlp->eval_f(2, x, true, f);
    std::ostringstream history;
    history << std::scientific << std::setprecision(16) << "0   0   " << -5.0 << "   " << std::log(3.0) << "\n";
    EXPECT_EQ(trux_test::readFile("CASE.obj_hist.dat"), history.str());
}

// Each EXPECT_EXIT runs its evaluation in a child process, so nlp in the parent is unchanged and x
// counts as a new point in all three calls. The settings between them switch on one output file at
// a time.
TEST_F(NlpObject, FilesThatCannotBeOpenedEndTheRunNamingThem)
{
    Ipopt::SmartPtr<NLPsolver> nlp = make(false);
    const double x[] = {1.0, 3.0};
    double f = 0.0;
    s.parametersFileName = "missing_dir/CASE.opt.pars";
    EXPECT_EXIT((outputToStderr(), nlp->eval_f(2, x, true, f)), testing::ExitedWithCode(1),
                "NLPsolver::saveControlsToFile_: could not open file missing_dir/CASE.opt.pars for saving\n");
    // The parameters file can be opened again, so the run gets past it and fails at the PCA file.
    // A log-only mapping keeps the number of variables at 2.
    s.parametersFileName = "CASE.opt.pars";
    s.outputPrefix = "missing_dir/CASE";
    s.outputPca = true;
    reduction.pcaActive = true;
    reduction.mappingActive = true;
    reduction.pcaDimension = 2;
    reduction.mappingChain = {ControlSpaceReduction::kStageLog};
    EXPECT_EXIT((outputToStderr(), nlp->eval_f(2, x, true, f)), testing::ExitedWithCode(1),
                "could not open file missing_dir/CASE_PCA_controls.dat for saving\n");
    // With the PCA output off, the fault multipliers become the file that fails; each of the two
    // variables has its own group and name.
    s.outputPca = false;
    reduction.pcaActive = false;
    reduction.faultsActive = true;
    reduction.variableGroups = {{0}, {1}};
    reduction.variableNames = {"F1", "F2"};
    EXPECT_EXIT((outputToStderr(), nlp->eval_f(2, x, true, f)), testing::ExitedWithCode(1),
                "could not open file missing_dir/CASE.faults_mult.dat for saving\n");
}

TEST_F(NlpObject, FileExistsIsFalseForDirectoriesAndMissingPaths)
{
    trux_test::writeFile("opts.txt", "tol 1e-8\n");
    EXPECT_TRUE(fileExists("opts.txt"));
    EXPECT_TRUE(fileExists("./opts.txt"));
    EXPECT_FALSE(fileExists("."));
    EXPECT_FALSE(fileExists("nothing.txt"));
    EXPECT_FALSE(fileExists(""));
}

// The distance of the point from the PCA subspace through the mean is taken
// over the n log-control values, however few variables the mapping leaves.
TEST_F(NlpObject, PcaDistanceIsMeasuredOverTheLogControls)
{
    // The logarithms are (1.5, 0.3, -0.4); less the mean (1, 0, 0) they are (0.5, 0.3, -0.4). The
    // projector 2 * 0.5 on the first entry removes 0.5, which leaves a length of 0.5.
    setControls({{std::exp(1.5)}, {std::exp(0.3)}, {std::exp(-0.4)}});
    reduction.mappingActive = true;
    reduction.pcaActive = true;
    reduction.pcaDimension = 1;
    reduction.mappingChain = {ControlSpaceReduction::kStageLog, ControlSpaceReduction::kStagePca};
    reduction.pcaMean = {1.0, 0.0, 0.0};
    // Basis 2 e0 and projection e0 / 2: the projector keeps the first entry.
    reduction.pcaBasis = {2.0, 0.0, 0.0};
    reduction.pcaProjection = {0.5, 0.0, 0.0};
    EXPECT_NEAR(reduction.pcaDistance(), 0.5, 1e-15);  // |(0.3, -0.4)|
    // Full space: the projector keeps the first two entries.
    reduction.pcaFullProjection = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    // Filling the full projection is enough to change the result, without touching pcaFullSpace
    // here; only -0.4 is left over.
    EXPECT_NEAR(reduction.pcaDistance(), 0.4, 1e-15);
}

TEST_F(NlpObject, TheDefaultOptionsComeFromTheBudgetAndTheTuning)
{
    // The settings all get different values, so an option fed from the wrong one would show up
    // below.
    s.maxIterations = 5;
    s.optimalityTolerance = 1e-5;
    s.constraintTolerance = 0.02;
    s.dualTolerance = 3e-4;
    s.memoryHistory = 7;
    s.perturbationMin = 1e-7;
    s.testTolerance = 2e-3;
    s.printFileName = "CASE.opt.prnt";
    Ipopt::SmartPtr<Ipopt::IpoptApplication> application = IpoptApplicationFactory();
    setIpoptDefaultOptions(application);
    const Ipopt::SmartPtr<Ipopt::OptionsList> options = application->Options();
    // The getters return true only for options set explicitly and false when IPOPT falls back on
    // its default, so these helpers check that the option was set as well as its value.
    const auto number = [&](const char* tag) {
        double v = 0.0;
        EXPECT_TRUE(options->GetNumericValue(tag, v, "")) << tag;
        return v;
    };
    const auto integer = [&](const char* tag) {
        int v = 0;
        EXPECT_TRUE(options->GetIntegerValue(tag, v, "")) << tag;
        return v;
    };
    const auto word = [&](const char* tag) {
        std::string v;
        EXPECT_TRUE(options->GetStringValue(tag, v, "")) << tag;
        return v;
    };
    EXPECT_EQ(integer("max_iter"), 5);
    EXPECT_EQ(number("tol"), 1e-5);
    // The acceptable tolerances are 100 times the strict ones: 1e-5 gives 1e-3, 0.02 gives 2 and
    // 3e-4 gives 3e-2. The dual tolerance also serves for complementarity.
    EXPECT_DOUBLE_EQ(number("acceptable_tol"), 1e-3);
    EXPECT_EQ(number("constr_viol_tol"), 0.02);
    EXPECT_DOUBLE_EQ(number("acceptable_constr_viol_tol"), 2.0);
    EXPECT_EQ(number("dual_inf_tol"), 3e-4);
    EXPECT_EQ(number("compl_inf_tol"), 3e-4);
    EXPECT_DOUBLE_EQ(number("acceptable_dual_inf_tol"), 3e-2);
    EXPECT_DOUBLE_EQ(number("acceptable_compl_inf_tol"), 3e-2);
    EXPECT_EQ(number("acceptable_obj_change_tol"), 1e20);
    EXPECT_EQ(integer("limited_memory_max_history"), 7);
    EXPECT_EQ(integer("acceptable_iter"), 4);
    EXPECT_EQ(number("derivative_test_perturbation"), 1e-7);
    EXPECT_EQ(number("derivative_test_tol"), 2e-3);
    // User scaling makes IPOPT ask the object for its factor; without it the negative sign of a
    // production run would not take effect. The limited-memory approximation spares the object a
    // Hessian.
    EXPECT_EQ(word("nlp_scaling_method"), "user-scaling");
    EXPECT_EQ(word("hessian_approximation"), "limited-memory");
    EXPECT_EQ(word("output_file"), "CASE.opt.prnt");
    EXPECT_EQ(word("derivative_test"), "none");
}

// IPOPT on the stand-in: maximise f subject to 0 <= u0 + u1 <= 2 within
// 0 .. 10; the optimum is (1.5, 0.5), where f = -0.5.
TEST_F(NlpObject, IpoptReachesTheOptimumOfABoundedQuadraticWithOneInequality)
{
    s.printFileName = "CASE.opt.prnt";
    s.maxIterations = 100;
    s.optimalityTolerance = 1e-9;
    for (const bool withFile : {false, true}) {
        // The first round leaves the optimum in the records, so both rounds are set back to (5,
        // 5).
        problem->controls[0].values = {5.0};
        problem->controls[1].values = {5.0};
        if (withFile) {
            trux_test::writeFile("ipopt_options.txt",
                                 "tol 1e-9\nmax_iter 100\nhessian_approximation limited-memory\n"
                                 "nlp_scaling_method user-scaling\nprint_level 0\n");
            s.optimizerOptionsFile = "ipopt_options.txt";
        }
        // The constrained run starts from the driver's simulation.
        Ipopt::SmartPtr<NLPsolver> nlp = make(true, 2.0);
        // Without this call the first evaluation would return f(0, 0) = -5 where f(5, 5) = -25 is
        // meant.
        evaluator->simulate();
        // IPOPT's reference count lives in the object itself, so the second smart pointer shares
        // ownership with nlp, which can still be read after the solve.
        const Ipopt::ApplicationReturnStatus status = solveWithIpopt(Ipopt::SmartPtr<Ipopt::TNLP>(GetRawPtr(nlp)));
        EXPECT_EQ(status, Ipopt::Solve_Succeeded) << withFile;
        const std::vector<double> u = controlValues();
        // The free optimum (2, 1) has the sum 3, above the bound of 2, so the constraint is
        // active: both variables give way by 0.5 and f = -0.25 - 0.25. objectiveValue holds f
        // itself, not the negated form IPOPT minimises.
        EXPECT_NEAR(u[0], 1.5, 1e-6) << withFile;
        EXPECT_NEAR(u[1], 0.5, 1e-6) << withFile;
        EXPECT_NEAR(nlp->objectiveValue, -0.5, 1e-6) << withFile;
        EXPECT_TRUE(trux_test::fileExists("CASE.opt.prnt"));
    }
}

// NLopt's callbacks over the installed object: the objective's NaN
// gradient entry is reported and becomes 0; a constraint with a lower bound
// of 5 gives c = 5 - g with its gradient row negated.
TEST_F(NlpObject, NloptCallbacksZeroNonFiniteEntriesAndSignLowerBoundRows)
{
    Ipopt::SmartPtr<NLPsolver> nlp = make(true, 2.0);
    evaluator->simulate();
    // The callbacks receive no problem object through their data argument and work on the
    // installed one, so this comes before the first of them.
    installNLPsolver(GetRawPtr(nlp));
    const double start[2] = {5.0, 5.0}, x[2] = {1.0, 0.5};
    double gradient[2] = {0.0, 0.0};
    nloptObjective(2, start, nullptr, nullptr);  // the driver's simulation
    // Entry 1 is the objective's derivative by u1, which would be -2 * (0.5 - 1) = 1. It is set
    // after the starting call, so the NaN appears in the gradient at x.
    evaluator->nanAt = 1;
    double f = 0.0;
    const std::string out =
        trux_test::captureStdout(kDebugLevel, [&] { f = nloptObjective(2, x, gradient, nullptr); });
    EXPECT_DOUBLE_EQ(f, -1.25);
    EXPECT_DOUBLE_EQ(gradient[0], 2.0);
    EXPECT_EQ(gradient[1], 0.0);
    EXPECT_NE(out.find("grad[1] = nan\n"), std::string::npos) << out;

    // NLopt takes constraints as c <= 0. At x the sum is 1.5, so a lower bound of 5 gives c = 3.5,
    // a violated constraint, and its row changes from (1, 1) to (-1, -1).
    double bound = nlopt_backend::signedBound(5.0, 1e20), c = 0.0, row[2] = {0.0, 0.0};
    evaluator->nanAt = -1;
    nloptConstraint(1, &c, 2, x, row, &bound);
    EXPECT_DOUBLE_EQ(c, 5.0 - 1.5);
    EXPECT_EQ(row[0], -1.0);
    EXPECT_EQ(row[1], -1.0);
    releaseActiveNLPsolver();
    EXPECT_EQ(activeNLPsolver(), nullptr);
}

// SNOPT (our SQP kit) and NLopt's SLSQP and MMA through the table of
// back-ends, on the stand-in: the optimum of the bounded quadratic with one
// inequality, as a history match (minimised, nothing written back into a
// simulator, which the stand-in does not have).
TEST_F(NlpObject, SnoptAndNloptBackEndsReachTheOptimumOfABoundedQuadratic)
{
    s.optimizationType = OptimizationSettings::kHistoryMatching;
    s.printFileName = "CASE.opt.prnt";
    s.maxIterations = 100;
    s.optimalityTolerance = 1e-12;
    s.dualTolerance = 1e-12;
    s.constraintTolerance = 1e-10;
    for (const char* name : {"SNOPT", "NLOPT_LD_SLSQP", "NLOPT_LD_MMA"}) {
        SCOPED_TRACE(name);
        s.optimizer = name;
        problem->controls[0].values = {5.0};
        problem->controls[1].values = {5.0};
        // Declared outside the factory so that the object outlives the back-end's run and its
        // objective value can be read afterwards.
        Ipopt::SmartPtr<NLPsolver> held;
        BackendContext context{controller.get(), problem.get(), {}};
        context.makeProblemObject = [&](Objectives&) {
            held = make(true, 2.0);
            evaluator->sign = -1.0;
            evaluator->simulate();  // the driver's simulation of a constrained run
            return GetRawPtr(held);
        };
        chooseOptimizerBackend(name)(context, *objectives);
        const std::vector<double> u = controlValues();
        EXPECT_NEAR(u[0], 1.5, 1e-4);
        EXPECT_NEAR(u[1], 0.5, 1e-4);
        // The sign of -1 turns f into a sum of squares, so the minimum is +0.5 at the same point.
        EXPECT_NEAR(held->objectiveValue, 0.5, 1e-6);
        EXPECT_EQ(activeNLPsolver(), GetRawPtr(held));
        // The back-end leaves its object installed; it is released before held goes out of scope
        // and the next back-end installs another.
        releaseActiveNLPsolver();
    }
}

} // namespace
