#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"
#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"
#include "Runtime/PlayerShell/Services/Shell/ProcessHelpers.h"
#include "Tests/GraphicsDevice/LoggingGfxDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Big enough to be streamed through the test's ring.
constexpr int kTextureBytes = 4 * 1024 * 1024;
constexpr float kQuad[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

struct Frame
{
    GfxCmdClear clear{3, {0.25f, 0.5f, 0.75f, 1.0f}, 1.0f, 0};
    int32_t viewport[4] = {0, 0, 640, 480};
    GfxCmdUploadTexture2D upload{7, 2, kTextureBytes, 1024, 1024, 4, 1, 0, 0, 0, 0};
    std::vector<uint8_t> pixels;

    Frame() : pixels(kTextureBytes)
    {
        for (int i = 0; i < kTextureBytes; ++i)
            pixels[i] = static_cast<uint8_t>(i ^ (i >> 11));
    }
    float world[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4};
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    void RunDirect(GfxDevice& device) const
    {
        device.InvalidateState();
        device.BeginFrame();
        device.Clear(clear.clearFlags, clear.color, clear.depth, clear.stencil);
        device.SetViewMatrix(view);
        device.SetWorldMatrix(world);
        device.SetProjectionMatrix(view);
        device.SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        device.UploadTexture2D(upload.texture, upload.dimension, pixels.data(), upload.dataSize, upload.width,
                               upload.height, upload.format, upload.mipCount, upload.uploadFlags,
                               upload.skipMipLevels, upload.usageMode, upload.colorSpace);
        device.ImmediateBegin(kPrimitiveQuads);
        for (const float* corner : kQuad)
        {
            device.ImmediateColor(1, 1, 1, 1);
            device.ImmediateTexCoordAll(corner[0], corner[1], 0);
            device.ImmediateVertex(corner[0], corner[1], 0);
        }
        device.ImmediateEnd();
        device.EndFrame();
        device.PresentFrame();
    }
    void Write(GfxCommandWriter& writer) const
    {
        writer.WriteCommand(kGfxCmd_InvalidateState);
        writer.WriteCommand(kGfxCmd_BeginFrame);
        writer.WriteCommand(kGfxCmd_Clear);
        writer.WriteBlock(&clear, sizeof(clear));
        writer.Submit();
        writer.WriteCommand(kGfxCmd_SetViewMatrix);
        writer.WriteBlock(view, sizeof(view));
        writer.WriteCommand(kGfxCmd_SetWorldMatrix);
        writer.WriteBlock(world, sizeof(world));
        writer.WriteCommand(kGfxCmd_SetProjectionMatrix);
        writer.WriteBlock(view, sizeof(view));
        writer.WriteCommand(kGfxCmd_SetViewport);
        writer.WriteBlock(viewport, sizeof(viewport));
        writer.WriteCommand(kGfxCmd_UploadTexture2D);
        writer.WriteBlock(&upload, sizeof(upload));
        writer.WriteBulkData(pixels.data(), kTextureBytes);
        writer.WriteCommand(kGfxCmd_ImmediateBegin);
        writer.WriteValue<int32_t>(kPrimitiveQuads);
        writer.Submit();
        for (const float* corner : kQuad)
        {
            const float color[4] = {1, 1, 1, 1};
            const float uv[3] = {corner[0], corner[1], 0};
            writer.WriteCommand(kGfxCmd_ImmediateColor);
            writer.WriteBlock(color, sizeof(color));
            writer.WriteCommand(kGfxCmd_ImmediateTexCoordAll);
            writer.WriteBlock(uv, sizeof(uv));
            writer.WriteCommand(kGfxCmd_ImmediateVertex);
            writer.WriteBlock(uv, sizeof(uv));
            writer.Submit();
        }
        writer.WriteCommand(kGfxCmd_ImmediateEnd);
        writer.WriteCommand(kGfxCmd_EndFrame);
        const GfxCmdPresent present{1, 0, {0, 0}, 1};
        writer.WriteCommand(kGfxCmd_PresentFrame);
        writer.WriteBlock(&present, sizeof(present));
        writer.Submit();
    }
};
// A small ring with a worker over a logging device (which the worker owns).
struct WorkerOnRing
{
    CrossThreadRingBuffer ring;
    std::unique_ptr<GfxDeviceWorker> worker;
    std::unique_ptr<GfxCommandWriter> writer;
    LoggingGfxDevice* device = ZARVO_NEW(LoggingGfxDevice, kMemGfxDevice)();

    explicit WorkerOnRing(bool startThread)
    {
        ring.Create(kRingBufferThreaded, 4096);
        worker = std::make_unique<GfxDeviceWorker>(ring);
        worker->Startup(device, startThread);
        writer = std::make_unique<GfxCommandWriter>(ring);
    }
};
} // namespace

TEST(ThreadedGfxDeviceWorker, AFrameRunOnTheWorkerMakesTheSameCallsAsTheDirectRun)
{
    const Frame frame;
    LoggingGfxDevice direct;
    frame.RunDirect(direct);

    std::vector<std::string> threaded;
    {
        CrossThreadRingBuffer ring;
        ASSERT_TRUE(ring.Create(kRingBufferThreaded, 1024 * 1024));
        GfxDeviceWorker worker(ring);
        LoggingGfxDevice* device = ZARVO_NEW(LoggingGfxDevice, kMemGfxDevice)();
        ASSERT_NE(worker.Startup(device, true), nullptr);
        GfxCommandWriter writer(ring);
        ASSERT_TRUE(writer.WillStream(kTextureBytes));
        frame.Write(writer);
        worker.WaitForPresentSlot();
        writer.WriteCommand(kGfxCmd_InsertCPUFence);
        writer.Submit();
        worker.WaitForFence(1);
        writer.WriteCommand(kGfxCmd_Quit);
        writer.Submit();
        worker.WaitForSignal();
        EXPECT_TRUE(worker.IsQuitRequested());
        threaded = device->calls;
    }
    EXPECT_EQ(threaded, direct.calls);
}

TEST(ThreadedGfxDeviceWorker, DestroyingAWaitingWorkerEndsItsThread)
{
    WorkerOnRing w(true);
    w.writer->WriteCommand(kGfxCmd_InvalidateState);
    w.writer->WriteCommand(kGfxCmd_InsertCPUFence);
    w.writer->Submit();
    w.worker->WaitForFence(1);
    EXPECT_EQ(w.device->calls, std::vector<std::string>{"InvalidateState"});
    w.worker.reset();
}

TEST(GfxDeviceWorker, FencesCountOnTheCallingThread)
{
    WorkerOnRing w(false);
    for (int i = 0; i < 3; ++i)
        w.writer->WriteCommand(kGfxCmd_InsertCPUFence);
    w.writer->Submit();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(w.worker->RunCommand());
    EXPECT_EQ(w.worker->GetCompletedFences(), 3u);
    w.worker->WaitForFence(3);  // returns at once
    w.worker->WaitForFence(2);
}

TEST(GfxDeviceWorkerDeathTest, AnIdItCannotReadStopsThePlayer)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            SetDialogsSuppressed(true);
            WorkerOnRing w(false);
            const GfxCmdClear clear{};
            w.writer->WriteCommand(kGfxCmd_Clear);
            w.writer->WriteBlock(&clear, sizeof(clear));
            w.writer->WriteCommand(static_cast<GfxCommand>(10002));
            w.writer->Submit();
            w.worker->RunCommand();
            w.worker->RunCommand();
        },
        testing::ExitedWithCode(1), "Gfx command not handled: 10002 \\(Last command: 10004\\)");
}
