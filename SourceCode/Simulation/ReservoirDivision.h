#pragma once
// The division of the reservoir's cells among the threads, begun ahead of
// the reservoir's set-up.
//
// With two threads or more the set-up divides the cells with METIS (0.1-0.3 s
// on one thread for the 36,000-cell flood at 8 threads), and until then the
// program reads input and builds the controller, work that does not need
// the division.  startReservoirDivision takes the graph of the current
// input's grid and divides it on a thread of its own; the set-up
// (Reservoir::computeMetisPartition) waits for it and takes its parts when
// they were made for the graph and thread count it divides, and otherwise
// divides as before.  METIS starts from the same seed every call, so the
// parts are those the set-up would have made.  Nothing is started with one
// thread, with a partition file, or with no more cells than threads.
// Called from the main thread, once the grid's connections are known.
void startReservoirDivision();
