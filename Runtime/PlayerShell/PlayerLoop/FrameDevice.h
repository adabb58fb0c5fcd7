#pragma once
// What a frame asks of the graphics device. Until start-up creates a device
// (IsGfxDevice), the player runs as batch mode's null device does: the device
// is usable, presents when the next frame starts, and has no frame to begin,
// end or present.

#include "Runtime/GraphicsDevice/GfxDevice.h"

inline bool FrameDeviceIsValid()
{
    return !IsGfxDevice() || GetGfxDevice().IsValidState();
}

// May reset a lost device; false: still unusable.
inline bool FrameDeviceHandleInvalidState()
{
    return IsGfxDevice() && GetGfxDevice().HandleInvalidState();
}

// 0: the frame is presented when the next one starts; 1: right after it is rendered.
inline int FrameDevicePresentationDelay()
{
    return IsGfxDevice() ? GetGfxDevice().GetFramePresentMode() : 0;
}

inline bool FrameDeviceIs(GfxDeviceRenderer kind)
{
    return IsGfxDevice() && GetGfxDevice().GetRenderer() == kind;
}

inline void FrameDeviceResetFrameStats()
{
    if (IsGfxDevice())
        GetGfxDevice().ResetFrameStats();
}

// Counts the drawing of what follows, until FrameDeviceEndFrameStats.
inline void FrameDeviceBeginFrameStats()
{
    if (IsGfxDevice())
        GetGfxDevice().BeginFrameStats();
}

// The counts since FrameDeviceBeginFrameStats as the device made them; a
// threaded device is waited for, so the counts are this frame's, not the last.
inline GfxDeviceStats::DrawStats FrameDeviceEndFrameStats()
{
    if (!IsGfxDevice())
        return GfxDeviceStats::DrawStats();
    GfxDevice& device = GetGfxDevice();
    device.EndFrameStats();
    device.SynchronizeStats();
    device.WaitOnCPUFence(device.InsertCPUFence());
    device.SynchronizeStats();
    return device.GetFrameStats().GetDrawStats();
}

inline void FrameDeviceBeginFrameIfOutside()
{
    if (IsGfxDevice() && !GetGfxDevice().IsInsideFrame())
        GetGfxDevice().BeginFrame();
}

inline void FrameDeviceEndFrame()
{
    if (IsGfxDevice())
        GetGfxDevice().EndFrame();
}

inline void FrameDevicePresent()
{
    if (IsGfxDevice())
        GetGfxDevice().PresentFrame();
}

inline void FrameDeviceSetStereoTarget(int eye)
{
    if (IsGfxDevice())
        GetGfxDevice().SetStereoTarget(eye);
}

// A level change leaves no device state cached from the old scene.
inline void FrameDeviceInvalidateState()
{
    if (IsGfxDevice())
        GetGfxDevice().InvalidateState();
}
