/*
 * Keeps one frame's statistics in two halves so that two threads can each fill their own. The
 * device half is the draw counters and deviceTime, moved by GfxStatsSnapshotCopy; the main-thread
 * half is the render loop counters and renderTime, moved by CopyMainThreadCounters. Neither copy
 * touches the screen data or the active flag.
 */
#include "Runtime/GraphicsDevice/GfxDeviceStats.h"

#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"

#include <algorithm>

void GfxDeviceStats::SetScreenParams(int width, int height, int backBufferBytes, int frontBufferBytes,
                                     int depthBytes, int samples)
{
    screen.width = width;
    screen.height = height;
    if (backBufferBytes >= 0)
        screen.backBufferBytes = backBufferBytes;
    if (frontBufferBytes >= 0)
        screen.frontBufferBytes = frontBufferBytes;
    if (depthBytes >= 0)
        screen.depthBytes = depthBytes;
    if (samples >= 0)
        screen.samples = samples;
    // Colour and depth are stored per sample, the front buffer once per pixel. Zero samples counts
    // as one: the default 64 x 64 gives (4 + 4) * 1 + 4 = 12 bytes per pixel, or 49152 in total.
    const long long perPixel =
        static_cast<long long>(screen.backBufferBytes + screen.depthBytes) * std::max(screen.samples, 1) +
        screen.frontBufferBytes;
    const long long bytes = static_cast<long long>(screen.width) * perPixel * screen.height;
    // A screen this large does not exist; saturate rather than wrap negative.
    screen.screenBytes = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

void GfxDeviceStats::ResetCounters()
{
    draw = DrawStats();
    renderLoop = RenderLoopStats();
}

void GfxStatsSnapshotCopy(GfxDeviceStats& destination, const GfxDeviceStats& source)
{
    destination.draw = source.draw;
    destination.deviceTime = source.deviceTime;
}

void GfxDeviceStats::CopyMainThreadCounters(const GfxDeviceStats& source)
{
    renderLoop = source.renderLoop;
    renderTime = source.renderTime;
}

void GfxDeviceStats::ClearMainThreadCounters()
{
    renderLoop = RenderLoopStats();
    renderTime = 0.0f;
}

void GfxDeviceStats::BeginFrameTimer()
{
    active = true;
    frameStartTime = GetTimeSinceStartup();
}

void GfxDeviceStats::EndRenderFrameTimer()
{
    active = false;
    // Added, not assigned, so several timed stretches sum up and earlier deductions for waiting
    // still count.
    renderTime += static_cast<float>(GetTimeSinceStartup() - frameStartTime);
}

void GfxDeviceStats::EndDeviceFrameTimer()
{
    active = false;
    deviceTime += static_cast<float>(GetTimeSinceStartup() - frameStartTime);
}
