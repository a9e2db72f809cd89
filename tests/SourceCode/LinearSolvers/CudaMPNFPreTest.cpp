// The nested factorisation on 1 to 4 virtual devices against the CPU
// reference: apply equals solveAllColors, the device BiCGSTAB equals
// MPNFPre::solve (same iterations), the deferred order gives the bits of
// the issue order, and couplings beyond a device's halo stay out of the
// device product.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LinearSolvers/CudaMPNFPre.h"
#include "LinearSolvers/CudaNFPreWrapper.h"
#include "LinearSolvers/MPNFPre.h"
#include "NestedTestSupport.h"

namespace {

using nested_test::Block;
using nested_test::GridCase;
using nested_test::GridMatrix;

// Grids split along X (nx > ny) and along Y, with 1, 2, 3 and 10 layers and
// a few inactive blocks.
const std::vector<GridCase>& gridCases()
{
    static const std::vector<GridCase> cases = {
        {"alongX_nz1", 260, 3, 1, {{5, 1, 0}}, true, {}},
        {"alongX_nz2", 40, 5, 2, {{7, 2, 1}}, true, {}},
        {"alongY_nz3", 6, 30, 3, {{2, 9, 1}}, true, {}},
        {"alongY_nz10", 5, 12, 10, {{0, 0, 4}, {4, 11, 9}}, true, {}},
        {"alongX_nz10_wide", 20, 16, 10, {}, true, {}},
        {"alongX_many_lines", 80, 40, 2, {{40, 20, 0}}, true, {}},
    };
    return cases;
}

std::vector<double> cpuPreconditioned(MPNFPre& stage, const GridMatrix& g, const std::vector<double>& b)
{
    const NestedMatrix& nm = stage.factorization.matrix;
    const int positions = nm.offsets(0)[nm.nColors];
    std::vector<double> in(static_cast<std::size_t>(positions), 0.0), out(in.size(), 0.0);
    for (int i = 0; i < g.n; ++i) in[nm.cellToLocal[0][i]] = b[i];
    solveAllColors(stage.factorization, out.data(), in.data());
    std::vector<double> x(static_cast<std::size_t>(g.n));
    for (int i = 0; i < g.n; ++i) x[i] = out[nm.cellToLocal[0][i]];
    return x;
}

std::vector<double> gpuPreconditioned(CudaMPNFPre& pre, const GridMatrix& g, const std::vector<double>& b)
{
    const GpuDeviceTable& table = gpuDeviceTable();
    double* in[8] = {};
    double* out[8] = {};
    for (int d = 0; d < pre.domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        std::vector<double> host(static_cast<std::size_t>(pre.ownCount(d)), 0.0);
        for (int j = 0; j < pre.ownCount(d); ++j)
            if (pre.deviceLocalToCell[d][j] >= 0) host[j] = b[pre.deviceLocalToCell[d][j]];
        in[d] = vdev::deviceAlloc<double>(host.size());
        out[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(pre.localCount(d)));
        vdev::memcpy(in[d], host.data(), host.size() * sizeof(double), vdev::CopyKind::HostToDevice);
    }
    pre.apply(in, out, 0);
    std::vector<double> x(static_cast<std::size_t>(g.n), 0.0);
    for (int d = 0; d < pre.domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        std::vector<double> host(static_cast<std::size_t>(pre.ownCount(d)));
        vdev::memcpy(host.data(), out[d], host.size() * sizeof(double), vdev::CopyKind::DeviceToHost);
        for (int j = 0; j < pre.ownCount(d); ++j)
            if (pre.deviceLocalToCell[d][j] >= 0) x[pre.deviceLocalToCell[d][j]] = host[j];
        vdev::deviceFree(in[d]);
        vdev::deviceFree(out[d]);
    }
    return x;
}

double relativeDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double diff = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::fabs(a[i] - b[i]));
    return diff / nested_test::largestMagnitude(b);
}

const char* const kDeviceLists[] = {"0", "0,1", "2,0,1", "0,1,2,3"};

TEST(CudaMPNFPre, ApplyEqualsTheCpuSweeps)
{
    for (const GridCase& c : gridCases()) {
        const GridMatrix g(c);
        MPNFPre cpu(g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
        cpu.setupFromA(const_cast<CompRowMatrix&>(g.A));
        const std::vector<double> b = nested_test::randomVector(g.n, 5);
        const std::vector<double> expected = cpuPreconditioned(cpu, g, b);
        for (const char* list : kDeviceLists)
            for (vdev::Ordering order : {vdev::Ordering::IssueOrder, vdev::Ordering::Deferred}) {
                SCOPED_TRACE(testing::Message() << c.name << " on devices " << list
                                                << (order == vdev::Ordering::Deferred ? " deferred" : ""));
                setupGpuDevices(list, order, 9);
                {
                    CudaMPNFPre pre(4, g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
                    EXPECT_EQ(pre.setup(g.A), 1);
                    pre.updateValues(g.A);
                    EXPECT_EQ(pre.setup(g.A), 0);
                    EXPECT_LE(relativeDifference(gpuPreconditioned(pre, g, b), expected), 1e-12);
                    // Applying again gives the same bits (no stale halos).
                    EXPECT_EQ(gpuPreconditioned(pre, g, b), gpuPreconditioned(pre, g, b));
                }
                EXPECT_EQ(vdev::liveDeviceAllocations(), 0);
            }
    }
}

TEST(CudaNFPreWrapper, MatchesTheCpuPressureSolve)
{
    for (const GridCase& c : gridCases()) {
        const GridMatrix g(c);
        const std::vector<double> b = nested_test::randomVector(g.n, 8);
        MV_Vector_double rhs(g.n), xCpu(g.n);
        for (int i = 0; i < g.n; ++i) rhs.data[i] = b[i];
        MPNFPre cpu(g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
        cpu.setupFromA(const_cast<CompRowMatrix&>(g.A));
        cpu.solve(rhs, xCpu);
        std::vector<double> expected(xCpu.data, xCpu.data + g.n);
        std::vector<double> issued;
        for (const char* list : kDeviceLists)
            for (vdev::Ordering order : {vdev::Ordering::IssueOrder, vdev::Ordering::Deferred}) {
                SCOPED_TRACE(testing::Message() << c.name << " on devices " << list
                                                << (order == vdev::Ordering::Deferred ? " deferred" : ""));
                setupGpuDevices(list, order, 3);
                CudaNFPreWrapper gpu(g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
                EXPECT_EQ(gpu.setupFromA(const_cast<CompRowMatrix&>(g.A)), 1);
                MV_Vector_double x(g.n);
                gpu.solve(rhs, x);
                const std::vector<double> got(x.data, x.data + g.n);
                EXPECT_EQ(gpu.couplingsBeyondHalo, 0);
                if (cpu.nfIterations < 48) {
                    EXPECT_EQ(gpu.nfIterations, cpu.nfIterations);
                }
                EXPECT_LE(relativeDifference(got, expected), 1e-10);
                if (order == vdev::Ordering::IssueOrder)
                    issued = got;
                else
                    EXPECT_EQ(got, issued);
            }
    }
}

TEST(CudaNFPreWrapper, ZeroRightHandSideGivesZeroWithoutIterations)
{
    const GridMatrix g(gridCases()[2]);
    setupGpuDevices("0,1");
    CudaNFPreWrapper gpu(g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
    gpu.setupFromA(const_cast<CompRowMatrix&>(g.A));
    MV_Vector_double rhs(g.n), x(g.n);
    for (int i = 0; i < g.n; ++i) rhs.data[i] = 0.0, x.data[i] = 7.0;
    gpu.solve(rhs, x);
    for (int i = 0; i < g.n; ++i) EXPECT_EQ(x.data[i], 0.0);
    EXPECT_EQ(gpu.nfIterations, 0);
}

TEST(CudaNFPreWrapper, CouplingsBeyondTheHaloStayOutOfTheDeviceProduct)
{
    // Blocks three planes apart along Y, on either side of the split of
    // two devices: the coupling has no column on either device.
    GridCase c{"far", 3, 12, 2, {}, true, {{Block{1, 4, 0}, Block{1, 8, 0}}}};
    const GridMatrix g(c);
    setupGpuDevices("0,1");
    CudaNFPreWrapper gpu(g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
    testing::internal::CaptureStdout();
    gpu.setupFromA(const_cast<CompRowMatrix&>(g.A));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gpu.couplingsBeyondHalo, 2);
    EXPECT_NE(out.find("2 couplings reach beyond a device's halo"), std::string::npos) << out;
    MV_Vector_double rhs(g.n), x(g.n);
    for (int i = 0; i < g.n; ++i) rhs.data[i] = std::cos(1.0 + i);
    gpu.solve(rhs, x);
    for (int i = 0; i < g.n; ++i) EXPECT_TRUE(std::isfinite(x.data[i]));
}

TEST(CudaMPNFPre, NarrowGridRunsOnFewerDevices)
{
    EXPECT_EQ(feasibleDomains(4, 3, 4), 2);
    EXPECT_EQ(feasibleDomains(5, 3, 4), 3);
    EXPECT_EQ(feasibleDomains(3, 2, 4), 2);
    EXPECT_EQ(feasibleDomains(1, 1, 2), 1);
    EXPECT_EQ(feasibleDomains(6, 30, 4), 4);
    const GridMatrix g(GridCase{"narrow", 3, 4, 2, {}, true, {}});
    setupGpuDevices("0,1,2,3");
    testing::internal::CaptureStdout();
    CudaMPNFPre pre(4, g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pre.domains, 2);
    EXPECT_NE(out.find("has 4 line-planes, too few for 4 devices; running on 2"), std::string::npos) << out;
}

}  // namespace
