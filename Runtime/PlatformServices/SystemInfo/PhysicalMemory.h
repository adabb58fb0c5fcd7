#pragma once
// The machine's installed memory, as the graphics capabilities and the
// hardware report need it.
//
//   int megabytes = GetPhysicalMemoryMB();   // 0: the system would not say

// Total physical memory in megabytes, rounded up; 0 when unknown.
int GetPhysicalMemoryMB();
// The rounding on its own: bytes to megabytes, any part of a megabyte counts.
int PhysicalMemoryBytesToMB(unsigned long long bytes);
