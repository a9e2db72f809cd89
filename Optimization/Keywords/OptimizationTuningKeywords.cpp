// Optimiser choice, budget and tuning keywords (OPTDIMS, OPTOPTS, OPTTUNE)
// and the derivative-check, output and starting-point keywords (OPTCHCK,
// OPTFOUT, OPTLOAD).
//
// Numbers take the default marker "*" (keep the value); a token that is no
// number or a negative one ends the run (convertIntToken); the OPTDIMS
// budgets keep a negative number with the warning, and the optimisation
// refuses to run on it.  A gradient or adjoint-solver word that the gradient
// code does not know ends the run.

#include "Optimization/Keywords/OptimizationKeywords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <string>
#include <string_view>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/KeywordStream.h"
#include "Input/OptimizationInputReader.h"
#include "Input/TokenConversion.h"
#include "Layout/LinearSolverNames.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

bool contains(const std::string& word, std::string_view part)
{
    return word.find(part) != std::string::npos;
}

void intPosition(const KeywordStream& where, const KeywordTokens& record, std::size_t i, int& target)
{
    if (i < record.size()) convertIntToken(where, record[i], target, true, true);
}
void realPosition(const KeywordStream& where, const KeywordTokens& record, std::size_t i, double& target)
{
    if (i < record.size()) convertRealToken(where, record[i], target, true, true);
}

// Gradient word of OPTOPTS: the evaluation method followed by markers of the
// derivative kind (_AD, _FD, _CD, _BD) and of the control parameterisation
// (_BANGBANG, _HWAVELET), in any order at the end of the word.
void applyGradientWord(OptimizationSettings& s, const std::string& word)
{
    s.gradientByAD = contains(word, "_AD");
    // The scheme follows from this word alone, never from an earlier one:
    // central, else backward, else forward.  Both markers name no scheme
    // the finite differences know.
    if (contains(word, "_CD") && contains(word, "_BD"))
        fatalError(kExitInternalError, "Error: OPTOPTS word ", word,
                   " asks for both the backward (_BD) and the central (_CD) finite-difference scheme.\n");
    if (contains(word, "_CD"))
        s.finiteDifferenceScheme = 2;
    else if (contains(word, "_BD"))
        s.finiteDifferenceScheme = -1;
    else
        s.finiteDifferenceScheme = 1;

    std::size_t cut = 0;
    if (contains(word, "_AD") || contains(word, "_FD") || contains(word, "_CD") || contains(word, "_BD"))
        cut = 3;
    if (contains(word, "_BANGBANG")) {
        s.bangBang = true;
        cut += 9;
    }
    if (contains(word, "_HWAVELET")) {
        s.hWavelet = true;
        cut += 9;
    }
    s.gradientMethod = word.substr(0, word.size() - std::min(cut, word.size()));
}

// The gradient evaluations that the gradient code knows: finite
// differences, or the time integration of the objective and its adjoint.
constexpr std::string_view kGradientMethods[] = {"FINITE_DIFFERENCES", "DISCRETE",        "CONTINUOUS",
                                                 "DISCRETE_TRAPZ",     "DISCRETE_TSTEPS", "DISCRETE_GAUSS"};

// A gradient word whose method (the word without its markers) the gradient
// code does not know would run with another method without a word.
void refuseUnknownGradientMethod(const KeywordStream& where, const std::string& word, const std::string& method)
{
    for (std::string_view known : kGradientMethods)
        if (method == known) return;
    std::string what = "the gradient word " + upperCased(word) + " names the method '" + method +
                       "', which is not one of";
    for (std::string_view known : kGradientMethods) what += " " + std::string(known);
    what += " (followed by any of the markers _AD, _FD, _CD, _BD, _BANGBANG, _HWAVELET).";
    where.refuse(0, what);
}

// The adjoint systems are solved by a linear solver of the simulator's table
// or by the transposed-system library (a word that holds SCHUR, whose
// options the library reads); any other word would end the run only at the
// first gradient.
void refuseUnknownAdjointSolver(const KeywordStream& where, const std::string& solver)
{
    if (linearSolverCode(solver) >= 0 || solver.find("SCHUR") != std::string::npos) return;
    where.refuse(0, "the adjoint solver " + solver +
                        " is not known: give a linear solver such as SUPERLU_TRANSPOSE or PARDISO_TRANSPOSE, or "
                        "options of the transposed-system library (SCHUR_...).");
}

// OPTFOUT words and the flag each one sets.
struct OutputSwitch {
    std::string_view word;
    bool OptimizationSettings::*flag;
    bool value;
};

constexpr OutputSwitch kOutputSwitches[] = {
    {"JAC", &OptimizationSettings::outputJacobian, true},
    {"ACCUM", &OptimizationSettings::outputAccumulated, true},
    {"SCHED", &OptimizationSettings::outputSchedule, true},
    {"RAW_CTRLS", &OptimizationSettings::outputMappedControls, false},
    {"GRAD", &OptimizationSettings::outputGradient, true},
    {"NOLOG", &OptimizationSettings::simulationLog, false},
    {"OBJ_HIST", &OptimizationSettings::outputObjectiveHistory, true},
    {"OBJ_HIST_PH", &OptimizationSettings::outputPhaseObjectiveHistory, true},
    {"OBJ_DETAILS", &OptimizationSettings::outputObjectiveDetails, true},
    {"FIELD", &OptimizationSettings::outputField, true},
    {"PCA", &OptimizationSettings::outputPca, true},
    {"GRAD_MPE", &OptimizationSettings::outputMpeGradient, true},
    {"MPE_HIST", &OptimizationSettings::outputMpeHistory, true},
    {"GRAD_REG", &OptimizationSettings::outputRegularizationGradient, true},
    {"OBJ_REG", &OptimizationSettings::outputRegularizationObjective, true},
};

}  // namespace

// ------------------------------------------------ OPTDIMS, OPTOPTS, OPTTUNE

void readOptdims(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordTokens record;
    reader.stream >> record;
    if (!record.empty()) convertTokenKeepingNegative(reader.stream, record[0], s.maxIterations);
    if (record.size() > 1) convertTokenKeepingNegative(reader.stream, record[1], s.maxSimulations);
}

void readOptopts(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordTokens record;
    reader.stream >> record;
    const std::size_t n = record.size();

    if (n > 0 && record[0] != "*") {
        std::string name = upperCased(record[0]);
        s.multilevel = contains(name, "OPT_ML");
        if (s.multilevel) {
            name.resize(name.size() - 3);
            if (s.optimizationType == OptimizationSettings::kHistoryMatching) {
                Logger::instance().channel(kErrorLevel)
                    << "Warning: control averaging has been disabled for History Matching optimization!\n"
                    << std::flush;
                s.multilevel = false;
            }
        }
        s.optimizer = name;
    }
    if (n > 1 && record[1] != "*") {
        applyGradientWord(s, upperCased(record[1]));
        refuseUnknownGradientMethod(reader.stream, record[1], s.gradientMethod);
    }
    if (n > 2 && record[2] != "*") {
        s.adjointSolver = upperCased(record[2]);
        refuseUnknownAdjointSolver(reader.stream, s.adjointSolver);
    }
    intPosition(reader.stream, record, 3, s.adjointSolverMaxIterations);
    realPosition(reader.stream, record, 4, s.adjointSolverTolerance);
    intPosition(reader.stream, record, 5, s.adjointSolverVerbosity);
    intPosition(reader.stream, record, 6, s.gaussPoints);
}

void readOpttune(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    // The first word keeps its case: it is either the objective scaling
    // factor or the name of the optimiser's options file.
    std::string word;
    reader.stream.readWord(word);

    double scaling = s.objectiveScaling;
    if (!parseRealToken(word, scaling, true, false)) {
        // A word that reads whole as NaN or an infinity is a scaling the
        // user meant as a number, not the name of an options file: taken as
        // a name, the tuning record after it would be read as a keyword.
        char* end = nullptr;
        const double spelled = word.empty() ? 0.0 : std::strtod(word.c_str(), &end);
        if (!word.empty() && end == word.c_str() + word.size() && !std::isfinite(spelled))
            reader.stream.refuse(0, "the objective scaling '" + word + "' is not a finite number.");
        if (!word.empty()) s.optimizerOptionsFile = word;  // empty: end of input
        return;
    }
    if (scaling < 0.0) {
        // A negative factor is a number, not a file name: it is refused and
        // the tuning record that follows it is read and dropped.
        double refused = s.objectiveScaling;
        parseRealToken(word, refused, true, true);  // "Parameter is negative"
        KeywordTokens dropped;
        reader.stream >> dropped;
        Logger::instance().channel(kErrorLevel)
            << "Warning: negative objective scaling " << word << " in OPTTUNE refused;"
            << " the tuning parameters of OPTTUNE are ignored!\n\n" << std::flush;
        return;
    }
    s.objectiveScaling = scaling;

    KeywordTokens record;
    reader.stream >> record;
    realPosition(reader.stream, record, 0, s.optimalityTolerance);
    realPosition(reader.stream, record, 1, s.constraintTolerance);
    realPosition(reader.stream, record, 2, s.dualTolerance);
    realPosition(reader.stream, record, 3, s.objectiveChangeTolerance);
    intPosition(reader.stream, record, 4, s.memoryHistory);
    realPosition(reader.stream, record, 5, s.bracketMin);
    realPosition(reader.stream, record, 6, s.bracketMax);
    intPosition(reader.stream, record, 7, s.bracketIterations);
    intPosition(reader.stream, record, 8, s.brentIterations);
    realPosition(reader.stream, record, 9, s.brentTolerance);
}

// ------------------------------------------------ OPTCHCK, OPTFOUT, OPTLOAD

void readOptchck(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    s.checkDerivatives = true;
    KeywordTokens record;
    reader.stream >> record;
    const std::size_t n = record.size();

    intPosition(reader.stream, record, 0, s.checkKind);
    intPosition(reader.stream, record, 1, s.checkInterval);
    if (n > 2) {
        const std::string& token = record[2];
        const std::size_t colon = token.find(':');
        if (colon != std::string::npos) {
            convertRealToken(reader.stream, token.substr(0, colon), s.perturbationMin, true, true);
            convertRealToken(reader.stream, token.substr(colon + 1), s.perturbationMax, true, true);
        } else {
            convertRealToken(reader.stream, token, s.perturbationMin, true, true);
            s.perturbationMax = s.perturbationMin;
        }
        // The finite differences divide by the perturbation.
        if (!(s.perturbationMin > 0.0) || !(s.perturbationMax > 0.0))
            fatalError(kExitInternalError, "Error: OPTCHCK perturbation ", token,
                       " must be positive: the finite differences divide by it.\n");
    }
    if (n > 3) {
        convertRealToken(reader.stream, record[3], s.testTolerance, true, true);
        convertRealToken(reader.stream, record[3], s.testAbsoluteThreshold, true, true);
    }
    if (n > 4) {
        if (record[4] == "B")
            s.checkScheme = -1;
        else if (record[4] == "C")
            s.checkScheme = 2;
    }
}

void readOptfout(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    KeywordTokens record;
    reader.stream >> record;
    for (const std::string& word : record) {
        const OutputSwitch* found = nullptr;
        for (const OutputSwitch& sw : kOutputSwitches)
            if (sw.word == word) {
                found = &sw;
                break;
            }
        if (found)
            s.*(found->flag) = found->value;
        else
            Logger::instance().channel(kErrorLevel) << "Warning: keyword " << word
                                          << " in OPTFOUT not found and though ignored!\n\n" << std::flush;
    }
}

void readOptload(OptimizationInputReader& reader)
{
    // Grows to the record's length; values beyond it stay from an earlier
    // OPTLOAD.
    reader.stream >> OptimizationSettings::instance().loadedControls;
}
