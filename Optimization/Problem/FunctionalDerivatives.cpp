// Derivatives of the objective and constraint functionals at the stored
// state of one report step, by the control records and by the global
// unknowns, for the adjoint gradient and its consistency checks.
//
// A functional's value is an ADscalar whose derivatives are taken with
// respect to the rate (or bottom-hole-pressure) variables of FunctionalLayout.h;
// the chain rule multiplies them by the derivatives of the model wells' phase
// rates at standard conditions, read from their AD values (mode
// kDerivativesByAD) or from finite differences (RatePerturbation.cpp).  The
// net present value, the totals and the misfit take the derivatives of their
// per-step term (npvAndMisfitTerm).
//
// Positions in the global unknown vector: unknown k of cell e at e V + k
// (V unknowns per cell), a well's unknowns from its firstUnknown on (a
// standard well: its bottom-hole pressure; a multisegment well: node i's
// unknowns at i V, then connection j's rate at N V + j).  The AD derivatives
// are taken with respect to the model's compact numbering: the first unknown
// of a block (its level record's offset) plus the variable's position in the
// block's status.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/FunctionalLayout.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Formulations/NonlinearFormulation.h"
#include "Simulation/SimulationController.h"
#include "Simulation/StepReplayModel.h"
#include "Wells/GenWell.h"
#include "Wells/Well.h"

using ovrix::ADscalar;

namespace {

double finiteOrZero(double q) { return std::isfinite(q) ? q : 0.0; }

double deviationOrOne(double s) { return s == 0.0 ? 1.0 : s; }

bool phaseInRange(int p, int phase) { return phase == -2 || p == phase; }

// Phase slot and sign of a rate or ratio kind (0-8): +1 injection, -1
// production; -2 for every phase.
void rateKindPhaseAndSign(int kind, int& phase, int& sign)
{
    switch (kind) {
    case Fn_WIR: phase = waterPhaseIndex; sign = 1; return;
    case Fn_GIR: phase = gasPhaseIndex; sign = 1; return;
    case Fn_OIR: phase = oilPhaseIndex; sign = 1; return;
    case Fn_WPR: phase = waterPhaseIndex; sign = -1; return;
    case Fn_GPR: phase = gasPhaseIndex; sign = -1; return;
    case Fn_OPR: phase = oilPhaseIndex; sign = -1; return;
    default: phase = -2; sign = -1; return;
    }
}

// A producer sees production functionals with factor 1, an injector
// injection functionals with factor -1 (its negative rates turned positive),
// as the evaluation takes their amounts.
double wellFactor(const Well& well, int sign)
{
    if (well.wellSign == kProducerSign) return sign == -1 ? 1.0 : 0.0;
    return sign == 1 ? -1.0 : 0.0;
}

bool hasPerforations(const Well& well) { return well.perforationCount != 0; }

// The walk over the functionals shared by both entry points: `fill` writes
// the block of functional F (position h in the combined list) into b.
template <class Fill>
void walkFunctionals(Objectives& o, int i, std::size_t n, std::vector<double>& out, std::vector<double>& b,
                     Fill fill)
{
    out.clear();
    const int s = o.problem->intervalScheduleStep.at(static_cast<std::size_t>(i));
    const std::int64_t total = o.numObjectives + o.numConstraints;
    for (std::int64_t h = 0; h < total; ++h) {
        const bool isObjective = h < o.numObjectives;
        Functional& f = isObjective ? o.objectives[static_cast<std::size_t>(h)]
                                    : o.constraints[static_cast<std::size_t>(h - o.numObjectives)];
        const bool folded = isObjective && (f.kind == Fn_NPV || f.kind == Fn_LSM) && o.numObjectives > 1;
        if (std::find(f.activeAt.begin(), f.activeAt.end(), s) == f.activeAt.end()) {
            if (!(folded && h > 0)) out.insert(out.end(), n, 0.0);
            continue;
        }
        b.assign(n, 0.0);
        fill(f, b);
        if (folded) {
            const double l = o.objectives.front().value.derivative(static_cast<std::uint64_t>(h));
            for (double& x : b) x *= l;
            if (h == 0) {
                out.insert(out.end(), b.begin(), b.end());
            } else {
                // An inactive first objective left no block yet: the fold
                // starts from zeros.
                if (out.size() < n) out.assign(n, 0.0);
                for (std::size_t j = 0; j < n; ++j) out[j] += b[j];
            }
        } else {
            out.insert(out.end(), b.begin(), b.end());
        }
    }
}

} // namespace

// ---- Model access --------------------------------------------------------------------

StepReplayModel& derivativeModel(SimulationController& controller)
{
    auto* model = dynamic_cast<StepReplayModel*>(controller.models().at(0).get());
    if (model == nullptr) fatalError("Error: the derivatives need the reservoir model of the run.\n", kExitInternalError);
    return *model;
}

std::vector<Well*>& derivativeWells(SimulationController& controller)
{
    return derivativeModel(controller).wells();
}

std::int64_t globalUnknownCount(SimulationController& controller)
{
    return derivativeModel(controller).equationCount();
}

std::int64_t compactUnknown(const LevelRecord& record, std::size_t block, int column)
{
    const std::int32_t position = record.layout.m_indicator_tbl[static_cast<std::size_t>(record.status[block])][column];
    if (position < 0) return -1;
    return static_cast<std::int64_t>(record.offset[block]) + position;
}

// ---- The two entry points -------------------------------------------------------------

namespace {

// One functional's block, by the controls or by the state alike: the switch
// over the kinds is written once, and the space supplies its two routines.
// `npvAndMisfit(kind, weights, second, block)` and
// `rate(kind, block, phase, sign, domain, value)`; a bottom-hole-pressure
// functional has derivatives by the state only.
template <class NpvAndMisfit, class Rate>
void functionalBlock(const Objectives& o, Functional& f, std::vector<double>& b, bool byState,
                     NpvAndMisfit npvAndMisfit, Rate rate)
{
    const auto table = static_cast<std::size_t>(std::max(f.tableIndex, 0));
    switch (f.kind) {
    case Fn_NPV: npvAndMisfit(Fn_NPV, o.wellPhaseWeights.at(table), o.discountRates.at(table), b); break;
    case Fn_LSM: npvAndMisfit(Fn_LSM, o.wellPhaseWeights.at(table), o.saturationWeights.at(table), b); break;
    case Fn_BHP:
        if (byState) rate(Fn_BHP, b, -2, -1, f.domain, f.value);
        break;
    case Fn_ZERO: break;
    case Fn_WIT:
    case Fn_WPT:
    case Fn_OPT:
    case Fn_GPT:
    case Fn_GIT: {
        const std::vector<double> prices = o.totalPriceTable(f.kind);
        npvAndMisfit(Fn_NPV, prices, std::vector<double>(prices.size(), 0.0), b);
        break;
    }
    default:
        if (f.kind >= 0 && f.kind <= Fn_LPR) {
            int phase = -2, sign = -1;
            rateKindPhaseAndSign(f.kind, phase, sign);
            rate(f.kind, b, phase, sign, f.domain, f.value);
        } else {
            Logger& logger = Logger::instance();
            logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
                << "Objectives Fn_ default case in switch\n";
        }
    }
}

} // namespace

void Objectives::derivativesByControls(int i, int mode, std::vector<double>& out)
{
    const std::size_t n = problem->controls.size();
    walkFunctionals(*this, i, n, out, blockScratch_, [&](Functional& f, std::vector<double>& b) {
        functionalBlock(
            *this, f, b, false,
            [&](int kind, const std::vector<double>& cf, const std::vector<double>& second, std::vector<double>& block) {
                npvAndMisfitDerivativesByControls(i, kind, mode, cf, second, block);
            },
            [&](int kind, std::vector<double>& block, int phase, int sign, const std::string& domain, const ovrix::ADscalar& value) {
                rateDerivativesByControls(i, kind, mode, block, phase, sign, domain, value);
            });
    });
}

void Objectives::derivativesByState(int i, int mode, std::vector<double>& out)
{
    const auto n = static_cast<std::size_t>(globalUnknownCount(*controller));
    walkFunctionals(*this, i, n, out, blockScratch_, [&](Functional& f, std::vector<double>& b) {
        functionalBlock(
            *this, f, b, true,
            [&](int kind, const std::vector<double>& cf, const std::vector<double>& second, std::vector<double>& block) {
                npvAndMisfitDerivativesByState(i, kind, mode, cf, second, block);
            },
            [&](int kind, std::vector<double>& block, int phase, int sign, const std::string& domain, const ovrix::ADscalar& value) {
                rateDerivativesByState(i, kind, mode, block, phase, sign, domain, value);
            });
    });
}

// ---- Rate, ratio and pressure functionals -------------------------------------------

namespace {

// Which way model well w enters a domain: by the problem's name and group
// of the well, as the evaluation decides it.
DomainMatch modelWellMatch(const OptimizationProblem& problem, const Well& well, std::size_t w,
                           const std::string& domain)
{
    static const std::string none;
    const std::string& name = w < problem.wellNames.size() ? problem.wellNames[w] : well.name;
    const std::string& group = w < problem.wellGroups.size() ? problem.wellGroups[w] : none;
    return wellDomainMatch(domain, name, group);
}

int layoutWellCount(const OptimizationProblem& problem, std::size_t modelWells)
{
    return problem.wellNames.empty() ? static_cast<int>(modelWells) : static_cast<int>(problem.wellNames.size());
}

} // namespace

void Objectives::rateDerivativesByControls(int i, int kind, int mode, std::vector<double>& block, int phase, int sign,
                                           const std::string& domain, const ADscalar& value)
{
    block.assign(problem->controls.size(), 0.0);
    std::vector<Well*>& wells = derivativeWells(*controller);
    const int np = GlobalCounts::np;
    const int nW = layoutWellCount(*problem, wells.size());
    for (std::size_t q = 0; q < problem->controls.size(); ++q) {
        const ControlParameter& c = problem->controls[q];
        if (!c.actsAtStep || c.wellIndex < 0) continue;
        const auto w = static_cast<std::size_t>(c.wellIndex);
        if (w >= wells.size() || !hasPerforations(*wells[w])) continue;
        const DomainMatch match = modelWellMatch(*problem, *wells[w], w, domain);
        if (match == DomainMatch::kNone) continue;
        gradientOfPhaseRatesAtSCWithRespectTo('u', static_cast<int>(w), static_cast<int>(q), rateScratch_,
                                              positionScratch_, mode, phase);
        const double f = wellFactor(*wells[w], sign);
        for (int p = 0; p < np; ++p) {
            if (!phaseInRange(p, phase)) continue;
            const std::uint64_t v = rateVariableIndex(match, i, static_cast<int>(w), p, nW, kind == Fn_BHP ? 1 : np);
            block[q] += value.derivative(v) * f * rateScratch_[static_cast<std::size_t>(p)];
        }
    }
}

void Objectives::rateDerivativesByState(int i, int kind, int mode, std::vector<double>& block, int phase, int sign,
                                        const std::string& domain, const ADscalar& value)
{
    block.assign(static_cast<std::size_t>(globalUnknownCount(*controller)), 0.0);
    std::vector<Well*>& wells = derivativeWells(*controller);
    const int np = GlobalCounts::np;
    const int nW = layoutWellCount(*problem, wells.size());
    for (std::size_t w = 0; w < wells.size(); ++w) {
        if (!hasPerforations(*wells[w])) continue;
        const DomainMatch match = modelWellMatch(*problem, *wells[w], w, domain);
        if (match == DomainMatch::kNone) continue;
        if (kind == Fn_BHP) {
            const std::uint64_t v = rateVariableIndex(match, i, static_cast<int>(w), 0, nW, 1);
            block[static_cast<std::size_t>(bhpStatePosition(static_cast<int>(w)))] += value.derivative(v);
            continue;
        }
        rateScratch_.clear();
        positionScratch_.clear();
        gradientOfPhaseRatesAtSCWithRespectTo('x', static_cast<int>(w), 0, rateScratch_, positionScratch_, mode, phase);
        gradientOfPhaseRatesAtSCWithRespectTo('w', static_cast<int>(w), 0, rateScratch_, positionScratch_, mode, phase);
        const double f = wellFactor(*wells[w], sign);
        for (int p = 0; p < np; ++p) {
            if (!phaseInRange(p, phase)) continue;
            const double g = value.derivative(rateVariableIndex(match, i, static_cast<int>(w), p, nW, np)) * f;
            if (g == 0.0) continue;
            for (std::size_t k = 0; k < positionScratch_.size(); ++k)
                block[static_cast<std::size_t>(positionScratch_[k])] +=
                    g * rateScratch_[k * static_cast<std::size_t>(np) + static_cast<std::size_t>(p)];
        }
    }
}

// ---- Phase-rate derivatives -----------------------------------------------------------

void Objectives::gradientOfPhaseRatesAtSCWithRespectTo(char variable, int well, int control, std::vector<double>& dq,
                                                       std::vector<std::int64_t>& positions, int mode, int phase)
{
    if (mode == kDerivativesByAD) {
        phaseRateDerivativesByAD(variable, well, control, dq, positions, phase);
    } else if (mode == kDerivativesByFiniteDifferences) {
        perturbVariable(variable, well, control, dq, positions, phase);
    } else {
        fatalErrorOnStandardOutput("Inside Objectives::gradientOfPhaseRatesAtSCWithRespectTo:\n"
                                   "DerivativesEvaluation can be either:\n"
                                   "WITH_OVRIX or WITH_FINITE_DIFFERENCES\n",
                                   1);
    }
}

std::int64_t Objectives::bhpStatePosition(int well) const
{
    // The bottom-hole pressure is the pressure unknown of the well's first
    // block (a standard well's only block, a multisegment well's node 0),
    // whose unknowns start at the well's firstUnknown.
    Well& w = *derivativeWells(*controller).at(static_cast<std::size_t>(well));
    const LevelRecord& level0 = derivativeModel(*controller).levels.levels.at(0);
    const auto block = static_cast<std::size_t>(w.firstBlock);
    const std::int32_t position =
        level0.layout.m_indicator_tbl[static_cast<std::size_t>(level0.status[block])][CellPropertyLayout::PRES];
    return static_cast<std::int64_t>(w.firstUnknown) + std::max(position, 0);
}

void Objectives::phaseRateDerivativesByAD(char variable, int well, int control, std::vector<double>& dq,
                                          std::vector<std::int64_t>& positions, int phase)
{
    StepReplayModel& model = derivativeModel(*controller);
    Well& w = *model.wells().at(static_cast<std::size_t>(well));
    const auto np = static_cast<std::size_t>(GlobalCounts::np);
    const auto V = static_cast<std::int64_t>(GlobalCounts::unknownsPerCell);
    const auto rate = [&](std::size_t p) -> const ADscalar& { return w.phaseRatesAtSC[p]; };
    // Appends one variable (position, compact unknown) behind the entries
    // present; NaN derivatives of the well's own unknowns stay 0.
    const auto append = [&](std::int64_t position, std::int64_t unknown, bool dropNaN) {
        positions.push_back(position);
        const std::size_t at = dq.size();
        dq.resize(at + np, 0.0);
        for (std::size_t p = 0; p < np; ++p) {
            if (!phaseInRange(static_cast<int>(p), phase)) continue;
            const double d = rate(p).derivative(static_cast<std::uint64_t>(unknown));
            if (dropNaN && std::isnan(d)) continue;
            dq[at + p] = d;
        }
    };

    if (variable == 'u') {
        dq.assign(np, 0.0);
        const int k = problem->controls.at(static_cast<std::size_t>(control)).adIndex;
        if (k < 0) return;
        for (std::size_t p = 0; p < np; ++p)
            if (phaseInRange(static_cast<int>(p), phase)) dq[p] = rate(p).derivative(static_cast<std::uint64_t>(k));
        return;
    }
    const LevelRecord& level0 = model.levels.levels.at(0);
    if (variable == 'x') {
        dq.clear();
        positions.clear();
        for (int j = 0; j < w.perforationCount; ++j) {
            const auto e = static_cast<std::size_t>(w.perforationCells[static_cast<std::size_t>(j)]);
            const std::int64_t u0 = static_cast<std::int64_t>(level0.offset[e]);
            const auto m = static_cast<std::int64_t>(level0.layout.unknownsPerStatus[static_cast<std::size_t>(level0.status[e])]);
            for (std::int64_t k = 0; k < m; ++k) append(static_cast<std::int64_t>(e) * V + k, u0 + k, false);
        }
        return;
    }
    // 'w': the nodes and connections of a multisegment well, then the
    // bottom-hole pressure of every well.
    if (w.facilityModel == kMultisegmentWellModel) {
        const auto& g = static_cast<const GenWell&>(w);
        const auto N = static_cast<std::size_t>(g.nodeCount());
        const auto width = static_cast<int>(level0.width());
        for (std::size_t s = 0; s < N; ++s) {
            const std::size_t block = static_cast<std::size_t>(w.firstBlock) + s;
            const std::int32_t* map = level0.layout.m_indicator_tbl[static_cast<std::size_t>(level0.status[block])];
            for (int col = 0; col < width; ++col) {
                if (map[col] < 0) continue;
                if (s == 0 && col == CellPropertyLayout::PRES) continue;  // the bottom-hole pressure, below
                append(w.firstUnknown + static_cast<std::int64_t>(s) * V + map[col],
                       static_cast<std::int64_t>(level0.offset[block]) + map[col], true);
            }
        }
        if (model.levels.levels.size() > 1) {
            const LevelRecord& level1 = model.levels.levels[1];
            const auto width1 = static_cast<int>(level1.width());
            for (int j = 0; j < w.connectionCount; ++j) {
                const std::size_t block = static_cast<std::size_t>(w.firstConnection + j);
                const std::int32_t* map = level1.layout.m_indicator_tbl[static_cast<std::size_t>(level1.status[block])];
                for (int col = 0; col < width1; ++col) {
                    if (map[col] < 0) continue;
                    append(w.firstUnknown + static_cast<std::int64_t>(N) * V + j * w.unknownsPerConnection + map[col],
                           static_cast<std::int64_t>(level1.offset[block]) + map[col], true);
                }
            }
        }
    }
    append(bhpStatePosition(well), compactUnknown(level0, static_cast<std::size_t>(w.firstBlock), CellPropertyLayout::PRES),
           true);
}

// ---- Net present value, totals and misfit ----------------------------------------------

namespace {

// The history status of well w at schedule step k for the misfit: false
// when the well is ignored; a well that flows where the history says it
// does not ends the run.
bool misfitTakesWell(const OptimizationProblem& problem, std::size_t k, std::size_t w)
{
    const std::string& status = problem.historyWellStates.at(k).at(w);
    if (status == "NON_ACTIVE")
        fatalError("Error: well state ACTIVE is inconsistent with the history!\n", kExitInternalError);
    return status != "IGNORED";
}

// d(term)/d(rate) of phase p of model well w, the rate being q: the price
// over the discount (net present value, within the sign rule), or the
// weighted residual (misfit).
struct TermSlopes {
    const OptimizationProblem& problem;
    int kind;
    const std::vector<double>& cf;
    const std::vector<double>& second;
    std::size_t nW;
    std::size_t k;
    std::size_t m;
    double delta;
    double time;

    double rate(const Well& well, std::size_t w, std::size_t p, double q) const
    {
        const std::size_t at = p * nW + w;
        if (kind == Fn_NPV) {
            const bool signMatches = well.wellSign == kProducerSign ? q >= 0.0 : q <= 0.0;
            if (!std::isfinite(q) || !signMatches) return 0.0;
            return cf.at(at) * delta / std::pow(1.0 + second.at(at), time / 365.0);
        }
        const double dev = deviationOrOne(problem.historyDeviations.at(k).at(w * m + p));
        return cf.at(at) * 2.0 * (finiteOrZero(q) - problem.observedHistory.at(k).at(w * m + p)) / (dev * dev);
    }
};

// With the PCA of data the misfit is sum_j sigma_j r_j^2, r = B t(d) - ...
// (Objectives::dataPcaMisfit, which keeps r).  Its slope by datum i, whose
// value is `value`, is sum_j sigma_j 2 r_j B(j, i) times t'(d_i): a column
// of B (K x D, column-major as the misfit's product takes it, so the
// column is contiguous) read, never a product with a one-hot vector.  Under the log scale
// t'(d) = 1 / d, with a zero value replaced by the floor as the misfit
// replaces it.
double dataPcaSlope(const ControlSpaceReduction& csr, std::size_t datum, double value)
{
    const auto D = static_cast<std::size_t>(std::max(csr.dataCount, 0));
    const std::size_t K = csr.dataCoefficients.size();
    if (datum >= D || csr.dataPcaSingularValues.size() < K || csr.dataPcaProjection.size() < K * D) return 0.0;
    const double* column = csr.dataPcaProjection.data() + datum * K;
    double g = 0.0;
    for (std::size_t j = 0; j < K; ++j) g += csr.dataPcaSingularValues[j] * 2.0 * csr.dataCoefficients[j] * column[j];
    if (csr.dataPcaLogScale) g /= value == 0.0 ? csr.dataLogFloor : value;
    return g;
}

} // namespace

void Objectives::npvAndMisfitDerivativesByControls(int i, int kind, int mode, const std::vector<double>& cf,
                                                   const std::vector<double>& second, std::vector<double>& out)
{
    if (kind != Fn_NPV && kind != Fn_LSM)
        fatalError("Error: no existing type of optimization is defined.\n", kExitInternalError);
    out.assign(problem->controls.size(), 0.0);
    if (kind == Fn_LSM && !isObservationStep(i)) return;
    std::vector<Well*>& wells = derivativeWells(*controller);
    const auto np = static_cast<std::size_t>(GlobalCounts::np);
    const auto at = static_cast<std::size_t>(i) + 1;
    const TermSlopes slopes{*problem, kind, cf, second, wells.size(),
                            static_cast<std::size_t>(problem->intervalScheduleStep.at(static_cast<std::size_t>(i))),
                            static_cast<std::size_t>(OptimizationSettings::instance().wellDataCount),
                            problem->timeWeights.at(at), problem->recordTimes.at(at)};
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    const bool pca = kind == Fn_LSM && csr.dataPcaActive;
    for (std::size_t e = 0; e < problem->controls.size(); ++e) {
        const ControlParameter& c = problem->controls[e];
        if (!c.actsAtStep || c.wellIndex < 0) continue;
        const auto w = static_cast<std::size_t>(c.wellIndex);
        if (w >= wells.size() || !hasPerforations(*wells[w])) continue;
        if (kind == Fn_LSM && !misfitTakesWell(*problem, slopes.k, w)) continue;
        gradientOfPhaseRatesAtSCWithRespectTo('u', static_cast<int>(w), static_cast<int>(e), rateScratch_,
                                              positionScratch_, mode, -2);
        double g = 0.0;
        for (std::size_t p = 0; p < np; ++p) {
            const double q = wells[w]->phaseRatesAtSC[p].value;
            g += (pca ? dataPcaSlope(csr, (slopes.k * slopes.nW + w) * slopes.m + p, finiteOrZero(q))
                      : slopes.rate(*wells[w], w, p, q)) *
                 rateScratch_[p];
        }
        out[e] += g;
    }
}

void Objectives::npvAndMisfitDerivativesByState(int i, int kind, int mode, const std::vector<double>& cf,
                                                const std::vector<double>& second, std::vector<double>& out)
{
    if (kind != Fn_NPV && kind != Fn_LSM)
        fatalError("Error: no existing type of optimization is defined.\n", kExitInternalError);
    out.assign(static_cast<std::size_t>(globalUnknownCount(*controller)), 0.0);
    if (kind == Fn_LSM && !isObservationStep(i)) return;
    StepReplayModel& model = derivativeModel(*controller);
    std::vector<Well*>& wells = model.wells();
    const OptimizationSettings& s = OptimizationSettings::instance();
    const auto np = static_cast<std::size_t>(GlobalCounts::np);
    const auto at = static_cast<std::size_t>(i) + 1;
    const TermSlopes slopes{*problem, kind, cf, second, wells.size(),
                            static_cast<std::size_t>(problem->intervalScheduleStep.at(static_cast<std::size_t>(i))),
                            static_cast<std::size_t>(s.wellDataCount), problem->timeWeights.at(at),
                            problem->recordTimes.at(at)};
    const std::size_t k = slopes.k, m = slopes.m, nW = slopes.nW;
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    const bool pca = kind == Fn_LSM && csr.dataPcaActive;
    for (std::size_t w = 0; w < wells.size(); ++w) {
        Well& well = *wells[w];
        if (!hasPerforations(well)) continue;
        if (kind == Fn_LSM && !misfitTakesWell(*problem, k, w)) continue;
        rateScratch_.clear();
        positionScratch_.clear();
        gradientOfPhaseRatesAtSCWithRespectTo('x', static_cast<int>(w), 0, rateScratch_, positionScratch_, mode, -2);
        gradientOfPhaseRatesAtSCWithRespectTo('w', static_cast<int>(w), 0, rateScratch_, positionScratch_, mode, -2);
        lowerRates_.assign(np, 0.0);
        for (std::size_t p = 0; p < np; ++p) {
            const double q = well.phaseRatesAtSC[p].value;
            lowerRates_[p] = pca ? dataPcaSlope(csr, (k * nW + w) * m + p, finiteOrZero(q)) : slopes.rate(well, w, p, q);
        }
        for (std::size_t j = 0; j < positionScratch_.size(); ++j) {
            double g = 0.0;
            for (std::size_t p = 0; p < np; ++p) g += lowerRates_[p] * rateScratch_[j * np + p];
            out[static_cast<std::size_t>(positionScratch_[j])] += g;
        }
        if (kind == Fn_LSM) {
            // The bottom-hole-pressure residual, on the well's bottom-hole-
            // pressure unknown (for a multisegment well too).
            const double pressure = well.bhpVariable().value;
            const auto bhp = static_cast<std::size_t>(bhpStatePosition(static_cast<int>(w)));
            if (pca) {
                out[bhp] += dataPcaSlope(csr, (k * nW + w) * m + m - 1, pressure);
            } else {
                const double dev = deviationOrOne(problem->historyDeviations.at(k).at(w * m + m - 1));
                out[bhp] += cf.at(np * nW + w) * 2.0 *
                            (pressure - problem->observedHistory.at(k).at(w * m + m - 1)) / (dev * dev);
            }
        }
    }
    if (kind != Fn_LSM || !s.saturationHistory || k >= problem->saturationHistory.size() ||
        problem->saturationHistory[k].empty())
        return;

    // Saturations: a primary saturation takes its residual at its own
    // unknown; the saturation that closes the sum to 1 takes it with a minus
    // sign at every primary saturation of the cell.
    const LevelRecord& cells = model.levels.levels.at(0);
    const std::size_t width = cells.width();
    const auto V = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const std::vector<double>& observed = problem->saturationHistory[k];
    const std::size_t nCells = np == 0 ? 0 : observed.size() / np;
    for (std::size_t e = 0; e < nCells; ++e) {
        const auto status = static_cast<std::size_t>(cells.status[e]);
        const std::int32_t* map = cells.layout.m_indicator_tbl[status];
        for (std::size_t p = 0; p < np; ++p) {
            const std::size_t entry = p * nCells + e;
            const double obs = observed[entry];
            if (!(obs > -1.0)) continue;
            const double saturation = cells.variables[e * width + CellPropertyLayout::SAT + p].value;
            double g = 0.0;
            if (pca) {
                g = dataPcaSlope(csr, static_cast<std::size_t>(csr.observedDataOffsets.at(k)) + entry, saturation);
            } else {
                const double dev = deviationOrOne(
                    s.saturationDeviationsGiven ? problem->saturationDeviations.at(k).at(entry) : 0.0);
                g = second.at(p) * 2.0 * (saturation - obs) / (dev * dev);
            }
            const std::int32_t own = map[CellPropertyLayout::SAT + p];
            if (own >= 0) {
                out[e * V + static_cast<std::size_t>(own)] += g;
                continue;
            }
            const std::vector<int>& present = model.formulation().phasesOf(static_cast<int>(status));
            const bool isPresent = std::find(present.begin(), present.end(), static_cast<int>(p)) != present.end();
            if (!isPresent) continue;
            for (std::size_t j = 0; j < np; ++j) {
                const std::int32_t other = map[CellPropertyLayout::SAT + j];
                if (j != p && other >= 0) out[e * V + static_cast<std::size_t>(other)] -= g;
            }
        }
    }
}
