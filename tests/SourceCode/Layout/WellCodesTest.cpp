// The well codes that the input records and the well objects share keep the
// integer values of the deck records and the stored well states.

#include <gtest/gtest.h>

#include "Layout/WellCodes.h"

namespace {

TEST(WellCodes, NamedCodesKeepTheirValues)
{
    const struct {
        const char* name;
        int code, value;
    } codes[] = {
        {"SHUT", kShutControl, -1},         {"none", kNoControl, -1},
        {"BHP", kBhpControl, 0},            {"GRAT", kGasRateControl, 1},
        {"ORAT", kOilRateControl, 2},       {"WRAT", kWaterRateControl, 3},
        {"LRAT", kLiquidRateControl, 4},    {"RESV", kReservoirRateControl, 5},
        {"producer", kProducerSign, -1},    {"injector", kInjectorSign, 1},
    };
    for (const auto& c : codes) EXPECT_EQ(c.code, c.value) << c.name;
}

}  // namespace
