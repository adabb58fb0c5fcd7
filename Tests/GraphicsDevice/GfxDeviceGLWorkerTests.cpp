// The OpenGL device behind a threaded client on a headless llvmpipe context:
// its context is current on the worker thread, and on the main thread only
// while that owns the device.

#include "Platform/WGL/WinGL.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GfxDisplayList.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/ProgramParameterValues.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderGfxPropertyServices.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

namespace
{
// Fixture that makes the OpenGL device, hands it to a threaded client and installs that client as
// the global device. The tests drive the client alone and use wglGetCurrentContext, which answers
// for the calling thread, to see whether the main thread holds the context. The two capability
// records are global, so they are copied before the device is created and put back once it is
// gone; otherwise what one test leaves there would reach the next.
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
        // The client receives the real device, and from here on the fixture keeps the client only.
        // The inequality check below rules out getting the GL device itself back, which would
        // leave the tests without a worker.
        m_Device = CreateClientGfxDevice(kGfxRendererOpenGL, kGfxCreateThreaded, 0, gl);
        ASSERT_NE(m_Device, gl);
        SetGfxDevice(m_Device);
    }
    void TearDown() override
    {
        // The global pointer is cleared before the device is destroyed, so nothing can reach a
        // half-destroyed device through it.
        SetGfxDevice(nullptr);
        // The worker hands the device back and it is destroyed on this thread.
        ZARVO_DELETE(m_Device, kMemGfxDevice);
        // A context still current here would carry over into the next test on this thread and
        // break its null checks.
        EXPECT_EQ(wglGetCurrentContext(), nullptr);
        // The threading mode is global as well, so it goes back to direct for tests that build no
        // threaded client.
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        GetGraphicsCaps() = m_SavedCaps;
        GetGLCaps() = m_SavedGLCaps;
    }

    // Holds the client, not the GL device behind it. The fixture owns it until TearDown deletes
    // it.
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
    // Swapping leaves the back buffer's content undefined, so the new frame clears again before
    // anything is read. The frame stays open during the reads.
    m_Device->Clear(kGfxClearAll, green, 1.0f, 0);
    uint8_t pixels[2 * 2 * 4] = {};
    // The call has to wait for the worker to finish the queued clear, because the bytes are
    // checked as soon as it returns.
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 2, 2, pixels));
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[2], 0);

    // A WGL context can be current on one thread at a time, so ownership moves here before the
    // direct glReadPixels call, which needs a current context on this thread.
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
    // Green has to drop to 0 as well as blue rise to 255; that tells the new clear from the green
    // left by the earlier one.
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
    // The red clear is already submitted and the frame still open, so the target changes in the
    // middle of a frame.
    GraphicsContext* window = CreateAndActivateGraphicsContext(nullptr, 80, 60, 0, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetActiveGraphicsContext(), window);
    EXPECT_EQ(wglGetCurrentContext(), nullptr) << "the main thread lets go of it again";

    m_Device->SetViewport(0, 0, 80, 60);
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    m_Device->Clear(kGfxClearAll, blue, 1.0f, 0);
    uint8_t pixel[4] = {};
    // Pixel 79, 59 is the far corner of an 80 by 60 surface, so blue there shows that the worker
    // draws into the new context at its full size.
    ASSERT_TRUE(m_Device->CaptureScreenshot(79, 59, 1, 1, pixel));
    EXPECT_EQ(pixel[2], 255);
    m_Device->EndFrame();
    m_Device->PresentFrame();

    ReleaseActiveGraphicsContext();
    EXPECT_EQ(GetActiveGraphicsContext(), GetMasterGraphicsContext());
    m_Device->BeginFrame();
    m_Device->Clear(kGfxClearAll, red, 1.0f, 0);
    // The pixel still holds blue from the earlier capture, with 0 in its red byte, so 255 can only
    // come from this read of the master context.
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
    // Capturing starts after the program is created, so only output from the deletion counts.
    // Empty output means the deletion printed no complaint.
    ConsoleCapture console;
    m_Device->DestroyGpuProgram(program);
    EXPECT_EQ(console.Stop(), "");
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

// A GLSL pass bound through the client: its material value and a global one
// reach the worker's program, and a recorded pass follows the global value.
TEST_F(ThreadedGLDevice, AProgramPassDrawsWithItsValuesAndARecordedOneFollowsAGlobalValue)
{
    InstallShaderGfxPropertyServices();
    GpuProgramCreateResult result;
    // One text serves both stages, told apart by the VERTEX and FRAGMENT defines. Positions pass
    // through as clip coordinates, so no matrices are needed, and the colour is the sum of the two
    // uniforms.
    GpuProgram* program = m_Device->CreateGpuProgram(
        EngineString("!!GLSL\nuniform vec4 _WorkerTint;\nuniform vec4 _WorkerGlobalAdd;\n"
                     "#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
                     "#ifdef FRAGMENT\nvoid main() { gl_FragColor = _WorkerTint + _WorkerGlobalAdd; }\n#endif\n"),
        result);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(result.GetParameters(), nullptr);
    // As a local it is destroyed at the end of the test body, before TearDown deletes the device
    // it needs.
    ShaderVariantProgram variant;  // deletes the program through the device
    variant.gpuProgram = program;
    // A heap copy of the created parameters, shared by all entries of the variant.
    auto* layout = ZARVO_NEW(ProgramParameterLayout, kMemShader)(*result.GetParameters());
    for (ProgramParameterLayout*& entry : variant.parameters)
        entry = layout;
    PropertySheet* sheet = PropertySheet::Create();
    // The tint gives red and the global value gives green, so a missing one shows up as a missing
    // colour channel.
    sheet->SetVector(FastPropertyName("_WorkerTint"), Vector4f(1.0f, 0.0f, 0.0f, 1.0f));
    GetGlobalProperties().SetVector(FastPropertyName("_WorkerGlobalAdd"), Vector4f(0.0f, 1.0f, 0.0f, 0.0f));
    // Only the vertex slot is filled, since the one GLSL program covers both stages. The empty
    // array further down is what unbinds it.
    GpuSubProgram* programs[kShaderTypeCount] = {};
    programs[kShaderVertex] = &variant;
    GpuSubProgram* none[kShaderTypeCount] = {};
    const SheetProgramValues values(sheet);

    // Draws a quad over the whole viewport and returns the red, green and blue of one pixel. The
    // pass comes either from the recorded list or from a direct bind; the rest is shared, so a
    // difference in colour comes from the pass or its values.
    auto draw = [&](GfxDisplayList* pass) {
        const float black[4] = {0, 0, 0, 0};
        m_Device->Clear(kGfxClearAll, black, 1.0f, 0);
        if (pass)
            pass->Call();
        else
            m_Device->SetShadersMainThread(programs, &values);
        m_Device->ImmediateBegin(kPrimitiveQuads);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& corner : corners)
            m_Device->ImmediateVertex(corner[0], corner[1], 0);
        m_Device->ImmediateEnd();
        // Unbinding keeps a program from one draw out of the next, so the second draw has to get
        // its program from the list.
        m_Device->SetShadersMainThread(none, nullptr);
        uint8_t pixel[4] = {};
        EXPECT_TRUE(m_Device->CaptureScreenshot(4, 4, 1, 1, pixel));
        return std::vector<int>{pixel[0], pixel[1], pixel[2]};
    };
    m_Device->BeginFrame();
    m_Device->SetViewport(0, 0, 16, 16);
    // Tint (1, 0, 0) plus global (0, 1, 0) gives (1, 1, 0), read back as 255, 255, 0.
    EXPECT_EQ(draw(nullptr), (std::vector<int>{255, 255, 0}));

    GfxDisplayList* pass = nullptr;
    ASSERT_TRUE(m_Device->BeginRecording());
    m_Device->DisableFog();
    m_Device->SetShadersMainThread(programs, &values);
    ASSERT_TRUE(m_Device->EndRecording(&pass));
    // Changed after recording: the tint plus the new value is (1, 0, 1). A list that had frozen
    // the global value would still give 255, 255, 0.
    GetGlobalProperties().SetVector(FastPropertyName("_WorkerGlobalAdd"), Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_EQ(draw(pass), (std::vector<int>{255, 0, 255}));
    m_Device->EndFrame();

    pass->Release();
    sheet->Release();
    UninstallShaderGfxPropertyServices();
}
} // namespace

namespace
{
TEST_F(ThreadedGLDevice, ComputeBuffersAndKernelsRunOnTheWorkerAndReadBacksWaitForThem)
{
    ASSERT_TRUE(GetGraphicsCaps().hasComputeShaders);
    const std::string text = "#version 430\nlayout(local_size_x = 64) in;\n"
                             "layout(std430, binding = 0) buffer Values { uint values[]; };\n"
                             "void main() { values[gl_GlobalInvocationID.x] += 1000u; }\n";
    ComputeProgramHandle program =
        m_Device->CreateComputeProgram(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_TRUE(program.IsValid());
    const ComputeBufferID buffer = m_Device->CreateComputeBufferID();
    // Larger than half the command ring: the upload is streamed in pieces.
    const size_t count = 3 * 1024 * 1024;
    m_Device->CreateComputeBuffer(buffer, count, 4, 0);
    std::vector<uint32_t> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = uint32_t(i);
    m_Device->SetComputeBufferData(buffer, values.data(), count * 4);
    // Must match binding = 0 in the shader's buffer declaration.
    const int bindPoint = 0;
    const unsigned counters[1] = {};
    m_Device->UpdateComputeResources(0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, counters, 1, &buffer,
                                     &bindPoint);
    // 3,145,728 / 64 is exactly 49,152 groups, so no element is left over, and it stays below the
    // 65,535 groups per dimension that OpenGL guarantees.
    m_Device->DispatchComputeProgram(program, unsigned(count / 64), 1, 1);
    // Zero-filled, so a read that returned before the copy would show 0 instead of 1000.
    std::vector<uint32_t> back(count, 0);
    m_Device->GetComputeBufferData(buffer, back.data(), count * 4);
    EXPECT_EQ(back[0], 1000u);
    // The last element goes from 3,145,727 to 3,146,727. Checking both ends covers the first and
    // the last piece of the streamed upload.
    EXPECT_EQ(back[count - 1], uint32_t(count - 1 + 1000));
    m_Device->DestroyComputeBuffer(buffer);
    m_Device->DestroyComputeProgram(program);
}
} // namespace
