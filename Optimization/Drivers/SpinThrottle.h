#pragma once
// The watcher that keeps the idle threads of `trux` from spinning against
// other work during a run, and lets them spin while the processors are free.
//
// libgomp reads its spin count once, at load (OpenMPWaitPolicy.h: trux
// starts with the long one), but at every wait it spins its own short count
// (100 rounds, then it sleeps) instead while it manages more threads than
// the process has processors.  The watcher samples the processors of the
// affinity mask every kThrottleSamplePeriod (/proc/stat, less this
// process's own time from getrusage) and applies idleWaitingFor: for the
// short spin it starts a second OpenMP team of heldTeamSize threads on a
// thread of its own and holds it blocked, which takes the runtime's count
// over the processors; for the long spin it lets that team end (its thread
// exits and the runtime ends the team's threads).  The held threads sleep
// on a condition variable and in the runtime's dock: they use no processor
// time, and the run's own team, its partition and its results are those of
// the thread count.
//
// Started once per process from the main thread when the grid is known,
// only when `trux` chose the waiting (a user's setting is left alone)
// and the run has more than one thread.  It is never stopped: it sleeps
// between samples and ends with the process, so that an exit from any
// thread never waits for it; once the exit has begun it changes nothing.

#include <chrono>

#include "Optimization/Drivers/OpenMPWaitPolicy.h"

// How often the processors are sampled: long enough for the clock ticks of
// /proc/stat (10 ms) to tell a competitor from a short system task, short
// beside the seconds a change of load lasts.
inline constexpr std::chrono::milliseconds kThrottleSamplePeriod{250};

// Starts the watcher for a run of `threads` threads over `cells` active
// cells when idleWaitingFor says trux chose the waiting (at most once per
// process).
void watchIdleWaiting(const WaitPolicyEnvironment& environment, int threads, long long cells);
