#pragma once
// Fluid-section keywords of the simulator deck: saturation functions (SWOF,
// SGOF, COREY, JFUNC), black-oil phase data (DENSITY, PVDO, PVTO, PVDG, PVTG,
// PVTW, SCOND), components and equation of state (COMPS, WOSYS, EOS, ZCRIT,
// BIC, DIFFUSE, KVALMETH) and the compositional-space tabulation (CSAT,
// ACSP_SIMPLEXES).  Every handler reads its data from reader.stream and
// writes into the working region; deck errors end the process with exit
// code 1.

#include "Input/DeckKeywords.h"

// Appends the keywords above to the fluid section list.
void addFluidKeywords(DeckKeywordList& list);

// Saturation functions.
void readSwof(SimulatorInputReader& reader);
void readSgof(SimulatorInputReader& reader);
void readCorey(SimulatorInputReader& reader);
void readJfunc(SimulatorInputReader& reader);
// Black-oil phase data.
void readDensity(SimulatorInputReader& reader);
void readPvdo(SimulatorInputReader& reader);
void readPvto(SimulatorInputReader& reader);
void readPvdg(SimulatorInputReader& reader);
void readPvtg(SimulatorInputReader& reader);
void readPvtw(SimulatorInputReader& reader);
void readScond(SimulatorInputReader& reader);
// Components and equation of state.
void readComps(SimulatorInputReader& reader);
void readWosys(SimulatorInputReader& reader);
void readEos(SimulatorInputReader& reader);
void readZcrit(SimulatorInputReader& reader);
void readBic(SimulatorInputReader& reader);
void readDiffuse(SimulatorInputReader& reader);
void readKvalmeth(SimulatorInputReader& reader);
// Compositional-space tabulation.
void readCsat(SimulatorInputReader& reader);
void readAcspSimplexes(SimulatorInputReader& reader);

// Gas constant that turns a critical temperature and pressure into a
// critical volume (ZCRIT).
inline constexpr double kCriticalVolumeGasConstant = 0.08314299886;
