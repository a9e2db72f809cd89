#pragma once
// Preconditioner of one multisegment well's matrix [N R; T K] (nodes N,
// connections K, couplings R node-to-connection and T connection-to-node):
// the connection unknowns are eliminated with K's diagonal (inverses kept
// away from zero), the node matrix N - R D^-1 T is factorised by block
// ILU(k), and the connections are recovered by back substitution.  The
// well's vector holds the node unknowns first, then the connection ones.
// Runs on the calling thread.

#include <vector>

#include "LinearSolvers/BILUkPre.h"
#include "LinearSolvers/Preconditioner.h"
#include "LinearSolvers/SubCOOBlk.h"

class SysMatwrapper_GenWell;

class FacilityPre : public Preconditioner {
public:
    explicit FacilityPre(int level) : nodePreconditioner(level) {}

    // 0, or 1 when the node factorisation broke down.
    int setup(SysMatwrapper_GenWell& well);
    void solve(const MV_Vector_double& x, MV_Vector_double& y) override;

    BILUkPre nodePreconditioner;
    SysMatwrapper_GenWell* system = nullptr;
    std::vector<double> inverseConnectionDiagonal;
    SubCOOBlk scaledCoupling;
    int nodeSize = 0;
    int connectionSize = 0;
    MV_Vector_double nodeWork;
    MV_Vector_double connectionWork;
};
