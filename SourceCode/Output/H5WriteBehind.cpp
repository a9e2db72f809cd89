#include "Output/H5WriteBehind.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Common/EndRunHandler.h"
#include "Common/FatalError.h"

namespace {

thread_local bool isWriterThread = false;

struct WriterThread {
    std::mutex mutex;
    std::condition_variable changed;
    // The work handed and not yet taken up (empty when none is).
    std::function<void()> work;
    // Handed work that has not finished (taken up or not).
    bool busy = false;
    // A fatal condition of the handed work, for the main thread to end the
    // run with.
    bool failed = false;
    std::string failure;
    int failureCode = 0;
    bool started = false;
    std::thread::id id;
    // Lets the main thread's check pass without the lock while nothing is
    // out (every use of the library makes it).
    std::atomic<bool> out{false};
    // The end of the run's step for what the thread keeps open.
    std::atomic<void (*)()> atEndOfRun{nullptr};

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return static_cast<bool>(work); });
            std::function<void()> job = std::move(work);
            work = nullptr;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    // The main thread's wait for the work out; true when it failed (the
    // message and code are then in failure and failureCode).
    bool wait()
    {
        if (!out.load(std::memory_order_acquire) || std::this_thread::get_id() == id) return false;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !busy; });
        out.store(false, std::memory_order_release);
        return failed;
    }
};

// The writer runs at the scheduler's idle priority, on processors that the
// simulation leaves free.  Its writes are short (a record of the 36,000-cell
// flood is some 4 MB copied into the page cache), but on a run with as
// many threads as processors every one of them took a processor from a
// team member, and the whole team waited for that member at its next
// barrier.  It cannot starve: the next hand-over waits for the record
// before, and while the main thread waits the team sleeps.
void lowerWriterPriority()
{
#ifdef SCHED_IDLE
    sched_param idle{};
    idle.sched_priority = 0;
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
#endif
}

// Never destroyed: the thread runs to the end of the process, and an object
// destroyed at exit would pull its state away under it.
WriterThread& writerThread()
{
    static WriterThread* const writer = new WriterThread;
    return *writer;
}

// The writer thread's fatal hand-over: the work ends as failed, the thread
// parks for good (the main thread ends the run).
[[noreturn]] void handOverToMainThread(const std::string& message, int exitCode)
{
    WriterThread& w = writerThread();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.failed = true;
        w.failure = message;
        w.failureCode = exitCode;
        w.busy = false;
    }
    w.changed.notify_all();
    for (;;) ::pause();
}

// The end-of-run wait: the handed work finishes; its own failure is not
// reported (the run ends for another reason already).  Then what the thread
// keeps open is closed, unless the work failed.
void waitAtEndOfRun()
{
    WriterThread& w = writerThread();
    (void)w.wait();
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        failed = w.failed;
    }
    if (failed || isWriterThread) return;
    if (void (*const finish)() = w.atEndOfRun.load(std::memory_order_acquire)) finish();
}

}  // namespace

void handToWriterThread(std::function<void()> work)
{
    finishHandedWrites();
    WriterThread& w = writerThread();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.started) {
        std::thread thread([&w] {
            isWriterThread = true;
            setFatalHandOverForThisThread(&handOverToMainThread);
            lowerWriterPriority();
            w.loop();
        });
        w.id = thread.get_id();
        thread.detach();
        w.started = true;
        setEndOfRunWait(&waitAtEndOfRun);
    }
    w.work = std::move(work);
    w.busy = true;
    w.out.store(true, std::memory_order_release);
    w.changed.notify_all();
}

void finishHandedWrites()
{
    WriterThread& w = writerThread();
    if (w.wait()) fatalError(w.failure, w.failureCode);
}

bool onWriterThread()
{
    return isWriterThread;
}

void setWriterEndOfRun(void (*finish)())
{
    writerThread().atEndOfRun.store(finish, std::memory_order_release);
}
