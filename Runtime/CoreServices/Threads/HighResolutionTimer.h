#pragma once
// The high-resolution counter: ticks of the operating system's performance
// counter and their conversion to nanoseconds.

#include <cstdint>

uint64_t GetPerformanceTicks();
// Ticks since startTicks.
uint64_t GetElapsedTicks(uint64_t startTicks);
// Exact for any interval: whole seconds and the remainder are converted apart,
// so the product never leaves 64 bits.
uint64_t TicksToNanoseconds(uint64_t ticks);
