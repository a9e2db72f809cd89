#pragma once
// Helpers of the reservoir tests: the test model (ReservoirTestModel.h)
// with GoogleTest, and the shared output capture.

#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "ReservoirTestModel.h"
