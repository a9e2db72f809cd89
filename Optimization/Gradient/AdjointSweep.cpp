// The adjoint sweep: from the last stored step of the last simulation to
// the first, each step is replayed (StepReplay.h), its right-hand sides are
// built from the functionals' state derivatives and the multipliers of the
// following step, the well unknowns are eliminated, the transposed system
// J^T lambda = b is solved for every gradient row at once, and
// lambda^T dR/du is added to the gradient.
//
// Residual convention of the simulator: the accumulation part of a balance
// equation is old minus new moles, so the residual of step n + 1 depends on
// the state of step n through +d(moles)/dx, which couples the multipliers of
// step n + 1 into the right-hand side of step n.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Input/SimulatorData.h"
#include "Formulations/LinearSystem.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Gradient/AdjointContext.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Gradient/StepReplay.h"
#include "Output/H5Handle.h"
#include "SchurSolvers/SchurComplementSolver.h"
#include "Simulation/SimulationController.h"
#include "Simulation/StepReplayModel.h"

using ovrix::ADscalar;

namespace {

// The steps held at once when a held system reuses its factors: the
// renewal's look-ahead and the step being solved, and as many again.
constexpr std::size_t kReusedFactorWindow = 8;

int derivativeMode() { return OptimizationSettings::instance().gradientByAD ? kDerivativesByAD : kDerivativesByFiniteDifferences; }

std::size_t cellRowCount() { return static_cast<std::size_t>(GlobalCounts::nb) * static_cast<std::size_t>(GlobalCounts::unknownsPerCell); }

// The first value of record c whose schedule steps contain g; -1 for none.
int valueOfScheduleStep(const ControlParameter& c, int g)
{
    for (std::size_t k = 0; k < c.scheduleStepsOfStep.size(); ++k) {
        const std::vector<int>& steps = c.scheduleStepsOfStep[k];
        if (std::find(steps.begin(), steps.end(), g) != steps.end()) return static_cast<int>(k);
    }
    return -1;
}

} // namespace

void GradientEvaluator::adjointGradient(std::vector<double>& gradient)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    Logger& logger = Logger::instance();
    s.resetGradientTimers();
    failedSolves = 0;
    denseReplays = 0;
    const std::size_t nFunc = rowCount();
    const std::size_t nControls = controlCount();
    const std::size_t nCR = problem->controls.size();
    std::vector<double> multipliers;
    std::vector<double> negativeParts(nControls, 0.0);
    std::vector<std::size_t> offsets(nCR, 0);
    {
        GradientTimer timer(s.initializeTicks);
        adjointContext->setupTransposedSolver();
        objectives->evaluateAll();
        multipliers.assign(nFunc * cellRowCount(), 0.0);
        std::fill(gradient.begin(), gradient.begin() + static_cast<std::ptrdiff_t>(nFunc * nControls), 0.0);
        for (std::size_t r = 1; r < nCR; ++r) offsets[r] = offsets[r - 1] + problem->controls[r - 1].values.size();
    }

    const auto addToGradient = [&](int n, const std::vector<double>& controlDerivatives) {
        const int g = problem->intervalScheduleStep.at(static_cast<std::size_t>(n));
        for (std::size_t m = 0; m < nFunc; ++m) {
            for (std::size_t r = 0; r < nCR; ++r) {
                double v = controlDerivatives[m * nCR + r];
                if (!std::isfinite(v)) {
                    logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
                        << "vdf_du_" << n << "[" << m << "] = " << v << "\n";
                    v = 0.0;
                }
                if (m >= 1 && std::fabs(v) <= 1e-10) v = 0.0;
                if (s.optimizationType == OptimizationSettings::kProductionOptimization) {
                    const int k = valueOfScheduleStep(problem->controls[r], g);
                    if (k < 0) continue;
                    const std::size_t column = offsets[r] + static_cast<std::size_t>(k);
                    gradient[m * nControls + column] += v;
                    if (m == 0 && v < 0.0) negativeParts[column] += v;
                } else {
                    gradient[m * nCR + r] += v;
                }
            }
        }
    };

    // The transposed Jacobians of the steps do not depend on the
    // multipliers: a linear system that holds several factorizations gets
    // the Jacobians of up to one step per thread, factorizes them together
    // and then solves them one after the other, from the last step back.
    // The replays themselves stay one after the other (they share the
    // model), and so do the solves (each needs the multipliers of the one
    // before).  Held factorizations are memory: at most one per thread,
    // and together at most a quarter of the machine's memory (the first
    // batch is one step, whose factorization gives the size).  With reused
    // factors nothing is factorized together: a batch of
    // kReusedFactorWindow steps lets the solver renew its reference from a
    // step ahead.  A batch ends at an input region's boundary, where the
    // replay reads the input again and the unknowns may change.
    const bool library = adjointContext->transposedSolverReady;
    LinearSystem& system = derivativeModel(*controller).linearSystem();
    const bool holding = !library && system.holdsSystems();
    if (holding) system.reuseHeldFactorizations(!exactTransposedSolves);
    // With reused factors the held matrices are not factorized together:
    // the batch is the renewal's look-ahead (SuperLU::kRenewalAhead), the
    // same for every thread count and limit, so that the same steps give
    // the same bits.
    const std::size_t held = !holding || exactTransposedSolves
                                 ? static_cast<std::size_t>(std::max(1, heldStepLimit > 0 ? heldStepLimit : threadCount))
                                 : kReusedFactorWindow;
    const double memoryBudget = 0.25 * static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                                static_cast<double>(sysconf(_SC_PAGESIZE));
    const auto batchSize = [&]() -> std::size_t {
        if (!holding) return 1;
        if (!exactTransposedSolves) return held;
        const double bytes = system.heldFactorBytes();
        if (bytes <= 0.0) return 1;
        return std::min(held, static_cast<std::size_t>(std::max(1.0, std::floor(memoryBudget / bytes))));
    };
    if (window_.size() < held) window_.resize(held);

    const FluxRoute route = denseFluxReplay ? replayFluxRoute(*problem) : FluxRoute::kAutomaticDifferentiation;
    // Every step of the sweep reads the results file of the last simulation:
    // it is opened once for the whole sweep.
    std::optional<H5ReadSession> keptOpen;
    if (problem->reportStepCount > 0) keptOpen.emplace(s.resultsFileName);
    for (int n = problem->reportStepCount - 1; n >= 0;) {
        std::size_t count = 0;
        const std::size_t window = batchSize();
        const int region = problem->intervalScheduleStep.at(static_cast<std::size_t>(n));
        while (count < window && n >= 0 && problem->intervalScheduleStep.at(static_cast<std::size_t>(n)) == region) {
            {
                GradientTimer timer(s.assembleJacobianTicks);
                loadEquationsForTimestep(*problem, n, route);
                if (derivativeModel(*controller).replayedFluxRoute() == FluxRoute::kDenseWhereAllowed) ++denseReplays;
            }
            captureStep(n, window_[count], holding ? static_cast<int>(count) : -1);
            ++count;
            --n;
        }
        if (holding) {
            GradientTimer timer(s.solveAdjointTicks);
            system.factorizeHeldSystems();
        }
        for (std::size_t k = 0; k < count; ++k) {
            ReplayedStep& step = window_[k];
            finishStep(step, multipliers);
            GradientTimer timer(s.assembleGradientTicks);
            addToGradient(step.step, step.controlDerivatives);
        }
    }

    keptOpen.reset();
    heldSolves = system.heldSolveCounts();

    if (s.bangBang) spreadBangBangGradient(gradient, negativeParts);
    if (s.outputGradient) writeGradient(gradient.data(), static_cast<int>(nControls));
    logger.channel(1) << timingReport() << std::endl;
    if (!s.checkDerivatives && !s.useRegularization) controller->resetForNewRun();
}

void GradientEvaluator::captureStep(int n, ReplayedStep& step, int slot)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    Logger& logger = Logger::instance();
    StepReplayModel& model = derivativeModel(*controller);
    const std::size_t nFunc = rowCount();
    const std::size_t nCR = problem->controls.size();
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    step.step = n;
    step.slot = slot;
    {
        GradientTimer timer(s.setupAdjointTicks);
        objectives->derivativesByState(n, derivativeMode(), step.rhs);
        step.rows = step.rhs.size() / nFunc;
        for (std::size_t k = 0; k < step.rhs.size(); ++k) {
            step.rhs[k] = -step.rhs[k];
            if (std::isfinite(step.rhs[k])) continue;
            logger.channel(3) << "vdf_dx[" << k << "] = " << step.rhs[k] << "\n";
            step.rhs[k] = 0.0;
        }
        model.accumulationDerivatives(step.accumulation);
        adjointContext->eliminateWellsFromJacobian();
        objectives->derivativesByControls(n, derivativeMode(), step.controlDerivatives);
        // The wells' right-hand sides hold -dF/dx only (the coupling adds to
        // cell rows): their elimination does not wait for the multipliers.
        adjointContext->eliminateWellsFromRightHandSides(n, static_cast<int>(nFunc), step.rhs,
                                                         step.controlDerivatives);
    }
    if (slot >= 0) {
        GradientTimer timer(s.solveAdjointTicks);
        derivativeModel(*controller).linearSystem().holdSystem(slot, static_cast<int>(nFunc), model.residual());
    }

    GradientTimer timer(s.assembleGradientTicks);
    step.product.clear();
    if (s.gradientByAD) {
        const ovrix::ADvector_T& residual = model.residual();
        for (std::size_t r = 0; r < nCR; ++r) {
            const ControlParameter& c = problem->controls[r];
            if (!c.actsAtStep || c.adIndex < 0) continue;
            const std::uint64_t p = static_cast<std::uint64_t>(c.adIndex);
            for (int cell : c.cells)
                for (std::size_t o = 0; o < nv; ++o) {
                    const std::size_t row = static_cast<std::size_t>(cell) * nv + o;
                    const double d = sortedDerivative(residual[row], p);
                    if (d != 0.0) step.product.push_back({r, row, d});
                }
        }
    } else {
        // One perturbed assembly per tracked control serves every gradient
        // row.
        residualQuotientsByControls(
            n, [&](std::size_t r, std::size_t row, double d) { step.product.push_back({r, row, d}); });
    }
}

bool GradientEvaluator::finishStep(ReplayedStep& step, std::vector<double>& multipliers)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    Logger& logger = Logger::instance();
    StepReplayModel& model = derivativeModel(*controller);
    const std::size_t nFunc = rowCount();
    const std::size_t nCR = problem->controls.size();
    const std::size_t nb = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const std::size_t cellRows = nb * nv;
    const std::size_t rows = step.rows;
    std::vector<double>& rhs = step.rhs;
    const int n = step.step;
    {
        GradientTimer timer(s.setupAdjointTicks);
        // Coupling with the following step through the cells' component
        // amounts (the right-hand sides are already negated).
        const AccumulationBlocks& a = step.accumulation;
        const std::size_t nc = static_cast<std::size_t>(a.components);
        // Every cell writes its own rows.
#pragma omp parallel for schedule(static) if (nb >= static_cast<std::size_t>(kParallelLoopThreshold))
        for (std::size_t i = 0; i < nb; ++i) {
            const std::size_t count = static_cast<std::size_t>(a.unknownCounts[i]);
            for (std::size_t k = 0; k < nc; ++k) {
                const double* amount = &a.values[(i * nc + k) * nv];
                const std::size_t e = static_cast<std::size_t>(a.equationOfComponent[k]);
                for (std::size_t l = 0; l < count; ++l) {
                    const double d = amount[l];
                    if (d == 0.0) continue;
                    for (std::size_t m = 0; m < nFunc; ++m)
                        rhs[m * rows + i * nv + l] -= d * multipliers[m * cellRows + i * nv + e];
                }
            }
        }
        for (std::size_t m = 0; m < nFunc; ++m)
            for (std::size_t k = 0; k < cellRows; ++k) {
                double& b = rhs[m * rows + k];
                if (std::isfinite(b)) continue;
                logger.channel(3) << "vdf_dx[" << m * rows + k << "] = " << b << "\n";
                b = 0.0;
            }
    }

    std::string failure;
    // What the multipliers of a failed solve are.
    const char* kept = "zero";
    {
        GradientTimer timer(s.solveAdjointTicks);
        if (adjointContext->transposedSolverReady) {
            // The library solves for the cell rows only: the well rows are
            // eliminated and their right-hand sides are 0.
            cellRhs_.resize(nFunc * cellRows);
            solution_.assign(nFunc * cellRows, 0.0);
            for (std::size_t m = 0; m < nFunc; ++m)
                std::copy_n(rhs.begin() + static_cast<std::ptrdiff_t>(m * rows), cellRows,
                            cellRhs_.begin() + static_cast<std::ptrdiff_t>(m * cellRows));
            const schur::SchurSolveStatus& status =
                adjointContext->solveWithLibrary(static_cast<int>(nFunc), cellRhs_.data(), solution_.data());
            if (!status.solved()) failure = describeLibrarySolveFailure(status);
            // The multipliers are what the library returned: a Krylov solve
            // that stopped short of its tolerance leaves its last iterate
            // (near the answer, far nearer than 0), the other failures leave
            // zeros.
            if (status.outcome == schur::SchurSolveOutcome::kInnerSolverNotConverged)
                kept = "the last iterate of the Krylov solve";
            std::copy_n(solution_.begin(), nFunc * cellRows, multipliers.begin());
        } else {
            LinearSystem& system = model.linearSystem();
            const double* x = nullptr;
            int status = kLinearSolveSuccess;
            if (step.slot >= 0) {
                solution_.resize(nFunc * std::max(rows, static_cast<std::size_t>(std::max(system.nUnknowns, 0))));
                status = system.solveHeldSystem(step.slot, rhs.data(), solution_.data());
                x = solution_.data();
            } else {
                status = system.factorize(static_cast<int>(nFunc), model.residual(), rhs.data());
                int iterations = 0;
                if (status == kLinearSolveSuccess) status = system.solve(iterations);
                x = system.solution.data();
            }
            if (status != kLinearSolveSuccess) failure = "linear solver status " + std::to_string(status);
            const std::size_t available = step.slot >= 0 ? solution_.size() : system.solution.size();
            for (std::size_t m = 0; m < nFunc; ++m)
                for (std::size_t k = 0; k < cellRows; ++k) {
                    const std::size_t at = m * rows + k;
                    multipliers[m * cellRows + k] = failure.empty() && at < available ? x[at] : 0.0;
                }
        }
        if (!failure.empty()) {
            ++failedSolves;
            logger.channel(kErrorLevel) << "-- adjoint: the transposed solve of step " << n << " failed (" << failure
                                        << "); its multipliers are " << kept << "\n";
        }
    }

    GradientTimer productTimer(s.assembleGradientTicks);
    for (const ReplayedStep::ProductEntry& e : step.product)
        for (std::size_t m = 0; m < nFunc; ++m)
            step.controlDerivatives[m * nCR + e.record] += e.derivative * multipliers[m * cellRows + e.row];
    return failure.empty();
}

void GradientEvaluator::residualQuotientsByControls(int n,
                                                    const std::function<void(std::size_t, std::size_t, double)>& visit)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    StepReplayModel& model = derivativeModel(*controller);
    const ovrix::ADvector_T& residual = model.residual();
    const double h = s.perturbationMin;
    // The step replayed for step n, as the replay assembled it.
    const double dt = problem->intervalLengths.at(static_cast<std::size_t>(n));
    const std::size_t nCR = problem->controls.size();
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const bool permFirst = !problem->controls.empty() && problem->controls.front().kind == kControlPERM;
    const auto assemble = [&] {
        model.restoreStoredWellStates();
        if (permFirst) updateTransmissibilityFromControls(*problem);
        model.assembleStep(dt);
        adjointContext->eliminateWellsFromJacobian();
    };

    assemble();
    baseResidual_.resize(residual.size());
    for (std::size_t k = 0; k < baseResidual_.size(); ++k) baseResidual_[k] = residual[k].value;
    for (std::size_t r = 0; r < nCR; ++r) {
        ControlParameter& c = problem->controls[r];
        if (!c.actsAtStep || c.targetValue == nullptr) continue;
        const double old = *c.targetValue;
        // A zero value takes the absolute step: h times 0 would divide by 0.
        const double delta = old == 0.0 ? h : h * old;
        *c.targetValue = old + delta;
        model.restoreStoredWellStates();
        if (c.kind == kControlPERM) updateTransmissibilityFromControls(*problem);
        model.assembleStep(dt);
        adjointContext->eliminateWellsFromJacobian();
        for (int cell : c.cells)
            for (std::size_t o = 0; o < nv; ++o) {
                const std::size_t row = static_cast<std::size_t>(cell) * nv + o;
                visit(r, row, (residual[row].value - baseResidual_[row]) / delta);
            }
        *c.targetValue = old;
    }
    assemble();
}

void GradientEvaluator::spreadBangBangGradient(std::vector<double>& gradient,
                                               const std::vector<double>& negativeParts) const
{
    const std::size_t nControls = controlCount();
    const std::vector<double> copy(gradient.begin(), gradient.begin() + static_cast<std::ptrdiff_t>(nControls));
    const auto oneSigned = [&](std::size_t j) { return negativeParts[j] * (copy[j] - negativeParts[j]) == 0.0; };
    std::size_t offset = 0;
    for (const ControlParameter& c : problem->controls) {
        if (c.scheduleStepsOfStep.empty() || c.scheduleStepsOfStep.front().empty() ||
            c.scheduleStepsOfStep.back().empty()) {
            offset += c.values.size();
            continue;
        }
        const int first = c.scheduleStepsOfStep.front().front();
        const int last = c.scheduleStepsOfStep.back().back();
        const auto spread = [&](std::size_t j, int t) {
            const int k2 = valueOfScheduleStep(c, t);
            if (k2 < 0) return true;
            const std::size_t j2 = offset + static_cast<std::size_t>(k2);
            const double product = copy[j] * copy[j2];
            if (std::isnan(product) || product <= 0.0 || !oneSigned(j2)) return false;
            gradient[j] += copy[j2];
            return true;
        };
        for (int step = first; step <= last; ++step) {
            const int k = valueOfScheduleStep(c, step);
            if (k < 0) continue;
            const std::size_t j = offset + static_cast<std::size_t>(k);
            if (!oneSigned(j)) continue;
            for (int t = step + 1; t <= last && spread(j, t); ++t) {
            }
            for (int t = step - 1; t >= first && spread(j, t); --t) {
            }
        }
        offset += c.values.size();
    }
}
