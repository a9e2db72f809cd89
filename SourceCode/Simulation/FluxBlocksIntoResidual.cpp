// The connection fluxes' derivatives of a dense-route assembly added into
// the residual rows (FluxBlocksIntoResidual.h).

#include "Simulation/FluxBlocksIntoResidual.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Common/ParallelLoop.h"
#include "LinearSolvers/UnknownRowMap.h"

using ovrix::ADentry;
using ovrix::ADscalar;

namespace {

constexpr std::uint64_t kSlots = ovrix::ADderivatives::slots;

// One derivative to add: unknown and value.
struct Term {
    std::uint64_t unknown;
    double value;
};

// A thread's scratch: the terms of one row and the merged entries.  Kept
// across calls, so that it grows only with the largest row seen.
struct FoldScratch {
    std::vector<Term> terms;
    std::vector<ADentry> merged;
};

FoldScratch& scratch()
{
    thread_local FoldScratch s;
    return s;
}

// The row's entries with `terms` (ascending by unknown, each unknown once)
// added in, into s.merged; returns the entry count.
std::size_t mergeTerms(const ADscalar& row, const Term* terms, std::size_t termCount, FoldScratch& s)
{
    const ADentry* entry = row.derivatives.begin();
    const ADentry* const end = row.derivatives.end();
    std::size_t t = 0;
    std::size_t out = 0;
    while (entry != end || t < termCount) {
        const std::uint64_t termBlock = t < termCount ? terms[t].unknown / kSlots : UINT64_MAX;
        ADentry& target = s.merged[out++];
        if (entry != end && entry->block <= termBlock) {
            target = *entry++;
            if (target.block != termBlock) continue;
        } else {
            target.block = termBlock;
            for (std::uint64_t k = 0; k < kSlots; ++k) target.v[k] = 0.0;
        }
        for (; t < termCount && terms[t].unknown / kSlots == target.block; ++t)
            target.v[terms[t].unknown % kSlots] += terms[t].value;
    }
    return out;
}

}  // namespace

void addFluxBlocksToResidual(const ConnectionFluxBlocks& blocks, const ConnectionGraph& graph,
                             const LevelRecord& cells, int unknownsPerCell, ovrix::ADvector_T& residual)
{
    const int nb = graph.rowCount();
    const int width = blocks.width;
    const std::size_t nv = static_cast<std::size_t>(unknownsPerCell);
    ADscalar* rows = residual.p_bob;
    // Each cell writes its own rows and reads the blocks of its own graph row.
#pragma omp parallel for schedule(static) num_threads(loopThreads(nb, omp_get_max_threads(), kCellLoopWeight))
    for (int i = 0; i < nb; ++i) {
        FoldScratch& s = scratch();
        const int first = graph.rowStart[static_cast<std::size_t>(i)];
        const int last = graph.rowStart[static_cast<std::size_t>(i) + 1];
        const std::size_t most = static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(width);
        if (s.terms.size() < most) s.terms.resize(most);
        const int own = std::min(width, blockUnknownCount(cells, static_cast<std::uint64_t>(i)));
        for (std::size_t r = 0; r < nv; ++r) {
            const int e = blocks.fluxOf(static_cast<int>(r));
            if (e < 0) continue;
            // The cell's own unknowns, then each neighbour's, as terms; then
            // put in order of their unknowns (a few cells: insertion).
            std::size_t count = 0;
            const std::uint64_t ownFirst = cells.offset[static_cast<std::size_t>(i)];
            // The accumulation's derivatives where they stand apart join the
            // fluxes' sum as the row's own would.
            const double* accumulation = blocks.accumulationOf(i, e);
            for (int k = 0; k < own; ++k) {
                double sum = 0.0;
                for (int q = blocks.slotStart[static_cast<std::size_t>(first)];
                     q < blocks.slotStart[static_cast<std::size_t>(last)]; ++q)
                    sum += blocks.of(q, e)[k];
                if (accumulation) sum = accumulation[k] + sum;
                s.terms[count++] = {ownFirst + static_cast<std::uint64_t>(k), sum};
            }
            for (int j = first; j < last; ++j) {
                const int n = graph.neighbours[static_cast<std::size_t>(j)];
                const int used = std::min(width, blockUnknownCount(cells, static_cast<std::uint64_t>(n)));
                const std::uint64_t neighbourFirst = cells.offset[static_cast<std::size_t>(n)];
                for (int k = 0; k < used; ++k) {
                    double sum = 0.0;
                    for (int q = blocks.slotStart[static_cast<std::size_t>(j)];
                         q < blocks.slotStart[static_cast<std::size_t>(j) + 1]; ++q)
                        sum += blocks.of(q, e)[width + k];
                    s.terms[count++] = {neighbourFirst + static_cast<std::uint64_t>(k), sum};
                }
            }
            for (std::size_t a = 1; a < count; ++a) {
                const Term t = s.terms[a];
                std::size_t b = a;
                for (; b > 0 && s.terms[b - 1].unknown > t.unknown; --b) s.terms[b] = s.terms[b - 1];
                s.terms[b] = t;
            }
            ADscalar& row = rows[static_cast<std::size_t>(i) * nv + r];
            const std::size_t room = row.derivatives.size() + count;
            if (s.merged.size() < room) s.merged.resize(room);
            const std::size_t merged = mergeTerms(row, s.terms.data(), count, s);
            row.derivatives.copyFrom(s.merged.data(), merged);
        }
    }
}
