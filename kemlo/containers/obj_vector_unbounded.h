#pragma once
#include "kemlo/containers/detail/IMPL_obj_vector_unbounded.h"
