#pragma once
// How the idle OpenMP threads of `trux` wait at the ends of parallel loops.
//
// The OpenMP runtime (libgomp) reads OMP_WAIT_POLICY and GOMP_SPINCOUNT
// once, when it is loaded, before `main` runs.  Left to itself it lets an
// idle thread spin for a long while (300000 rounds, some 8 ms) before it
// sleeps.  On a machine busy with other work that is ruinous: a descheduled
// thread keeps all the others spinning at every barrier, and an 8-thread
// run of the 60x60x10 water flood took 939 s instead of 46 s.  Sleeping at
// once (OMP_WAIT_POLICY=passive) is as ruinous on a machine of its own: a
// team is woken from sleep at every one of the dozen parallel loops of a
// linear iteration, and 8 threads ran no faster than 1; a short spin of
// 1000 rounds (some 26 us) still wakes it several times per iteration (on
// 8 idle cores the linear solve of that flood took 51 ms with it against
// 23 ms with 100000 rounds, some 2.6 ms).  Neither is right for a whole
// run when the machine's load changes during it: a run that saw its
// processors busy at its start and kept the short spin took 127 s instead
// of 45 s once they were idle.
//
// So when the user has set neither variable, `trux` starts itself again
// (the same executable, the same arguments) with the long spin,
// GOMP_SPINCOUNT=100000, which the runtime of the new program image reads,
// and then watches its processors during the run (SpinThrottle.h): while
// other work holds them, the runtime is tipped into its own short spin of
// 100 rounds, and back when they are free again; a grid of few cells per
// thread spins short throughout.  idleWaitingFor is that rule.  A user's
// own setting of either variable is always kept, and then nothing is
// watched.
//
// Threads bound to places (OMP_PROC_BIND): the runtime has bound the
// initial thread to the first place before `main`, and a program image
// inherits its thread's mask, so the relaunch first gives the thread the
// processors of every place again (Common/TeamProcessors.h).
//
// Loop guard: the relaunched program carries the marker variable
// TRUX_WAIT_POLICY_CHOSEN; with the marker set nothing is relaunched again.
// Under valgrind (its preload library in LD_PRELOAD) the program is not
// relaunched: the tool would lose the new image, and its threads are
// serialised anyway.  Main thread, once per process, before anything else.

#include <string>
#include <vector>

// The environment as far as the choice is concerned (null: unset).
struct WaitPolicyEnvironment {
    const char* ompWaitPolicy = nullptr;
    const char* gompSpinCount = nullptr;
    const char* marker = nullptr;
    const char* preload = nullptr;
};

// The process's own environment.
WaitPolicyEnvironment currentWaitPolicyEnvironment();

// True when `trux` should choose the policy and relaunch: neither OpenMP
// variable set, no marker, not under valgrind.
bool shouldChooseWaitPolicy(const WaitPolicyEnvironment& environment);

// The spin count `trux` starts itself with.
inline constexpr const char* kChosenSpinCount = "100000";

// True when the policy in force is the one `trux` chose: its marker and the
// spin count agree, and no policy is set.
bool waitingChosenByTrux(const WaitPolicyEnvironment& environment);

// Busy and all clock ticks of the processors in `cpus` between two readings
// of /proc/stat ("cpuN user nice system idle iowait irq softirq steal ..."
// lines; idle and iowait count as idle; stolen time, when a hypervisor ran
// another machine, is left out).  Processors missing from either reading
// are left out.
struct ProcessorTicks {
    long long busy = 0;
    long long total = 0;
    int processors = 0;
};
ProcessorTicks processorTicksBetween(const std::string& before, const std::string& after, const std::vector<int>& cpus);

// The processors of `ticks` that other work left free: the idle ticks and
// this process's own `ownTicks` (its threads' time, spinning included)
// over the ticks of one processor; negative when the ticks say nothing.
double freeProcessors(const ProcessorTicks& ticks, long long ownTicks);

// How the idle threads of a run's team wait between parallel loops.
enum class IdleWaiting {
    AsSet,      // the user's setting or the runtime's own: left alone
    LongSpin,   // spin kChosenSpinCount rounds, then sleep
    ShortSpin,  // the runtime's short spin (100 rounds), then sleep
};

// Processors that other work may hold before a team spins short: spinning
// threads keep a processor that a waiting team member shares with other
// work, so that member gets only its share of it (a busy loop beside one
// spinning thread shows as half a processor, beside three a quarter).
inline constexpr double kFreeProcessorSlack = 0.25;

// Active cells per thread below which a team spins short on free
// processors too.  Measured on 8 free processors of a machine whose other
// processors were busy, 4,840-cell flood, interleaved runs: on 8 threads
// (605 cells a thread) 3.9-4.7 s with the long spin against 5.9-9.4 s with
// the short one (0.25 million context switches; its linear solves 2.0-2.6 s
// against 3.2-5.7 s), on 4 threads (1,210 cells a thread) 4.4-4.6 s against
// 4.9-5.7 s, so the long spin, faster than 2 threads (4.5-4.9 s) only with
// it.  (An earlier measurement on 4 processors of a machine shared with
// other work had found the short spin faster at 1,210 cells a thread; the
// watch of the processors' load covers that case.)  The 36,000-cell flood
// took 47.9 s on 4 threads with the long spin, 48.2 s with 1000 rounds and
// 52.0 s with 100; on 8 threads it needs the long one (127 s against 45 s
// with 1000 rounds).  Only grids smaller than that, whose loops a team
// shares in slivers, keep the short spin.
inline constexpr int kLongSpinCellsPerThread = 256;

// The rule for a run of `threads` threads over `cells` active cells on
// `allowedProcessors` processors (its affinity mask), `freeProcessors` of
// them left free by other work: as set unless `trux` chose the waiting (the
// user's setting always wins); for one thread, which never waits, the long
// spin; else the long spin while more than `threads` less
// kFreeProcessorSlack processors are free and the grid has at least
// kLongSpinCellsPerThread cells a thread, the short one otherwise and when
// the run has more threads than processors (the runtime then spins short
// by itself).
IdleWaiting idleWaitingFor(const WaitPolicyEnvironment& environment, int threads, long long cells,
                           int allowedProcessors, double freeProcessors);

// Threads of the held team that tips libgomp into its short spin: it spins
// short while it manages more threads than the process has processors, and
// it manages the run's `threads` (the main thread among them) and those of
// the held team less its first, which is not its own; none when the run
// already has more threads than processors.
int heldTeamSize(int threads, int allowedProcessors);

// Relaunches the program with kChosenSpinCount when shouldChooseWaitPolicy
// says so; does not return then.  Returns when the user's setting stands,
// when nothing is to be chosen, or when the relaunch failed (a warning on
// standard error; the run goes on with the runtime's own policy).
void relaunchWithChosenWaiting(char** argv);

// The line `trux` prints about the policy in force, e.g.
// "OpenMP wait policy: GOMP_SPINCOUNT=100000, a short spin on small grids
// and while other work holds the processors (chosen by trux; set
// OMP_WAIT_POLICY or GOMP_SPINCOUNT to choose another)\n".
std::string waitPolicyLine(const WaitPolicyEnvironment& environment);
