#pragma once
// Fixture of the floor check: a higher-floor header that includes one of
// its own folder and one of the floor below, as it may.
#include "Low/Low.h"
#include "Sibling.h"
