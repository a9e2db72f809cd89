#pragma once
#include "kemlo/containers/detail/IMPL_pod_vector_unbounded.h"
