#pragma once
// A per-cell array of a fluid (K-values, the pressure of the last flash)
// that the thread fluids of one reservoir hold in common.  The cell loops do
// not keep a cell with one thread, so a store of each thread's own would
// hand a cell the values some other thread last left for it, and the run
// would depend on the thread count.  One loop visits every cell once, so
// the threads never write the same entry at the same time.
//
// Copies (a fluid's copy for a well) own their values; only shareWith joins
// two arrays.  assign resizes the common values in place.

#include <cstddef>
#include <memory>
#include <vector>

class SharedCellArray {
public:
    SharedCellArray() : values_(std::make_shared<std::vector<double>>()) {}
    SharedCellArray(const SharedCellArray& other) : values_(std::make_shared<std::vector<double>>(*other.values_)) {}
    SharedCellArray& operator=(const SharedCellArray& other)
    {
        if (this != &other) values_ = std::make_shared<std::vector<double>>(*other.values_);
        return *this;
    }

    void assign(std::size_t count, double value) { values_->assign(count, value); }
    void shareWith(const SharedCellArray& owner) { values_ = owner.values_; }
    bool sharesWith(const SharedCellArray& other) const { return values_ == other.values_; }

    double& operator[](std::size_t i) { return (*values_)[i]; }
    double operator[](std::size_t i) const { return (*values_)[i]; }
    double* data() { return values_->data(); }
    const double* data() const { return values_->data(); }
    std::size_t size() const { return values_->size(); }
    const std::vector<double>& values() const { return *values_; }
    bool operator==(const std::vector<double>& other) const { return *values_ == other; }

private:
    std::shared_ptr<std::vector<double>> values_;
};
