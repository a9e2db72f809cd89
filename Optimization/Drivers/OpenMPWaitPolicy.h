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
// linear iteration, and 8 threads ran no faster than 1.  So when the user
// has set neither variable, `trux` starts itself again (the same
// executable, the same arguments) with GOMP_SPINCOUNT=1000 (some 26 us of
// spinning, OpenMPWaitPolicy.cpp) before any OpenMP work; the runtime of the
// new program image then reads that.  A user's own setting of either
// variable is always kept.
//
// Loop guard: the relaunched program carries the marker variable
// TRUX_WAIT_POLICY_CHOSEN; with the marker set nothing is relaunched again.
// Under valgrind (its preload library in LD_PRELOAD) the program is not
// relaunched: the tool would lose the new image, and its threads are
// serialised anyway.  Main thread, once per process, before anything else.

#include <string>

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

// Relaunches the program with the chosen spin count when
// shouldChooseWaitPolicy says so; does not return then.  Returns when the
// user's setting stands, when nothing is to be chosen, or when the relaunch
// failed (a warning on standard error; the run goes on with the runtime's
// own policy).
void relaunchWithChosenWaiting(char** argv);

// The line `trux` prints about the policy in force, e.g.
// "OpenMP wait policy: GOMP_SPINCOUNT=1000 (chosen by trux; set
// OMP_WAIT_POLICY or GOMP_SPINCOUNT to choose another)\n".
std::string waitPolicyLine(const WaitPolicyEnvironment& environment);
