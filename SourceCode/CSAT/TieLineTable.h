#pragma once
// The tie-line table of one tabulated overall composition, the list that
// owns the tables, and the search that places a value on a uniform grid.
//
// Grid (owned by CSAT_Interpolation): nPres regular pressure rows r and nTemp
// temperature nodes t, both uniform.  Below the composition's minimum
// critical pressure mcp[t] a band of nRefined refined nodes k lies at
// mcp[t] - shiftP w[k] (w[0] = 0: refined node 0 is the critical point).
//
// Storage: one flat block of doubles per table, allocated at construction
// at its final size; a tie-line is np nc mole fractions, phase-major (phase
// 0, the vapour-like one, first).  Regular node (r, t) and refined node
// (k, t) are slots of the block; refined row 0 has no slot of its own: it is
// the critical tie-line, kept in the regular row criticalRow[t].
//
// A table is filled by one tabulation and is read-only once its set holds
// it; any number of threads may then read it.  A set owns its tables, is
// appended to only, and cannot be copied.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

class TieLineTable {
public:
    TieLineTable(int np, int nc, int nPres, int nTemp, int nRefined);

    // Tie-line of regular node (r, t).
    std::span<double> tieLine(int r, int t) { return {slot(r, t), width()}; }
    std::span<const double> tieLine(int r, int t) const { return {slot(r, t), width()}; }
    // Refined node k of temperature node t; k = 0 is the critical tie-line
    // tieLine(criticalRow[t], t), to be asked only when mcp[t] > 0.
    std::span<double> refinedTieLine(int k, int t) { return {refinedSlot(k, t), width()}; }
    std::span<const double> refinedTieLine(int k, int t) const { return {refinedSlot(k, t), width()}; }
    // K_i = x_{0,i} / x_{1,i} of regular node (r, t) into K (resized to nc).
    void kValues(int r, int t, std::vector<double>& K) const;
    // Copies x (np nc values) into regular node (r, t).
    void setTieLine(int r, int t, std::span<const double> x);

    std::size_t width() const { return static_cast<std::size_t>(np * nc); }

    int np;
    int nc;
    int nPres;
    int nTemp;
    int nRefined;
    // Minimum critical pressure per temperature node; <= 0: none on the grid.
    std::vector<double> mcp;
    // Regular row holding the critical tie-line; -1 when mcp[t] <= 0.
    std::vector<int> criticalRow;
    // Regular row containing mcp[t] - shiftP; -1 when mcp[t] <= 0.
    std::vector<int> bandRow;
    // A refined flash of temperature node t failed: its band is unusable.
    std::vector<bool> refinementFailed;

private:
    double* slot(int r, int t) const;
    double* refinedSlot(int k, int t) const;

    // (nPres + nRefined - 1) nTemp tie-lines: the regular rows, then the
    // refined rows 1 .. nRefined - 1.
    std::unique_ptr<double[]> block;
};

class TieLineTableSet {
public:
    explicit TieLineTableSet(int phaseCount) : phaseCount(phaseCount) {}
    TieLineTableSet(const TieLineTableSet&) = delete;
    TieLineTableSet& operator=(const TieLineTableSet&) = delete;
    TieLineTableSet(TieLineTableSet&&) = default;
    TieLineTableSet& operator=(TieLineTableSet&&) = default;

    int phaseCount;
    // In order of creation; a table's position is its identity.  Null
    // entries are allowed and skipped by the readers.
    std::vector<std::unique_ptr<TieLineTable>> tables;
};

// Interval of x on the uniform grid grid[0 .. last]: index = floor((x -
// grid[0]) / (grid[1] - grid[0])), clamped to last - 1 so that x = grid[last]
// lies in the last interval; 0 for any x when last <= 1.  Outside the grid:
// "Regular search failure\n" on the message channel, -1, index not written.
// Returns 0 on success.
int regularGridSearch(const double* grid, int last, double x, int& index);
