#pragma once
// Helpers of the reservoir tests: the test model (ReservoirTestModel.h)
// with GoogleTest.

#include <gtest/gtest.h>

#include "ReservoirTestModel.h"
