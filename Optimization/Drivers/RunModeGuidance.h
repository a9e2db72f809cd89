#pragma once
// What the program tells a user whose optimisation input selects no run
// mode: the input names no history, noise or sample making, no
// optimisation (a non-zero first OPTDIMS number) and nothing that a
// consistency check could check (no OPTFUNC, OPTCONS or OPTPARS).  Such a
// run would stop later on "no control parameter has been defined"; the
// message says instead what to add, and when the file holds keywords of
// the simulator deck it says that a deck was given in place of the
// optimisation input.  Read after the optimisation input, before the deck.

#include <string>

struct OptimizationSettings;

// True when `settings` select no run mode in the sense above.
bool selectsNoRunMode(const OptimizationSettings& settings);

// The message for an input file `inputName` that selects no run mode: how
// to simulate the deck once (MAKEHIST), and, when deck keywords were met
// in it, that it is a deck.
std::string noRunModeMessage(const OptimizationSettings& settings, const std::string& inputName);
