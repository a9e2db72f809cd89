#pragma once
// Loaders of the prior sample files that the principal component analyses
// and the ensemble regularisation learn from.  Each fills a sample matrix
// (column-major, one column per sample, one row per control value or
// datum).  Files are plain text of whitespace-separated items; positions in
// the messages count those items from 1.
//
// Cell-data files: one value per cell of the full grid (inactive cells
// included), in full-grid order.  A path that contains a '.' anywhere
// (directories included) is one file holding, cell after cell, the Ns
// sample values of each cell; any other path is a root, and sample s is
// read from "<root><s>.dat" with one value per cell.
//
// Connection-list files "<root><s>.dat": the word TPFACONNS, the number N
// of entries, then N entries "c1 c2 v": the 0-based full-grid cells of a
// connection (either order) and the sample value of its transmissibility
// control.
//
// Data sample files "<root><s>.dat": dataCount numbers.
//
// Control samples are taken as natural logarithms already unless
// ControlSpaceReduction::pcaSamplesLogScaled is false, in which case the
// loaders take the logarithm of every value they store, and refuse a value
// that is not positive.  Data samples follow dataPcaLogScale (a zero becomes
// dataLogFloor, a negative value its absolute value, before the logarithm).
//
// A file that cannot be opened, an item that is not a finite number (or an
// integer where one is needed), a connection-list file without TPFACONNS or
// one that ends inside its entries, a cell-data file with too few or too
// many values, and a non-positive value under the logarithm end the run
// with a message naming the file (exit code 1).  A connection-list file
// that matches a number of entries other than the controls', and a data
// file with fewer numbers than dataCount, are reported and the run goes on
// (the values not read keep theirs).  Main thread only.

#include <string>
#include <vector>

class OptimizationProblem;

// X := the n x Ns matrix of the cell-data samples at `path` for the control
// values of `problem` (n = its number of control values, row i taken at the
// full-grid cell of the control's active cell).
void readCellDataFile(const OptimizationProblem& problem, int sampleCount, const std::string& path,
                      std::vector<double>& X);

// samples := S x nT values (nT transmissibility controls of the problem
// stored in ControlSpaceReduction), column s-1 read from "<root><s>.dat";
// controls that no entry matches keep their value (0.0 when new).
void readConnectionListFile(int sampleCount, const std::string& root, std::vector<double>& samples);

// Overwrites samples[(s-1) dataCount + j] with datum j of "<root><s>.dat";
// samples is enlarged to S dataCount values when it holds fewer.
void readSampleDataFile(int sampleCount, const std::string& root, std::vector<double>& samples);
