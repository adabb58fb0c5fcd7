/*
 * Checks that a frame sent through the command stream reaches a device as the same calls, in the
 * same order, as a frame run on the device directly. Frame holds the data and has one routine for
 * each path; LoggingGfxDevice turns each call into a line of text, and the two lists are compared.
 * Commands pass from the writer through the ring to the worker, which plays them into a device it
 * owns. Fences tell the test when it may read that device. The remaining tests cover thread
 * shutdown, fence counting without a thread and the exit on an unreadable id.
 */
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"
#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Tests/GraphicsDevice/LoggingGfxDevice.h"

#include <gtest/gtest.h>

#include <cstring>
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
    // The sizes must agree: 1024 x 1024 at four bytes a pixel is 4,194,304, which is kTextureBytes
    // and also the length of the bulk data sent after this command.
    GfxCmdUploadTexture2D upload{7, 2, kTextureBytes, 1024, 1024, 4, 1, 0, 0, 0, 0};
    std::vector<uint8_t> pixels;

    Frame() : pixels(kTextureBytes)
    {
        // Plain i would repeat every 256 bytes. Mixing in i >> 11 shifts the pattern every 2048
        // bytes (byte 0 is 0, byte 2048 is 1), so a chunk streamed to the wrong place changes the
        // checksum.
        for (int i = 0; i < kTextureBytes; ++i)
            pixels[i] = static_cast<uint8_t>(i ^ (i >> 11));
    }
    float world[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4};
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // Must make the same calls with the same values and order as Write, since the test compares
    // the two logs line by line.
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
    // The stream form of RunDirect. Submits fall in the middle of the frame as well as at its end,
    // so the worker gets the frame in several pieces.
    void Write(GfxCommandWriter& writer) const
    {
        GfxCmdMatrix worldBlock, viewBlock;
        std::memcpy(worldBlock.m, world, sizeof(world));
        std::memcpy(viewBlock.m, view, sizeof(view));
        writer.Write<kGfxCmd_InvalidateState>();
        writer.Write<kGfxCmd_BeginFrame>();
        writer.Write<kGfxCmd_Clear>(clear);
        writer.Submit();
        writer.Write<kGfxCmd_SetViewMatrix>(viewBlock);
        writer.Write<kGfxCmd_SetWorldMatrix>(worldBlock);
        writer.Write<kGfxCmd_SetProjectionMatrix>(viewBlock);
        writer.Write<kGfxCmd_SetViewport>({viewport[0], viewport[1], viewport[2], viewport[3]});
        writer.Write<kGfxCmd_UploadTexture2D>(upload);
        // The pixels belong to the upload command just written and have to follow it directly,
        // before another command.
        writer.WriteBulkData(pixels.data(), kTextureBytes);
        writer.Write<kGfxCmd_ImmediateBegin>(kPrimitiveQuads);
        writer.Submit();
        for (const float* corner : kQuad)
        {
            writer.Write<kGfxCmd_ImmediateColor>({{1, 1, 1, 1}});
            writer.Write<kGfxCmd_ImmediateTexCoordAll>({corner[0], corner[1], 0});
            writer.Write<kGfxCmd_ImmediateVertex>({corner[0], corner[1], 0});
            writer.Submit();
        }
        writer.Write<kGfxCmd_ImmediateEnd>();
        writer.Write<kGfxCmd_EndFrame>();
        writer.Write<kGfxCmd_PresentFrame>({1, 0, {0, 0}, 1});
        writer.Submit();
    }
};
// A small ring with a worker over a logging device (which the worker owns).
struct WorkerOnRing
{
    // Declared first and so destroyed last, after the worker and the writer built over it.
    CrossThreadRingBuffer ring;
    std::unique_ptr<GfxDeviceWorker> worker;
    std::unique_ptr<GfxCommandWriter> writer;
    LoggingGfxDevice* device = ZARVO_NEW(LoggingGfxDevice, kMemGfxDevice)();

    // With startThread false no thread plays the ring, and the test calls RunCommand itself.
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
        // The 4 MiB of pixels exceed the 1 MiB ring, so they can't lie in it whole.
        ASSERT_TRUE(writer.WillStream(kTextureBytes));
        frame.Write(writer);
        worker.WaitForPresentSlot();
        // The fence follows the present in the stream, so once one fence is complete the whole
        // frame has been played.
        writer.Write<kGfxCmd_InsertCPUFence>();
        writer.Submit();
        worker.WaitForFence(1);
        writer.Write<kGfxCmd_Quit>();
        writer.Submit();
        worker.WaitForSignal();
        EXPECT_TRUE(worker.IsQuitRequested());
        // Copied inside the block, because the device goes away with the worker that owns it.
        threaded = device->calls;
    }
    EXPECT_EQ(threaded, direct.calls);
}

TEST(ThreadedGfxDeviceWorker, DestroyingAWaitingWorkerEndsItsThread)
{
    WorkerOnRing w(true);
    w.writer->Write<kGfxCmd_InvalidateState>();
    w.writer->Write<kGfxCmd_InsertCPUFence>();
    w.writer->Submit();
    // Reading the device's calls before this wait would race with the worker thread.
    w.worker->WaitForFence(1);
    EXPECT_EQ(w.device->calls, std::vector<std::string>{"InvalidateState"});
    w.worker.reset();
}

TEST(GfxDeviceWorker, FencesCountOnTheCallingThread)
{
    WorkerOnRing w(false);
    for (int i = 0; i < 3; ++i)
        w.writer->Write<kGfxCmd_InsertCPUFence>();
    w.writer->Submit();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(w.worker->RunCommand());
    EXPECT_EQ(w.worker->GetCompletedFences(), 3u);
    // Three fences are already complete and no thread could add more, so a wait for 3, or for the
    // lower 2, has to return without blocking.
    w.worker->WaitForFence(3);  // returns at once
    w.worker->WaitForFence(2);
}

TEST(GfxDeviceWorkerDeathTest, AnIdItCannotReadStopsThePlayer)
{
    // In this style gtest runs the test binary anew for the death test instead of only forking.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            SetDialogsSuppressed(true);
            WorkerOnRing w(false);
            const GfxCmdClear clear{};
            w.writer->Write<kGfxCmd_Clear>(clear);
            w.writer->WriteCommand(static_cast<GfxCommand>(10002));
            w.writer->Submit();
            w.worker->RunCommand();
            w.worker->RunCommand();
        },
        testing::ExitedWithCode(1), "Gfx command not handled: 10002 \\(Last command: 10004\\)");
}
