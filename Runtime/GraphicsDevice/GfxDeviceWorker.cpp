#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/PlayerShell/Services/Dialogs/FatalErrorDialog.h"

namespace
{
// Only the not-handled message reads it, to say where the stream went wrong.
std::atomic<uint32_t> s_LastCommand{0};
constexpr uint32_t kStereoSourceSize = 40;
} // namespace

GfxDeviceWorker::GfxDeviceWorker(CrossThreadRingBuffer& mainStream) : m_Reader(mainStream)
{
}

GfxDeviceWorker::~GfxDeviceWorker()
{
    if (m_Thread)
    {
        // A worker waiting for commands never sees a quit request: send it
        // the quit command (the destroying thread is the stream's writer).
        if (!IsQuitRequested())
        {
            GfxCommandWriter writer(m_Reader.GetStream());
            writer.WriteCommand(kGfxCmd_Quit);
            writer.Submit();
        }
        m_Thread->WaitForExit(true);
        m_Thread.reset();
    }
    if (m_RealDevice)
    {
        SetRealGfxDeviceThreadOwner();
        if (IsRealGfxDevice() && &GetRealGfxDevice() == m_RealDevice.get())
            SetRealGfxDevice(nullptr);
        m_RealDevice.reset();
    }
}

GfxDevice* GfxDeviceWorker::Startup(GfxDevice* realDevice, bool startThread)
{
    if (!realDevice)
        return nullptr;
    m_RealDevice.reset(realDevice);
    SetRealGfxDevice(realDevice);
    if (!startThread)
        return realDevice;
    m_Thread = std::make_unique<Thread>();
    m_Thread->SetName("ZarvoGfxDeviceWorker");
    m_Thread->Run(&GfxDeviceWorker::ThreadEntry, this);
    return realDevice;
}

void* GfxDeviceWorker::ThreadEntry(void* worker)
{
    static_cast<GfxDeviceWorker*>(worker)->Run();
    return nullptr;
}

void GfxDeviceWorker::Run()
{
    SetRealGfxDeviceThreadOwner();
    while (RunCommand())
    {
    }
}

void GfxDeviceWorker::WaitForFence(uint32_t fence) const
{
    // Signed difference: the counter may wrap in a long session.
    while (static_cast<int32_t>(fence - GetCompletedFences()) > 0)
        Thread::Sleep(0.001);
}

void GfxDeviceWorker::ReportUnhandled(uint32_t id)
{
    const EngineString message = Format("Gfx command not handled: %d (Last command: %d)", static_cast<int>(id),
                                        static_cast<int>(s_LastCommand.load(std::memory_order_relaxed)));
    ErrorString(message);
    ShowFatalErrorAndExit(message.c_str());
}

bool GfxDeviceWorker::RunCommand()
{
    const uint32_t id = m_Reader.ReadCommand();
    GfxDevice& device = *m_RealDevice;
    switch (id)
    {
    case kGfxCmd_InvalidateState:
        device.InvalidateState();
        break;
    case kGfxCmd_Clear:
    {
        const GfxCmdClear* clear = m_Reader.ReadBlock<GfxCmdClear>();
        if (!clear)
            ReportUnhandled(id);
        device.Clear(clear->clearFlags, clear->color, clear->depth, clear->stencil);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_SetWorldMatrix:
    case kGfxCmd_SetViewMatrix:
    case kGfxCmd_SetProjectionMatrix:
    {
        const float* matrix = static_cast<const float*>(m_Reader.ReadBlock(16 * sizeof(float)));
        if (!matrix)
            ReportUnhandled(id);
        if (id == kGfxCmd_SetWorldMatrix)
            device.SetWorldMatrix(matrix);
        else if (id == kGfxCmd_SetViewMatrix)
            device.SetViewMatrix(matrix);
        else
            device.SetProjectionMatrix(matrix);
        break;
    }
    case kGfxCmd_SetViewport:
    {
        const int32_t* rect = static_cast<const int32_t*>(m_Reader.ReadBlock(4 * sizeof(int32_t)));
        if (!rect)
            ReportUnhandled(id);
        device.SetViewport(rect[0], rect[1], rect[2], rect[3]);
        break;
    }
    case kGfxCmd_UploadTexture2D:
    {
        const GfxCmdUploadTexture2D* upload = m_Reader.ReadBlock<GfxCmdUploadTexture2D>();
        if (!upload || upload->dataSize < 0)
            ReportUnhandled(id);
        // The block may be overwritten once bulk data releases the space before it.
        const GfxCmdUploadTexture2D args = *upload;
        const uint8_t* data = static_cast<const uint8_t*>(m_Reader.ReadBulkData(static_cast<uint32_t>(args.dataSize)));
        if (!data)
            ReportUnhandled(id);
        device.UploadTexture2D(args.texture, args.dimension, data, args.dataSize, args.width, args.height, args.format,
                               args.mipCount, args.uploadFlags, args.skipMipLevels, args.usageMode, args.colorSpace);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_ImmediateBegin:
    {
        const int32_t* type = m_Reader.ReadValue<int32_t>();
        if (!type)
            ReportUnhandled(id);
        device.ImmediateBegin(static_cast<GfxPrimitiveType>(*type));
        break;
    }
    case kGfxCmd_ImmediateVertex:
    case kGfxCmd_ImmediateNormal:
    case kGfxCmd_ImmediateTexCoordAll:
    {
        const float* v = static_cast<const float*>(m_Reader.ReadBlock(3 * sizeof(float)));
        if (!v)
            ReportUnhandled(id);
        if (id == kGfxCmd_ImmediateVertex)
            device.ImmediateVertex(v[0], v[1], v[2]);
        else if (id == kGfxCmd_ImmediateNormal)
            device.ImmediateNormal(v[0], v[1], v[2]);
        else
            device.ImmediateTexCoordAll(v[0], v[1], v[2]);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_ImmediateColor:
    {
        const float* c = static_cast<const float*>(m_Reader.ReadBlock(4 * sizeof(float)));
        if (!c)
            ReportUnhandled(id);
        device.ImmediateColor(c[0], c[1], c[2], c[3]);
        m_Reader.Release();
        break;
    }
    case kGfxCmd_ImmediateEnd:
        device.ImmediateEnd();
        m_Reader.Release();
        break;
    case kGfxCmd_BeginFrame:
        device.BeginFrame();
        break;
    case kGfxCmd_EndFrame:
        device.EndFrame();
        break;
    case kGfxCmd_PresentFrame:
    {
        const GfxCmdPresent* present = m_Reader.ReadBlock<GfxCmdPresent>();
        if (!present)
            ReportUnhandled(id);
        const bool signalPacing = present->signalPacing != 0;
        if (present->hasStereoSource)
        {
            // Stereo targets are not built yet: the frame still goes out, mono.
            m_Reader.ReadBlock(kStereoSourceSize);
            ErrorString("Stereo presents are not supported; presenting the frame without its stereo source");
        }
        device.PresentFrame();
        if (signalPacing)
            SignalPresentSlot();
        m_Reader.Release();
        break;
    }
    case kGfxCmd_InsertCPUFence:
        m_Reader.Release();
        m_CompletedFences.fetch_add(1, std::memory_order_release);
        break;
    case kGfxCmd_Quit:
        m_Reader.Release();
        m_Quit.store(true, std::memory_order_release);
        s_LastCommand.store(id, std::memory_order_relaxed);
        SignalDone();
        return false;
    default:
        ReportUnhandled(id);
    }
    s_LastCommand.store(id, std::memory_order_relaxed);
    return true;
}
