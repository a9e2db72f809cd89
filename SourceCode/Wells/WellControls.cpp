// Control selection and switching, the convergence test of the active
// control's companion limit, the switch message and the control equation.
//
// Feasibility uses the linearisation of the well's rates in the BHP from the
// previous perforation sweep: the BHP at which phase p delivers the rate R is
// (R - rateOffsets[p]) / rateSlopes[p], the rate of phase p at BHP B is
// rateSlopes[p] * B + rateOffsets[p].

#include <cmath>
#include <iomanip>
#include <ios>
#include <sstream>

#include "Common/FatalError.h"
#include "Wells/Well.h"

namespace {

// Sensitivity of a rate to the BHP, rate and BHP limits, zero rate.
constexpr double kTolerance = 1e-8;
// Hysteresis of switching: a switch adds kSwitchStep, a refused one takes 1;
// switches are allowed while the counter is at most kSwitchLimit.
constexpr int kSwitchLimit = 3;
constexpr int kSwitchStep = 3;
// Scale of a rate control's equation relative to its target.
constexpr double kRateScale = 0.01;

bool isRateType(int type)
{
    return type == kGasRateControl || type == kOilRateControl || type == kWaterRateControl;
}

}  // namespace

void Well::checkConstraints()
{
    const bool producer = wellSign == kProducerSign;
    const double currentBhp = bhp().value;
    WellControl* selected = nullptr;

    for (WellControl& c : controls) {
        bool feasible = false;
        if (c.type < 0) {
            feasible = true;
        } else if (isRateType(c.type)) {
            // A rate control of a phase the model lacks cannot be met (the
            // input refuses such controls; this keeps the look-ups in range).
            const int p = phaseOfRateType(c.type);
            if (p >= 0) {
                const auto q = static_cast<std::size_t>(p);
                const double needed = std::fabs(rateSlopes[q]) >= kTolerance
                                          ? (c.rate.value - rateOffsets[q]) / rateSlopes[q]
                                          : currentBhp;
                const double d = needed - c.bhp.value;
                feasible = producer ? d > 0.0 : d < 0.0;
            }
        } else if (c.type == kBhpControl) {
            for (int i = 0; i < perforationCount; ++i) {
                const double d = perforationDrawdown(i) - (c.bhp.value - currentBhp);
                if (producer ? d > 0.0 : d < 0.0) {
                    feasible = true;
                    break;
                }
            }
            const int p = isRateType(c.limitType) ? phaseOfRateType(c.limitType) : -1;
            if (feasible && p >= 0) {
                const auto q = static_cast<std::size_t>(p);
                const double rate = std::fabs(rateSlopes[q] * c.bhp.value + rateOffsets[q]);
                feasible = rate < std::fabs(c.rate.value) + kTolerance;
            }
        }
        if (feasible) {
            selected = &c;
            break;
        }
    }

    if (selected != nullptr && selected != activeControl) {
        if (switchCounter <= kSwitchLimit) {
            switchCounter += kSwitchStep;
            setActiveControl(selected, true);
            if (selected->type == kShutControl) warnShutByLimits();
        } else {
            switchCounter -= 1;
        }
    }
    isOpen = keepsOpen(activeControl);
}

void Well::setActiveControl(WellControl* control, bool report)
{
    activeControl = control;
    isOpen = keepsOpen(control);
    if (control != nullptr && control->type == kBhpControl) bhpVariable().value = control->bhp.value;
    if (report) reportControlSwitch();
}

bool Well::isControlSatisfied() const
{
    if (activeControl == nullptr || activeControl->type == kShutControl) return true;
    if (!hasNormalFlow) return false;
    const WellControl& c = *activeControl;
    const bool producer = wellSign == kProducerSign;
    if (c.limitType == kBhpControl) {
        const double d = bhp().value - c.bhp.value;
        return producer ? d > -kTolerance : d < kTolerance;
    }
    if (isRateType(c.limitType)) {
        const int p = phaseOfRateType(c.limitType);
        if (p < 0) return true;
        return std::fabs(phaseRatesAtSC[static_cast<std::size_t>(p)].value) < std::fabs(c.rate.value) + kTolerance;
    }
    return true;
}

void Well::reportControlSwitch()
{
    if (activeControl == nullptr) return;
    const WellControl& c = *activeControl;
    std::ostringstream& out = messages.begin(kAllLevel);
    out.setf(std::ios_base::fixed, std::ios_base::floatfield);
    out.precision(1);
    out << "Well " << name << " switched to ";
    if (c.type == kBhpControl) {
        out << "BHP at " << std::setw(7) << c.bhp.value;
        if (c.limitType != -1)
            out << " (" << controlTypeName(c.limitType) << " constraint at " << std::setw(9) << c.rate.value << ")";
    } else if (c.type > 0) {
        out << controlTypeName(c.type) << " control at " << c.rate.value << " (BHP constraint at " << std::setw(7)
            << c.bhp.value << ")";
    } else {
        out << "shut-down mode since no proper control can be used";
    }
    out << "\n";
    messages.end(true);
}

void Well::warnShutByLimits()
{
    // Said once, at the level of warnings: the switch line itself is detail,
    // but a well that the deck opens and that does nothing must be seen.
    if (shutByLimitsWarned) return;
    shutByLimitsWarned = true;
    std::ostringstream& out = messages.begin(kErrorLevel);
    out.setf(std::ios_base::fixed, std::ios_base::floatfield);
    out.precision(1);
    out << "Warning: Well " << name << " is shut by its limits: none of its controls can be met at the pressures "
        << "of its perforated cells (BHP limit " << controls.front().bhp.value << " bar); it stays shut while "
        << "none can.\n";
    messages.end(true);
}

void Well::assembleControlEquation(ovrix::ADscalar& residual, double& scale)
{
    const WellControl& a = *activeControl;
    if (a.type == kBhpControl) {
        residual = bhpVariable() - a.bhp;
        scale = a.bhp.value;
        return;
    }
    if (isRateType(a.type)) {
        const int p = phaseOfRateType(a.type);
        if (p >= 0 && std::fabs(phaseRatesAtSC[static_cast<std::size_t>(p)].value) > kTolerance) {
            residual = phaseRatesAtSC[static_cast<std::size_t>(p)] - a.rate;
            scale = kRateScale * std::fabs(a.rate.value);
            return;
        }
        // The controlled phase does not flow: hold the BHP just beyond its
        // limit so that the row does not vanish.
        const double side = wellSign == kProducerSign ? -1.0 : 1.0;
        residual = bhpVariable() - (a.bhp.value + 2.0 * kTolerance * side);
        scale = a.bhp.value;
        return;
    }
    // SHUT: the well kinds write the equation of a shut well themselves.
    fatalError("Well " + name + ": the SHUT control has no control equation\n", kExitInternalError);
}
