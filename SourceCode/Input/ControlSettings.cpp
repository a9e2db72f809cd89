#include "Input/ControlSettings.h"

#include "Common/Logger.h"
#include "Input/TruncateToInt.h"

namespace {

// Assigns values[i] to *targets[i] for the entries the span holds.
template <std::size_t N>
void assignGiven(std::span<const double> values, double* const (&targets)[N])
{
    const std::size_t n = values.size() < N ? values.size() : N;
    for (std::size_t i = 0; i < n; ++i) *targets[i] = values[i];
}

}  // namespace

ControlSettings::ControlSettings()
{
    Logger& log = Logger::instance();
    screenLevel = log.getMessageScreenLevel();
    fileLevel = log.getMessageFileLevel();
}

std::vector<double> ControlSettings::nonlinearValues() const
{
    return {eps_RHS,
            static_cast<double>(maxNewtonIterations),
            static_cast<double>(maxStationaryIterations),
            dp_max,
            ds_max,
            dx_max};
}

void ControlSettings::applyNonlinear(int treatment, std::span<const double> values)
{
    std::vector<double> v = nonlinearValues();
    for (std::size_t i = 0; i < v.size() && i < values.size(); ++i) v[i] = values[i];

    nonlinearTreatment = treatment;
    eps_RHS = v[0];
    maxNewtonIterations = truncateToInt(v[1]);
    maxStationaryIterations = truncateToInt(v[2]);
    dp_max = v[3];
    ds_max = v[4];
    dx_max = v[5];
    nonlinearGiven = true;

    if (!facilityGiven) {
        eps_well = v[0];
        facilityDpMax = v[3];
        facilityDsMax = v[4];
        facilityDxMax = v[5];
    } else {
        if (eps_well < 0) eps_well = v[0];
        if (facilityDpMax < 0) facilityDpMax = v[3];
        if (facilityDsMax < 0) facilityDsMax = v[4];
        if (facilityDxMax < 0) facilityDxMax = v[5];
    }
}

std::vector<double> ControlSettings::facilityStartValues() const
{
    std::vector<double> v{-1.0, static_cast<double>(maxFacilitySolverIterations),
                          epsToUseFacilitySolver, -1.0, -1.0, -1.0};
    if (nonlinearGiven) {
        v[0] = eps_RHS;
        v[3] = dp_max;
        v[4] = ds_max;
        v[5] = dx_max;
    }
    return v;
}

void ControlSettings::applyFacility(std::span<const double> values)
{
    std::vector<double> v = facilityStartValues();
    for (std::size_t i = 0; i < v.size() && i < values.size(); ++i) v[i] = values[i];

    eps_well = v[0];
    maxFacilitySolverIterations = truncateToInt(v[1]);
    epsToUseFacilitySolver = v[2];
    facilityDpMax = v[3];
    facilityDsMax = v[4];
    facilityDxMax = v[5];
    facilityGiven = true;
}

std::vector<double> ControlSettings::tuningValues() const
{
    return {minTimeStep,   maxTimeStep,   initialTimeStep, cutFactor,
            changeTarget1, changeTarget2, changeTarget3,   changeWeight};
}

void ControlSettings::applyTuning(std::span<const double> values)
{
    double* const targets[] = {&minTimeStep,   &maxTimeStep,   &initialTimeStep, &cutFactor,
                               &changeTarget1, &changeTarget2, &changeTarget3,   &changeWeight};
    assignGiven(values, targets);
    tuningGiven = true;
}

void ControlSettings::clampLinearRestart()
{
    if (restartIterationsForLinearSolver < 1 ||
        restartIterationsForLinearSolver > maxIterationsForLinearSolver)
        restartIterationsForLinearSolver = maxIterationsForLinearSolver;
}

bool ControlSettings::selectImplicitScheme(std::string_view word, int nc)
{
    const int fullyImplicitVars = nc + (thermal ? 1 : 0);
    for (const ImplicitSchemeWord& s : kImplicitSchemeWords) {
        if (s.word == word) {
            implicitScheme = s.code;
            IMPVARS = s.vars == kFullyImplicitVars ? fullyImplicitVars : s.vars;
            return true;
        }
    }
    return false;
}

void ControlSettings::applyVerbose(int newFileLevel, int newScreenLevel, bool applyToLogger)
{
    fileLevel = newFileLevel;
    screenLevel = newScreenLevel;
    verboseGiven = true;
    if (applyToLogger) {
        Logger& log = Logger::instance();
        log.setFileLevel(fileLevel);
        log.setScreenLevel(screenLevel);
    }
}

void ControlSettings::print() const
{
    Logger& log = Logger::instance();
    log.channel(kAllLevel) << "dp_max     = " << dp_max << "\n";
    log.channel(kAllLevel) << "ds_max     = " << ds_max << "\n";
    log.channel(kAllLevel) << "dx_max     = " << dx_max << "\n";
    log.channel(kAllLevel) << "eps_RHS    = " << eps_RHS << "\n";
    log.channel(kAllLevel) << "eps_well   = " << eps_well << "\n";
    log.channel(kAllLevel) << "maxIterationsForLinearSolver     = " << maxIterationsForLinearSolver << "\n";
    log.channel(kAllLevel) << "restartIterationsForLinearSolver = " << restartIterationsForLinearSolver << "\n";
    log.channel(kAllLevel) << "toleranceForLinearSolver         = " << toleranceForLinearSolver << "\n";
    log.channel(kAllLevel) << "maxFacilitySolverIterations      = " << maxFacilitySolverIterations << "\n";
    log.channel(kAllLevel) << "epsToUseFacilitySolver           = " << epsToUseFacilitySolver << "\n";
    log.channel(kAllLevel) << "IMPVARS       = " << IMPVARS << "\n";
    log.channel(kAllLevel) << "CFL_LIMIT_MIN = " << CFL_LIMIT_MIN << "\n";
    log.channel(kAllLevel) << "CFL_LIMIT_MAX = " << CFL_LIMIT_MAX << "\n";
    log.channel(kAllLevel) << "CFL_LIMIT_INC = " << CFL_LIMIT_INC << "\n";
    log.channel(kAllLevel) << "FIM_PORTION   = " << FIM_PORTION << "\n";
    log.channel(kAllLevel) << "EXTENDED_IMP   = " << EXTENDED_IMP << "\n";
}

bool ControlSettings::takeOverRegion(const ControlSettings& r)
{
    if (r.nonlinearGiven) {
        nonlinearTreatment = r.nonlinearTreatment;
        eps_RHS = r.eps_RHS;
        maxNewtonIterations = r.maxNewtonIterations;
        maxStationaryIterations = r.maxStationaryIterations;
        dp_max = r.dp_max;
        ds_max = r.ds_max;
        dx_max = r.dx_max;
        if (!r.facilityGiven) {
            eps_well = r.eps_RHS;
            facilityDpMax = r.dp_max;
            facilityDsMax = r.ds_max;
            facilityDxMax = r.dx_max;
        }
    }
    if (r.facilityGiven) {
        eps_well = r.eps_well;
        maxFacilitySolverIterations = r.maxFacilitySolverIterations;
        epsToUseFacilitySolver = r.epsToUseFacilitySolver;
        facilityDpMax = r.facilityDpMax;
        facilityDsMax = r.facilityDsMax;
        facilityDxMax = r.facilityDxMax;
    }
    if (r.tuningGiven) {
        minTimeStep = r.minTimeStep;
        maxTimeStep = r.maxTimeStep;
        initialTimeStep = r.initialTimeStep;
        cutFactor = r.cutFactor;
        changeTarget1 = r.changeTarget1;
        changeTarget2 = r.changeTarget2;
        changeTarget3 = r.changeTarget3;
        changeWeight = r.changeWeight;
    }
    regionDuration = r.regionDuration;
    reportSteps = r.reportSteps;
    if (r.verboseGiven) {
        fileLevel = r.fileLevel;
        screenLevel = r.screenLevel;
    }
    if (r.implicitGiven) {
        implicitScheme = r.implicitScheme;
        IMPVARS = r.IMPVARS;
        CFL_LIMIT_MIN = r.CFL_LIMIT_MIN;
        CFL_LIMIT_MAX = r.CFL_LIMIT_MAX;
        CFL_LIMIT_INC = r.CFL_LIMIT_INC;
        FIM_PORTION = r.FIM_PORTION;
        EXTENDED_IMP = r.EXTENDED_IMP;
        aimFlowCriterion = r.aimFlowCriterion;
    } else {
        // No IMPLICIT section: the model keeps its implicit levels.
        implicitScheme = kSchemeInherited;
    }
    if (r.outputGiven) {
        outputFrequency = r.outputFrequency;
        if (r.outputFormat == outputFormat && r.outputPrefix == outputPrefix) return false;
        outputFormat = r.outputFormat;
        outputPrefix = r.outputPrefix;
        return true;
    }
    return false;
}
