#pragma once
// Runs a threaded device client's commands on the real device, on the thread
// "ZarvoGfxDeviceWorker" (or on the calling thread, one command at a time,
// which is how a client without a worker thread replays its recordings):
//
//   GfxDeviceWorker worker(ring);
//   worker.Startup(realDevice, true);   // takes the device; starts the thread
//   ... the client writes commands into ring ...
//   worker.WaitForFence(fence);
//
// The client's records (state objects, render surfaces, vertex-buffer cells)
// arrive by pointer; the worker creates the real objects behind them and
// passes them on. An id it cannot read stops the player: the stream's
// payloads hold pointers, so reading on past an item it cannot size would
// act on garbage.

#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/CoreServices/Threads/Semaphore.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"
#include "Runtime/GraphicsDevice/GfxCommands.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/GraphicsDevice/GfxDeviceStats.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CrossThreadRingBuffer;
class GfxCommandRecording;
struct DeviceCapabilityValues;
class GfxDevice;
class Thread;

class GfxDeviceWorker
{
public:
    static constexpr int kMaxReplayDepth = 4;

    explicit GfxDeviceWorker(CrossThreadRingBuffer& mainStream);
    // Sends quit when the client has not, joins the thread and destroys the
    // real device. Runs on the thread that writes the stream.
    ~GfxDeviceWorker();
    GfxDeviceWorker(const GfxDeviceWorker&) = delete;
    GfxDeviceWorker& operator=(const GfxDeviceWorker&) = delete;

    // Takes ownership of the real device (made with ZARVO_NEW, label
    // kMemGfxDevice); with startThread the commands run on the worker thread
    // from now on.
    GfxDevice* Startup(GfxDevice* realDevice, bool startThread);
    // The same for a device that must be made on the thread that drives it
    // (OpenGL ES 3.0): the worker thread starts, calls create, registers what
    // it made and runs its commands; null, the thread ended, when create failed.
    GfxDevice* StartupCreatingOnThread(GfxDevice* (*create)());
    GfxDevice* GetRealDevice() const { return m_RealDevice; }
    bool HasThread() const { return m_Thread != nullptr; }

    // Reads and executes one command; false once quit was read.
    bool RunCommand();
    // Replays a recording on the calling thread (a client without a worker thread).
    void CallImmediate(GfxCommandRecording& recording);

    void SignalDone() { m_DoneSemaphore.Signal(); }
    void WaitForSignal() { m_DoneSemaphore.WaitForSignal(); }
    void SignalPresentSlot() { m_PresentSemaphore.Signal(); }
    void WaitForPresentSlot() { m_PresentSemaphore.WaitForSignal(); }
    // Returns once the worker has executed the fence-th CPU fence.
    void WaitForFence(uint32_t fence) const;
    uint32_t GetCompletedFences() const { return m_CompletedFences.load(std::memory_order_acquire); }
    bool IsQuitRequested() const { return m_Quit.load(std::memory_order_acquire); }
    // The real device's statistics as of the last synchronise command.
    void GetLastStats(GfxDeviceStats& out);

    // Answers a read-back the client asked for after the command just read:
    // size bytes of data in the client's chunks (each one's length word set
    // last, with a full barrier, then its space returned). A stream in shared
    // memory is polled for the next chunk, up to the client's time limit.
    // False when the client's chunks did not come.
    static bool WriteReadbackData(GfxCommandReader& reader, const void* data, size_t size);
    // The record the capability query answers with: the process-wide one,
    // unless a far side in the same process (a test) answers for another device.
    void AnswerCapabilitiesWith(const DeviceCapabilityValues* caps) { m_AnsweredCapabilities = caps; }

private:
    static void* ThreadEntry(void* worker);
    void Run();
    [[noreturn]] void ReportUnhandled(uint32_t id);
    // A payload item the stream could not give: the stream is broken.
    template <typename T>
    T* Need(T* item, uint32_t id)
    {
        if (!item)
            ReportUnhandled(id);
        return item;
    }
    // Where commands are read: the main stream and the recordings replayed
    // from it, one level each.
    struct ReadContext
    {
        explicit ReadContext(CrossThreadRingBuffer& mainStream) : reader(mainStream) {}
        GfxCommandReader reader;
        int replayDepth = 0;
        std::unique_ptr<CrossThreadRingBuffer> replayStreams[kMaxReplayDepth];
        GfxCommandRecording* replayRecordings[kMaxReplayDepth] = {};
        // Batching keeps a pointer to its channels across calls; the stream's copy does not last.
        GfxCmdChannels staticBatchChannels{};
        GfxCmdChannels dynamicBatchChannels{};
    };

    bool RunCommand(ReadContext& ctx);
    const void* NeedBulk(ReadContext& ctx, int32_t size, uint32_t id);
    void PushReplay(ReadContext& ctx, GfxCommandRecording* recording);
    void PopReplay(ReadContext& ctx);
    bool RunVertexBufferCommand(ReadContext& ctx, uint32_t id, GfxDevice& device);
    bool RunComputeCommand(ReadContext& ctx, uint32_t id, GfxDevice& device);
    // count 4-byte values of the stream, copied out.
    template <typename T>
    std::vector<T> NeedValues(ReadContext& ctx, uint32_t count, uint32_t id);
    // count cell pointers of the stream; a null one breaks the stream unless allowed.
    template <typename Cell>
    std::vector<Cell*> NeedCells(ReadContext& ctx, uint32_t count, uint32_t id, bool nullAllowed = false);
    // Takes the targets by value: it returns the stream space before it uses them.
    void SetRenderTargets(ReadContext& ctx, GfxCmdSetRenderTargets targets, bool withFlags, uint32_t flags);

    CrossThreadRingBuffer& m_MainStream;
    ReadContext m_Main;       // the worker thread's
    ReadContext m_Immediate;  // replays on the calling thread
    GfxDevice* m_RealDevice = nullptr;
    std::unique_ptr<Thread> m_Thread;
    GfxDevice* (*m_CreateOnThread)() = nullptr;
    Semaphore m_DoneSemaphore;
    Semaphore m_PresentSemaphore;
    std::atomic<uint32_t> m_CompletedFences{0};
    std::atomic<bool> m_Quit{false};
    double m_FrameStartReaderWait = 0.0;
    Mutex m_StatsLock;
    GfxDeviceStats m_StatsSnapshot;
    const DeviceCapabilityValues* m_AnsweredCapabilities = nullptr;
};
