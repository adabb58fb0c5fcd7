#include "Platform/Direct3D9/D3D9Model.h"

#include "Platform/Windows/WinShell.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
const char* ResultName(HRESULT result)
{
    switch (result)
    {
        case D3D_OK: return "D3D_OK";
        case D3DERR_INVALIDCALL: return "D3DERR_INVALIDCALL";
        case D3DERR_NOTAVAILABLE: return "D3DERR_NOTAVAILABLE";
        default: return "error";
    }
}

class Runtime;

// Everything the model knows, under one lock: calls may come from any thread.
struct ModelState
{
    std::mutex lock;
    std::vector<D3D9ModelAdapter> adapters{D3D9ModelDefaultAdapter()};
    D3D9ModelFaults faults;
    bool environmentRead = false;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    int draws = 0;
    int nextSerial = 1;  // objects are numbered from the last reset
    // Every object ever handed out stays allocated, so that a use after its
    // last Release is caught rather than undefined; freed at exit.
    std::vector<std::unique_ptr<Runtime>> objects;
};

ModelState& State()
{
    static ModelState state;
    return state;
}

int LiveObjectsLocked(const ModelState& state);
void SummarizeLocked(ModelState& state);

class Runtime final : public IDirect3D9
{
public:
    explicit Runtime(int serial) : m_Serial(serial) {}
    ~Runtime() = default;

    bool IsLive() const { return m_References > 0; }
    std::string Name() const { return "IDirect3D9 #" + std::to_string(m_Serial); }

    ULONG AddRef() override
    {
        Call call(*this, "AddRef");
        if (!call.Usable())
            return 0;
        call.Record("", "");
        return ++m_References;
    }

    ULONG Release() override
    {
        Call call(*this, "Release");
        if (!call.Usable())
            return 0;
        const ULONG left = --m_References;
        call.Record("", "= " + std::to_string(left));
        if (left == 0)
            SummarizeLocked(call.state);
        return left;
    }

    UINT GetAdapterCount() override
    {
        Call call(*this, "GetAdapterCount");
        if (!call.Usable())
            return 0;
        const UINT count = static_cast<UINT>(call.state.adapters.size());
        call.Record("", "= " + std::to_string(count));
        return count;
    }

    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) override
    {
        Call call(*this, "GetAdapterIdentifier");
        const std::string args = std::to_string(adapter);
        if (!call.Usable() || !call.Adapter(adapter) || !call.Output(identifier, "D3DADAPTER_IDENTIFIER9"))
            return call.Fail(args);
        *identifier = call.state.adapters[adapter].identifier;
        return call.Result(args, D3D_OK);
    }

    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override
    {
        Call call(*this, "GetAdapterModeCount");
        const std::string args = std::to_string(adapter) + ", " + std::to_string(format);
        if (!call.Usable() || !call.Adapter(adapter))
        {
            call.Fail(args);
            return 0;
        }
        const std::vector<D3DDISPLAYMODE>& modes = call.state.adapters[adapter].modes;
        const UINT count = static_cast<UINT>(std::count_if(
            modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& mode) { return mode.Format == format; }));
        call.Record(args, "= " + std::to_string(count));
        return count;
    }

    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* out) override
    {
        Call call(*this, "EnumAdapterModes");
        const std::string args =
            std::to_string(adapter) + ", " + std::to_string(format) + ", " + std::to_string(index);
        if (!call.Usable() || !call.Adapter(adapter) || !call.Output(out, "D3DDISPLAYMODE"))
            return call.Fail(args);
        UINT seen = 0;
        for (const D3DDISPLAYMODE& mode : call.state.adapters[adapter].modes)
            if (mode.Format == format && seen++ == index)
            {
                *out = mode;
                return call.Result(args, D3D_OK);
            }
        call.Misuse("mode " + std::to_string(index) + " of format " + std::to_string(format) + " does not exist (" +
                    std::to_string(seen) + " modes)");
        return call.Fail(args);
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override
    {
        Call call(*this, "GetAdapterDisplayMode");
        const std::string args = std::to_string(adapter);
        if (!call.Usable() || !call.Adapter(adapter) || !call.Output(out, "D3DDISPLAYMODE"))
            return call.Fail(args);
        *out = call.state.adapters[adapter].desktop;
        return call.Result(args, D3D_OK);
    }

    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                            BOOL windowed) override
    {
        Call call(*this, "CheckDeviceType");
        const std::string args = std::to_string(adapter) + ", " + std::to_string(type) + ", " +
                                 std::to_string(adapterFormat) + ", " + std::to_string(backBufferFormat) + ", " +
                                 std::to_string(windowed);
        if (!call.Usable() || !call.Adapter(adapter) || !call.DeviceType(type))
            return call.Fail(args);
        if (!call.HasDevice(adapter, type))
            return call.Result(args, D3DERR_NOTAVAILABLE);
        const auto& pairs = call.state.adapters[adapter].deviceFormats;
        const bool found =
            std::find(pairs.begin(), pairs.end(), std::make_pair(adapterFormat, backBufferFormat)) != pairs.end();
        return call.Result(args, found ? D3D_OK : D3DERR_NOTAVAILABLE);
    }

    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override
    {
        Call call(*this, "CheckDeviceFormat");
        const std::string args = std::to_string(adapter) + ", " + std::to_string(type) + ", " +
                                 std::to_string(adapterFormat) + ", " + std::to_string(usage) + ", " +
                                 std::to_string(resourceType) + ", " + std::to_string(checkFormat);
        if (!call.Usable() || !call.Adapter(adapter) || !call.DeviceType(type))
            return call.Fail(args);
        if (!call.HasDevice(adapter, type) || !call.IsDisplayFormat(adapter, adapterFormat))
            return call.Result(args, D3DERR_NOTAVAILABLE);
        const D3D9ModelAdapter& model = call.state.adapters[adapter];
        const std::vector<D3DFORMAT>& formats =
            (usage & D3DUSAGE_DEPTHSTENCIL) ? model.depthFormats : model.textureFormats;
        const bool found = std::find(formats.begin(), formats.end(), checkFormat) != formats.end();
        return call.Result(args, found ? D3D_OK : D3DERR_NOTAVAILABLE);
    }

    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE samples, DWORD* qualityLevels) override
    {
        Call call(*this, "CheckDeviceMultiSampleType");
        const std::string args = std::to_string(adapter) + ", " + std::to_string(type) + ", " +
                                 std::to_string(surfaceFormat) + ", " + std::to_string(windowed) + ", " +
                                 std::to_string(samples);
        if (!call.Usable() || !call.Adapter(adapter) || !call.DeviceType(type))
            return call.Fail(args);
        if (samples > D3DMULTISAMPLE_16_SAMPLES)
        {
            call.Misuse("multisample type " + std::to_string(samples) + " is out of range");
            return call.Fail(args);
        }
        const std::vector<int>& counts = call.state.adapters[adapter].sampleCounts;
        const bool found = samples == D3DMULTISAMPLE_NONE ||
                           std::find(counts.begin(), counts.end(), int(samples)) != counts.end();
        if (qualityLevels)
            *qualityLevels = found ? 1 : 0;
        return call.Result(args, found && call.HasDevice(adapter, type) ? D3D_OK : D3DERR_NOTAVAILABLE);
    }

    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override
    {
        Call call(*this, "CheckDepthStencilMatch");
        const std::string args = std::to_string(adapter) + ", " + std::to_string(type) + ", " +
                                 std::to_string(adapterFormat) + ", " + std::to_string(renderTargetFormat) + ", " +
                                 std::to_string(depthStencilFormat);
        if (!call.Usable() || !call.Adapter(adapter) || !call.DeviceType(type))
            return call.Fail(args);
        const std::vector<D3DFORMAT>& depths = call.state.adapters[adapter].depthFormats;
        const bool found = call.HasDevice(adapter, type) && call.IsDisplayFormat(adapter, adapterFormat) &&
                           std::find(depths.begin(), depths.end(), depthStencilFormat) != depths.end();
        return call.Result(args, found ? D3D_OK : D3DERR_NOTAVAILABLE);
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override
    {
        Call call(*this, "GetDeviceCaps");
        const std::string args = std::to_string(adapter) + ", " + std::to_string(type);
        if (!call.Usable() || !call.Adapter(adapter) || !call.DeviceType(type) || !call.Output(caps, "D3DCAPS9"))
            return call.Fail(args);
        if (!call.HasDevice(adapter, type))
            return call.Result(args, D3DERR_NOTAVAILABLE);
        *caps = call.state.adapters[adapter].caps;
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        return call.Result(args, D3D_OK);
    }

private:
    // One call into the object: holds the model's lock, and checks that no
    // other thread is inside the object (a real runtime would corrupt itself).
    class Call
    {
    public:
        Call(Runtime& object, const char* name)
            : state(State()), m_Object(object), m_Name(name), m_Guard(state.lock, std::try_to_lock)
        {
            if (!m_Guard.owns_lock())
            {
                m_Concurrent = object.m_InCall.load();
                m_Guard.lock();
            }
            object.m_InCall.store(true);
        }
        ~Call() { m_Object.m_InCall.store(false); }

        bool Usable()
        {
            if (m_Concurrent)
                return Misuse("called while another thread is inside the object");
            if (!m_Object.IsLive())
                return Misuse("called after the object's last Release");
            return true;
        }
        bool Adapter(UINT adapter)
        {
            if (adapter < state.adapters.size())
                return true;
            return Misuse("adapter " + std::to_string(adapter) + " does not exist (" +
                          std::to_string(state.adapters.size()) + " adapters)");
        }
        bool DeviceType(D3DDEVTYPE type)
        {
            if (type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF)
                return true;
            return Misuse("device type " + std::to_string(type) + " is neither HAL nor REF");
        }
        bool Output(const void* pointer, const char* what)
        {
            return pointer != nullptr || Misuse(std::string("null ") + what);
        }
        bool HasDevice(UINT adapter, D3DDEVTYPE type) const
        {
            return type == D3DDEVTYPE_HAL ||
                   (state.adapters[adapter].hasReferenceDevice && !state.faults.noReferenceDevice);
        }
        bool IsDisplayFormat(UINT adapter, D3DFORMAT format) const
        {
            for (const auto& pair : state.adapters[adapter].deviceFormats)
                if (pair.first == format)
                    return true;
            return false;
        }
        bool Misuse(const std::string& what)
        {
            state.errors.push_back(std::string(m_Name) + " on " + m_Object.Name() + ": " + what);
            return false;
        }
        void Record(const std::string& args, const std::string& result)
        {
            state.calls.push_back(m_Object.Name() + " " + m_Name + "(" + args + ")" +
                                  (result.empty() ? "" : " " + result));
        }
        HRESULT Result(const std::string& args, HRESULT result)
        {
            Record(args, std::string("= ") + ResultName(result));
            return result;
        }
        HRESULT Fail(const std::string& args) { return Result(args, D3DERR_INVALIDCALL); }

        ModelState& state;

    private:
        Runtime& m_Object;
        const char* m_Name;
        std::unique_lock<std::mutex> m_Guard;
        bool m_Concurrent = false;
    };

    int m_Serial;
    std::atomic<bool> m_InCall{false};
    ULONG m_References = 1;
};

int LiveObjectsLocked(const ModelState& state)
{
    int live = 0;
    for (const std::unique_ptr<Runtime>& object : state.objects)
        live += object->IsLive() ? 1 : 0;
    return live;
}

void SummarizeLocked(ModelState& state)
{
    std::string left;
    for (const std::unique_ptr<Runtime>& object : state.objects)
        if (object->IsLive())
            left += (left.empty() ? ": " : ", ") + object->Name();
    char summary[160];
    std::snprintf(summary, sizeof(summary), "d3d9 model: %zu calls, %d draws, %zu errors, %d objects still referenced",
                  state.calls.size(), state.draws, state.errors.size(), LiveObjectsLocked(state));
    std::fprintf(stderr, "%s%s\n", summary, left.c_str());
    if (const char* path = std::getenv("ZARVO_D3D9_MODEL_LOG"))
        if (FILE* file = std::fopen(path, "a"))
        {
            for (const std::string& call : state.calls)
                std::fprintf(file, "%s\n", call.c_str());
            for (const std::string& error : state.errors)
                std::fprintf(file, "error: %s\n", error.c_str());
            std::fprintf(file, "%s%s\n", summary, left.c_str());
            std::fclose(file);
        }
}

// Faults a player run asks for by environment, read once.
void ReadEnvironmentLocked(ModelState& state)
{
    if (state.environmentRead)
        return;
    state.environmentRead = true;
    const char* value = std::getenv("ZARVO_D3D9_MODEL");
    if (!value)
        return;
    std::string list = std::string(value) + ",";
    for (size_t start = 0, end; (end = list.find(',', start)) != std::string::npos; start = end + 1)
    {
        const std::string item = list.substr(start, end - start);
        if (item == "off")
            state.faults.noLibrary = true;
        else if (item == "create-fails")
            state.faults.createFails = true;
        else if (item == "no-ref")
            state.faults.noReferenceDevice = true;
        else if (!item.empty())
            std::fprintf(stderr, "ZARVO_D3D9_MODEL: unknown switch \"%s\" ignored\n", item.c_str());
    }
}

FARPROC LookupExport(LPCSTR name)
{
    if (std::strcmp(name, "Direct3DCreate9") == 0)
        return reinterpret_cast<FARPROC>(D3D9ModelCreate);
    return nullptr;
}

// The model is "d3d9.dll" from the start; the environment may take it away.
struct Registration
{
    Registration()
    {
        RegisterProvidedLibrary("d3d9.dll", LookupExport);
        ModelState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        ReadEnvironmentLocked(state);
        SetProvidedLibraryAvailable("d3d9.dll", !state.faults.noLibrary);
    }
} s_Registration;

void Copy(char* destination, size_t size, const char* text)
{
    std::snprintf(destination, size, "%s", text);
}
} // namespace

D3D9ModelAdapter D3D9ModelDefaultAdapter()
{
    D3D9ModelAdapter adapter;
    std::memset(&adapter.identifier, 0, sizeof(adapter.identifier));
    Copy(adapter.identifier.Driver, sizeof(adapter.identifier.Driver), "zarvod3d9model.dll");
    Copy(adapter.identifier.Description, sizeof(adapter.identifier.Description), "Zarvo Direct3D 9 model");
    Copy(adapter.identifier.DeviceName, sizeof(adapter.identifier.DeviceName), "\\\\.\\DISPLAY1");
    adapter.identifier.DriverVersion.u.HighPart = (9 << 16) | 0;
    adapter.identifier.DriverVersion.u.LowPart = (1 << 16) | 1;
    adapter.identifier.VendorId = 0x5A5A;
    adapter.identifier.DeviceId = 0x0009;
    adapter.desktop = {1280, 720, 60, D3DFMT_X8R8G8B8};
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
        for (const auto& size : {std::make_pair(640u, 480u), std::make_pair(800u, 600u), std::make_pair(1024u, 768u),
                                 std::make_pair(1280u, 720u), std::make_pair(1920u, 1080u)})
            adapter.modes.push_back({size.first, size.second, 60, format});
    adapter.deviceFormats = {{D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8},
                             {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8},
                             {D3DFMT_R5G6B5, D3DFMT_R5G6B5}};
    adapter.depthFormats = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16, D3DFMT_INTZ};
    adapter.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,     D3DFMT_R5G6B5, D3DFMT_A1R5G5B5,
                              D3DFMT_A4R4G4B4, D3DFMT_A2R10G10B10,  D3DFMT_A8,     D3DFMT_L8,
                              D3DFMT_A8L8,     D3DFMT_L16,          D3DFMT_R16F,   D3DFMT_R32F,
                              D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F, D3DFMT_DXT1,  D3DFMT_DXT3,
                              D3DFMT_DXT5,     D3DFMT_INTZ,         D3DFMT_NULL};
    adapter.sampleCounts = {2, 4, 8};
    D3DCAPS9& caps = adapter.caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_IMMEDIATE;
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP;
    caps.PrimitiveMiscCaps =
        D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    caps.RasterCaps = D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ANISOTROPY;
    caps.TextureCaps = D3DPTEXTURECAPS_VOLUMEMAP;
    caps.SrcBlendCaps = D3DPBLENDCAPS_SRCCOLOR | D3DPBLENDCAPS_DESTCOLOR;
    caps.DestBlendCaps = D3DPBLENDCAPS_SRCCOLOR | D3DPBLENDCAPS_DESTCOLOR;
    caps.StencilCaps = D3DSTENCILCAPS_TWOSIDED;
    caps.MaxActiveLights = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.DeclTypes = D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    caps.MaxVolumeExtent = 256;
    caps.MaxAnisotropy = 16;
    caps.MaxStreams = 16;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.MaxVertexShaderConst = 256;
    caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps.NumSimultaneousRTs = 4;
    return adapter;
}

void D3D9ModelSetAdapters(std::vector<D3D9ModelAdapter> adapters)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.adapters = std::move(adapters);
}

void D3D9ModelSetFaults(const D3D9ModelFaults& faults)
{
    ModelState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.environmentRead = true;
        state.faults = faults;
    }
    SetProvidedLibraryAvailable("d3d9.dll", !faults.noLibrary);
}

void D3D9ModelReset()
{
    D3D9ModelSetFaults(D3D9ModelFaults());
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.adapters = {D3D9ModelDefaultAdapter()};
    state.calls.clear();
    state.errors.clear();
    state.draws = 0;
    state.nextSerial = 1;
}

std::vector<std::string> D3D9ModelCalls()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.calls;
}

std::vector<std::string> D3D9ModelErrors()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.errors;
}

int D3D9ModelLiveObjects()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return LiveObjectsLocked(state);
}

IDirect3D9* D3D9ModelCreate(UINT sdkVersion)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    const std::string call = "Direct3DCreate9(" + std::to_string(sdkVersion) + ")";
    if (sdkVersion != D3D_SDK_VERSION)
    {
        state.errors.push_back("Direct3DCreate9: SDK version " + std::to_string(sdkVersion) + ", the runtime's is " +
                               std::to_string(D3D_SDK_VERSION));
        state.calls.push_back(call + " = null");
        return nullptr;
    }
    if (state.faults.createFails)
    {
        state.calls.push_back(call + " = null");
        return nullptr;
    }
    state.objects.push_back(std::make_unique<Runtime>(state.nextSerial++));
    Runtime* runtime = state.objects.back().get();
    state.calls.push_back(call + " = " + runtime->Name());
    return runtime;
}
