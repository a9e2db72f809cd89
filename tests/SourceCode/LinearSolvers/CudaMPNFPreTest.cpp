// The nested factorisation on 1 to 4 virtual devices against the CPU
// reference: apply equals solveAllColors, the device BiCGSTAB equals
// MPNFPre::solve (same iterations), the deferred order gives the bits of
// the issue order, the boundary blocks cover every device's boundary lines
// where a running minimum over the devices would not, a BiCGSTAB breakdown
// (sigma or tau2 exactly 0) stops with the last iterate, and couplings
// beyond a device's halo stay out of the device product.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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

// Lines of colour c of domain d that its neighbours' halos take (its
// first own line-plane for d - 1, its last for d + 1), and the thread blocks
// of 96 lines that cover them side by side.
int boundaryLines(const NestedMatrix& m, int d, int c)
{
    auto line = [&](int e) -> const LineBlock& { return m.lineBlocks[static_cast<std::size_t>(m.nColors * e + c)]; };
    return (d > 0 ? line(d - 1).nHighHaloLines : 0) + (d + 1 < m.nDomains ? line(d + 1).nLowHaloLines : 0);
}

int boundaryNeed(const NestedMatrix& m, int d, int c)
{
    auto line = [&](int e) -> const LineBlock& { return m.lineBlocks[static_cast<std::size_t>(m.nColors * e + c)]; };
    auto blocks = [](int lines) { return (lines + 95) / 96; };
    return (d > 0 ? blocks(line(d - 1).nHighHaloLines) : 0) +
           (d + 1 < m.nDomains ? blocks(line(d + 1).nLowHaloLines) : 0);
}

// A running minimum over the (device, colour) pairs: start at 24 and take
// max(min(half the pair's blocks, running), the pair's need).  A late pair
// with few lines lowers it below an earlier pair's need.
int runningMinimumBoundaryBlocks(const NestedMatrix& m)
{
    int running = 24;
    for (int d = 0; d < m.nDomains; ++d)
        for (int c = 0; c < m.nColors; ++c) {
            const int half = (m.lineBlocks[static_cast<std::size_t>(m.nColors * d + c)].nLines + 95) / 96 / 2;
            running = std::max(std::min(half, running), boundaryNeed(m, d, c));
        }
    return running;
}

TEST(CudaMPNFPre, BoundaryBlocksCoverTheLargestNeedOfAllDevicesAndColours)
{
    // Small grids on which the running minimum ends at 0 (no boundary
    // launch and no exchange: the halos would never be filled) while a
    // device has boundary lines; along X and along Y, 2 to 4 devices.
    struct Case {
        GridCase grid;
        const char* devices;
    };
    const std::vector<Case> cases = {
        {{"alongX_2", 8, 5, 3, {}, true, {}}, "0,1"},
        {{"alongX_3", 7, 4, 2, {{3, 2, 1}}, true, {}}, "0,1,2"},
        {{"alongY_2", 3, 12, 3, {}, true, {}}, "1,0"},
        {{"alongY_4", 4, 7, 10, {}, true, {}}, "0,1,2,3"},
    };
    for (const Case& c : cases) {
        const GridMatrix g(c.grid);
        MPNFPre cpu(g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
        cpu.setupFromA(const_cast<CompRowMatrix&>(g.A));
        const std::vector<double> b = nested_test::randomVector(g.n, 11);
        const std::vector<double> expected = cpuPreconditioned(cpu, g, b);
        for (vdev::Ordering order : {vdev::Ordering::IssueOrder, vdev::Ordering::Deferred}) {
            SCOPED_TRACE(testing::Message() << c.grid.name << " on devices " << c.devices
                                            << (order == vdev::Ordering::Deferred ? " deferred" : ""));
            setupGpuDevices(c.devices, order, 5);
            {
                CudaMPNFPre pre(4, g.n, g.nx, g.ny, g.nz, g.activeIndex.data());
                ASSERT_EQ(pre.domains, gpuDeviceTable().deviceCount);
                EXPECT_EQ(pre.setup(g.A), 1);
                pre.updateValues(g.A);
                const NestedMatrix& m = pre.nested;
                int largestNeed = 0;
                for (int d = 0; d < m.nDomains; ++d)
                    for (int k = 0; k < m.nColors; ++k) {
                        largestNeed = std::max(largestNeed, boundaryNeed(m, d, k));
                        EXPECT_LE(boundaryLines(m, d, k), 96 * pre.boundaryBlocks) << "device " << d << " colour " << k;
                    }
                // The case is one the running minimum undersizes.
                EXPECT_EQ(runningMinimumBoundaryBlocks(m), 0);
                EXPECT_GE(largestNeed, 1);
                EXPECT_EQ(pre.boundaryBlocks, largestNeed);
                EXPECT_LE(relativeDifference(gpuPreconditioned(pre, g, b), expected), 1e-12);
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

// Four cells in a row (colours 0, 1, 2, 3), coupled in two pairs (0, 1)
// and (2, 3), each pair [[1, -1], [-1, 1]]: singular, with the constants in
// its null space.  The nested factorisation of a pair is M = (P + L) P^-1
// (P + U) with pivots 1 and q^-1 = 1 - 0.9, and A M^-1 maps (b0, b1) to
// (b0, -b0) exactly in floating point.
void makeTwoSingularPairs(CompRowMatrix& A)
{
    A.newsize(4, 4, 8);
    const int partner[4] = {1, 0, 3, 2};
    for (int i = 0; i < 4; ++i) {
        A.rowPointers.data[i] = 2 * i;
        A.columnIndices.data[2 * i] = i;
        A.values.data[2 * i] = 1.0;
        A.columnIndices.data[2 * i + 1] = partner[i];
        A.values.data[2 * i + 1] = -1.0;
    }
    A.rowPointers.data[4] = 8;
}

TEST(CudaNFPreWrapper, BreakdownStopsWithTheLastIterate)
{
    const double q = 1.0 / (1.0 - 0.9);
    struct Case {
        const char* name;
        std::vector<double> b;
        // The last iterate: x = 0 when sigma = 0 stops the first step; the
        // half step M^-1 b (alpha = rho / sigma = 3 / 3) when tau2 = 0.
        std::vector<double> x;
    };
    const std::vector<Case> cases = {
        // b = M 1 per pair: z = M^-1 b is constant, v = A z = 0, sigma = 0.
        {"sigma", {0.0, 1.0, 0.0, 1.0}, {0.0, 0.0, 0.0, 0.0}},
        // s = b - A M^-1 b = (0, 0, 0, 1), |s|^2 = 1 above 0.04 |b|^2, and
        // t = A M^-1 s = 0: tau2 = 0.
        {"tau2", {1.0, -1.0, 1.0, 0.0}, {1.0, 0.0, 1.0 + q, q}},
    };
    CompRowMatrix A;
    makeTwoSingularPairs(A);
    const std::vector<int> active = {0, 1, 2, 3};
    for (const Case& c : cases)
        for (const char* devices : {"0", "0,1"}) {
            SCOPED_TRACE(testing::Message() << c.name << " on devices " << devices);
            setupGpuDevices(devices);
            {
                CudaNFPreWrapper gpu(4, 4, 1, 1, active.data());
                ASSERT_EQ(gpu.preconditioner.domains, gpuDeviceTable().deviceCount);
                gpu.setupFromA(A);
                MV_Vector_double rhs(4), x(4);
                for (int i = 0; i < 4; ++i) rhs.data[i] = c.b[i], x.data[i] = 7.0;
                gpu.solve(rhs, x);
                // Stopped in the first iteration, not run on to the limit.
                EXPECT_EQ(gpu.nfIterations, 1);
                for (int i = 0; i < 4; ++i) {
                    EXPECT_TRUE(std::isfinite(x.data[i])) << "cell " << i;
                    EXPECT_NEAR(x.data[i], c.x[i], 1e-12 * q) << "cell " << i;
                }
            }
            EXPECT_EQ(vdev::liveDeviceAllocations(), 0);
        }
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
