#pragma once
// Internal to the SQP kit: where the options live in the workspaces, and
// the option and specs readers.

#include <cstdio>

#include "Snopt.h"

namespace snopt {

// Integer-workspace slots.
enum IntegerSlot {
    kMarkerSlot,             // kInitializedMarker once SNINIT has run
    kPrintUnitSlot,
    kSummaryUnitSlot,
    kDirectionSlot,          // kMaximize or kMinimize
    kMajorIterationsSlot,
    kMinorIterationsSlot,
    kDerivativeOptionSlot,
    kLinesearchSlot,         // 1 derivative, 0 nonderivative
    kHessianFrequencySlot,
    kMinorPrintLevelSlot,
    kMajorPrintLevelSlot,
    kScaleOptionSlot,
    kScalePrintSlot,
    kSolutionSlot,
    kSystemInformationSlot,
    kVerifyLevelSlot,
    kTotalRealSlot,
    kTotalIntegerSlot,
    kTotalCharacterSlot,
    kIntegerSlotCount
};

// Real-workspace slots.
enum RealSlot {
    kInfiniteBoundSlot,
    kMajorOptimalitySlot,
    kMajorFeasibilitySlot,
    kMinorFeasibilitySlot,
    kDifferenceIntervalSlot,
    kCentralDifferenceSlot,
    kRealSlotCount
};

constexpr int kSlotCount = static_cast<int>(kIntegerSlotCount) > static_cast<int>(kRealSlotCount)
                                 ? static_cast<int>(kIntegerSlotCount)
                                 : static_cast<int>(kRealSlotCount);
constexpr int kInitializedMarker = 0x534E4F50;
constexpr int kMaximize = 1;
constexpr int kMinimize = -1;

void setDefaultOptions(int* iw, double* rw);
// False when the line names no known option or its value does not fit.
bool applyOptionLine(const char* text, int* iw, double* rw);
bool applyIntegerOption(const char* text, int value, int* iw);
bool applyRealOption(const char* text, double value, double* rw);
// Reads option lines between "Begin" and "End"; SNSPEC's inform.
int readSpecs(std::FILE* file, int* iw, double* rw);

} // namespace snopt
