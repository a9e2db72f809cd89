#pragma once
// What the optimiser back-ends write alike: the line of 72 '=' that frames
// their announcements and results on the level-0 channel.

namespace backend_report {

// "=" in a field of width 72 filled with '=', the fill set back to ' ',
// a line end and a flush, at level 0.
void equalsLine();

} // namespace backend_report
