// The standard well's construction, initialisation with its initial BHP
// guess, Newton update, pressure-stage record, report and state snapshot.

#include "Wells/StdWell.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iomanip>
#include <ostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/Fluid.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/LevelRecord.h"
#include "Layout/GlobalCounts.h"
#include "Wells/WellStateRecord.h"

namespace {

// Initial guess: the reference perforation starts 10% below (producer) or
// above (injector) its cell's pressure.
constexpr double kProducerStartFactor = 0.9;
constexpr double kInjectorStartFactor = 1.1;
// One Newton update may take the BHP at most 10% beyond the limit of a rate
// control when it starts on the feasible side.
constexpr double kProducerLimitFactor = 0.9;
constexpr double kInjectorLimitFactor = 1.1;
constexpr double kTolerance = 1e-8;

// A wellbore stream in a snapshot: its density, then nc fractions (-1 for
// none, so that a record has one length whatever the well carries).
void appendStream(std::vector<double>& data, const StdWell::WellboreStream& stream)
{
    data.push_back(stream.columnDensity);
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    for (std::size_t k = 0; k < nc; ++k) data.push_back(stream.composition.empty() ? -1.0 : stream.composition[k]);
}

StdWell::WellboreStream readStream(const std::vector<double>& data, std::size_t first)
{
    StdWell::WellboreStream stream;
    stream.columnDensity = data[first];
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    if (nc > 0 && data[first + 1] >= 0.0) stream.composition.assign(data.begin() + static_cast<std::ptrdiff_t>(first + 1),
                                                                    data.begin() + static_cast<std::ptrdiff_t>(first + 1 + nc));
    return stream;
}

// The message of a well whose BHP is read before it has its row.
std::string noWellRow(const std::string& name)
{
    return "Well " + name + ": the BHP is used before the well is initialised\n";
}

}  // namespace

StdWell::StdWell(const std::string& wellName, int sign, const std::vector<int>& cells,
                 const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
                 const std::vector<WellControl>& controlList)
    : Well(wellName, sign, kStandardWellModel, 1, 0, cells, depths, wellIndexValues, controlList)
{
    blockGraph = new ConnectionGraph();
    blockGraph->build(1, {});
    perforationBlocks.assign(static_cast<std::size_t>(perforationCount), 0);
}

StdWell::~StdWell() = default;

ovrix::ADscalar* StdWell::blockRow() const
{
    if (levelRecords != nullptr && !levelRecords->empty())
        return &(*levelRecords)[0].variables[static_cast<std::size_t>(firstBlock) *
                                            static_cast<std::size_t>(GlobalCounts::propertyCount)];
    return wellRow;
}

ovrix::ADscalar* StdWell::cellRow(int perforation) const
{
    const auto cell = static_cast<std::size_t>(perforationCells[static_cast<std::size_t>(perforation)]);
    return &(*levelRecords)[0].variables[cell * static_cast<std::size_t>(GlobalCounts::propertyCount)];
}

const ovrix::ADscalar& StdWell::bhp() const
{
    const ovrix::ADscalar* row = blockRow();
    if (row == nullptr) fatalError(kExitInternalError, noWellRow(name));
    return row[CellPropertyLayout::PRES];
}

ovrix::ADscalar& StdWell::bhpVariable()
{
    ovrix::ADscalar* row = blockRow();
    if (row == nullptr) fatalError(kExitInternalError, noWellRow(name));
    wellRow = row;
    return row[CellPropertyLayout::PRES];
}

double StdWell::perforationDrawdown(int perforation) const
{
    return cellRow(perforation)[CellPropertyLayout::PRES].value -
           perforationRows[static_cast<std::size_t>(perforation)][CellPropertyLayout::PRES].value;
}

void StdWell::buildConnections()
{
    delete blockGraph;
    blockGraph = new ConnectionGraph();
    blockGraph->build(1, {});
}

void StdWell::assignPerforationBlocks()
{
    perforationBlocks.resize(static_cast<std::size_t>(perforationCount), 0);
}

int StdWell::findReferencePerforation() const
{
    int best = 0;
    double bestDistance = 0.0;
    for (int i = 0; i < perforationCount; ++i) {
        const double d = std::fabs(perforationDepths[static_cast<std::size_t>(i)] - referenceDepth);
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void StdWell::initialize(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                         std::vector<LevelBackup>* oldValues, NonlinearFormulation* model, const Fluid& threadFluid,
                         bool fromRestart)
{
    const std::size_t W = static_cast<std::size_t>(GlobalCounts::propertyCount);
    const std::size_t n = static_cast<std::size_t>(perforationCount);

    // One state slot per perforation, one for the well stream in the
    // column above the reference perforation, one (the last) for the stream
    // at standard conditions.
    flashPointCount = perforationCount + 2;
    Well::initialize(firstBlockIndex, firstConnectionIndex, levels, oldValues, model, threadFluid, fromRestart);
    equationsPerBlock = 1;
    unknownsPerBlock = 1;
    // The status whose only unknown is PRES.
    blockStatus[0] = GlobalCounts::wellBlockStatus;

    perforationDensities.resize(n);
    perforationRowStore.resize(n * W);
    columnRow.resize(W);
    intakeComposition.resize(static_cast<std::size_t>(GlobalCounts::nc) + 1);
    upstreamSides.assign(n, UpstreamSide::Unset);
    sideChanges.assign(n, 0);
    columnFlashIndex = perforationCount;
    stepStream = lastStream = savedStream = WellboreStream();
    wellRow = blockRow();
    perforationRows.resize(n);
    for (std::size_t i = 0; i < n; ++i) perforationRows[i] = &perforationRowStore[i * W];

    setActiveControl(&controls.front(), true);
    referencePerforation = findReferencePerforation();
    if (fromRestart) return;

    // Initial guess of the BHP.
    const int r = referencePerforation;
    const auto rr = static_cast<std::size_t>(r);
    const double pc = cellRow(r)[CellPropertyLayout::PRES].value;
    const bool producer = wellSign == kProducerSign;
    perforationRows[rr][CellPropertyLayout::PRES].value = (producer ? kProducerStartFactor : kInjectorStartFactor) * pc;
    evaluatePerforation(cellRow(r), perforationRows[rr], r);
    if (activeControl->type == kBhpControl) {
        computeProperties();
        lastStream = WellboreStream();
        return;
    }
    ovrix::ADscalar& b = bhpVariable();
    if (!isOpen) {
        // A shut well starts where its equation holds it.
        b.value = pc;
        computeProperties();
        lastStream = WellboreStream();
        return;
    }
    const double h = (perforationDepths[rr] - referenceDepth) * fluid->gravity;
    const double rho = perforationDensities[rr].value;
    const double limit = activeControl->bhp.value;
    b.value = perforationRows[rr][CellPropertyLayout::PRES].value - rho * h;
    const bool stands = producer ? b.value - limit >= kTolerance : b.value - limit <= -kTolerance;
    if (!stands) b.value = (pc - rho * h + limit) / 2.0;
    computeProperties();
    // The flows of a guess are no stream yet.
    lastStream = WellboreStream();
}

VariableUpdate StdWell::updateVariables(const double* solution)
{
    if (activeControl->type == kBhpControl) return VariableUpdate::Unchanged;
    ovrix::ADscalar& b = bhpVariable();
    const double limit = activeControl->bhp.value;
    const double p = b.value;
    double next = p - solution[firstUnknown];
    if (wellSign == kProducerSign) {
        if (p - limit > -kTolerance && next < kProducerLimitFactor * limit) next = kProducerLimitFactor * limit;
    } else {
        if (p - limit < kTolerance && next > kInjectorLimitFactor * limit) next = kInjectorLimitFactor * limit;
    }
    b.value = next;
    if (next < 0.0) {
        messages.begin(kAllLevel) << "Well: " << name << ", BHP = " << next << "\n";
        messages.end();
        return VariableUpdate::Failed;
    }
    changeStats.accumulatePressure(next, p, firstBlock);
    return VariableUpdate::Unchanged;
}

void StdWell::writeReport(double time)
{
    if (reportFile < 0) return;
    std::ofstream* out = Logger::instance().extraStream(reportFile);
    if (out == nullptr) return;
    *out << "Time = " << time << "\n";
    writePerforationTable(*out);
    *out << std::endl;
}

void StdWell::saveState(WellStateRecord& record)
{
    Well::saveState(record);
    const std::size_t n = static_cast<std::size_t>(perforationCount);
    record.vPressures.resize(n + 1);
    record.vTemperatures.resize(n);
    record.vAverageDensity.resize(n);
    record.vPressures[0] = bhp().value;
    for (std::size_t i = 0; i < n; ++i) {
        record.vPressures[i + 1] = perforationRows[i][CellPropertyLayout::PRES].value;
        record.vTemperatures[i] = perforationRows[i][CellPropertyLayout::TEMP].value;
        record.vAverageDensity[i] = perforationDensities[i].value;
    }
    appendStream(record.vDoubleData, stepStream);
    appendStream(record.vDoubleData, lastStream);
    for (std::size_t i = 0; i < n; ++i) record.vDoubleData.push_back(static_cast<double>(upstreamSides[i]));
    savedStream = lastStream;
}

void StdWell::startTimeStep()
{
    std::fill(sideChanges.begin(), sideChanges.end(), 0);
    const double before = headDensity();
    stepStream = savedStream;
    if (!(stepStream.columnDensity > 0.0))
        stepStream.columnDensity = perforationDensities[static_cast<std::size_t>(referencePerforation)].value;
    // A well on a rate control starts the step with the perforation
    // pressures it ended the last one with, and so still meets its target:
    // its BHP moves by the change of the column's weight.  (Kept, it would
    // start the step off its target by the change alone: on SPE9 a producer
    // of well index 417 at its top perforation began its steps of the rate
    // cut 20 to 90 times off its 15.9 sm3/day.)
    if (isOpen && activeControl != nullptr && activeControl->type != kBhpControl) {
        const double height = perforationDepths[static_cast<std::size_t>(referencePerforation)] - referenceDepth;
        bhpVariable().value -= (headDensity() - before) * height * fluid->gravity;
    }
}

void StdWell::restoreState(const WellStateRecord& record, int mode)
{
    // Everything is checked before anything is applied.
    const std::size_t n = static_cast<std::size_t>(perforationCount);
    if (record.vPressures.size() != n + 1)
        fatalError(kExitInputError, recordMismatch("vPressures", record.vPressures.size(), n + 1));
    if (record.vTemperatures.size() != n)
        fatalError(kExitInputError, recordMismatch("vTemperatures", record.vTemperatures.size(), n));
    if (record.vAverageDensity.size() != n)
        fatalError(kExitInputError, recordMismatch("vAverageDensity", record.vAverageDensity.size(), n));
    checkStateRecord(record);

    bhpVariable().value = record.vPressures[0];
    for (std::size_t i = 0; i < n; ++i) {
        perforationRows[i][CellPropertyLayout::PRES].value = record.vPressures[i + 1];
        perforationRows[i][CellPropertyLayout::TEMP].value = record.vTemperatures[i];
        perforationDensities[i].value = record.vAverageDensity[i];
    }
    // Records of files written before the wellbore stream was kept have
    // none: the well then evaluates as one without a stream.
    const std::size_t first = 2 * static_cast<std::size_t>(GlobalCounts::np) + static_cast<std::size_t>(GlobalCounts::nc);
    const std::size_t streamEntries = 1 + static_cast<std::size_t>(GlobalCounts::nc);
    const bool kept = record.vDoubleData.size() >= first + 2 * streamEntries + n;
    stepStream = kept ? readStream(record.vDoubleData, first) : WellboreStream();
    lastStream = kept ? readStream(record.vDoubleData, first + streamEntries) : WellboreStream();
    savedStream = lastStream;
    for (std::size_t i = 0; i < n; ++i) {
        const double side = kept ? record.vDoubleData[first + 2 * streamEntries + i] : 0.0;
        upstreamSides[i] = side > 0.0 ? UpstreamSide::Cell : side < 0.0 ? UpstreamSide::Wellbore : UpstreamSide::Unset;
        sideChanges[i] = kSideChangesBeforeHold;
    }
    Well::restoreState(record, mode);
}
