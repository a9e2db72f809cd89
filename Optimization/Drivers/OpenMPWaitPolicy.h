#pragma once
// How the idle OpenMP threads of `trux` wait at the ends of parallel loops.
//
// The OpenMP runtime (libgomp) reads OMP_WAIT_POLICY and GOMP_SPINCOUNT
// once, when it is loaded, before `main` runs.  Left to itself it lets an
// idle thread spin for a long while before it sleeps.  On a machine busy
// with other work that is ruinous: a descheduled thread keeps all the others
// spinning at every barrier, and an 8-thread run of the 60x60x10 water flood
// took 939 s instead of 46 s (68 s with OMP_WAIT_POLICY=passive).  So when
// the user has set neither variable, `trux` starts itself again (the same
// executable, the same arguments) with OMP_WAIT_POLICY=passive before any
// OpenMP work; the runtime of the new program image then reads that policy.
// A user's own setting of either variable is always kept.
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

// Relaunches the program with the passive policy when
// shouldChooseWaitPolicy says so; does not return then.  Returns when the
// user's setting stands, when nothing is to be chosen, or when the relaunch
// failed (a warning on standard error; the run goes on with the runtime's
// own policy).
void relaunchWithPassiveWaiting(char** argv);

// The line `trux` prints about the policy in force, e.g.
// "OpenMP wait policy: passive (chosen by trux; set OMP_WAIT_POLICY or
// GOMP_SPINCOUNT to choose another)\n".
std::string waitPolicyLine(const WaitPolicyEnvironment& environment);
