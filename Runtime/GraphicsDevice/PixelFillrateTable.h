#pragma once
// Approximate pixel fill rates of graphics processors, in millions of pixels
// a second, by PCI vendor and device ID: scripts read it for the current
// device, and the shadow blur picks its cheaper form for slow devices.
//
//   const int fillrate = LookupPixelFillrate(caps.vendorID, caps.rendererID);   // -1: unknown

constexpr int kUnknownPixelFillrate = -1;

// The device's rate; -1 when the table has no row for it, or lists it without one.
int LookupPixelFillrate(int vendorID, int deviceID);
