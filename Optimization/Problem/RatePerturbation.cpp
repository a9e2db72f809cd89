// Finite-difference derivatives of a well's phase rates at standard
// conditions at the fixed state of a report step: one variable at a time is
// moved, the perturbed cell and the well recompute, and the change of the
// rates is divided by the change of the variable read back.  The results
// have the shapes of Objectives::phaseRateDerivativesByAD.
//
// Every routine puts back what it moved: a cell's row is copied before its
// perforation is perturbed and copied back after each variable (only that
// row), a control target or well unknown gets its value back, and the well
// recomputes from the restored values, so the model is left bit-identical.
//
// Scheme and step: OptimizationSettings::finiteDifferenceScheme (1 forward,
// -1 backward, 2 central) and perturbationMin (h).  Every variable, control
// targets and well unknowns as well as cell variables, takes the relative
// step max(h, |B| h) of its value B.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Simulation/SimulationController.h"
#include "Simulation/StepReplayModel.h"
#include "Wells/GenWell.h"
#include "Wells/Well.h"

using ovrix::ADscalar;

namespace {

constexpr double kSmallestStep = 1e-10;

bool phaseInRange(int p, int phase) { return phase == -2 || p == phase; }

// The step of a relative perturbation h of a value B: |B| h, and h itself
// where |B| is below 1.
double relativeStep(double h, double B) { return std::max(h, std::fabs(B) * h); }

void keepRates(const Well& well, std::vector<double>& rates)
{
    const auto np = static_cast<std::size_t>(GlobalCounts::np);
    rates.resize(np);
    for (std::size_t p = 0; p < np; ++p) rates[p] = well.phaseRatesAtSC[p].value;
}

LogChannel& auxiliaryChannel()
{
    Logger& logger = Logger::instance();
    return logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
}

// A number as the perturbation log writes it: scientific, 16 digits.
std::string exact(double x)
{
    std::ostringstream text;
    text << std::scientific << std::setprecision(16) << x;
    return text.str();
}

const std::string& columnName(int column)
{
    static const std::string unnamed = "variable";
    return static_cast<std::size_t>(column) < outputVariableNames.size()
               ? outputVariableNames[static_cast<std::size_t>(column)]
               : unnamed;
}

} // namespace

// ---- Dispatch ------------------------------------------------------------------------

void Objectives::perturbVariable(char variable, int well, int control, std::vector<double>& dq,
                                 std::vector<std::int64_t>& positions, int phase)
{
    if (variable == 'u')
        perturbControl(well, control, dq, phase);
    else if (variable == 'x')
        perturbCellVariables(well, dq, positions, phase);
    else
        perturbWellUnknowns(well, dq, positions, phase);
}

// ---- A control target ------------------------------------------------------------------

void Objectives::perturbControl(int well, int control, std::vector<double>& dq, int phase)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    Well& w = *derivativeWells(*controller).at(static_cast<std::size_t>(well));
    const auto np = static_cast<std::size_t>(GlobalCounts::np);
    dq.assign(np, 0.0);
    double* x = problem->controls.at(static_cast<std::size_t>(control)).targetValue;
    if (x == nullptr) return;
    const double v = *x;
    // Relative to the value, as for the cell variables: an absolute step of
    // 1e-8 on a pressure of 150 bar or a rate of 600 sm3/day is within a few
    // hundred roundings of the value, and the rates' differences drown in
    // rounding.
    const double configured = relativeStep(s.perturbationMin, v);
    int scheme = s.finiteDifferenceScheme;
    double h = configured;
    // A non-negative target stays non-negative: the backward and central
    // points are brought above 0 by halving the step.
    if (v >= 0.0 && v - h <= 0.0 && (scheme == -1 || scheme == 2)) h = 0.5 * v;
    if (h == 0.0)
        auxiliaryChannel() << "Warning: cannot perform the backward or central perturbation here."
                           << "Switched to the forward scheme.\n";
    double divisor = 0.0;
    if (scheme == 2 && h != 0.0) {
        *x = v - h;
        w.computeProperties();
        keepRates(w, lowerRates_);
        *x = v + h;
        divisor = 2.0 * h;
    } else {
        if (h == 0.0) {
            h = configured;
            if (scheme == -1) scheme = 1;
        }
        keepRates(w, lowerRates_);
        *x = v + scheme * h;
        divisor = scheme * h;
    }
    w.computeProperties();
    for (std::size_t p = 0; p < np; ++p)
        if (phaseInRange(static_cast<int>(p), phase))
            dq[p] = (w.phaseRatesAtSC[p].value - lowerRates_[p]) / divisor;
    *x = v;
    w.computeProperties();
}

// ---- Cell variables of the perforated cells -----------------------------------------

void OptimizationProblem::recomputeCellProperties(int cell) { derivativeModel(*controller).recomputeCellProperties(cell); }

void Objectives::perturbCellVariables(int well, std::vector<double>& dq, std::vector<std::int64_t>& positions,
                                      int phase)
{
    using L = CellPropertyLayout;
    const OptimizationSettings& s = OptimizationSettings::instance();
    StepReplayModel& model = derivativeModel(*controller);
    Well& w = *model.wells().at(static_cast<std::size_t>(well));
    LevelRecord& cells = model.levels.levels.at(0);
    const std::size_t width = cells.width();
    const auto np = static_cast<std::size_t>(GlobalCounts::np);
    const auto V = static_cast<std::int64_t>(GlobalCounts::unknownsPerCell);
    const int scheme = s.finiteDifferenceScheme;
    const double h = s.perturbationMin;
    const int satEnd = L::SAT + GlobalCounts::np;
    const int xcpEnd = L::XCP + GlobalCounts::np * GlobalCounts::nc;
    Logger& log = Logger::instance();

    const auto variables = static_cast<std::size_t>(w.perforationCount) * static_cast<std::size_t>(V);
    dq.assign(variables * np, 0.0);
    positions.assign(variables, 0);
    std::size_t n = 0;
    // The unperturbed rates: those of the well as the step left it.
    std::vector<double>& unperturbed = unperturbedRates_;
    keepRates(w, unperturbed);
    for (int j = 0; j < w.perforationCount; ++j) {
        const int e = w.perforationCells[static_cast<std::size_t>(j)];
        ADscalar* row = cells.variables.p_bob + static_cast<std::size_t>(e) * width;
        const int status = cells.status[static_cast<std::size_t>(e)];
        const std::int32_t* map = cells.layout.m_indicator_tbl[static_cast<std::size_t>(status)];
        const bool allPhases = GlobalCounts::np == 3 && model.formulation().phasesOf(status).size() == 3;
        rowBackup_.resize(width);
        for (std::size_t c = 0; c < width; ++c) rowBackup_[c] = row[c];
        const auto restoreRow = [&] {
            for (std::size_t c = 0; c < width; ++c) row[c] = rowBackup_[c];
        };
        for (int col = 0; col < static_cast<int>(width); ++col) {
            if (map[col] < 0) continue;
            const std::string& name = columnName(col);
            const double B = row[col].value;
            double D = relativeStep(h, B);
            const double E = B - D <= kSmallestStep ? (B - kSmallestStep) * 0.5 : D;
            bool canDown = true, canUp = true;
            if (E < kSmallestStep) {
                canDown = false;
                if (scheme == 2 || scheme == -1)
                    log.channel(3) << (scheme == 2 ? "Warning: cannot perform central perturbation"
                                                   : "Warning: cannot perform backward perturbation")
                                   << " of " << name << " = " << exact(B) << ".\n";
            }
            const bool isSaturation = col >= L::SAT && col < satEnd;
            if (isSaturation) {
                const int reference = allPhases && col != L::SAT + 1 ? L::SAT + 1 : L::SAT;
                const double G = 1.0 - row[reference].value - kSmallestStep;
                if (B + D <= G) {
                    if (B + D > 1.0 && !allPhases) D = 0.5 * (1.0 - B);
                } else if (allPhases) {
                    D = 0.5 * (G - B);
                } else if (B + D > 1.0) {
                    D = 0.5 * (1.0 - B);
                }
            } else if (col >= L::XCP && col < xcpEnd && B + D > 1.0) {
                D = 0.5 * (1.0 - B);
            }
            if (D < kSmallestStep) {
                canUp = false;
                if (scheme == 2 || scheme == 1)
                    log.channel(3) << (scheme == 2 ? "Warning: cannot perform central perturbation"
                                                   : "Warning: cannot perform forward perturbation")
                                   << " of " << name << " = " << exact(B) << ".\n";
            }

            double xLow = B, xHigh = B;
            lowerRates_ = unperturbed;
            if ((scheme != 1 || !canUp) && canDown) {
                log.channel(3) << "Trying to perturb " << name << " = " << exact(row[col].value) << " - " << exact(E)
                               << "\n";
                row[col].value -= E;
                problem->recomputeCellProperties(e);
                w.computeProperties();
                xLow = row[col].value;
                log.channel(3) << "Perturbed to " << name << " = " << exact(xLow) << "\n";
                keepRates(w, lowerRates_);
                // The upper point starts from the unperturbed row, so that a
                // central difference straddles B.
                restoreRow();
            }
            std::vector<double>& upperRates = upperRates_;
            upperRates = unperturbed;
            if ((scheme != -1 || !canDown) && canUp) {
                log.channel(3) << "Trying to perturb " << name << " = " << exact(row[col].value) << " + " << exact(D)
                               << "\n";
                row[col].value += D;
                problem->recomputeCellProperties(e);
                w.computeProperties();
                xHigh = row[col].value;
                log.channel(3) << "Perturbed to " << name << " = " << exact(xHigh) << "\n";
                keepRates(w, upperRates);
                restoreRow();
            }
            if (xHigh != xLow) {
                positions[n] = static_cast<std::int64_t>(e) * V + map[col];
                for (std::size_t p = 0; p < np; ++p)
                    if (phaseInRange(static_cast<int>(p), phase))
                        dq[n * np + p] = (upperRates[p] - lowerRates_[p]) / (xHigh - xLow);
                ++n;
            } else {
                log.channel(3) << "Warning: perturbation of " << name << " = " << exact(B) << " failed.\n";
            }
        }
        restoreRow();
        w.computeProperties();
    }
    dq.resize(n * np);
    positions.resize(n);
}

// ---- The well's own unknowns ---------------------------------------------------------------

void Objectives::perturbWellUnknowns(int well, std::vector<double>& dq, std::vector<std::int64_t>& positions,
                                     int phase)
{
    StepReplayModel& model = derivativeModel(*controller);
    Well& w = *model.wells().at(static_cast<std::size_t>(well));
    const auto np = static_cast<std::size_t>(GlobalCounts::np);
    const auto V = static_cast<std::int64_t>(GlobalCounts::unknownsPerCell);
    std::vector<double>& rates = unknownRates_;
    // One unknown through a temporary control record that points at it.
    const auto perturbUnknown = [&](ADscalar& unknown, std::int64_t position) {
        problem->controls.emplace_back();
        const std::size_t temporary = problem->controls.size() - 1;
        problem->controls[temporary].targetValue = &unknown.value;
        perturbControl(well, static_cast<int>(temporary), rates, phase);
        problem->controls.pop_back();
        positions.push_back(position);
        dq.insert(dq.end(), rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(np));
    };
    if (w.facilityModel == kMultisegmentWellModel) {
        auto& g = static_cast<GenWell&>(w);
        LevelRecord& level0 = model.levels.levels.at(0);
        const std::size_t width = level0.width();
        const auto N = static_cast<std::size_t>(g.nodeCount());
        for (std::size_t node = 0; node < N; ++node) {
            const std::size_t block = static_cast<std::size_t>(w.firstBlock) + node;
            const std::int32_t* map = level0.layout.m_indicator_tbl[static_cast<std::size_t>(level0.status[block])];
            ADscalar* row = level0.variables.p_bob + block * width;
            for (std::size_t col = 0; col < width; ++col) {
                if (map[col] < 0) continue;
                // The bottom-hole pressure gets its own entry at the end.
                if (node == 0 && col == static_cast<std::size_t>(CellPropertyLayout::PRES)) continue;
                perturbUnknown(row[col], w.firstUnknown + static_cast<std::int64_t>(node) * V + map[col]);
            }
        }
        if (model.levels.levels.size() > 1) {
            LevelRecord& level1 = model.levels.levels[1];
            const std::size_t width1 = level1.width();
            for (int j = 0; j < w.connectionCount; ++j) {
                const std::size_t block = static_cast<std::size_t>(w.firstConnection + j);
                const std::int32_t* map = level1.layout.m_indicator_tbl[static_cast<std::size_t>(level1.status[block])];
                ADscalar* row = level1.variables.p_bob + block * width1;
                for (std::size_t col = 0; col < width1; ++col) {
                    if (map[col] < 0) continue;
                    perturbUnknown(row[col], w.firstUnknown + static_cast<std::int64_t>(N) * V +
                                                 j * w.unknownsPerConnection + map[col]);
                }
            }
        }
    }
    perturbUnknown(w.bhpVariable(), bhpStatePosition(well));
}
