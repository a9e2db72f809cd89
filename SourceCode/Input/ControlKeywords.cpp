#include "Input/ControlKeywords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Common/ChoiceRefusal.h"
#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/RealScan.h"
#include "Layout/PhaseIndices.h"
#include "Input/TokenConversion.h"
#include "Input/TruncateToInt.h"
#include "Layout/LinearSolverNames.h"
#include "Layout/OutputSettings.h"

namespace {

// Looks `word` up in `table` (exact comparison, table order), for the
// parsers whose refusal texts differ from parseOptionWord's.
bool findOption(std::initializer_list<DeckOptionWord> table, const std::string& word, int& code)
{
    for (const DeckOptionWord& o : table) {
        if (o.word == word) {
            code = o.code;
            return true;
        }
    }
    return false;
}

// The int that the control settings store for a fluid model.
constexpr int modelCode(FluidModelCode model) { return static_cast<int>(model); }

// Option words whose refusal is the usual one (parseOptionWord).
using CS = ControlSettings;
constexpr DeckOptionWord kFormulationWords[] = {{"NATURAL", kNaturalVariableFormulation},
                                                {"MOLAR", kMolarVariableFormulation},
                                                {"GAMMA", kGammaVariableFormulation},
                                                {"DEAD_OIL", kDeadOilFormulation}};
constexpr DeckOptionWord kTreatmentWords[] = {{"APPL", kTreatmentChop},
                                              {"TRUSTREGION", kTreatmentTrustRegion},
                                              {"STD", kTreatmentStandard}};
// The IMPLICIT words of ControlSettings.h's table, as option words.
constexpr auto kSchemeWords = [] {
    std::array<DeckOptionWord, std::size(kImplicitSchemeWords)> words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = {kImplicitSchemeWords[i].word, kImplicitSchemeWords[i].code};
    return words;
}();
constexpr DeckOptionWord kFormatWords[] = {{"ASCII", kAsciiOutput}, {"HDF5", kHdf5Output}, {"NO", kNoOutput}};
constexpr DeckOptionWord kFrequencyWords[] = {{"TIME", kTimeStepOutput},
                                              {"REPORT", kReportStepOutput},
                                              {"NEWTON", kNewtonStepOutput}};
constexpr DeckOptionWord kLevelWords[] = {{"SILENT", kErrorLevel}, {"BRIEF", kBriefLevel}, {"ALL", kAllLevel}, {"DEBUG", kDebugLevel}};

ControlSettings& controlsOf(SimulatorInputReader& reader) { return deckRegion(reader).controls; }

std::vector<std::string> readWords(SimulatorInputReader& reader)
{
    std::vector<std::string> words;
    reader.stream >> words;
    return words;
}

// A record that carries a file name or an output prefix: its words keep the
// case written in the deck.
std::vector<std::string> readWordsKeepCase(SimulatorInputReader& reader)
{
    std::vector<std::string> words;
    readRecordKeepCase(reader.stream, words);
    return words;
}

// The working region is the deck's first input region.
bool inFirstRegion(const SimulatorInputReader& reader)
{
    return reader.regions != nullptr && reader.regions->size() == 1;
}

// Fluid models and formulations that cannot run together, with what the
// formulation needs: the molar formulation flashes with the phase objects of
// an equation-of-state fluid, the dead-oil formulation holds exactly a
// water and an oil phase of one component each, and the gamma fluid's
// single-phase states are read only by the gamma formulation.  Refused when MODEL is read:
// the run would otherwise fail inside the parallel property loop.
struct RefusedModel {
    int fluidModel;
    int formulation;
    const char* need;
};
constexpr RefusedModel kRefusedModels[] = {
    {modelCode(FluidModelCode::BLACK_OIL), kMolarVariableFormulation, "an equation-of-state fluid"},
    {modelCode(FluidModelCode::DEAD_OIL), kMolarVariableFormulation, "an equation-of-state fluid"},
    {modelCode(FluidModelCode::BLACK_OIL), kDeadOilFormulation, "the fluid model DEAD_OIL"},
    // The gamma fluid labels single-phase cells 3 and 4, which only the
    // gamma formulation reads.
    {modelCode(FluidModelCode::GAMMA), kNaturalVariableFormulation, "a fluid with the phase states 0 to 2"},
    {modelCode(FluidModelCode::GAMMA), kMolarVariableFormulation, "a fluid with the phase states 0 to 2"},
    {modelCode(FluidModelCode::GAMMA), kDeadOilFormulation, "the fluid model DEAD_OIL"},
    // The gamma formulation takes its phase behaviour from the gamma fluid
    // (its tie-line engine and single-phase labels).
    {modelCode(FluidModelCode::COMPOSITIONAL), kGammaVariableFormulation, "the fluid model GAMMA"},
    {modelCode(FluidModelCode::COMPOSITIONAL_KVALUE), kGammaVariableFormulation, "the fluid model GAMMA"},
    {modelCode(FluidModelCode::BLACK_OIL), kGammaVariableFormulation, "the fluid model GAMMA"},
    {modelCode(FluidModelCode::DEAD_OIL), kGammaVariableFormulation, "the fluid model GAMMA"},
};

// Ends the run when the MODEL words name a fluid model and formulation (and
// energy equation) that cannot run together.
void checkModelCombination(const std::vector<std::string>& words, int model, int formulation, bool thermal)
{
    for (const RefusedModel& r : kRefusedModels)
        if (r.fluidModel == model && r.formulation == formulation)
            fatalError("MODEL keyword: the formulation " + words[1] + " needs " + r.need +
                           " and cannot be used with the fluid model " + words[0] + ". Exit...\n",
                       kExitInputError);
    // The dead-oil and gamma formulations have no energy balance: their
    // temperature unknown would have an empty row (a singular Jacobian).
    if (thermal && (formulation == kDeadOilFormulation || formulation == kGammaVariableFormulation))
        fatalError("MODEL keyword: the formulation " + words[1] +
                       " has no energy equation and cannot be used with THERMAL. Exit...\n",
                   kExitInputError);
    // The energy equation takes the critical properties, heat capacities
    // and vaporization enthalpies of the fluid's components from the
    // component library; the black-oil and dead-oil components (GAS, OIL,
    // WATER) are none of its components, and the run ended with "Component
    // GAS is not in the component library ...".
    if (thermal && (model == modelCode(FluidModelCode::BLACK_OIL) || model == modelCode(FluidModelCode::DEAD_OIL)))
        fatalError("MODEL keyword: THERMAL needs the thermal data of equation-of-state components (critical "
                   "properties, heat capacities, vaporization enthalpies), which the components of the fluid model " +
                       words[0] + " do not have; the energy equation runs with the COMPOSITIONAL fluid models. "
                       "Exit...\n",
                   kExitInputError);
}

// A name of the solver table that cannot solve the simulation's systems in
// this build ends the deck read here, rather than the run at its first
// linear system.
void refuseUnusableLinearSolver(const std::string& name)
{
    switch (linearSolverUse(name)) {
    case LinearSolverUse::kSimulation: return;
    case LinearSolverUse::kTransposedSystems:
        fatalError("LINEAR: " + name +
                       " solves the transposed systems of the adjoint gradient and cannot run a simulation; "
                       "choose " + name.substr(0, name.find('_')) + ". Exit...\n",
                   kExitInputError);
    case LinearSolverUse::kNotBuilt:
        fatalError("LINEAR: " + name +
                       " is not available in this build; choose GMRES_CPR0, GMRES_CPR1, GMRES_CPRS0, GMRES_CPRS1 or "
                       "GMRES_CPRNF for a CPR preconditioner. Exit...\n",
                   kExitInputError);
    }
}

}  // namespace

// ---- Option-word parsers ----------------------------------------------------

void parseFluidModel(const std::string& word, int& code)
{
    if (findOption({{"COMPOSITIONAL_KVALUE", modelCode(FluidModelCode::COMPOSITIONAL_KVALUE)},
                    {"COMPOSITIONAL", modelCode(FluidModelCode::COMPOSITIONAL)},
                    {"BLACK_OIL", modelCode(FluidModelCode::BLACK_OIL)},
                    {"DEAD_OIL", modelCode(FluidModelCode::DEAD_OIL)},
                    {"GAMMA", modelCode(FluidModelCode::GAMMA)}},
                   word, code))
        return;
    refuseChoice(word, RefusalHeading::QuotedColon, {"\tCOMPOSITIONAL_KVALUE\n", "\tCOMPOSITIONAL\n", "\tBLACK_OIL\n"});
}

void parseFormulation(const std::string& word, int& code)
{
    parseOptionWord(word, kFormulationWords, code);
}

bool parseThermalOption(const std::string& word) { return word == "THERMAL"; }

void parseNonlinearTreatment(const std::string& word, int& code)
{
    parseOptionWord(word, kTreatmentWords, code);
}

bool parseAimCriterion(const std::string& word, int& code)
{
    if (findOption({{"INFLOW", kInflowCriterion}, {"OUTFLOW", kOutflowCriterion}, {"MAXFLOW", kMaxflowCriterion}},
                   word, code))
        return true;
    writeChoiceRefusal(word, RefusalHeading::Capitalised, {"\tINFLOW\n", "\tOUTFLOW\n", "\tMAXFLOW\n"});
    return false;
}

void parseOutputFormat(const std::string& word, int& code)
{
    parseOptionWord(word, kFormatWords, code);
}

void parseOutputFrequency(const std::string& word, int& code)
{
    parseOptionWord(word, kFrequencyWords, code);
}

void parseVerboseLevel(const std::string& word, int& level)
{
    parseOptionWord(word, kLevelWords, level);
}

void parseActiveWindowMode(const std::string& word, int& code)
{
    if (findOption({{"AUTO", CS::kAutoWindow}, {"MANUAL", CS::kManualWindow}}, word, code)) return;
    refuseChoice(word, RefusalHeading::Capitalised, {"AUTO\n", "MANUAL\n"});
}

std::string implicitSchemeWord(int code) { return optionWordsOf(code, kSchemeWords); }

std::string outputFormatWord(int code) { return optionWordsOf(code, kFormatWords); }

std::string outputFrequencyWord(int code) { return optionWordsOf(code, kFrequencyWords); }

// ---- Model and solver choice ------------------------------------------------

void readModelKeyword(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    ControlSettings& controls = region.controls;
    FluidData& fluid = region.fluid;
    const std::vector<std::string> words = readWords(reader);
    requireParameterCount(words, "MODEL", 2, &reader.stream);

    fluid.componentNames.clear();
    int model = modelCode(FluidModelCode::BLACK_OIL);
    int formulation = kNaturalVariableFormulation;
    parseFluidModel(words[0], model);
    parseFormulation(words[1], formulation);
    controls.fluidModel = model;
    controls.formulation = formulation;

    controls.thermal = false;
    if (words.size() >= 5) {
        // The fifth word can only switch the energy equation on; any other
        // word is refused rather than silently leaving it off.
        if (!parseThermalOption(words[4])) refuseChoice(words[4], RefusalHeading::Colon, {"\tTHERMAL\n"});
        controls.thermal = true;
    }
    checkModelCombination(words, model, formulation, controls.thermal);

    // Phase positions of this MODEL; only the first region's MODEL governs the
    // run, so a later region does not change the process-wide indices.
    int gas = gasPhaseIndex;
    int oil = oilPhaseIndex;
    int water = waterPhaseIndex;
    if (model == modelCode(FluidModelCode::BLACK_OIL)) {
        fluid.np = 3;
        fluid.nc = 3;
        fluid.componentNames = {"GAS", "OIL", "WATER"};
        gas = 0;
        oil = 1;
        water = 2;
    } else if (model == modelCode(FluidModelCode::DEAD_OIL)) {
        fluid.np = 2;
        fluid.nc = 2;
        fluid.componentNames = {"WATER", "OIL"};
        water = 0;
        oil = 1;
    } else {
        gas = 0;
        oil = 1;
        fluid.np = 2;
        if (words.size() >= 3) {
            parseIntToken(words[2], fluid.nc, true, true);
            if (fluid.nc <= 0) fatalError("NC must be greater than zero. Exit...\n", kExitInputError);
        }
        if (words.size() >= 4) {
            parseIntToken(words[3], fluid.np, true, true);
            if (fluid.np <= 0) fatalError("NP must be greater than zero. Exit...\n", kExitInputError);
            if (fluid.np == 3) water = 2;
        }
    }
    if (inFirstRegion(reader)) {
        setPhaseIndices(gas, oil, water);
    }
}

void readLinearKeyword(SimulatorInputReader& reader)
{
    ControlSettings& controls = controlsOf(reader);
    const std::vector<std::string> words = readWords(reader);
    if (!words.empty()) {
        // The name is checked here, so that a deck with an unknown solver
        // stops while it is read.
        int code = 0;
        parseLinearSolverName(words[0], code);
        refuseUnusableLinearSolver(words[0]);
        if (controls.linearSolverNames.empty()) controls.linearSolverNames.resize(1);
        controls.linearSolverNames[0] = words[0];
    }
    // A refused token stops the keyword: no negative or half-converted value
    // is kept.
    double tolerance = controls.toleranceForLinearSolver;
    int maxIterations = controls.maxIterationsForLinearSolver;
    int restartIterations = controls.restartIterationsForLinearSolver;
    if ((words.size() >= 2 && !parseRealToken(words[1], tolerance, true, true)) ||
        (words.size() >= 3 && !parseIntToken(words[2], maxIterations, true, true)) ||
        (words.size() >= 4 && !parseIntToken(words[3], restartIterations, true, true)))
        fatalError(kExitInputError, "LINEAR keyword: String to numerical conversion problem. Exit...\n");
    controls.toleranceForLinearSolver = tolerance;
    controls.maxIterationsForLinearSolver = maxIterations;
    controls.restartIterationsForLinearSolver = restartIterations;
    controls.clampLinearRestart();
}

void readNonlinearKeyword(SimulatorInputReader& reader)
{
    ControlSettings& controls = controlsOf(reader);
    std::vector<double> values = controls.nonlinearValues();
    std::string word;
    reader.stream >> word;
    reader.stream >> values;
    int treatment = 0;
    parseNonlinearTreatment(word, treatment);
    // Negative tolerances, iteration counts or change limits are refused.
    checkPositiveInput(values, &reader.stream);
    // Every time step takes at least one Newton update, so a limit below one
    // would refuse every step.
    const int newtonLimit = truncateToInt(values[1]);
    if (newtonLimit < 1)
        fatalError("NONLINEAR keyword: the maximum number of Newton iterations must be at least 1 (every time step "
                   "takes one Newton update), the record gives " +
                       std::to_string(newtonLimit) + ". Exit...\n",
                   kExitInputError);
    controls.applyNonlinear(treatment, values);
}

void readFacilityKeyword(SimulatorInputReader& reader)
{
    ControlSettings& controls = controlsOf(reader);
    std::vector<double> values = controls.facilityStartValues();
    reader.stream >> values;
    controls.applyFacility(values);
}

void readImplicitKeyword(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    ControlSettings& c = region.controls;
    const std::vector<std::string> words = readWords(reader);
    requireParameterCount(words, "IMPLICIT", 1, &reader.stream);
    // The word is checked against the scheme list; the scheme and its count
    // of implicit variables are then set together.
    int scheme = 0;
    parseOptionWord(words[0], kSchemeWords, scheme);
    c.selectImplicitScheme(words[0], region.fluid.nc);

    const std::size_t n = words.size();
    bool ok = true;
    if (ok && n > 1) ok = parseIntToken(words[1], c.implicit.IMPVARS, true, true);
    if (ok && n > 2) ok = parseRealToken(words[2], c.implicit.CFL_LIMIT_MIN, true, true);
    if (ok && n > 3) ok = parseRealToken(words[3], c.implicit.CFL_LIMIT_MAX, true, true);
    if (ok && n > 4) ok = parseRealToken(words[4], c.implicit.CFL_LIMIT_INC, true, true);
    if (ok && n > 5) ok = parseRealToken(words[5], c.implicit.FIM_PORTION, false, true);
    if (ok && n > 6) ok = parseIntToken(words[6], c.implicit.EXTENDED_IMP, false, true);
    if (ok && n > 7) ok = parseAimCriterion(words[7], c.implicit.aimFlowCriterion);
    if (!ok) fatalError(kExitInputError, "IMPLICIT keyword: String to numerical conversion problem. Exit...\n");
    c.implicit.given = true;
}

// ---- Time stepping, input regions and start ---------------------------------

namespace {

// A report step longer than this (days, about 270 years) is taken as
// given, with a warning: it is rather a typing error than a plan.
constexpr double kLongestPlausibleReportStep = 1.0e5;

// Reads a record of reals as the numeric record reader does (values from
// the front, a token that is no number read as 0) and warns once, naming
// the keyword and the tokens, when a token that is no number replaces a
// value in force other than 0: a default marker stands for 0 here.
void readRealsWarningOfNonNumbers(SimulatorInputReader& reader, std::vector<double>& values)
{
    std::vector<std::string> words;
    reader.stream >> words;
    const std::size_t inForce = values.size();
    if (values.size() < words.size()) values.resize(words.size(), 0.0);
    std::ostringstream notNumbers;
    int count = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double previous = values[i];
        values[i] = recordTokenToReal(words[i]);
        RealExtent r;
        if (i >= inForce || previous == 0.0 || (findLeadingReal(words[i], true, r) && r.end == words[i].size()))
            continue;
        notNumbers << (count++ > 0 ? ", " : "") << "item " << i + 1 << " '" << words[i] << "'";
    }
    if (count > 0)
        Logger::instance().channel(kErrorLevel)
            << "Warning: " << reader.stream.keyword() << " keyword: " << notNumbers.str()
            << (count > 1 ? " are not numbers and are" : " is not a number and is")
            << " read as 0 (a default marker gives 0 here, not the value in force).\n";
}

}  // namespace

void readTuningKeyword(SimulatorInputReader& reader)
{
    ControlSettings& controls = controlsOf(reader);
    std::vector<double> values = controls.tuningValues();
    readRealsWarningOfNonNumbers(reader, values);
    checkPositiveInput(values, &reader.stream);
    // A failed step is divided by the cut factor and tried again: a factor
    // of 1 or less (also the 0 a default marker reads as) would retry a
    // failing step for ever.
    const double cutFactor = values[ControlSettings::kTuningCutFactorItem];
    if (!(cutFactor > 1.0) || !std::isfinite(cutFactor)) {
        std::ostringstream text;
        text << "TUNING keyword: the cut factor (item 4) must be a number greater than 1, not " << cutFactor
             << "; a failed time step is divided by it. Exit...\n";
        fatalError(text.str(), kExitInputError);
    }
    controls.applyTuning(values);
}

void readTstepKeyword(SimulatorInputReader& reader)
{
    InputRegion& closed = deckRegion(reader);
    std::vector<double>& steps = closed.controls.reportSteps;
    steps.clear();
    reader.stream >> steps;
    if (steps.empty()) {
        fatalError("TSTEP keyword: time step array is empty. Exit...\n", kExitInputError);
    }
    double duration = 0.0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A report step must move the time forward.
        if (!(steps[i] > 0.0)) {
            fatalError(kExitInputError, "TSTEP keyword: report step ", static_cast<int>(i + 1), " has the length ",
                       steps[i], "; every length must be greater than zero. Exit...\n");
        }
        duration += steps[i];
    }
    const auto longest = std::max_element(steps.begin(), steps.end());
    if (*longest > kLongestPlausibleReportStep || !std::isfinite(duration))
        Logger::instance().channel(kErrorLevel) << "Warning: TSTEP keyword: report step " << static_cast<int>(longest - steps.begin()) + 1
            << " has the length " << *longest << " days (more than " << kLongestPlausibleReportStep
            << "); it is taken as given.\n";
    closed.controls.regionDuration = duration;

    InputRegion& next = *reader.startNewRegion();
    next.grid.nx = closed.grid.nx;
    next.grid.ny = closed.grid.ny;
    next.grid.nz = closed.grid.nz;
    next.grid.nb = closed.grid.nb;
    next.fluid.nc = closed.fluid.nc;
    next.fluid.np = closed.fluid.np;
    next.wellOptions = closed.wellOptions;
    for (auto& [name, spec] : next.wellOptions.wellSpecs) {
        spec.controlsChanged = false;
        spec.completionsChanged = false;
        spec.injectionComposition.clear();
    }
}

void readRestartKeyword(SimulatorInputReader& reader)
{
    ControlSettings& controls = controlsOf(reader);
    const std::vector<std::string> words = readWordsKeepCase(reader);
    if (words.size() != 2) {
        fatalError("Error, number of parameters in RESTART keyword must be 2", kExitInputError);
    }
    controls.restartFile = words[0];
    if (!parseRealToken(words[1], controls.restartTime, true, true)) {
        fatalError(kExitInputError, "RESTART keyword: restart time '", words[1],
                   "' is specified incorrectly. Exit...\n");
    }
    controls.restartMode = CS::kFromRestart;
}

void readInputSolutionKeyword(SimulatorInputReader& reader)
{
    const std::vector<std::string> words = readWordsKeepCase(reader);
    if (words.empty()) {
        fatalError("Error, input solution file should be specified\n", kExitInputError);
    }
    controlsOf(reader).inputSolutionFile = words[0];
}

void readActiveWindowKeyword(SimulatorInputReader& reader)
{
    ControlSettings& c = controlsOf(reader);
    c.activeWindowGiven = true;
    const std::vector<std::string> words = readWords(reader);
    if (words.empty()) return;
    parseActiveWindowMode(words[0], c.activeWindowMode);
    if (words.size() >= 5) {
        double* const targets[4] = {&c.activeWindowFactor1, &c.activeWindowFactor2, &c.activeWindowLimit1,
                                    &c.activeWindowLimit2};
        for (int i = 0; i < 4; ++i) {
            if (!parseRealToken(words[static_cast<std::size_t>(i) + 1], *targets[i], true, true)) {
                fatalErrorOnStandardOutput("ACTIVEWINDOW keyword: String to numerical conversion problem. Exit...\n",
                                           kExitInputError);
            }
        }
        // The window's first right column is 0.3 nx divided by the growth
        // factor: zero is refused here rather than divided by later.
        if (!(c.activeWindowFactor2 > 0.0)) {
            fatalError(kExitInputError,
                       "ACTIVEWINDOW keyword: the growth factor (word 3) must be greater than zero, not ", words[2],
                       ". Exit...\n");
        }
    }
}

// ---- Output and diagnostics -------------------------------------------------

void readOutputKeyword(SimulatorInputReader& reader)
{
    ControlSettings& c = controlsOf(reader);
    // The prefix (word 3) keeps its case; the other words are option words.
    const std::vector<std::string> words = readWordsKeepCase(reader);
    requireParameterCount(words, "OUTPUT", 1, &reader.stream);
    c.output.given = true;
    parseOutputFormat(upperCased(words[0]), c.output.outputFormat);
    const std::size_t n = words.size();
    if (c.output.outputFormat == kNoOutput) {
        if (n >= 3) c.output.outputPrefix = words[2];
        return;
    }
    auto given = [](const std::string& w) { return !w.empty() && w != "/"; };
    if (n >= 2 && given(words[1])) parseOutputFrequency(upperCased(words[1]), c.output.outputFrequency);
    if (n >= 3 && given(words[2])) {
        c.output.outputPrefix = words[2];
        Logger::instance().channel(kBriefLevel) << "-- Output files prefix: " << c.output.outputPrefix << "\n";
    }
    if (n >= 4) {
        OutputSettings& settings = OutputSettings::instance();
        const std::string extra = upperCased(words[3]);
        if (extra == "WITH_MAX_RHS") settings.withMaxRhs = true;
        else if (extra == "WELLS") settings.wells = true;
    }
}

void readVerboseKeyword(SimulatorInputReader& reader)
{
    ControlSettings& c = controlsOf(reader);
    const std::vector<std::string> words = readWords(reader);
    requireParameterCount(words, "VERBOSE", 1, &reader.stream);
    int fileLevel = 0;
    int screenLevel = c.verbose.screenLevel;
    parseVerboseLevel(words[0], fileLevel);
    if (words.size() >= 2) parseVerboseLevel(words[1], screenLevel);
    // In the first region the logger takes the levels at once, so that the
    // rest of the deck is logged with them.
    c.applyVerbose(fileLevel, screenLevel, inFirstRegion(reader));
}

void readExtractPropertiesKeyword(SimulatorInputReader& reader)
{
    ControlSettings& c = controlsOf(reader);
    // The file name keeps its case; the property names are upper-cased.
    const std::vector<std::string> words = readWordsKeepCase(reader);
    if (words.size() < 2) {
        fatalError("Error, properties for extraction are not specified\n", kExitInputError);
    }
    c.extractTarget = words[0];
    c.extractProperties.clear();
    for (std::size_t i = 1; i < words.size(); ++i) c.extractProperties.push_back(upperCased(words[i]));
}

void readStreamlinesKeyword(SimulatorInputReader& reader)
{
    std::vector<int> values;
    reader.stream >> values;
    checkPositiveInput(values, &reader.stream);
    if (values.empty()) {
        fatalError("STREAMLINES keyword: the number of streamlines is not specified. Exit...\n", kExitInputError);
    }
    controlsOf(reader).streamlineSeeds = values[0];
}

void readDebugJacobianKeyword(SimulatorInputReader& reader) { controlsOf(reader).debugJacobianIndex = 0; }

void addControlKeywords(DeckKeywordList& list)
{
    list.add("MODEL", readModelKeyword);
    list.add("TUNING", readTuningKeyword);
    list.add("LINEAR", readLinearKeyword);
    list.add("NONLINEAR", readNonlinearKeyword);
    list.add("IMPLICIT", readImplicitKeyword);
    list.add("TSTEP", readTstepKeyword);
    list.add("OUTPUT", readOutputKeyword);
    list.add("INPUTSOLUTION", readInputSolutionKeyword);
    list.add("EXTRACTPROPERTIES", readExtractPropertiesKeyword);
    list.add("VERBOSE", readVerboseKeyword);
    list.add("ACTIVEWINDOW", readActiveWindowKeyword);
    list.add("RESTART", readRestartKeyword);
    list.add("STREAMLINES", readStreamlinesKeyword);
    list.add("FACILITY", readFacilityKeyword);
    list.add("DEBUG_JACOBIAN", readDebugJacobianKeyword);
}
