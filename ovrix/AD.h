#pragma once
// Umbrella header of the automatic-differentiation library.
#include "ovrix/ADscalar.h"
