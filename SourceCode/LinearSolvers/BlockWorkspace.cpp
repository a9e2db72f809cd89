/*
 * Lays out dense scratch arrays for parallel workers and copies sparse derivative rows into dense
 * ones. The constructor cuts two flat stores into one set per worker, and scratch() picks the set
 * through workerSlot(). gatherRow touches no workspace state and writes only to its caller's
 * array.
 */
#include "LinearSolvers/BlockWorkspace.h"

#include <algorithm>
#include <string>

#include <omp.h>

#include "Common/FatalError.h"

int workerSlot()
{
    // In a serialized region nested directly inside an active one, omp_get_thread_num() would give
    // 0 to every outer worker; the ancestor number keeps their slots distinct.
    const int level = omp_get_active_level();
    return level > 0 ? omp_get_ancestor_thread_num(level) : 0;
}

BlockWorkspace::BlockWorkspace(int nEquations, int nPrimary, int slots)
    : nEquations_(std::max(nEquations, 1)), nPrimary_(nPrimary)
{
    slots = std::max(slots, 1);
    const std::size_t u = static_cast<std::size_t>(nEquations_);
    // For nEquations 3 a set takes 30 doubles: product from 0, row from 9, coupling from 12,
    // secondary from 21. The sets hold raw pointers into the stores, so neither store may be
    // resized afterwards.
    const std::size_t perSlot = 3 * u * u + u;
    pivotStore_.assign(static_cast<std::size_t>(slots) * 2 * u, 0);
    valueStore_.assign(static_cast<std::size_t>(slots) * perSlot, 0.0);
    sets_.resize(static_cast<std::size_t>(slots));
    for (std::size_t s = 0; s < sets_.size(); ++s) {
        double* base = valueStore_.data() + s * perSlot;
        sets_[s].pivots = pivotStore_.data() + s * 2 * u;
        sets_[s].product = base;
        sets_[s].row = base + u * u;
        sets_[s].coupling = base + u * u + u;
        sets_[s].secondary = base + 2 * u * u + u;
    }
}

BlockWorkspace::Scratch& BlockWorkspace::scratch()
{
    const int slot = workerSlot();
    if (slot >= static_cast<int>(sets_.size()))
        fatalError("Block linear system: worker " + std::to_string(slot) + " has no scratch (" +
                       std::to_string(sets_.size()) + " sets)\n",
                   kExitInternalError);
    return sets_[static_cast<std::size_t>(slot)];
}

void gatherRow(const ovrix::ADscalar& row, std::uint64_t first, int nVars, double* V)
{
    for (int k = 0; k < nVars; ++k) V[k] = 0.0;
    if (nVars <= 0) return;
    const ovrix::ADentry* begin = row.derivatives.p_bob;
    const ovrix::ADentry* end = row.derivatives.p_eos;
    if (begin == end) return;
    const std::uint64_t firstBlock = first / 4;
    const std::uint64_t lastBlock = (first + static_cast<std::uint64_t>(nVars) - 1) / 4;
    // The search needs the entries in ascending block order.
    const ovrix::ADentry* it = std::lower_bound(
        begin, end, firstBlock, [](const ovrix::ADentry& e, std::uint64_t b) { return e.block < b; });
    const std::int64_t g = static_cast<std::int64_t>(first);
    for (; it != end && it->block <= lastBlock; ++it) {
        // Position in V of the block's first derivative, negative when the block starts before
        // `first`. With first 6 and nVars 3, block 1 gives local -2 and fills V[0] and V[1] from
        // v[2] and v[3]; block 2 gives local 2 and fills V[2] from v[0].
        const std::int64_t local = 4 * static_cast<std::int64_t>(it->block) - g;
        const std::int64_t from = std::max<std::int64_t>(0, -local);
        const std::int64_t to = std::min<std::int64_t>(4, nVars - local);
        for (std::int64_t s = from; s < to; ++s) V[local + s] = it->v[s];
    }
}
