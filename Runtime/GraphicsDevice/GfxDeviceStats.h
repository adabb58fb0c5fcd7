#pragma once
// The drawing statistics of one frame. The device part is counted where draws
// run (the worker thread behind a threaded device), the main-thread part by
// the render loops; every counter moves only while `active` is set.
//
//   device.BeginFrameStats();
//   ... draws add to device.GetFrameStats() ...
//   device.EndFrameStats();

#include <cstdint>

class GfxDeviceStats
{
public:
    struct DrawStats
    {
        int32_t renderTargetChanges = 0;
        int32_t vboUploads = 0;
        int32_t vboUploadBytes = 0;
        int32_t ibUploads = 0;     // OpenGL devices only
        int32_t ibUploadBytes = 0;
        int32_t calls = 0;
        int32_t tris = 0;
        int32_t trisSent = 0;      // every draw path adds the same as to tris
        int32_t verts = 0;
        int32_t batches = 0;
        int32_t batchedCalls = 0;
        int32_t batchedTris = 0;
        int32_t batchedVerts = 0;
        int64_t drawCallTicks = 0; // OpenGL ES devices only
        int64_t batchTicks = 0;
        int32_t usedTextureCount = 0;
        int32_t usedTextureBytes = 0;
    };

    // Filled by the render loops.
    struct RenderLoopStats
    {
        int32_t shadowCasters = 0;
        int32_t visibleSkinnedMeshes = 0;
        int32_t renderTextureCount = 0;
        int32_t renderTextureBytes = 0;
        int64_t cullingTicks = 0;
    };

    struct ScreenStats
    {
        int32_t width = 64;
        int32_t height = 64;
        int32_t frontBufferBytes = 4;  // per pixel
        int32_t backBufferBytes = 4;   // per sample
        int32_t depthBytes = 4;        // per sample
        int32_t samples = 0;
        int32_t screenBytes = 49152;
    };

    GfxDeviceStats() = default;
    virtual ~GfxDeviceStats() = default;

    // Stores the size and every byte count that is not negative, then
    // recomputes the screen bytes. The screen manager calls it after every
    // resolution change.
    virtual void SetScreenParams(int width, int height, int backBufferBytes, int frontBufferBytes, int depthBytes,
                                 int samples);

    // Counting rules every draw path shares, so totals agree across devices.
    void AddDrawCall(int primitiveCount, int vertexCount)
    {
        if (!active)
            return;
        ++draw.calls;
        draw.tris += primitiveCount;
        draw.trisSent += primitiveCount;
        draw.verts += vertexCount;
    }
    void AddBatch(int batchedTris, int batchedVerts, int batchedCalls)
    {
        if (!active)
            return;
        ++draw.batches;
        draw.batchedCalls += batchedCalls;
        draw.batchedTris += batchedTris;
        draw.batchedVerts += batchedVerts;
    }
    void AddRenderTargetChange()
    {
        if (active)
            ++draw.renderTargetChanges;
    }

    // Clears every counter and both tick times (screen, timers and `active` stay).
    void ResetCounters();
    void CopyMainThreadCounters(const GfxDeviceStats& source);
    void ClearMainThreadCounters();
    // Starts the frame timer and switches counting on.
    void BeginFrameTimer();
    // Counting off; the frame's time goes to renderTime (main thread) or deviceTime (worker).
    void EndRenderFrameTimer();
    void EndDeviceFrameTimer();
    // Time a side spent waiting for the other side of a threaded device is not its own work.
    void DeductRenderTime(float seconds) { renderTime -= seconds; }
    void DeductDeviceTime(float seconds) { deviceTime -= seconds; }

    const DrawStats& GetDrawStats() const { return draw; }
    DrawStats& GetWritableDrawStats() { return draw; }
    const RenderLoopStats& GetRenderLoopStats() const { return renderLoop; }
    RenderLoopStats& GetWritableRenderLoopStats() { return renderLoop; }
    const ScreenStats& GetScreenStats() const { return screen; }
    bool IsActive() const { return active; }
    float GetRenderTime() const { return renderTime; }
    float GetDeviceTime() const { return deviceTime; }

private:
    friend void GfxStatsSnapshotCopy(GfxDeviceStats& destination, const GfxDeviceStats& source);

    DrawStats draw;           // device part
    RenderLoopStats renderLoop; // main-thread part
    ScreenStats screen;
    double frameStartTime = 0.0; // seconds
    float renderTime = 0.0f;     // main-thread part
    float deviceTime = 0.0f;     // device part
    bool active = false;
};

// The counters the device keeps (draws, batches, its frame time) from source
// into destination: the threaded worker's statistics snapshot, the client's
// mirror of it, and saved draw statistics.
void GfxStatsSnapshotCopy(GfxDeviceStats& destination, const GfxDeviceStats& source);
