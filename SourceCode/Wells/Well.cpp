#include "Wells/Well.h"

#include <iomanip>
#include <ios>

#include "Common/Logger.h"

namespace {

const char* controlTypeName(int type)
{
    static const char* const names[] = {"BHP", "GRAT", "ORAT", "WRAT", "LRAT", "RESV"};
    return type >= 0 && type < 6 ? names[type] : "SHUT";
}

}  // namespace

Well::Well(const std::string& wellName, int sign, int model, const std::vector<int>& cells,
           const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
           const std::vector<WellControl>& controlList)
    : name(wellName), wellSign(sign), facilityModel(model), perforationDepths(depths),
      controls(controlList)
{
    perforationCells = cells;
    perforationCount = static_cast<int>(cells.size());
    wellIndices.resize(wellIndexValues.size());
    for (std::size_t i = 0; i < wellIndexValues.size(); ++i) wellIndices[i] = wellIndexValues[i];
    totalFlow = 0.0;
    isOpen = true;
    hasNormalFlow = false;
    mlsbHandler = nullptr;
    activeControl = nullptr;
    reportFile = -1;
    flashPointCount = 2;
}

void Well::setActiveControl(WellControl* control, bool report)
{
    activeControl = control;
    if (control != nullptr && control->type == WellControlMode::kBhp) bhpVariable().value = control->bhp.value;
    if (report) reportControlSwitch();
}

void Well::reportControlSwitch()
{
    if (activeControl == nullptr) return;
    const WellControl& c = *activeControl;
    LogChannel& out = Logger::instance().channel(kAllLevel);
    out.setFloatFormat(std::ios_base::fixed, 1);
    out << "Well " << name << " switched to ";
    if (c.type == WellControlMode::kBhp) {
        out << "BHP at " << std::setw(7) << c.bhp.value;
        if (c.limitType != WellControlMode::kNone)
            out << " (" << controlTypeName(c.limitType) << " constraint at " << std::setw(9)
                << c.rate.value << ")";
    } else if (c.type != WellControlMode::kShut) {
        out << controlTypeName(c.type) << " control at " << c.rate.value << " (BHP constraint at "
            << std::setw(7) << c.bhp.value << ")";
    } else {
        out << "shut-down mode since no proper control can be used";
    }
    out << "\n";
    out.setFloatFormat(std::ios_base::fixed, 6);
}
