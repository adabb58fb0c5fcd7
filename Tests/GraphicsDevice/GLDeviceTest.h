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

#include <memory>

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
