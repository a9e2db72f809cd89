#pragma once
// The one pseudo-random integer generator of the optimisation layer and the
// standard normal deviates drawn from it.
//
// The generator is a 15-bit linear congruential generator of the classic
// form state = state * 1103515245 + 12345 (mod 2^32), returning bits 16..30
// of the new state: integers 0 .. kRandomMax (32767).  It is our own code,
// not the C runtime's rand(), so that a seed gives the same sequence (and the
// same noise, histories and random choices) on every platform.  The program
// entry seeds it once with the current time; tests seed it with fixed values.
//
// gaussianDeviate draws standard normal deviates by the polar method: each
// accepted pair of uniforms gives two deviates, the second of which is kept
// for the next call.
//
// Process-wide state, main thread only (the optimisation layer draws its
// random numbers on the main thread).

#include <cstdint>

inline constexpr int kRandomMax = 32767;

// Starts the sequence from `seed` and forgets a kept normal deviate.
void seedRandomGenerator(std::uint32_t seed);

// The next integer of the sequence, 0 .. kRandomMax.
int randomInteger();

// One standard normal deviate (polar method on randomInteger): when a
// deviate of the last pair is kept it is returned and forgotten; otherwise
// pairs u1, u2 are drawn (in this order) until s = a1^2 + a2^2 lies in
// (0, 1), with a = 2 u / kRandomMax - 1; the result is a1 sqrt(-2 ln s / s)
// and a2 sqrt(-2 ln s / s) is kept.
double gaussianDeviate();
