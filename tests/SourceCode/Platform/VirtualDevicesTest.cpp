// The virtual devices: phases of a launch are separated by barriers and
// call only the threads a kernel names active, the
// deferred order gives the results of the issue order when the events carry
// the dependencies, and the registry stops every bad access with its
// message and exit code 255.

#include <gtest/gtest.h>

#include <vector>

#include "OutputCapture.h"
#include "Platform/VirtualDevices/VirtualDevices.h"

namespace {

// Phase 0: every thread writes its index into shared memory; phase 1: every
// thread reads its mirror thread's value (written by another thread before
// the barrier) and stores it.
struct MirrorKernel {
    // One slot for each thread of a block, indexed by thread.x. The launch below uses blocks of 64
    // threads, which just fills the 64 slots; a wider block would write past the array.
    struct Shared {
        double value[64];
    };
    // Kept per thread from one phase to the next: phase 0 sets it and phase 1 adds it to the
    // result, so a launcher that made fresh registers for each phase would lose the 1000 x block
    // part.
    struct Registers {
        double kept = 0.0;
    };
    double* out;
    int phases() const { return 2; }
    void phase(int p, const vdev::ThreadIndex& t, Shared& s, Registers& r) const
    {
        const int i = t.thread.x;
        if (p == 0) {
            r.kept = 1000.0 * t.block.x;
            s.value[i] = i;
        } else {
            // Thread 0 reads slot 63, the last one filled if the threads run in index order, so
            // phase 0 must have finished for the whole block. Thread 5 of block 1 writes out[69] =
            // 1000 + 58 = 1058.
            out[t.block.x * t.blockDim.x + i] = r.kept + s.value[t.blockDim.x - 1 - i];
        }
    }
};

TEST(VirtualDevices, PhasesOfALaunchAreSeparatedByBarriers)
{
    vdev::reset(1);
    double* d = vdev::deviceAlloc<double>(128);
    ASSERT_TRUE(vdev::launch({2, 1, 1}, {64, 1, 1}, nullptr, MirrorKernel{d}));
    std::vector<double> h(128);
    vdev::memcpy(h.data(), d, 128 * sizeof(double), vdev::CopyKind::DeviceToHost);
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < 64; ++i) EXPECT_EQ(h[64 * b + i], 1000.0 * b + (63 - i));
    // A launch with no blocks returns false and must not count as a kernel, so the counter below
    // stays at 1.
    EXPECT_FALSE(vdev::launch({0, 1, 1}, {64, 1, 1}, nullptr, MirrorKernel{d}));
    EXPECT_EQ(vdev::counters().kernels, 1);
    vdev::deviceFree(d);
    EXPECT_EQ(vdev::liveDeviceAllocations(), 0);
}

// Counts the calls of every thread (x, y) in every phase; phase p names the
// threads below 16 >> p as the only active ones.
struct ActiveThreadsKernel {
    struct Shared {};
    struct Registers {};
    double* calls;  // [phase][y][x], 3 x 2 x 16
    int phases() const { return 3; }
    // Bounds of 16, 8 and 4 for phases 0, 1 and 2. The test expects the bound to apply to x in
    // both rows y: phase 1 calls x = 0 .. 7 of each row, 16 of the 32 threads.
    int activeThreads(int p, const vdev::ThreadIndex&) const { return 16 >> p; }
    void phase(int p, const vdev::ThreadIndex& t, Shared&, Registers&) const
    {
        // Adding rather than storing makes a second call of the same thread show up as 2. Phase 2,
        // y = 1, x = 3 lands in 64 + 16 + 3 = 83.
        calls[32 * p + 16 * t.thread.y + t.thread.x] += 1.0;
    }
};

TEST(VirtualDevices, APhaseCallsOnlyTheThreadsBelowItsActiveBound)
{
    vdev::reset(1);
    double* d = vdev::deviceAlloc<double>(96);
    // The kernel only adds to the array, so it must start from zero; the untouched zeros then
    // prove which threads were not called.
    vdev::memsetAsync(d, 0, 96 * sizeof(double), nullptr);
    ASSERT_TRUE(vdev::launch({1, 1, 1}, {16, 2, 1}, nullptr, ActiveThreadsKernel{d}));
    std::vector<double> h(96);
    vdev::memcpy(h.data(), d, 96 * sizeof(double), vdev::CopyKind::DeviceToHost);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 16; ++x) EXPECT_EQ(h[32 * p + 16 * y + x], x < (16 >> p) ? 1.0 : 0.0) << p << y << x;
    vdev::deviceFree(d);
    EXPECT_EQ(vdev::liveDeviceAllocations(), 0);
}

// Device 0 scales a vector, sends it to device 1 (peer copy after an event),
// device 1 adds it to its own vector once the copy's event has run.
std::vector<double> pipeline(vdev::Ordering order, unsigned seed)
{
    vdev::reset(2, order, seed);
    const int n = 100;
    std::vector<double> a(n), b(n), out(n);
    // All values and results are multiples of 1/4 and small, so the arithmetic is exact and the
    // tests can compare with EXPECT_EQ.
    for (int i = 0; i < n; ++i) a[i] = 0.5 + i, b[i] = 3.0 * i - 7.0;
    double* pinned = vdev::hostAllocPinned<double>(n);
    for (int i = 0; i < n; ++i) pinned[i] = a[i];

    vdev::setDevice(0);
    // Upload and scaling go to different streams, so nothing but the events orders them.
    vdev::Stream copy0 = vdev::createStream();
    vdev::Stream compute0 = vdev::createStream();
    vdev::Event uploaded = vdev::createEvent(), scaled = vdev::createEvent();
    double* x0 = vdev::deviceAlloc<double>(n);
    vdev::BlasHandle blas0 = vdev::blasCreate();
    vdev::blasSetStream(blas0, compute0);
    vdev::memcpyAsync(x0, pinned, n * sizeof(double), vdev::CopyKind::HostToDevice, copy0);
    vdev::eventRecord(uploaded, copy0);
    // Without this wait the deferred order could scale x0 before the upload has filled it.
    vdev::streamWaitEvent(compute0, uploaded);
    vdev::blasDscal(blas0, n, 2.0, x0, 1);
    vdev::eventRecord(scaled, compute0);

    vdev::setDevice(1);
    vdev::Stream compute1 = vdev::createStream();
    vdev::Event arrived = vdev::createEvent();
    double* x1 = vdev::deviceAlloc<double>(n);
    double* y1 = vdev::deviceAlloc<double>(n);
    vdev::memcpy(y1, b.data(), n * sizeof(double), vdev::CopyKind::HostToDevice);
    // Links the two devices: the peer copy must not read x0 until device 0 has doubled it.
    vdev::streamWaitEvent(compute1, scaled);
    vdev::memcpyPeerAsync(x1, 1, x0, 0, n * sizeof(double), compute1);
    vdev::eventRecord(arrived, compute1);
    vdev::BlasHandle blas1 = vdev::blasCreate();
    vdev::blasSetStream(blas1, compute1);
    vdev::streamWaitEvent(compute1, arrived);
    vdev::blasDaxpy(blas1, n, -0.25, x1, 1, y1, 1);
    // No synchronize call comes first, so the expected results rely on this blocking copy reading
    // y1 after the daxpy. Through the events the daxpy in turn needs the upload, so the pinned
    // buffer has been read by the time it is freed.
    vdev::memcpy(out.data(), y1, n * sizeof(double), vdev::CopyKind::DeviceToHost);
    vdev::freeHost(pinned);
    for (double* d : {x0, x1, y1}) vdev::deviceFree(d);
    return out;
}

TEST(VirtualDevices, DeferredOrderGivesTheResultOfIssueOrder)
{
    const std::vector<double> issued = pipeline(vdev::Ordering::IssueOrder, 1);
    // For i = 0 this is -7 - 0.25 x 1 = -7.25.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(issued[i], (3.0 * i - 7.0) - 0.25 * (2.0 * (0.5 + i)));
    for (unsigned seed = 1; seed <= 20; ++seed) EXPECT_EQ(pipeline(vdev::Ordering::Deferred, seed), issued);
    // 800 bytes is one peer copy of 100 doubles, although pipeline() has run 21 times: the count
    // has to start again with each reset.
    EXPECT_EQ(vdev::counters().peerBytes, 100 * 8);
}

TEST(VirtualDevices, CsrProductAndBlas)
{
    vdev::reset(1);
    // [2 -1 0; -1 2 -1; 0 -1 2] x [1 2 3] = [0 0 4]
    const int rs[] = {0, 2, 5, 7};
    const int ci[] = {0, 1, 0, 1, 2, 1, 2};
    const double v[] = {2, -1, -1, 2, -1, -1, 2};
    const double x[] = {1, 2, 3};
    int* drs = vdev::deviceAlloc<int>(4);
    int* dci = vdev::deviceAlloc<int>(7);
    double* dv = vdev::deviceAlloc<double>(7);
    double* dx = vdev::deviceAlloc<double>(3);
    double* dy = vdev::deviceAlloc<double>(3);
    vdev::memcpy(drs, rs, sizeof rs, vdev::CopyKind::HostToDevice);
    vdev::memcpy(dci, ci, sizeof ci, vdev::CopyKind::HostToDevice);
    vdev::memcpy(dv, v, sizeof v, vdev::CopyKind::HostToDevice);
    vdev::memcpy(dx, x, sizeof x, vdev::CopyKind::HostToDevice);
    const vdev::CsrDescriptor A = vdev::createCsr(3, 3, 7, drs, dci, dv);
    vdev::BlasHandle h = vdev::blasCreate();
    // dy has not been filled, so the expected result depends on the factor 0.0 dropping its old
    // contents.
    vdev::spmv(h, 1.0, A, dx, 0.0, dy);
    // The product is read back through dx, so one comparison covers both the spmv and the dcopy.
    vdev::blasDcopy(h, 3, dy, 1, dx, 1);
    double y[3];
    vdev::memcpy(y, dx, sizeof y, vdev::CopyKind::DeviceToHost);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[1], 0.0);
    EXPECT_EQ(y[2], 4.0);
    vdev::deviceFree(drs);
    vdev::deviceFree(dci);
    for (double* d : {dv, dx, dy}) vdev::deviceFree(d);
}

struct BadAccess {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing and each case must build its
    // own devices and memory.
    void (*run)();
    // Matched as a regular expression against part of the error output; characters special to one
    // would need escaping.
    const char* message;
};

const BadAccess kBadAccesses[] = {
    {"PastTheEnd",
     [] {
         vdev::reset(1);
         double* d = vdev::deviceAlloc<double>(4);
         // Five doubles, 40 bytes, for an allocation of 32.
         double h[5] = {};
         vdev::memcpy(d, h, sizeof h, vdev::CopyKind::HostToDevice);
     },
     "Virtual device: memcpy: past the end of its allocation"},
    {"OtherDevice",
     [] {
         vdev::reset(2);
         vdev::setDevice(1);
         double* d = vdev::deviceAlloc<double>(4);
         vdev::setDevice(0);
         vdev::BlasHandle h = vdev::blasCreate();
         vdev::blasDscal(h, 4, 2.0, d, 1);
     },
     "Virtual device: dscal x: memory of another device"},
    {"HostPointer",
     [] {
         vdev::reset(1);
         double h[4] = {};
         vdev::BlasHandle b = vdev::blasCreate();
         vdev::blasDscal(b, 4, 2.0, h, 1);
     },
     "Virtual device: dscal x: not device memory"},
    {"PinnedAsDevice",
     [] {
         vdev::reset(1);
         // Pinned memory comes from the virtual devices' own allocator, yet must be refused with
         // the same message as a stack array.
         double* p = vdev::hostAllocPinned<double>(4);
         vdev::BlasHandle b = vdev::blasCreate();
         vdev::blasDscal(b, 4, 2.0, p, 1);
     },
     "Virtual device: dscal x: not device memory"},
    {"NegativeColumn",
     [] {
         vdev::reset(1);
         const int rs[] = {0, 1};
         const int ci[] = {-1};
         int* drs = vdev::deviceAlloc<int>(2);
         int* dci = vdev::deviceAlloc<int>(1);
         double* dv = vdev::deviceAlloc<double>(1);
         double* dx = vdev::deviceAlloc<double>(1);
         vdev::memcpy(drs, rs, sizeof rs, vdev::CopyKind::HostToDevice);
         vdev::memcpy(dci, ci, sizeof ci, vdev::CopyKind::HostToDevice);
         // dv and dx stay unfilled because the column index must be refused before any value
         // matters.
         vdev::spmv(vdev::blasCreate(), 1.0, vdev::createCsr(1, 1, 1, drs, dci, dv), dx, 0.0, dx);
     },
     "Virtual device: spmv row 0 reads column -1 of a vector of 1"},
    {"WaitNeverRecorded",
     [] {
         vdev::reset(1, vdev::Ordering::Deferred);
         vdev::Event e = vdev::createEvent();
         vdev::Stream s = vdev::createStream();
         vdev::eventRecord(e, s);
         vdev::Stream t = vdev::createStream();
         vdev::streamWaitEvent(t, e);  // waits for the record above: fine
         vdev::streamSynchronize(t);
         // The wait and the synchronize above must get through; the expected exit comes from this
         // call, as device 0 is the only one.
         vdev::setDevice(3);
     },
     "Virtual device: device 3 selected; 1 devices exist"},
};

TEST(VirtualDevicesDeathTest, RegistryStopsBadAccesses)
{
    for (const BadAccess& c : kBadAccesses) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the exit ends neither the loop nor the test,
        // and no device state carries over to the next case.
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                c.run();
            },
            ::testing::ExitedWithCode(255), c.message);
    }
}

}  // namespace
