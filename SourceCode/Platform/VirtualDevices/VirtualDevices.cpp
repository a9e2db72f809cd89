/*
 * Emulates GPU devices in host memory behind one process-wide State that holds the allocation
 * registry, streams, events and counters. A call takes the lock, checks its pointers against the
 * registry, resolves its stream and hands a closure to push, which runs it at once or queues it
 * according to the ordering. Queued closures run later in drainUntil, called by the synchronising
 * and destroying functions. Because reset creates the default streams, it must come before any
 * work is issued. Checks happen at issue time, while the data itself is read and written when the
 * closure runs.
 */
#include "Platform/VirtualDevices/VirtualDevices.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "Common/FatalError.h"

namespace vdev {

// A first-in, first-out queue: only the front item is ever considered for running, so work within
// a stream keeps its issue order.
struct StreamRecord {
    int device = 0;
    // Each item runs when `ready` says so (waits on events); plain work is
    // always ready.
    struct Item {
        // An empty function means there is nothing to wait for; drainUntil tests for that before
        // calling it.
        std::function<bool()> ready;
        std::function<void()> work;
    };
    std::deque<Item> queue;
};

// Each record gets the next number from `issued`, and `completed` holds the highest number that
// has run. A wait compares against a number, so recording the event again does not hold back
// earlier waiters.
struct EventRecord {
    int device = 0;
    long long issued = 0;     // records issued
    long long completed = 0;  // records that have run
};

namespace {

// The registry keys these by start address. The device number also tells the kind of memory: 0 or
// more is device memory, -1 is not.
struct Allocation {
    std::size_t bytes = 0;
    int device = -1;  // -1: page-locked host memory
};

struct State {
    // Recursive because locked functions call each other (memcpy calls deviceSynchronize, the BLAS
    // calls reach checkDeviceRange) and queued work runs with the lock held.
    std::recursive_mutex lock;
    int devices = 1;
    Ordering order = Ordering::IssueOrder;
    std::mt19937 random{1};
    // Ordered by address, which lets a pointer into the middle of an allocation be found with
    // upper_bound and one step back.
    std::map<std::uintptr_t, Allocation> registry;
    // The default stream of device d sits at index d, and resolve relies on that. The records are
    // held by pointer so that Stream handles stay valid when the vector grows.
    std::vector<std::unique_ptr<StreamRecord>> streams;  // default streams first
    std::vector<std::unique_ptr<EventRecord>> events;
    Counters counters;
};

State& state()
{
    static State s;
    return s;
}

// Read without the lock, since each host thread has its own copy. A closure may be drained by a
// thread with another device selected, so queued work must carry what it needs instead of reading
// this.
thread_local int tCurrentDevice = 0;

using Guard = std::lock_guard<std::recursive_mutex>;

[[noreturn]] void badAccess(const char* what, const char* problem, const void* pointer, std::size_t bytes, int device)
{
    fatalError(kExitInternalError, "Virtual device: ", what, ": ", problem, " (range ", pointer, " + ", bytes,
               " bytes, device ", device, ")\n");
}

// Turns a handle into a record, null meaning the default stream of the current device. The caller
// must hold the lock, and a stream of another device ends the run.
StreamRecord* resolve(Stream stream)
{
    State& s = state();
    if (stream == nullptr) return s.streams[static_cast<std::size_t>(tCurrentDevice)].get();
    if (stream->device != tCurrentDevice)
        fatalError(kExitInternalError, "Virtual device: work for a stream of device ", stream->device,
                   " issued while device ", tCurrentDevice, " is current\n");
    return stream;
}

// Runs queued items, a random ready stream head at a time, until `done`.
template <class Done>
void drainUntil(Done done)
{
    State& s = state();
    std::vector<StreamRecord*> ready;
    // The condition is tested before each item, so draining stops as soon as it holds and may
    // leave other work queued. Items of any stream or device can run here, because the awaited
    // work may depend on them. Under IssueOrder the queues are empty.
    while (!done()) {
        ready.clear();
        for (auto& st : s.streams)
            if (!st->queue.empty() && (!st->queue.front().ready || st->queue.front().ready()))
                ready.push_back(st.get());
        if (ready.empty())
            fatalError(kExitInternalError, "Virtual device: queued work waits for an event that is never recorded\n");
        StreamRecord* pick = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(s.random)];
        // The item leaves the queue before it runs: its work may itself queue or drain, which
        // would otherwise meet the same item again.
        StreamRecord::Item item = std::move(pick->queue.front());
        pick->queue.pop_front();
        item.work();
    }
}

void push(StreamRecord* stream, std::function<bool()> ready, std::function<void()> work)
{
    // `ready` can be ignored here: a wait refers to records issued before it, and in this ordering
    // those have already run.
    if (state().order == Ordering::IssueOrder) {
        work();
        return;
    }
    stream->queue.push_back({std::move(ready), std::move(work)});
}

}  // namespace

// Starts over with `count` devices. Stream and Event handles and pointers obtained earlier are
// invalid afterwards. The same seed followed by the same calls gives the same random picks in
// Deferred ordering.
void reset(int count, Ordering order, unsigned seed)
{
    State& s = state();
    Guard g(s.lock);
    if (count < 1 || count > kMaxDevices)
        fatalError(kExitInternalError, "Virtual device: ", count, " devices asked for; 1 to ", kMaxDevices,
                   " are possible\n");
    for (auto& [address, allocation] : s.registry) std::free(reinterpret_cast<void*>(address));
    s.registry.clear();
    s.streams.clear();
    s.events.clear();
    s.devices = count;
    s.order = order;
    s.random.seed(seed);
    s.counters = {};
    // Must fill the empty vector in device order, before any createStream, to keep index and
    // device number equal.
    for (int d = 0; d < count; ++d) {
        s.streams.push_back(std::make_unique<StreamRecord>());
        s.streams.back()->device = d;
    }
    tCurrentDevice = 0;
}

int deviceCount()
{
    Guard g(state().lock);
    return state().devices;
}

Ordering ordering()
{
    Guard g(state().lock);
    return state().order;
}

void setDevice(int device)
{
    Guard g(state().lock);
    if (device < 0 || device >= state().devices)
        fatalError(kExitInternalError, "Virtual device: device ", device, " selected; ", state().devices,
                   " devices exist\n");
    tCurrentDevice = device;
}

int currentDevice() { return tCurrentDevice; }

Counters counters()
{
    Guard g(state().lock);
    return state().counters;
}

void resetCounters()
{
    Guard g(state().lock);
    state().counters = {};
}

namespace {
void* registeredAlloc(std::size_t bytes, int device)
{
    State& s = state();
    Guard g(s.lock);
    // One byte at least, so that every allocation has its own address.
    void* p = std::malloc(bytes > 0 ? bytes : 1);
    if (p == nullptr) fatalErrorOnStandardError("Virtual device: out of memory\n", kExitInternalError);
    s.registry[reinterpret_cast<std::uintptr_t>(p)] = {bytes, device};
    return p;
}

// Accepts only the exact start address of an allocation of the matching kind. An interior pointer,
// one already freed and not handed out again, or pinned memory given to deviceFree ends the run.
// The owner need not be the current device.
void registeredFree(void* pointer, bool device, const char* what)
{
    if (pointer == nullptr) return;
    State& s = state();
    Guard g(s.lock);
    auto it = s.registry.find(reinterpret_cast<std::uintptr_t>(pointer));
    if (it == s.registry.end() || (it->second.device >= 0) != device)
        badAccess(what, "not the start of a live allocation of that kind", pointer, 0, tCurrentDevice);
    s.registry.erase(it);
    std::free(pointer);
}
}  // namespace

void* deviceMallocBytes(std::size_t bytes) { return registeredAlloc(bytes, tCurrentDevice); }
void deviceFree(void* pointer) { registeredFree(pointer, true, "deviceFree"); }
void* hostAllocPinnedBytes(std::size_t bytes) { return registeredAlloc(bytes, -1); }
void freeHost(void* pointer) { registeredFree(pointer, false, "freeHost"); }

void checkDeviceRange(const void* pointer, std::size_t bytes, int device, const char* what)
{
    if (bytes == 0) return;
    State& s = state();
    Guard g(s.lock);
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    // upper_bound gives the first allocation starting after the address, so the one before it is
    // the only candidate. With allocations at 1000 (64 bytes) and 2000, address 1032 finds 2000
    // and steps back to 1000; 32 bytes end at 1064 and pass, 40 end at 1072 and fail.
    auto it = s.registry.upper_bound(address);
    if (it == s.registry.begin()) badAccess(what, "not device memory", pointer, bytes, device);
    --it;
    const Allocation& a = it->second;
    // A zero-byte allocation counts as one byte here, so a non-empty access at its start is
    // reported as past the end instead of as unknown memory.
    if (address >= it->first + std::max<std::size_t>(a.bytes, 1) || a.device < 0)
        badAccess(what, "not device memory", pointer, bytes, device);
    if (a.device != device) badAccess(what, "memory of another device", pointer, bytes, device);
    if (address + bytes > it->first + a.bytes) badAccess(what, "past the end of its allocation", pointer, bytes, device);
}

int liveDeviceAllocations()
{
    Guard g(state().lock);
    int live = 0;
    for (auto& [address, a] : state().registry) live += a.device >= 0;
    return live;
}

namespace {
// The host side of a copy must not be device memory.
void checkHostRange(const void* pointer, std::size_t bytes, const char* what)
{
    if (bytes == 0) return;
    State& s = state();
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    auto it = s.registry.upper_bound(address);
    // No registered allocation starts at or below the address, so it is ordinary host memory,
    // which is accepted along with pinned memory.
    if (it == s.registry.begin()) return;
    --it;
    if (it->second.device >= 0 && address < it->first + it->second.bytes)
        badAccess(what, "device memory used as host memory", pointer, bytes, tCurrentDevice);
}

// Both device sides must belong to the current device; copies between two devices go through
// memcpyPeerAsync, which names each owner.
void checkCopy(void* dst, const void* src, std::size_t bytes, CopyKind kind, const char* what)
{
    const int d = tCurrentDevice;
    switch (kind) {
    case CopyKind::HostToDevice:
        checkHostRange(src, bytes, what);
        checkDeviceRange(dst, bytes, d, what);
        break;
    case CopyKind::DeviceToHost:
        checkDeviceRange(src, bytes, d, what);
        checkHostRange(dst, bytes, what);
        break;
    case CopyKind::DeviceToDevice:
        checkDeviceRange(src, bytes, d, what);
        checkDeviceRange(dst, bytes, d, what);
        break;
    }
}

// Counted at issue, not when the bytes move, and the caller holds the lock. A copy of zero bytes
// still adds one to the copy count.
void countCopy(CopyKind kind, std::size_t bytes)
{
    Counters& c = state().counters;
    const auto b = static_cast<long long>(bytes);
    if (kind == CopyKind::HostToDevice) {
        c.hostToDeviceBytes += b;
        ++c.hostToDeviceCopies;
    } else if (kind == CopyKind::DeviceToHost) {
        c.deviceToHostBytes += b;
        ++c.deviceToHostCopies;
    } else {
        c.deviceToDeviceBytes += b;
    }
}
}  // namespace

// The closure keeps the pointers, not the data: under Deferred the source is read only when the
// item runs, so both buffers must stay alive and the source unchanged until then.
void memcpyAsync(void* dst, const void* src, std::size_t bytes, CopyKind kind, Stream stream)
{
    Guard g(state().lock);
    checkCopy(dst, src, bytes, kind, "memcpyAsync");
    countCopy(kind, bytes);
    push(resolve(stream), nullptr, [dst, src, bytes]() {
        if (bytes > 0) std::memmove(dst, src, bytes);
    });
}

void memcpy(void* dst, const void* src, std::size_t bytes, CopyKind kind)
{
    Guard g(state().lock);
    checkCopy(dst, src, bytes, kind, "memcpy");
    // Earlier queued work of this device may still have to write the source or use the
    // destination, so it must finish before the bytes move.
    deviceSynchronize();
    countCopy(kind, bytes);
    if (bytes > 0) std::memmove(dst, src, bytes);
}

// Each range is checked against its own device, while the stream must belong to the current one.
void memcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes, Stream stream)
{
    Guard g(state().lock);
    checkDeviceRange(src, bytes, srcDevice, "memcpyPeerAsync source");
    checkDeviceRange(dst, bytes, dstDevice, "memcpyPeerAsync destination");
    state().counters.peerBytes += static_cast<long long>(bytes);
    push(resolve(stream), nullptr, [dst, src, bytes]() {
        if (bytes > 0) std::memmove(dst, src, bytes);
    });
}

void memsetAsync(void* dst, int value, std::size_t bytes, Stream stream)
{
    Guard g(state().lock);
    checkDeviceRange(dst, bytes, tCurrentDevice, "memsetAsync");
    push(resolve(stream), nullptr, [dst, value, bytes]() {
        if (bytes > 0) std::memset(dst, value, bytes);
    });
}

Stream createStream()
{
    State& s = state();
    Guard g(s.lock);
    s.streams.push_back(std::make_unique<StreamRecord>());
    s.streams.back()->device = tCurrentDevice;
    return s.streams.back().get();
}

void destroyStream(Stream stream)
{
    if (stream == nullptr) return;
    State& s = state();
    Guard g(s.lock);
    // The queue must be empty before the record is erased, since erasing would discard its
    // remaining items.
    drainUntil([stream]() { return stream->queue.empty(); });
    for (auto it = s.streams.begin(); it != s.streams.end(); ++it)
        if (it->get() == stream) {
            s.streams.erase(it);
            return;
        }
}

Event createEvent()
{
    State& s = state();
    Guard g(s.lock);
    s.events.push_back(std::make_unique<EventRecord>());
    s.events.back()->device = tCurrentDevice;
    return s.events.back().get();
}

void destroyEvent(Event event)
{
    if (event == nullptr) return;
    State& s = state();
    Guard g(s.lock);
    // Items that wait on it must run first.
    drainUntil([event]() { return event->completed == event->issued; });
    for (auto it = s.events.begin(); it != s.events.end(); ++it)
        if (it->get() == event) {
            s.events.erase(it);
            return;
        }
}

void eventRecord(Event event, Stream stream)
{
    Guard g(state().lock);
    StreamRecord* st = resolve(stream);
    // Numbering happens at issue, so a wait issued after this call sees the new number even while
    // the record is still queued.
    const long long generation = ++event->issued;
    // Records on different streams can run out of order; if record 2 runs before record 1, the
    // maximum keeps `completed` at 2.
    push(st, nullptr, [event, generation]() { event->completed = std::max(event->completed, generation); });
}

// Waits for the latest record issued so far. With two issued, the item is ready once `completed`
// reaches 2, and a third record changes nothing. An event not yet recorded gives 0, which is ready
// at once.
void streamWaitEvent(Stream stream, Event event)
{
    Guard g(state().lock);
    StreamRecord* st = resolve(stream);
    const long long generation = event->issued;
    push(st, [event, generation]() { return event->completed >= generation; }, []() {});
}

void streamSynchronize(Stream stream)
{
    Guard g(state().lock);
    StreamRecord* st = resolve(stream);
    drainUntil([st]() { return st->queue.empty(); });
}

// Ends when every stream of the current device is empty; streams of other devices may keep work.
void deviceSynchronize()
{
    Guard g(state().lock);
    const int d = tCurrentDevice;
    drainUntil([d]() {
        for (auto& st : state().streams)
            if (st->device == d && !st->queue.empty()) return false;
        return true;
    });
}

void enqueue(Stream stream, std::function<void()> work)
{
    Guard g(state().lock);
    push(resolve(stream), nullptr, std::move(work));
}

void countKernel()
{
    Guard g(state().lock);
    ++state().counters.kernels;
}

BlasHandle blasCreate() { return {tCurrentDevice, nullptr}; }

// Affects later calls only, because a call resolves its stream when issued.
void blasSetStream(BlasHandle& handle, Stream stream) { handle.stream = stream; }

namespace {
// Elements touched by a strided vector: n = 3 with stride 2 reaches offsets 0, 2 and 4, so 5.
// Computed in long long because the product can exceed int.
long long span(int n, int inc) { return n > 0 ? 1 + static_cast<long long>(n - 1) * (inc < 0 ? -inc : inc) : 0; }

void checkHandle(const BlasHandle& handle, const char* what)
{
    if (handle.device != tCurrentDevice)
        fatalError(kExitInternalError, "Virtual device: ", what, " with a handle of device ", handle.device,
                   " while device ", tCurrentDevice, " is current\n");
}
}  // namespace

void blasDcopy(const BlasHandle& handle, int n, const double* x, int incx, double* y, int incy)
{
    Guard g(state().lock);
    checkHandle(handle, "dcopy");
    checkDeviceArray(x, span(n, incx), "dcopy x");
    checkDeviceArray(y, span(n, incy), "dcopy y");
    push(resolve(handle.stream), nullptr, [=]() {
#pragma omp parallel for schedule(static) if (shareAmongHostThreads(n, kParallelMinimumElements))
        for (int i = 0; i < n; ++i) y[static_cast<long long>(i) * incy] = x[static_cast<long long>(i) * incx];
    });
}

void blasDscal(const BlasHandle& handle, int n, double alpha, double* x, int incx)
{
    Guard g(state().lock);
    checkHandle(handle, "dscal");
    checkDeviceArray(x, span(n, incx), "dscal x");
    push(resolve(handle.stream), nullptr, [=]() {
#pragma omp parallel for schedule(static) if (shareAmongHostThreads(n, kParallelMinimumElements))
        for (int i = 0; i < n; ++i) x[static_cast<long long>(i) * incx] *= alpha;
    });
}

// The thread-sharing decision is made inside the closure, so it reflects the thread that runs the
// work, not the one that issued it.
void blasDaxpy(const BlasHandle& handle, int n, double alpha, const double* x, int incx, double* y, int incy)
{
    Guard g(state().lock);
    checkHandle(handle, "daxpy");
    checkDeviceArray(x, span(n, incx), "daxpy x");
    checkDeviceArray(y, span(n, incy), "daxpy y");
    push(resolve(handle.stream), nullptr, [=]() {
        const bool parallel = shareAmongHostThreads(n, kParallelMinimumElements);
        if (incx == 1 && incy == 1) {  // unit strides: the same sums, vectorised
#pragma omp parallel for schedule(static) if (parallel)
            for (int i = 0; i < n; ++i) y[i] += alpha * x[i];
            return;
        }
#pragma omp parallel for schedule(static) if (parallel)
        for (int i = 0; i < n; ++i)
            y[static_cast<long long>(i) * incy] += alpha * x[static_cast<long long>(i) * incx];
    });
}

// Checks array extents only. The contents may still be waiting in a queued upload, so spmv
// examines row starts and column indices as it runs.
CsrDescriptor createCsr(int rows, int columns, int nonzeros, const int* rowStart, const int* columnIndex,
                        const double* values)
{
    Guard g(state().lock);
    checkDeviceArray(rowStart, rows + 1LL, "createCsr row starts");
    checkDeviceArray(columnIndex, nonzeros, "createCsr column indices");
    checkDeviceArray(values, nonzeros, "createCsr values");
    return {tCurrentDevice, rows, columns, nonzeros, rowStart, columnIndex, values};
}

void spmv(const BlasHandle& handle, double alpha, const CsrDescriptor& A, const double* x, double beta, double* y)
{
    Guard g(state().lock);
    checkHandle(handle, "spmv");
    if (A.device != tCurrentDevice)
        fatalError(kExitInternalError, "Virtual device: spmv with a matrix of device ", A.device, " while device ",
                   tCurrentDevice, " is current\n");
    checkDeviceArray(x, A.columns, "spmv x");
    checkDeviceArray(y, A.rows, "spmv y");
    // Copies the descriptor but not its arrays, which must outlive the queued item.
    push(resolve(handle.stream), nullptr, [=]() {
        const int rows = A.rows, columns = A.columns, nonzeros = A.nonzeros;
        const int* rowStart = A.rowStart;
        const int* columnIndex = A.columnIndex;
        const double* values = A.values;
#pragma omp parallel for schedule(static) if (shareAmongHostThreads(rows, kParallelMinimumElements))
        for (int i = 0; i < rows; ++i) {
            double sum = 0.0;
            const int first = rowStart[i], last = rowStart[i + 1];
            if (first < 0 || last < first || last > nonzeros)
                fatalError(kExitInternalError, "Virtual device: spmv row ", i, " spans entries ", first, " to ", last,
                           " of ", nonzeros, "\n");
            for (int l = first; l < last; ++l) {
                // A column of -1 turns into 4294967295 as a 32-bit unsigned value and so fails the
                // same upper bound.
                const int col = columnIndex[l];
                // One unsigned comparison: below 0 or from `columns` on.
                if (static_cast<unsigned>(col) >= static_cast<unsigned>(columns))
                    fatalError(kExitInternalError, "Virtual device: spmv row ", i, " reads column ", col,
                               " of a vector of ", columns, "\n");
                sum += values[l] * x[col];
            }
            // With beta 0, y is not read: it may be uninitialised, and 0 times a NaN would still
            // be NaN.
            y[i] = beta == 0.0 ? alpha * sum : alpha * sum + beta * y[i];
        }
    });
}

}  // namespace vdev
