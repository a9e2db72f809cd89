#include "Platform/SparseStructure.h"

bool isValidCsrPattern(int n, const int* rowStart, const int* column, std::vector<int>& scratch)
{
    if (n < 0) return false;
    if (rowStart[0] != 0) return false;
    for (int i = 0; i < n; ++i)
        if (rowStart[i + 1] < rowStart[i]) return false;
    scratch.assign(n, -1);
    for (int i = 0; i < n; ++i) {
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            const int j = column[k];
            if (j < 0 || j >= n || scratch[j] == i) return false;
            scratch[j] = i;
        }
    }
    return true;
}

int structuralRank(int n, const int* rowStart, const int* column, std::vector<int>& scratch)
{
    // Depth-first search for augmenting paths with a look-ahead per row (each
    // row first takes any still unmatched column of its own, and its
    // look-ahead never moves back, since matched columns stay matched).
    scratch.assign(6 * static_cast<std::size_t>(n), -1);
    int* rowOfColumn = scratch.data();      // matched row of each column
    int* visitedBy = rowOfColumn + n;       // root row of the last search that saw a column
    int* lookahead = visitedBy + n;         // next entry of a row to try for a free column
    int* stackRow = lookahead + n;          // rows on the search path
    int* stackNext = stackRow + n;          // next entry of that row to explore
    int* stackVia = stackNext + n;          // column through which that row was reached
    for (int i = 0; i < n; ++i) lookahead[i] = rowStart[i];

    int rank = 0;
    for (int root = 0; root < n; ++root) {
        int top = 0;
        stackRow[0] = root;
        stackNext[0] = rowStart[root];
        stackVia[0] = -1;
        int freeColumn = -1;
        while (top >= 0) {
            const int r = stackRow[top];
            for (; lookahead[r] < rowStart[r + 1]; ++lookahead[r]) {
                const int c = column[lookahead[r]];
                if (rowOfColumn[c] < 0) {
                    freeColumn = c;
                    break;
                }
            }
            if (freeColumn >= 0) break;
            bool descended = false;
            while (stackNext[top] < rowStart[r + 1]) {
                const int c = column[stackNext[top]++];
                if (visitedBy[c] == root) continue;
                visitedBy[c] = root;
                ++top;
                stackRow[top] = rowOfColumn[c];
                stackNext[top] = rowStart[rowOfColumn[c]];
                stackVia[top] = c;
                descended = true;
                break;
            }
            if (!descended) --top;
        }
        if (freeColumn < 0) continue;
        // Augment along the path: every row on it takes the column after it.
        int c = freeColumn;
        for (int k = top; k >= 0; --k) {
            rowOfColumn[c] = stackRow[k];
            c = stackVia[k];
        }
        ++rank;
    }
    return rank;
}
