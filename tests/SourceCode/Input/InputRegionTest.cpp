// An input region starts with the defaults of all its parts.

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "FluidTables/ComponentData.h"
#include "FluidTables/PVTPhase.h"
#include "FluidTables/RelPermTable.h"
#include "Input/Connection.h"
#include "Input/FluidData.h"
#include "Input/GridData.h"
#include "Input/InputRegion.h"
#include "Input/WellOptions.h"
#include "FluidTables/RockCompressibility.h"

namespace {

// Checks a freshly built region part by part, then copies a region and changes the source to show
// that the copy keeps its own values and derivatives.
TEST(InputRegion, PartsStartWithTheirDefaults)
{
    const InputRegion r;
    EXPECT_EQ(r.grid.nb, 1);
    EXPECT_TRUE(r.arrays.DX.empty());
    EXPECT_TRUE(r.arrays.PERMZ.empty());
    EXPECT_TRUE(r.arrays.MULTX.empty());
    EXPECT_TRUE(r.arrays.MULTPERM.empty());
    EXPECT_EQ(r.fluid.nc, 3);
    EXPECT_TRUE(r.wellOptions.wellRateUseSTC);
    EXPECT_EQ(r.controls.implicit.implicitScheme, 2);

    InputRegion a;
    a.arrays.MULTPERM.assign(3, ovrix::ADscalar(1.0));
    // Gives element 1 a derivative of 1 with respect to variable 2, so the last check also catches
    // a copy that drops derivatives.
    a.arrays.MULTPERM[1].makeIndependent(2);
    InputRegion b = a;
    // Must follow the copy: storage shared with b would then show 5.0 there, not 1.0.
    a.arrays.MULTPERM[1] = 5.0;
    EXPECT_EQ(b.arrays.MULTPERM[1].value, 1.0);
    EXPECT_EQ(b.arrays.MULTPERM[1].derivative(2), 1.0);
}

}  // namespace
