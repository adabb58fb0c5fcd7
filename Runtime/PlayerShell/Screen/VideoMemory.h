#pragma once
// How much video memory the adapter driving a monitor has, for the graphics
// devices' texture and render-target budgets and their summary line
// ("    VRAM:     %i MB (via %s)"), and the display driver's name and version.
// The sources are tried in order: the adapter query, the display driver's
// registry key, then an assumed 64 MB.
//
//   const char* source = nullptr;
//   uint32_t megabytes = GetVideoMemorySizeMB(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &source);

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstdint>

struct HMONITOR__;
typedef HMONITOR__* HMONITOR;

constexpr const char* kKernelDisplayDevices = "/sys/class/drm";

// source: "DXGI" (the adapter query; the label device summaries have always
// shown), "registry" or "fallback".
uint32_t GetVideoMemorySizeMB(HMONITOR monitor, const char** source, const char* drmRoot = kKernelDisplayDevices);
// Sizes in bytes; all 0 and false when no adapter driving the monitor reports its memory.
bool QueryDxgiAdapterMemory(HMONITOR monitor, uint64_t& dedicatedVideo, uint64_t& dedicatedSystem,
                            uint64_t& sharedSystem, const char* drmRoot = kKernelDisplayDevices);
// Megabytes, 0 when no display driver key qualifies.
uint32_t QueryRegistryVideoMemory();
// version[0] = major << 16 | minor, version[1] = build << 16 | private part.
bool GetDisplayDriverInfo(EngineString* keyPath, EngineString* driverName, uint32_t version[2]);
