/*
 * Looks up fill rates by vendor and device number and expects -1 wherever the pair has no entry.
 */
#include "Runtime/GraphicsDevice/PixelFillrateTable.h"

#include <gtest/gtest.h>

TEST(PixelFillrateTable, DevicesAreLookedUpUnderTheirOwnVendorOnly)
{
    struct Case
    {
        int vendor;
        int device;
        int fillrate;
    };
    // Device 0x4A4B gives 8000 under 0x1002 but -1 under 0x8086, so a device number alone must not
    // match. Device 0 must not match the end marker either.
    const Case cases[] = {
        {0x1002, 0x5653, 140},  {0x1002, 0x4A4B, 8000}, {0x1002, 0x6799, 40000}, {0x1002, 0x9593, 2720},
        {0x10DE, 0x0020, 180},  {0x10DE, 0x00FD, -1},   {0x10DE, 0x1188, 45000}, {0x10DE, 0x0638, 6600},
        {0x8086, 0x0A26, 6400}, {0x1039, 0x6351, 600},  {0x1106, 0x3371, 502},   {0x15AD, 0x0405, 1000},
        // The published examples.
        {0x1002, 0x3150, 1600}, {0x8086, 0x0042, 1466},
        // Another vendor's device, an unknown vendor, and the list's end marker.
        {0x8086, 0x4A4B, -1},   {0x1234, 0x0405, -1},   {0x1002, 0, -1},         {0x10DE, 0, -1},
        {-1, -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LookupPixelFillrate(c.vendor, c.device), c.fillrate) << std::hex << c.vendor << " " << c.device;
}
