#pragma once
// Codes of the control keywords that several floors read: the nonlinear
// formulation (MODEL word 2), the treatment of a Newton update (NONLINEAR),
// the implicit scheme (IMPLICIT word 1) and the AIM flow criterion
// (IMPLICIT word 8).  The control settings store them as ints; the integer
// values are those that stored settings and files use.  The fluid model
// codes are in FluidModelCode.h, the output codes in OutputSettings.h.

// Nonlinear formulation (MODEL word 2): NATURAL, MOLAR, GAMMA, DEAD_OIL.
enum FormulationCode : int {
    kNaturalVariableFormulation = 0,
    kMolarVariableFormulation = 1,
    kGammaVariableFormulation = 2,
    kDeadOilFormulation = 3,
};

// Treatment of a Newton update (NONLINEAR keyword).
enum NonlinearTreatment : int {
    kTreatmentStandard = -1,   // STD: neither chopping nor trust regions
    kTreatmentChop = 0,        // APPL: chopUpdate
    kTreatmentTrustRegion = 1, // TRUSTREGION: applyTrustRegion
};

// Implicit scheme (IMPLICIT word 1; the words are ControlSettings.h's
// kImplicitSchemeWords).
enum ImplicitScheme : int {
    kSchemeAim = 0,
    kSchemeImpes = 1,  // IMPES and IMPSAT
    kSchemeFim = 2,
    kSchemeFaim = 3,
    kSchemeInherited = 4,  // a later region without IMPLICIT (written by the region switch)
};

// AIM flow criterion (IMPLICIT word 8: INFLOW, OUTFLOW, MAXFLOW).
enum AimFlowCriterion : int {
    kInflowCriterion = 0,
    kOutflowCriterion = 1,
    kMaxflowCriterion = 2,
};
