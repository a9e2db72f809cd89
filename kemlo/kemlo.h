#pragma once
// The whole container library.
#include "kemlo/containers/obj_vector_unbounded.h"
#include "kemlo/containers/pod_array.h"
#include "kemlo/containers/pod_array_2D.h"
#include "kemlo/containers/pod_block.h"
#include "kemlo/containers/pod_vector_unbounded.h"
#include "kemlo/numeric_containers/binary_tree/pod_ibtree.h"
