#pragma once
// Classical (Ruge-Stueben) algebraic multigrid for sparse scalar systems
// A x = b, such as the pressure systems of the CPR preconditioners.
//
// Set-up (`setup`) takes a compressed-row matrix (zero- or one-based, the
// entries of a row in any order) and builds a hierarchy of coarser operators:
//   - classical strength of connection, threshold `strengthThreshold`, signed
//     by each row's diagonal, with decoupled rows (a diagonal alone, such as
//     a well equation without its cells) left to the smoother (AMGStrength.h);
//   - Ruge-Stueben coarse/fine splitting (AMGCoarsening.h);
//   - extended+i interpolation truncated to `maxInterpolationEntries` weights
//     per row (AMGInterpolation.h);
//   - Galerkin coarse operators A_c = P^T A P;
//   - hybrid l1 Gauss-Seidel smoothing (AMGSmoother.h);
//   - a dense LU solve on the coarsest level (AMGDenseSolver.h), or smoothing
//     sweeps when coarsening stops above `maxDenseRows`.
// The matrix need not be symmetric; an M-matrix-like operator (positive
// diagonal, mostly non-positive couplings, possibly with dense well rows) is
// the intended case.  Rows with a negative diagonal are stored negated (with
// their right-hand side entries at every solve); a zero diagonal is
// tolerated.
//
// `solve` runs V(preSweeps, postSweeps)-cycles until the residual 2-norm
// falls to `relativeTolerance` times the initial one or `maxCycles` cycles
// are done.  `applyCycles` runs a fixed number of cycles from a zero
// initial guess without computing norms: the form of a preconditioner;
// `cyclesFrom` runs them from the x given (a fixed affine map of x and b).
//
// Ownership: the object copies the matrix; the caller's arrays may change or
// go after `setup`.  x and b are the caller's arrays of `rows()` doubles.
// The object keeps its levels' storage between set-ups, so a repeated
// set-up of a matrix of similar size writes the hierarchy into memory it
// already has; the memory of the scratch that only a set-up uses (the
// product A P, the influence graph, the kernels' row buffers) is given back
// to the system at its end, its storage kept.
//
// Threading: set-up and cycles use OpenMP teams of `threadCount` threads
// (0: omp_get_max_threads() at set-up); each level is split into blocks of
// rows, one per thread, as many as its entries pay for.  A V-cycle runs in
// one team: a thread keeps its blocks from level to level, and the coarse
// levels of one block run on the team's first thread.  The smoother and the
// norms follow the blocks, so a solve is bit-for-bit repeatable with the same
// thread count and agrees to the tolerance across thread counts; the
// splitting, interpolation and coarse operators are the same for every
// thread count.  Call from serial code; one object serves one caller at a
// time.  Cycles allocate nothing.

#include <memory>

// Named set-up choices and limits of the hierarchy.
struct AMGSettings {
    double strengthThreshold = 0.25;
    int maxInterpolationEntries = 6;  // per interpolation row; 0 = no limit
    double truncationFactor = 0.0;    // drop weights below this fraction of the row's largest
    int maxLevels = 25;
    int coarsestRows = 200;  // stop coarsening at or below this many rows
    int maxDenseRows = 1000;  // a larger coarsest level is smoothed, not factorised
    int coarsestSweeps = 20;  // symmetric sweep pairs on a coarsest level that is not factorised
    int preSweeps = 1;
    int postSweeps = 1;
    int threadCount = 0;  // 0: omp_get_max_threads() at set-up
};

// A borrowed compressed-row matrix: nRows + 1 row starts, then the column
// indices and values of the entries, all counted from `indexBase` (0 or 1).
struct AMGMatrixView {
    int nRows = 0;
    const int* rowStarts = nullptr;
    const int* columns = nullptr;
    const double* values = nullptr;
    int indexBase = 0;
};

enum class AMGSetupMode {
    Full,             // strength, splitting, interpolation and coarse operators anew
    ReuseCoarsening,  // keep the strength graphs and splittings of the last set-up,
                      // recompute interpolation and coarse operators from the new
                      // values (falls back to Full when the row count differs)
    RefreshValues,    // keep the splittings and interpolations of the last set-up,
                      // recompute only the coarse operators R A P, smoothers and
                      // coarsest factorisation from the new values (falls back to
                      // Full unless the matrix has the last set-up's pattern)
};

enum class AMGSetupStatus {
    Ok,
    BadRowStarts,  // first row start not the index base, or decreasing row starts
    BadColumn,     // a column index outside the matrix
};

enum class AMGSolveStatus {
    Converged,   // residual reduced to the tolerance (or b = 0)
    CycleLimit,  // maxCycles done without reaching the tolerance
    NotSetUp,    // no successful set-up: x is left unchanged
    NonFinite,   // the residual became infinite or NaN
};

struct AMGSolveReport {
    AMGSolveStatus status = AMGSolveStatus::NotSetUp;
    int cycles = 0;
    double initialResidual = 0.0;  // ||b - A x0||_2
    double finalResidual = 0.0;    // ||b - A x||_2 after the last cycle
};

struct AMGComplexities {
    double operatorComplexity = 0.0;  // stored entries of all levels / entries of A
    double gridComplexity = 0.0;      // rows of all levels / rows of A
    double averageInterpolationEntries = 0.0;  // entries per row of the interpolations
};

class RugeStuebenAMG {
public:
    explicit RugeStuebenAMG(const AMGSettings& settings = AMGSettings());
    ~RugeStuebenAMG();
    RugeStuebenAMG(RugeStuebenAMG&&) noexcept;
    RugeStuebenAMG& operator=(RugeStuebenAMG&&) noexcept;
    RugeStuebenAMG(const RugeStuebenAMG&) = delete;
    RugeStuebenAMG& operator=(const RugeStuebenAMG&) = delete;

    // Settings for the next set-up.
    void setSettings(const AMGSettings& settings);
    const AMGSettings& settings() const;
    // The smoothing sweeps before and after the coarse correction of every
    // level of the cycles from now on, with the hierarchy kept (and for the
    // next set-ups).  With no sweep before it, a level entered from zero
    // restricts its right-hand side itself.
    void setCycleSweeps(int preSweeps, int postSweeps);

    // Builds the hierarchy with the current settings.  A refused matrix
    // leaves the object without a hierarchy (isSetUp() false).  The modes
    // that keep part of the last set-up keep its levels too: RefreshValues
    // gives the same number of levels as the set-up it refreshes.
    AMGSetupStatus setup(const AMGMatrixView& a, AMGSetupMode mode = AMGSetupMode::Full);

    // V-cycles on A x = b.  zeroInitialGuess: x is overwritten with the
    // solution starting from 0; otherwise x holds the initial guess.  b = 0
    // gives x = 0 at once.
    AMGSolveReport solve(const double* b, double* x, double relativeTolerance, int maxCycles,
                         bool zeroInitialGuess = true);

    // x = `cycles` V-cycles from x = 0 (no norms, no checks).
    void applyCycles(const double* b, double* x, int cycles = 1);
    // x := `cycles` V-cycles from the x given (no norms, no checks).
    void cyclesFrom(const double* b, double* x, int cycles);

    bool isSetUp() const;
    int rows() const;
    int levels() const;
    int levelRows(int level) const;
    int levelEntries(int level) const;
    // Logical blocks (threads) the kernels of a level are split into.
    int levelBlocks(int level) const;
    AMGComplexities complexities() const;

private:
    struct Hierarchy;
    AMGSettings settings_;
    std::unique_ptr<Hierarchy> hierarchy_;
};
