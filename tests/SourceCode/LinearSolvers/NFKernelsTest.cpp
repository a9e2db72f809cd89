// The line kernels: the two-ended factorisation and solve of a line equal
// the Thomas algorithm (lines of 1 to 10 layers; one and two layers are
// solved by one thread), threads past the last line are masked, and a
// launch from a first line leaves the lines before it alone.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "LinearSolvers/GpuDeviceTable.h"
#include "LinearSolvers/NFKernels.h"

namespace {

using namespace nf_kernels;

// x = T^-1 b for one tridiagonal line (sub a, diagonal d, super c).
std::vector<double> thomas(std::vector<double> a, std::vector<double> d, std::vector<double> c, std::vector<double> b)
{
    // The arguments are copies, so elimination can overwrite d and b. a[0] and c[n - 1] are never
    // read, and with n = 1 both loops are skipped, leaving x = b / d. There is no pivoting, so the
    // caller must supply rows whose pivots stay nonzero, such as diagonally dominant ones.
    const int n = static_cast<int>(d.size());
    for (int k = 1; k < n; ++k) {
        const double w = a[k] / d[k - 1];
        d[k] -= w * c[k - 1];
        b[k] -= w * b[k - 1];
    }
    std::vector<double> x(static_cast<std::size_t>(n));
    x[n - 1] = b[n - 1] / d[n - 1];
    for (int k = n - 2; k >= 0; --k) x[k] = (b[k] - c[k] * x[k + 1]) / d[k];
    return x;
}

struct LineCase {
    int nLines;
    int nz;
};

TEST(NFKernels, TwoEndedLineSolveEqualsThomas)
{
    setupGpuDevices(nullptr);
    const vdev::Stream stream = gpuDeviceTable().computeStreams[0];
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> off(-1.0, -0.1), extra(0.1, 2.0), rhs(-1.0, 1.0);
    // Line counts such as 97 and 5 exercise a last block that may be only partly filled, while the
    // nz values cover odd and even lengths from 1 to 11.
    for (const LineCase& lc : {LineCase{1, 1}, LineCase{100, 1}, LineCase{100, 2}, LineCase{97, 3}, LineCase{5, 4},
                               LineCase{200, 5}, LineCase{96, 10}, LineCase{30, 11}}) {
        SCOPED_TRACE(testing::Message() << lc.nLines << " lines of " << lc.nz);
        const int L = lc.nLines, Z = lc.nz, V = L * Z;
        std::vector<double> values(static_cast<std::size_t>(3 * V), 0.0), b(static_cast<std::size_t>(V));
        for (int j = 0; j < L; ++j)
            for (int k = 0; k < Z; ++k) {
                const int q = L * k + j;
                // The first layer has no sub-diagonal and the last no super-diagonal; those slots
                // keep their initial zero, so the diagonal sum below needs no special case.
                if (k > 0) values[q] = off(rng);
                if (k + 1 < Z) values[2 * V + q] = off(rng);
                b[q] = rhs(rng);
            }
        for (int j = 0; j < L; ++j)
            for (int k = 0; k < Z; ++k) {
                const int q = L * k + j;
                // Diagonally dominant rows: |lo(k)| + |up(k)| + a positive part.
                values[V + q] = -values[q] - values[2 * V + q] + extra(rng);
            }
        double* dValues = vdev::deviceAlloc<double>(values.size());
        double* ip = vdev::deviceAlloc<double>(static_cast<std::size_t>(V));
        double* mu = vdev::deviceAlloc<double>(static_cast<std::size_t>(V));
        double* y = vdev::deviceAlloc<double>(static_cast<std::size_t>(V));
        vdev::memcpy(dValues, values.data(), values.size() * sizeof(double), vdev::CopyKind::HostToDevice);
        vdev::memcpy(y, b.data(), b.size() * sizeof(double), vdev::CopyKind::HostToDevice);
        // Rounded up so that a remainder of lines still gets a block.
        const vdev::Dim3 grid{(L + kLinesPerBlock - 1) / kLinesPerBlock, 1, 1};
        const vdev::Dim3 block{kLinesPerBlock, kThreadsPerLine, 1};
        const LineFactors factors{dValues, ip, mu, L, Z, 2 * V};
        // The factorisation must come first, because the solve uses the factors it leaves behind.
        // The solve works in place: y goes in as b and comes back as x. The null Ell of width 0
        // leaves out couplings to other lines, so each line stands alone and can be compared with
        // thomas.
        ASSERT_TRUE(vdev::launch(grid, block, stream, SetupFirstColor{{{factors, 0}}, dValues + V}));
        ASSERT_TRUE(
            vdev::launch(grid, block, stream, ForwardSolve{{{factors, 0}}, Ell{nullptr, nullptr, 0}, y, Neighbour{}}));
        std::vector<double> got(static_cast<std::size_t>(V));
        vdev::memcpy(got.data(), y, got.size() * sizeof(double), vdev::CopyKind::DeviceToHost);
        for (int j = 0; j < L; ++j) {
            // Gathers one line from the strided host arrays, which the kernels never touched
            // because they ran on device copies.
            std::vector<double> a(Z), d(Z), c(Z), r(Z);
            for (int k = 0; k < Z; ++k) {
                a[k] = values[L * k + j];
                d[k] = values[V + L * k + j];
                c[k] = values[2 * V + L * k + j];
                r[k] = b[L * k + j];
            }
            const std::vector<double> x = thomas(a, d, c, r);
            for (int k = 0; k < Z; ++k) EXPECT_NEAR(got[L * k + j], x[k], 1e-14 * (1.0 + std::fabs(x[k])));
        }
        for (double* p : {dValues, ip, mu, y}) vdev::deviceFree(p);
    }
}

TEST(NFKernels, LaunchFromAFirstLineLeavesEarlierLinesAlone)
{
    setupGpuDevices(nullptr);
    const int L = 150, Z = 3, V = L * Z;
    std::vector<double> values(static_cast<std::size_t>(3 * V), 0.0);
    // The off-diagonals stay zero, so each pivot is the diagonal itself and its inverse can be
    // predicted exactly. Values cycle through 2 to 8, which helps expose a result written to the
    // wrong position.
    for (int q = 0; q < V; ++q) values[V + q] = 2.0 + q % 7;
    double* dValues = vdev::deviceAlloc<double>(values.size());
    double* ip = vdev::deviceAlloc<double>(static_cast<std::size_t>(V));
    double* mu = vdev::deviceAlloc<double>(static_cast<std::size_t>(V));
    vdev::memcpy(dValues, values.data(), values.size() * sizeof(double), vdev::CopyKind::HostToDevice);
    // NaN marks entries that were not written, since a finite result would replace it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> fill(static_cast<std::size_t>(V), nan);
    vdev::memcpy(ip, fill.data(), fill.size() * sizeof(double), vdev::CopyKind::HostToDevice);
    // One block starting at line kLinesPerBlock must reach the last of the 150 lines, so the check
    // below relies on 150 being at most 2 * kLinesPerBlock.
    ASSERT_TRUE(vdev::launch({1, 1, 1}, {kLinesPerBlock, kThreadsPerLine, 1}, nullptr,
                             SetupFirstColor{{{{dValues, ip, mu, L, Z, 2 * V}, kLinesPerBlock}}, dValues + V}));
    // A refused launch (no blocks) runs nothing.
    EXPECT_FALSE(vdev::launch({0, 1, 1}, {kLinesPerBlock, kThreadsPerLine, 1}, nullptr,
                              SetupFirstColor{{{{dValues, ip, mu, L, Z, 2 * V}, 0}}, dValues + V}));
    vdev::memcpy(fill.data(), ip, fill.size() * sizeof(double), vdev::CopyKind::DeviceToHost);
    for (int k = 0; k < Z; ++k)
        for (int j = 0; j < L; ++j) {
            if (j < kLinesPerBlock)
                EXPECT_TRUE(std::isnan(fill[L * k + j])) << j;
            else
                EXPECT_EQ(fill[L * k + j], 1.0 / values[V + L * k + j]) << j;
        }
    for (double* p : {dValues, ip, mu}) vdev::deviceFree(p);
}

}  // namespace
