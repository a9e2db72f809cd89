#pragma once
// Well part of an input region and of the current simulator data: one
// WellSpecRecord per well (by name, ascending byte order), the pseudo-well
// source records, the rate-condition flag and the fixed parameter sets of the
// multisegment wells' "DF" flow model.  Plain value records: copying copies
// every member with fresh vectors.

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Layout/WellCodes.h"

// One pseudo-well source term (one per layer of a PSEUDOWELLS record).
struct PseudoWellRecord {
    double bhp = 0.0;
    double bhp2 = 0.0;
    // Cell composition, one value per component.
    std::vector<double> composition;
    // Full-grid cell index.
    int cell = 0;
    // Index of the named phase in the fluid model's phase order.
    int phase = 0;
};

// Open / shut state of a well or a perforation (WellSpecRecord::status,
// CompletionRecord::status).
struct WellStatus {
    static constexpr int kOpen = 0;
    static constexpr int kShut = -1;
};

// Fluid injected by an injector (WellSpecRecord::injectedFluid).
struct InjectedFluid {
    static constexpr int kWater = 0;
    static constexpr int kGas = 1;
    static constexpr int kSteamGas = 2;
    static constexpr int kOil = 3;
};

// One perforated layer of a well (COMPDAT).
struct CompletionRecord {
    static constexpr int kDirectionX = 0;
    static constexpr int kDirectionY = 1;
    static constexpr int kDirectionZ = 2;

    // The defaults are those of a COMPDAT record that gives only the cell:
    // well index, diameter's default, Kh computed, direction Z.
    // I, J, K of the perforated cell.
    std::vector<int> ijk = std::vector<int>(3, 0);
    // Given well index; used when positive, otherwise computed.
    double wellIndex = -1.0;
    double diameter = 0.3048;
    double skin = 0.0;
    // Permeability-thickness; computed when negative.
    double kh = -1.0;
    // Full-grid index of the perforated cell; -1 until COMPDAT sets it.
    int cell = -1;
    // Segment of a multisegment well that the perforation feeds.
    int segment = 0;
    // WellStatus: OPEN 0, SHUT -1; a non-zero status skips the perforation.
    int status = WellStatus::kOpen;
    // X 0, Y 1, Z 2.
    int direction = kDirectionZ;

    // Equal when every member is equal (reals compared exactly).
    bool operator==(const CompletionRecord&) const = default;
};

// One segment node of a multisegment well (a WELSEGS segment row).
struct SegmentRecord {
    static constexpr int kTubing = 0;
    static constexpr int kAnnulus = 1;

    double length = 0.0;
    double depth = 0.0;
    // TUBING 0, ANNULUS 1 (WELSEGS column 8).
    int flowPath = kTubing;
    // Tubing diameter (inner diameter of an annulus).
    double diameter = 0.0;
    double roughness = 0.0;
    // Outer diameter of an annulus.
    double outerDiameter = 0.0;
    // Temperature of the segment's surroundings (column 10).
    double temperature = 0.0;
    // Eleventh value of the segment row: the heat transfer coefficient of
    // the segment wall.
    double auxiliaryValue = 0.0;
    // Angle from the vertical, radians.
    double inclination = 0.0;
    // Room for three further values of the row.
    std::array<double, 3> spare{};
};

// Segment data of a well; present for a multisegment well (WELSEGS).
struct SegmentData {
    // Flow model: homogeneous (HO) or drift flux (DF).
    static constexpr int kHomogeneousFlow = 0;
    static constexpr int kDriftFluxFlow = 1;
    // Accumulation terms: NOACCU, ACCU.
    static constexpr int kNoAccumulation = 0;
    static constexpr int kAccumulation = 1;
    // Terms code of the pressure-drop word "HFA": the only one that adds the
    // acceleration drop.
    static constexpr int kAccelerationPressureDrop = 1;

    // WELSEGS was given: the well is built as a multisegment well.
    bool hasSegments = false;
    // HO 0, DF 1.
    int flowModel = kHomogeneousFlow;
    // NOACCU 0, ACCU 1.
    int accumulation = kAccumulation;
    // Set together by one pressure-drop word: the terms code (H and HF 0,
    // HFA 1, HFV 2, HFAV 3) and the friction switch (H 0, others 1).
    int pressureDropFlag1 = 0;
    int pressureDropFlag2 = 0;
    // Segment nodes, indexed by 0-based segment number.
    std::vector<SegmentRecord> nodes;
    // Segment connections as pairs of node indices (-1: above the first node).
    std::vector<std::pair<int, int>> nodePairs;
};

// Everything the deck says about one well.
struct WellSpecRecord {
    std::string name;
    std::string secondName;
    // Column I and row J.
    std::vector<int> location;
    // Reference depth of the BHP; -1.0 when not given.
    double refDepth = -1.0;
    // The region states new controls / completions for the well.
    bool controlsChanged = false;
    bool completionsChanged = false;
    // Producer target rates.
    double oilRate = 0.0;
    double gasRate = 0.0;
    double waterRate = 0.0;
    double targetBhp = 100.0;
    // Injection target rate, stored negative (into the reservoir).
    double injectionRate = 0.0;
    // -1.0: the temperature of the first grid cell is used.
    double injectionTemperature = -1.0;
    // WellControlType: BHP 0, GRAT 1, ORAT 2, WRAT 3, LRAT 4, RESV 5; -1 no
    // control given.
    int controlMode = kNoControl;
    // InjectedFluid: WATER 0, GAS 1, STEAM-GAS 2, OIL 3.
    int injectedFluid = InjectedFluid::kGas;
    // WellSign: -1 producer, 1 injector.
    int wellType = kProducerSign;
    // WellStatus: OPEN 0, SHUT -1.
    int status = WellStatus::kOpen;
    std::vector<double> injectionComposition;
    std::vector<CompletionRecord> completions;
    SegmentData segments;
};

// One parameter set of the "DF" flow model, by segment flow path.
using DfParameterSet = std::array<double, 9>;
// Entries of a DfParameterSet.
enum DfParameter : int {
    kProfileA = 0,          // largest gas-liquid profile parameter
    kProfileB = 1,          // gas fraction where the profile starts to fall
    kGasFractionLow = 2,    // bubble-rise drift up to this gas fraction
    kGasFractionHigh = 3,   // flooding limit from this gas fraction
    kOilFractionLow = 4,    // oil-water profile A up to this oil fraction
    kOilFractionHigh = 5,   // oil-water profile 1 from this oil fraction
    kInclinationScale = 6,  // scale of the gas inclination factor
    kCosineExponent = 7,    // exponent of |cos| in that factor
    kSineExponent = 8,      // exponent of (1 + sin) in that factor
};

struct WellOptions {
    // Well rates are given at standard conditions (WELL_RATES_AT).
    bool wellRateUseSTC = true;
    std::vector<PseudoWellRecord> pseudoWells;
    // One record per well, iterated in ascending byte order of the names.
    std::map<std::string, WellSpecRecord> wellSpecs;
    // The two parameter sets of the multisegment wells' "DF" flow model.
    std::vector<DfParameterSet> dfParameters{
        {1.0, 0.3, 0.06, 0.21, 0.4, 0.7, 1.85, 0.21, 0.95},
        {1.06, 0.2, 0.44, 0.77, 0.4, 0.7, 1.6, 0.21, 0.95},
    };
    // Critical Kutateladze number of the "DF" flow model (flooding limit of
    // the gas drift) against the dimensionless pipe diameter; constant
    // outside the table.
    std::vector<double> kutateladzeDiameters{2.0, 4.0, 10.0, 14.0, 20.0, 28.0, 50.0};
    std::vector<double> kutateladzeNumbers{0.0, 1.0, 2.1, 2.5, 2.8, 3.0, 3.2};

    // The well line of the input echo.
    void print() const;
};
