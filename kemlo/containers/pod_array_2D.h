#pragma once
#include "kemlo/containers/detail/IMPL_pod_array_2D.h"
