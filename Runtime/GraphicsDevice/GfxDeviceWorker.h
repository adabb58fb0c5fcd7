#pragma once
// Runs a threaded device client's commands on the real device, on the thread
// "ZarvoGfxDeviceWorker" (or on the calling thread, one command at a time):
//
//   GfxDeviceWorker worker(ring);
//   worker.Startup(realDevice, true);   // takes the device; starts the thread
//   ... the client writes commands into ring ...
//   worker.WaitForFence(fence);
//
// The commands it executes so far are the frame's own ones: state reset,
// clear, matrices, viewport, texture uploads, immediate-mode geometry, frame
// brackets, present with pacing, CPU fences, quit.
// Any other id stops the player: the stream's payloads hold pointers, so
// reading on past an item it cannot size would act on garbage.

#include "Runtime/CoreServices/Threads/Semaphore.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CrossThreadRingBuffer;
class GfxDevice;
class Thread;

class GfxDeviceWorker
{
public:
    explicit GfxDeviceWorker(CrossThreadRingBuffer& mainStream);
    // Sends quit when the client has not, joins the thread and destroys the
    // real device. Runs on the thread that writes the stream.
    ~GfxDeviceWorker();
    GfxDeviceWorker(const GfxDeviceWorker&) = delete;
    GfxDeviceWorker& operator=(const GfxDeviceWorker&) = delete;

    // Takes ownership of the real device; with startThread the commands run
    // on the worker thread from now on.
    GfxDevice* Startup(GfxDevice* realDevice, bool startThread);

    // Reads and executes one command; false once quit was read.
    bool RunCommand();

    void SignalDone() { m_DoneSemaphore.Signal(); }
    void WaitForSignal() { m_DoneSemaphore.WaitForSignal(); }
    void SignalPresentSlot() { m_PresentSemaphore.Signal(); }
    void WaitForPresentSlot() { m_PresentSemaphore.WaitForSignal(); }
    // Returns once the worker has executed the fence-th CPU fence.
    void WaitForFence(uint32_t fence) const;
    uint32_t GetCompletedFences() const { return m_CompletedFences.load(std::memory_order_acquire); }
    bool IsQuitRequested() const { return m_Quit.load(std::memory_order_acquire); }

private:
    static void* ThreadEntry(void* worker);
    void Run();
    [[noreturn]] void ReportUnhandled(uint32_t id);

    GfxCommandReader m_Reader;
    std::unique_ptr<GfxDevice> m_RealDevice;
    std::unique_ptr<Thread> m_Thread;
    Semaphore m_DoneSemaphore;
    Semaphore m_PresentSemaphore;
    std::atomic<uint32_t> m_CompletedFences{0};
    std::atomic<bool> m_Quit{false};
};
