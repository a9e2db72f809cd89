// gpuDot against a host sum written apart from the kernel, in the same
// order: per block and thread the strided products with fma, the block's
// halving tree, the host's groups of four.  The results must agree to the
// bit; lengths 0 and 1 (no power-of-two thread count, and a one-element
// vector flagged a power of two) give 0 and x0 y0 without a bad read.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "LinearSolvers/GpuReduction.h"

namespace {

// Computes dot products twice, on the device with gpuDot and on the host with referenceDot, and
// compares them bit for bit. Floating-point addition is not associative, so referenceDot has to
// repeat the launch size, stride, tree and grouping of the device sum; a change to any of these on
// one side alone breaks the equality. Device vectors are allocated and filled first, then the
// buffers go through init, resize, gpuDot and release.
double referenceDot(const std::vector<double>& x, const std::vector<double>& y)
{
    const long long n = static_cast<long long>(x.size());
    if (n == 0) return 0.0;
    long long B = 256;
    // Short vectors take the smallest power of two that is at least half the length, rounded up: n
    // = 3 gives 2 threads, n = 511 gives 256.
    if (n < 512) {
        B = 1;
        while (B < (n + 1) / 2) B *= 2;
    }
    // One block covers 2B elements per pass, rounded up and capped at 64 blocks: 1000 gives (1000
    // + 511) / 512 = 2, while 65536 would give 128 and is cut to 64, so each thread makes two
    // passes.
    const long long G = std::min<long long>((n + 2 * B - 1) / (2 * B), 64);
    const bool pow2 = n > 1 && (n & (n - 1)) == 0;
    std::vector<double> partial(64, 0.0);
    for (long long b = 0; b < G; ++b) {
        std::vector<double> s(static_cast<std::size_t>(B), 0.0);
        for (long long t = 0; t < B; ++t) {
            double acc = 0.0;
            for (long long i = 2 * B * b + t; i < n; i += 2 * B * G) {
                acc = std::fma(x[i], y[i], acc);
                // The second element of a pair may lie past the end: for n = 3 and B = 2, thread 1
                // reads x[1] but not x[3]. A power of two above 1 is a multiple of 2B, so there
                // the test can be skipped.
                if (pow2 || i + B < n) acc = std::fma(x[i + B], y[i + B], acc);
            }
            s[static_cast<std::size_t>(t)] = acc;
        }
        // Each round adds the upper half onto the lower half until s[0] holds the block's sum.
        // With B = 1 the loop does not run and s[0] is already the sum.
        for (long long w = B / 2; w >= 1; w /= 2)
            for (long long t = 0; t < w; ++t) s[t] += s[t + w];
        partial[static_cast<std::size_t>(b)] = s[0];
    }
    double sum = 0.0;
    // Blocks that were not launched left 0.0 in their slots, so all 64 can be added whatever G is.
    for (int g = 0; g < 64; g += 4) {
        const double group = ((partial[g] + partial[g + 1]) + partial[g + 2]) + partial[g + 3];
        sum = g == 0 ? group : sum + group;
    }
    return sum;
}

TEST(GpuReduction, BitEqualToTheHostSumInTheSameOrder)
{
    setupGpuDevices(nullptr);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // 511 and 512 lie on either side of the switch to 256 threads; 32257 = 63 * 512 + 1 is the
    // shortest length that needs 64 blocks.
    for (int n : {0, 1, 2, 3, 511, 512, 1000, 32257, 65536}) {
        SCOPED_TRACE(n);
        std::vector<double> x(static_cast<std::size_t>(n)), y(x.size());
        for (int i = 0; i < n; ++i) x[i] = u(rng), y[i] = u(rng) * 1e3;
        // Exactly sized device arrays: a read past the end is refused by the
        // registry and by AddressSanitizer.
        double* dx = vdev::deviceAlloc<double>(x.size());
        double* dy = vdev::deviceAlloc<double>(y.size());
        vdev::memcpy(dx, x.data(), x.size() * sizeof(double), vdev::CopyKind::HostToDevice);
        vdev::memcpy(dy, y.data(), y.size() * sizeof(double), vdev::CopyKind::HostToDevice);
        const int sizes[1] = {n};
        GpuReductionBuffers buffers;
        buffers.init();
        buffers.resize(sizes);
        const double dot = gpuDot(buffers, dx, dy, 0);
        const double expected = referenceDot(x, y);
        EXPECT_EQ(dot, expected);
        if (n == 0) {
            EXPECT_EQ(dot, 0.0);
        }
        if (n == 1) {
            EXPECT_EQ(dot, x[0] * y[0]);
        }
        // A simple loop guards against a mistake that the kernel and referenceDot share. It adds
        // in another order, so only closeness can be asked of it.
        double plain = 0.0;
        for (int i = 0; i < n; ++i) plain += x[i] * y[i];
        EXPECT_NEAR(dot, plain, 1e-9 * (1.0 + std::fabs(plain)));
        buffers.release();
        vdev::deviceFree(dx);
        vdev::deviceFree(dy);
    }
    EXPECT_EQ(vdev::liveDeviceAllocations(), 0);
}

TEST(GpuReduction, LaunchSizes)
{
    setupGpuDevices(nullptr);
    struct Case {
        int n, threads, blocks;
        bool pow2;
    };
    for (const Case& c : {Case{1, 1, 1, true}, Case{3, 2, 1, false}, Case{511, 256, 1, false}, Case{512, 256, 1, true},
                          Case{1000, 256, 2, false}, Case{32257, 256, 64, false}}) {
        const int sizes[1] = {c.n};
        GpuReductionBuffers b;
        b.init();
        b.resize(sizes);
        EXPECT_EQ(b.threads[0], c.threads) << c.n;
        EXPECT_EQ(b.blocks[0], c.blocks) << c.n;
        EXPECT_EQ(b.isPow2[0], c.pow2) << c.n;
        b.release();
    }
}

TEST(GpuReduction, DevicesSummedFromParallelThreadsInDeferredOrder)
{
    setupGpuDevices("0,1,2", vdev::Ordering::Deferred, 5);
    const GpuDeviceTable& table = gpuDeviceTable();
    // The lengths give each device its own launch shape: 2 blocks of 256 threads, 1 block of 2,
    // and 10 blocks of 256.
    int sizes[3] = {700, 3, 5000};
    std::vector<std::vector<double>> x(3);
    double* dx[3];
    double expected[3];
    for (int d = 0; d < 3; ++d) {
        x[d].resize(static_cast<std::size_t>(sizes[d]));
        for (int i = 0; i < sizes[d]; ++i) x[d][i] = std::sin(1.0 + i + 10 * d);
        vdev::setDevice(table.deviceIds[d]);
        dx[d] = vdev::deviceAlloc<double>(x[d].size());
        vdev::memcpy(dx[d], x[d].data(), x[d].size() * sizeof(double), vdev::CopyKind::HostToDevice);
        expected[d] = referenceDot(x[d], x[d]);
    }
    GpuReductionBuffers buffers;
    buffers.init();
    buffers.resize(sizes);
    // The threads share one buffers object but each passes its own d and writes its own slot; the
    // comparisons wait until the loop has joined.
    double got[3];
#pragma omp parallel for num_threads(3)
    for (int d = 0; d < 3; ++d) got[d] = gpuDot(buffers, dx[d], dx[d], d);
    for (int d = 0; d < 3; ++d) EXPECT_EQ(got[d], expected[d]);
    buffers.release();
    for (int d = 0; d < 3; ++d) vdev::deviceFree(dx[d]);
}

}  // namespace
