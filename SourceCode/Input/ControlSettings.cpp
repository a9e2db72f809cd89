/*
 * Merges control-keyword records into a settings record and carries those settings from one input
 * region to the next. A handler fetches the values in force as a vector of doubles, overwrites the
 * leading entries with the record's numbers and hands the vector back to the matching apply
 * function, which sets the group's flag. Those flags then decide which groups takeOverRegion
 * copies whole. NONLINEAR and FACILITY also depend on each other: -1 marks a facility value that
 * NONLINEAR is still to supply, so the two may come in either order.
 */
#include "Input/ControlSettings.h"

#include "Common/Logger.h"
#include "Input/TruncateToInt.h"

namespace {

// Assigns values[i] to *targets[i] for the entries the span holds.
template <std::size_t N>
void assignGiven(std::span<const double> values, double* const (&targets)[N])
{
    // A short span leaves the remaining targets untouched, and values beyond the N targets are
    // ignored.
    const std::size_t n = values.size() < N ? values.size() : N;
    for (std::size_t i = 0; i < n; ++i) *targets[i] = values[i];
}

}  // namespace

ControlSettings::ControlSettings()
{
    // Replaces the groups' default level 1 with the logger's levels at the time of construction,
    // so a region without VERBOSE still holds the levels then in force.
    Logger& log = Logger::instance();
    verbose.screenLevel = log.getMessageScreenLevel();
    verbose.fileLevel = log.getMessageFileLevel();
}

std::vector<double> ControlSettings::nonlinearValues() const
{
    return {nonlinear.eps_RHS,
            static_cast<double>(nonlinear.maxNewtonIterations),
            static_cast<double>(nonlinear.maxStationaryIterations),
            nonlinear.dp_max,
            nonlinear.ds_max,
            nonlinear.dx_max};
}

void ControlSettings::applyNonlinear(int treatment, std::span<const double> values)
{
    // Starting from the current values keeps the entries a short span omits. The iteration counts
    // pass through double and back, e.g. 12 becomes 12.0 and then 12 again.
    std::vector<double> v = nonlinearValues();
    for (std::size_t i = 0; i < v.size() && i < values.size(); ++i) v[i] = values[i];

    NonlinearGroup& n = nonlinear;
    n.nonlinearTreatment = treatment;
    n.eps_RHS = v[0];
    n.maxNewtonIterations = truncateToInt(v[1]);
    n.maxStationaryIterations = truncateToInt(v[2]);
    n.dp_max = v[3];
    n.ds_max = v[4];
    n.dx_max = v[5];
    n.given = true;

    FacilityGroup& f = facility;
    // If FACILITY came first with only a tolerance of 1e-3, its three limits are still -1: they
    // are filled here while 1e-3 stays. Once filled with non-negative values, they are not changed
    // by a later NONLINEAR of the same region.
    if (!f.given) {
        f.takeNonlinearLimits(n);
    } else {
        if (f.eps_well < 0) f.eps_well = n.eps_RHS;
        if (f.facilityDpMax < 0) f.facilityDpMax = n.dp_max;
        if (f.facilityDsMax < 0) f.facilityDsMax = n.ds_max;
        if (f.facilityDxMax < 0) f.facilityDxMax = n.dx_max;
    }
}

std::vector<double> ControlSettings::facilityStartValues() const
{
    // Only the four values shared with NONLINEAR start at -1; the iteration count and the
    // switching tolerance start from their current values.
    std::vector<double> v{-1.0, static_cast<double>(facility.maxFacilitySolverIterations),
                          facility.epsToUseFacilitySolver, -1.0, -1.0, -1.0};
    if (nonlinear.given) {
        v[0] = nonlinear.eps_RHS;
        v[3] = nonlinear.dp_max;
        v[4] = nonlinear.ds_max;
        v[5] = nonlinear.dx_max;
    }
    return v;
}

void ControlSettings::applyFacility(std::span<const double> values)
{
    std::vector<double> v = facilityStartValues();
    for (std::size_t i = 0; i < v.size() && i < values.size(); ++i) v[i] = values[i];

    FacilityGroup& f = facility;
    f.eps_well = v[0];
    f.maxFacilitySolverIterations = truncateToInt(v[1]);
    f.epsToUseFacilitySolver = v[2];
    f.facilityDpMax = v[3];
    f.facilityDsMax = v[4];
    f.facilityDxMax = v[5];
    f.given = true;
}

std::vector<double> ControlSettings::tuningValues() const
{
    const TuningGroup& t = tuning;
    return {t.minTimeStep,   t.maxTimeStep,   t.initialTimeStep, t.cutFactor,
            t.changeTarget1, t.changeTarget2, t.changeTarget3,   t.changeWeight};
}

void ControlSettings::applyTuning(std::span<const double> values, std::size_t itemsRead)
{
    TuningGroup& t = tuning;
    // Must list the members in the same order as tuningValues. That is the record order, not the
    // declaration order, in which initialTimeStep comes last.
    double* const targets[] = {&t.minTimeStep,   &t.maxTimeStep,   &t.initialTimeStep, &t.cutFactor,
                               &t.changeTarget1, &t.changeTarget2, &t.changeTarget3,   &t.changeWeight};
    assignGiven(values, targets);
    t.given = true;
    // The count is passed separately because a prefilled vector has eight entries however few the
    // record gave. Three numbers leave the flag alone; four set it.
    if (itemsRead > kTuningCutFactorItem) t.growthGiven = true;
}

void ControlSettings::clampLinearRestart()
{
    // With an iteration limit of 50, the default restart length of 100 becomes 50.
    if (restartIterationsForLinearSolver < 1 ||
        restartIterationsForLinearSolver > maxIterationsForLinearSolver)
        restartIterationsForLinearSolver = maxIterationsForLinearSolver;
}

bool ControlSettings::selectImplicitScheme(std::string_view word, int nc)
{
    // Uses `thermal` as it stands at this call, so it must be set beforehand. With nc = 3 and the
    // energy equation on, FIM gives IMPVARS 4, while AIM still gives 1.
    const int fullyImplicitVars = nc + (thermal ? 1 : 0);
    for (const ImplicitSchemeWord& s : kImplicitSchemeWords) {
        if (s.word == word) {
            implicit.implicitScheme = s.code;
            implicit.IMPVARS = s.vars == kFullyImplicitVars ? fullyImplicitVars : s.vars;
            return true;
        }
    }
    return false;
}

void ControlSettings::applyVerbose(int newFileLevel, int newScreenLevel, bool applyToLogger)
{
    verbose.fileLevel = newFileLevel;
    verbose.screenLevel = newScreenLevel;
    verbose.given = true;
    if (applyToLogger) {
        Logger& log = Logger::instance();
        log.setFileLevel(verbose.fileLevel);
        log.setScreenLevel(verbose.screenLevel);
    }
}

void ControlSettings::print() const
{
    LogChannel& out = Logger::instance().channel(kAllLevel);
    const NonlinearGroup& n = nonlinear;
    const FacilityGroup& f = facility;
    const ImplicitGroup& i = implicit;
    out << "dp_max     = " << n.dp_max << "\n";
    out << "ds_max     = " << n.ds_max << "\n";
    out << "dx_max     = " << n.dx_max << "\n";
    out << "eps_RHS    = " << n.eps_RHS << "\n";
    out << "eps_well   = " << f.eps_well << "\n";
    out << "maxIterationsForLinearSolver     = " << maxIterationsForLinearSolver << "\n";
    out << "restartIterationsForLinearSolver = " << restartIterationsForLinearSolver << "\n";
    out << "toleranceForLinearSolver         = " << toleranceForLinearSolver << "\n";
    out << "maxFacilitySolverIterations      = " << f.maxFacilitySolverIterations << "\n";
    out << "epsToUseFacilitySolver           = " << f.epsToUseFacilitySolver << "\n";
    out << "IMPVARS       = " << i.IMPVARS << "\n";
    out << "CFL_LIMIT_MIN = " << i.CFL_LIMIT_MIN << "\n";
    out << "CFL_LIMIT_MAX = " << i.CFL_LIMIT_MAX << "\n";
    out << "CFL_LIMIT_INC = " << i.CFL_LIMIT_INC << "\n";
    out << "FIM_PORTION   = " << i.FIM_PORTION << "\n";
    out << "EXTENDED_IMP   = " << i.EXTENDED_IMP << "\n";
}

bool ControlSettings::takeOverRegion(const ControlSettings& r)
{
    // Unlike applyNonlinear, this overwrites the facility tolerance and limits even where an
    // earlier region's FACILITY set them. The facility iteration count and switching tolerance
    // stay.
    if (r.nonlinear.given) {
        nonlinear = r.nonlinear;
        if (!r.facility.given) facility.takeNonlinearLimits(r.nonlinear);
    }
    if (r.facility.given) facility = r.facility;
    if (r.tuning.given) tuning = r.tuning;
    regionDuration = r.regionDuration;
    reportSteps = r.reportSteps;
    if (r.verbose.given) verbose = r.verbose;
    // Without IMPLICIT only the scheme code changes; IMPVARS, the CFL limits and the other items
    // keep their earlier values.
    if (r.implicit.given) {
        implicit = r.implicit;
    } else {
        // No IMPLICIT section: the model keeps its implicit levels.
        implicit.implicitScheme = kSchemeInherited;
    }
    if (!r.output.given) return false;
    // Compared before the assignment below, which would make both sides equal. A change of
    // frequency alone returns false.
    const bool renamed = r.output.outputFormat != output.outputFormat || r.output.outputPrefix != output.outputPrefix;
    output = r.output;
    return renamed;
}
