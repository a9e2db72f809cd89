// Heap allocations of the library, counted through the linker's wrapping of
// malloc and realloc (see CMakeLists.txt): after one warm-up pass a residual
// loop of every evaluation path allocates nothing.
#include <cstddef>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "ovrix/AD.h"


using namespace ovrix;

namespace {

// One pass of a small residual assembly: fluxes between neighbours near and
// far apart (dense and tree paths), accumulated into cell residuals.
void residualPass(std::vector<ADscalar>& p, std::vector<ADscalar>& s, std::vector<ADscalar>& res, ADscalar& flux,
                  ADscalar& tmp)
{
    const std::size_t n = p.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t off : {std::size_t(1), std::size_t(40)}) {
            const std::size_t j = i + off < n ? i + off : n - 1;
            const ADscalar& up = p[i].value > p[j].value ? s[i] : s[j];
            tmp = up * up / (0.5 + up);
            flux = 2.5 * tmp * (p[i] - p[j] - 0.1 * (s[i] + s[j]));
            res[i] += flux;
            res[j] -= flux;
            res[i] -= 0.5 * flux;
        }
    }
}

}  // namespace

TEST(ADallocation, ResidualLoopIsAllocationFreeAfterWarmUp)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    ADworkspace::initializeThisThread();
    const std::size_t n = 200;
    std::vector<ADscalar> p(n), s(n), res(n);
    ADscalar flux, tmp;
    for (std::size_t i = 0; i < n; ++i) {
        p[i].value = 100.0 - static_cast<double>(i % 17);
        p[i].makeIndependent(8 * i);
        s[i].value = 0.2 + 0.001 * static_cast<double>(i);
        s[i].makeIndependent(8 * i + 5);
    }
    const std::size_t start = trux_test::allocationCount();
    residualPass(p, s, res, flux, tmp);  // warm-up: targets reach their sizes
    EXPECT_GT(trux_test::allocationCount() - start, 0u);
    const std::size_t before = trux_test::allocationCount();
    for (int pass = 0; pass < 3; ++pass) {
        for (ADscalar& r : res) r = 0.0;
        residualPass(p, s, res, flux, tmp);
    }
    EXPECT_EQ(trux_test::allocationCount() - before, 0u);
    EXPECT_NE(res[5].derivative(8 * 5), 0.0);
}

TEST(ADallocation, CounterSeesLibraryAllocations)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    const std::size_t before = trux_test::allocationCount();
    ADscalar x(1.0);
    x.makeIndependent(3);
    asm volatile("" : : "g"(&x) : "memory");  // keep the storage observable
    EXPECT_EQ(trux_test::allocationCount() - before, 1u);
}
