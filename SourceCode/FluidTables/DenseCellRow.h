#pragma once
// A cell's property row with dense derivatives by the cell's own unknowns,
// and the inputs of a dense property evaluation.
//
// DenseCellRow<V> holds one ovrix::ADdense<V> per CellPropertyLayout column
// (place u: the cell's u-th unknown, global number first + u) and, per
// column, whether the AD row held it as a constant.  A formulation gathers
// the primary columns of the cell's ADscalar row into it, evaluates the
// properties there (no allocation, no derivative lists) and stores the
// results back into the ADscalar row.  One row per thread and width: the
// storage grows to propertyCount columns once and is reused.
//
// The laws shared with the ADscalar rows (mixture totals) take the row type
// as a template argument; isConstantZero answers for either.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "FluidTables/RockCompressibility.h"
#include "Layout/GlobalCounts.h"
#include "ovrix/AD.h"
#include "ovrix/ADdenseCell.h"

// Codes of a packed quantity: with derivatives, or a constant (no
// derivative) of any value, the constant 0 or the constant 1 (so that a
// kernel skips the constant 0 and 1 compositions of immiscible phases
// without reading their values).
enum class PackedConstant : std::uint8_t { kNo = 0, kValue = 1, kZero = 2, kOne = 3 };

inline std::uint8_t packedConstantCode(bool constant, double value)
{
    const PackedConstant code = !constant        ? PackedConstant::kNo
                                : value == 0.0   ? PackedConstant::kZero
                                : value == 1.0   ? PackedConstant::kOne
                                                 : PackedConstant::kValue;
    return static_cast<std::uint8_t>(code);
}

// Where a dense evaluation also writes the cell's flux quantities: per
// quantity q the row column columns[q], as its value and `width`
// derivatives (unknown u of the cell at place u, the places from the cell's
// unknown count on 0) at entries + q (width + 1) (for q in a later group
// g, from groupStart[g] on, when group[g] is set: at group[g] + (q -
// groupStart[g]) (width + 1)), and whether it is a constant (no
// derivative) at constant[q] (packedConstantCode).
struct DenseCellTarget {
    static constexpr int kLaterGroups = 2;
    double* entries = nullptr;
    double* group[kLaterGroups] = {nullptr, nullptr};
    int groupStart[kLaterGroups] = {0, 0};
    std::uint8_t* constant = nullptr;
    const int* columns = nullptr;
    int quantities = 0;
    int width = 0;

    double* entryOf(int q) const
    {
        const std::size_t stride = static_cast<std::size_t>(width) + 1;
        for (int g = kLaterGroups - 1; g >= 0; --g)
            if (group[g] != nullptr && q >= groupStart[g])
                return group[g] + static_cast<std::size_t>(q - groupStart[g]) * stride;
        return entries + static_cast<std::size_t>(q) * stride;
    }
};

// What a dense evaluation of one cell needs besides its row and fluid.
struct DenseCellInput {
    int cell = 0;
    int status = 0;
    // The cell's unknowns: global numbers first .. first + count - 1.
    std::uint64_t first = 0;
    int count = 0;
    // When not null: per row column, its place among the cell's unknowns in
    // the status they were numbered for (the level's indicator row), or a
    // negative value for a column that is no unknown.  Such a column holds
    // the unit derivative by its unknown (the numbering seeds it and no
    // evaluation writes anything else there): gatherUnknown takes it
    // without reading its derivative storage and storeUnknowns writes its
    // value alone.
    const std::int32_t* unknownPlace = nullptr;
    // Pore volume: rock.poreVolumeInto(P, referenceVolume).
    const RockCompressibility* rock = nullptr;
    double referenceVolume = 0.0;
    // Also the rock-fluid properties (mobilities, capillary pressures).
    bool rockFluid = true;
    // The cell's flux quantities, when not null (width >= count).
    const DenseCellTarget* target = nullptr;
    // With a target: the quantities whose derivatives only the flux and
    // accumulation terms and the CFL pass read (molar and mass densities,
    // total density, overall composition, component moles, capillary
    // pressures, mobilities) go into the row as values alone; the target
    // holds the derivatives those terms read.  So do the pore volume and the columns that the closure sets
    // (the last present saturation, each phase's reference fraction), whose
    // derivatives reach those terms only through the flux quantities: the
    // next evaluation sets them anew without reading theirs, and the
    // update's closure gives them theirs again.  For an assembly that takes
    // the flux and accumulation derivatives from the target.
    bool targetOnlyDerivatives = false;
    // With targetOnlyDerivatives and a target, when not null: the
    // fugacities go into the row as values alone and their derivatives here
    // (fugacity k of the layout's FUG group at k fugacityWidth, place u of
    // the cell at u, 0 from the cell's unknown count on), for local
    // equations formed from there.
    double* fugacities = nullptr;
    int fugacityWidth = 0;
};

// Largest unknown count of a cell that the dense evaluation covers.
constexpr int kDenseCellWidth = 6;

// Calls evaluate(std::integral_constant<int, V>) with V the smallest dense
// width that holds `count` unknowns (1 to 5, else kDenseCellWidth); false,
// without a call, for a count the dense evaluation does not cover.
template <class Evaluate>
bool withDenseCellWidth(int count, Evaluate&& evaluate)
{
    switch (count) {
    case 1: return evaluate(std::integral_constant<int, 1>{});
    case 2: return evaluate(std::integral_constant<int, 2>{});
    case 3: return evaluate(std::integral_constant<int, 3>{});
    case 4: return evaluate(std::integral_constant<int, 4>{});
    case 5: return evaluate(std::integral_constant<int, 5>{});
    case kDenseCellWidth: return evaluate(std::integral_constant<int, kDenseCellWidth>{});
    default: return false;
    }
}

template <int V>
class DenseCellRow {
public:
    using Number = ovrix::ADdense<V>;
    static_assert(sizeof(Number) == (V + 1) * sizeof(double) && offsetof(Number, d) == sizeof(double),
                  "the value, then the V derivatives, without padding");

    Number& operator[](int column) { return entries_[static_cast<std::size_t>(column)]; }
    const Number& operator[](int column) const { return entries_[static_cast<std::size_t>(column)]; }
    bool isConstant(int column) const { return constant_[static_cast<std::size_t>(column)] != 0; }
    // Place of the unknown whose unit derivative gatherUnknown took for
    // column `column`, or -1 (also for a column it did not gather).
    int unknownPlaceOf(int column) const { return seed_[static_cast<std::size_t>(column)]; }

    // Room for every column of the layout (allocates on the first use only).
    void prepare()
    {
        const std::size_t n = static_cast<std::size_t>(GlobalCounts::propertyCount);
        if (entries_.size() < n) {
            entries_.resize(n);
            constant_.resize(n);
            seed_.resize(n, -1);
        }
    }
    // Column `column` of the ADscalar row, as the cell's dense quantity;
    // false when it depends on an unknown outside the cell.
    bool gather(const ovrix::ADscalar* row, int column, const DenseCellInput& in)
    {
        const ovrix::ADscalar& x = row[column];
        // A constant (of a phase's immiscible components most often) has
        // no derivative to place, nor any outside the cell.
        if (x.isConstant()) {
            constant_[static_cast<std::size_t>(column)] = 1;
            (*this)[column] = Number(x.value);
            return in.count <= V;
        }
        constant_[static_cast<std::size_t>(column)] = 0;
        return ovrix::adGatherDense(x, in.first, in.count, (*this)[column]);
    }
    // gather for a column that may be one of the cell's unknowns (see
    // DenseCellInput::unknownPlace): an unknown is taken as its unit
    // derivative, without a walk over its derivative blocks (storage apart
    // from the row, a wait for the memory each).
    bool gatherUnknown(const ovrix::ADscalar* row, int column, const DenseCellInput& in)
    {
        const ovrix::ADscalar& x = row[column];
        const std::size_t k = static_cast<std::size_t>(column);
        const int place = in.unknownPlace != nullptr ? in.unknownPlace[column] : -1;
        if (place >= 0 && place < in.count && place < V && !x.isConstant()) {
            constant_[k] = 0;
            Number& out = (*this)[column];
            out.value = x.value;
            for (int u = 0; u < V; ++u) out.d[u] = u == place ? 1.0 : 0.0;
            seed_[k] = static_cast<std::int8_t>(place);
            return true;
        }
        seed_[k] = -1;
        return gather(row, column, in);
    }
    // Column `column` of the ADscalar row as a quantity that the evaluation
    // sets anew before reading it (a closing saturation or fraction): its
    // value and whether the row holds it as a constant, without a walk over
    // its derivatives.
    void gatherOverwritten(const ovrix::ADscalar* row, int column)
    {
        const ovrix::ADscalar& x = row[column];
        constant_[static_cast<std::size_t>(column)] = x.isConstant() ? 1 : 0;
        seed_[static_cast<std::size_t>(column)] = -1;
        (*this)[column] = Number(x.value);
    }
    // `n` consecutive columns from `column`.
    bool gather(const ovrix::ADscalar* row, int column, int n, const DenseCellInput& in)
    {
        bool inside = true;
        for (int k = 0; k < n; ++k) inside = gather(row, column + k, in) && inside;
        return inside;
    }
    // Columns column .. column + n - 1 into the ADscalar row.
    void store(ovrix::ADscalar* row, int column, int n, const DenseCellInput& in) const
    {
        for (int k = column; k < column + n; ++k) ovrix::adStoreDense(row[k], (*this)[k], in.first, in.count);
    }

    // store, where an unknown that gatherUnknown took as its unit
    // derivative still has it: that column's value alone is written, its
    // derivative storage left as it is.
    void storeUnknowns(ovrix::ADscalar* row, int column, int n, const DenseCellInput& in) const
    {
        for (int k = column; k < column + n; ++k) {
            const Number& x = (*this)[k];
            if (isUnitOf(x, unknownPlaceOf(k)))
                row[k].value = x.value;
            else
                ovrix::adStoreDense(row[k], x, in.first, in.count);
        }
    }

    // Columns column .. column + n - 1 into the ADscalar row, as values
    // alone where in.targetOnlyDerivatives lets them (see DenseCellInput).
    void storeTargetQuantity(ovrix::ADscalar* row, int column, int n, const DenseCellInput& in) const
    {
        if (!(in.targetOnlyDerivatives && in.target)) {
            store(row, column, n, in);
            return;
        }
        for (int k = column; k < column + n; ++k) {
            row[k].value = (*this)[k].value;
            row[k].derivatives.clear();
        }
    }

    // Fugacity columns column .. column + n - 1 into the ADscalar row, or
    // with in.fugacities as values alone and their derivatives there (see
    // DenseCellInput).
    void storeFugacities(ovrix::ADscalar* row, int column, int n, const DenseCellInput& in) const
    {
        if (!(in.targetOnlyDerivatives && in.target && in.fugacities)) {
            store(row, column, n, in);
            return;
        }
        const int width = in.fugacityWidth;
        for (int k = column; k < column + n; ++k) {
            const Number& x = (*this)[k];
            row[k].value = x.value;
            row[k].derivatives.clear();
            double* out = in.fugacities + static_cast<std::size_t>(k - CellPropertyLayout::FUG) * width;
            const int copied = std::min(std::min(V, in.count), width);
            for (int u = 0; u < copied; ++u) out[u] = x.d[u];
            // As in writeTarget: no library call for the few zeros.
            OVRIX_DENSE_LOOP for (int u = 0; u < kDenseCellWidth; ++u)
                if (copied + u < width) out[copied + u] = 0.0;
            for (int u = copied + kDenseCellWidth; u < width; ++u) out[u] = 0.0;
        }
    }

    // The flux quantities of in.target, as the stored row holds them.  The
    // quantities lie in at most 1 + kLaterGroups runs of consecutive
    // entries; each run is written as one stream, and the derivatives of a
    // cell whose unknowns fill the row's width (the common case) without a
    // test per place.
    void writeTarget(const DenseCellInput& in) const
    {
        const DenseCellTarget& t = *in.target;
        int bounds[DenseCellTarget::kLaterGroups + 2];
        int runs = 0;
        bounds[runs++] = 0;
        // Each later start goes in at its place in order as it is found (at
        // most kLaterGroups of them, in order already as the packs lay them
        // out): no library sort's set-up, and each bound is read back as
        // the single int it was written as.
        for (int g = 0; g < DenseCellTarget::kLaterGroups; ++g) {
            const int start = t.groupStart[g];
            if (t.group[g] == nullptr || start <= 0 || start >= t.quantities) continue;
            int b = runs++;
            for (; b > 1 && bounds[b - 1] > start; --b) bounds[b] = bounds[b - 1];
            bounds[b] = start;
        }
        bounds[runs] = t.quantities;
        const std::size_t stride = static_cast<std::size_t>(t.width) + 1;
        // A cell with as many unknowns as the row's width (the usual case):
        // the V derivatives by a loop of that length, the rest of the
        // target's width 0.
        const int copied = std::min(std::min(V, in.count), t.width);
        const bool full = copied == V;
        const int width = t.width;
        // Held in locals: the byte stores of the codes may alias anything,
        // and the target's fields would be read again after each.
        const int* columns = t.columns;
        std::uint8_t* constant = t.constant;
        const Number* entries = entries_.data();
        for (int r = 0; r < runs; ++r) {
            if (bounds[r] >= bounds[r + 1]) continue;
            double* e = t.entryOf(bounds[r]);
            for (int q = bounds[r]; q < bounds[r + 1]; ++q, e += stride) {
                const Number& x = entries[columns[q]];
                if (full) {
                    // The value and the V derivatives lie one after the
                    // other in both: one copy.
                    std::memcpy(e, &x, sizeof(Number));
                } else {
                    e[0] = x.value;
                    for (int u = 0; u < copied; ++u) e[1 + u] = x.d[u];
                }
                // The places beyond the copied ones 0, the first
                // kDenseCellWidth by a loop of fixed length (a loop up to
                // the width becomes a library call for a few doubles).
                OVRIX_DENSE_LOOP for (int u = 0; u < kDenseCellWidth; ++u)
                    if (copied + u < width) e[1 + copied + u] = 0.0;
                for (int u = copied + kDenseCellWidth; u < width; ++u) e[1 + u] = 0.0;
                constant[q] = packedConstantCode(ovrix::hasNoDerivatives(x), x.value);
            }
        }
    }

private:
    // The unit derivative by place `place` (tested without a branch per
    // place).
    static bool isUnitOf(const Number& x, int place)
    {
        if (place < 0) return false;
        bool unit = true;
        OVRIX_DENSE_LOOP for (int u = 0; u < V; ++u) unit &= x.d[u] == (u == place ? 1.0 : 0.0);
        return unit;
    }

    std::vector<Number> entries_;
    std::vector<std::uint8_t> constant_;
    std::vector<std::int8_t> seed_;
};

// The entry is the constant 0 (a component that cannot be in the phase).
inline bool isConstantZero(const ovrix::ADscalar* row, int column)
{
    return row[column].isConstant() && row[column].value == 0.0;
}
template <int V>
bool isConstantZero(const DenseCellRow<V>& row, int column)
{
    return row.isConstant(column) && row[column].value == 0.0;
}

// Totals of two or more present phases: DENSITY_TOT = sum S_p rho_p and
// z_c = sum x_pc rho_p S_p / DENSITY_TOT; a component that is a constant 0
// in a phase is left out of z_c.  Row: ADscalar* or DenseCellRow<V>; `sum`
// is the caller's scratch of the row's number type.
template <class Row, class N>
void mixtureTotalsOf(Row& row, const std::vector<int>& phases, N& sum)
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    N& total = row[L::DENSITY_TOT];
    total = 0.0;
    for (int p : phases) total += row[L::SAT + p] * row[L::DENSITY + p];
    for (int c = 0; c < nc; ++c) {
        sum = 0.0;
        for (int p : phases) {
            if (isConstantZero(row, L::XCP + p * nc + c)) continue;
            sum += (row[L::XCP + p * nc + c] * row[L::DENSITY + p]) * row[L::SAT + p];
        }
        row[L::ZC + c] = sum / total;
    }
}
