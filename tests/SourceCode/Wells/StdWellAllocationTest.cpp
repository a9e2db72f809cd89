// Heap allocations of a standard well's Newton iteration, counted through
// the linker's wrapping of malloc and realloc (see CMakeLists.txt) and a
// counting operator new: after warm-up iterations a producer whose deepest
// perforation takes cross-flow (its turned flow formed again from the
// mixture the other perforations take in) allocates nothing.

#include <gtest/gtest.h>

#include <vector>

#include "AllocationCounter.h"
#include "WellIteration.h"

#include "WellTestSupport.h"

namespace {

using namespace well_test;

// Rates at standard conditions (the stream flashed) for the test's length.
class StdWellAllocation : public ::testing::Test {
protected:
    void TearDown() override { SimulatorData::instance().wellOptions.wellRateUseSTC = false; }
};

TEST_F(StdWellAllocation, ANewtonIterationWithATurnedPerforationAllocatesNothingAfterWarmUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    TestModel m(3);
    SimulatorData::instance().wellOptions.wellRateUseSTC = true;
    m.cells = {{200.0, 0.3, 2000.0}, {190.0, 0.45, 2015.0}, {150.0, 0.2, 2030.0}};
    m.refreshCells();
    auto w = makeWell("P1", kProducerSign, {0, 1, 2}, {2000, 2015, 2030}, {8, 10, 12},
                      {control(kOilRateControl, kBhpControl, 60.0, 20.0), shut()}, 2010.0);
    captureLog(0, [&] { initializeWell(*w, m, 0); });
    w->bhpVariable().value = 170.0;
    w->startTimeStep();

    const std::size_t rows = static_cast<std::size_t>(kUnknownsPerCell * m.nb() + 1);
    ovrix::ADvector_T residual(rows);
    std::vector<double> scale(rows, 0.0);
    std::vector<double> update(rows, 0.0);
    update.back() = 0.01;
    auto iteration = [&]() { return well_test::wellIteration(*w, residual, scale, update); };
    for (int warmUp = 0; warmUp < 3; ++warmUp) ASSERT_NE(iteration(), VariableUpdate::Failed);
    ASSERT_LT(w->perforationDrawdown(2), 0.0);
    ASSERT_GT(w->perforationDrawdown(0), 0.0);
    const std::size_t before = trux_test::allocationCount();
    const VariableUpdate result = iteration();
    const std::size_t counted = trux_test::allocationCount() - before;
    EXPECT_NE(result, VariableUpdate::Failed);
    EXPECT_LT(w->perforationDrawdown(2), 0.0);
    EXPECT_EQ(counted, 0u);
}

}  // namespace
