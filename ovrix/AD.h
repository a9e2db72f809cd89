#pragma once
// Umbrella header of the automatic-differentiation library.
#include "ovrix/ADscalar.h"
#include "ovrix/ADworkspace.h"
#include "ovrix/ADexpression.h"
#include "ovrix/ADclamp.h"
#include "ovrix/ADevaluate.h"
#include "ovrix/ADvector.h"
