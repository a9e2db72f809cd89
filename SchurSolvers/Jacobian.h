#pragma once
// The transposed-system library's container for the reduced Jacobian of one
// time step: for every cell, dense a x a blocks coupling its primary
// unknowns with those of the cell itself and of the cells it is connected
// to (a = equations per cell = `blockSize`).
//
// Structure, fixed at construction from the cell connection graph (CSR, no
// diagonal) and the extra cell pairs that wells couple:
//   - upper pairs (row cell < column cell) and lower pairs (row cell >
//     column cell), each as (row, column) in pConnectionsU / pConnectionsL;
//     a symmetric graph stores every connection once in each list;
//   - one block per distinct cell pair: a pair that repeats an earlier one
//     (in the graph or among the extra pairs) and a pair of a cell with
//     itself get no block of their own, since the coupling that fills a
//     block must be counted once and a cell's own coupling is its diagonal
//     block;
//   - per cell i, cellColumns[i] lists the column cells of block row i in
//     ascending order (i itself included) and cellBlocks[i] the matching
//     block: its index in the upper list (column > i), in the lower list
//     (column < i), or -1 for the diagonal.
//
// Values (`blockValues`, set and owned by the Schur solver), every block
// column-major, entry (r, s) at r + s * a (r an equation of the row cell, s
// a primary variable of the column cell):
//   [0, nActiveVariables * a)    diagonal block of cell m at m * a^2, the
//                                rest belongs to the Schur solver;
//   then nConnectionsU upper blocks, then nConnectionsL lower blocks.
//
// The arrays of the container (pair lists, active-variable counts and the
// arrays of createPrimaryCSR) belong to its Allocator class "Jacobian",
// freed by clear and by the destructor.  The level records are the model's,
// read and never changed.  Messages go to standard output.  Main thread
// only; the products run their cells on the OpenMP threads, each cell's
// sum in the order of the serial loops over the diagonal, lower and upper
// blocks, so they give the same bits on any number of threads.
//
// The transposed-solver set-up puts the container in mode 1, so multiply
// and residual apply the transpose of the stored blocks.

#include <cstdint>
#include <vector>

#include "Formulations/LevelRecord.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/MatrixFormat.h"

namespace schur {

class Jacobian final : public MatrixFormat {
public:
    // a equations per cell; the model's level records (level 0: block m is
    // cell m); the graph rows (nCells + 1 pointers) and neighbour columns;
    // extra pair m couples row cell extraRows[m] with column cell
    // extraColumns[m] (lists of equal length).  A cell index outside
    // [0, nCells) is a broken invariant of the caller (the process aborts).
    Jacobian(int a, const std::vector<LevelRecord>& levelRecords, int nCells, const int* graphRowPointers,
             const int* graphColumns, const std::vector<int>& extraColumns, const std::vector<int>& extraRows);
    // Clears the container's Allocator class.
    ~Jacobian();
    Jacobian(const Jacobian&) = delete;
    Jacobian& operator=(const Jacobian&) = delete;

    // pNumberOfActiveVariablesPerCell and nActiveVariables from the active
    // variables of each cell's current status (level 0).
    void countActiveVariables();

    double* diagonalBlock(int k) const;
    double* upperBlock(int k) const;
    double* lowerBlock(int k) const;

    // Gives M the scalar pattern of the stored matrix (arrays in the
    // "Jacobian" class, not owned by M), zero values, name "J_pp CSR", and
    // writes the block, row and nonzero counts to standard output.  Scalar
    // row i * a + k lists its columns in ascending order.
    // `owner`: the Allocator class the three arrays go to, the Jacobian's
    // own when null.  An object that holds M and may be destroyed before the
    // Jacobian passes its own class, so that the Jacobian never keeps the
    // address of a member of a destroyed object.
    void createPrimaryCSR(CSRMatrixFormat& M, AllocatorClass* owner = nullptr);
    // Copies the blocks into M prepared by createPrimaryCSR: scalar entry
    // (i a + k, j a + l) is entry (k, l) of block (i, j).
    void extractPrimaryToCSR(CSRMatrixFormat& M);
    // Copies the blocks, cell by cell in cellColumns order, into the values
    // of a block-CSR matrix on that pattern (a^2 doubles per block).  A
    // pattern of another block count writes
    // "Jacobian::extractPrimaryToBCSR found index!=A.nonzeros" and leaves
    // M's values unchanged.
    void extractPrimaryToBCSR(CSRMatrixFormat& M);

    // y := A x and y := A^T x over `rows` entries, block by block.
    void multiplyPlain(const double* x, double* y) override;
    void multiplyTransposed(const double* x, double* y) override;
    // The container's arrays are not counted: 0, and nothing printed.
    double memoryUsage() override;
    void printMemory() override;
    // Clears the Allocator class and empties every cell's lists; counts and
    // pair pointers stay.
    virtual void clear();

    std::uint64_t classID = 0;
    std::vector<std::vector<int>> cellColumns;
    std::vector<std::vector<int>> cellBlocks;
    double* blockValues = nullptr;
    int blockSize = 0;
    int nCells = 0;
    int nConnectionsU = 0;
    int nConnectionsL = 0;
    int nActiveVariables = 0;
    // 2 nConnectionsL ints: row cell, column cell of lower block k at 2k, 2k + 1.
    int* pConnectionsL = nullptr;
    int* pConnectionsU = nullptr;
    int* pNumberOfActiveVariablesPerCell = nullptr;
    const std::vector<LevelRecord>& levelRecords;

private:
    // Per cell, the off-diagonal blocks of its block row (products by rows)
    // or block column (by columns): block e (upper k: e = k, lower k: e =
    // nConnectionsU + k) with the cell it couples, lower blocks first, each
    // kind in its order in the pair lists.
    struct ProductLists {
        std::vector<int> start;
        std::vector<int> block;
        std::vector<int> cell;
    };
    void buildProductLists();
    // y := (blocks of the lists) x, cell by cell: A x by rows, A^T x by
    // columns (each block transposed).
    template <bool Transposed>
    void product(const ProductLists& lists, const double* x, double* y) const;
    // The same for blocks of A x A, A known when compiled.
    template <int A, bool Transposed>
    void productOfBlockSize(const ProductLists& lists, const double* x, double* y) const;
    // Block e of the product lists.
    const double* offDiagonalBlock(int e) const;
    ProductLists byRows_;
    ProductLists byColumns_;
    // The block that position p of cell i's lists names.
    const double* blockAt(int i, int p) const;
    void fillPairs(int nGraphEntries, const int* graphRowPointers, const int* graphColumns,
                   const std::vector<int>& extraColumns, const std::vector<int>& extraRows);
    void buildCellLists();
};

}  // namespace schur
