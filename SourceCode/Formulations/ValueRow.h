#pragma once
// A property row seen by its values alone.
//
// A Newton update forms the new row of a cell or well node from values
// (every entry assigned a double, so without derivatives) and closes it
// before the safeguards; the closure's sums, written once over the row type,
// then need no AD arithmetic: on entries without derivatives it gives
// exactly the values of the AD operations and leaves the derivatives empty.
// ValueRow wraps such a row for those templates (Row = ADscalar*,
// DenseCellRow<V> or ValueRow).  It does not own the row.

#include "ovrix/ADscalar.h"

class ValueRow {
public:
    // One entry: assignment and subtraction act on its value.
    struct Entry {
        double& value;
        Entry& operator=(double v)
        {
            value = v;
            return *this;
        }
        Entry& operator-=(const Entry& other)
        {
            value -= other.value;
            return *this;
        }
    };

    explicit ValueRow(ovrix::ADscalar* row) : row_(row) {}
    Entry operator[](int column) const { return Entry{row_[column].value}; }

private:
    ovrix::ADscalar* row_;
};

inline double operator-(double a, const ValueRow::Entry& b)
{
    return a - b.value;
}

// The entries of a value row carry no derivatives: a zero is a constant.
inline bool isConstantZero(const ValueRow& row, int column)
{
    return row[column].value == 0.0;
}
