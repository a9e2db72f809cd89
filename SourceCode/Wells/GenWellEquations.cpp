// The multisegment well's property evaluation (nodes, perforations, head
// stream, phase rates, connection drops), its equations (perforated cells,
// nodes, connections) and its Newton update.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Fluids/Fluid.h"
#include "Layout/PhaseIndices.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Wells/GenWell.h"

namespace {

using L = CellPropertyLayout;
using ovrix::ADscalar;

// Flux magnitude (times dt) from which a node row has a scale.
constexpr double kFluxScale = 1e-12;
// Scale below which a node's component row carries no information.
constexpr double kNoScale = 1e-12;
// Scale of a shut well's head equation (rate zero), in the connection
// rate's unit: m3 per day at the node's conditions.
constexpr double kShutRateScale = 1.0;

}  // namespace

double GenWell::perforationDrawdown(int perforation) const
{
    const auto k = static_cast<std::size_t>(perforation);
    const auto node = static_cast<std::size_t>(perforationBlocks.at(k));
    const double cellPressure = cellRow(perforationCells.at(k))[L::PRES].value;
    const double nodePressure = nodeRow(static_cast<int>(node))[L::PRES].value;
    return cellPressure - nodePressure - perforationHeads.at(k) * nodes.at(node)->mixtureDensity.value;
}

void GenWell::computePerforationTerms()
{
    const int np = GlobalCounts::np;
    resetFlowAccumulators();
    for (int k = 0; k < perforationCount; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        ADscalar* cell = cellRow(perforationCells[kk]);
        const auto n = static_cast<std::size_t>(perforationBlocks[kk]);
        ADscalar* node = nodeRows[n];
        drawdownWork_ = cell[L::PRES] - node[L::PRES] - nodes[n]->mixtureDensity * perforationHeads[kk];
        const ADscalar* upstream = cell;
        if (drawdownWork_.value < 0.0) {
            // Injected fluid leaves with the node's phase fractions and the
            // cell's total mobility.
            mobilityWork_ = 0.0;
            for (int p = 0; p < np; ++p) mobilityWork_ += cell[L::MOBILITY + p];
            for (int p = 0; p < np; ++p) node[L::MOBILITY + p] = node[L::SAT + p] * mobilityWork_;
            upstream = node;
        }
        computePerforationFlows(drawdownWork_, upstream, k);
    }
}

void GenWell::computePerforationHeat()
{
    if (thermalProperties() == nullptr) return;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::vector<int>& perforations = nodePerforations[i];
        if (perforations.empty()) continue;
        const WellNode& node = *nodes[i];
        const ADscalar& temperature = nodeRows[i][L::TEMP];
        const double coefficient = node.heatCoefficient();
        if (perforations.size() == 1) {
            perforationHeat[static_cast<std::size_t>(perforations[0])] = node.heatExchange;
            continue;
        }
        // Each cell gives up the heat of its own temperature difference,
        // weighted by its share of the pore volume: the shares add up to
        // the node's gain against the pore-volume weighted temperature.
        poreVolumeWork_ = 0.0;
        for (int k : perforations) poreVolumeWork_ += cellRow(perforationCells[static_cast<std::size_t>(k)])[L::PV];
        for (int k : perforations) {
            const ADscalar* cell = cellRow(perforationCells[static_cast<std::size_t>(k)]);
            perforationHeat[static_cast<std::size_t>(k)] =
                cell[L::PV] * (temperature - cell[L::TEMP]) * coefficient / poreVolumeWork_;
        }
    }
}

void GenWell::computeProperties()
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const int oil = oilPhaseIndex;
    bindRows();

    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i]->computeProperties(nodeRows[i], blockStatus[i]);
    computePerforationTerms();
    computePerforationHeat();

    // The well stream: what the head connections carry out of the network.
    ovrix::ADvector_T& stream = standardConditionRow;
    for (int c = 0; c < nc; ++c) stream[static_cast<std::size_t>(L::ZC + c)] = 0.0;
    for (WellConnection* j : connections) {
        if (!j->touchesHead()) continue;
        j->computePressureDrop();
        const bool outward = j->headOrientation() > 0.0;
        for (int c = 0; c < nc; ++c) {
            ADscalar& z = stream[static_cast<std::size_t>(L::ZC + c)];
            for (int p = 0; p < np; ++p) {
                if (outward)
                    z += j->flux(p, c);
                else
                    z -= j->flux(p, c);
            }
        }
    }
    totalStreamRate = 0.0;
    for (int c = 0; c < nc; ++c) totalStreamRate += stream[static_cast<std::size_t>(L::ZC + c)];

    if (SimulatorData::instance().wellOptions.wellRateUseSTC) {
        for (int c = 0; c < nc; ++c) {
            ADscalar& z = stream[static_cast<std::size_t>(L::ZC + c)];
            if (totalStreamRate.value == 0.0)
                z = 1.0 / nc;
            else
                z = z / totalStreamRate;
        }
        for (int k = 0; k < np * nc; ++k) stream[static_cast<std::size_t>(L::XCP + k)].clearDerivatives();
        fluid->wellFlash(&stream[0], streamFlashIndex, streamPhaseStatus);
        for (int p = 0; p < np; ++p)
            phaseRatesAtSC[static_cast<std::size_t>(p)] = totalStreamRate * stream[static_cast<std::size_t>(L::NU + p)] /
                                                          stream[static_cast<std::size_t>(L::DENSITY + p)];
    } else {
        // Volumes at the conditions of the nodes next to the head.
        for (int p = 0; p < np; ++p) phaseRatesAtSC[static_cast<std::size_t>(p)] = 0.0;
        double oilDensity = 0.0;
        int headConnections = 0;
        for (WellConnection* j : connections) {
            if (!j->touchesHead()) continue;
            const bool outward = j->headOrientation() > 0.0;
            for (int p = 0; p < np; ++p) {
                ADscalar& rate = phaseRatesAtSC[static_cast<std::size_t>(p)];
                if (outward)
                    rate += j->row[L::QP + p];
                else
                    rate -= j->row[L::QP + p];
            }
            const int nodeEnd = j->from < 0 ? 1 : 0;
            if (oil >= 0 && j->endIndex(nodeEnd) >= 0) oilDensity += j->endRow(nodeEnd)[L::MASS_DENSITY + oil].value;
            ++headConnections;
        }
        if (oil >= 0 && headConnections > 0)
            stream[static_cast<std::size_t>(L::MASS_DENSITY + oil)].value = oilDensity / headConnections;
        const int controlled = phaseOfRateType(activeControl->type);
        if (controlled >= 0) {
            stream[static_cast<std::size_t>(L::NU + controlled)] = 1.0;
            stream[static_cast<std::size_t>(L::DENSITY + controlled)] = 1.0;
        }
    }
    if (oil >= 0 && oilReferenceDensity < 700.0)
        oilReferenceDensity = stream[static_cast<std::size_t>(L::MASS_DENSITY + oil)].value;
    // The rates in the BHP: this evaluation's head stream split per mole
    // (its phase rates over its molar rate) times the perforations' total
    // flow, linear in the BHP.  Taken after the rates are formed: rates left
    // from the previous iteration over this sweep's flow, or a head rate
    // that the network has not yet brought to the perforations' flow, make
    // the control checks flip between a rate control and the BHP.
    computeRateLinearization(totalStreamRate.value);

    for (WellConnection* j : connections)
        if (!j->touchesHead()) j->computePressureDrop();
}

void GenWell::computeEquations(ADvariableVector& residual, double* residualScale, double dt, const double*)
{
    const int E = GlobalCounts::equationsPerCell;
    const int V = GlobalCounts::unknownsPerCell;
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    const std::size_t u0 = static_cast<std::size_t>(firstUnknown);
    const bool thermal = thermalProperties() != nullptr;
    bindRows();
    auto nodeRowAt = [u0, V](int node, int e) {
        return u0 + static_cast<std::size_t>(node) * static_cast<std::size_t>(V) + static_cast<std::size_t>(e);
    };

    // The perforated cells lose what their perforations carry into the
    // well (and, in thermal runs, the heat their nodes gain from them).
    for (int k = 0; k < perforationCount; ++k) {
        for (int e = 0; e < E; ++e) {
            const std::size_t at = static_cast<std::size_t>(k) * static_cast<std::size_t>(E) + static_cast<std::size_t>(e);
            perforationCellTerms[at] = perforationComponentFlows[at] * dt;
        }
        if (thermal)
            perforationCellTerms[static_cast<std::size_t>(k) * static_cast<std::size_t>(E) + static_cast<std::size_t>(nc)] +=
                perforationHeat[static_cast<std::size_t>(k)] * dt;
    }

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::size_t first = nodeRowAt(static_cast<int>(i), 0);
        nodes[i]->computeLocalTerms(&residual[first], residualScale + first, dt);
    }

    for (int k = 0; k < perforationCount; ++k) {
        const int n = perforationBlocks[static_cast<std::size_t>(k)];
        for (int e = 0; e < E; ++e)
            residual[nodeRowAt(n, equationMap[e])] +=
                perforationComponentFlows[static_cast<std::size_t>(k) * static_cast<std::size_t>(E) +
                                          static_cast<std::size_t>(e)] *
                dt;
    }

    for (WellConnection* j : connections) {
        for (int e = 0; e < E; ++e) {
            fluxWork_ = 0.0;
            for (int p = 0; p < np; ++p) fluxWork_ += j->flux(p, e);
            fluxWork_ *= dt;
            // A node's balance row sums what passes through it: its scale
            // is at least that flux, so that a node holding little beside
            // its throughput is not measured in the round-off of the flows.
            const double passing = std::fabs(fluxWork_.value);
            if (passing > kFluxScale) {
                for (int end : {j->from, j->to}) {
                    if (end < 0) continue;
                    double& scale = residualScale[nodeRowAt(end, equationMap[e])];
                    scale = std::max(scale, passing);
                }
            }
            if (j->from >= 0) residual[nodeRowAt(j->from, equationMap[e])] += fluxWork_;
            if (j->to >= 0) residual[nodeRowAt(j->to, equationMap[e])] -= fluxWork_;
        }
    }

    // A node through which nothing flows and that accumulates nothing keeps
    // its composition instead of leaving an empty row.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (int c = 0; c < nc; ++c) {
            const std::size_t at = nodeRowAt(static_cast<int>(i), equationMap[c]);
            if (residualScale[at] < kNoScale) {
                residual[at] = nodeRows[i][L::ZC + c];
                residual[at].value = 0.0;
            }
        }
    }

    const std::size_t firstConnectionRow = nodeRowAt(blockCount, 0);
    for (std::size_t j = 0; j < connections.size(); ++j) {
        const std::size_t r = firstConnectionRow + j;
        const WellConnection& c = *connections[j];
        if (!c.touchesHead()) {
            c.computeMomentumResidual(residual[r], residualScale[r]);
        } else if (isOpen) {
            assembleControlEquation(residual[r], residualScale[r]);
        } else {
            // A shut well is closed at its head: nothing passes.
            residual[r] = c.row[L::QM];
            residualScale[r] = kShutRateScale;
        }
    }
}

VariableUpdate GenWell::updateVariables(const double* solution)
{
    const int V = GlobalCounts::unknownsPerCell;
    const std::size_t u0 = static_cast<std::size_t>(firstUnknown);
    bindRows();
    const bool applyChop = SimulatorData::instance().controls.nonlinear.nonlinearTreatment != kTreatmentStandard;
    const LevelRecord& level = (*levelRecords)[0];
    VariableUpdate result = VariableUpdate::Unchanged;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (result == VariableUpdate::Failed) return result;
        nodes[i]->updateVariables(solution + u0 + i * static_cast<std::size_t>(V), level, changeStats, applyChop,
                                  blockStatus[i], result);
    }
    if (result == VariableUpdate::Failed) return result;
    const std::size_t first = u0 + nodes.size() * static_cast<std::size_t>(V);
    for (std::size_t j = 0; j < connections.size(); ++j) {
        WellConnection& c = *connections[j];
        // A shut well's head rate is its equation's solution, zero, rather
        // than the linear solver's approximation of it.
        if (!isOpen && c.touchesHead())
            c.row[L::QM].value = 0.0;
        else
            c.updateRate(solution + first + j);
    }
    return result;
}
