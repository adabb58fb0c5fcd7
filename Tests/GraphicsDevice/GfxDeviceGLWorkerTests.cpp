// The OpenGL device behind a threaded client on a headless llvmpipe context:
// its context is current on the worker thread, and on the main thread only
// while that owns the device.

#include "Platform/WGL/WinGL.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Shaders/GpuProgramCreateResult.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

namespace
{
class ThreadedGLDevice : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        m_SavedGLCaps = GetGLCaps();
        GfxDevice* gl = CreateGfxDeviceGL();
        ASSERT_NE(gl, nullptr);
        ASSERT_TRUE(gl->IsThreadable());
        m_Device = CreateClientGfxDevice(kGfxRendererOpenGL, kGfxCreateThreaded, 0, gl);
        ASSERT_NE(m_Device, gl);
        SetGfxDevice(m_Device);
    }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        // The worker hands the device back and it is destroyed on this thread.
        ZARVO_DELETE(m_Device, kMemGfxDevice);
        EXPECT_EQ(wglGetCurrentContext(), nullptr);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        GetGraphicsCaps() = m_SavedCaps;
        GetGLCaps() = m_SavedGLCaps;
    }

    GfxDevice* m_Device = nullptr;
    DeviceCapabilities m_SavedCaps;
    GLCapabilities m_SavedGLCaps;
};

TEST_F(ThreadedGLDevice, TheWorkerDrawsAndTheMainThreadHoldsTheContextOnlyWhileItOwnsTheDevice)
{
    EXPECT_TRUE(static_cast<GfxDeviceClient*>(m_Device)->IsThreaded());
    EXPECT_EQ(wglGetCurrentContext(), nullptr);

    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    for (int frame = 0; frame < 3; ++frame)
    {
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, 32, 32);
        m_Device->Clear(kGfxClearAll, green, 1.0f, 0);
        m_Device->EndFrame();
        m_Device->PresentFrame();
    }
    m_Device->BeginFrame();
    m_Device->Clear(kGfxClearAll, green, 1.0f, 0);
    uint8_t pixels[2 * 2 * 4] = {};
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 2, 2, pixels));
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[2], 0);

    m_Device->AcquireThreadOwnership();
    ASSERT_NE(wglGetCurrentContext(), nullptr);
    uint8_t pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[1], 255);
    m_Device->ReleaseThreadOwnership();
    EXPECT_EQ(wglGetCurrentContext(), nullptr);

    // The worker has the context again: its clear reaches the same surface.
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    m_Device->Clear(kGfxClearAll, blue, 1.0f, 0);
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 2, 2, pixels));
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[2], 255);
    m_Device->EndFrame();
}
// A window's context made on the main thread while the worker draws: the
// worker goes on drawing into it, and letting it go falls back to the master.
TEST_F(ThreadedGLDevice, AWindowContextMadeOnTheMainThreadBecomesTheWorkersTarget)
{
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    m_Device->BeginFrame();
    m_Device->Clear(kGfxClearAll, red, 1.0f, 0);
    GraphicsContext* window = CreateAndActivateGraphicsContext(nullptr, 80, 60, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetActiveGraphicsContext(), window);
    EXPECT_EQ(wglGetCurrentContext(), nullptr) << "the main thread lets go of it again";

    m_Device->SetViewport(0, 0, 80, 60);
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    m_Device->Clear(kGfxClearAll, blue, 1.0f, 0);
    uint8_t pixel[4] = {};
    ASSERT_TRUE(m_Device->CaptureScreenshot(79, 59, 1, 1, pixel));
    EXPECT_EQ(pixel[2], 255);
    m_Device->EndFrame();
    m_Device->PresentFrame();

    ReleaseActiveGraphicsContext();
    EXPECT_EQ(GetActiveGraphicsContext(), GetMasterGraphicsContext());
    m_Device->BeginFrame();
    m_Device->Clear(kGfxClearAll, red, 1.0f, 0);
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 1, 1, pixel));
    EXPECT_EQ(pixel[0], 255);
    m_Device->EndFrame();
}

// A program is made on the worker, but the shader that owns it is deleted on
// the main thread: the real device deletes it (with its GL program), and the
// main thread holds the context only meanwhile.
TEST_F(ThreadedGLDevice, AProgramMadeOnTheWorkerIsDeletedByTheRealDevice)
{
    GpuProgramCreateResult result;
    GpuProgram* program =
        m_Device->CreateGpuProgram(EngineString("!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n"), result);
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->IsSupported());
    ConsoleCapture console;
    m_Device->DestroyGpuProgram(program);
    EXPECT_EQ(console.Stop(), "");
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
}
} // namespace
