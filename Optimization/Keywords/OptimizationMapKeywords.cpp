// Control-space mapping (OPTMAP) and regularisation (OPTREG) keywords.
//
// Both read their table with the case the user wrote so that file roots keep
// it; every other word of a row is compared and stored upper-cased.  File
// roots are joined to the directory of the optimisation input file unless
// they are absolute paths.

#include "Optimization/Keywords/OptimizationKeywords.h"

#include <cstddef>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/OptimizationInputReader.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"

namespace {

// Integer / real column `i` of `row` into `target` when the row has it.
// "*" keeps the value; a refused token leaves it unchanged.
void intColumn(const KeywordStream& where, const KeywordTokens& row, std::size_t i, int& target)
{
    // Negative numbers pass through here as well as positive ones, because the last argument
    // leaves nonNegative off. A caller that needs a sign rule has to test the stored value itself,
    // as the DAMP branch does for its frequency.
    if (i < row.size()) convertIntToken(where, row[i], target, true, false);
}
void realColumn(const KeywordStream& where, const KeywordTokens& row, std::size_t i, double& target)
{
    if (i < row.size()) convertRealToken(where, row[i], target, true, false);
}
// Upper-cased column `i`, empty when the row ends before it.
std::string wordColumn(const KeywordTokens& row, std::size_t i)
{
    // The empty result for a short row lets callers compare optional words without a length check,
    // since it matches none of the words they look for.
    return i < row.size() ? upperCased(row[i]) : std::string();
}

// Fills the parameter PCA settings by column position. A short row changes just the columns it
// has, so "PCAPARAM 20 * perm 100" sets dimension 20, keeps the variance fraction, takes perm as
// sample root and 100 as sample count, and leaves bounds, penalty and both flags as they were.
void applyPcaParam(OptimizationInputReader& reader, ControlSpaceReduction& csr, const KeywordTokens& row)
{
    const std::size_t n = row.size();
    csr.pcaActive = true;
    csr.mappingActive = true;
    intColumn(reader.stream, row, 1, csr.pcaDimension);
    realColumn(reader.stream, row, 2, csr.pcaVarianceFraction);
    if (n > 3) csr.pcaSampleRoot = reader.resolvePath(row[3]);
    intColumn(reader.stream, row, 4, csr.pcaSampleCount);
    realColumn(reader.stream, row, 5, csr.pcaLowerBound);
    realColumn(reader.stream, row, 6, csr.pcaUpperBound);
    if (n > 7) {
        convertRealToken(reader.stream, row[7], csr.pcaPenaltyWeight, true, false);
        // Only ever switched on; a NaN weight counts as non-zero.
        if (csr.pcaPenaltyWeight != 0.0) csr.pcaPenaltyActive = true;
    }
    // The two words work in opposite directions: YES turns full space on, NO turns log scaling of
    // the samples off. Any other word, or a missing column, leaves the flag as an earlier row set
    // it.
    if (wordColumn(row, 8) == "YES") csr.pcaFullSpace = true;
    if (wordColumn(row, 9) == "NO") csr.pcaSamplesLogScaled = false;
}

// The first five columns are laid out as in PCAPARAM, but there are no bounds or penalty here, so
// column 5 is already the log-scale word.
void applyPcaData(OptimizationInputReader& reader, ControlSpaceReduction& csr, const KeywordTokens& row)
{
    csr.dataPcaActive = true;  // no mapping stage of its own
    intColumn(reader.stream, row, 1, csr.dataPcaDimension);
    realColumn(reader.stream, row, 2, csr.dataPcaVarianceFraction);
    if (row.size() > 3) csr.dataPcaSampleRoot = reader.resolvePath(row[3]);
    intColumn(reader.stream, row, 4, csr.dataPcaSampleCount);
    if (wordColumn(row, 5) == "YES") csr.dataPcaLogScale = true;
}

void applyOrdup(const KeywordStream& where, ControlSpaceReduction& csr, const KeywordTokens& row)
{
    csr.ordupActive = true;
    csr.mappingActive = true;
    // Columns 1 to 3 go to block sizes 0 to 2, so "ORDUP 2 2 1" stores {2, 2, 1}; a "*" keeps the
    // size of that one direction.
    for (std::size_t d = 0; d < 3; ++d) intColumn(where, row, 1 + d, csr.ordupBlockSize[d]);
    if (row.size() > 4) csr.ordupKey = upperCased(row[4]);
}

void applyMpePerm(const KeywordStream& where, ControlSpaceReduction& csr, const KeywordTokens& row)
{
    csr.mpeActive = true;
    csr.mappingActive = true;
    const std::string criterion = wordColumn(row, 1);
    // Words do not pass through the number conversions, which handle "*" themselves, so the
    // default marker and a row that ends early are both tested by hand to keep the stored
    // criterion.
    if (!criterion.empty() && criterion != "*") csr.mpeCriterion = criterion;
    const std::string scheme = wordColumn(row, 2);
    if (!scheme.empty() && scheme != "*") csr.mpeScheme = scheme;
    intColumn(where, row, 3, csr.mpeFrequency);
    intColumn(where, row, 4, csr.mpeMaxSize);
    realColumn(where, row, 5, csr.mpeParameter1);
    realColumn(where, row, 6, csr.mpeParameter2);
}

// Finds the code by comparing the word with the name of each code from kCmReady to kMultiModal. A
// new type must therefore lie within that range and have a name in entryTypeName. The match is
// exact, so the caller passes the word upper-cased and treats a negative result as unknown.
int regularizationTypeCode(const std::string& word)
{
    for (int code = Regularization::kCmReady; code <= Regularization::kMultiModal; ++code)
        if (Regularization::entryTypeName(code) == word) return code;
    return -1;
}

// The columns of a MULTI_MODAL row from column 3 on: the modes and the
// optional PCA update.
void applyMultiModal(const KeywordStream& where, OptimizationSettings& s, ControlSpaceReduction& csr, Regularization& reg,
                     const KeywordTokens& row, std::size_t k)
{
    const std::size_t n = row.size();
    // The weight has to be in entryWeights[k] by now; applyRegperm reads column 2 before it calls
    // this function.
    reg.multiModalWeight = reg.entryWeights[k];
    const char* const incomplete = "Error: MULTI_MODAL regularization is not fully defined!\n";
    if (n < 4) fatalError(kExitInternalError, incomplete, "\n");

    // The mode count sizes the mode lists: a negative count is refused, and
    // so is a token that gives no count ("*" keeps the count already held).
    int modes = reg.modeCount;
    if (!convertIntToken(where, row[3], modes, true, false)) fatalError(kExitInternalError, incomplete, "\n");
    if (modes < 0)
        fatalError(kExitInternalError, "Error: number of modes ", modes,
                   " of MULTI_MODAL regularization is negative!\n\n");
    reg.modeCount = modes;
    // The cast is valid because negative counts have ended the run above; a negative value would
    // turn into a huge unsigned size.
    const std::size_t m = static_cast<std::size_t>(modes);
    // Four leading columns, m means, m deviations and the YES/NO word make 2m + 5. With m = 2 the
    // row needs 9 columns: means in 4 and 5, deviations in 6 and 7, the word in 8, then the
    // optional tolerance in 9 and initial step in 10.
    if (n < 2 * m + 5) fatalError(kExitInternalError, incomplete, "\n");

    // Resizing keeps the values of modes that were already there, so a "*" in a later row retains
    // them; a newly added mode starts from zero.
    reg.modeMeans.resize(m);
    reg.modeDeviations.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
        convertRealToken(where, row[4 + j], reg.modeMeans[j], true, false);
        convertRealToken(where, row[4 + m + j], reg.modeDeviations[j], true, false);
    }

    if (upperCased(row[4 + 2 * m]) != "YES") return;
    // The PCA update takes the place of the regularisation term.
    csr.multiModalUpdate = true;
    // Undoes the flag that applyRegperm set for this row, though the entry stays in the lists. A
    // DAMP row that follows is refused unless another REGPERM row sets the flag again.
    s.useRegularization = false;
    realColumn(where, row, 5 + 2 * m, csr.multiModalTolerance);
    realColumn(where, row, 6 + 2 * m, csr.multiModalInitialStep);
    // pcaActive and pcaFullSpace come from the PCAPARAM row of OPTMAP, so OPTMAP has to be read
    // before an OPTREG that asks for this update.
    if (!csr.pcaActive)
        fatalError("Error: MULTI_MODAL PCA update is defined for non-active PCA!\n\n", kExitInternalError);
    if (csr.pcaFullSpace)
        fatalError("Error: MULTI_MODAL PCA update is not defined in full space yet!\n\n", kExitInternalError);
}

void applyRegperm(OptimizationInputReader& reader, OptimizationSettings& s, ControlSpaceReduction& csr,
                  Regularization& reg, const KeywordTokens& row)
{
    const std::size_t n = row.size();
    // Set before the type is handled because applyMultiModal may clear it again; setting it
    // afterwards would bring the regularisation term back beside the PCA update.
    s.useRegularization = true;
    if (n < 2) fatalError("Error: Regularization type is not specified!\n\n", kExitInternalError);
    const std::string typeWord = upperCased(row[1]);
    const int code = regularizationTypeCode(typeWord);
    if (code < 0) fatalError(kExitInternalError, "Error: Unknown regularization type ", typeWord, " chosen!\n\n");

    // The six lists are parallel and grow together, so that index k means the same entry in each.
    // A repeated type adds a further entry instead of replacing the first. The values pushed here
    // stand wherever the row is short or holds "*".
    reg.entryTypes.push_back(code);
    reg.entryWeights.push_back(1.0);
    reg.entryFiles.emplace_back();
    reg.entrySampleCounts.push_back(1);
    reg.entrySingularValueCounts.push_back(-1);
    reg.entryVarianceFractions.push_back(1.0);
    const std::size_t k = reg.entryTypes.size() - 1;

    if (n > 2 && row[2] != "*") convertRealToken(reader.stream, row[2], reg.entryWeights[k], true, false);

    // MULTI_MODAL uses the columns from 3 on for its modes, so it must leave before column 3 is
    // taken as a file root.
    if (code == Regularization::kMultiModal) {
        applyMultiModal(reader.stream, s, csr, reg, row, k);
        return;
    }
    if (n < 4) return;
    reg.entryFiles[k] = reader.resolvePath(row[3]);  // "*" is taken as a name
    intColumn(reader.stream, row, 4, reg.entrySampleCounts[k]);
    if (n > 5 && row[5] != "*") convertIntToken(reader.stream, row[5], reg.entrySingularValueCounts[k], true, false);
    if (n > 6 && row[6] != "*") convertRealToken(reader.stream, row[6], reg.entryVarianceFractions[k], true, false);
}

}  // namespace

// Applies the rows in order, each adding to the shared ControlSpaceReduction record. The handlers
// switch mappings on and do not switch them off, so several rows, or a second OPTMAP, combine.
void readOptmap(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    KeywordRows rows;
    readTableKeepCase(reader.stream, rows);

    // This tests the type as known so far; a type that is still unset passes.
    if (s.optimizationType == OptimizationSettings::kProductionOptimization)
        fatalError("Error: OPTMAP keyword facility has not yet checked with Production Optimization!\n",
                   kExitInternalError);
    if (rows.empty()) fatalError("Error: parameters for OPTMAP keyword are not defined!\n", kExitInternalError);

    for (const KeywordTokens& row : rows) {
        const std::string type = wordColumn(row, 0);
        // While a history is being made no mapping type is recognised.
        const bool known = !s.makeHistory;
        // With makeHistory set, even a valid type such as ORDUP drops through to the warning below
        // and changes nothing. This depends on the run-mode keyword being read before OPTMAP.
        if (known && type == "LOGPARS") {
            csr.logScale = true;
            csr.mappingActive = true;
            Logger::instance().channel(kErrorLevel) << "Controls are subject to log-scale parameterization!\n"
                                          << std::flush;
        } else if (known && type == "PCAPARAM") {
            applyPcaParam(reader, csr, row);
        } else if (known && type == "PCADATA") {
            applyPcaData(reader, csr, row);
        } else if (known && type == "ORDUP") {
            applyOrdup(reader.stream, csr, row);
        } else if (known && type == "FAULTS") {
            csr.faultsActive = true;
            csr.mappingActive = true;
        } else if (known && type == "MPEPERM") {
            applyMpePerm(reader.stream, csr, row);
        } else {
            Logger::instance().channel(kErrorLevel) << "Warning: unknown mapping type " << type << " in OPTMAP ignored!\n"
                                          << std::flush;
        }
    }
}

// Handles the rows in the order written, which matters: DAMP needs regularisation already switched
// on by a REGPERM row, in this table or an earlier OPTREG, while DATAWEIGHT stands on its own.
void readOptreg(OptimizationInputReader& reader)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    Regularization& reg = Regularization::instance();
    KeywordRows rows;
    readTableKeepCase(reader.stream, rows);

    if (s.optimizationType == OptimizationSettings::kProductionOptimization)
        fatalError("Error: Wrong keyword OPTREG for Production Optimization!\n\n", kExitInternalError);
    if (rows.empty()) fatalError("Error: OPTREG does not contain any non-empty entry!\n\n", kExitInternalError);

    for (const KeywordTokens& row : rows) {
        const std::size_t n = row.size();
        const std::string kind = wordColumn(row, 0);
        // During history making a REGPERM row ends in the last branch with a warning, whereas DAMP
        // and DATAWEIGHT rows are still processed.
        if (kind == "REGPERM" && !s.makeHistory) {
            applyRegperm(reader, s, csr, reg, row);
        } else if (kind == "DAMP") {
            if (!s.useRegularization)
                fatalError(
                    "Error: Damping parameters cannot be specified before introducing any type of regularization!\n\n",
                    kExitInternalError);
            // DAMP and its four values must all be present, but "*" counts as a value: "DAMP 0.1 *
            // 50 2" is complete and keeps the numerator in force.
            if (n < 5) fatalError("Error: Damping parameters are not specified in full!\n\n", kExitInternalError);
            reg.dampingActive = true;
            realColumn(reader.stream, row, 1, reg.dampingBound);
            intColumn(reader.stream, row, 2, reg.dampingNumerator);
            intColumn(reader.stream, row, 3, reg.maxSimulations);
            intColumn(reader.stream, row, 4, reg.dampingFrequency);
            // The factor is recalculated every frequency + 1 gradient
            // evaluations; a negative frequency gives no period.
            if (reg.dampingFrequency < 0)
                fatalError(kExitInternalError, "Error: DAMP frequency of damping factor recalculations ",
                           reg.dampingFrequency, " is below 0!\n\n");
        } else if (kind == "DATAWEIGHT") {
            // The word alone is enough to activate weighing; the three columns after it are
            // optional and keep their stored values when missing or "*".
            reg.dataWeighingActive = true;
            if (n > 1 && row[1] != "*") realColumn(reader.stream, row, 1, reg.dataWeighingAlpha);
            if (n > 2 && row[2] != "*") realColumn(reader.stream, row, 2, reg.dataWeighingStep);
            if (n > 3 && row[3] != "*") intColumn(reader.stream, row, 3, reg.dataWeighingIterations);
            Logger::instance().channel(kErrorLevel) << "DATA weighing is activated!\n\n" << std::flush;
        } else {
            // An unknown row kind is skipped with a warning, unlike an unknown type inside a
            // REGPERM row, which ends the run.
            Logger::instance().channel(kErrorLevel)
                << "Warning: Wrong parameter " << kind
                << " in OPTREG found and ignored. Performing History Matching . . . \n\n" << std::flush;
        }
    }
}
