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
// linear iteration, and 8 threads ran no faster than 1.  A short spin of
// 1000 rounds (some 26 us) is right for a busy machine but still wakes the
// team from sleep several times per linear iteration: on 8 idle cores the
// linear solve of the 60x60x10 flood took 51 ms with it against 23 ms with
// 100000 rounds (some 2.6 ms).  So when the user has set neither variable,
// `trux` looks at the processors it may run on (its affinity mask, /proc/stat
// over 50 ms) before any OpenMP work: when as many of them are idle as it
// has threads to run (less one), it chooses the long spin, else the short
// one; it then starts itself again (the same executable, the same arguments)
// with that GOMP_SPINCOUNT, which the runtime of the new program image
// reads.  A user's own setting of either variable is always kept.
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

// The spin counts `trux` chooses between.
inline constexpr const char* kIdleMachineSpinCount = "100000";
inline constexpr const char* kBusyMachineSpinCount = "1000";

// Busy and all clock ticks of the processors in `cpus` between two readings
// of /proc/stat ("cpuN user nice system idle iowait irq softirq steal ..."
// lines; idle and iowait count as idle).  Processors missing from either
// reading are left out.
struct ProcessorTicks {
    long long busy = 0;
    long long total = 0;
    int processors = 0;
};
ProcessorTicks processorTicksBetween(const std::string& before, const std::string& after, const std::vector<int>& cpus);

// The spin count for a run of `threads` threads on processors whose ticks
// over the sample are `ticks`: the long one when the idle processors (idle
// ticks over ticks per processor) number at least the threads less one (the
// ticks are coarse, and a short burst of a system task is no competitor),
// at least half a processor; the short one otherwise, and when the sample
// says nothing (no ticks).
const char* chosenSpinCount(const ProcessorTicks& ticks, int threads);

// Relaunches the program with the chosen spin count when
// shouldChooseWaitPolicy says so (the thread count is the program's second
// argument, else the processors of its affinity mask); does not return then.  Returns when the
// user's setting stands, when nothing is to be chosen, or when the relaunch
// failed (a warning on standard error; the run goes on with the runtime's
// own policy).
void relaunchWithChosenWaiting(char** argv);

// The line `trux` prints about the policy in force, e.g.
// "OpenMP wait policy: GOMP_SPINCOUNT=1000 (chosen by trux; set
// OMP_WAIT_POLICY or GOMP_SPINCOUNT to choose another)\n".
std::string waitPolicyLine(const WaitPolicyEnvironment& environment);
