#pragma once
// Diagnostic files of the K-value fluid, for inspection and plotting
// scripts (the names and formats are theirs).  Nothing in a simulation run
// writes them; writeKValueDiagnostics is the entry that writes the set for
// one state.  Paths are relative to the working directory, whose folders
// must exist; a file that cannot be opened is named in a warning and the
// rest goes on.  Every value of a line, the last included, is followed by
// a tab.
//
//   "../MATLAB/Tie_Lines/X_TL_T%03d_p%03d.txt"  per grid point (integer
//        parts of T and P): per composition node a line of its phase-0
//        fractions and a line of its phase-1 fractions (default format)
//   "TL_pu.txt", "TL_pl.txt"   emptied by the envelope sweep
//   "Envelope.txt", "Z.txt"    the sweep: per point its tie line (2nc
//        values) and its composition (nc values), default format; the
//        sweep walks z = (0.595, 0.01, 0.395, 0, ...) by (-0.0005, +0.001,
//        -0.0005) per point, at most 1000 points (789 before the third
//        fraction leaves [0, 1]), and stops with "SUPERCRITICAL!!" on
//        standard output at the first point that the quick test calls
//        single-phase.  It needs three hydrocarbon components (refused
//        otherwise, exit code 1) and overwrites cell 0's detection records.
//   "../OUT/densities.txt"     one line per call: index, SAT of phase 0,
//        an empty field, NU of phase 0, DENSITY_TOT, DENSITY of each phase;
//        index 0 starts the file anew
//   "../MATLAB/Densities/RHO_T%03d_p%03d.txt"  per grid point: per
//        composition node the tabulated density of each phase, fixed with
//        eight decimals (needs the density tables, refused otherwise)

class KValueFluid;

// The diagnostic files of `fluid` at (pressure, temperature): the node
// tie-line files, the envelope sweep and, when the fluid holds density
// tables, the density node files.
void writeKValueDiagnostics(KValueFluid& fluid, double pressure, double temperature);
