#pragma once
// What a stored well-state record gives as measured data of its well.
//
// Records keep rates as the wells report them: production positive,
// injection negative, with the producer/injector marker in
// vIntData[kWellSignEntry] (kProducerSign -1, kInjectorSign 1).  A rate whose
// sign does not fit the well (a producer taking in, an injector giving out)
// is no measurement of it and counts as 0.  History making, the initial
// history of DATA weighing and simulate-only samples all read rates so.

#include <cstddef>

#include "Wells/WellStateRecord.h"

// The rate of phase index p at standard conditions of `state`, 0 when the
// record has no such phase or its sign does not fit the well.  A record
// without a marker reads as a producer's.
inline double rateFittingWell(const WellStateRecord& state, int p)
{
    if (p < 0 || static_cast<std::size_t>(p) >= state.vPhaseRatesAtSC.size()) return 0.0;
    const double v = state.vPhaseRatesAtSC[static_cast<std::size_t>(p)];
    const int sign = state.vIntData.empty() ? -1 : state.vIntData[kWellSignEntry];
    return (sign == -1 ? v > 0.0 : v < 0.0) ? v : 0.0;
}
