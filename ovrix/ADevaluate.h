#pragma once
// Evaluation of AD expressions into derivative vectors. One term: scaled
// copy. Two terms: pairwise merge. Three or more: dense accumulation over
// the range of block indices while the span is at most 13 times the number
// of entries, otherwise a merge through a tournament tree. All scratch
// memory is the calling thread's workspace.

#include <cstdint>
#include <vector>

#include "ovrix/ADexpression.h"

namespace ovrix {

// target = f * v (entries that become zero stay).
void adScaledCopy(ADderivatives& target, double f, const ADderivatives& v);

// target = f*u + g*w, merged by block index; nothing is dropped. The target
// may be u or w.
void adCombineBlockSparse(ADderivatives& target, double f, const ADderivatives& u, double g,
                          const ADderivatives& w);

// target = sum of the terms (two or more) starting at `first`.
void adCombineTerms(ADderivatives& target, const ADterm* first);

// Statistics of a term list (smallest first block, span, entries, terms),
// stored in the calling thread's workspace.
void adTermListStats(const ADterm* first);

// Dense accumulation of the term list into the workspace's accumulator
// (statistics taken first), compacted into target: blocks that sum to all
// zero are dropped.
void adAccumulateDense(ADderivatives& target, const ADterm* first);

// Tree merge of the term list into target: every block once, ascending,
// contributions summed; nothing is dropped.
void adMergeTerms(ADderivatives& target, const ADterm* first);

// y += f * z, merged in place by block index; z may be y itself.
void adAddScaledInPlace(ADderivatives& y, double f, const ADderivatives& z);
// y += z.
void adAddInPlace(ADderivatives& y, const ADderivatives& z);

// Assignment and compound assignment of expressions (release the arena).
// Each consumes its expression, so it is taken only as a temporary.
void adAssignExpr(ADscalar& x, ADexpression&& e);
void adAssignTerm(ADscalar& x, ADtermExpression&& e);
void adAddAssignExpr(ADscalar& x, ADexpression&& e);
void adSubAssignExpr(ADscalar& x, ADexpression&& e);

// The target's derivative becomes the partial derivatives values[k] with
// respect to the ascending global unknowns indices[k]; negative indices
// are skipped. Returns the block index of the last value written, -1 when
// none.
std::int64_t adGatherDenseColumns(ADderivatives& target, const std::vector<int>& indices,
                                  const std::vector<double>& values);
std::int64_t adGatherDenseColumns(ADderivatives& target, const int* indices, const double* values,
                                  std::size_t count);
inline std::int64_t adAssignFromDense(ADderivatives& target, const std::vector<int>& indices,
                                      const std::vector<double>& values)
{
    return adGatherDenseColumns(target, indices, values);
}

// Root selection among three scalars stored one after the other.
// adMax3: p = second unless second < first; result third when third > p.
// adMin3: p = first when first < second, else second; third when p > third.
inline const ADscalar& adMax3(const ADscalar* r)
{
    const ADscalar* p = !(r[1].value < r[0].value) ? &r[1] : &r[0];
    return r[2].value > p->value ? r[2] : *p;
}
inline const ADscalar& adMin3(const ADscalar* r)
{
    const ADscalar* p = r[0].value < r[1].value ? &r[0] : &r[1];
    return p->value > r[2].value ? r[2] : *p;
}
inline ADscalar& adMax3(ADscalar* r) { return const_cast<ADscalar&>(adMax3(static_cast<const ADscalar*>(r))); }
inline ADscalar& adMin3(ADscalar* r) { return const_cast<ADscalar&>(adMin3(static_cast<const ADscalar*>(r))); }

}  // namespace ovrix
