/*
 * Turns command-line options and machine facts into one installed graphics device. The options end
 * up in file-level variables; InitializeGfxDevice reads them, derives creation flags and tries
 * kinds until one gives a device. Each try goes through CreateClientGfxDevice, which decides
 * whether the real device is returned itself or behind a client, and records that choice as the
 * threading mode. CreateGfxDevice makes the real device, where a registered create function takes
 * precedence over the built-in one. Options and create functions must therefore be set before
 * InitializeGfxDevice runs.
 */
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"

namespace
{
// What was actually set up, as opposed to the request below. CreateClientGfxDevice updates it on
// its way to a device and puts it back to direct when creating or starting one fails.
GfxThreadingMode s_ThreadingMode = kGfxThreadingModeDirect;
// An int and not GfxThreadingMode, because the automatic value 3 is not a member of that enum.
int s_RequestedThreadingMode = kGfxRequestedThreadingAutomatic;
GfxDeviceRenderer s_ForcedKind = kGfxRendererAutomatic;
bool s_ReferenceRasterizer = false;
// By kind number; kinds run from 0 to kGfxRendererOpenGLES30.
GfxDeviceCreateFunction s_CreateFunctions[kGfxRendererOpenGLES30 + 1] = {};
// What a start without a forced kind tries here, in order.
constexpr GfxDeviceRenderer kLinuxKindOrder[] = {kGfxRendererOpenGL, kGfxRendererOpenGLES30, kGfxRendererOpenGLES20};

const char* DescribeKind(GfxDeviceRenderer kind)
{
    switch (kind)
    {
        case kGfxRendererOpenGL: return "OpenGL";
        case kGfxRendererD3D9: return "Direct3D 9";
        case kGfxRendererD3D11: return "Direct3D 11";
        case kGfxRendererNull: return "the null device";
        case kGfxRendererOpenGLES20: return "OpenGL ES 2.0";
        case kGfxRendererOpenGLES30: return "OpenGL ES 3.0";
        default: return "unknown";
    }
}

GfxDevice* CreateNullGfxDevice()
{
    // The capability record is global and is filled before the device object is constructed.
    FillNullDeviceCaps(GetGraphicsCaps());
    // The device holds pointers: it needs their alignment, not just 4 bytes.
    return ZARVO_NEW(GfxDeviceNull, kMemGfxDevice)();
}

GfxDevice* TryKind(GfxDeviceRenderer kind, uint32_t flags)
{
    // Size 0 selects the default command stream, and the null pointer means the device is created
    // here and not supplied.
    return CreateClientGfxDevice(kind, flags, 0, nullptr);
}

int GetLogicalProcessorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
}
} // namespace

void SetGfxThreadingMode(GfxThreadingMode mode)
{
    s_ThreadingMode = mode;
}

GfxThreadingMode GetGfxThreadingMode()
{
    return s_ThreadingMode;
}

void ParseGfxDeviceOptions()
{
    // These exclude one another, and the first match wins: direct beats single-threaded, which
    // beats threaded. With none given, the earlier request stays in place.
    if (HasCommandLineOption("force-gfx-direct"))
        s_RequestedThreadingMode = kGfxThreadingModeDirect;
    else if (HasCommandLineOption("force-gfx-st"))
        s_RequestedThreadingMode = kGfxThreadingModeNonThreaded;
    else if (HasCommandLineOption("force-gfx-mt"))
        s_RequestedThreadingMode = kGfxThreadingModeThreaded;

    // Each one found overrides the ones before it.
    static const struct
    {
        const char* option;
        GfxDeviceRenderer kind;
    } kKindOptions[] = {
        {"force-d3d9", kGfxRendererD3D9},       {"force-opengl", kGfxRendererOpenGL},
        {"force-d3d11", kGfxRendererD3D11},     {"force-gles20", kGfxRendererOpenGLES20},
        {"force-gles30", kGfxRendererOpenGLES30},
    };
    // No break on a match, so table order decides and not the order on the command line: with both
    // force-d3d9 and force-gles30 present, OpenGL ES 3.0 is forced.
    for (const auto& entry : kKindOptions)
        if (HasCommandLineOption(entry.option))
            s_ForcedKind = entry.kind;

    // The reference device is Direct3D 9's: asking for it forces that kind.
    if (HasCommandLineOption("force-d3d9-ref"))
    {
        s_ReferenceRasterizer = true;
        s_ForcedKind = kGfxRendererD3D9;
    }
}

int GetRequestedGfxThreadingMode()
{
    return s_RequestedThreadingMode;
}

GfxDeviceRenderer GetForcedGfxDeviceKind()
{
    return s_ForcedKind;
}

void SetForcedGfxDeviceKind(GfxDeviceRenderer kind)
{
    s_ForcedKind = kind;
}

bool IsGfxReferenceRasterizerForced()
{
    return s_ReferenceRasterizer;
}

void ResetGfxDeviceOptions()
{
    s_RequestedThreadingMode = kGfxRequestedThreadingAutomatic;
    s_ForcedKind = kGfxRendererAutomatic;
    s_ReferenceRasterizer = false;
}

uint32_t ChooseGfxCreationFlags(int requestedThreadingMode, bool referenceRasterizer, int processorCount,
                                bool interactiveRun)
{
    // An explicit threaded or non-threaded request ignores the processor count. The last branch
    // serves automatic and direct: with 8 processors an interactive run gets true, while a batch
    // run or a single processor gets false.
    bool threaded;
    if (requestedThreadingMode == kGfxThreadingModeThreaded)
        threaded = true;
    else if (requestedThreadingMode == kGfxThreadingModeNonThreaded)
        threaded = false;
    else
        threaded = processorCount > 1 && interactiveRun;

    uint32_t flags = threaded ? static_cast<uint32_t>(kGfxCreateThreaded) : 0u;
    // The threaded bit may be set as well: direct on 8 processors in an interactive run gives 1 |
    // 4 = 5. CreateClientGfxDevice tests the direct bit first, so the threaded bit then has no
    // effect.
    if (requestedThreadingMode == kGfxThreadingModeDirect)
        flags |= kGfxCreateDirect;
    if (referenceRasterizer)
        flags |= kGfxCreateReferenceRasterizer;
    return flags;
}

uint32_t GetForcedKindCreationFlags(GfxDeviceRenderer kind, uint32_t flags)
{
    // Only the Direct3D devices and OpenGL ES 3.0 run behind the client.
    if (kind == kGfxRendererD3D9 || kind == kGfxRendererD3D11 || kind == kGfxRendererOpenGLES30)
        return flags;
    // Adds the direct bit without clearing others, so a reference rasterizer request survives.
    return flags | kGfxCreateDirect;
}

void SetGfxDeviceCreateFunction(GfxDeviceRenderer kind, GfxDeviceCreateFunction create)
{
    // A kind outside the table is ignored silently. Registering null clears the slot, after which
    // CreateGfxDevice uses its switch again.
    if (kind >= 0 && kind <= kGfxRendererOpenGLES30)
        s_CreateFunctions[kind] = create;
}

bool IsGfxDeviceKindBuilt(GfxDeviceRenderer kind)
{
    // A registered function makes any kind in range count as built. The Direct3D kinds count only
    // through this test, as the list below leaves them out.
    if (kind >= 0 && kind <= kGfxRendererOpenGLES30 && s_CreateFunctions[kind])
        return true;
    return kind == kGfxRendererNull || kind == kGfxRendererOpenGL || kind == kGfxRendererOpenGLES20 ||
           kind == kGfxRendererOpenGLES30;
}

GfxDevice* CreateGfxDevice(GfxDeviceRenderer kind, bool referenceRasterizer)
{
    // Checked before the switch, so a registered function replaces the built-in creation even for
    // the null device.
    if (kind >= 0 && kind <= kGfxRendererOpenGLES30 && s_CreateFunctions[kind])
        return s_CreateFunctions[kind](referenceRasterizer);
    switch (kind)
    {
        case kGfxRendererNull:
            return CreateNullGfxDevice();
        case kGfxRendererOpenGL:
            return CreateGfxDeviceGL();
        case kGfxRendererOpenGLES20:
            return CreateGfxDeviceGLES20();
        case kGfxRendererOpenGLES30:
            return CreateGfxDeviceGLES30();
        case kGfxRendererD3D9:
            return CreateD3D9GfxDevice(referenceRasterizer);
        case kGfxRendererD3D11:
            return CreateGfxDeviceD3D11();
        default:
            return nullptr;
    }
}

GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer kind, uint32_t flags, size_t commandStreamSize,
                                 GfxDevice* realDevice, void* externalStream)
{
    const bool referenceRasterizer = (flags & kGfxCreateReferenceRasterizer) != 0;
    // Tested before every other flag, so direct wins when flags are combined. A supplied
    // realDevice is returned untouched and the kind is then not looked at.
    if (flags & kGfxCreateDirect)
    {
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        return realDevice ? realDevice : CreateGfxDevice(kind, referenceRasterizer);
    }
    if (flags & kGfxCreateNoDevice)
    {
        // Whatever runs the commands is on the far side of the block: this
        // client only writes them, and learns the device from its answer.
        if (!externalStream)
        {
            ErrorString("GfxDevice: a client without a device needs the memory block its far side shares");
            return nullptr;
        }
        PrintConsole("GfxDevice: creating device client; threaded=%i\n", (flags & kGfxCreateThreaded) ? 1 : 0);
        // Threaded even without kGfxCreateThreaded, because the commands run elsewhere in any
        // case; the flag affects only the line printed above.
        SetGfxThreadingMode(kGfxThreadingModeThreaded);
        GfxDeviceClient* client =
            ZARVO_NEW(GfxDeviceClient, kMemGfxDevice)(true, true, commandStreamSize, externalStream);
        // The client has no device to take capabilities from, so it must ask the far side before
        // callers can use it.
        client->QueryCapabilities();
        return client;
    }
    // The no-worker flag beats the threaded flag: 1 | 16 gives a client whose commands run on the
    // calling thread.
    const bool threaded = (flags & kGfxCreateThreaded) && !(flags & kGfxCreateNoWorkerThread);
    // A supplied device or a registered create function takes the ordinary route below, where the
    // device exists before the client is started.
    if (kind == kGfxRendererOpenGLES30 && !realDevice && !s_CreateFunctions[kind])
    {
        // The ES 3.0 device is made where it is driven, on the worker thread;
        // code its creation runs may ask for the current device already.
        PrintConsole("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
        SetGfxThreadingMode(threaded ? kGfxThreadingModeThreaded : kGfxThreadingModeNonThreaded);
        GfxDeviceClient* client = ZARVO_NEW(GfxDeviceClient, kMemGfxDevice)(threaded, false, commandStreamSize);
        // Remembered because the client is installed before it is known to work. A failed start
        // puts this device, or null, back.
        GfxDevice* previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(client);
        if (!client->StartWorkerCreatingDevice(&CreateGfxDeviceGLES30, threaded))
        {
            // The old device is restored before the client is deleted, so the current-device
            // pointer never refers to freed memory.
            SetGfxDevice(previous);
            SetGfxThreadingMode(kGfxThreadingModeDirect);
            ZARVO_DELETE(client, kMemGfxDevice);
            return nullptr;
        }
        return client;
    }
    GfxDevice* device = realDevice ? realDevice : CreateGfxDevice(kind, referenceRasterizer);
    if (!device)
    {
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        return nullptr;
    }
    // Decided by the device itself and not by its kind, so a threaded request can still end in
    // direct mode.
    if (!device->IsThreadable())
    {
        // The null device and any device that cannot move threads run direct.
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        return device;
    }
    PrintConsole("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
    SetGfxThreadingMode(threaded ? kGfxThreadingModeThreaded : kGfxThreadingModeNonThreaded);
    GfxDeviceClient* client = ZARVO_NEW(GfxDeviceClient, kMemGfxDevice)(threaded, false, commandStreamSize);
    // On failure both objects are freed, the client first because it was started on the device.
    // This includes a realDevice passed in: the caller must not use it after getting null.
    if (!client->StartWorker(device, threaded))
    {
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        ZARVO_DELETE(client, kMemGfxDevice);
        ZARVO_DELETE(device, kMemGfxDevice);
        return nullptr;
    }
    return client;
}

bool InitializeGfxDevice()
{
    uint32_t flags = ChooseGfxCreationFlags(s_RequestedThreadingMode, s_ReferenceRasterizer,
                                            GetLogicalProcessorCount(), IsHumanControllingUs());
    GfxDevice* device = nullptr;

    // A forced kind gets its own flags, while the fallback loop further down uses the unmodified
    // ones. Forced OpenGL therefore runs direct, but OpenGL reached as a fallback goes by what its
    // IsThreadable says.
    if (s_ForcedKind != kGfxRendererAutomatic)
    {
        PrintConsole("Forcing GfxDevice: %d\n", static_cast<int>(s_ForcedKind));
        device = TryKind(s_ForcedKind, GetForcedKindCreationFlags(s_ForcedKind, flags));
        if (!device && s_ForcedKind == kGfxRendererD3D9)
        {
            // The reference device was asked for by name: another kind would
            // not be what the run is for.
            if (flags & kGfxCreateReferenceRasterizer)
            {
                LogStartupMessage("Failed to initialize Direct3D 9 REF device.\r\nMake sure you have DX9 SDK installed.");
                return false;
            }
            PrintConsole("D3D9 initialization failed\n");
        }
        else if (!device && s_ForcedKind == kGfxRendererD3D11)
        {
            PrintConsole("D3D11 initialization failed\n");
        }
    }

    // The Direct3D kinds run only when forced. The rest pass over the kinds
    // this player does not have without a word, so every failure line names
    // a kind that was tried; a forced kind that failed is not tried again.
    for (GfxDeviceRenderer kind : kLinuxKindOrder)
    {
        // Skips the whole loop when the forced kind worked, and stops it after the first success.
        if (device)
            break;
        if (kind != s_ForcedKind && IsGfxDeviceKindBuilt(kind))
            device = TryKind(kind, flags);
    }
    if (!device)
        LogStartupMessage("Failed to initialize OpenGL.\r\nMake sure you have drivers for your\r\ngraphics "
                          "card and have not disabled 3D acceleration\r\nin display settings.");

    // Without a forced kind, the log names the first kind in the order as the one asked for. The
    // kind made comes from the device, so a fallback shows: forced Direct3D 11 that fails can read
    // "asked for Direct3D 11, made OpenGL (kind 0)".
    const GfxDeviceRenderer asked = s_ForcedKind != kGfxRendererAutomatic ? s_ForcedKind : kLinuxKindOrder[0];
    if (device)
        PrintConsole("GfxDevice: asked for %s, made %s (kind %d)\n", DescribeKind(asked),
                     DescribeKind(device->GetRenderer()), static_cast<int>(device->GetRenderer()));
    SetGfxDevice(device);
    GetGraphicsCaps().SetupDerivedCaps();
    return device != nullptr;
}

void DestroyGfxDevice()
{
    if (!IsGfxDevice())
        return;
    GfxDevice* device = &GetGfxDevice();
    // The pointer is cleared before the delete, so code run by the destructor no longer finds a
    // current device. DestroyRealGfxDevice keeps the same order.
    SetGfxDevice(nullptr);
    ZARVO_DELETE(device, kMemGfxDevice);
}

void DestroyRealGfxDevice()
{
    if (!IsRealGfxDevice())
        return;
    GfxDevice* device = &GetRealGfxDevice();
    SetRealGfxDevice(nullptr);
    ZARVO_DELETE(device, kMemGfxThread);
}

void GfxDeviceWaitForIdle()
{
    // Does nothing without a device, so it may be called before start-up or after shutdown.
    if (IsGfxDevice())
        GetGfxDevice().FinishRendering();
}
