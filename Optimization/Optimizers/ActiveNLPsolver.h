#pragma once
// The problem object the optimisers' static callbacks evaluate through.
//
// SNOPT, NLopt and steepest descent each install a fresh NLPsolver at the
// start of their call; the installed object holds one reference of its
// count and stays installed after the back-end returns, until the next
// installation or until the run mode ends (OptimizationDriver::run releases
// it then, while the controller and the problem it refers to still exist).
// Main thread only.

class NLPsolver;

// Releases the object installed before (deleted with its last reference)
// and installs `solver` with one reference.
void installNLPsolver(NLPsolver* solver);

// The installed object, or null.
NLPsolver* activeNLPsolver();

// Releases the installed object; null afterwards.
void releaseActiveNLPsolver();
