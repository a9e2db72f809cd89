#pragma once
// The two lookup tables of a results group, built from the model's level-0
// status-variable table:
//   INDEX_TABLE (nvar + 1 ints): entry v is the GRIDPROPTIME column of
//     variable v (1 .. ncol - 1) or 0 when no status uses v; the last entry
//     is 0.  Columns go, in variable order, to the variables that at least
//     one status uses; column 0 holds the block status.
//   COMPACT_CONFIG_TABLE (nconf rows of ncol ints): row s holds the number of
//     variables of status s, then those variables in increasing order, then
//     -1 up to the end of the row.
// Row rule of a stored block of status s: entry 0 is s, entry INDEX_TABLE[v]
// the value of each variable v of row s, every other entry 0.
// Pure functions of their arguments.

#include <cstdint>
#include <vector>

// Level-0 status-variable table of a model: for status s and variable v,
// table[s * nvar + v] is the variable's position among the status's
// unknowns, or negative when the status does not use the variable.
struct StatusVariableTable {
    int nconf = 0;
    int nvar = 0;
    std::vector<std::int32_t> table;
};

struct ResultsTables {
    // Columns of GRIDPROPTIME and WELLS: 1 + the variables used by a status.
    int ncol = 1;
    std::vector<int> indexTable;
    std::vector<int> compactConfigTable;
};

// An inconsistent table (size other than nconf * nvar, negative counts) is
// an internal error (exit code kExitInternalError).
ResultsTables buildResultsTables(const StatusVariableTable& statuses);
