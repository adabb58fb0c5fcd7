#include "Runtime/GraphicsDevice/PixelFillrateTable.h"

#include <cstdint>

namespace
{
struct FillrateRow
{
    uint32_t deviceID;  // 0 ends a vendor's rows
    const char* name;   // the device's name where the rate's source gave one, else ""
    int32_t fillrate;   // -1: listed, rate unknown
};

struct FillrateVendor
{
    uint32_t vendorID;
    const FillrateRow* rows;
};

// Only rows whose rates were measured or published are listed; a device
// missing here answers -1, as one listed without a rate does.
const FillrateRow kAmdRows[] = {
    {0x3150, "Mobility Radeon X600 M24", 1600},
    {0x5653, "", 140}, {0x4144, "", 1100}, {0x4A48, "", 3800}, {0x6840, "", 4000}, {0x4A4B, "", 8000},
    {0x9593, "", 2720}, {0x6799, "", 40000},
    {0, "", 0},
};
const FillrateRow kNvidiaRows[] = {
    {0x0020, "Riva TNT", 180},
    {0x0040, "", 6400}, {0x00FD, "", -1}, {0x0638, "", 6600}, {0x0DC0, "", 4000}, {0x1188, "", 45000},
    {0, "", 0},
};
const FillrateRow kIntelRows[] = {
    {0x0042, "", 1466},
    {0x0046, "", 1800}, {0x27A2, "", 1000}, {0x0162, "", 3600}, {0x0412, "", 5400}, {0x0A26, "", 6400},
    {0, "", 0},
};
const FillrateRow kSisRows[] = {{0x6330, "", 268}, {0x6351, "", 600}, {0, "", 0}};
const FillrateRow kViaRows[] = {{0x3371, "", 502}, {0, "", 0}};
const FillrateRow kVmwareRows[] = {{0x0405, "", 1000}, {0, "", 0}};

const FillrateVendor kVendors[] = {
    {0x1002, kAmdRows}, {0x10DE, kNvidiaRows}, {0x8086, kIntelRows},
    {0x1039, kSisRows}, {0x1106, kViaRows},    {0x15AD, kVmwareRows},
};
} // namespace

int LookupPixelFillrate(int vendorID, int deviceID)
{
    const uint32_t vendor = static_cast<uint32_t>(vendorID);
    const uint32_t device = static_cast<uint32_t>(deviceID);
    for (const FillrateVendor& entry : kVendors)
    {
        if (entry.vendorID != vendor)
            continue;
        for (const FillrateRow* row = entry.rows; row->deviceID != 0; ++row)
            if (row->deviceID == device)
                return row->fillrate;
    }
    return kUnknownPixelFillrate;
}
