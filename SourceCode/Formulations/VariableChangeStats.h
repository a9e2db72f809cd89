#pragma once
// Largest changes of one Newton update of an equation subsystem, and their
// test against the run's change limits.
//
// A block's row holds one ADscalar per CellPropertyLayout column; only the
// values of PRES, SAT_%d, NU_%d, XCP_p%d_c%d and ZC_%d are compared.  The
// pressure limit is relative to the mean old pressure of the accumulated
// blocks; the saturation limit also applies to phase fractions and the
// composition limit to phase mole fractions and overall composition.
//
// One record per subsystem; the reservoir's parallel update accumulates into
// one record per thread and merges them after its loop (mergeFrom), so no
// record is ever written by two threads.

#include <cstdint>

namespace ovrix { class ADscalar; }

struct VariableChangeStats {
    bool enabled = false;
    std::int32_t sampleCount = 0;
    double pressureSum = 0.0;
    double maxPressureChange = 0.0;
    double maxSaturationChange = 0.0;
    double maxMoleFractionChange = 0.0;
    double maxCompositionChange = 0.0;
    double maxPhaseFractionChange = 0.0;
    double pressureLimit = 0.0;
    double saturationLimit = 0.0;
    double compositionLimit = 0.0;
    std::int32_t pressureBlock = 0;
    std::int32_t saturationBlock = 0;
    std::int32_t moleFractionBlock = 0;
    std::int32_t phaseFractionBlock = 0;
    std::int32_t compositionBlock = 0;

    // Disabled, limits 0.
    void clear();
    // Enables the record with the three limits when the pressure limit is
    // above 1e-12; otherwise disables it and keeps the old limits.
    void setChangeLimits(double pressureLimit, double saturationLimit, double compositionLimit);
    // When enabled: sample count, pressure sum and the five maxima become 0
    // (the block members keep their values).
    void reset();
    // One block's changes between its new and old rows (values only).
    void accumulate(const ovrix::ADscalar* newRow, const ovrix::ADscalar* oldRow, int block);
    void accumulate(const ovrix::ADscalar* newRow, const double* oldRow, int block);
    // A pressure alone (the standard well's bottom-hole pressure).
    void accumulatePressure(double newPressure, double oldPressure, int block);
    // Adds another record's samples and takes its larger maxima (a strictly
    // greater change replaces, so the earlier record keeps ties).
    void mergeFrom(const VariableChangeStats& other);
    // True when the changes are within the limits; each exceeded limit writes
    // its "Change in ..." line at level 2.
    bool checkChanges() const;
};
