// Construction, initialisation and destruction of the well base, the names
// of controls and well kinds, and the BHP's unknown index.

#include "Wells/Well.h"

#include <cstddef>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/Fluid.h"
#include "Layout/PhaseIndices.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Layout/OutputSettings.h"
#include "Formulations/MLSBHandler.h"
#include "Wells/WellReportFile.h"

namespace {

// Control-type names (by type 0..3), then well-kind names (by model 0..1).
const char* const kNames[] = {"BHP", "GRAT", "ORAT", "WRAT", "StdWell", "GenWell"};
// The first four entries of kNames are controls, so the well-kind names start at this offset:
// entry 4 is "StdWell" and entry 5 "GenWell". A control name added to the array must raise this
// count, or both lookups below shift.
constexpr int kControlNameCount = 4;

// Stream phase status a well starts with: the two-phase status for a
// producer, the first single-phase status for an injector.
constexpr int kProducerStartStatus = 2;
constexpr int kInjectorStartStatus = 0;

}  // namespace

const char* controlTypeName(int type)
{
    // The lower bound matters as much as the upper one, since a negative type would index before
    // the array.
    return type >= 0 && type < kControlNameCount ? kNames[type] : "SHUT";
}

const char* facilityModelName(int model)
{
    // Every model code other than kMultisegmentWellModel gets the standard well's name; there is
    // no error for an unknown code.
    return model == kMultisegmentWellModel ? kNames[kControlNameCount + 1] : kNames[kControlNameCount];
}

int phaseOfRateType(int type)
{
    // BHP and SHUT controls have no phase and reach the default, so a caller must test for -1
    // before using the result as an array offset.
    switch (type) {
    case kGasRateControl: return gasPhaseIndex;
    case kOilRateControl: return oilPhaseIndex;
    case kWaterRateControl: return waterPhaseIndex;
    default: return -1;
    }
}

Well::Well(const std::string& wellName, int sign, int model, int blocks, int connections,
           const std::vector<int>& cells, const std::vector<double>& depths,
           const std::vector<double>& wellIndexValues, const std::vector<WellControl>& controlList)
    : Facility(wellName, model, blocks, connections), wellSign(sign), perforationDepths(depths),
      controls(controlList)
{
    perforationCells = cells;
    perforationCount = static_cast<int>(cells.size());
    wellIndices.resize(wellIndexValues.size());
    // The elements are copied one by one because the source holds plain doubles and the target AD
    // scalars; the indices therefore start as constants without derivatives.
    for (std::size_t i = 0; i < wellIndexValues.size(); ++i) wellIndices[i] = wellIndexValues[i];
    totalFlow = 0.0;
    isOpen = true;
    hasNormalFlow = false;
    mlsbHandler = nullptr;
    fluid = nullptr;
    activeControl = nullptr;
    // The value -1 also tells initialize that no report file has been opened yet.
    reportFile = -1;
    flashPointCount = 2;
}

Well::~Well() = default;

void Well::initialize(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                      std::vector<LevelBackup>* oldValues, NonlinearFormulation* model, const Fluid& threadFluid,
                      bool fromRestart)
{
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const int E = GlobalCounts::equationsPerCell;
    const std::size_t n = static_cast<std::size_t>(perforationCount);

    init(firstBlockIndex, firstConnectionIndex, levels, oldValues, model);
    // With the two slots set in the constructor the stream uses slot 1, which leaves slot 0 for
    // other states.
    streamFlashIndex = flashPointCount - 1;

    // An injector's perforations and stream take the injection composition
    // of its active control: every control must give one entry per component.
    if (wellSign != kProducerSign) {
        // All controls are checked, not just the first, because switching can later activate any
        // of them. A list longer than nc passes; a shorter one ends the run here.
        for (const WellControl& c : controls) {
            if (static_cast<int>(c.injectionComposition.size()) < nc)
                fatalError("Well " + name + ": the injected stream has " +
                               std::to_string(c.injectionComposition.size()) + " of the " + std::to_string(nc) +
                               " component fractions (WELLSTRE). Exit...\n",
                           kExitInputError);
        }
    }

    // The copy must exist before the standard-condition row is filled below, which reads its
    // pressure and temperature. ownedFluid holds the lifetime, and fluid is a plain pointer to the
    // same object.
    ownedFluid = threadFluid.createFluidCopy(flashPointCount);
    fluid = ownedFluid.get();

    bhpUnknownIndex = -1000;
    switchCounter = 0;

    rateSlopes.resize(static_cast<std::size_t>(np), 0.0);
    rateOffsets.resize(static_cast<std::size_t>(np), 0.0);
    // One entry per perforation and equation, perforation-major: with 3 perforations and E = 4
    // there are 12 entries, and perforation 2, equation 1 is entry 9.
    perforationComponentFlows.resize(n * static_cast<std::size_t>(E));
    perforationPhaseFlows.resize(n * static_cast<std::size_t>(np));
    phaseRatesAtSC.resize(static_cast<std::size_t>(np));
    standardConditionRow.resize(static_cast<std::size_t>(GlobalCounts::propertyCount));
    perforationCellTerms.resize(n * static_cast<std::size_t>(E));

    standardConditionRow[CellPropertyLayout::PRES] = fluid->standardPressure;
    standardConditionRow[CellPropertyLayout::TEMP] = fluid->standardTemperature;
    for (int p = 0; p < np; ++p) standardConditionRow[CellPropertyLayout::DENSITY + p] = 1.0;

    streamPhaseStatus = wellSign == kProducerSign ? kProducerStartStatus : kInjectorStartStatus;

    // Testing for -1 keeps a repeated initialize from opening a second report file for the same
    // well.
    if (OutputSettings::instance().wells && reportFile == -1) {
        bool renamed = false;
        const std::string file = wellReportFileName(Logger::instance().name(), facilityModelName(facilityModel),
                                                    name, &renamed);
        if (renamed)
            Logger::instance().channel(kBriefLevel)
                << "Well " << name << ": its report file is " << file
                << " (separators and control characters of the name written as '_')\n";
        reportFile = Logger::instance().openExtraFile(file);
        // Any negative result is folded into -1, the one value that the test above recognises as
        // "no file".
        if (reportFile < 0) reportFile = -1;
    }
}

ThermalProperties* Well::thermalProperties() const
{
    return formulation != nullptr ? formulation->thermal : nullptr;
}

int Well::activeControlPosition() const
{
    if (activeControl == nullptr) return -1;
    // The pointer difference is a valid position only while activeControl points into the current
    // storage of controls; anything that reallocates the vector must set the pointer again.
    return static_cast<int>(activeControl - controls.data());
}

void Well::findBhpUnknownIndex()
{
    const ovrix::ADderivatives& d = bhpVariable().derivatives;
    // A BHP without derivatives depends on no unknown, and the index falls back to 0 rather than
    // staying at -1000.
    if (d.empty()) {
        bhpUnknownIndex = 0;
        return;
    }
    const ovrix::ADentry& last = d.back();
    int slot = 0;
    // Searches the last derivative entry from slot 3 down to 1; if those are all zero, slot 0 is
    // taken without being tested.
    for (int s = 3; s >= 1; --s) {
        if (last.v[s] != 0.0) {
            slot = s;
            break;
        }
    }
    // Each derivative block covers four consecutive unknowns. If the last entry has block 12 and
    // its highest nonzero slot is 1, the index is 4 * 12 + 1 = 49.
    bhpUnknownIndex = static_cast<int>(4 * last.block) + slot;
}

const ovrix::ADscalar& Well::permeabilityMultiplier(int perforation) const
{
    // Static because the function returns a reference, which must outlive the call.
    static const ovrix::ADscalar one(1.0);
    const SimulatorData& data = SimulatorData::instance();
    const std::vector<ovrix::ADscalar>& multipliers = data.arrays.MULTPERM;
    if (multipliers.empty()) return one;
    const auto cell = static_cast<std::size_t>(perforationCells.at(static_cast<std::size_t>(perforation)));
    // Multipliers are stored by input cell while perforations hold active cells, so the index is
    // translated first; an empty map means that both numberings agree.
    const std::size_t inputCell =
        data.originalCellIndex.empty() ? cell : static_cast<std::size_t>(data.originalCellIndex.at(cell));
    // The final access is unchecked, so the bound is tested here: with 100 multipliers, input cell
    // 99 is the last one accepted.
    if (inputCell >= multipliers.size())
        fatalError("Well " + name + ": perforation " + std::to_string(perforation) + " lies in input cell " +
                       std::to_string(inputCell) + ", beyond the " + std::to_string(multipliers.size()) +
                       " permeability multipliers\n",
                   kExitInternalError);
    return multipliers[inputCell];
}
