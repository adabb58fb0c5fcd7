#pragma once
// The null device with render surfaces that exist: it makes a record per
// surface, accepts target sizes up to a limit of its own, and remembers the
// targets, resolves and viewports it is given. Installed as the device (and
// its capabilities as the process's) while it lives.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"

#include <memory>
#include <string>
#include <vector>

class SurfaceRecordingDevice : public GfxDeviceNull
{
public:
    struct Surface : RenderSurfaceBase
    {
        int format = 0;
        int dimension = 0;
    };

    SurfaceRecordingDevice();
    ~SurfaceRecordingDevice() override;

    // Sizes above this are refused (0: every size).
    int acceptedSize = 4096;

    std::vector<std::unique_ptr<Surface>> surfaces;
    std::vector<std::string> resolves;  // "colour texture -> resolve texture"
    int targetChanges = 0;
    uint32_t lastTargetFlags = 0;
    int lastMipLevel = -1;
    int viewport[4] = {};

    const Surface* Find(RenderSurfaceHandle handle) const;

    bool IsRenderTargetSizeSupported(int width, int height, int, int) override;
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 int dimension, int format, uint32_t flags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 int dimension, int depthFormat, uint32_t flags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargetsWithFlags(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                   int cubeFace, uint32_t flags) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int) override { return m_ActiveColor; }
    RenderSurfaceHandle GetActiveRenderDepthSurface() override { return m_ActiveDepth; }
    void SetViewport(int x, int y, int width, int height) override;
    void SetInvertProjectionMatrix(bool invert) override { GfxDevice::SetInvertProjectionMatrix(invert); }

private:
    DeviceCapabilities m_SavedCaps;
    RenderSurfaceHandle m_ActiveColor;
    RenderSurfaceHandle m_ActiveDepth;
};
