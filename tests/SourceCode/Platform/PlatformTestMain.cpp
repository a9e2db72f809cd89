// Thread limit of the Platform tests: ctest runs as many test processes as
// there are cores, so each uses at most two OpenMP threads.  Tests that need
// more logical blocks ask for them through AMGSettings::threadCount; the
// results depend on the blocks, not on the threads that run them.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>

namespace {

class ThreadLimit : public ::testing::Environment {
public:
    void SetUp() override { omp_set_num_threads(std::min(2, omp_get_max_threads())); }
};

const ::testing::Environment* const kThreadLimit = ::testing::AddGlobalTestEnvironment(new ThreadLimit);

}  // namespace
