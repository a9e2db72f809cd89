// The multisegment well's state snapshot, report and pressure-stage record.
//
// A snapshot adds to the shared part what the model's records do not keep:
// the BHP (written only), node temperatures and mixture densities, the oil
// reference density and the connection rates.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <ostream>

#include "Common/Logger.h"
#include "Fluids/PhaseIndices.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/NonlinearFormulation.h"
#include "Input/GlobalCounts.h"
#include "Wells/GenWell.h"
#include "Wells/MLSBHandler.h"
#include "Wells/WellStateRecord.h"

namespace {

using L = CellPropertyLayout;

// A rate control whose phase rate is not above this holds the BHP.
constexpr double kNoRate = 1e-8;

}  // namespace

// Binds the rows first, lets the shared save fill its part, then adds this model's values. The oil
// reference density member is refreshed on the way, so saving is not free of side effects on the
// well.
void GenWell::saveState(WellStateRecord& record)
{
    bindRows();
    Well::saveState(record);
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    const std::size_t N = nodes.size();
    const std::size_t C = connections.size();
    // The leading 2 np + nc entries of vDoubleData are left to the shared part. With np = 3, nc =
    // 5 and 3 connections, first is 11: the oil reference density goes to entry 11, the connection
    // rates to 12 to 14, and the length is 15.
    const std::size_t first = 2 * np + nc;

    record.vPressures.assign(1, bhp().value);
    record.vTemperatures.resize(N);
    record.vAverageDensity.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
        record.vTemperatures[i] = nodeRows[i][L::TEMP].value;
        record.vAverageDensity[i] = nodes[i]->mixtureDensity.value;
    }
    // resize keeps the entries already there, so this has to follow the shared save and must not
    // become an assign.
    record.vDoubleData.resize(first + 1 + C);
    if (oilPhaseIndex >= 0)
        oilReferenceDensity = standardConditionRow[static_cast<std::size_t>(L::MASS_DENSITY + oilPhaseIndex)].value;
    // Written without an oil phase too, then with the member's present value, so that the
    // connection rates start at the same entry for every fluid.
    record.vDoubleData[first] = oilReferenceDensity;
    for (std::size_t j = 0; j < C; ++j) record.vDoubleData[first + 1 + j] = connectionRows[j][L::QM].value;
}

void GenWell::restoreState(const WellStateRecord& record, int mode)
{
    const std::size_t np = static_cast<std::size_t>(GlobalCounts::np);
    const std::size_t nc = static_cast<std::size_t>(GlobalCounts::nc);
    const std::size_t N = nodes.size();
    const std::size_t C = connections.size();
    const std::size_t first = 2 * np + nc;
    // Everything is checked before anything is applied.
    if (record.vTemperatures.size() != N) recordMismatch("vTemperatures", record.vTemperatures.size(), N);
    if (record.vAverageDensity.size() != N) recordMismatch("vAverageDensity", record.vAverageDensity.size(), N);
    // An exact length is required, since the reads below index the record without further tests.
    if (record.vDoubleData.size() != first + 1 + C)
        recordMismatch("vDoubleData", record.vDoubleData.size(), first + 1 + C);
    checkStateRecord(record);
    bindRows();

    // Only the values are set; the derivatives of these AD numbers are left as they are.
    for (std::size_t i = 0; i < N; ++i) {
        nodeRows[i][L::TEMP].value = record.vTemperatures[i];
        nodes[i]->mixtureDensity.value = record.vAverageDensity[i];
    }
    oilReferenceDensity = record.vDoubleData[first];
    if (oilPhaseIndex >= 0)
        standardConditionRow[static_cast<std::size_t>(L::MASS_DENSITY + oilPhaseIndex)].value = oilReferenceDensity;
    for (std::size_t j = 0; j < C; ++j) connectionRows[j][L::QM].value = record.vDoubleData[first + 1 + j];

    // A nonzero mode also re-applies each node's status and recomputes its properties. This works
    // on the rows, so the temperatures must be back in them first; mode 0 leaves the properties
    // alone.
    if (mode != 0) {
        for (std::size_t i = 0; i < N; ++i) {
            formulation->applyStatus(nodeRows[i], static_cast<int>(i), blockStatus[i], fluid);
            nodes[i]->computeProperties(nodeRows[i], blockStatus[i]);
        }
    }
    Well::restoreState(record, mode);
}

void GenWell::writeNodeReportHeader(std::ostream& out)
{
    out << std::setw(6) << "NODE" << std::setw(12) << "p";
    // The width covers the letter only and the index follows it: 11 plus one digit gives the 12
    // columns of the pressure heading.
    for (int p = 0; p < GlobalCounts::np; ++p) out << std::setw(11) << "S" << p;
    for (int c = 0; c < GlobalCounts::nc; ++c) out << std::setw(11) << "Z" << c;
    out << std::setw(6) << "STAT" << "\n";
}

void GenWell::writeConnectionReportHeader(std::ostream& out)
{
    out << std::setw(6) << "NODE0" << std::setw(6) << "NODE1" << std::setw(12) << "QM";
    for (int p = 0; p < GlobalCounts::np; ++p) out << std::setw(11) << "QP" << p;
    out << "\n";
}

void GenWell::writeReport(double time)
{
    // A negative file index, or an index without an open stream, means no report and is not an
    // error.
    if (reportFile < 0) return;
    std::ofstream* out = Logger::instance().extraStream(reportFile);
    if (out == nullptr) return;
    bindRows();
    *out << "Time = " << time << "\n";
    writeNodeReportHeader(*out);
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i]->writeReportLine(*out, blockStatus[i]);
    writeConnectionReportHeader(*out);
    for (const WellConnection* c : connections) c->writeReportLine(*out);
    writePerforationTable(*out);
    *out << std::endl;
}

// Condenses the well's matrix blocks into a single facility equation: rows are weighted and
// summed, giving one coupling value per cell unknown and one diagonal. Without a handler the
// record stays untouched.
void GenWell::setupFacilityMatrix()
{
    if (mlsbHandler == nullptr) return;
    FacilityMatrixRecord& f = facilityMatrix;
    const int bs = mlsbHandler->blockSize();
    const int E = GlobalCounts::equationsPerCell;
    const int N = blockCount;
    const int R = N * E;
    if (!f.shaped) {
        // Done only while the record is unshaped. The markers flag the first row of each node
        // block: with N = 3 and E = 4, rows 0, 4 and 8.
        f.shape(equationCount, perforationCount, bs, perforationCells.data());
        for (int i = 0; i < N; ++i) f.rowMarkers[static_cast<std::size_t>(i * E)] = 1;
    }
    const int type = activeControl->type;
    const int phase = phaseOfRateType(type);
    const bool rateControl = type >= kGasRateControl && type <= kWaterRateControl;
    // The magnitude is tested, so the sign of the rate does not matter. A rate control whose phase
    // index is negative does not hold the BHP and goes on with w = 1.
    const bool holdsBhp =
        type == kBhpControl ||
        (rateControl && phase >= 0 && std::fabs(phaseRatesAtSC[static_cast<std::size_t>(phase)].value) <= kNoRate);
    if (holdsBhp) {
        // Only the control row, a pressure equation, takes part.
        std::fill(f.rowWeights.begin(), f.rowWeights.end(), 0.0);
        f.rowWeights[static_cast<std::size_t>(R)] = 1.0;
        std::fill(f.reservoirFacilityBlock.begin(), f.reservoirFacilityBlock.end(), 0.0);
        std::fill(f.facilityReservoirBlock.begin(), f.facilityReservoirBlock.end(), 0.0);
        // With both couplings zero and a unit diagonal the facility equation is cut off from the
        // reservoir, and the handler's values are not read.
        f.facilityDiagonal = 1.0;
        return;
    }

    // The control row weighted into moles of the well stream.
    double w = 1.0;
    // Before a step size has been assembled w stays 1. Otherwise a DENSITY of 40 and a NU of 0.5
    // give w = 80.
    if (phase >= 0 && assembledStepSize_ != 0.0)
        w = standardConditionRow[static_cast<std::size_t>(L::DENSITY + phase)].value /
            standardConditionRow[static_cast<std::size_t>(L::NU + phase)].value;
    // With N = 3 and E = 4, rows 0 to 11 weigh 1, row 12 is the control row with w, and later rows
    // weigh 0.
    for (int r = 0; r < f.rowCount; ++r) f.rowWeights[static_cast<std::size_t>(r)] = r < R ? 1.0 : 0.0;
    f.rowWeights[static_cast<std::size_t>(R)] = w;

    const std::size_t size = static_cast<std::size_t>(bs);
    for (int k = 0; k < perforationCount; ++k) {
        const double* rf = mlsbHandler->reservoirFacilityBlock(k);
        const double* fr = mlsbHandler->facilityReservoirBlock(k);
        const std::size_t at = static_cast<std::size_t>(k) * size;
        for (std::size_t b = 0; b < size; ++b) {
            f.reservoirFacilityBlock[at + b] = rf[b];
            double sum = 0.0;
            // Adds the well's equations for cell unknown b, matching their unit row weights: with
            // E = 3 and b = 2 it sums fr[6], fr[7] and fr[8].
            for (int e = 0; e < E; ++e) sum += fr[static_cast<std::size_t>(E) * b + static_cast<std::size_t>(e)];
            f.facilityReservoirBlock[at + b] = sum;
        }
    }

    // The same weighted sum for the well's own blocks. The first E values of each block are taken,
    // as the sum over fr does for b = 0.
    double diagonal = w * mlsbHandler->connectionBlock()[0];
    for (int i = 0; i < N; ++i) {
        const double* block = mlsbHandler->wellDiagonalBlock(i);
        for (int e = 0; e < E; ++e) diagonal += block[e];
    }
    // The last row start of the block graph is its number of entries; without a graph there are no
    // off-diagonal blocks to add.
    const int entries = blockGraph != nullptr ? blockGraph->rowStart[static_cast<std::size_t>(N)] : 0;
    for (int m = 0; m < entries; ++m) {
        const double* block = mlsbHandler->wellOffDiagonalBlock(m);
        for (int e = 0; e < E; ++e) diagonal += block[e];
    }
    f.facilityDiagonal = diagonal;
}
