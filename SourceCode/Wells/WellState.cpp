// The shared part of a well's state snapshot and the perforation table of
// the report file.
//
// A snapshot holds values only.  Records come back from memory (the well's
// own last snapshot) and from results files (restart, adjoint replays); a
// record that does not fit the well is refused with a message naming the
// well and the list, instead of being read out of range.

#include <iomanip>
#include <string>

#include "Common/FatalError.h"
#include "Fluids/Fluid.h"
#include "Layout/GlobalCounts.h"
#include "Wells/Well.h"
#include "Wells/WellStateRecord.h"

namespace {

constexpr std::size_t kIntDataCount = kWellStateIntCount;

}  // namespace

std::string Well::recordMismatch(const char* field, std::size_t found, std::size_t expected) const
{
    return "Well state record of well " + name + " does not fit the well: " + field + " has " + std::to_string(found) +
           " entries, " + std::to_string(expected) + " expected. Exit...\n";
}

// Covers only the lists that the shared save and restore use. restoreState calls it before
// changing anything, because the copies there index the lists without further checks.
void Well::checkStateRecord(const WellStateRecord& record) const
{
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    const std::size_t n = static_cast<std::size_t>(perforationCount);
    // One entry per perforation and phase: 10 perforations and 3 phases need exactly 30.
    if (record.vPhaseRates.size() != n * np)
        fatalError(kExitInputError, recordMismatch("vPhaseRates", record.vPhaseRates.size(), n * np));
    if (record.vPhaseRatesAtSC.size() != np)
        fatalError(kExitInputError, recordMismatch("vPhaseRatesAtSC", record.vPhaseRatesAtSC.size(), np));
    // A minimum, not an exact size, because a multisegment well appends entries of its own. With 3
    // phases and 5 components at least 11 are needed.
    if (record.vDoubleData.size() < 2 * np + nc)
        fatalError(kExitInputError, recordMismatch("vDoubleData", record.vDoubleData.size(), 2 * np + nc));
    if (record.vIntData.size() != kIntDataCount)
        fatalError(kExitInputError, recordMismatch("vIntData", record.vIntData.size(), kIntDataCount));
    // An empty control list is valid, since records read from a file carry none; the well then
    // keeps its own list.
    if (!record.controls.empty()) {
        if (record.controls.size() != controls.size())
            fatalError(kExitInputError, recordMismatch("the control list", record.controls.size(), controls.size()));
        if (record.controls.back().type != kShutControl)
            fatalError("Well state record of well " + name + " does not fit the well: its control list does not "
                       "end with the SHUT control. Exit...\n",
                       kExitInputError);
    }
    // The size check on vIntData above makes this subscript and the one for the active control
    // valid.
    const int sign = record.vIntData[kWellSignEntry];
    if (sign != kProducerSign && sign != kInjectorSign)
        fatalError("Well state record of well " + name + " does not fit the well: producer/injector marker " +
                       std::to_string(sign) + ". Exit...\n",
                   kExitInputError);
    const int position = record.vIntData[kActiveControlEntry];
    // The position is checked against the list that will be in force after the restore. With 4
    // controls, 0 to 3 are accepted and 4 is refused.
    const std::size_t count = record.controls.empty() ? controls.size() : record.controls.size();
    if (position < 0 || static_cast<std::size_t>(position) >= count)
        fatalError("Well state record of well " + name + " does not fit the well: active control " +
                       std::to_string(position) + " of " + std::to_string(count) + " controls. Exit...\n",
                   kExitInputError);
}

// Fills the shared lists only; pressures, temperatures and average densities in the record are
// left as they are.
void Well::saveState(WellStateRecord& record)
{
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    const std::size_t n = static_cast<std::size_t>(perforationCount);

    record.vPhaseRates.resize(n * np);
    // Only values are stored, not derivatives.
    for (std::size_t k = 0; k < n * np; ++k) record.vPhaseRates[k] = perforationPhaseFlows[k].value;
    record.vPhaseRatesAtSC.resize(np);
    for (std::size_t p = 0; p < np; ++p) record.vPhaseRatesAtSC[p] = phaseRatesAtSC[p].value;

    // Resizing cuts off anything appended by an earlier save into the same record, so extra
    // entries must be appended after this call. With 2 phases and 3 components, slopes take
    // entries 0 and 1, offsets 2 and 3, K-values 4 to 6.
    record.vDoubleData.resize(nc + 2 * np);
    for (std::size_t p = 0; p < np; ++p) {
        record.vDoubleData[p] = rateSlopes[p];
        record.vDoubleData[np + p] = rateOffsets[p];
    }
    // Without a fluid the K-value entries keep what the record held, or zero if they were just
    // created.
    if (fluid != nullptr && nc > 0) fluid->getKValues(record.vDoubleData.data() + 2 * np, streamFlashIndex);

    record.vIntData.resize(kIntDataCount);
    record.vIntData[kWellSignEntry] = wellSign;
    record.vIntData[kStreamPhaseStatusEntry] = streamPhaseStatus;
    record.vIntData[kActiveControlEntry] = activeControlPosition();
    // Copying the whole list lets a restore also undo changes made to the controls after the
    // snapshot.
    record.controls = controls;
    // Saving changes the well too: the counter starts again from zero at each snapshot, as it does
    // at each restore.
    switchCounter = 0;
}

void Well::restoreState(const WellStateRecord& record, int mode)
{
    checkStateRecord(record);
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    const std::size_t n = static_cast<std::size_t>(perforationCount);

    // Derivatives of the flows and rates are not restored and keep their last contents until these
    // are computed again.
    for (std::size_t k = 0; k < n * np; ++k) perforationPhaseFlows[k].value = record.vPhaseRates[k];
    for (std::size_t p = 0; p < np; ++p) phaseRatesAtSC[p].value = record.vPhaseRatesAtSC[p];
    for (std::size_t p = 0; p < np; ++p) {
        rateSlopes[p] = record.vDoubleData[p];
        rateOffsets[p] = record.vDoubleData[np + p];
    }
    if (fluid != nullptr && nc > 0) fluid->setKValues(record.vDoubleData.data() + 2 * np, streamFlashIndex);

    // Taken before the active control is touched, to decide below between a real switch and merely
    // pointing at the same entry again.
    const int oldPosition = activeControlPosition();
    // Same length as the well's list (checked): the elements are assigned in
    // place and activeControl stays a pointer into the list.
    if (!record.controls.empty()) controls = record.controls;
    switchCounter = 0;
    wellSign = record.vIntData[kWellSignEntry];
    streamPhaseStatus = record.vIntData[kStreamPhaseStatusEntry];

    const int position = record.vIntData[kActiveControlEntry];
    // Example: a well saved on control 1 that has since moved to control 2 goes through
    // setActiveControl; one still on control 1 only has its pointer set.
    if (position != oldPosition)
        setActiveControl(&controls[static_cast<std::size_t>(position)], true);
    else
        activeControl = &controls[static_cast<std::size_t>(position)];
    // The open flag is not part of the record; it follows from the restored control.
    isOpen = keepsOpen(activeControl);
}

void Well::writePerforationTable(std::ostream& out) const
{
    const int E = GlobalCounts::equationsPerCell;
    const int np = GlobalCounts::np;
    out << std::setw(8) << "PERF_NB";
    // Width 11 plus a one-digit index fills 12 places, which lines the headings up with the values
    // below.
    for (int e = 0; e < E; ++e) out << std::setw(11) << "RATE_C" << e;
    for (int p = 0; p < np; ++p) out << std::setw(11) << "RATE_P" << p;
    out << "\n";
    for (int i = 0; i < perforationCount; ++i) {
        out << std::setw(8) << perforationCells[static_cast<std::size_t>(i)];
        out.precision(4);
        // Flows are stored perforation by perforation: with 4 equations, equation 1 of perforation
        // 2 is entry 2 * 4 + 1 = 9. The phase flows use the same scheme with np.
        for (int e = 0; e < E; ++e)
            out << std::setw(12)
                << perforationComponentFlows[static_cast<std::size_t>(i) * static_cast<std::size_t>(E) +
                                             static_cast<std::size_t>(e)]
                       .value;
        for (int p = 0; p < np; ++p)
            out << std::setw(12)
                << perforationPhaseFlows[static_cast<std::size_t>(i) * static_cast<std::size_t>(np) +
                                         static_cast<std::size_t>(p)]
                       .value;
        out << "\n";
    }
}
