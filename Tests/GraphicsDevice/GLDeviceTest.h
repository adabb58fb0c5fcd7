#pragma once
// A test on a real OpenGL device over a headless llvmpipe context, with the
// texture module installed for uploads; the capability records it changes
// are restored afterwards.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// A size × size colour and depth target, drawn into with identity
// matrices (clip space is the target) and cleared to clearColor.
inline void DrawIntoSmallTarget(GfxDeviceGL& device, int size, const float clearColor[4], RenderSurfaceHandle& color,
                                RenderSurfaceHandle& depth)
{
    color = device.CreateRenderColorSurface(device.CreateTextureID(), size, size, 1, 0, kTexDim2D, 0, 0);
    depth = device.CreateRenderDepthSurface(0, size, size, 1, kTexDim2D, 0, 0);
    device.SetRenderTargets(1, &color, depth, 0, -1);
    device.SetViewport(0, 0, size, size);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device.SetProjectionMatrix(identity);
    device.SetViewMatrix(identity);
    device.SetWorldMatrix(identity);
    device.Clear(kGfxClearAll, clearColor, 1.0f, 0);
}

// The size × size corner of the current target as RGBA bytes.
inline std::vector<uint8_t> ReadTarget(GfxDeviceGL& device, int size)
{
    std::vector<uint8_t> pixels(size_t(size) * size_t(size) * 4);
    EXPECT_TRUE(device.CaptureScreenshot(0, 0, size, size, pixels.data()));
    return pixels;
}

// A read-back pixel of a width-wide RGBA image matches r, g, b within 1.
inline void ExpectPixelNear(const std::vector<uint8_t>& pixels, int width, int x, int y, int r, int g, int b)
{
    const uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
    EXPECT_LE(std::abs(p[0] - r), 1) << int(p[0]) << " at " << x << "," << y;
    EXPECT_LE(std::abs(p[1] - g), 1) << int(p[1]) << " at " << x << "," << y;
    EXPECT_LE(std::abs(p[2] - b), 1) << int(p[2]) << " at " << x << "," << y;
}

class GLDeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        m_SavedGLCaps = GetGLCaps();
        CreateTextureModule();
        m_Device.reset(static_cast<GfxDeviceGL*>(CreateGfxDeviceGL()));
        ASSERT_NE(m_Device, nullptr);
        StartLogCapture();
    }
    void TearDown() override
    {
        if (m_Device)
        {
            // Leaving the targets first keeps their destruction quiet.
            RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
            m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
            ReleaseDeviceObjects();
        }
        m_Device.reset();
        DestroyTextureModule();
        GetGraphicsCaps() = m_SavedCaps;
        GetGLCaps() = m_SavedGLCaps;
    }
    // What a test made on the device goes before the device does.
    virtual void ReleaseDeviceObjects() {}

    std::unique_ptr<GfxDeviceGL> m_Device;
    DeviceCapabilities m_SavedCaps;
    GLCapabilities m_SavedGLCaps;
};
