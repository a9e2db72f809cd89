#pragma once
// Per-well handler of the block linear system, as the wells see it.
//
// The block linear system (LinearSolvers) creates one handler per perforated
// well when the wells are attached to it; the handler places the well's
// blocks and its couplings with the reservoir into the system matrix.  The
// well keeps the pointer (Facility::mlsbHandler) and deletes the handler
// through this virtual destructor.  The concrete handlers live above the
// wells; the wells read the linearised coupling values they need for the
// pressure-stage record through the accessors below.
//
// All value arrays are column-major dense blocks owned by the system matrix;
// they are valid from an extraction of the linear system until the next
// initialisation of that system, and hold the values of the last extraction.

class MLSBHandler {
public:
    virtual ~MLSBHandler() = default;

    // Primary unknowns per cell of the system's reservoir block matrix.
    virtual int reservoirBlockSize() const = 0;
    // Values of one reservoir-facility coupling block (cell equations x the
    // perforation's well block unknowns) and one facility-reservoir block
    // (well block equations x cell unknowns) per perforation, block after
    // block in perforation order; couplingBlockEntries() values each.
    virtual int couplingBlockEntries() const = 0;
    virtual const double* reservoirFacilityValues() const = 0;
    virtual const double* facilityReservoirValues() const = 0;
    // The well's own block rows: the diagonal block of every level-0 block
    // (primary unknowns squared values each), and one block per entry of the
    // well's block graph, in graph order.
    virtual const double* wellDiagonalValues() const = 0;
    virtual const double* wellGraphValues() const = 0;
    // Diagonal block of every connection (level-1) block of a multisegment
    // well, one after the other; null for a standard well.
    virtual const double* connectionDiagonalValues() const = 0;
};
