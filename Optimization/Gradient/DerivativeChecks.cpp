// The derivative consistency tests: every stored step of the last
// simulation replayed in forward order, and at each step the derivatives
// that the adjoint gradient is made of compared with finite differences:
// the functionals by the controls (dF/du) and by the state (dF/dx), and the
// residual by the controls (dg/du).

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iomanip>
#include <limits>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Gradient/AdjointContext.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Gradient/StepReplay.h"
#include "Simulation/StepReplayModel.h"
#include "Wells/Well.h"
#include "Wells/WellStateRecord.h"

// Scores each AD derivative against its finite difference, prints the mismatches as tables and
// keeps the worst one per test. checkDerivatives replays a step, eliminates the well unknowns,
// then runs the three check functions, which compute both versions and hand them to a compare
// function. The compare functions share one error measure and update the caller's largest-error
// records by reference, so these span all steps. The buffers for the two versions are members
// overwritten by the next check, so a comparison must follow its evaluation directly. The residual
// test reads the model as the replay and the elimination left it, so that order matters.
double derivativeErrorMeasure(double ad, double fd, double threshold)
{
    // With a threshold of 1e-6, ad = 2.0 and fd = 2.1 give e = 0.1 and a result of 0.1 / 2.1,
    // about 0.048. Opposite signs can exceed 1: ad = 1 and fd = -1 give 2.
    const double e = std::fabs(ad - fd);
    // A NaN would compare false against both the tolerance and the running maximum and so go
    // unnoticed. Infinity passes both comparisons, so a non-finite derivative is tabulated and
    // recorded.
    if (!std::isfinite(e)) return std::numeric_limits<double>::infinity();
    // e > threshold >= 0 keeps the larger magnitude away from 0.
    if (e > threshold && e > 0.0) return e / std::max(std::fabs(ad), std::fabs(fd));
    // At or below the threshold the absolute error stands, so that two tiny values such as 1e-9
    // and 3e-9 do not count as a large relative mismatch.
    return e;
}

namespace {

// The channel of the failure tables: the logger's auxiliary level pair.
LogChannel& tableChannel()
{
    Logger& logger = Logger::instance();
    return logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
}

// The banner of a test's first failure within one call.
void writeFailureBanner(const char* leading, const char* title)
{
    // Sixteen decimals in scientific form are 17 significant digits, enough to tell any two
    // different doubles apart in the table.
    LogChannel& out = tableChannel();
    out.setFloatFormat(std::ios_base::scientific, 16);
    const std::string rule(38, '=');
    out << leading << rule << "\n" << title << rule << "\n";
}

// A column of a failure table: its width, title and dash text.
struct TableColumn {
    // The row writers repeat these widths by hand, so a change here needs the same change in their
    // setw calls.
    int width;
    const char* title;
    const char* dashes;
};

// The header and dash rows of a failure table: the leading columns of the
// test, then AD, FD, error and relative_error.
void writeTableHeader(std::initializer_list<TableColumn> leading)
{
    // A width of 25 leaves at least one blank before the longest number: sign, digit, point, 16
    // decimals and an exponent such as e-308 take 24 characters.
    static constexpr TableColumn kCompared[] = {
        {25, "AD", "----"}, {25, "FD", "----"}, {25, "error", "-------"}, {25, "relative_error", "----------------"}};
    LogChannel& out = tableChannel();
    out << std::right;
    for (const TableColumn& c : leading) out << std::setw(c.width) << c.title;
    for (const TableColumn& c : kCompared) out << std::setw(c.width) << c.title;
    out << "\n";
    for (const TableColumn& c : leading) out << std::setw(c.width) << c.dashes;
    for (const TableColumn& c : kCompared) out << std::setw(c.width) << c.dashes;
    out << "\n";
}

// The compared fields of a table row and its line end.
void writeCompared(LogChannel& out, double ad, double fd, double r)
{
    // The third field is the absolute error and the fourth the measure r; they coincide while the
    // error is within the absolute threshold.
    out << std::setw(25) << ad << std::setw(25) << fd << std::setw(25) << std::fabs(ad - fd) << std::setw(25) << r
        << "\n";
}

// Name of gradient row g: the first objective functional's for the
// objective, constraint g's otherwise.
std::string functionalName(const Objectives& objectives, std::size_t g)
{
    if (g == 0) return objectives.objectives.empty() ? std::string() : objectives.objectives.front().name;
    // Row 0 is the objective, so row 3 is constraints[2]. A row beyond the constraints gets an
    // empty name instead of an out-of-range access.
    return g - 1 < objectives.constraints.size() ? objectives.constraints[g - 1].name : std::string();
}

} // namespace

void GradientEvaluator::checkDerivatives()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    Logger& logger = Logger::instance();
    // Needed for the freshly built model that the steps are replayed on; none of the tests solves
    // a transposed system.
    adjointContext->setupTransposedSolver();
    const int nSteps = problem->reportStepCount;

    // The largest-error records of the three tests.
    double fxMeasure = 0.0;
    // The measures start at 0 and give way only to a strictly larger error, so an index stays -1
    // until some error above 0 is met, and of equal errors the first is kept.
    int fxStep = -1, fxWell = -1, fxPerforation = -1, fxVariable = -1;
    double fuMeasure = 0.0;
    int fuStep = -1, fuControl = -1;
    double guMeasure = 0.0;
    int guStep = -1, guControl = -1, guIndex = -1;

    std::vector<int> accumulationColumns, accumulationRows;
    std::vector<double> accumulationValues;
    // Room for one entry per cell, component and unknown: 100 cells with 3 components and 4
    // unknowns take 1200. The arrays are sized once and reused for every step.
    if (s.outputAccumulated) {
        const std::size_t room = static_cast<std::size_t>(GlobalCounts::nb) * static_cast<std::size_t>(GlobalCounts::nc) *
                                 static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
        accumulationColumns.resize(room);
        accumulationRows.resize(room);
        accumulationValues.resize(room);
    }
    // The residual quotients divide by a step proportional to perturbationMin, so 0 switches the
    // tests off. The replay still runs for the sake of the Jacobian and accumulation output.
    const bool testing = s.perturbationMin != 0.0;

    for (int i = 0; i < nSteps; ++i) {
        loadEquationsForTimestep(*problem, i);
        // The residual test compares cell rows after the well elimination. Its difference pass
        // eliminates after each of its own assemblies, so the AD side must be reduced in the same
        // way or the two would describe different equations.
        adjointContext->eliminateWellsFromJacobian();
        if (s.outputJacobian) problem->outputJacobian(i);
        if (s.outputAccumulated)
            problem->printAccumulation(i + 1, accumulationColumns, accumulationRows, accumulationValues);
        if (!testing) continue;
        check_dFdu(i, fuControl, fuStep, fuMeasure);
        check_dFdx(i, fxWell, fxPerforation, fxVariable, fxStep, fxMeasure);
        check_dgdu(i, guControl, guIndex, guStep, guMeasure);
    }

    logger.channel(0) << "\n\n";
    // Without tests the consistency error in Statistics keeps its former value.
    if (!testing) return;
    LogChannel& out = logger.channel(0);
    out.setFloatFormat(std::ios_base::scientific, 16);
    out << "|| dF / dx ||_inf = " << fxMeasure << "\n"
        << "at timestep # " << fxStep << "\n"
        << "at well     # " << fxWell << "\n"
        << "perforation # " << fxPerforation << "\n"
        << "variable    # " << fxVariable << "\n\n\n";
    // The check also guards the lookup below: -1 cast to std::size_t would index far outside the
    // controls.
    if (fuControl == -1) {
        out << "|| dF / du ||_inf - Warning: estimations were not made!\n\n\n";
    } else {
        out << "|| dF / du ||_inf = " << fuMeasure << "\n"
            << "at timestep # " << fuStep << "\n"
            << "at control    " << problem->controls[static_cast<std::size_t>(fuControl)].key << "\n\n\n";
    }
    if (guControl == -1) {
        out << "|| dg / du ||_inf - Warning: estimations were not made!\n\n\n";
    } else {
        out << "|| dg / du ||_inf = " << guMeasure << "\n"
            << "at timestep     # " << guStep << "\n"
            << "at control        " << problem->controls[static_cast<std::size_t>(guControl)].key << "\n"
            << "at active index # " << guIndex << "\n\n\n";
    }
    // The maximum may mix absolute and relative errors, as the measure switches between them, and
    // it is infinite once any compared pair was non-finite.
    Statistics::instance().consistencyError = std::max({fxMeasure, fuMeasure, guMeasure});
}

// ---- dF/du ------------------------------------------------------------------------------

void GradientEvaluator::check_dFdu(int step, int& control, int& atStep, double& measure)
{
    objectives->derivativesByControls(step, kDerivativesByAD, checkAD_);
    objectives->derivativesByControls(step, kDerivativesByFiniteDifferences, checkFD_);
    compare_dFdu(step, checkAD_, checkFD_, control, atStep, measure);
}

void GradientEvaluator::compare_dFdu(int step, const std::vector<double>& ad, const std::vector<double>& fd,
                                     int& control, int& atStep, double& measure)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const std::size_t nFunc = rowCount();
    // The derivatives lie in one block of nCtrl values per gradient row. With 4 controls, i = 9 is
    // row 2 and control 1, that is constraints[1] by the second control.
    const std::size_t nCtrl = ad.size() / nFunc;
    // Without tracked controls there is nothing to compare, and the division and remainder below
    // would be by 0.
    if (nCtrl == 0) return;
    bool failed = false;
    for (std::size_t i = 0; i < ad.size() && i < fd.size(); ++i) {
        const std::size_t g = i / nCtrl;
        const std::size_t k = i % nCtrl;
        const double r = derivativeErrorMeasure(ad[i], fd[i], s.testAbsoluteThreshold);
        if (r > s.testTolerance) {
            if (!failed) {
                writeFailureBanner("\n\n", "   CONSISTENCY TEST FAILED FOR dF/du  \n");
                writeTableHeader({{25, "control", "---------"}});
                failed = true;
            }
            LogChannel& out = tableChannel();
            out << std::right << std::setw(25) << problem->controls[k].key + " @ " + functionalName(*objectives, g);
            writeCompared(out, ad[i], fd[i], r);
        }
        // Independent of the tolerance, so the summary names the largest error even when no table
        // was printed.
        if (r > measure) {
            measure = r;
            control = static_cast<int>(k);
            atStep = step;
        }
    }
}

// ---- dF/dx ------------------------------------------------------------------------------

void GradientEvaluator::check_dFdx(int step, int& well, int& perforation, int& variable, int& atStep, double& measure)
{
    objectives->derivativesByState(step, kDerivativesByAD, checkAD_);
    objectives->derivativesByState(step, kDerivativesByFiniteDifferences, checkFD_);
    compare_dFdx(step, checkAD_, checkFD_, well, perforation, variable, atStep, measure);
}

// Compares only the unknowns of perforated cells, and only for gradient row 0: the index has no
// row offset, so it stays in the first block of the arrays, the objective's.
void GradientEvaluator::compare_dFdx(int step, const std::vector<double>& ad, const std::vector<double>& fd,
                                     int& well, int& perforation, int& variable, int& atStep, double& measure)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    StepReplayModel& model = derivativeModel(*controller);
    const std::vector<Well*>& wells = derivativeWells(*controller);
    const LevelRecord& cells = model.levels.levels.at(0);
    const std::size_t width = cells.width();
    // Entry step + 1 is the state after the step, so step 0 reads entry 1 and wellStates needs one
    // entry more than there are steps; at() throws otherwise.
    const std::vector<WellStateRecord>& stored = problem->wellStates.at(static_cast<std::size_t>(step) + 1);
    bool failed = false;
    for (std::size_t w = 0; w < wells.size(); ++w) {
        const Well& W = *wells[w];
        // A well without perforations, or without a state after the step,
        // has no state derivatives.
        if (w >= stored.size() || stored[w].vPressures.empty() || W.perforationCount == 0) continue;
        const char type = W.wellSign == kProducerSign ? 'P' : 'I';
        for (int p = 0; p < W.perforationCount; ++p) {
            // A cell perforated by two wells is compared under each of them. The errors are equal,
            // so the record keeps the first well.
            const std::size_t c = static_cast<std::size_t>(W.perforationCells[static_cast<std::size_t>(p)]);
            // Reset for each perforation, so the column titles appear again above each
            // perforation's failures, while the banner appears once per call.
            bool headed = false;
            for (int col = 0; col < GlobalCounts::propertyCount; ++col) {
                // Columns for which compactUnknown gives a negative index have no entry in the
                // derivative arrays and are passed over.
                const std::int64_t u = compactUnknown(cells, c, col);
                if (u < 0) continue;
                const std::size_t at = static_cast<std::size_t>(u);
                if (at >= ad.size() || at >= fd.size()) continue;
                const double r = derivativeErrorMeasure(ad[at], fd[at], s.testAbsoluteThreshold);
                if (r > s.testTolerance) {
                    if (!failed) {
                        writeFailureBanner("\n", "   CONSISTENCY TEST FAILED FOR dF/dx  \n");
                        failed = true;
                    }
                    if (!headed) {
                        writeTableHeader({{14, "well #  perf #", "--------------"},
                                          {15, "variable", "----------"},
                                          {25, "value", "-------"}});
                        headed = true;
                    }
                    const std::string& name = static_cast<std::size_t>(col) < outputVariableNames.size()
                                                  ? outputVariableNames[static_cast<std::size_t>(col)]
                                                  : std::string();
                    LogChannel& out = tableChannel();
                    // The widths 6, 2 and 6 together fill the 14 characters of the header's first
                    // column.
                    out << std::right << std::setw(6) << w << std::setw(2) << type << std::setw(6) << p
                        << std::setw(15) << name << std::setw(25)
                        << cells.variables[c * width + static_cast<std::size_t>(col)].value;
                    writeCompared(out, ad[at], fd[at], r);
                }
                if (r > measure) {
                    measure = r;
                    well = static_cast<int>(w);
                    perforation = p;
                    variable = col;
                    atStep = step;
                }
            }
        }
    }
}

// ---- dg/du ------------------------------------------------------------------------------

void GradientEvaluator::check_dgdu(int step, int& control, int& index, int& atStep, double& measure)
{
    // The AD pass only reads the replayed residual. The difference pass reassembles the model for
    // the perturbed controls and ends with an unperturbed assembly.
    gradient_dgTdu(step, residualAD_, kDerivativesByAD);
    gradient_dgTdu(step, residualFD_, kDerivativesByFiniteDifferences);
    compare_dgdu(step, residualAD_, residualFD_, control, index, atStep, measure);
}

void GradientEvaluator::compare_dgdu(int step, const std::vector<std::vector<double>>& ad,
                                     const std::vector<std::vector<double>>& fd, int& control, int& index,
                                     int& atStep, double& measure)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const LevelRecord& cells = derivativeModel(*controller).levels.levels.at(0);
    bool failed = false;
    for (std::size_t i = 0; i < problem->controls.size() && i < ad.size() && i < fd.size(); ++i) {
        const ControlParameter& c = problem->controls[i];
        if (!c.actsAtStep) continue;
        bool headed = false;
        // Runs on across the control's cells, matching the order in which gradient_dgTdu appends.
        // If the first cell has 3 unknowns, j = 3 is unknown 0 of the second.
        std::size_t j = 0;
        for (int b : c.cells) {
            const std::size_t unknowns = static_cast<std::size_t>(blockUnknownCount(cells, static_cast<std::size_t>(b)));
            // A control that one of the two modes skipped has an empty list there, so the size
            // checks leave it uncompared.
            for (std::size_t l = 0; l < unknowns && j < ad[i].size() && j < fd[i].size(); ++l, ++j) {
                const double r = derivativeErrorMeasure(ad[i][j], fd[i][j], s.testAbsoluteThreshold);
                if (r > s.testTolerance) {
                    if (!failed) {
                        writeFailureBanner("\n\n", "  CONSISTENCY TEST FAILED FOR dg/du   \n");
                        failed = true;
                    }
                    if (!headed) {
                        writeTableHeader(
                            {{10, "control", "---------"}, {10, "block#", "--------"}, {10, "index", "--------"}});
                        headed = true;
                    }
                    LogChannel& out = tableChannel();
                    out << std::right << std::setw(10) << c.key << std::setw(10) << b << std::setw(10) << l;
                    writeCompared(out, ad[i][j], fd[i][j], r);
                }
                if (r > measure) {
                    measure = r;
                    control = static_cast<int>(i);
                    index = static_cast<int>(l);
                    atStep = step;
                }
            }
        }
    }
}

// Both modes list, per control, the residual rows of its dependent cells in the order of c.cells,
// then by unknown. compare_dgdu pairs the entries by position alone, so the two branches must keep
// the same order and the same filter.
void GradientEvaluator::gradient_dgTdu(int step, std::vector<std::vector<double>>& table, int mode)
{
    if (mode != kDerivativesByAD && mode != kDerivativesByFiniteDifferences)
        fatalErrorOnStandardOutput("Inside GradientEvaluator::gradient_dgTdu:\n"
                                   "DerivativesEvaluation can be either:\n"
                                   "WITH_OVRIX or WITH_FINITE_DIFFERENCES\n",
                                   kExitInputError);
    StepReplayModel& model = derivativeModel(*controller);
    const LevelRecord& cells = model.levels.levels.at(0);
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    table.resize(problem->controls.size());
    // The tables are members reused at every step and the values are appended, so leftovers would
    // shift every position.
    for (std::vector<double>& list : table) list.clear();

    if (mode == kDerivativesByFiniteDifferences) {
        residualQuotientsByControls(step, [&](std::size_t r, std::size_t row, double q) {
            // The quotients arrive for all nv rows of a cell, and rows beyond the cell's own
            // unknowns are dropped as in the AD branch. With nv = 5, row 17 is unknown 2 of cell 3
            // and is kept if that cell has at least 3 unknowns.
            if (row % nv < static_cast<std::size_t>(blockUnknownCount(cells, row / nv))) table[r].push_back(q);
        });
        return;
    }
    const ovrix::ADvector_T& residual = model.residual();
    for (std::size_t i = 0; i < problem->controls.size(); ++i) {
        const ControlParameter& c = problem->controls[i];
        if (!c.actsAtStep || c.adIndex < 0) continue;
        // For a well control these cells are set by eliminateWellsFromJacobian, since the
        // elimination carries the control's derivative from the well rows into the perforated
        // cells' rows.
        for (int b : c.cells) {
            const std::size_t unknowns = static_cast<std::size_t>(blockUnknownCount(cells, static_cast<std::size_t>(b)));
            for (std::size_t l = 0; l < unknowns; ++l)
                table[i].push_back(
                    sortedDerivative(residual[static_cast<std::size_t>(b) * nv + l], static_cast<std::uint64_t>(c.adIndex)));
        }
    }
}
