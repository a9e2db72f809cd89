#pragma once
// Verdict on a row of cell or well-node variables after a Newton update:
// Rejected when a value cannot stand (not finite, negative pressure or
// temperature), Accepted once the row is clipped to its valid ranges.  The
// integer values are the -1/0 of the check's result.

enum class RowCheck : int {
    Rejected = -1,
    Accepted = 0,
};
