// The multisegment well's construction, initialisation (nodes,
// connections, graphs, initial node states and connection rates) and the
// binding of its rows to the model's records.

#include "Wells/GenWell.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "Common/FatalError.h"
#include "Fluids/Fluid.h"
#include "Layout/PhaseIndices.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"

namespace {

using L = CellPropertyLayout;

// Initial BHP guess under a rate control: 10% below (producer) or above
// (injector) the first perforation's cell pressure.
constexpr double kProducerStartFactor = 0.9;
constexpr double kInjectorStartFactor = 1.1;
constexpr double kTolerance = 1e-8;
// Rounds of status, properties and hydrostatic pressure of an initial node.
constexpr int kInitialRounds = 3;
// Smallest flow area an initial rate is split by.
constexpr double kMinimumSplitArea = 1e-8;
// Two depths closer than this are level.
constexpr double kLevelTolerance = 1e-12;

// The drift-flux profile parameter A of a segment flow path.
double profileA(int flowPath)
{
    const std::vector<DfParameterSet>& sets = SimulatorData::instance().wellOptions.dfParameters;
    const std::size_t k = flowPath == SegmentRecord::kAnnulus ? 1 : 0;
    // A missing set counts as profile 1, that is no slip, so such a level connection stays
    // homogeneous instead of failing.
    return k < sets.size() ? sets[k][kProfileA] : 1.0;
}

}  // namespace

// The segment data must not be null, since its node and pair counts size the base class, and it is
// kept by pointer, so it has to outlive the well.
GenWell::GenWell(const std::string& wellName, int sign, const std::vector<int>& cells,
                 const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
                 const std::vector<WellControl>& controlList, const SegmentData* segments,
                 const std::vector<int>& perforationNodes)
    : Well(wellName, sign, kMultisegmentWellModel, static_cast<int>(segments->nodes.size()),
           static_cast<int>(segments->nodePairs.size()), cells, depths, wellIndexValues, controlList),
      segmentData(segments)
{
    totalStreamRate = 0.0;
    perforationBlocks = perforationNodes;
}

GenWell::~GenWell()
{
    for (WellNode* n : nodes) delete n;
    for (WellConnection* c : connections) delete c;
}

double GenWell::gravity() const { return fluid != nullptr ? fluid->gravity : 0.0; }

// The density is floored at 700 kg/m3: 650 gives 0.7, 850 gives 0.85.
double GenWell::oilSpecificGravity() const { return std::max(oilReferenceDensity, 700.0) / 1000.0; }

ovrix::ADscalar* GenWell::cellRow(int cell) const
{
    return &(*levelRecords)[0]
                .variables[static_cast<std::size_t>(cell) * static_cast<std::size_t>(GlobalCounts::propertyCount)];
}

// Rows are raw pointers into the records, so this has to run again whenever the records' storage
// moves. The nodes hold copies of the pointers and are refreshed after the arrays they copy from.
// Without records the old pointers stay.
void GenWell::bindRows()
{
    if (levelRecords == nullptr || levelRecords->empty()) return;
    const std::size_t W = static_cast<std::size_t>(GlobalCounts::propertyCount);
    LevelRecord& level0 = (*levelRecords)[0];
    for (std::size_t i = 0; i < nodeRows.size(); ++i) {
        // Well blocks count on from firstBlock: with firstBlock 1000 and 50 properties a row, node
        // 2 starts at entry 1002 * 50 = 50100.
        const std::size_t block = static_cast<std::size_t>(firstBlock) + i;
        nodeRows[i] = &level0.variables[block * W];
        double* aux = nullptr;
        if (oldValueRecords != nullptr && !oldValueRecords->empty()) {
            LevelBackup& old = (*oldValueRecords)[0];
            // A backup width of 0 means rows as wide as the model's; a node whose old row would
            // reach past the backup's end gets a null pointer.
            const std::size_t width = old.width != 0 ? static_cast<std::size_t>(old.width) : W;
            if ((block + 1) * width <= old.values.size()) aux = old.values.data() + block * width;
        }
        nodeAuxRows[i] = aux;
    }
    if (!connectionRows.empty()) {
        if (levelRecords->size() < 2)
            fatalError("Well " + name + ": the model has no record of the connection rates\n", kExitInternalError);
        LevelRecord& level1 = (*levelRecords)[1];
        std::size_t width = static_cast<std::size_t>(level1.width());
        if (width == 0) width = static_cast<std::size_t>(GlobalCounts::np + 1);
        for (std::size_t j = 0; j < connectionRows.size(); ++j)
            connectionRows[j] = &level1.variables[(static_cast<std::size_t>(firstConnection) + j) * width];
    }
    for (WellNode* n : nodes) {
        n->row = nodeRows[static_cast<std::size_t>(n->index)];
        n->auxRow = nodeAuxRows[static_cast<std::size_t>(n->index)];
    }
    for (WellConnection* c : connections) c->bindRows();
}

// Works the address out anew instead of reading the stored pointer, and ends the run when the well
// has no rows yet.
ovrix::ADscalar* GenWell::nodeRow(int node) const
{
    if (levelRecords == nullptr || levelRecords->empty() || nodeRows.empty())
        fatalError("Well " + name + ": the BHP is used before the well is initialised\n", kExitInternalError);
    const std::size_t block = static_cast<std::size_t>(firstBlock) + static_cast<std::size_t>(node);
    return &(*levelRecords)[0].variables[block * static_cast<std::size_t>(GlobalCounts::propertyCount)];
}

// The BHP is the pressure of node 0, so writing it through bhpVariable changes that node's state.
const ovrix::ADscalar& GenWell::bhp() const { return nodeRow(0)[L::PRES]; }

ovrix::ADscalar& GenWell::bhpVariable() { return nodeRow(0)[L::PRES]; }

// The order matters: the base class takes over the records and the fluid, then rows are bound,
// nodes built, connections chosen from the nodes' depths, perforations assigned, geometry computed
// and graphs built; the initial states come last because they build on these. A restart skips them
// and keeps the values in the records.
void GenWell::initialize(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                         std::vector<LevelBackup>* oldValues, NonlinearFormulation* model, const Fluid& threadFluid,
                         bool fromRestart)
{
    const std::size_t N = static_cast<std::size_t>(blockCount);
    const std::size_t C = static_cast<std::size_t>(connectionCount);
    const std::size_t W = static_cast<std::size_t>(GlobalCounts::propertyCount);

    // Slots of the fluid copy: one per node, the head, the well stream.
    flashPointCount = blockCount + 2;
    Well::initialize(firstBlockIndex, firstConnectionIndex, levels, oldValues, model, threadFluid, fromRestart);
    equationsPerBlock = GlobalCounts::equationsPerCell;
    unknownsPerBlock = GlobalCounts::unknownsPerCell;
    unknownsPerConnection = 1;
    oilReferenceDensity = 700.0;
    headRow.resize(W);
    for (std::size_t k = 0; k < W; ++k) headRow[k] = 0.0;
    perforationHeat.resize(static_cast<std::size_t>(perforationCount));

    nodeRows.assign(N, nullptr);
    nodeAuxRows.assign(N, nullptr);
    connectionRows.assign(C, nullptr);
    bindRows();

    for (WellNode* n : nodes) delete n;
    nodes.clear();
    for (std::size_t i = 0; i < N; ++i) nodes.push_back(new WellNode(this, &segmentData->nodes[i], static_cast<int>(i)));

    for (WellConnection* c : connections) delete c;
    connections.clear();
    for (std::size_t j = 0; j < C; ++j) {
        const std::pair<int, int> ends = segmentData->nodePairs[j];
        const int f = ends.first;
        const int t = ends.second;
        // The drift-flux model splits the liquid into oil and water: a fluid
        // without an oil phase keeps the homogeneous model.
        bool homogeneous =
            segmentData->flowModel == SegmentData::kHomogeneousFlow || f < 0 || t < 0 || oilPhaseIndex < 0;
        if (!homogeneous) {
            // A level connection between nodes whose profile parameter is 1
            // has no slip: it keeps the homogeneous model.
            const WellNode& a = *nodes[static_cast<std::size_t>(f)];
            const WellNode& b = *nodes[static_cast<std::size_t>(t)];
            homogeneous = std::fabs(a.depth() - b.depth()) < kLevelTolerance &&
                          std::fabs(profileA(a.kind()) - 1.0) < kLevelTolerance &&
                          std::fabs(profileA(b.kind()) - 1.0) < kLevelTolerance;
        }
        if (homogeneous)
            connections.push_back(new WellConnection(*this, ends, static_cast<int>(j)));
        else
            connections.push_back(new DriftFluxConnection(*this, ends, static_cast<int>(j)));
    }
    // The second binding reaches the nodes and connections just built, which the first could not.
    bindRows();

    // The first control in the list starts active, so the list must not be empty.
    setActiveControl(&controls.front(), true);

    nodePerforations.assign(N, {});
    perforationHeads.assign(static_cast<std::size_t>(perforationCount), 0.0);
    const double g = gravity();
    for (int k = 0; k < perforationCount; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const int n = perforationBlocks.at(kk);
        if (n < 0 || static_cast<std::size_t>(n) >= N)
            fatalError("Well " + name + ": perforation " + std::to_string(k) + " feeds segment " +
                           std::to_string(n + 1) + " of " + std::to_string(N) + ". Exit...\n",
                       kExitInputError);
        // A pressure head per unit density: a perforation 5 m below its node gives 5 * g, which at
        // g = 9.8e-5 and 1000 kg/m3 is 0.49 bar.
        perforationHeads[kk] = (perforationDepths.at(kk) - nodes[static_cast<std::size_t>(n)]->depth()) * g;
        nodePerforations[static_cast<std::size_t>(n)].push_back(k);
    }

    for (WellNode* n : nodes) {
        // The test below is written as not greater than zero so that a NaN diameter stops the run
        // as well.
        n->computeGeometry();
        // A segment that no WELSEGS row described has no pipe: its flow area
        // and the friction's divisions would not be defined.
        if (!(n->hydraulicDiameter > 0.0))
            fatalError("Well " + name + ": segment " + std::to_string(n->index + 1) +
                           " has no positive flow diameter (WELSEGS). Exit...\n",
                       kExitInputError);
    }
    buildConnections();
    buildConnectionGraph();

    workList_.reserve(N);
    degree_.assign(N, 0);
    visited_.assign(C, 0);

    if (!fromRestart) initializeNodeStates();
}

// Records the connection-to-block and connection-to-cell couplings as parallel arrays, where entry
// i of one belongs to entry i of the other, and the block neighbours as a graph. An end at the
// head has no block and is left out. nodePerforations must be filled before the call.
void GenWell::buildConnections()
{
    const bool acceleration = segmentData->pressureDropFlag1 == SegmentData::kAccelerationPressureDrop;
    connectionEndBlocks.clear();
    connectionEndConnections.clear();
    couplingCells.clear();
    couplingConnections.clear();
    // The set drops repeats when two connections join the same nodes; both directions go in, so
    // the graph is symmetric.
    std::set<std::pair<int, int>> neighbours;
    for (int j = 0; j < connectionCount; ++j) {
        const auto [f, t] = segmentData->nodePairs[static_cast<std::size_t>(j)];
        for (int end : {f, t}) {
            if (end < 0) continue;
            connectionEndBlocks.push_back(end);
            connectionEndConnections.push_back(j);
            // The acceleration drop reads the perforation inflows of the
            // connection's ends: their cells couple with its equation.
            if (acceleration) {
                for (int k : nodePerforations[static_cast<std::size_t>(end)]) {
                    couplingCells.push_back(perforationCells[static_cast<std::size_t>(k)]);
                    couplingConnections.push_back(j);
                }
            }
        }
        if (f >= 0 && t >= 0) {
            neighbours.insert({f, t});
            neighbours.insert({t, f});
        }
    }
    delete blockGraph;
    blockGraph = new ConnectionGraph();
    blockGraph->build(blockCount, std::vector<std::pair<int, int>>(neighbours.begin(), neighbours.end()));
}

// The neighbour list is empty: a connection's momentum residual reads its own drops and end rows,
// not another connection's rate.
void GenWell::buildConnectionGraph()
{
    delete connectionGraph;
    connectionGraph = new ConnectionGraph();
    connectionGraph->build(connectionCount, {});
}

// Starts from averages of the perforated cells, sets a BHP, then brings each node to hydrostatic
// pressure with its own density, and finishes with the connection rates. It needs at least one
// perforation, since the averages divide by their number and the BHP guess reads the first.
void GenWell::initializeNodeStates()
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const std::size_t W = static_cast<std::size_t>(GlobalCounts::propertyCount);
    const double P = perforationCount;
    const double g = gravity();
    const bool producer = wellSign == kProducerSign;

    // Mobility-weighted averages of the perforated cells.
    double temperatureSum = 0.0;
    double densitySum = 0.0;
    std::vector<double> saturation(static_cast<std::size_t>(np), 0.0);
    std::vector<double> composition(static_cast<std::size_t>(nc), 0.0);
    for (int k = 0; k < perforationCount; ++k) {
        const ovrix::ADscalar* c = cellRow(perforationCells[static_cast<std::size_t>(k)]);
        temperatureSum += c[L::TEMP].value;
        double lambda = 0.0;
        double moles = 0.0;
        for (int p = 0; p < np; ++p) {
            lambda += c[L::MOBILITY + p].value;
            for (int i = 0; i < nc; ++i)
                moles += c[L::MOBILITY + p].value * c[L::DENSITY + p].value * c[L::XCP + p * nc + i].value;
        }
        for (int p = 0; p < np; ++p) {
            // Mobilities of 3 and 1 give fractions 0.75 and 0.25; a cell where nothing flows adds
            // 0 rather than dividing by zero.
            const double fraction = lambda != 0.0 ? c[L::MOBILITY + p].value / lambda : 0.0;
            saturation[static_cast<std::size_t>(p)] += fraction;
            densitySum += fraction * c[L::MASS_DENSITY + p].value;
            for (int i = 0; i < nc; ++i)
                if (moles != 0.0)
                    composition[static_cast<std::size_t>(i)] +=
                        c[L::MOBILITY + p].value * c[L::DENSITY + p].value * c[L::XCP + p * nc + i].value / moles;
        }
    }
    const double rho = densitySum / P;
    for (double& s : saturation) s /= P;

    double temperature = temperatureSum / P;
    // An injector's wellbore holds the injected fluid, so temperature and composition come from
    // the control. For black and dead oil the composition entries also serve as the phase
    // saturations.
    if (!producer) {
        temperature = activeControl->injectionTemperature;
        for (int i = 0; i < nc; ++i)
            composition[static_cast<std::size_t>(i)] = activeControl->injectionComposition[static_cast<std::size_t>(i)];
        if (fluid->typeTag == FluidTypeTag::BlackOil || fluid->typeTag == FluidTypeTag::DeadOil) {
            for (int p = 0; p < np && static_cast<std::size_t>(p) < activeControl->injectionComposition.size(); ++p)
                saturation[static_cast<std::size_t>(p)] = activeControl->injectionComposition[static_cast<std::size_t>(p)];
        }
    } else {
        // The division belongs to the producer alone, as the injector's composition is taken over
        // as given.
        for (double& z : composition) z /= P;
    }

    // The BHP: the control's target, or a guess from the first perforation;
    // a shut well is closed with its wellbore at the first perforation's
    // cell pressure.
    ovrix::ADscalar& bhpValue = bhpVariable();
    if (activeControl->type != kBhpControl) {
        const double cellPressure = cellRow(perforationCells[0])[L::PRES].value;
        const double depthDifference =
            nodes[0]->depth() - nodes[static_cast<std::size_t>(perforationBlocks[0])]->depth();
        // Carries the pressure from the first perforation's node to node 0: with node 0 at 2000 m,
        // the perforation's node at 2050 m, 800 kg/m3 and g = 9.8e-5 the head is -3.92 bar.
        const double head = rho * g * depthDifference;
        double b = cellPressure + head;
        if (isOpen) {
            b = (producer ? kProducerStartFactor : kInjectorStartFactor) * cellPressure + head;
            const double limit = activeControl->bhp.value;
            // A guess on the wrong side of the limit moves halfway between the limit and the
            // no-flow pressure. For a producer with cell pressure 200, head -3.92 and limit 190,
            // the guess 176.08 becomes (190 + 196.08) / 2 = 193.04.
            if ((producer && b - limit < kTolerance) || (!producer && b - limit > -kTolerance))
                b = (limit + cellPressure + head) / 2.0;
        }
        bhpValue.value = b;
    }
    const double B = bhpValue.value;
    const double depth0 = nodes[0]->depth();

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        WellNode& node = *nodes[i];
        ovrix::ADscalar* nodeRow = nodeRows[i];
        ovrix::ADscalar* scratch = &headRow[0];
        // headRow serves as scratch. Plain values are copied in and, at the end, back, so the
        // derivatives in the node's row are left alone.
        for (std::size_t k = 0; k < W; ++k) scratch[k] = nodeRow[k].value;
        scratch[L::PRES] = B + rho * g * (node.depth() - depth0);
        scratch[L::TEMP] = temperature;
        for (int c = 0; c < nc; ++c) scratch[L::ZC + c] = composition[static_cast<std::size_t>(c)];
        for (int p = 0; p < np; ++p) {
            scratch[L::SAT + p] = saturation[static_cast<std::size_t>(p)];
            scratch[L::PC + p] = 0.0;
        }
        int& status = blockStatus[i];
        formulation->initializeCell(scratch, static_cast<int>(i), &status, fluid);
        // Pressure sets the density and density the pressure, so they are repeated a fixed number
        // of times, without a convergence test. The status comes before the properties, which are
        // computed for it.
        for (int round = 0; round < kInitialRounds; ++round) {
            formulation->updatePhaseStatus(scratch, static_cast<int>(i), &status, fluid, false);
            node.computeProperties(scratch, status);
            scratch[L::PRES].value = B + node.mixtureDensity.value * g * (node.depth() - depth0);
        }
        for (std::size_t k = 0; k < W; ++k) nodeRow[k].value = scratch[k].value;
    }

    // The perforation terms come first, since the connection rates are built from the perforation
    // flows.
    computePerforationTerms();
    initializeConnectionRates();
}

// Balances one node after the other: its perforation inflow plus the rates already set is handed
// to its connections that are still open, in proportion to flow area. A connection is set once, by
// the first of its ends to be reached.
void GenWell::initializeConnectionRates()
{
    const int np = GlobalCounts::np;
    const std::size_t N = nodes.size();
    if (N == 0) return;
    std::fill(degree_.begin(), degree_.end(), 0);
    for (const WellConnection* c : connections) {
        if (c->from >= 0) ++degree_[static_cast<std::size_t>(c->from)];
        if (c->to >= 0) ++degree_[static_cast<std::size_t>(c->to)];
    }
    // The sweep starts at the ends of the network and walks towards the
    // head; each node enters the list once.
    workList_.clear();
    std::vector<char> listed(N, 0);
    for (std::size_t n = 0; n < N; ++n) {
        // Degree 1 marks a node with a single connection; one to the head counts for its node too.
        if (degree_[n] == 1) {
            workList_.push_back(static_cast<int>(n));
            listed[n] = 1;
        }
    }
    // A network with no loose end, such as a closed loop, starts at its last node.
    if (workList_.empty()) {
        workList_.push_back(static_cast<int>(N) - 1);
        listed[N - 1] = 1;
    }
    std::fill(visited_.begin(), visited_.end(), 0);

    auto otherEnd = [](const WellConnection& c, int n) { return c.from == n ? c.to : c.from; };
    auto splitArea = [this, &otherEnd](const WellConnection& c, int n) {
        // Towards the head there is no far node, so the near node's area is used; the floor keeps
        // the total positive while a connection is open.
        int other = otherEnd(c, n);
        if (other < 0) other = n;
        return std::max(nodes[static_cast<std::size_t>(other)]->area, kMinimumSplitArea);
    };

    // Indexed, because the list grows while it is walked.
    for (std::size_t w = 0; w < workList_.size(); ++w) {
        const int n = workList_[w];
        double q = 0.0;
        for (int k : nodePerforations[static_cast<std::size_t>(n)])
            for (int p = 0; p < np; ++p) q += perforationPhaseFlow(k, p).value;
        double totalArea = 0.0;
        for (std::size_t j = 0; j < connections.size(); ++j) {
            const WellConnection& c = *connections[j];
            if (c.from != n && c.to != n) continue;
            if (visited_[j]) {
                const double rate = c.row[L::QM].value;
                // A positive rate runs from `to` to `from`, so it enters the node that is its
                // `from` end; q is the node's net inflow.
                q += c.from == n ? rate : -rate;
            } else {
                totalArea += splitArea(c, n);
            }
        }
        if (totalArea <= 0.0) continue;
        q /= totalArea;
        for (std::size_t j = 0; j < connections.size(); ++j) {
            WellConnection& c = *connections[j];
            if ((c.from != n && c.to != n) || visited_[j]) continue;
            const double s = c.from == n ? -1.0 : 1.0;
            // With q = 30 and far areas of 0.01 and 0.02 the quotient is 1000, so the connections
            // take 10 and 20, negative where the node is their `from` end, since the flow leaves
            // it.
            c.row[L::QM].value = s * q * splitArea(c, n);
            const int other = otherEnd(c, n);
            if (other >= 0 && !listed[static_cast<std::size_t>(other)]) {
                workList_.push_back(other);
                listed[static_cast<std::size_t>(other)] = 1;
            }
            const ovrix::ADscalar* nodeRow = nodeRows[static_cast<std::size_t>(n)];
            // Phases start without slip, split by this node's saturations.
            for (int p = 0; p < np; ++p) c.row[L::QP + p] = nodeRow[L::SAT + p] * c.row[L::QM];
            // Marked at once, so that the other end counts this rate as given and does not
            // overwrite it.
            visited_[j] = 1;
        }
    }
}
