#pragma once
// Fixture of the floor check: a lower-floor header that reaches up a floor.
#include "High/High.h"
