#pragma once
// Names of the objects of an HDF5 output file: the restart group and its six
// datasets, and the datasets of a model's results group (relative to the
// group "/<model name>").  These names are a contract with earlier files and
// with other tools.

namespace RestartDatasets {
inline constexpr const char* kGroup = "RESTART";
inline constexpr const char* kTimes = "TIMES";
inline constexpr const char* kDeltaT = "DELTA_T";
inline constexpr const char* kDeltaMult = "DELTA_MULT";
inline constexpr const char* kInputTime = "INPUT_TIME";
inline constexpr const char* kInputData = "INPUT_DATA";
inline constexpr const char* kReportIndex = "REPORT_INDEX";
// Path of TIMES from the file's root: its length is the file's record count.
inline constexpr const char* kTimesPath = "RESTART/TIMES";
} // namespace RestartDatasets

namespace ResultsDatasets {
// Fixed, written once when the group is made.
inline constexpr const char* kNconfNvar = "NCONF_NVAR";
inline constexpr const char* kIndexTable = "INDEX_TABLE";
inline constexpr const char* kCompactConfigTable = "COMPACT_CONFIG_TABLE";
inline constexpr const char* kGptMinMax = "GPTMINMAX";
// Per record, 3-D {rows, columns, records}.
inline constexpr const char* kGridPropTime = "GRIDPROPTIME";
inline constexpr const char* kWells = "WELLS";
inline constexpr const char* kAimGroup = "AIM";
inline constexpr const char* kAim = "AIM/AIM";
// Per record, 1-D.
inline constexpr const char* kAimRatio = "AIM/AIM_RATIO";
inline constexpr const char* kAimCflPerNode = "AIM/AIM_CFL_PER_NODE";
inline constexpr const char* kAimNa = "AIM/AIM_NA";
inline constexpr const char* kAimCflLimit = "AIM/AIM_CFL_LIMIT";
inline constexpr const char* kAimMaxCfl = "AIM/AIM_MAX_CFL";
inline constexpr const char* kMaxDp = "MAX_DP";
inline constexpr const char* kMaxDs = "MAX_DS";
inline constexpr const char* kMaxDx = "MAX_DX";
// Per record, 2-D {width, records}.
inline constexpr const char* kActiveCells = "ACTIVE_CELLS";
inline constexpr const char* kLayerActiveCellOffset = "LAYER_ACTCELL_OFFSET";
inline constexpr const char* kWellStates = "WELL_STATES";
inline constexpr const char* kMaxRhs = "MAX_RHS";
inline constexpr const char* kStreamlines = "STREAMLINES";
} // namespace ResultsDatasets
