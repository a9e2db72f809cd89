/*
 * Echoes one region by having its parts print themselves, grid first, controls last.
 */
#include "Input/InputRegion.h"

void printInputData(const InputRegion& region)
{
    region.grid.print();
    region.fluid.print();
    region.wellOptions.print();
    region.controls.print();
}
