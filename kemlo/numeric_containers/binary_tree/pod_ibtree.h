#pragma once
#include "kemlo/numeric_containers/binary_tree/detail/IMPL_implicit_btree_topology.h"
#include "kemlo/numeric_containers/binary_tree/detail/IMPL_pod_ibtree.h"
