#include "ovrix/ADevaluate.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace ovrix {

namespace {

using RawEntries = ADrawVector<ADentry>;

inline void scaleEntry(ADentry& out, const ADentry& in, double f)
{
    out.block = in.block;
    out.v[0] = in.v[0] * f;
    out.v[1] = in.v[1] * f;
    out.v[2] = in.v[2] * f;
    out.v[3] = in.v[3] * f;
}

// Scaled copy into any target (derivative vector or workspace buffer).
template <class Tgt>
void scaledCopyInto(Tgt& t, double f, const ADentry* src, std::size_t n)
{
    if (src == t.p_bob) {  // in place: x = k * x
        for (std::size_t i = 0; i < n; ++i) scaleEntry(t.p_bob[i], t.p_bob[i], f);
        t.setSize(n);
        return;
    }
    t.prepareOverwrite(n);
    ADentry* out = t.p_bob;
    for (std::size_t i = 0; i < n; ++i) scaleEntry(out[i], src[i], f);
    t.setSize(n);
}

// f*a + g*b of two ascending entry ranges written at out; returns the end.
ADentry* mergeTwo(ADentry* out, double f, const ADentry* a, const ADentry* ae, double g,
                  const ADentry* b, const ADentry* be)
{
    while (a != ae && b != be) {
        if (a->block < b->block) {
            scaleEntry(*out, *a, f);
            ++a;
        } else if (b->block < a->block) {
            scaleEntry(*out, *b, g);
            ++b;
        } else {
            out->block = a->block;
            out->v[0] = a->v[0] * f + b->v[0] * g;
            out->v[1] = a->v[1] * f + b->v[1] * g;
            out->v[2] = a->v[2] * f + b->v[2] * g;
            out->v[3] = a->v[3] * f + b->v[3] * g;
            ++a;
            ++b;
        }
        ++out;
    }
    for (; a != ae; ++a, ++out) scaleEntry(*out, *a, f);
    for (; b != be; ++b, ++out) scaleEntry(*out, *b, g);
    return out;
}

template <class Tgt>
void pairwiseInto(Tgt& t, double f, const ADderivatives& u, double g, const ADderivatives& w,
                  ADworkspace& ws)
{
    const std::size_t m = u.size();
    const std::size_t n = w.size();
    if constexpr (std::is_same_v<Tgt, RawEntries>) {
        // The workspace's evaluation vector is never an operand.
        t.prepareOverwrite(m + n);
        ADentry* e = mergeTwo(t.p_bob, f, u.p_bob, u.p_eos, g, w.p_bob, w.p_eos);
        t.setSize(static_cast<std::size_t>(e - t.p_bob));
    } else {
        if (t.capacity() >= m + n && t.p_bob != u.p_bob && t.p_bob != w.p_bob) {
            // Enough room and no aliasing: merge straight into the target,
            // which leaves the same entries and storage as going through
            // the merge buffer.
            ADentry* e = mergeTwo(t.p_bob, f, u.p_bob, u.p_eos, g, w.p_bob, w.p_eos);
            t.setSize(static_cast<std::size_t>(e - t.p_bob));
            return;
        }
        ws.merge.prepareOverwrite(m + n);
        ADentry* e = mergeTwo(ws.merge.p_bob, f, u.p_bob, u.p_eos, g, w.p_bob, w.p_eos);
        ws.merge.setSize(static_cast<std::size_t>(e - ws.merge.p_bob));
        t.copyFrom(ws.merge.p_bob, ws.merge.size());
    }
}

void termStats(const ADterm* first, ADworkspace& ws)
{
    std::uint64_t lo = ~std::uint64_t(0);
    std::uint64_t hi = 0;
    std::uint64_t entries = 0;
    std::uint64_t terms = 0;
    for (const ADterm* t = first; t; t = t->next) {
        const ADderivatives& d = *t->d;
        const std::uint64_t b0 = d.front().block;
        const std::uint64_t b1 = d.back().block;
        if (b0 < lo) lo = b0;
        if (b1 > hi) hi = b1;
        entries += d.size();
        ++terms;
    }
    ws.statLo = lo;
    ws.statSpan = hi - lo + 1;
    ws.statEntries = entries;
    ws.statTerms = terms;
}

bool targetAmongTerms(const void* target, const ADterm* first);
ADentry* scanMerge(ADentry* out, const ADentry* outEnd, const ADterm* first, std::size_t k);
constexpr std::size_t denseScanTerms = 8;

template <class Tgt>
void denseInto(Tgt& tgt, const ADterm* first, ADworkspace& ws)
{
    const std::uint64_t lo = ws.statLo;
    const std::size_t span = ws.statSpan;
    if (ws.statTerms <= denseScanTerms && ws.forcedPath != ADcombinePath::denseAccumulator &&
        !targetAmongTerms(&tgt, first)) {
        // Few terms: the same sums without touching the whole span.
        tgt.prepareOverwrite(span);
        ADentry* out = scanMerge(tgt.p_bob, tgt.p_bob + span, first, ws.statTerms);
        tgt.setSize(static_cast<std::size_t>(out - tgt.p_bob));
        return;
    }
    // The accumulator grows when a span exceeds its capacity.
    if (ws.dense.capacity() < span) ws.dense.prepareOverwrite(span);
    ws.dense.setSize(span);
    ADdenseBlock* acc = ws.dense.p_bob;
    std::memset(static_cast<void*>(acc), 0, span * sizeof(ADdenseBlock));
    for (const ADterm* t = first; t; t = t->next) {
        const double c = t->coef;
        for (const ADentry* e = t->d->p_bob; e != t->d->p_eos; ++e) {
            // Ascending entries keep every index below the span; a vector
            // out of order would otherwise write outside the accumulator.
            const std::uint64_t at = e->block - lo;
            OVRIX_CHECK(at < span);
            double* a = acc[at].v;
            a[0] += e->v[0] * c;
            a[1] += e->v[1] * c;
            a[2] += e->v[2] * c;
            a[3] += e->v[3] * c;
        }
    }
    tgt.prepareOverwrite(span);
    ADentry* out = tgt.p_bob;
    for (std::size_t j = 0; j < span; ++j) {
        const double* a = acc[j].v;
        if (a[0] != 0.0 || a[1] != 0.0 || a[2] != 0.0 || a[3] != 0.0) {
            out->block = lo + j;
            out->v[0] = a[0];
            out->v[1] = a[1];
            out->v[2] = a[2];
            out->v[3] = a[3];
            ++out;
        }
    }
    tgt.setSize(static_cast<std::size_t>(out - tgt.p_bob));
}

// ---- tree merge -----------------------------------------------------------

inline void combineNode(ADtreeNode* nodes, std::size_t p)
{
    ADtreeNode& n = nodes[p];
    const ADtreeNode& l = nodes[2 * p];
    const ADtreeNode& r = nodes[2 * p + 1];
    if (l.state == 0) {
        if (r.state == 0) {
            n.state = 0;
            return;
        }
        n.block = r.block;
        std::memcpy(n.v, r.v, sizeof n.v);
        n.state = 2;
    } else if (r.state == 0 || l.block < r.block) {
        n.block = l.block;
        std::memcpy(n.v, l.v, sizeof n.v);
        n.state = 1;
    } else if (r.block < l.block) {
        n.block = r.block;
        std::memcpy(n.v, r.v, sizeof n.v);
        n.state = 2;
    } else {
        n.block = l.block;
        n.v[0] = l.v[0] + r.v[0];
        n.v[1] = l.v[1] + r.v[1];
        n.v[2] = l.v[2] + r.v[2];
        n.v[3] = l.v[3] + r.v[3];
        n.state = 3;
    }
}

inline void loadLeaf(ADtreeNode& n, const ADtreeInput& in)
{
    const double c = in.coef;
    const ADentry& e = *in.pos;
    n.block = e.block;
    n.v[0] = e.v[0] * c;
    n.v[1] = e.v[1] * c;
    n.v[2] = e.v[2] * c;
    n.v[3] = e.v[3] * c;
}

void mergeTreeStep(ADtreeNode* nodes, ADtreeInput* inputs, std::size_t p)
{
    ADtreeNode& n = nodes[p];
    switch (n.state) {
    case 0:
        return;
    case 1:
        mergeTreeStep(nodes, inputs, 2 * p);
        break;
    case 2:
        mergeTreeStep(nodes, inputs, 2 * p + 1);
        break;
    case 3:
        mergeTreeStep(nodes, inputs, 2 * p);
        mergeTreeStep(nodes, inputs, 2 * p + 1);
        break;
    default: {
        ADtreeInput& in = inputs[n.state];
        ++in.pos;
        if (in.pos == in.end) n.state = 0;
        else loadLeaf(n, in);
        return;
    }
    }
    combineNode(nodes, p);
}

// Whether the target's storage is one of the terms' vectors.
bool targetAmongTerms(const void* target, const ADterm* first)
{
    for (const ADterm* t = first; t; t = t->next)
        if (static_cast<const void*>(t->d) == target) return true;
    return false;
}

// Merge of a few terms by scanning their current entries: the smallest
// block is emitted with the contributions of every term at that block,
// summed in list order starting from 0.0; blocks whose four sums compare
// equal to 0.0 are dropped. This gives exactly the entries of the dense
// accumulation (same additions in the same order) without clearing and
// scanning the whole span. At most span entries fit at out (up to outEnd),
// which ascending inputs never exceed.
constexpr std::size_t scanMergeTerms = 8;

ADentry* scanMerge(ADentry* out, const ADentry* outEnd, const ADterm* first, std::size_t k)
{
    const ADentry* pos[scanMergeTerms];
    const ADentry* end[scanMergeTerms];
    double coef[scanMergeTerms];
    std::size_t j = 0;
    for (const ADterm* t = first; t; t = t->next, ++j) {
        pos[j] = t->d->p_bob;
        end[j] = t->d->p_eos;
        coef[j] = t->coef;
    }
    std::uint64_t m = 0;
    bool any = false;
    for (j = 0; j < k; ++j) {
        if (pos[j] != end[j] && (!any || pos[j]->block < m)) {
            m = pos[j]->block;
            any = true;
        }
    }
    // One pass per block: the contributions at m are summed and the terms
    // move on, while the smallest block after m is found.
    while (any) {
        std::uint64_t next = 0;
        any = false;
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
        for (j = 0; j < k; ++j) {
            const ADentry* e = pos[j];
            if (e == end[j]) continue;
            if (e->block == m) {
                const double c = coef[j];
                a0 += e->v[0] * c;
                a1 += e->v[1] * c;
                a2 += e->v[2] * c;
                a3 += e->v[3] * c;
                pos[j] = ++e;
                if (e == end[j]) continue;
            }
            if (!any || e->block < next) {
                next = e->block;
                any = true;
            }
        }
        if (a0 != 0.0 || a1 != 0.0 || a2 != 0.0 || a3 != 0.0) {
            OVRIX_CHECK(out != outEnd);
            out->block = m;
            out->v[0] = a0;
            out->v[1] = a1;
            out->v[2] = a2;
            out->v[3] = a3;
            ++out;
        }
        m = next;
    }
    return out;
}

// ---- few-term evaluation ----------------------------------------------------
//
// Expressions of three to eight terms are evaluated from one walk over the
// term list: the walk takes the statistics, copies each term's read range
// and coefficient into a small table and notes whether the target is one of
// the operands. The merge then reads the table only. Its sums are, bit for
// bit, those of the dense accumulation (contributions at a block added in
// list order, starting from 0.0) or of the tree merge (contributions grouped
// as the tournament tree groups them).

constexpr std::size_t fewTerms = 8;
// Largest block index: never a block of the few-term merges (they check),
// so it marks "no block".
constexpr std::uint64_t noBlock = ~std::uint64_t(0);

struct FewTermTable
{
    const ADentry* pos[fewTerms];
    const ADentry* end[fewTerms];
    double coef[fewTerms];
};

// Additions of the tree merge for one set of leaves holding a block: the
// contribution of leaf j sits in slot j; op (x, y) adds slot y to slot x
// (left value first), and the sum ends in slot `root`. A subtree is
// represented by the slot of its leftmost present leaf, so the additions,
// done in order, give node p = node 2p + node 2p + 1 with an absent subtree
// contributing nothing. Two leaves are added lower term first, as the merge
// has always done for two contributions (the same number either way, only
// the NaN kept of two NaNs depends on the order).
struct TreeProgram
{
    std::uint8_t count;
    std::uint8_t root;
    std::uint8_t op[fewTerms - 1][2];
};

struct TreePrograms
{
    TreeProgram p[fewTerms + 1][1u << fewTerms];  // [k][set of leaves]

    constexpr TreePrograms() : p{}
    {
        for (std::size_t k = 1; k <= fewTerms; ++k)
            for (std::uint32_t mask = 1; mask < (1u << k); ++mask) build(p[k][mask], k, mask);
    }

    static constexpr int emit(TreeProgram& prog, std::size_t node, std::size_t k, std::uint32_t mask)
    {
        if (node >= k) {
            const std::size_t j = node - k;
            return (mask >> j) & 1u ? static_cast<int>(j) : -1;
        }
        const int l = emit(prog, 2 * node, k, mask);
        const int r = emit(prog, 2 * node + 1, k, mask);
        if (l >= 0 && r >= 0) {
            prog.op[prog.count][0] = static_cast<std::uint8_t>(l);
            prog.op[prog.count][1] = static_cast<std::uint8_t>(r);
            ++prog.count;
            return l;
        }
        return l >= 0 ? l : r;
    }

    static constexpr void build(TreeProgram& prog, std::size_t k, std::uint32_t mask)
    {
        prog.count = 0;
        int bits = 0, lowest = -1, highest = -1;
        for (std::size_t j = 0; j < k; ++j)
            if ((mask >> j) & 1u) {
                ++bits;
                if (lowest < 0) lowest = static_cast<int>(j);
                highest = static_cast<int>(j);
            }
        if (bits == 2) {
            prog.count = 1;
            prog.op[0][0] = static_cast<std::uint8_t>(lowest);
            prog.op[0][1] = static_cast<std::uint8_t>(highest);
            prog.root = static_cast<std::uint8_t>(lowest);
            return;
        }
        prog.root = static_cast<std::uint8_t>(emit(prog, 1, k, mask));
    }
};

constexpr TreePrograms treePrograms{};

// Runs the additions of one program on the leaves' contributions (leaf[j]
// holds term j's); returns the sum.
inline const double* runTreeProgram(const TreeProgram& prog, double (*leaf)[4])
{
    for (std::size_t i = 0; i < prog.count; ++i) {
        double* x = leaf[prog.op[i][0]];
        const double* y = leaf[prog.op[i][1]];
        x[0] = x[0] + y[0];
        x[1] = x[1] + y[1];
        x[2] = x[2] + y[2];
        x[3] = x[3] + y[3];
    }
    return leaf[prog.root];
}

// Output of a few-term merge: straight into the target's storage while it
// has room; a result that outgrows the target continues in the merge buffer
// (whose capacity the caller has made at least the number of entries), and
// the target then takes exactly the result's size, as the copy from the
// merge buffer would give it.
struct SpillingOutput
{
    ADentry* begin;
    ADentry* limit;
    bool spilled;
};

template <class Tgt>
ADentry* spill(Tgt& tgt, SpillingOutput& o, ADentry* out, ADworkspace& ws)
{
    const std::size_t n = static_cast<std::size_t>(out - tgt.p_bob);
    if (n) std::memcpy(static_cast<void*>(ws.merge.p_bob), tgt.p_bob, n * sizeof(ADentry));
    o.spilled = true;
    o.limit = ws.merge.p_eob;
    return ws.merge.p_bob + n;
}

// Tree merge of k <= 8 tabled terms; returns the end of the written entries.
// `o` is where they go (see SpillingOutput; no spilling when limit is null).
// K is the number of terms when known at compile time (loops unrolled), 0
// when it is kRuntime.
template <std::size_t K, class Tgt>
ADentry* fewTreeMergeK(Tgt& tgt, SpillingOutput& o, FewTermTable& tab, std::size_t kRuntime, std::uint64_t lo,
                       ADworkspace& ws)
{
    const std::size_t k = K ? K : kRuntime;
    const TreeProgram* programs = treePrograms.p[k];
    double leaf[fewTerms][4];
    ADentry* out = o.begin;
    // Every term has an entry, so the first block is the smallest first
    // block; no block has the largest index (the caller checks), which
    // therefore marks "no next block".
    std::uint64_t m = lo;
    for (;;) {
        std::uint64_t next = noBlock;
        std::uint32_t hits = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const ADentry* e = tab.pos[j];
            if (e == tab.end[j]) continue;
            if (e->block == m) {
                double* a = leaf[j];
                const double c = tab.coef[j];
                a[0] = e->v[0] * c;
                a[1] = e->v[1] * c;
                a[2] = e->v[2] * c;
                a[3] = e->v[3] * c;
                hits |= 1u << j;
                tab.pos[j] = ++e;
                if (e == tab.end[j]) continue;
            }
            next = e->block < next ? e->block : next;
        }
        const double* r = runTreeProgram(programs[hits], leaf);
        if (out == o.limit) [[unlikely]]
            out = spill(tgt, o, out, ws);
        out->block = m;
        out->v[0] = r[0];
        out->v[1] = r[1];
        out->v[2] = r[2];
        out->v[3] = r[3];
        ++out;
        if (next == noBlock) break;
        m = next;
    }
    return out;
}

template <class Tgt>
ADentry* fewTreeMerge(Tgt& tgt, SpillingOutput& o, FewTermTable& tab, std::size_t k, std::uint64_t lo,
                      ADworkspace& ws)
{
    switch (k) {
    case 3: return fewTreeMergeK<3>(tgt, o, tab, k, lo, ws);
    case 4: return fewTreeMergeK<4>(tgt, o, tab, k, lo, ws);
    case 5: return fewTreeMergeK<5>(tgt, o, tab, k, lo, ws);
    case 6: return fewTreeMergeK<6>(tgt, o, tab, k, lo, ws);
    default: return fewTreeMergeK<0>(tgt, o, tab, k, lo, ws);
    }
}

// Dense sums of k <= 8 tabled terms whose span is at most 64 blocks: the
// blocks met are marked in a bit set and summed in a small table in list
// order, starting from 0.0; the marked blocks are then written in ascending
// order, those whose four sums compare equal to 0.0 dropped.
ADentry* fewDenseSmallSpan(ADentry* out, const FewTermTable& tab, std::size_t k, std::uint64_t lo, std::size_t span)
{
    double acc[64][4];
    std::uint64_t seen = 0;
    for (std::size_t j = 0; j < k; ++j) {
        const double c = tab.coef[j];
        for (const ADentry* e = tab.pos[j]; e != tab.end[j]; ++e) {
            // Ascending entries keep every index below the span; a vector
            // out of order would otherwise write outside the table.
            const std::uint64_t at = e->block - lo;
            OVRIX_CHECK(at < span);
            double* a = acc[at];
            const std::uint64_t bit = std::uint64_t(1) << at;
            if (!(seen & bit)) {
                seen |= bit;
                a[0] = 0.0;
                a[1] = 0.0;
                a[2] = 0.0;
                a[3] = 0.0;
            }
            a[0] += e->v[0] * c;
            a[1] += e->v[1] * c;
            a[2] += e->v[2] * c;
            a[3] += e->v[3] * c;
        }
    }
    while (seen) {
        const int at = __builtin_ctzll(seen);
        seen &= seen - 1;
        const double* a = acc[at];
        if (a[0] != 0.0 || a[1] != 0.0 || a[2] != 0.0 || a[3] != 0.0) {
            out->block = lo + static_cast<std::uint64_t>(at);
            out->v[0] = a[0];
            out->v[1] = a[1];
            out->v[2] = a[2];
            out->v[3] = a[3];
            ++out;
        }
    }
    return out;
}

// ---- few blocks -------------------------------------------------------------
//
// Expressions of three to eight terms whose derivatives meet at most 16
// distinct blocks (a flux between two cells, a cell's accumulation) are
// evaluated in one walk over the terms: each entry's contribution c*v is
// stored at its block's slot under its term's number, and the slot notes
// which terms hold the block. The sums are then formed per block, in
// ascending block order: in list order from 0.0 with all-zero blocks
// dropped (dense accumulation) or grouped as the tournament tree groups
// them (tree merge), so the bits are those of the other paths. Every
// operand is read before the target is written, so the target may be one.

// Sizes the workspace's tree tables for a tree merge of k terms: k + 4
// input slots, 2k nodes (leaves k .. 2k-1).
inline void sizeTreeTables(ADworkspace& ws, std::size_t k)
{
    if (ws.treeInput.capacity() < k + 4) ws.treeInput.prepareOverwrite(k + 4);
    ws.treeInput.setSize(k + 4);
    if (ws.treeNode.capacity() < 2 * k) ws.treeNode.prepareOverwrite(2 * k);
    ws.treeNode.setSize(2 * k);
    ws.treeLeaves = k;
    ws.treeNodes = 2 * k;
}

constexpr std::size_t fewBlocks = 16;

struct FewBlockTable
{
    std::uint64_t block[fewBlocks];
    std::uint32_t terms[fewBlocks];         // terms holding the block
    double part[fewBlocks][fewTerms][4];    // contribution of each term
    std::uint8_t order[fewBlocks];          // slots by ascending block
};

// Slot of block b among the first d slots; d when it has none.
inline std::size_t findSlot(const FewBlockTable& tab, std::size_t d, std::uint64_t b)
{
    std::size_t s = 0;
    while (s != d && tab.block[s] != b) ++s;
    return s;
}

// Returns false, having changed nothing but the statistics when it got that
// far, when the list has more than eight terms or more than 16 blocks, a
// block with the largest index or a vector out of order; the caller then
// takes the other paths.
template <class Tgt>
bool fewBlocksInto(Tgt& tgt, const ADterm* first, ADworkspace& ws)
{
    FewBlockTable tab;
    std::size_t d = 0;
    std::size_t k = 0;
    std::size_t entries = 0;
    std::uint32_t bit = 1;  // the current term's bit
    for (const ADterm* t = first; t; t = t->next, ++k, bit <<= 1) {
        if (bit == (1u << fewTerms)) return false;
        const ADentry* e = t->d->p_bob;
        const ADentry* const ee = t->d->p_eos;
        // A term always refers to a non-empty vector.
        OVRIX_CHECK(e != ee);
        const double c = t->coef;
        std::uint64_t prev = 0;  // block of the term's previous entry
        for (; e != ee; ++e) {
            ++entries;
            const std::uint64_t b = e->block;
            // Entries out of order are left to the other paths, which stop.
            if (b <= prev && e != t->d->p_bob) return false;
            prev = b;
            std::size_t s = findSlot(tab, d, b);
            if (s == d) {
                if (d == fewBlocks) return false;
                tab.block[d] = b;
                tab.terms[d] = 0;
                ++d;
            }
            tab.terms[s] |= bit;
            double* p = tab.part[s][k];
            p[0] = e->v[0] * c;
            p[1] = e->v[1] * c;
            p[2] = e->v[2] * c;
            p[3] = e->v[3] * c;
        }
    }
    // Slots in ascending block order (insertion sort of a few).
    for (std::size_t s = 0; s < d; ++s) {
        std::size_t i = s;
        const std::uint64_t b = tab.block[s];
        while (i > 0 && tab.block[tab.order[i - 1]] > b) {
            tab.order[i] = tab.order[i - 1];
            --i;
        }
        tab.order[i] = static_cast<std::uint8_t>(s);
    }
    const std::uint64_t lo = tab.block[tab.order[0]];
    const std::uint64_t hi = tab.block[tab.order[d - 1]];
    const std::uint64_t span = hi - lo + 1;
    ws.statLo = lo;
    ws.statSpan = span;
    ws.statEntries = entries;
    ws.statTerms = k;
    if (hi == noBlock) return false;

    bool tree = span > ADworkspace::denseFactor * entries;
    if (ws.forcedPath == ADcombinePath::dense) tree = false;
    else if (ws.forcedPath == ADcombinePath::tree) tree = true;

    if (!tree) {
        tgt.prepareOverwrite(span);
        ADentry* out = tgt.p_bob;
        for (std::size_t i = 0; i < d; ++i) {
            const std::size_t s = tab.order[i];
            double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
            for (std::uint32_t m = tab.terms[s]; m; m &= m - 1) {
                const double* p = tab.part[s][__builtin_ctz(m)];
                a0 += p[0];
                a1 += p[1];
                a2 += p[2];
                a3 += p[3];
            }
            if (a0 != 0.0 || a1 != 0.0 || a2 != 0.0 || a3 != 0.0) {
                out->block = tab.block[s];
                out->v[0] = a0;
                out->v[1] = a1;
                out->v[2] = a2;
                out->v[3] = a3;
                ++out;
            }
        }
        tgt.setSize(static_cast<std::size_t>(out - tgt.p_bob));
        return true;
    }

    // The tree's tables keep the sizes of a tree merge of k terms.
    sizeTreeTables(ws, k);

    // Storage as the tree merge leaves it: the evaluation buffer takes room
    // for every entry, a derivative vector keeps its storage when the result
    // fits and otherwise takes exactly the result's size.
    if constexpr (std::is_same_v<Tgt, RawEntries>) tgt.prepareOverwrite(entries);
    else tgt.prepareOverwrite(d);
    const TreeProgram* programs = treePrograms.p[k];
    ADentry* out = tgt.p_bob;
    for (std::size_t i = 0; i < d; ++i, ++out) {
        const std::size_t s = tab.order[i];
        const double* r = runTreeProgram(programs[tab.terms[s]], tab.part[s]);
        out->block = tab.block[s];
        out->v[0] = r[0];
        out->v[1] = r[1];
        out->v[2] = r[2];
        out->v[3] = r[3];
    }
    tgt.setSize(d);
    return true;
}

// Evaluates three or more terms. Returns false, having done nothing but the
// statistics, when the list has more than eight terms or the evaluation
// must take the accumulator or the tree tables (forced, or the target is an
// operand of a dense evaluation); the caller then takes the general paths.
template <class Tgt>
bool fewTermsInto(Tgt& tgt, const ADterm* first, ADworkspace& ws)
{
    FewTermTable tab;
    std::uint64_t lo = ~std::uint64_t(0);
    std::uint64_t hi = 0;
    std::uint64_t entries = 0;
    std::size_t k = 0;
    bool alias = false;
    std::size_t bytes = 0;
    for (const ADterm* t = first; t; t = t->next) {
        const ADderivatives& d = *t->d;
        const ADentry* const b = d.p_bob;
        const ADentry* const e = d.p_eos;
        // A term always refers to a non-empty vector.
        OVRIX_CHECK(e != b);
        const std::uint64_t b0 = b->block;
        const std::uint64_t b1 = e[-1].block;
        lo = b0 < lo ? b0 : lo;
        hi = b1 > hi ? b1 : hi;
        bytes += static_cast<std::size_t>(reinterpret_cast<const char*>(e) - reinterpret_cast<const char*>(b));
        // Past the table's end the last slot is overwritten: such lists
        // take the general paths.
        const std::size_t slot = k < fewTerms ? k : fewTerms - 1;
        tab.pos[slot] = b;
        tab.end[slot] = e;
        tab.coef[slot] = t->coef;
        alias |= static_cast<const void*>(&d) == static_cast<const void*>(&tgt);
        ++k;
    }
    entries = bytes / sizeof(ADentry);
    const std::uint64_t span = hi - lo + 1;
    ws.statLo = lo;
    ws.statSpan = span;
    ws.statEntries = entries;
    ws.statTerms = k;
    if (k > fewTerms || hi == noBlock) return false;

    bool tree = span > ADworkspace::denseFactor * entries;
    if (ws.forcedPath == ADcombinePath::dense) tree = false;
    else if (ws.forcedPath == ADcombinePath::tree) tree = true;
    else if (ws.forcedPath == ADcombinePath::denseAccumulator) return false;

    if (!tree) {
        if (alias) return false;
        tgt.prepareOverwrite(span);
        ADentry* out = span <= 64 ? fewDenseSmallSpan(tgt.p_bob, tab, k, lo, span)
                                  : scanMerge(tgt.p_bob, tgt.p_bob + span, first, k);
        tgt.setSize(static_cast<std::size_t>(out - tgt.p_bob));
        return true;
    }

    // The tree's tables keep the sizes of a tree merge of k terms.
    sizeTreeTables(ws, k);

    SpillingOutput o{};
    if constexpr (std::is_same_v<Tgt, RawEntries>) {
        tgt.prepareOverwrite(entries);
        o = {tgt.p_bob, nullptr, false};
    } else {
        const bool roomy = tgt.capacity() >= entries;
        if (!roomy || alias) ws.merge.prepareOverwrite(entries);
        if (alias) o = {ws.merge.p_bob, nullptr, true};
        else o = {tgt.p_bob, roomy ? nullptr : tgt.p_eob, false};
    }
    ADentry* out = fewTreeMerge(tgt, o, tab, k, lo, ws);
    if (!o.spilled) {
        tgt.setSize(static_cast<std::size_t>(out - tgt.p_bob));
    } else {
        const std::size_t n = static_cast<std::size_t>(out - ws.merge.p_bob);
        ws.merge.setSize(n);
        tgt.copyFrom(ws.merge.p_bob, n);
    }
    return true;
}

template <class Tgt>
void treeInto(Tgt& tgt, const ADterm* first, ADworkspace& ws)
{
    const std::size_t k = ws.statTerms;
    const std::size_t total = ws.statEntries;
    sizeTreeTables(ws, k);

    // The result goes straight into the target when it has room and is not
    // one of the inputs; otherwise through the merge buffer.
    bool direct = false;
    if constexpr (std::is_same_v<Tgt, RawEntries>) {
        tgt.prepareOverwrite(total);
        direct = true;
    } else {
        direct = tgt.capacity() >= total && !targetAmongTerms(&tgt, first);
    }
    if (!direct) ws.merge.prepareOverwrite(total);
    ADentry* const outBegin = direct ? tgt.p_bob : ws.merge.p_bob;
    ADentry* out = outBegin;

    if (k <= fewTerms && ws.statLo + (ws.statSpan - 1) != noBlock) {
        FewTermTable tab;
        std::size_t j = 0;
        for (const ADterm* t = first; t; t = t->next, ++j) {
            tab.pos[j] = t->d->p_bob;
            tab.end[j] = t->d->p_eos;
            tab.coef[j] = t->coef;
        }
        SpillingOutput o{outBegin, nullptr, false};
        out = fewTreeMerge(tgt, o, tab, k, ws.statLo, ws);
    } else {
        ADtreeInput* inputs = ws.treeInput.p_bob;
        ADtreeNode* nodes = ws.treeNode.p_bob;
        std::size_t j = 0;
        for (const ADterm* t = first; t; t = t->next, ++j) {
            ADtreeInput& in = inputs[4 + j];
            in.coef = t->coef;
            in.pos = t->d->p_bob;
            in.end = t->d->p_eos;
            ADtreeNode& leaf = nodes[k + j];
            if (in.pos == in.end) {
                leaf.state = 0;
            } else {
                leaf.state = static_cast<std::int32_t>(4 + j);
                loadLeaf(leaf, in);
            }
        }
        for (std::size_t p = k - 1; p >= 1; --p) combineNode(nodes, p);

        const ADtreeNode& root = nodes[1];
        while (root.state != 0) {
            out->block = root.block;
            std::memcpy(out->v, root.v, sizeof out->v);
            ++out;
            mergeTreeStep(nodes, inputs, 1);
        }
    }
    const std::size_t n = static_cast<std::size_t>(out - outBegin);
    if (direct) {
        tgt.setSize(n);
    } else {
        ws.merge.setSize(n);
        tgt.copyFrom(ws.merge.p_bob, n);
    }
}

template <class Tgt>
void combineInto(Tgt& tgt, const ADterm* first, ADworkspace& ws)
{
    const ADterm* second = first->next;
    if (!second->next) {
        pairwiseInto(tgt, first->coef, *first->d, second->coef, *second->d, ws);
        return;
    }
    if (ws.forcedPath != ADcombinePath::denseAccumulator && fewBlocksInto(tgt, first, ws)) return;
    if (fewTermsInto(tgt, first, ws)) return;
    bool tree = ws.statSpan > ADworkspace::denseFactor * ws.statEntries;
    if (ws.forcedPath == ADcombinePath::dense || ws.forcedPath == ADcombinePath::denseAccumulator) tree = false;
    else if (ws.forcedPath == ADcombinePath::tree) tree = true;
    if (tree) treeInto(tgt, first, ws);
    else denseInto(tgt, first, ws);
}

// out = in, read and written as the block index and then the values, the
// widths and offsets the evaluations store their results with, so that an
// entry copied right after it was written can be forwarded from those stores
// (a whole-entry copy reads it in pieces that straddle them).
inline void copyEntry(ADentry& out, const ADentry& in)
{
    out.block = in.block;
    out.v[0] = in.v[0];
    out.v[1] = in.v[1];
    out.v[2] = in.v[2];
    out.v[3] = in.v[3];
}

// out = f*in (Scale) or out = in.
template <bool Scale>
inline void putEntry(ADentry& out, const ADentry& in, double f)
{
    if constexpr (Scale) scaleEntry(out, in, f);
    else copyEntry(out, in);
}

// out = f*w + t (Scale) or out = w + t, slot by slot; out may be t.
template <bool Scale>
inline void sumEntry(ADentry& out, const ADentry& w, const ADentry& t, double f)
{
    out.block = t.block;
    for (int s = 0; s < 4; ++s) {
        if constexpr (Scale) out.v[s] = w.v[s] * f + t.v[s];
        else out.v[s] = w.v[s] + t.v[s];
    }
}

// Merges [w, ze) into y's entries from p on, in place, from the back: counts
// the blocks the two ranges share, then writes every entry once at its final
// position. Entries before p stay where they are. y has room for all.
template <bool Scale>
[[gnu::noinline]] void mergeTailInPlace(ADderivatives& y, double f, ADentry* p, const ADentry* w,
                                        const ADentry* ze)
{
    ADentry* ye = y.p_eos;
    std::size_t shared = 0;
    {
        const ADentry* t = p;
        const ADentry* u = w;
        while (t != ye && u != ze) {
            if (t->block < u->block) ++t;
            else if (u->block < t->block) ++u;
            else {
                ++shared;
                ++t;
                ++u;
            }
        }
    }
    const std::size_t newSize = y.size() + static_cast<std::size_t>(ze - w) - shared;
    ADentry* out = y.p_bob + newSize;
    const ADentry* t = ye;
    const ADentry* u = ze;
    while (u != w) {
        const ADentry* ul = u - 1;
        if (t != p && t[-1].block > ul->block) {
            --t;
            --out;
            if (out != t) *out = *t;
        } else if (t != p && t[-1].block == ul->block) {
            --t;
            --out;
            sumEntry<Scale>(*out, *ul, *t, f);
            --u;
        } else {
            --out;
            putEntry<Scale>(*out, *ul, f);
            --u;
        }
    }
    // What is left of the tail is already in place (out == t).
    y.setSize(newSize);
}

// The block of z at w is missing inside y, before p's block. Common case:
// a run of z's blocks goes in before p, and every later block of z is either
// one of y's tail [p, end) or beyond its last block. Then every tail entry
// moves up by the run's length: from the back, the blocks beyond the tail are
// written, then the tail entries at their new places (summed with z where z
// has their block), then the run in front. A later block of z missing inside
// the tail sends the rest to the general in-place merge.
template <bool Scale>
[[gnu::noinline]] void insertBeforeTail(ADderivatives& y, double f, ADentry* p, const ADentry* w,
                                        const ADentry* ze)
{
    ADentry* const ye = y.p_eos;
    const ADentry* u = w;
    do ++u;
    while (u != ze && u->block < p->block);
    // [w, u): the run. Check the rest: blocks of the tail until one lies
    // beyond the tail's last block.
    const std::uint64_t last = ye[-1].block;
    const ADentry* a = u;
    for (const ADentry* t = p; a != ze && a->block <= last; ++a, ++t) {
        while (t->block < a->block) ++t;
        if (t->block != a->block) {
            mergeTailInPlace<Scale>(y, f, p, w, ze);
            return;
        }
    }
    // [u, a): blocks of the tail; [a, ze): beyond it.
    ADentry* out = ye + (u - w) + (ze - a);
    y.p_eos = out;
    for (const ADentry* b = ze; b != a;) {
        --b;
        --out;
        putEntry<Scale>(*out, *b, f);
    }
    ADentry* t = ye;
    while (t != p) {
        --t;
        --out;
        if (a != u && a[-1].block == t->block) {
            --a;
            sumEntry<Scale>(*out, *a, *t, f);
        } else {
            copyEntry(*out, *t);
        }
    }
    for (; w != u; ++w, ++t) putEntry<Scale>(*t, *w, f);
}

// y += f*z (Scale) or y += z into a y with room for size(y) + nz entries.
// Blocks of z beyond y's last block are appended. Before that, each block of
// z that y already holds is summed where it is; the first block of z that is
// missing inside y hands the rest to the in-place merge.
template <bool Scale>
inline void addWithRoom(ADderivatives& y, double f, const ADentry* z, std::size_t nz)
{
    ADentry* p = y.p_bob;
    ADentry* const ye = y.p_eos;
    const ADentry* const ze = z + nz;
    if (p != ye) {
        const std::uint64_t last = ye[-1].block;
        while (z->block <= last) {
            // y's last block is not below z's: the walk stops inside y.
            while (p->block < z->block) ++p;
            if (p->block != z->block) {
                insertBeforeTail<Scale>(y, f, p, z, ze);
                return;
            }
            sumEntry<Scale>(*p, *z, *p, f);
            if (++z == ze) return;
            ++p;
        }
        p = ye;
    }
    for (; z != ze; ++z, ++p) putEntry<Scale>(*p, *z, f);
    y.p_eos = p;
}

// y += f*z (Scale) or y += z, z given as an entry range that is not y's.
template <bool Scale>
void addInPlace(ADderivatives& y, double f, const ADentry* z, std::size_t nz, ADworkspace& ws)
{
    if (nz == 0) return;
    // Growth in line: moving it out of line (no registers saved on the way
    // when there is room) measured faster on grids that fit in cache but
    // 10-25 % slower in the full flux assembly on a large grid.
    y.reserveKeep(y.size() + nz);
    addWithRoom<Scale>(y, f, z, nz);
}

// y += f*z (Scale) or y += z for a whole derivative vector z, which may be
// y itself (every block of y then becomes y*f + y, or y + y). Inlined into
// the operators and compound assignments of this file, so that they make no
// call through the exported functions.
template <bool Scale>
[[gnu::always_inline]] inline void sumScalarInPlace(ADderivatives& y, double f, const ADderivatives& z)
{
    if (&y == &z) {
        for (ADentry* e = y.p_bob; e != y.p_eos; ++e)
            for (int s = 0; s < 4; ++s) {
                if constexpr (Scale) e->v[s] = e->v[s] * f + e->v[s];
                else e->v[s] = e->v[s] + e->v[s];
            }
        return;
    }
    addInPlace<Scale>(y, f, z.p_bob, z.size(), adWorkspace);
}

// Evaluates a term list of two or more terms into the workspace's
// evaluation vector.
void evaluateToScratch(const ADterm* first, ADworkspace& ws) { combineInto(ws.evaluation, first, ws); }

template <class E>
void compoundAssign(ADscalar& x, const ADterm* first, double sign)
{
    if (!first) return;
    ADworkspace& ws = adWorkspace;
    if (!first->next) {
        sumScalarInPlace<true>(x.derivatives, sign * first->coef, *first->d);
    } else {
        evaluateToScratch(first, ws);
        if (sign > 0) addInPlace<false>(x.derivatives, 1.0, ws.evaluation.p_bob, ws.evaluation.size(), ws);
        else addInPlace<true>(x.derivatives, -1.0, ws.evaluation.p_bob, ws.evaluation.size(), ws);
    }
    adReleaseArena();
}

}  // namespace

// ---------------------------------------------------------------------------

void adScaledCopy(ADderivatives& target, double f, const ADderivatives& v)
{
    scaledCopyInto(target, f, v.p_bob, v.size());
}

void adCombineBlockSparse(ADderivatives& target, double f, const ADderivatives& u, double g,
                          const ADderivatives& w)
{
    pairwiseInto(target, f, u, g, w, adWorkspace);
}

void adCombineTerms(ADderivatives& target, const ADterm* first) { combineInto(target, first, adWorkspace); }

void adTermListStats(const ADterm* first) { termStats(first, adWorkspace); }

void adAccumulateDense(ADderivatives& target, const ADterm* first)
{
    ADworkspace& ws = adWorkspace;
    termStats(first, ws);
    denseInto(target, first, ws);
}

void adMergeTerms(ADderivatives& target, const ADterm* first)
{
    ADworkspace& ws = adWorkspace;
    termStats(first, ws);
    treeInto(target, first, ws);
}

void adAddScaledInPlace(ADderivatives& y, double f, const ADderivatives& z) { sumScalarInPlace<true>(y, f, z); }

void adAddInPlace(ADderivatives& y, const ADderivatives& z) { sumScalarInPlace<false>(y, 1.0, z); }

void adAssignExpr(ADscalar& x, ADexpression&& e)
{
    x.value = e.value;
    if (!e.first) {
        x.derivatives.clear();
        return;
    }
    if (!e.first->next) scaledCopyInto(x.derivatives, e.first->coef, e.first->d->p_bob, e.first->d->size());
    else combineInto(x.derivatives, e.first, adWorkspace);
    adReleaseArena();
}

void adAssignTerm(ADscalar& x, ADtermExpression&& e)
{
    x.value = e.value;
    if (!e.term) {
        x.derivatives.clear();
        return;
    }
    scaledCopyInto(x.derivatives, e.term->coef, e.term->d->p_bob, e.term->d->size());
    adReleaseArena();
}

void adAddAssignExpr(ADscalar& x, ADexpression&& e)
{
    x.value += e.value;
    compoundAssign<ADexpression>(x, e.first, 1.0);
}

void adSubAssignExpr(ADscalar& x, ADexpression&& e)
{
    x.value -= e.value;
    compoundAssign<ADexpression>(x, e.first, -1.0);
}

std::int64_t adGatherDenseColumns(ADderivatives& target, const int* indices, const double* values,
                                  std::size_t count)
{
    target.clear();
    std::int64_t last = -1;
    for (std::size_t k = 0; k < count; ++k) {
        const int i = indices[k];
        if (i < 0) continue;
        const std::int64_t b = static_cast<std::int64_t>(static_cast<std::uint64_t>(i) >> 2);
        if (b != last) {
            ADentry e{};
            e.block = static_cast<std::uint64_t>(b);
            target.push_back(e);
            last = b;
        }
        target.back().v[i - 4 * b] = values[k];
    }
    return last;
}

std::int64_t adGatherDenseColumns(ADderivatives& target, const std::vector<int>& indices,
                                  const std::vector<double>& values)
{
    // One value per index: a shorter value list would be read past its end.
    OVRIX_CHECK(values.size() >= indices.size());
    return adGatherDenseColumns(target, indices.data(), values.data(), indices.size());
}

// ---- ADscalar members that evaluate expressions ---------------------------

ADscalar::ADscalar(ADexpression&& e) : value(e.value)
{
    if (!e.first) return;
    if (!e.first->next) scaledCopyInto(derivatives, e.first->coef, e.first->d->p_bob, e.first->d->size());
    else combineInto(derivatives, e.first, adWorkspace);
}

ADscalar::ADscalar(ADtermExpression&& e) : value(e.value)
{
    if (e.term) scaledCopyInto(derivatives, e.term->coef, e.term->d->p_bob, e.term->d->size());
}

ADscalar& ADscalar::operator=(ADexpression&& e)
{
    adAssignExpr(*this, std::move(e));
    return *this;
}

ADscalar& ADscalar::operator=(ADtermExpression&& e)
{
    adAssignTerm(*this, std::move(e));
    return *this;
}

ADscalar& ADscalar::operator+=(ADexpression&& e)
{
    adAddAssignExpr(*this, std::move(e));
    return *this;
}

ADscalar& ADscalar::operator-=(ADexpression&& e)
{
    adSubAssignExpr(*this, std::move(e));
    return *this;
}

ADscalar& ADscalar::operator+=(ADtermExpression&& e)
{
    value += e.value;
    if (e.term) {
        sumScalarInPlace<true>(derivatives, e.term->coef, *e.term->d);
        adReleaseArena();
    }
    return *this;
}

ADscalar& ADscalar::operator-=(ADtermExpression&& e)
{
    value -= e.value;
    if (e.term) {
        sumScalarInPlace<true>(derivatives, -e.term->coef, *e.term->d);
        adReleaseArena();
    }
    return *this;
}

ADscalar& ADscalar::operator+=(const ADscalar& o)
{
    value += o.value;
    sumScalarInPlace<false>(derivatives, 1.0, o.derivatives);
    return *this;
}

ADscalar& ADscalar::operator-=(const ADscalar& o)
{
    value -= o.value;
    sumScalarInPlace<true>(derivatives, -1.0, o.derivatives);
    return *this;
}

}  // namespace ovrix
