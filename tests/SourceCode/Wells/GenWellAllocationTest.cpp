// Heap allocations of a multisegment well's Newton iteration, counted
// through the linker's wrapping of malloc and realloc (see CMakeLists.txt)
// and a counting operator new: after warm-up iterations the properties,
// the equations and the update of a drift-flux well allocate nothing.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "WellIteration.h"

#include "GenWellTestSupport.h"



namespace {

using namespace genwell_test;

TEST(GenWellAllocation, NewtonIterationAllocatesNothingAfterWarmUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    MultisegmentModel m(3, 3, 3);
    m.cells = {{230.0, 0.3, 2020.0}, {240.0, 0.4, 2045.0}, {250.0, 0.5, 2055.0}};
    m.refreshCells();
    m.segments.nodes = {segment(30, 2000, 0.05, 1e-4, 0.8), segment(30, 2020, 0.05, 1e-4, 0.7),
                        segment(40, 2050, 0.05, 1e-4, 0.5)};
    m.segments.nodePairs = chain(3);
    m.segments.flowModel = SegmentData::kDriftFluxFlow;
    m.segments.pressureDropFlag1 = SegmentData::kAccelerationPressureDrop;
    m.segments.pressureDropFlag2 = 1;
    auto w = m.makeWell("A1", kProducerSign, {0, 1, 2}, {2020, 2045, 2055}, {5.0, 4.0, 6.0}, {1, 2, 2},
                        {control(kOilRateControl, kBhpControl, 30, 50), control(kBhpControl, kOilRateControl, 30, 50),
                         shut()});
    captureLog(0, [&] { m.initialize(*w); });
    m.saveOldValues();

    ovrix::ADvector_T residual(static_cast<std::size_t>(m.totalUnknowns()));
    std::vector<double> scale(static_cast<std::size_t>(m.totalUnknowns()));
    std::vector<double> update(static_cast<std::size_t>(m.totalUnknowns()), 0.0);
    for (int i = 0; i < m.N; ++i) update[static_cast<std::size_t>(m.nodeUnknown(i, 0))] = 0.01;
    auto iteration = [&]() { return well_test::wellIteration(*w, residual, scale, update); };
    for (int warmUp = 0; warmUp < 3; ++warmUp) ASSERT_NE(iteration(), VariableUpdate::Failed);
    const std::size_t before = trux_test::allocationCount();
    const VariableUpdate result = iteration();
    const std::size_t counted = trux_test::allocationCount() - before;
    EXPECT_NE(result, VariableUpdate::Failed);
    EXPECT_EQ(counted, 0u);
}

}  // namespace
