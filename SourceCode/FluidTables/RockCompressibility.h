#pragma once
// The five rock constants of the deck's ROCK keyword.  The grid input owns
// one record (with its own defaults, see GridData); every reservoir keeps a
// copy.  A plain value: copying copies the five doubles.

struct RockCompressibility {
    // Linear pore compressibility (per pressure unit).
    double compressibility = 0.0;
    // Factor of the rock energy term c_r * (T - T_ref) of the thermal run.
    double rockHeatCoefficient = 0.0;
    // Pressure at which the pore volume equals the reference pore volume.
    double referencePressure = 1.0;
    // Temperature origin of the rock energy term.
    double referenceTemperature = 0.0;
    // Factor applied to every reference pore volume.
    double poreVolumeMultiplier = 1.0;

    // out = m V0 (c (P - P_ref) + 1): the pore volume at pressure P of a
    // cell of reference pore volume V0, in P's number type (double,
    // ovrix::ADscalar or ovrix::ADdense); the same value bits in each.
    template <class N, class Out>
    void poreVolumeInto(const N& pressure, double referenceVolume, Out& out) const
    {
        const double volume = poreVolumeMultiplier * referenceVolume;
        out = volume * (compressibility * (pressure - referencePressure) + 1.0);
    }

    // Stores the five values in ROCK keyword order: reference pressure,
    // compressibility, reference temperature, rock heat coefficient,
    // pore-volume multiplier.
    void assign(double refPressure, double compress, double refTemperature,
                double heatCoefficient, double pvMultiplier)
    {
        referencePressure = refPressure;
        compressibility = compress;
        referenceTemperature = refTemperature;
        rockHeatCoefficient = heatCoefficient;
        poreVolumeMultiplier = pvMultiplier;
    }
};
