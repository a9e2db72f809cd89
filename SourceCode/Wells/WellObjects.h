#pragma once
// The wells library's side of the simulator data's well-object seam
// (Input/WellObjects.h): creation of StdWell and GenWell objects, their
// destruction and the in-place change of their controls.

// Installs the operations in the simulator data's seam.  Called once by the
// program at start-up (and by tests that create wells); calling it again is
// harmless.
void installWellObjects();
