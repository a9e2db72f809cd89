/*
 * Turns a status-variable table into the layout of stored block rows in two passes: the first
 * gives each used variable a column and so fixes the row width, the second lists the variables of
 * each status in rows of that width.
 */
#include "Output/ResultsTables.h"

#include "Common/FatalError.h"

ResultsTables buildResultsTables(const StatusVariableTable& s)
{
    if (s.nconf < 0 || s.nvar < 0 ||
        s.table.size() != static_cast<std::size_t>(s.nconf) * static_cast<std::size_t>(s.nvar))
        fatalError("Results layout: the status-variable table has " + std::to_string(s.table.size()) +
                       " entries for " + std::to_string(s.nconf) + " statuses and " + std::to_string(s.nvar) +
                       " variables\n",
                   kExitInternalError);
    ResultsTables t;
    const std::size_t nvar = static_cast<std::size_t>(s.nvar);
    // With statuses {0,-1,1} and {-1,-1,0}, variables 0 and 2 get columns 1 and 2, so this becomes
    // {1,0,2,0}.
    t.indexTable.assign(nvar + 1, 0);
    int h = 0;
    for (std::size_t v = 0; v < nvar; ++v) {
        bool used = false;
        for (int c = 0; c < s.nconf && !used; ++c) used = s.table[c * nvar + v] >= 0;
        if (used) t.indexTable[v] = ++h;
    }
    t.ncol = h + 1;
    const std::size_t ncol = static_cast<std::size_t>(t.ncol);
    t.compactConfigTable.assign(static_cast<std::size_t>(s.nconf) * ncol, -1);
    for (int c = 0; c < s.nconf; ++c) {
        int* row = &t.compactConfigTable[c * ncol];
        int count = 0;
        // A row cannot overflow, since each variable listed here was given a column above; the
        // same example yields {2,0,2} and {1,2,-1}.
        for (std::size_t v = 0; v < nvar; ++v)
            if (s.table[c * nvar + v] >= 0) row[1 + count++] = static_cast<int>(v);
        row[0] = count;
    }
    return t;
}
