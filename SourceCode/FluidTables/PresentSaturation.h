#pragma once
// The saturation that separates a present phase from an absent one: a phase
// whose saturation is at or below it counts as absent in a cell (or a well
// stream).  The PVT tables, the relative-permeability model, the black-oil
// fluid and the formulations' phase-state tests share it, so that they agree
// on which phases a cell holds.
constexpr double kPresentSaturation = 1e-12;
