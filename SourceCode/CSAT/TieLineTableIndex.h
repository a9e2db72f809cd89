#pragma once
// The composition index of the tie-line tables of one CSAT_Interpolation:
// every table tabulated for an overall composition (its feed) is filed in
// the cell of a uniform grid over the feed's first mole fractions (at most
// three, cells of width 0.05) and in the cells around it, so that a look-up
// reads one cell and finds the tables tabulated within about a cell width
// of its own composition without walking the list.
//
// A look-up tries those tables first, nearest feed first (ties in creation
// order), and walks the others only when none of them answers: a
// composition normally lies on the tie-lines of the table tabulated for it
// or for a neighbour.
//
// Grows with the tables (add); read-only between adds.  One caller at a
// time, as its CSAT_Interpolation.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

class TieLineTableIndex {
public:
    explicit TieLineTableIndex(int nc);

    // Files table `table` (its position in the table list) under `feed`
    // (nc mole fractions).
    void add(int table, std::span<const double> feed);
    // The tables whose feed lies in the cell of z or a neighbouring one,
    // ascending (empty when none).
    std::span<const int> near(std::span<const double> z) const;
    // Squared distance of z from the feed of a filed table.
    double feedDistanceSquared(int table, std::span<const double> z) const;

    static constexpr double kCellWidth = 0.025;
    static constexpr int kMostAxes = 3;

private:
    std::array<int, kMostAxes> cellOf(std::span<const double> z) const;
    std::uint64_t key(const std::array<int, kMostAxes>& cell) const;

    int nc_;
    int axes_;
    std::unordered_map<std::uint64_t, std::vector<int>> cells_;
    // nc mole fractions per table position (zeros for tables not filed).
    std::vector<double> feeds_;
};
