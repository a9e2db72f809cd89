#pragma once
// Component and equation-of-state data: pure-component constants, the
// constants of the selected cubic equation of state, the LBC viscosity
// parameters and the AD work vectors of the EOS coefficients at the current
// pressure and temperature.
//
// The input instance (held by FluidData) is default-constructed and filled by
// the deck keywords; every EOS fluid builds a working instance of its own.
// Units: bar, K, m3/kmol, kg/kmol.

#include <array>
#include <string>
#include <vector>

#include "ovrix/AD.h"

// Cubic equation of state of the component data (EOS keyword word: RK, SRK,
// PR).
enum EosType : int {
    kNoEosType = -1,
    kRedlichKwongEos = 0,
    kSoaveRedlichKwongEos = 1,
    kPengRobinsonEos = 2,
};

class ComponentData {
public:
    int nc = 0;
    // EosType: -1 unset, 0 RK, 1 SRK, 2 PR.
    int eosType = kNoEosType;
    std::vector<double> tcrit;
    std::vector<double> pcrit;
    std::vector<double> acf;
    // nc*nc, row-major: entry i*nc + j is the pair (i, j).
    std::vector<double> bic;
    std::vector<double> mw;
    std::vector<double> zcrit;
    std::vector<double> vcrit;
    std::vector<double> sshift;
    std::vector<double> cshift;
    // Ideal-gas enthalpy polynomial coefficients.
    std::vector<double> entha, enthb, enthc, enthd, enthe, enthf;
    // Vaporization-enthalpy coefficient and exponent.
    std::vector<double> hvr;
    std::vector<double> ev;
    // Ideal-gas and liquid heat-capacity polynomial coefficients.
    std::vector<double> cpg1, cpg2, cpg3, cpg4;
    std::vector<double> cpl1, cpl2, cpl3, cpl4;
    std::vector<double> hvapr;
    // Normal boiling temperature.
    std::vector<double> tb;
    // LBC viscosity polynomial coefficients.
    std::array<double, 5> lbcCoef{};
    // Roots of the EOS volume denominator (V + delta1 b)(V + delta2 b).
    double delta1 = 0.0;
    double delta2 = 0.0;
    double omegaA = 0.0;
    double omegaB = 0.0;
    // -(delta1*delta2), delta1 + delta2, delta1 - delta2.
    double minusDelta1Delta2 = 0.0;
    double delta1PlusDelta2 = 0.0;
    double delta1MinusDelta2 = 0.0;
    // AD work vectors of the EOS coefficients (nc, nc, nc*nc, nc entries).
    std::vector<ovrix::ADscalar> Ai;
    std::vector<ovrix::ADscalar> Bi;
    std::vector<ovrix::ADscalar> Aij;
    std::vector<ovrix::ADscalar> bi;
    // m(omega) of the SRK / PR alpha function.
    std::vector<double> mCoef;
    // LBC viscosity-reducing parameter per component.
    std::vector<double> lbcXi;

    // Component names given to loadComponentLibrary, for messages.
    std::vector<std::string> componentNames;

    // Fills the first nc components from the built-in library by name
    // (exact, case-sensitive) and the interaction coefficients of every pair
    // of library components; sets the LBC coefficients. Returns 0, or -1 when
    // a name is not in the library (its component keeps its values).
    int loadComponentLibrary(const std::vector<std::string>& names);
    // The input instance wins member by member: its EOS type when set, and
    // every non-empty vector, copied for this instance's nc components (the
    // input may hold more); a critical compressibility factor recomputes the
    // critical volume.
    void overrideFrom(const ComponentData& input);
    // EOS constants, m(omega) and the LBC xi for eosType. Returns 0, or -1
    // (nothing changed) when eosType is not 0, 1 or 2. Ends the run with a
    // message naming the component when a critical temperature, critical
    // pressure or molar weight is not positive.
    int setEosConstants();
    // The check of setEosConstants on its own.
    void checkComponentProperties() const;
    // Name of component i for messages.
    std::string componentName(int i) const;

    // Input instance: nc 0, type unset, every vector empty.
    ComponentData() = default;

    // Working instance for nc components: the per-component vectors sized and
    // zero-filled (zcrit left empty), bic and Aij nc*nc.
    explicit ComponentData(int componentCount) : nc(componentCount)
    {
        const auto n = static_cast<std::size_t>(componentCount > 0 ? componentCount : 0);
        for (std::vector<double>* v :
             {&tcrit, &pcrit, &acf, &mw, &vcrit, &sshift, &cshift, &entha, &enthb, &enthc,
              &enthd, &enthe, &enthf, &hvr, &ev, &cpg1, &cpg2, &cpg3, &cpg4, &cpl1, &cpl2,
              &cpl3, &cpl4, &hvapr, &tb, &mCoef, &lbcXi})
            v->assign(n, 0.0);
        bic.assign(n * n, 0.0);
        Ai.resize(n);
        Bi.resize(n);
        bi.resize(n);
        Aij.resize(n * n);
    }

    // Deep copies; the three derived constants are recomputed from the copied
    // delta1 and delta2.
    ComponentData(const ComponentData& o) { *this = o; }
    ComponentData& operator=(const ComponentData& o)
    {
        if (this == &o) return *this;
        nc = o.nc;
        eosType = o.eosType;
        tcrit = o.tcrit;
        pcrit = o.pcrit;
        acf = o.acf;
        bic = o.bic;
        mw = o.mw;
        zcrit = o.zcrit;
        vcrit = o.vcrit;
        sshift = o.sshift;
        cshift = o.cshift;
        entha = o.entha;
        enthb = o.enthb;
        enthc = o.enthc;
        enthd = o.enthd;
        enthe = o.enthe;
        enthf = o.enthf;
        hvr = o.hvr;
        ev = o.ev;
        cpg1 = o.cpg1;
        cpg2 = o.cpg2;
        cpg3 = o.cpg3;
        cpg4 = o.cpg4;
        cpl1 = o.cpl1;
        cpl2 = o.cpl2;
        cpl3 = o.cpl3;
        cpl4 = o.cpl4;
        hvapr = o.hvapr;
        tb = o.tb;
        lbcCoef = o.lbcCoef;
        delta1 = o.delta1;
        delta2 = o.delta2;
        omegaA = o.omegaA;
        omegaB = o.omegaB;
        minusDelta1Delta2 = -(delta1 * delta2);
        delta1PlusDelta2 = delta1 + delta2;
        delta1MinusDelta2 = delta1 - delta2;
        Ai = o.Ai;
        Bi = o.Bi;
        Aij = o.Aij;
        bi = o.bi;
        mCoef = o.mCoef;
        lbcXi = o.lbcXi;
        componentNames = o.componentNames;
        return *this;
    }
    ComponentData(ComponentData&&) = default;
    ComponentData& operator=(ComponentData&&) = default;
    ~ComponentData() = default;
};
