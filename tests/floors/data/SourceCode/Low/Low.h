#pragma once
// Fixture of the floor check: a header of the lower floor.
#include <vector>
