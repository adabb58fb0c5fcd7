#pragma once
// The memory of the graphics adapter that drives the screens, as the kernel's
// display drivers report it under /sys/class/drm: the adapter (cardN) with a
// connected output and a video memory size. Drivers that report no size
// (most integrated adapters) give no answer.
//
//   GraphicsAdapterMemory memory;
//   if (QueryGraphicsAdapterMemory("/sys/class/drm", memory)) ...

#include <cstdint>

struct GraphicsAdapterMemory
{
    uint64_t dedicatedVideo = 0;    // bytes
    uint64_t dedicatedSystem = 0;
    uint64_t sharedSystem = 0;
};

// false (and all zero) when no adapter with a connected output reports its memory.
bool QueryGraphicsAdapterMemory(const char* drmRoot, GraphicsAdapterMemory& memory);
