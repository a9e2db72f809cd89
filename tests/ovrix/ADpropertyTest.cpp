// Random expression trees over every operator and operand shape, evaluated
// by each evaluation path and compared with a plain gradient reference (a
// map from unknown to partial derivative, propagated by the chain rule) and
// with central finite differences. The same trees evaluated on four OpenMP
// threads give bit-identical results.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "ovrix/AD.h"

using namespace ovrix;

namespace {

// Builds random expression trees and checks the derivatives that the ovrix operators give for
// them. Generator draws a Plan, a flat node array plus the leaf scalars it refers to, and the same
// Plan is then read by three evaluators: evalAD through the ovrix operators, evalRef through a map
// of partial derivatives, and evalValue on plain doubles for difference quotients. The node values
// stored while drawing steer the choice of operation away from domain edges. evaluate() turns a
// Plan into one scalar by assignment, construction or compound assignment, and PathGuard selects
// the combine path around it. The tests compare these results with the reference, with
// differences, and bit for bit between paths and between thread counts.
enum class Op {
    Leaf, Add, Sub, Mul, Div,
    AddK, KAdd, SubK, KSub, MulK, KMul, DivK, KDiv, Neg,
    Exp, Log, Sqrt, Cbrt, Acos, Cos, Abs, PowR, PowI
};

// Children are indices into Plan::nodes and are added before their parent, so they are smaller
// than the parent's own index. A unary node uses a and leaves b at -1; a leaf node has neither and
// uses leaf, an index into Plan::leaves.
struct Node
{
    Op op;
    int a = -1, b = -1;  // children
    int leaf = -1;
    // Constant operand of the K forms and exponent of PowR. The integer exponent of PowI is n.
    // Other operations ignore both.
    double k = 0.0;
    int n = 0;
    double value = 0.0;  // unperturbed value, used to keep within domains
};

// A scalar at the bottom of a tree, with its partial derivatives given directly. An empty grad
// makes it a constant.
struct Leaf
{
    double base;
    std::vector<std::pair<std::uint64_t, double>> grad;  // ascending unknowns
};

struct Plan
{
    std::vector<Leaf> leaves;
    std::vector<Node> nodes;
    int root = -1;
    // Counts leaf nodes that have a gradient, so a leaf referred to twice counts twice. It is used
    // only in the trace message of a failing tree.
    std::size_t terms = 0;
};

// ---- plain evaluation -----------------------------------------------------

double applyValue(const Node& nd, double x, double y)
{
    // A unary operation ignores y, and callers pass 0.0 for it.
    switch (nd.op) {
    case Op::Add: return x + y;
    case Op::Sub: return x - y;
    case Op::Mul: return x * y;
    case Op::Div: return x / y;
    case Op::AddK: return x + nd.k;
    case Op::KAdd: return nd.k + x;
    case Op::SubK: return x - nd.k;
    case Op::KSub: return nd.k - x;
    case Op::MulK: case Op::KMul: return x * nd.k;
    // Multiplies by the reciprocal, which may differ from x / k in the last bit. The value check
    // in expectMatches has a tolerance that covers this.
    case Op::DivK: return x * (1.0 / nd.k);
    case Op::KDiv: return nd.k / x;
    case Op::Neg: return -x;
    case Op::Exp: return std::exp(x);
    case Op::Log: return std::log(x);
    case Op::Sqrt: return std::sqrt(x);
    case Op::Cbrt: return cubeRoot(x);
    case Op::Acos: return std::acos(x);
    case Op::Cos: return std::cos(x);
    case Op::Abs: return std::fabs(x);
    case Op::PowR: return std::pow(x, nd.k);
    case Op::PowI: return std::pow(x, nd.n);
    // evalValue and evalRef deal with leaves before they get here, so this case only completes the
    // switch.
    case Op::Leaf: break;
    }
    return 0.0;
}

// Derivative of a unary operation at x.
double unaryDerivative(const Node& nd, double x)
{
    // The default covers Leaf and the binary operations, which evalRef handles before it calls
    // this function.
    switch (nd.op) {
    case Op::AddK: case Op::KAdd: case Op::SubK: return 1.0;
    case Op::KSub: case Op::Neg: return -1.0;
    case Op::MulK: case Op::KMul: return nd.k;
    case Op::DivK: return 1.0 / nd.k;
    // With k = 4 and x = 2 the quotient is 2 and its derivative is -4 / 4 = -1.
    case Op::KDiv: return -nd.k / (x * x);
    case Op::Exp: return std::exp(x);
    case Op::Log: return 1.0 / x;
    case Op::Sqrt: return 0.5 / std::sqrt(x);
    // The cube root enters squared, so the result is positive for negative x too: x = 8 and x = -8
    // both give 1 / (3 * 2 * 2) = 1/12. It is infinite at 0, which Generator::unary avoids by
    // offering Cbrt only for |x| > 0.1.
    case Op::Cbrt: return 1.0 / (3.0 * std::cbrt(x) * std::cbrt(x));
    case Op::Acos: return -1.0 / std::sqrt(1.0 - x * x);
    case Op::Cos: return -std::sin(x);
    // The derivative has a jump at 0. Abs is offered only for |x| > 0.1, so the choice made here
    // for x = 0 does not matter.
    case Op::Abs: return x > 0 ? 1.0 : -1.0;
    case Op::PowR: return nd.k * std::pow(x, nd.k - 1.0);
    case Op::PowI: return nd.n * std::pow(x, nd.n - 1);
    default: return 0.0;
    }
}

// Also tells whether nd.b is a valid index. Evaluators must ask before they follow it.
bool isBinary(Op op) { return op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div; }

// Recomputes the subtree at node i from the given leaf values instead of using Node::value, so
// that a tree can be evaluated again with shifted leaves. leafValues is indexed like Plan::leaves.
double evalValue(const Plan& p, int i, const std::vector<double>& leafValues)
{
    const Node& nd = p.nodes[i];
    if (nd.op == Op::Leaf) return leafValues[nd.leaf];
    const double x = evalValue(p, nd.a, leafValues);
    const double y = isBinary(nd.op) ? evalValue(p, nd.b, leafValues) : 0.0;
    return applyValue(nd, x, y);
}

// ---- reference gradient ---------------------------------------------------

struct Ref
{
    // g has a key for each unknown that occurs in a leaf below, even if its partial derivatives
    // cancel to 0. A missing key therefore means that no leaf depends on the unknown, and
    // expectMatches relies on that distinction.
    double v = 0.0;
    std::map<std::uint64_t, double> g;
};

// Chain rule for two operands: the gradient is fa * a.g + fb * b.g over the union of their keys.
// An absent key starts at 0, so an unknown found in both operands gets both contributions. The
// tests also use it with factors 1 and -1 to form the expected results of += and -=.
Ref combine(const Ref& a, double fa, const Ref& b, double fb, double v)
{
    Ref r;
    r.v = v;
    for (auto [u, d] : a.g) r.g[u] += fa * d;
    for (auto [u, d] : b.g) r.g[u] += fb * d;
    return r;
}

// Works bottom up by recursion and returns a full gradient map per node. No expression is kept for
// later, so nothing here depends on how ovrix combines its terms.
Ref evalRef(const Plan& p, int i)
{
    const Node& nd = p.nodes[i];
    if (nd.op == Op::Leaf) {
        Ref r;
        r.v = p.leaves[nd.leaf].base;
        for (auto [u, d] : p.leaves[nd.leaf].grad) r.g[u] += d;
        return r;
    }
    Ref x = evalRef(p, nd.a);
    if (isBinary(nd.op)) {
        Ref y = evalRef(p, nd.b);
        const double v = applyValue(nd, x.v, y.v);
        switch (nd.op) {
        case Op::Add: return combine(x, 1, y, 1, v);
        case Op::Sub: return combine(x, 1, y, -1, v);
        case Op::Mul: return combine(x, y.v, y, x.v, v);
        // Quotient rule: for 6 / 3 the numerator's gradient is scaled by 1/3 and the denominator's
        // by -6 / 9 = -2/3.
        default: return combine(x, 1.0 / y.v, y, -x.v / (y.v * y.v), v);
        }
    }
    const double f = unaryDerivative(nd, x.v);
    Ref r;
    r.v = applyValue(nd, x.v, 0.0);
    for (auto [u, d] : x.g) r.g[u] = f * d;
    return r;
}

// ---- plan generation ------------------------------------------------------

struct Generator
{
    // Every random choice draws from this one engine, so a plan depends on the order of the draws.
    // Adding, removing or reordering a draw changes the trees of existing seeds. The standard
    // distributions may also give other numbers with another standard library.
    std::mt19937_64 rng;
    // Number of blocks of four unknowns to draw from, numbered from 0. It must be at least 1,
    // because the upper bound of the draw is blockRange - 1.
    std::uint64_t blockRange;
    Plan plan;

    double uni(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    // Both bounds are included, so pick(0, 9) < 2 holds in two of ten cases.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // Returns the index of the new node. Callers keep indices rather than references, since
    // push_back may move the nodes.
    int add(Node nd)
    {
        plan.nodes.push_back(nd);
        return static_cast<int>(plan.nodes.size()) - 1;
    }

    int makeLeaf()
    {
        int li;
        // The first leaf is new in any case, since there is nothing to refer to yet. Later, two in
        // ten repeat an existing scalar, which puts the same derivative vector into several terms
        // of one expression.
        if (!plan.leaves.empty() && pick(0, 9) < 2) {
            li = pick(0, static_cast<int>(plan.leaves.size()) - 1);  // same scalar again
        } else {
            Leaf lf;
            // Magnitudes from 0.5 to 1.5 keep leaves away from 0, and one in five is negative.
            lf.base = uni(0.5, 1.5) * (pick(0, 4) == 0 ? -1.0 : 1.0);
            if (pick(0, 9) != 0) {  // 10% constants
                // The map sorts the unknowns and merges repeats, as makeLeafScalars needs them
                // ascending and distinct. The same block or slot may be drawn twice, and then the
                // later value replaces the earlier one. A leaf ends up with 1 to 12 unknowns.
                std::map<std::uint64_t, double> g;
                const int nb = pick(1, 3);
                for (int b = 0; b < nb; ++b) {
                    const std::uint64_t blk = std::uniform_int_distribution<std::uint64_t>(0, blockRange - 1)(rng);
                    const int ns = pick(1, 4);
                    // The right side of an assignment is evaluated first since C++17, so the value
                    // is drawn before the slot.
                    for (int s = 0; s < ns; ++s) g[4 * blk + pick(0, 3)] = uni(-2, 2);
                }
                lf.grad.assign(g.begin(), g.end());
            }
            plan.leaves.push_back(lf);
            li = static_cast<int>(plan.leaves.size()) - 1;
        }
        if (!plan.leaves[li].grad.empty()) ++plan.terms;
        Node nd;
        nd.op = Op::Leaf;
        nd.leaf = li;
        nd.value = plan.leaves[li].base;
        return add(nd);
    }

    // Wraps node c in a random unary operation whose domain contains the node's value with some
    // margin. The margin also leaves room for the small shifts of the finite difference test.
    int unary(int c)
    {
        const double x = plan.nodes[c].value;
        // These operations are allowed for any x; the limits on the power are set below through
        // nd.n.
        std::vector<Op> ok{Op::AddK, Op::KAdd, Op::SubK, Op::KSub, Op::MulK, Op::KMul, Op::DivK, Op::Neg, Op::Cos, Op::PowI};
        // Bounds the result by e^4, about 55, which build() then scales back.
        if (std::fabs(x) < 4) ok.push_back(Op::Exp);
        if (x > 0.1) {
            ok.push_back(Op::Log);
            ok.push_back(Op::Sqrt);
            ok.push_back(Op::PowR);
        }
        if (std::fabs(x) > 0.1) {
            ok.push_back(Op::Cbrt);
            ok.push_back(Op::Abs);
            ok.push_back(Op::KDiv);
        }
        if (std::fabs(x) < 0.9) ok.push_back(Op::Acos);
        Node nd;
        nd.op = ok[pick(0, static_cast<int>(ok.size()) - 1)];
        nd.a = c;
        // The magnitude is at least 0.5, so DivK does not divide by 0. k and n are drawn for every
        // operation, whether it uses them or not.
        nd.k = uni(0.5, 2.0) * (pick(0, 1) ? 1 : -1);
        if (nd.op == Op::PowR) nd.k = uni(-1.5, 3.0);
        // Negative powers need |x| > 0.2, which limits the result to 1 / 0.04 = 25.
        nd.n = std::fabs(x) > 0.2 ? pick(-2, 4) : pick(0, 4);
        nd.value = applyValue(nd, x, 0.0);
        return add(nd);
    }

    // Returns the root of a subtree with exactly the given number of leaves, which must be at
    // least 1. The split l lies between 1 and leaves - 1, so neither side is empty and the
    // recursion ends at single leaves.
    int build(int leaves)
    {
        int c;
        if (leaves == 1) {
            c = makeLeaf();
        } else {
            const int l = pick(1, leaves - 1);
            // The two sides are built in separate statements because both draw from rng. As
            // arguments of one call their order would be unspecified, and with it the tree of a
            // seed.
            const int a = build(l);
            const int b = build(leaves - l);
            Node nd;
            nd.a = a;
            nd.b = b;
            const double y = plan.nodes[b].value;
            // Division is a candidate only if the right side is clear of 0.
            const int r = pick(0, std::fabs(y) > 0.2 ? 3 : 2);
            nd.op = r == 0 ? Op::Add : r == 1 ? Op::Sub : r == 2 ? Op::Mul : Op::Div;
            nd.value = applyValue(nd, plan.nodes[a].value, y);
            c = add(nd);
        }
        if (pick(0, 9) < 3) c = unary(c);
        // Keep magnitudes near 1 so that long trees stay finite.
        const double v = plan.nodes[c].value;
        // One extra node brings the value to 1 or -1: v = -20 is multiplied by 1/20 or divided by
        // 20 and gives -1. A value of exactly 0 cannot be scaled and is left alone.
        if (std::fabs(v) > 8.0 || (std::fabs(v) < 0.125 && v != 0.0)) {
            Node nd;
            nd.op = pick(0, 1) ? Op::MulK : Op::DivK;
            nd.k = nd.op == Op::MulK ? 1.0 / std::fabs(v) : std::fabs(v);
            nd.a = c;
            nd.value = applyValue(nd, v, 0.0);
            c = add(nd);
        }
        return c;
    }
};

Plan makePlan(std::uint64_t seed, int leaves, std::uint64_t blockRange)
{
    Generator g{std::mt19937_64(seed), blockRange, {}};
    g.plan.root = g.build(leaves);
    // A member of a local object is not moved implicitly on return, so without std::move the
    // vectors would be copied.
    return std::move(g.plan);
}

// ---- AD evaluation --------------------------------------------------------

using Operand = std::variant<const ADscalar*, ADtermExpression, ADexpression>;

// These overloads turn what the variant holds into what an operator accepts: a scalar as a const
// reference, an expression as a temporary moved out of the variant. An expression operand is spent
// afterwards, so evalAD calls deref once per operand.
const ADscalar& deref(const ADscalar* p) { return *p; }
ADtermExpression deref(ADtermExpression& t) { return std::move(t); }
ADexpression deref(ADexpression& e) { return std::move(e); }

// An operand handed on as it came: a scalar by reference, an expression as
// the temporary it must be.
#define FWD(v) static_cast<decltype(v)&&>(v)

// Calls f with whichever of the three operand shapes x holds. f is instantiated for all three, and
// its results may differ in type, so they are wrapped in Operand again.
template <class F>
Operand unaryAD(Operand& x, F f)
{
    return std::visit([&](auto& v) -> Operand { return f(deref(v)); }, x);
}

// Builds the ovrix expression for node i without evaluating it into a scalar. A leaf yields a
// pointer into leaves, so that vector must stay alive and unchanged until the result has been
// consumed.
Operand evalAD(const Plan& p, int i, const std::vector<ADscalar>& leaves)
{
    const Node& nd = p.nodes[i];
    if (nd.op == Op::Leaf) return &leaves[nd.leaf];
    Operand x = evalAD(p, nd.a, leaves);
    if (isBinary(nd.op)) {
        Operand y = evalAD(p, nd.b, leaves);
        // Visiting both variants together instantiates every operator for all nine pairs of
        // operand shapes. The trees decide at run time which pairs occur.
        return std::visit(
            [&](auto& u, auto& w) -> Operand {
                switch (nd.op) {
                case Op::Add: return deref(u) + deref(w);
                case Op::Sub: return deref(u) - deref(w);
                case Op::Mul: return deref(u) * deref(w);
                default: return deref(u) / deref(w);
                }
            },
            x, y);
    }
    const double k = nd.k;
    switch (nd.op) {
    case Op::AddK: return unaryAD(x, [&](auto&& v) -> Operand { return FWD(v) + k; });
    case Op::KAdd: return unaryAD(x, [&](auto&& v) -> Operand { return k + FWD(v); });
    case Op::SubK: return unaryAD(x, [&](auto&& v) -> Operand { return FWD(v) - k; });
    case Op::KSub: return unaryAD(x, [&](auto&& v) -> Operand { return k - FWD(v); });
    case Op::MulK: return unaryAD(x, [&](auto&& v) -> Operand { return FWD(v) * k; });
    case Op::KMul: return unaryAD(x, [&](auto&& v) -> Operand { return k * FWD(v); });
    case Op::DivK: return unaryAD(x, [&](auto&& v) -> Operand { return FWD(v) / k; });
    case Op::KDiv: return unaryAD(x, [&](auto&& v) -> Operand { return k / FWD(v); });
    case Op::Neg: return unaryAD(x, [&](auto&& v) -> Operand { return -FWD(v); });
    case Op::Exp: return unaryAD(x, [&](auto&& v) -> Operand { return exp(FWD(v)); });
    case Op::Log: return unaryAD(x, [&](auto&& v) -> Operand { return log(FWD(v)); });
    case Op::Sqrt: return unaryAD(x, [&](auto&& v) -> Operand { return sqrt(FWD(v)); });
    case Op::Cbrt: return unaryAD(x, [&](auto&& v) -> Operand { return cubeRoot(FWD(v)); });
    case Op::Acos: return unaryAD(x, [&](auto&& v) -> Operand { return acos(FWD(v)); });
    case Op::Cos: return unaryAD(x, [&](auto&& v) -> Operand { return cos(FWD(v)); });
    case Op::Abs: return unaryAD(x, [&](auto&& v) -> Operand { return abs(FWD(v)); });
    case Op::PowR: return unaryAD(x, [&](auto&& v) -> Operand { return pow(FWD(v), k); });
    case Op::PowI: return unaryAD(x, [&](auto&& v) -> Operand { return pow(FWD(v), nd.n); });
    // Leaves and binary operations have returned above, so this is not reached for a generated
    // node.
    default: return x;
    }
}

std::vector<ADscalar> makeLeafScalars(const Plan& p)
{
    std::vector<ADscalar> out;
    out.reserve(p.leaves.size());
    for (const Leaf& lf : p.leaves) {
        ADscalar s(lf.base);
        for (auto [u, d] : lf.grad) {
            // Unknown u lies in block u / 4, slot u % 4. Comparing with the last block is enough
            // because the unknowns ascend: 5, 7 and 12 give block 1 with slots 1 and 3 set, then
            // block 3 with slot 0 set.
            if (s.derivatives.empty() || s.derivatives.back().block != u / 4) s.derivatives.push_back(ADentry{u / 4, {0, 0, 0, 0}});
            s.derivatives.back().v[u % 4] = d;
        }
        out.push_back(s);
    }
    return out;
}

// The ways in which evaluate() hands the finished expression to a scalar.
enum class Mode { Assign, Construct, AddAssign, SubAssign };

// The starting target of the compound modes: a scalar with a few blocks.
ADscalar startTarget(std::uint64_t blockRange)
{
    ADscalar t(0.75, 4);
    // The lower bound of 1 keeps the loop from standing still for ranges below 3. A range of 8
    // gives step 2 and blocks 1, 3, 5 and 7; no range gives more than the four blocks reserved
    // above.
    const std::uint64_t step = std::max<std::uint64_t>(1, blockRange / 3);
    for (std::uint64_t b = 1; b < blockRange; b += step) t.derivatives.push_back(ADentry{b, {0.5, -1.0, 0.25, 2.0}});
    return t;
}

Ref startRef(std::uint64_t blockRange)
{
    // Expands startTarget() itself, so the expected start of the compound modes cannot drift from
    // the real one.
    Ref r;
    ADscalar t = startTarget(blockRange);
    r.v = t.value;
    for (const ADentry& e : t.derivatives)
        for (int s = 0; s < 4; ++s) r.g[4 * e.block + s] += e.v[s];
    return r;
}

// Builds the expression, consumes it into a scalar and then releases the arena. The release has to
// stay behind the visit, and root must not be used after it.
ADscalar evaluate(const Plan& p, const std::vector<ADscalar>& leaves, Mode mode, std::uint64_t blockRange)
{
    Operand root = evalAD(p, p.root, leaves);
    ADscalar target = startTarget(blockRange);
    std::visit(
        [&](auto& v) {
            switch (mode) {
            // The target already holds derivatives here, so this also shows that assignment
            // discards the old entries.
            case Mode::Assign: target = deref(v); break;
            case Mode::Construct: {
                ADscalar c(deref(v));
                target = c;
                break;
            }
            case Mode::AddAssign: target += deref(v); break;
            case Mode::SubAssign: target -= deref(v); break;
            }
        },
        root);
    adReleaseArena();
    return target;
}

// AD result against the reference: ascending blocks, every partial
// derivative equal within rounding.
void expectMatches(const ADscalar& x, const Ref& ref, const char* what)
{
    SCOPED_TRACE(what);
    double scale = 1.0;
    // The tolerance follows the largest partial derivative, because small ones may be left over
    // from cancelling large ones. A largest value of 500 allows an error of 5e-8 everywhere.
    for (auto [u, d] : ref.g) scale = std::max(scale, std::fabs(d));
    EXPECT_NEAR(x.value, ref.v, 1e-12 * std::max(1.0, std::fabs(ref.v)));
    // A failed ASSERT leaves only this function, so the caller goes on with its next mode or path.
    for (std::size_t i = 1; i < x.derivatives.size(); ++i) ASSERT_LT(x.derivatives[i - 1].block, x.derivatives[i].block);
    for (auto [u, d] : ref.g) ASSERT_NEAR(x.derivative(u), d, 1e-10 * scale) << "unknown " << u;
    for (const ADentry& e : x.derivatives)
        for (int s = 0; s < 4; ++s) {
            // A block stores four slots although the leaves may use fewer. Slots without a
            // reference entry have received nothing but products with 0, so they are compared
            // exactly.
            const auto it = ref.g.find(4 * e.block + s);
            if (it == ref.g.end()) {
                ASSERT_EQ(e.v[s], 0.0) << "unknown " << 4 * e.block + s;
            }
        }
}

// Forces a combine path for one scope. The destructor goes back to automatic, not to the path set
// before, so guards must not be nested.
struct PathGuard
{
    explicit PathGuard(ADcombinePath p) { ADworkspace::forceCombinePath(p); }
    ~PathGuard() { ADworkspace::forceCombinePath(ADcombinePath::automatic); }
};

struct Shape
{
    int leaves;
    std::uint64_t blockRange;
};

// Term counts 1 to 600; dense ranges (few blocks for the entries) and
// sparse ranges (span far above 13 times the entries).
const Shape shapes[] = {{1, 4},     {2, 3},      {3, 4},       {3, 1000000}, {5, 6},
                        {8, 50},    {12, 100000}, {40, 30},     {40, 1000000}, {120, 200},
                        {200, 5000}, {300, 1000000}, {600, 900}, {600, 2000000}};

}  // namespace

TEST(ADproperty, RandomTreesMatchReferenceOnEveryPath)
{
    ADworkspace::initializeThisThread();
    std::uint64_t seed = 1;
    int checked = 0;
    for (const Shape& sh : shapes) {
        // The seed advances with each repetition and across shapes, so the seed and shape in the
        // trace are enough to rebuild a failing tree.
        for (int rep = 0; rep < 6; ++rep, ++seed) {
            const Plan plan = makePlan(seed, sh.leaves, sh.blockRange);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " leaves " << sh.leaves << " range " << sh.blockRange
                                            << " terms " << plan.terms);
            const std::vector<ADscalar> leaves = makeLeafScalars(plan);
            const Ref ref = evalRef(plan, plan.root);
            const Ref start = startRef(sh.blockRange);
            for (ADcombinePath path : {ADcombinePath::automatic, ADcombinePath::dense, ADcombinePath::tree,
                                       ADcombinePath::denseAccumulator}) {
                PathGuard g(path);
                expectMatches(evaluate(plan, leaves, Mode::Assign, sh.blockRange), ref, "assign");
                expectMatches(evaluate(plan, leaves, Mode::Construct, sh.blockRange), ref, "construct");
                // The expected result is the start target plus the reference, joined over the
                // unknowns of both.
                expectMatches(evaluate(plan, leaves, Mode::AddAssign, sh.blockRange), combine(start, 1, ref, 1, start.v + ref.v),
                              "+=");
                expectMatches(evaluate(plan, leaves, Mode::SubAssign, sh.blockRange), combine(start, 1, ref, -1, start.v - ref.v),
                              "-=");
                ++checked;
            }
        }
    }
    // 14 shapes, 6 trees and 4 paths make 336 rounds. The count fails if a loop is cut short.
    EXPECT_EQ(checked, static_cast<int>(std::size(shapes)) * 6 * 4);
}

// Few-term dense evaluations scan the terms instead of clearing and
// scanning the accumulator; both give bit-identical entries.
TEST(ADproperty, DenseScanEqualsDenseAccumulator)
{
    std::uint64_t seed = 300;
    int compared = 0;
    for (int leaves : {3, 4, 5, 6, 8, 10}) {
        for (std::uint64_t range : {3u, 8u, 40u}) {
            for (int rep = 0; rep < 10; ++rep, ++seed) {
                const Plan plan = makePlan(seed, leaves, range);
                const std::vector<ADscalar> leafScalars = makeLeafScalars(plan);
                for (Mode mode : {Mode::Assign, Mode::Construct, Mode::AddAssign}) {
                    ADscalar a, b;
                    {
                        PathGuard g(ADcombinePath::dense);
                        a = evaluate(plan, leafScalars, mode, range);
                    }
                    {
                        PathGuard g(ADcombinePath::denseAccumulator);
                        b = evaluate(plan, leafScalars, mode, range);
                    }
                    // Comparing bytes is stricter than ==: it tells 0.0 from -0.0. The sizes are
                    // compared before the entries, since the length of the last comparison is
                    // taken from a alone.
                    ASSERT_EQ(std::memcmp(&a.value, &b.value, sizeof(double)), 0);
                    ASSERT_EQ(a.derivatives.size(), b.derivatives.size()) << seed;
                    ASSERT_EQ(std::memcmp(a.derivatives.p_bob, b.derivatives.p_bob, a.derivatives.size() * sizeof(ADentry)), 0)
                        << seed;
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 6 * 3 * 10 * 3);
}

// Checks the derivatives without using any derivative formula of this file: only applyValue is
// needed for the quotient.
TEST(ADproperty, RandomTreesMatchFiniteDifferences)
{
    std::uint64_t seed = 1000;
    for (const Shape& sh : shapes) {
        for (int rep = 0; rep < 3; ++rep, ++seed) {
            const Plan plan = makePlan(seed, sh.leaves, sh.blockRange);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " leaves " << sh.leaves);
            const std::vector<ADscalar> leaves = makeLeafScalars(plan);
            const ADscalar x = evaluate(plan, leaves, Mode::Assign, sh.blockRange);
            // a few unknowns that occur in the leaves
            std::vector<std::uint64_t> unknowns;
            for (const Leaf& lf : plan.leaves)
                if (!lf.grad.empty()) unknowns.push_back(lf.grad.front().first);
            std::sort(unknowns.begin(), unknowns.end());
            unknowns.erase(std::unique(unknowns.begin(), unknowns.end()), unknowns.end());
            // Probes at most seven unknowns per tree, as each costs two full evaluations: 7
            // unknowns give step 1 and are all taken, 10 give step 2 and five probes.
            for (std::size_t j = 0; j < unknowns.size(); j += std::max<std::size_t>(1, unknowns.size() / 4)) {
                const std::uint64_t u = unknowns[j];
                const double h = 1e-6;
                std::vector<double> up, dn;
                // Each leaf is treated as a linear function of u with slope d. Leaves that do not
                // depend on u keep their base value, and a leaf used several times in the tree
                // shifts in all places together.
                for (const Leaf& lf : plan.leaves) {
                    double d = 0;
                    for (auto [w, gd] : lf.grad)
                        if (w == u) d = gd;
                    up.push_back(lf.base + d * h);
                    dn.push_back(lf.base - d * h);
                }
                const double fd = (evalValue(plan, plan.root, up) - evalValue(plan, plan.root, dn)) / (2 * h);
                // Much looser than the reference check, because the quotient carries both
                // truncation error and the rounding of a difference of nearly equal values.
                EXPECT_NEAR(x.derivative(u), fd, 1e-4 * (1.0 + std::fabs(fd))) << "unknown " << u;
            }
        }
    }
}

// The same trees on four threads, each thread forcing every path in turn,
// give bit-identical values and derivatives to the single-thread run.
TEST(ADproperty, FourThreadsGiveTheSameResults)
{
    // Holds all inputs of one tree. Jobs are complete before the threads start and are only read
    // afterwards, so they can be shared.
    struct Job
    {
        Plan plan;
        std::vector<ADscalar> leaves;
        std::uint64_t range;
    };
    std::vector<Job> jobs;
    std::uint64_t seed = 5000;
    for (int rep = 0; rep < 4; ++rep)
        for (const Shape& sh : shapes) {
            Job j{makePlan(seed++, sh.leaves, sh.blockRange), {}, sh.blockRange};
            j.leaves = makeLeafScalars(j.plan);
            jobs.push_back(std::move(j));
        }
    const ADcombinePath paths[] = {ADcombinePath::automatic, ADcombinePath::dense, ADcombinePath::tree,
                                   ADcombinePath::denseAccumulator};
    const std::size_t n = jobs.size() * 4;
    // An index encodes job, path and mode: i = 6 is job 1 with the tree path, in AddAssign mode
    // because the job number is odd. The guard lives for one evaluation.
    auto run = [&](std::size_t i) {
        const Job& j = jobs[i / 4];
        PathGuard g(paths[i % 4]);
        return evaluate(j.plan, j.leaves, (i / 4) % 2 ? Mode::AddAssign : Mode::Assign, j.range);
    };
    std::vector<ADscalar> serial(n), parallel(n);
    for (std::size_t i = 0; i < n; ++i) serial[i] = run(i);
    omp_set_num_threads(4);
    ADworkspace::initialize();
    int threads = 0;
#pragma omp parallel num_threads(4)
    {
#pragma omp single
        // One thread writes the count, and the barrier at the end of single holds the others back
        // until it is done.
        threads = omp_get_num_threads();
#pragma omp for schedule(dynamic, 1)
        // Trees have from 1 to 600 leaves, so evaluations are dealt out one at a time. Each
        // iteration writes its own element and needs no lock; the comparisons wait until the
        // parallel region has ended.
        for (std::size_t i = 0; i < n; ++i) parallel[i] = run(i);
    }
    EXPECT_EQ(threads, 4);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::memcmp(&serial[i].value, &parallel[i].value, sizeof(double)), 0) << i;
        ASSERT_EQ(serial[i].derivatives.size(), parallel[i].derivatives.size()) << i;
        ASSERT_EQ(std::memcmp(serial[i].derivatives.p_bob, parallel[i].derivatives.p_bob,
                              serial[i].derivatives.size() * sizeof(ADentry)),
                  0)
            << i;
    }
}
