#pragma once
// One stored record of a model's state as the results writer reads it back,
// and its loading into the model's level-0 blocks.
//
// A record holds, per stored level-0 block (cells first, then well blocks),
// its status and b stored values; the configuration table has one row of b
// integers per status (entry 0: the number c of stored variables of that
// status, entries 1..c: their property columns); the index table gives, per
// property column, the position of its value among a block's b values.  A
// block's configuration is its status.
//
// applyStoredSolution checks the whole record against the model before it
// changes anything: a record that does not fit (no configurations, sizes
// that do not divide, more blocks than the model has, a status outside the
// model's statuses or the table, a column or position outside the row)
// ends the run with a message naming the file and the record (exit code 1).
// It then copies the stored statuses over the start of the level-0 status
// list and gives every stored variable of every block its value without
// derivatives; variables not stored for a block's status keep theirs.
// Main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "Formulations/LevelRecord.h"

struct StoredSolution {
    std::vector<int> statuses;
    std::vector<double> values;
    std::vector<int> configTable;
    std::vector<int> indexTable;
    int nConfigurations = 0;
};

// `variables`: the level-0 scalars, `width` per block; `statuses`: the
// level-0 status list of the model (its size is the model's level-0 block
// count); `statusCount`: the model's level-0 statuses.
void applyStoredSolution(const StoredSolution& record, const std::string& fileName, int recordIndex,
                         ADvariableVector& variables, std::size_t width, std::vector<std::int32_t>& statuses,
                         int statusCount);
