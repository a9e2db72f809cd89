#pragma once
// The standard well: the whole wellbore is one level-0 block whose only
// unknown is the bottom-hole pressure (BHP, the PRES entry of the block's
// row) and whose one equation is the active control's (for a shut well:
// the BHP stands at the pressure of the reference perforation's cell).  The
// pressure at each perforation follows from the BHP by a hydrostatic walk
// along the perforations (list order) from the reference perforation, each
// step using the mixture mass density of the wellbore fluid where it starts:
//     P_(i-1) = P_i + rho_i (z_(i-1) - z_i) g,   P_(i+1) = P_i + rho_i (z_(i+1) - z_i) g,
//     P_r = BHP + rho_c (z_r - z_ref) g.
// The column between the reference depth and the reference perforation holds
// the wellbore stream: rho_c is its mixture density at the reference
// perforation's pressure, taken once per time step from the state the step
// starts from (WellboreStream below).
// Fluid entering the wellbore takes its cell's phase properties; fluid
// leaving it (for a producer the mixture it takes in at its other
// perforations, for an injector the injected stream) is flashed by the
// well's fluid copy and moves with the cell's total mobility split by the
// stream's phase volume fractions.  A
// perforation near zero drawdown may change that upstream side from one
// Newton iteration to the next (its flows and density, and so the pressure
// of the perforations the walk reaches from it, jump with the side); after
// two changes in a time step it keeps its side for the rest of the step
// (upstreamIsCell), its flows still following the drawdown of either sign.
//
// Rows: the well block's row lives in the model's level-0 record (looked up
// from `levelRecords` at every use, so it follows a reallocated record);
// one property row per perforation lives in the well's own store.  Stores
// are sized once at initialisation.

#include <string>
#include <vector>

#include "Wells/Well.h"

class StdWell : public Well {
public:
    // Built by the well factory of the simulator input data: perforation
    // cells (active indices), their depths and well indices, and the control
    // list.  One block, no connections; every perforation feeds block 0.
    StdWell(const std::string& name, int wellSign, const std::vector<int>& cells,
            const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
            const std::vector<WellControl>& controlList);
    ~StdWell() override;

    void initialize(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                    std::vector<LevelBackup>* oldValues, NonlinearFormulation* model, const Fluid& threadFluid,
                    bool fromRestart) override;
    // Newton update of the BHP (rate controls only): 0, or -1 when the new
    // BHP would be negative.
    VariableUpdate updateVariables(const double* solution) override;
    void buildConnections() override;
    void assignPerforationBlocks() override;
    void computeProperties() override;
    void computeEquations(ADvariableVector& residual, double* residualScale, double dt,
                          const double* implicitLevelData) override;
    // The PRES entry of the well block's row.
    const ovrix::ADscalar& bhp() const override;
    ovrix::ADscalar& bhpVariable() override;
    double perforationDrawdown(int perforation) const override;
    void writeReport(double time) override;
    void saveState(WellStateRecord& record) override;
    void restoreState(const WellStateRecord& record, int mode) override;
    // stepStream := savedStream, its density without a stream the reference
    // perforation's; no perforation has changed side yet.  An open well on
    // a rate control moves its BHP by the change of the column's weight, so
    // that its perforation pressures and flows stay those it ended with.
    void startTimeStep() override;

    // One perforation's drawdown, stream properties, flows and mixture
    // density.  `neighbour` is the perforation the hydrostatic walk came
    // from (-1 for the reference perforation): its density stands in when
    // the perforation's weights sum to zero.
    void evaluatePerforation(const ovrix::ADscalar* cellRow, ovrix::ADscalar* perforationRow, int perforation,
                             int neighbour = -1);
    // Whether perforation i takes its upstream properties from its cell
    // (else from the wellbore stream): the side of the drawdown's sign,
    // unless the side has changed kSideChangesBeforeHold times in this
    // step, when it stays as it is.
    bool upstreamIsCell(int perforation, double drawdown);
    // Temperature, composition and phase properties of the fluid at one
    // perforation; `inflow`: fluid flows from the cell into the wellbore.
    void computePerforationProperties(const ovrix::ADscalar* cellRow, ovrix::ADscalar* perforationRow,
                                      int perforation, bool inflow);
    // Index of the perforation nearest to the reference depth (lowest index
    // on ties).
    int findReferencePerforation() const;
    // The equation of the shut well: the BHP minus the pressure of the
    // reference perforation's cell, scaled by that pressure.
    void assembleShutEquation(ovrix::ADscalar& residual, double& scale);

    // Per perforation: the first entry of its property row in
    // perforationRowStore.
    std::vector<ovrix::ADscalar*> perforationRows;
    // First entry of the well block's row in the level-0 record; null until
    // the well is initialised.  Refreshed from the record at every use.
    ovrix::ADscalar* wellRow = nullptr;
    // Perforation whose depth is nearest to the reference depth.
    int referencePerforation = 0;
    // One property row per perforation: the wellbore fluid there.
    ovrix::ADvector_T perforationRowStore;
    // Mixture mass density of the wellbore fluid at each perforation.
    ovrix::ADvector_T perforationDensities;
    // What the wellbore carries: the mixture of the fluids its perforations
    // take in (a producer's; an injector's is its injected stream), with its
    // mixture mass density at the reference perforation's pressure.  It
    // fills the column between the reference depth and the reference
    // perforation, and the hydrostatic walk gives it to a producer's
    // perforation whose flow turns round (for that perforation's density).
    // Values only; taken once per time step, from the state the step starts
    // from, so that the Newton iterations of a step solve one set of
    // equations.  Without a stream (new or shut well, nothing taken in) the
    // column hangs on the reference perforation's mixture density at the
    // start of the step and the walk gives a turned flow its cell's own
    // composition.
    struct WellboreStream {
        double columnDensity = 0.0;       // 0: no stream
        std::vector<double> composition;  // empty: no stream
    };
    WellboreStream stepStream;   // of the current step
    WellboreStream lastStream;   // of the last evaluation
    WellboreStream savedStream;  // lastStream at the last snapshot
    // The row the wellbore stream is split in for its density, and its fluid
    // state slot (perforationCount; the stream at standard conditions takes
    // the last slot).
    ovrix::ADvector_T columnRow;
    int columnFlashIndex = 0;
    // Per perforation: the upstream side of its last evaluation and the
    // changes of side in the current step.  A snapshot keeps stepStream,
    // lastStream and the sides after the shared vDoubleData entries, so that
    // a replayed step evaluates as its step did (a restored well holds every
    // side until its next step starts).
    enum class UpstreamSide : signed char { Unset = 0, Cell = 1, Wellbore = -1 };
    // A perforation whose upstream side has changed this often in a time
    // step keeps the side it has for the rest of the step.
    static constexpr int kSideChangesBeforeHold = 2;
    std::vector<UpstreamSide> upstreamSides;
    std::vector<int> sideChanges;

    // What a producer's turned flow (its perforation's upstream side the
    // wellbore) carries: in the hydrostatic walk the step's wellbore stream;
    // once the walk is done (reformTurnedFlows) the mixture the well takes
    // in at this evaluation, or, where it takes nothing in, the cell's own
    // fluid.
    enum class TurnedFlowStream : signed char { StepStream, Intake, OwnCell };
    TurnedFlowStream turnedFlowStream = TurnedFlowStream::StepStream;
    // The component molar flows the well takes in, then their sum (nc + 1
    // entries, with derivatives); the first nc made fractions of the sum.
    ovrix::ADvector_T intakeComposition;

private:
    // The well block's row: from the level-0 record once the well knows it,
    // otherwise wellRow as set.
    ovrix::ADscalar* blockRow() const;
    // Level-0 row of a perforation's cell.
    ovrix::ADscalar* cellRow(int perforation) const;
    // Mixture density of a perforation whose weights sum to zero.
    void fallbackDensity(const ovrix::ADscalar* perforationRow, int perforation, int neighbour);
    // A producer's turned flows formed again from the mixture its other
    // perforations take in, and the sweep's sums with them.
    void reformTurnedFlows();
    // lastStream from the perforation flows just evaluated.
    void updateWellboreStream();
    // The density the column from the reference depth to the reference
    // perforation hangs with: stepStream's, or before the first step starts
    // the reference perforation's density of the last evaluation.
    double headDensity() const;

    // Scratch of the property evaluation (one well, one thread).
    ovrix::ADscalar drawdownWork;

    ovrix::ADscalar numeratorWork;
    ovrix::ADscalar denominatorWork;
    ovrix::ADscalar cellMobilityWork;
    ovrix::ADscalar streamVolumeWork;
};
