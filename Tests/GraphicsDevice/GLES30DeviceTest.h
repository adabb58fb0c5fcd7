#pragma once
// A test on the real OpenGL ES 3.0 device over Mesa's surfaceless platform,
// made as start-up makes it (behind the client, threaded or not): a hidden
// window of its own, a screen manager that names it, the texture module and
// the log captured; the capability records are restored afterwards.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Tests/GraphicsDevice/GLES20DeviceTest.h"

class GLES30DeviceTest : public testing::Test
{
protected:
    static constexpr int kSize = 32;

    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        m_SavedGLESCaps = GetGLESCaps();
        m_Window = CreateGLESTestWindow(u"GLES30DeviceTestWindow", kSize);
        ASSERT_NE(m_Window, nullptr);
        m_Screen.window = m_Window;
        ScreenManagerInterface::Install(&m_Screen);
        CreateTextureModule();
        StartLogCapture();
    }
    void TearDown() override
    {
        if (m_Device)
        {
            SetGfxDevice(nullptr);
            ZARVO_DELETE(m_Device, kMemGfxDevice);
        }
        DestroyTextureModule();
        ScreenManagerInterface::Install(nullptr);
        DestroyWindow(m_Window);
        GetGraphicsCaps() = m_SavedCaps;
        GetGLESCaps() = m_SavedGLESCaps;
    }

    // The device as start-up makes it: behind the client, threaded or not.
    void CreateThroughClient(uint32_t flags)
    {
        ConsoleCapture console;
        m_Device = CreateClientGfxDevice(kGfxRendererOpenGLES30, flags, 0, nullptr);
        m_Output = console.Stop();
        ASSERT_NE(m_Device, nullptr) << m_Output;
        SetGfxDevice(m_Device);
        m_Device->SetCurrentWindowSize(kSize, kSize);
    }

    void ClearFrame(const float color[4])
    {
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, kSize, kSize);
        m_Device->Clear(kGfxClearAll, color, 1.0f, 0);
        m_Device->EndFrame();
    }
    void IdentityTransforms()
    {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        m_Device->SetProjectionMatrix(identity);
        m_Device->SetViewMatrix(identity);
        m_Device->SetWorldMatrix(identity);
    }
    // The whole target cleared to black.
    void ClearTarget()
    {
        const float black[4] = {0, 0, 0, 1};
        m_Device->SetViewport(0, 0, kSize, kSize);
        m_Device->Clear(kGfxClearAll, black, 1.0f, 0);
    }
    // One immediate triangle over the whole target (under identity transforms).
    void DrawFullTargetTriangle()
    {
        m_Device->ImmediateBegin(kPrimitiveTriangles);
        m_Device->ImmediateVertex(-1.0f, -1.0f, 0.0f);
        m_Device->ImmediateVertex(3.0f, -1.0f, 0.0f);
        m_Device->ImmediateVertex(-1.0f, 3.0f, 0.0f);
        m_Device->ImmediateEnd();
    }
    // Back on the window, then the surfaces destroyed.
    void DestroyOnTheWindow(std::initializer_list<RenderSurfaceHandle*> surfaces)
    {
        RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
        m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
        for (RenderSurfaceHandle* surface : surfaces)
            m_Device->DestroyRenderSurface(*surface);
    }
    // A sampled ARGB32 render texture's colour surface.
    RenderSurfaceHandle ColorTexture(int size, int dimension = kTexDim2D)
    {
        return m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), size, size, 1, 0, dimension, 0, 0);
    }
    std::vector<uint8_t> Capture()
    {
        std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
        EXPECT_TRUE(m_Device->CaptureScreenshot(0, 0, kSize, kSize, pixels.data()));
        return pixels;
    }

    HWND m_Window = nullptr;
    GLES20TestScreen m_Screen;
    GfxDevice* m_Device = nullptr;
    std::string m_Output;
    DeviceCapabilities m_SavedCaps;
    GLESCapabilities m_SavedGLESCaps;
};
