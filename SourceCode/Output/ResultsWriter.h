#pragma once
// The per-model results writer.  One exists per simulation model; the model
// creates it at the end of its own construction with itself (as the
// ResultsSource) and its name, and destroys it with itself.
//
// HDF5 format: the model's group "/<name>" of the output file
// (OutputSettings::hdf5FileName) with its time series (layout below and in
// ResultsDatasets.h); ASCII format: the plain-text rates and CFL series (the
// variables file is the model's own state dump).  Record k of every
// per-record dataset (element k, column k, slice k) belongs to
// /RESTART/TIMES[k]; the writer writes record T - 1 where T is the current
// length of /RESTART/TIMES, so repeated dumps of one record (Newton-step
// output) replace it instead of shifting later records.  STREAMLINES is the
// one exception: it is appended only when streamlines were traced.
//
// Group layout ("rows" = the active cells, or nx*ny*nz in active-window
// mode; ncol from ResultsTables; nCfl = 2 (nc + np)):
//   NCONF_NVAR (2 int), INDEX_TABLE (nvar + 1 int), COMPACT_CONFIG_TABLE
//   (nconf * ncol int), GPTMINMAX (nvar + 1 times +inf, then -inf)
//   GRIDPROPTIME {rows, ncol, records}, WELLS {well blocks, ncol, records}
//   (only with well blocks), AIM/AIM {rows, nCfl + 2, records}
//   AIM/AIM_RATIO, AIM/AIM_CFL_LIMIT, AIM/AIM_MAX_CFL, MAX_DP, MAX_DS, MAX_DX
//   (double), AIM/AIM_CFL_PER_NODE, AIM/AIM_NA (int): one element per record
//   ACTIVE_CELLS, LAYER_ACTCELL_OFFSET (int), WELL_STATES (only with wells),
//   MAX_RHS (only with OUTPUT's WITH_MAX_RHS), STREAMLINES (only with
//   streamline seeds): one column per record.
//
// Every operation opens the file, does its work and closes it again; no
// HDF5 handle is kept between calls.  Failures end the run with a message
// naming the file and the dataset; sizes read from a file are checked
// against the model before they are used.  Main thread only; the rows of a
// record are filled by OpenMP loops of its own (the same bits on any team).

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <hdf5.h>

#include "Output/BlockStateView.h"
#include "Output/OutputWriter.h"
#include "Output/ResultsSource.h"
#include "Output/ResultsTables.h"
#include "Wells/WellStateRecord.h"

// The adaptive-implicit controller's members that a stored record restores.
// The three vectors must already have the controller's sizes (cells, and
// cells * cflComponentCount); a record that does not fit them is refused,
// and so is a stored implicit level that is no whole number from
// lowestLevel to highestLevel (the levels the run can treat: the linear
// system and the cell treatments index by it; the model sets them).
struct AimStateView {
    std::vector<int>* implicitCounts = nullptr;
    std::vector<double>* cflNumbers = nullptr;
    std::vector<double>* cflComponents = nullptr;
    int cflComponentCount = 0;
    double* cflLimit = nullptr;
    double* maxCfl = nullptr;
    double* scaledCflLimit = nullptr;
    int lowestLevel = 0;
    int highestLevel = std::numeric_limits<int>::max();
};

class ResultsWriter : public OutputWriter {
public:
    ResultsWriter(ResultsSource& model, const std::string& modelName);

    // Opens the existing output file read-write and makes the model group
    // with every dataset (a file that does not open: "Filename '<name>' does
    // not exist", exit code -1).  When the group exists already (the output
    // file of the run continued by a later input region) its tables must
    // match the model's; missing datasets are added with the file's current
    // record count, so they stay aligned with /RESTART/TIMES.
    void open(const std::string& fileName) override;
    // Copies the first `count` records of the model group of `sourceFile`
    // (the restart source) into the current output file.  The source must
    // have been written by a model of the same layout.
    void copyRecordsFrom(const std::string& sourceFile, int count) override;
    // Forms "<name>.<prefix>.rates.txt", the variables file by the output
    // frequency and "<name>.<prefix>.CFL.txt" in OutputSettings and empties
    // the first two; -1 / -2 when the rates / variables file cannot be made.
    int createAsciiFiles(const std::string& name) override;

    // The per-record datasets of the current record other than the block
    // states, AIM statistics and well states: MAX_DP, MAX_DS, MAX_DX,
    // AIM/AIM_NA, ACTIVE_CELLS, LAYER_ACTCELL_OFFSET, STREAMLINES, MAX_RHS.
    // `file` and `group` are the caller's open output file and model group.
    void writeTimeStep(hid_t file, hid_t group);
    // The HDF5 state dump of the current record: writeTimeStep, then the
    // GRIDPROPTIME slice (the first `rows` blocks of the view, one hyperslab)
    // and the WELLS slice (the remaining blocks, one hyperslab) by the row
    // rule of ResultsTables.h.
    void dumpStateHdf5(const BlockStateView& blocks);
    // AIM statistics of the current record by OutputSettings::format: HDF5
    // the AIM datasets (values times `ratio` = 1 / time-step size), ASCII a
    // block of the CFL file, none nothing.  One implicit count per cell; the
    // CFL numbers and components of the first cells (entries beyond them,
    // the wells' blocks, are left out).
    void writeAimStatistics(double ratio, const std::vector<int>& implicitCounts,
                            const std::vector<double>& cflNumbers, const std::vector<double>& cflComponents,
                            int cflComponentCount, double cflLimit, double maxCfl);
    // Well states of the current record by OutputSettings::format: HDF5 the
    // WELL_STATES column, ASCII the rates line, none nothing.
    void writeWellStates();

    // Stored record `record` of `fileName` (read-only): the status and row
    // of every level-0 block in block order (in active-window mode the
    // full-grid rows are mapped to their active cells), ncol values per
    // block, the two tables and nconf; also sets the model's largest
    // changes to those of the record.
    void readState(const std::string& fileName, int record, std::vector<int>& statuses,
                   std::vector<double>& values, std::vector<int>& configTable, std::vector<int>& indexTable,
                   int& nconf);
    // The well states of record `record` (one per stored well, in well
    // order; empty for a model without wells); returns the record's time.
    double readWellStates(const std::string& fileName, int record, std::vector<WellStateRecord>& records);
    // Restores the adaptive-implicit state of record `record`.
    void readAimState(const std::string& fileName, int record, const AimStateView& target);

    // MAX_RHS is created, written and copied only when true; open() sets it
    // from OutputSettings::withMaxRhs.
    bool writeMaxRhs = false;
    // STREAMLINES is created and appended only when true; open() sets it
    // when the run has streamline seeds.
    bool writeStreamlines = false;

private:
    void createGroupDatasets(hid_t group, const ResultsTables& tables, int nvar, int nconf, hsize_t records);
    void checkStoredLayout(hid_t group, const ResultsTables& tables, int nvar, int nconf);
    void writeAimStatisticsHdf5(double ratio, const std::vector<int>& implicitCounts,
                                const std::vector<double>& cflNumbers, const std::vector<double>& cflComponents,
                                int cflComponentCount, double cflLimit, double maxCfl);
    void writeAimStatisticsAscii(double ratio, const std::vector<int>& implicitCounts,
                                 const std::vector<double>& cflNumbers, const std::vector<double>& cflComponents,
                                 int cflComponentCount);
    void writeWellStatesHdf5();
    void writeWellStatesAscii();

    // What a record's writes need of the model group's stored layout, read
    // from the output file once per file: the two tables, the rows and
    // columns of GRIDPROPTIME and the columns of AIM/AIM.  The group does not
    // change them after open().
    struct StoredLayout {
        bool known = false;
        std::string fileName;
        std::vector<int> configTable;
        std::vector<int> indexTable;
        int rows = 0;
        int ncol = 0;
        std::size_t aimWidth = 0;
    };
    const StoredLayout& storedLayout();
    // The values of writeTimeStep, taken from the model and the input.
    struct RecordValues;
    void gatherTimeStep(RecordValues& values);
    static void storeTimeStep(hid_t file, hid_t group, const RecordValues& values);
    // Rows of `rowCount` blocks from `firstBlock` by the row rule.
    void fillStateRows(const BlockStateView& blocks, int firstBlock, int rowCount, const StoredLayout& layout,
                       int nconf, std::vector<double>& rows);

    ResultsSource& model_;
    StoredLayout layout_;
    // The rows of the last record handed to the writer thread, kept for the
    // next record once that thread has written them (their pages are then
    // reused instead of faulted in again on every record).
    std::shared_ptr<std::vector<double>> gridRowsBuffer_;
    std::shared_ptr<std::vector<double>> wellRowsBuffer_;
    std::shared_ptr<std::vector<double>> aimRowsBuffer_;
};
