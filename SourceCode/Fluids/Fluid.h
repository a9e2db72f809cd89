#pragma once
// Fluid: the abstract base of every fluid model.
//
// A fluid answers, for one cell (or one well stream) at a time, how the
// components split into phases and what the phases' properties are.  It owns
// the rock-fluid functions of the run (a copy of the input's saturation
// tables) and one phase-property object per phase, indexed by phase index.
// The thirteen virtual operations are called by the reservoir, the nonlinear
// formulations and the wells; the non-virtual ones (saturations, rock-fluid
// properties, flash derivatives) are shared by every model.
//
// Rows: a `row` is one cell's (or well block's) array of ADscalar laid out by
// CellPropertyLayout; `cell` is the cell index, or for a well the index the
// well was given.  A phase state (status) is the bit mask of the present
// phases minus 1; a present-phase list holds the present phase indices in
// ascending order.  nc and np are the process-wide component and phase
// counts (GlobalCounts).
//
// Ownership and threading: fluids are made only by createFluid (from the
// model code) and Fluid::createFluidCopy; the caller owns the result.  Every
// OpenMP thread of the reservoir owns one fluid and every well its own copy;
// a fluid is used by one thread at a time and shares no mutable state with
// other fluids (tables and phase objects are deep copies; the scratch below
// is per object).  The J-function arrays of the input are shared read-only.

#include <memory>
#include <vector>

#include "Layout/FluidModelCode.h"
#include "FluidTables/PhaseProperties.h"
#include "Fluids/SaturationFunctions.h"
#include "ovrix/AD.h"

// Results of Fluid::compute_dz.
enum FlashDerivativeResult : int {
    kFlashDerivativesDone = 0,
    // The Jacobian of the flash equations with respect to the flash
    // unknowns is singular: no derivatives were written.
    kFlashJacobianSingular = -1,
    // The cubic solve of a present phase failed at the split: no
    // derivatives were written.
    kFlashEOSSolveFailed = -2,
};

class Fluid {
public:
    // Reads the current input (SimulatorData::instance): standard
    // conditions, gravity, water and J-function flags, the saturation tables.
    Fluid();
    // Copies the base part with its own saturation functions; the phase
    // objects are the derived copy constructor's.
    Fluid(const Fluid& other);
    Fluid& operator=(const Fluid&) = delete;
    // Deletes the saturation functions, then every phase object.
    virtual ~Fluid();

    // ----- virtual operations, in slot order -----

    // Phase split of a well stream of known pressure, temperature and
    // overall composition; `state` (in and out) is the phase state.
    virtual void wellFlash(ovrix::ADscalar* row, int cell, int& state) = 0;
    // Decides whether phases appear in the cell; `state` in and out (a
    // negative state on return is a failure); `iterations` (set to 0 by the
    // caller) receives the flash work.
    virtual void detectPhaseChange(ovrix::ADscalar* row, int cell, int& state, double& iterations) = 0;
    // A Newton update has just taken phases out of the cell (`state` is
    // what is left); the fluid may bring the compositions of the remaining
    // phases to where the vanished phases leave them (values only).  The
    // base changes nothing.
    virtual void settleAfterPhaseLoss(ovrix::ADscalar* row, int state);
    // Full phase split of a cell with two or more present phases; true on
    // success; `iterations` receives the flash work.
    virtual bool flash(ovrix::ADscalar* row, int cell, double& iterations) = 0;
    // Equation-of-state coefficients at a pressure and temperature, without
    // and with derivatives.  The base does nothing and returns 1.
    virtual int computeCoefficients(double pressure, double temperature);
    virtual int computeEOSCoefficients(const ovrix::ADscalar* pressure, const ovrix::ADscalar* temperature);
    // Per-cell equilibrium-ratio store; the base does nothing.
    virtual void resetKValues(double pressure, double temperature, int cell);
    virtual void getKValues(double* destination, int cell);
    virtual void setKValues(const double* source, int cell);
    // Sizes per-cell stores to the cell count.
    virtual void allocateCellData() = 0;
    // Makes this fluid's per-cell stores those of `owner`, a fluid of the
    // same model for the same cells: the thread fluids of one reservoir
    // hold one store, so a cell's values do not depend on the thread that
    // visits it.  The base has no per-cell store and does nothing.
    virtual void shareCellStore(Fluid& owner);
    // The cell's initial primary values.  Base: PRES, TEMP and the nc ZC
    // values from the input's PRESSURE, TEMP and ZMF arrays, as constants.
    virtual void initializeCell(ovrix::ADscalar* row, int cell);
    // Initial phase state and the phase variables that go with it; returns
    // 0.  The base does nothing.
    virtual int initializePhaseState(ovrix::ADscalar* row, int cell, int& state);
    // Mass density of a well stream as it flows in the well-bore (values
    // only): its components split into the phases they form at the row's
    // PRES and TEMP (overall composition in ZC), mass over volume,
    //     rho = sum_p NU_p MASS_DENSITY_p / DENSITY_p / sum_p NU_p / DENSITY_p
    // (NU and DENSITY on the basis of the model's amounts).  `slot` is the
    // well's fluid state slot of the split.  The base splits the stream with
    // wellFlash; the row's phase columns are overwritten.
    virtual double wellboreMixtureDensity(ovrix::ADscalar* row, int slot);

    // ----- non-virtual operations -----

    // The mixture density above of a row whose phase split is done.
    static double mixtureDensityOfSplit(const ovrix::ADscalar* row);

    // A new fluid of the same model made by the model's copy constructor
    // (clone); `cellCount` sizes the per-cell stores of the equation-of-state
    // models.
    std::unique_ptr<Fluid> createFluidCopy(int cellCount) const;
    // A new fluid of the same model: every model with a class in this program
    // returns a copy of itself.  The base ends the run (exit code -1) naming
    // the model of typeTag that is not available here.
    virtual std::unique_ptr<Fluid> clone() const;
    // The copy createFluidCopy makes: models with per-cell stores size them
    // to `cellCount`; the others return clone().
    virtual std::unique_ptr<Fluid> copyForCells(int cellCount) const;

    // Saturations from phase fractions and phase densities (np consecutive
    // entries each; in use the row's NU, DENSITY and SAT entries) for one,
    // two or three present phases, with derivatives:
    //   two phases i, j:  D = rho_i - rho_i nu_i + rho_j nu_i,
    //                     S_i = rho_j nu_i / D,  S_j = rho_i nu_j / D;
    //   three phases i, j, k:  D = rho_i rho_j nu_k + rho_i rho_k nu_j
    //                     + rho_j rho_k nu_i,  S_i = rho_j rho_k nu_i / D, ...
    // Every saturation value is first set to 0.  Another list length writes
    // "PROBLEM in saturation computation!!!" at level 1 and returns false.
    bool computeSaturations(const ovrix::ADscalar* phaseFractions, const ovrix::ADscalar* densities,
                            ovrix::ADscalar* saturations, const std::vector<int>& presentPhases);
    // Relative permeabilities into MOBILITY, divided by the viscosity of
    // each present phase (absent phases keep kr), then capillary pressures
    // into PC, each scaled by its PC_COEF value when J-function scaling is on.
    void computeRockFluidProperties(ovrix::ADscalar* row, const std::vector<int>& presentPhases);
    // The same for a well block; `mixtureViscosity` becomes the sum over the
    // present phases of S_p mu_p, with derivatives.
    void computeWellRockFluidProperties(ovrix::ADscalar* row, const std::vector<int>& presentPhases,
                                        ovrix::ADscalar& mixtureViscosity);
    // Forwards to the saturation functions.
    void computeRelPerms(const ovrix::ADscalar* saturations, ovrix::ADscalar* relPerms);
    void relPermValues(const std::vector<double>& saturations, std::vector<double>& relPerms) const;
    void applyJFunction(ovrix::ADscalar* row, int cell) const;

    // The phase properties of a well stream split into the phases
    // `present` (their XCP and NU values set): every other phase gets
    // DENSITY 1, MASS_DENSITY 0, NU and SAT 0; one present phase gets NU and
    // SAT 1, the stream's composition (ZC, values and derivatives) and its
    // density; several get the split's derivatives (compute_dz), their
    // densities and saturations.  The EOS coefficients are evaluated at the
    // row's PRES and TEMP first.
    void completeWellStream(ovrix::ADscalar* row, const std::vector<int>& present);
    // The list of the one phase p (p < 3).
    static const std::vector<int>& singlePhaseList(int p);

    // Derivatives of a converged flash by the implicit-function rule.  The
    // row holds converged XCP and NU values of the present phases and the
    // values and derivatives of PRES, TEMP and ZC.  With R(v, u) = 0 the
    // flash equations (InverseFunction::eval), v = (P, T, z_0..z_{nc-2}) and
    // u = (x of every present phase and component, nu of every present phase
    // but the last):  du/d(unknowns) = -(dR/du)^-1 (dR/dv) dv/d(unknowns).
    // The XCP entries of the present phases and the NU entries of all
    // present phases but the last get these derivatives; the last present
    // phase's NU becomes 1 - the sum of the others (value and derivatives).
    // Returns kFlashDerivativesDone, kFlashJacobianSingular when dR/du
    // cannot be inverted, or kFlashEOSSolveFailed when a present phase has
    // no cubic root: the row is then left as it was and the caller must
    // reject the Newton step.
    int compute_dz(ovrix::ADscalar* row, const std::vector<int>& presentPhases);
    // The dense step of compute_dz: the entries named by `unknownMap` get
    // the derivatives of the flash unknowns.  0, kFlashJacobianSingular or
    // kFlashEOSSolveFailed.
    // The flash equations are those of the calling thread's registered
    // fluid and present phases (compute_dz registers them).
    int computeFlashDerivatives(ovrix::ADscalar* row, const std::vector<int>& independentMap,
                                const std::vector<int>& unknownMap);

    // ----- data -----

    std::unique_ptr<SaturationFunctions> saturationFunctions;
    FluidTypeTag typeTag = FluidTypeTag::BlackOil;
    // Hydrocarbon components: the input's component count, less one when
    // water is present.
    int hydrocarbonCount = 0;
    bool waterPresent = false;
    // Gravity factor, standard pressure and temperature, and the lower bound
    // of the ideal-gas enthalpy integration, from the fluid input.
    double gravity = 0.0;
    double standardPressure = 0.0;
    double standardTemperature = 0.0;
    double temperatureOffset = 0.0;
    // One phase object per phase, indexed by phase index; filled by the
    // derived constructors.
    std::vector<std::unique_ptr<PhaseProperties>> phaseProperties;
    // Row columns of the flash unknowns (filled by compute_dz) and of the
    // flash's independent variables: PRES, TEMP, ZC + 0 .. ZC + nc - 2.
    std::vector<int> flashUnknownMap;
    std::vector<int> independentVariableMap;
    // Work storage of the flash derivatives (dense matrices and pivots);
    // grown when a cell needs more, never shrunk.
    std::vector<double> workValues;
    std::vector<int> workIndices;
    // Capillary pressures are scaled by PC_COEF.
    bool jFunctionEnabled = false;

private:
    void buildVariableMaps();

    // Scratch of the rock-fluid and saturation operations (np entries).
    std::vector<ovrix::ADscalar> viscosityWork;
    ovrix::ADscalar denominatorWork;
    // Scratch of the flash derivatives.
    ovrix::ADvector_T residualWork;
    ovrix::ADvector_T independentWork;
    ovrix::ADvector_T unknownWork;
    std::vector<long long> dependencyWork;
    std::vector<int> dependencyIndexWork;
    ovrix::ADscalar lastFractionWork;
};

// A new fluid for a fluid model code (FluidModelCode values, as the control
// settings store them); the caller owns it.  A code outside 0..4 writes
// "Wrong fluid model in createFluid()!" at the error level and ends the run
// with exit code -1; so does a model whose fluid this program does not have,
// after a line naming it.
std::unique_ptr<Fluid> createFluid(int code);
