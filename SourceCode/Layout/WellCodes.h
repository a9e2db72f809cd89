#pragma once
// Codes of a well that the input records and the well objects share: the
// control types (WellSpecRecord::controlMode, WellControl::type and
// limitType) and the producer/injector marker (WellSpecRecord::wellType,
// Well::wellSign).  The integer values are those of the deck records and of
// the stored well states.

// Control types of a well (and the rate types of its limit).  LRAT and RESV
// are read but refused for producers.
enum WellControlType : int {
    kShutControl = -1,  // the closing control
    kNoControl = -1,    // no control or limit given
    kBhpControl = 0,
    kGasRateControl = 1,
    kOilRateControl = 2,
    kWaterRateControl = 3,
    kLiquidRateControl = 4,
    kReservoirRateControl = 5,
};

// Producer/injector marker; every direction test compares the sign with
// kProducerSign.
enum WellSign : int {
    kProducerSign = -1,
    kInjectorSign = 1,
};
