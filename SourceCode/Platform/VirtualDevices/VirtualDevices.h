#pragma once
// Virtual CUDA devices emulated on the host: the runtime, BLAS and sparse
// calls that the GPU nested-factorisation stage makes, written for this
// program (no vendor header or source is used).
//
// Devices.  reset(count, ordering) makes `count` (1 to kMaxDevices) virtual
// devices; device 0 is current on every thread until setDevice.  The
// current device is per host thread, as with the real runtime.
//
// Memory.  deviceAlloc returns host memory registered with its owner device
// and size; every copy, kernel argument, BLAS call and sparse product checks
// its ranges against the registry (checkDeviceRange): the range must lie in
// one live allocation of the expected device.  A bad access ends the run
// with "Virtual device: ..." naming the call, the device and the range
// (exit -1).  Page-locked host memory (hostAllocPinned) is registered as
// host memory; a device range that points into it is refused as well.
//
// Streams and events.  Each device has a default stream and any number of
// created streams.  Work (copies, kernels, BLAS, products, event records,
// waits on events) is queued on a stream.  Ordering::IssueOrder runs every
// item when it is issued; Ordering::Deferred keeps the queues and drains
// them only when the host must wait (synchronous copies, stream or device
// synchronisation), picking the next stream at random (seeded) among those
// whose head item may run; a wait on an event may run once the record it
// waits for has run.  A program whose results differ between the two
// orders is missing a dependency.
//
// Kernels.  A kernel is a struct with
//   struct Shared {...};     per-block shared memory,
//   struct Registers {...};  per-thread values kept across barriers,
//   int phases() const;      number of barrier-separated phases,
//   void phase(int p, const ThreadIndex&, Shared&, Registers&) const;
// and optionally
//   static constexpr long long kParallelMinimumThreads = ...;
// the least threads of a launch that shares its blocks among the host's
// threads (kParallelLaunchThreads when absent; kernels whose threads do
// little each set more), and
//   int activeThreads(int p, const ThreadIndex& t) const;
// a bound on threadIdx.x below which the threads of block t.block that do
// anything in phase p lie (the others are not called in that phase; all
// threads when absent).
// launch() runs, block after block, phase 0 for every thread of the block,
// then phase 1 for every thread, and so on: a barrier of the block between
// phases.  Large launches share their blocks among the host's OpenMP
// threads, and so do the BLAS calls and products on long vectors, when
// they are issued outside any parallel region (a team inside another
// region, even a one-thread one, would be made anew at every call).  A
// launch with an empty grid or block is refused (returns false)
// and runs nothing, as a refused launch configuration.
//
// Counters (counters(), resetCounters()) hold kernels launched and bytes
// moved host to device, device to host, device to device and peer to peer.
//
// Threads: every call takes one process-wide lock, so calls from several
// host threads (one per device) are safe; queued work runs under the lock.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include <omp.h>

namespace vdev {

constexpr int kMaxDevices = 8;
// Launches with at least this many threads in all run their blocks on the
// host threads of a parallel region (a team costs more than small work);
// BLAS calls and products from this many elements or rows.
constexpr long long kParallelLaunchThreads = 1024;
constexpr int kParallelMinimumElements = 32768;


enum class Ordering { IssueOrder, Deferred };
enum class CopyKind { HostToDevice, DeviceToHost, DeviceToDevice };

struct Dim3 {
    int x = 1;
    int y = 1;
    int z = 1;
};

struct ThreadIndex {
    Dim3 block;     // blockIdx
    Dim3 thread;    // threadIdx
    Dim3 blockDim;  // threads per block
    Dim3 gridDim;   // blocks per grid
};

struct StreamRecord;
struct EventRecord;
using Stream = StreamRecord*;  // nullptr: the current device's default stream
using Event = EventRecord*;

struct Counters {
    long long kernels = 0;
    long long hostToDeviceBytes = 0;
    long long deviceToHostBytes = 0;
    long long deviceToDeviceBytes = 0;
    long long peerBytes = 0;
    long long hostToDeviceCopies = 0;
    long long deviceToHostCopies = 0;
};

// Devices, ordering and registry.  reset drains and forgets all earlier
// work, streams, events and allocations (the memory of live allocations is
// released).
void reset(int deviceCount, Ordering ordering = Ordering::IssueOrder, unsigned seed = 1);
int deviceCount();
Ordering ordering();
void setDevice(int device);
int currentDevice();
Counters counters();
void resetCounters();

// Memory.
void* deviceMallocBytes(std::size_t bytes);
template <class T>
T* deviceAlloc(std::size_t count)
{
    return static_cast<T*>(deviceMallocBytes(count * sizeof(T)));
}
void deviceFree(void* pointer);  // null is ignored
void* hostAllocPinnedBytes(std::size_t bytes);
template <class T>
T* hostAllocPinned(std::size_t count)
{
    return static_cast<T*>(hostAllocPinnedBytes(count * sizeof(T)));
}
void freeHost(void* pointer);  // null is ignored
// The range [pointer, pointer + bytes) lies in one live allocation of
// `device`, else the run ends naming `what`.  An empty range always passes.
void checkDeviceRange(const void* pointer, std::size_t bytes, int device, const char* what);
template <class T>
void checkDeviceArray(const T* pointer, long long count, const char* what)
{
    checkDeviceRange(pointer, count > 0 ? static_cast<std::size_t>(count) * sizeof(T) : 0, currentDevice(), what);
}
// Live device allocations (for leak checks in tests).
int liveDeviceAllocations();

// Copies.  memcpy waits for all earlier work of the current device (and for
// the work it depends on); the async forms are queued on `stream`.
void memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind);
void memcpyAsync(void* dst, const void* src, std::size_t bytes, CopyKind kind, Stream stream);
void memcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes, Stream stream);
void memsetAsync(void* dst, int value, std::size_t bytes, Stream stream);

// Streams and events (of the current device).
Stream createStream();
void destroyStream(Stream stream);
Event createEvent();
void destroyEvent(Event event);
void eventRecord(Event event, Stream stream);
void streamWaitEvent(Stream stream, Event event);
void streamSynchronize(Stream stream);
void deviceSynchronize();

// Queues `work` on `stream` of the current device (kernels, BLAS and
// sparse calls are built on it).
void enqueue(Stream stream, std::function<void()> work);
void countKernel();

template <class Kernel, class = void>
struct ParallelMinimumThreads {
    static constexpr long long value = kParallelLaunchThreads;
};
template <class Kernel>
struct ParallelMinimumThreads<Kernel, std::void_t<decltype(Kernel::kParallelMinimumThreads)>> {
    static constexpr long long value = Kernel::kParallelMinimumThreads;
};

template <class Kernel, class = void>
struct HasActiveThreads : std::false_type {};
template <class Kernel>
struct HasActiveThreads<Kernel,
                        std::void_t<decltype(std::declval<const Kernel&>().activeThreads(0, ThreadIndex{}))>>
    : std::true_type {};

// Whether work of `size` units, `threshold` at least, goes to a team of the
// host's OpenMP threads: only from outside every parallel region.
inline bool shareAmongHostThreads(long long size, long long threshold)
{
    return size >= threshold && omp_get_max_threads() > 1 && omp_get_level() == 0;
}

template <class Kernel>
bool launch(Dim3 grid, Dim3 block, Stream stream, const Kernel& kernel)
{
    if (grid.x <= 0 || grid.y <= 0 || grid.z <= 0 || block.x <= 0 || block.y <= 0 || block.z <= 0) return false;
    countKernel();
    enqueue(stream, [grid, block, kernel]() {
        using Registers = typename Kernel::Registers;
        const int threads = block.x * block.y * block.z;
        const long long blocks = static_cast<long long>(grid.x) * grid.y * grid.z;
        const int phases = kernel.phases();
        // Blocks [first, last) with per-thread registers (kernels without
        // per-thread state share one empty record, and allocate nothing).
        auto runBlocks = [&](long long first, long long last) {
            constexpr bool stateless = std::is_empty_v<Registers>;
            std::vector<Registers> registers(stateless ? 0 : static_cast<std::size_t>(threads));
            Registers none{};
            for (long long b = first; b < last; ++b) {
                const int bx = static_cast<int>(b % grid.x);
                const int by = static_cast<int>((b / grid.x) % grid.y);
                const int bz = static_cast<int>(b / (static_cast<long long>(grid.x) * grid.y));
                typename Kernel::Shared shared{};
                for (auto& r : registers) r = Registers{};
                ThreadIndex t{{bx, by, bz}, {0, 0, 0}, block, grid};
                for (int p = 0; p < phases; ++p) {
                    int xEnd = block.x;
                    if constexpr (HasActiveThreads<Kernel>::value) xEnd = std::min(xEnd, kernel.activeThreads(p, t));
                    for (int tz = 0; tz < block.z; ++tz)
                        for (int ty = 0; ty < block.y; ++ty) {
                            const std::size_t row = (static_cast<std::size_t>(tz) * block.y + ty) * block.x;
                            for (int tx = 0; tx < xEnd; ++tx) {
                                t.thread = {tx, ty, tz};
                                Registers& r = stateless ? none : registers[row + static_cast<std::size_t>(tx)];
                                kernel.phase(p, t, shared, r);
                            }
                        }
                }
            }
        };
        // Blocks are independent, so large launches share them out among
        // the host threads (each block's result is the same either way).
        if (blocks > 1 && shareAmongHostThreads(blocks * threads, ParallelMinimumThreads<Kernel>::value)) {
#pragma omp parallel
            {
                const long long teams = omp_get_num_threads(), me = omp_get_thread_num();
                runBlocks(blocks * me / teams, blocks * (me + 1) / teams);
            }
        } else {
            runBlocks(0, blocks);
        }
    });
    return true;
}

// BLAS: a handle belongs to the device current at its creation and queues
// its work on its stream.
struct BlasHandle {
    int device = 0;
    Stream stream = nullptr;
};
BlasHandle blasCreate();
void blasSetStream(BlasHandle& handle, Stream stream);
void blasDcopy(const BlasHandle& handle, int n, const double* x, int incx, double* y, int incy);
void blasDscal(const BlasHandle& handle, int n, double alpha, double* x, int incx);
void blasDaxpy(const BlasHandle& handle, int n, double alpha, const double* x, int incx, double* y, int incy);

// Sparse: a CSR matrix of device arrays, described once with its structure
// (the values are re-uploaded into the same array at each set-up), and the
// product y = alpha A x + beta y (beta 0: y is overwritten).
struct CsrDescriptor {
    int device = 0;
    int rows = 0;
    int columns = 0;
    int nonzeros = 0;
    const int* rowStart = nullptr;
    const int* columnIndex = nullptr;
    const double* values = nullptr;
};
CsrDescriptor createCsr(int rows, int columns, int nonzeros, const int* rowStart, const int* columnIndex,
                        const double* values);
void spmv(const BlasHandle& handle, double alpha, const CsrDescriptor& A, const double* x, double beta, double* y);

}  // namespace vdev
