#pragma once
// A lazily refined 2^d-tree over a hypercube box of the gamma space
// (d coordinates).  Every box is a hypercube: the edge on axis 0 stands for
// all axes.
//
// Children: child i of a node occupies the half of the parent box chosen by
// the binary digits of i (digit k = (i >> k) & 1, axis 0 least significant):
// the lower half on axis k for digit 0, the upper half for digit 1.  A point
// on a mid-plane belongs to the upper child.  Siblings share their mid-plane
// value bit for bit (lower + half), and an upper child keeps its parent's
// upper corner, so the children tile the parent exactly and a point routed
// into a child always lies in that child's closed box.
//
// Refinement: a node whose half edge is below `precision` is a leaf.  Any
// other node is split (all 2^d children at once) the first time a point is
// located through it.  All leaves therefore lie at one depth, the smallest k
// with E0 / 2^k < 2 precision (E0 the root edge).  Nodes are never merged or
// removed; releasing the root releases the tree.
//
// Identifiers come from a counter owned by the caller: each split takes 2^d
// consecutive numbers, child 0 first, in the order in which splits happen.
// The root takes no number when it is split; when the root itself is the
// leaf (precision above half the root edge) it takes the counter's next
// number the first time a point is located in it.
//
// Ownership: a parent owns its children through shared pointers; a child
// refers to its parent and to itself weakly (`self` is the weak reference
// of enable_shared_from_this).  A node must be owned by a shared pointer
// before it is split.
//
// Threads: `locate` and `split` change the tree and the counter, so they run
// under the owner's exclusive lock.  `findLeaf` and `childIndex` only read:
// any number of threads may call them together while no thread changes the
// tree (CSP_SimplexTable holds a shared lock around them).
//
// Failure: a point outside the closed root box, or with a coordinate that
// does not compare (NaN), ends the run with "Out of bounds problem\n"
// (exit code 1).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class Octree : public std::enable_shared_from_this<Octree> {
public:
    // Row i holds the d binary digits of i (element k = (i >> k) & 1).
    using CornerBits = std::vector<std::vector<int>>;

    // Identifier of a node that has none yet (only the root).
    static constexpr int kNoId = -1;

    // The root over the box [lower, upper] (d entries each, d >= 1); the
    // precision must be above 0.
    Octree(unsigned dim, double precision, std::vector<double> lower, std::vector<double> upper);
    // A child of `parent` over [lower, upper]; takes the dimension and the
    // corner digits from the parent.
    Octree(const std::shared_ptr<Octree>& parent, double precision, std::vector<double> lower,
           std::vector<double> upper);
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    // Descends from this node to the leaf that holds `point` (d values),
    // splitting the nodes on the way that have no children yet.  outId,
    // outLower (contents replaced) and outEdge describe the leaf.  Returns
    // true: a leaf is always reached (a bad point ends the run).
    bool locate(std::span<const double> point, unsigned& outId, std::vector<double>& outLower, double& outEdge,
                int& counter);
    // As locate, returning the leaf node.
    const Octree* locateLeaf(std::span<const double> point, int& counter);
    // The leaf that holds `point` when the tree needs no growth to reach it
    // (every node on the way split, the leaf numbered); nullptr otherwise.
    // Changes nothing.
    const Octree* findLeaf(std::span<const double> point) const;

    // Gives the node its 2^d children unless it has them; false (nothing
    // done) when the node is a leaf by precision.
    bool split(int& counter);

    // The number of the child whose box holds `point`: digit k is 1 when
    // x[k] >= lower[k] + half edge.
    unsigned childIndex(std::span<const double> point) const;

    unsigned dim() const { return dim_; }
    int childCount() const { return childCount_; }
    double precision() const { return precision_; }
    int id() const { return id_; }
    const std::vector<double>& lower() const { return lower_; }
    const std::vector<double>& upper() const { return upper_; }
    double edge() const { return upper_[0] - lower_[0]; }
    const CornerBits& childBits() const { return *childBits_; }
    const std::vector<std::shared_ptr<Octree>>& children() const { return children_; }
    std::shared_ptr<Octree> parent() const { return parent_.lock(); }
    // A leaf by precision: precision > half the edge.
    bool isLeafBox() const { return precision_ > 0.5 * edge(); }

private:
    // The node of the leaf that holds the point: with a counter the tree
    // grows as needed; without one, nullptr where it would have to grow.
    template <class Node>
    static Node* descend(Node* node, std::span<const double> point, int* counter);
    void requireInside(std::span<const double> point) const;

    int childCount_ = 0;
    std::vector<std::shared_ptr<Octree>> children_;
    std::weak_ptr<Octree> parent_;
    std::vector<double> lower_;
    std::vector<double> upper_;
    unsigned dim_ = 0;
    double precision_ = 0.0;
    int id_ = kNoId;
    // One immutable table shared by every node of the tree.
    std::shared_ptr<const CornerBits> childBits_;
};
