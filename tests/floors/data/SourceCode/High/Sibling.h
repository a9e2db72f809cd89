#pragma once
// Fixture of the floor check: a header beside High.h.
