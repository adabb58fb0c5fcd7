#pragma once
// A test on the real OpenGL ES 2.0 device over Mesa's surfaceless platform:
// a hidden window of its own (headless: a pbuffer of the window's size), a
// screen manager that names it, the texture module for uploads. The device is
// the engine's current one while the test runs; the capability records are
// restored afterwards.

#include "Platform/Windows/WinUser.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class GLES20TestScreen : public ScreenManagerInterface
{
public:
    HWND__* GetWindow() const override { return window; }
    HWND__* window = nullptr;
};

// Positions (3 floats) of count vertices in one stream, zeroed in bytes.
inline VertexBufferData GLESPositionData(std::vector<uint8_t>& bytes, int count)
{
    VertexBufferData data;
    data.channels[kShaderChannelVertex].dimension = 3;
    data.channels[kShaderChannelVertex].format = kChannelFormatFloat;
    data.streams[0].channelMask = 1u << kShaderChannelVertex;
    data.streams[0].stride = 12;
    bytes.assign(size_t(count) * 12, 0);
    data.buffer = bytes.data();
    data.bufferSize = bytes.size();
    data.vertexCount = count;
    return data;
}

// A hidden window of the test's own, size × size.
inline HWND CreateGLESTestWindow(const char16_t* className, int size)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
    return CreateWindowExW(0, className, u"test", WS_OVERLAPPEDWINDOW, 0, 0, size, size, nullptr, nullptr, nullptr,
                           nullptr);
}

// Counts what a lost context's recovery asks to be reloaded.
class CountingResources : public GfxResourceServices
{
public:
    void ReloadAllTextures() override { ++textures; }
    void ReloadAllShaders() override { ++shaders; }
    void ReleaseAllRenderTextures() override { ++renderTextures; }
    void UnloadTerrainBuffers() override { ++terrainBuffers; }
    int textures = 0, shaders = 0, renderTextures = 0, terrainBuffers = 0;
};

class GLES20DeviceTest : public testing::Test
{
protected:
    static constexpr int kSize = 64;

    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        m_SavedGLESCaps = GetGLESCaps();
        m_Window = CreateGLESTestWindow(u"GLES20DeviceTestWindow", kSize);
        m_Screen.window = m_Window;
        ScreenManagerInterface::Install(&m_Screen);
        CreateTextureModule();
        StartLogCapture();
        CreateDevice();
    }
    void TearDown() override
    {
        DestroyDevice();
        DestroyTextureModule();
        ScreenManagerInterface::Install(nullptr);
        if (m_Window)
            DestroyWindow(m_Window);
        SetGLESExtensionEntryPointsRefused(false);
        SetGLES20LimitOverrides(GLES20LimitOverrides());
        GetGraphicsCaps() = m_SavedCaps;
        GetGLESCaps() = m_SavedGLESCaps;
    }

    void CreateDevice()
    {
        ConsoleCapture console;
        m_Device.reset(static_cast<GfxDeviceGLES20*>(CreateGfxDeviceGLES20()));
        m_CreationOutput = console.Stop();
        ASSERT_NE(m_Device, nullptr) << m_CreationOutput;
        SetGfxDevice(m_Device.get());
        if (m_Screen.window)
            m_Device->SetCurrentWindowSize(kSize, kSize);
    }
    void DestroyDevice()
    {
        if (!m_Device)
            return;
        ReleaseDeviceObjects();
        SetGfxDevice(nullptr);
        m_Device.reset();
    }
    // What a test made on the device goes before the device does.
    virtual void ReleaseDeviceObjects() {}

    // Identity transforms over the whole back buffer, cleared to the colour.
    void PrepareFrame(const float clear[4])
    {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        m_Device->SetViewport(0, 0, kSize, kSize);
        m_Device->SetProjectionMatrix(identity);
        m_Device->SetViewMatrix(identity);
        m_Device->SetWorldMatrix(identity);
        m_Device->Clear(kGfxClearAll, clear, 1.0f, 0);
    }
    std::vector<uint8_t> ReadBackBuffer()
    {
        std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
        EXPECT_TRUE(m_Device->CaptureScreenshot(0, 0, kSize, kSize, pixels.data()));
        return pixels;
    }
    static void ExpectPixelNear(const std::vector<uint8_t>& pixels, int x, int y, int r, int g, int b)
    {
        const uint8_t* p = &pixels[(size_t(y) * kSize + size_t(x)) * 4];
        EXPECT_LE(std::abs(p[0] - r), 2) << int(p[0]) << " at " << x << "," << y;
        EXPECT_LE(std::abs(p[1] - g), 2) << int(p[1]) << " at " << x << "," << y;
        EXPECT_LE(std::abs(p[2] - b), 2) << int(p[2]) << " at " << x << "," << y;
    }

    HWND m_Window = nullptr;
    GLES20TestScreen m_Screen;
    std::unique_ptr<GfxDeviceGLES20> m_Device;
    std::string m_CreationOutput;
    DeviceCapabilities m_SavedCaps;
    GLESCapabilities m_SavedGLESCaps;
};
