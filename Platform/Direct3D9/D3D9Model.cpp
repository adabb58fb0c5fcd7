/*
 * Answers Direct3D 9 calls without a GPU: it checks them against a table of adapters, records them
 * as text and fails on request. Registration offers D3D9ModelCreate as the export of "d3d9.dll";
 * that makes a Runtime, which makes a Device, which makes the resources. The interface methods
 * that check their arguments open a Call, which takes the one lock in ModelState, names the misuse
 * and records the result. Draws produce no pixels: they check bindings and ranges and count, while
 * clears, copies and locks work on real bytes. ModelState owns the objects past their last
 * Release, so late calls can still be named.
 */
#include "Platform/Direct3D9/D3D9Model.h"

#include "Platform/Windows/DeviceModelRecord.h"
#include "Platform/Windows/WinShell.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace
{
// Feeds the text after "=" in a record. Codes without a case, such as D3DERR_OUTOFVIDEOMEMORY or
// D3DERR_NOTFOUND, are written as "error"; the HRESULT the engine receives is not changed by this.
const char* ResultName(HRESULT result)
{
    switch (result)
    {
        case D3D_OK: return "D3D_OK";
        case S_FALSE: return "S_FALSE";
        case D3DERR_INVALIDCALL: return "D3DERR_INVALIDCALL";
        case D3DERR_NOTAVAILABLE: return "D3DERR_NOTAVAILABLE";
        case D3DERR_DEVICELOST: return "D3DERR_DEVICELOST";
        case D3DERR_DEVICENOTRESET: return "D3DERR_DEVICENOTRESET";
        case D3DERR_DRIVERINTERNALERROR: return "D3DERR_DRIVERINTERNALERROR";
        default: return "error";
    }
}

// What every object the model hands out has: a name for the record and the
// errors, a reference count, and the mark of a thread inside it.
class ModelObject
{
public:
    // The kind pointer is kept, not copied, so it must outlive the object. The classes here pass
    // string literals, and CreateShader passes on the literal its caller gave.
    ModelObject(const char* kind, int serial) : m_Kind(kind), m_Serial(serial) {}
    virtual ~ModelObject() = default;

    // Gives names such as "IDirect3DSurface9 #7". Records, misuse texts and the summary use the
    // same name, so an error can be matched to the call that made the object.
    std::string Name() const { return std::string(m_Kind) + " #" + std::to_string(m_Serial); }
    // Counted in the summary: someone outside the model still holds it.
    bool IsLive() const { return m_References > 0; }
    // Calls are allowed (a device's back buffer is usable while the device holds it).
    virtual bool IsUsable() const { return IsLive(); }
    // After the last Release; the model's lock is held.
    virtual void OnFinalRelease() {}

    // Atomic because Call reads it before it owns the lock. It is set and cleared only while the
    // lock is held.
    std::atomic<bool> m_InCall{false};
    // Starts at 1 for the reference the creating call hands out. Surface sets it back to 0 for
    // back buffers and texture levels, which have a holder inside the model. It is a plain
    // integer, so it is changed under the model's lock.
    ULONG m_References = 1;

private:
    const char* m_Kind;
    int m_Serial;
};

// ModelState's lookup maps hold pointers to these classes, which are defined further down.
class Surface;
class ModelTexture;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;
class VertexShader;
class PixelShader;

// Everything the model knows, under one lock: calls may come from any thread.
struct ModelState
{
    // Not recursive. While a Call or a lock_guard holds it, code must not call an interface method
    // or a D3D9Model function that locks again. Functions with the suffix Locked, and methods that
    // take a Call&, expect it to be held already.
    std::mutex lock;
    std::vector<D3D9ModelAdapter> adapters{D3D9ModelDefaultAdapter()};
    D3D9ModelFaults faults;
    // Once true, ReadEnvironmentLocked returns at once. D3D9ModelSetFaults sets it too, so
    // switches from the environment cannot be laid over faults a test has chosen.
    bool environmentRead = false;
    // Every call counted; its text kept for tests and the log file.
    DeviceModelRecord record{"ZARVO_D3D9_MODEL_LOG"};
    int draws = 0;
    int redundantSets = 0;  // render and sampler states set to the value they held
    int nextSerial = 1;  // objects are numbered from the last reset
    // Every object ever handed out stays allocated, so that a use after its
    // last Release is caught rather than undefined; freed at exit.
    std::vector<std::unique_ptr<ModelObject>> objects;
    // The surfaces by the pointer the engine holds, so that a foreign one is
    // recognised without touching it.
    std::unordered_map<const IDirect3DSurface9*, Surface*> surfaces;
    // Keyed by the interface pointer the engine was given, which need not be the address of the
    // ModelObject part of the same object. Entries are not removed on the last Release, which is
    // how a released buffer is told apart from one the model never made.
    std::unordered_map<const IDirect3DVertexBuffer9*, VertexBuffer*> vertexBuffers;
    std::unordered_map<const IDirect3DIndexBuffer9*, IndexBuffer*> indexBuffers;
    std::unordered_map<const IDirect3DVertexDeclaration9*, VertexDeclaration*> declarations;
    std::unordered_map<const IDirect3DVertexShader9*, VertexShader*> vertexShaders;
    std::unordered_map<const IDirect3DPixelShader9*, PixelShader*> pixelShaders;
    // Keyed by the base interface because SetTexture receives that type. The three texture
    // creators therefore cast to IDirect3DBaseTexture9* before they insert.
    std::unordered_map<const IDirect3DBaseTexture9*, ModelTexture*> textures;
    // A summary was written after the last object was made.
    bool summarized = true;
};

ModelState& State()
{
    // Built on first use and no later than in Registration's constructor. It is therefore finished
    // before s_Registration is, and destroyed after it, which lets Registration's destructor still
    // read the objects and write the summary.
    static ModelState state;
    return state;
}

// Declared early because Runtime::OnFinalRelease needs the summary, while both functions walk the
// complete object list and are defined near the end.
int LiveObjectsLocked(const ModelState& state);
void SummarizeLocked(ModelState& state);

void RecordLocked(ModelState& state, std::string call)
{
    state.record.Record(std::move(call));
}

// One call into an object: holds the model's lock, and checks that no other
// thread is inside the object (a real runtime would corrupt itself).
class Call
{
public:
    // Tries the lock without waiting first. Only when that fails can another thread be inside, and
    // the object's mark is read before waiting, since it is gone once the lock is free. A thread
    // that waits because of a different object finds the mark unset and is not reported.
    Call(ModelObject& object, const char* name)
        : state(State()), m_Object(object), m_Name(name), m_Guard(state.lock, std::try_to_lock)
    {
        if (!m_Guard.owns_lock())
        {
            m_Concurrent = object.m_InCall.load();
            m_Guard.lock();
        }
        // Set under the lock, so at most one Call has marked an object at a time.
        object.m_InCall.store(true);
    }
    // The body runs before the members are destroyed, so the mark is cleared while m_Guard still
    // holds the lock. The object is still allocated even when this call was its last Release.
    ~Call() { m_Object.m_InCall.store(false); }

    // The first check of a method. A false result has already added the misuse to the errors, so
    // the caller only has to return its failure value. The concurrency test comes first because it
    // concerns the call itself, whatever state the object is in.
    bool Usable()
    {
        if (m_Concurrent)
            return Misuse("called while another thread is inside the object");
        if (!m_Object.IsUsable())
            return Misuse("called after the object's last Release");
        return true;
    }
    // Must pass before HasDevice, IsDisplayFormat or any other use of state.adapters[adapter],
    // which index without a check. With one adapter, index 0 passes and index 1 is a misuse.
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
    // Also used for pointers the call reads, such as a matrix or a token stream. Misuse returns
    // false, so the expression is false exactly when the pointer is null, and the error is then
    // already noted.
    bool Output(const void* pointer, const char* what) { return pointer != nullptr || Misuse(std::string("null ") + what); }
    // A missing reference device is an answer about the machine, not a misuse: callers return
    // D3DERR_NOTAVAILABLE and no error is noted. HAL is present on each adapter; REF needs the
    // adapter's flag and the absence of the noReferenceDevice fault.
    bool HasDevice(UINT adapter, D3DDEVTYPE type) const
    {
        return type == D3DDEVTYPE_HAL ||
               (state.adapters[adapter].hasReferenceDevice && !state.faults.noReferenceDevice);
    }
    // A format counts as a display format when it is the first half of at least one pair in
    // deviceFormats. With the default adapter that holds for X8R8G8B8 and R5G6B5, but not for
    // A8R8G8B8, which is only a back-buffer format there.
    bool IsDisplayFormat(UINT adapter, D3DFORMAT format) const
    {
        for (const auto& pair : state.adapters[adapter].deviceFormats)
            if (pair.first == format)
                return true;
        return false;
    }
    // Only adds to the error list; the call's own record comes from Fail or Result. It returns
    // false so that checks can end with "return call.Misuse(...)". In HRESULT methods it stands
    // before a comma: the misuse is noted first, then Fail records the call and supplies the
    // return value.
    bool Misuse(const std::string& what)
    {
        state.record.errors.push_back(std::string(m_Name) + " on " + m_Object.Name() + ": " + what);
        return false;
    }
    // Builds one line, for example "IDirect3DDevice9 #2 BeginScene() = D3D_OK". With an empty
    // result the line ends after the bracket, as it does for AddRef. Creating calls put the new
    // object's name after "=" instead of a code.
    void Record(const std::string& args, const std::string& result)
    {
        RecordLocked(state, m_Object.Name() + " " + m_Name + "(" + args + ")" + (result.empty() ? "" : " " + result));
    }
    // Records and returns in one step, so the recorded code and the returned one cannot differ. A
    // method calls it once, on the path it leaves by.
    HRESULT Result(const std::string& args, HRESULT result)
    {
        Record(args, std::string("= ") + ResultName(result));
        return result;
    }
    // For refused calls. It does not add an error itself; the check that failed did that through
    // Misuse.
    HRESULT Fail(const std::string& args) { return Result(args, D3DERR_INVALIDCALL); }

    ModelState& state;

private:
    ModelObject& m_Object;
    const char* m_Name;
    std::unique_lock<std::mutex> m_Guard;
    bool m_Concurrent = false;
};

// Shared by the classes because each inherits AddRef from its own interface while the count lives
// in ModelObject. A refused call returns 0 and leaves the count alone. A back buffer or texture
// level may go from 0 to 1 here while its holder keeps it usable.
ULONG AddRefObject(ModelObject& object)
{
    Call call(object, "AddRef");
    if (!call.Usable())
        return 0;
    call.Record("", "");
    return ++object.m_References;
}

ULONG ReleaseObject(ModelObject& object)
{
    Call call(object, "Release");
    if (!call.Usable())
        return 0;
    // Usable lets some surfaces through with no reference left: a back buffer the device holds, a
    // level of a live texture, or a bound surface. Without this test the unsigned count would wrap
    // from 0 to its largest value.
    if (object.m_References == 0)
    {
        call.Misuse("called after the object's last Release");
        return 0;
    }
    const ULONG left = --object.m_References;
    call.Record("", "= " + std::to_string(left));
    // The hook runs while this Call still holds the lock, so it must change counts directly rather
    // than through AddRef or Release. The memory is not freed here.
    if (left == 0)
        object.OnFinalRelease();
    return left;
}

// Passes the next serial as the first constructor argument and the rest as given. The raw pointer
// it returns stays valid when the list grows, because the vector moves the unique_ptrs and not the
// objects. The caller still has to enter the object in the lookup map for its type, if there is
// one.
template <typename T, typename... Args>
T* MakeObjectLocked(ModelState& state, Args&&... args)
{
    auto object = std::make_unique<T>(state.nextSerial++, std::forward<Args>(args)...);
    T* made = object.get();
    state.objects.push_back(std::move(object));
    // A summary written earlier no longer covers all objects, so Registration's destructor may
    // write another at exit.
    state.summarized = false;
    return made;
}

// Answers the questions an engine asks before it has a device, from the adapter table in
// ModelState. Questions it can answer with no give D3DERR_NOTAVAILABLE; wrong arguments are
// misuses and give D3DERR_INVALIDCALL. Each Device adds a reference to it, so its end comes after
// that of its devices.
class Runtime final : public IDirect3D9, public ModelObject
{
public:
    explicit Runtime(int serial) : ModelObject("IDirect3D9", serial) {}

    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }
    // Runs when the count reaches 0, from ReleaseObject or from the last device's end. At that
    // point the objects still referenced are what the engine has left behind, and the summary
    // names them.
    void OnFinalRelease() override { SummarizeLocked(State()); }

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
        // Counts by exact format, as EnumAdapterModes does, so an engine may loop over index 0 to
        // count - 1. With the default adapter X8R8G8B8 gives 5, and A8R8G8B8 gives 0, since only
        // display formats have modes.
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
        // The index counts only modes of the asked format, because seen is raised only after the
        // format matched. In the default table five X8R8G8B8 modes come before the R5G6B5 ones:
        // R5G6B5 with index 1 skips those five, passes 640 x 480 as 0 and returns 800 x 600. After
        // a full pass seen is the number of such modes, which the error text uses.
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
        // Checked after the arguments, so a wrong adapter or device type is still reported as a
        // misuse even where the device would be missing.
        if (!call.HasDevice(adapter, type))
            return call.Result(args, D3DERR_NOTAVAILABLE);
        const auto& pairs = call.state.adapters[adapter].deviceFormats;
        // The pair has to match as a whole. By default X8R8G8B8 with A8R8G8B8 is found, while
        // X8R8G8B8 with R5G6B5 is not, although both formats occur in the table. The windowed flag
        // is recorded but does not change the answer.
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
        // The usage picks the list: a depth usage asks depthFormats, anything else textureFormats.
        // A format in both lists, INTZ by default, is accepted either way. The resource type and
        // the other usage bits are only recorded.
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
        // A value beyond the enumeration is a misuse; one inside it that the adapter lacks is an
        // ordinary "not available" below.
        if (samples > D3DMULTISAMPLE_16_SAMPLES)
        {
            call.Misuse("multisample type " + std::to_string(samples) + " is out of range");
            return call.Fail(args);
        }
        const std::vector<int>& counts = call.state.adapters[adapter].sampleCounts;
        // No multisampling is accepted without a look at the list. With the default counts 2, 4
        // and 8, type 4 is found and type 3 is not.
        const bool found = samples == D3DMULTISAMPLE_NONE ||
                           std::find(counts.begin(), counts.end(), int(samples)) != counts.end();
        // The pointer is optional. One quality level means that only quality 0 exists. The value
        // follows the sample list alone and is written before the device type decides the return
        // code.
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
        // HasDevice and the display format are tested before the depth list is searched. The
        // render-target format is recorded but not compared with the depth format.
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
        // The table has one set of caps for each adapter, so the type and ordinal that were asked
        // for are written over the copied values.
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        return call.Result(args, D3D_OK);
    }

    // Defined after Device, because it creates one and needs the complete class.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;
};

class Device;

// Bytes of a single pixel. Formats without a case count as 4, which would be wrong for block
// formats, so RowPitchOf handles those before it comes here. D3DFMT_NULL has 0 bytes: a surface of
// it consists of the guard alone, and clears and copies skip it.
int FormatBytes(D3DFORMAT format)
{
    switch (format)
    {
        case D3DFMT_NULL: return 0;
        case D3DFMT_A8: case D3DFMT_L8: case D3DFMT_R3G3B2: return 1;
        case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
        case D3DFMT_A8L8: case D3DFMT_L16: case D3DFMT_R16F: case D3DFMT_D16: case D3DFMT_D16_LOCKABLE:
        case D3DFMT_D15S1: case D3DFMT_DF16: return 2;
        case D3DFMT_A16B16G16R16F: case D3DFMT_A16B16G16R16: case D3DFMT_G32R32F: return 8;
        case D3DFMT_A32B32G32R32F: return 16;
        default: return 4;
    }
}

// CreateSurface compares this with the usage, because INTZ may be in an adapter's texture list as
// well as its depth list. Without it a colour target could be made with a depth format.
bool IsDepthFormat(D3DFORMAT format)
{
    switch (format)
    {
        case D3DFMT_D16: case D3DFMT_D16_LOCKABLE: case D3DFMT_D32: case D3DFMT_D15S1: case D3DFMT_D24S8:
        case D3DFMT_D24X8: case D3DFMT_D24X4S4: case D3DFMT_INTZ: case D3DFMT_DF16: case D3DFMT_RAWZ: return true;
        default: return false;
    }
}

// Clear uses this to refuse D3DCLEAR_STENCIL on a depth surface that has none, such as D16 or
// D24X8.
bool HasStencil(D3DFORMAT format)
{
    return format == D3DFMT_D15S1 || format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_INTZ;
}

std::string RectText(const RECT* rect)
{
    if (!rect)
        return "null";
    return "(" + std::to_string(rect->left) + ", " + std::to_string(rect->top) + ", " + std::to_string(rect->right) +
           ", " + std::to_string(rect->bottom) + ")";
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(value));
    return text;
}

bool IsBlockFormat(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
}

// Bytes of one row of pixels, or of 4 x 4 blocks for a compressed format.
size_t RowPitchOf(D3DFORMAT format, UINT width)
{
    // Rounds up to whole blocks of 8 bytes for DXT1 and 16 for DXT3 and DXT5. A width of 10 makes
    // (10 + 3) / 4 = 3 blocks, so a DXT1 row is 24 bytes and a DXT5 row is 48. The size_t casts
    // here and below keep the multiplication from being done in 32 bits.
    if (IsBlockFormat(format))
        return size_t(std::max<UINT>(1, (width + 3) / 4)) * (format == D3DFMT_DXT1 ? 8 : 16);
    return size_t(width) * FormatBytes(format);
}

// The partner of RowPitchOf: pitch times rows is the size of a level. A compressed height of 10
// gives 3 block rows, while other formats give one row for each line of pixels.
size_t RowsOf(D3DFORMAT format, UINT height)
{
    return IsBlockFormat(format) ? std::max<UINT>(1, (height + 3) / 4) : height;
}

// What follows a level's bytes: a lock that writes past the end changes it.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardValue = 0xA5;

// Grows the vector to the level's size plus the guard and marks the tail. The level's own bytes
// are kept on a second call, and on the first they are zero. Unlocking calls it again after an
// overrun, so that one bad lock is not reported once more by the next unlock.
void PlaceGuard(std::vector<uint8_t>& bytes, size_t size)
{
    bytes.resize(size + kGuardBytes);
    std::fill(bytes.begin() + long(size), bytes.end(), kGuardValue);
}

// Looks only at the bytes from size to the end, so size must be the value that was given to
// PlaceGuard.
bool GuardIntact(const std::vector<uint8_t>& bytes, size_t size)
{
    return std::all_of(bytes.begin() + long(size), bytes.end(), [](uint8_t b) { return b == kGuardValue; });
}

// A surface's bytes, row after row without padding.
class Surface final : public IDirect3DSurface9, public ModelObject
{
public:
    Surface(int serial, Device* owner, const D3DSURFACE_DESC& desc, bool lockable, bool backBuffer,
            const ModelObject* container = nullptr)
        : ModelObject("IDirect3DSurface9", serial), m_Owner(owner), m_Desc(desc), m_Lockable(lockable),
          m_BackBuffer(backBuffer), m_Container(container),
          m_Size(RowPitchOf(desc.Format, desc.Width) * RowsOf(desc.Format, desc.Height))
    {
        // Must come after m_Size is known, which the initialiser list worked out from the format
        // and the dimensions. Sample counts do not enter into it: a multisampled surface stores
        // one value per pixel, so resolving it is a plain copy.
        PlaceGuard(m_Bytes, m_Size);
        // The device holds its back buffer and a texture its levels; GetRenderTarget
        // and GetSurfaceLevel hand out references to them.
        if (backBuffer || container)
            m_References = 0;
    }

    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }
    bool IsUsable() const override
    {
        // Retirement overrides everything else. Otherwise any holder is enough: a reference of the
        // engine, a binding as target or depth surface, the device for its back buffer and
        // automatic depth surface, or the live texture it is a level of. So an engine may release
        // a render target it has bound and still draw to it.
        return !m_Retired && (IsLive() || m_Bound > 0 || m_BackBuffer || (m_Container && m_Container->IsLive()));
    }

    HRESULT GetDesc(D3DSURFACE_DESC* desc) override
    {
        Call call(*this, "GetDesc");
        if (!call.Usable() || !call.Output(desc, "D3DSURFACE_DESC"))
            return call.Fail("");
        *desc = m_Desc;
        return call.Result("", D3D_OK);
    }

    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override
    {
        Call call(*this, "LockRect");
        const std::string args = RectText(rect) + ", " + Hex(flags);
        if (!call.Usable() || !call.Output(locked, "D3DLOCKED_RECT"))
            return call.Fail(args);
        // Each refusal below returns before m_Locked is set and before the bits pointer is
        // written, so a failed lock needs no unlock.
        if (!m_Lockable)
            return call.Misuse("the surface is not lockable"), call.Fail(args);
        if (m_Desc.MultiSampleType != D3DMULTISAMPLE_NONE)
            return call.Misuse("a multisampled surface cannot be locked"), call.Fail(args);
        if (m_Locked)
            return call.Misuse("the surface is already locked"), call.Fail(args);
        if (rect && !Contains(*rect))
            return call.Misuse("rectangle " + RectText(rect) + " is outside the surface"), call.Fail(args);
        // The pitch is that of the whole surface even when only a rectangle is locked, since the
        // pointer leads straight into the surface's own bytes and the next row is a full width
        // away.
        const size_t pitch = RowPitchOf(m_Desc.Format, m_Desc.Width);
        locked->Pitch = static_cast<int>(pitch);
        size_t offset = 0;
        // Finds the rectangle's first byte. For 4-byte pixels and a width of 16 the pitch is 64,
        // and left 3, top 2 starts at 2 * 64 + 3 * 4 = 140. For DXT1 of that width the pitch is
        // 32, and left 8, top 4 is block 2 of block row 1: 32 + 16 = 48.
        if (rect && IsBlockFormat(m_Desc.Format))
            offset = size_t(rect->top / 4) * pitch + size_t(rect->left / 4) * (m_Desc.Format == D3DFMT_DXT1 ? 8 : 16);
        else if (rect)
            offset = size_t(rect->top) * pitch + size_t(rect->left) * FormatBytes(m_Desc.Format);
        locked->pBits = m_Bytes.data() + offset;
        // Until UnlockRect clears this, a second lock, StretchRect, GetRenderTargetData, and a
        // Clear that touches the surface are refused.
        m_Locked = true;
        return call.Result(args, D3D_OK);
    }

    HRESULT UnlockRect() override
    {
        Call call(*this, "UnlockRect");
        if (!call.Usable())
            return call.Fail("");
        if (!m_Locked)
            return call.Misuse("the surface is not locked"), call.Fail("");
        m_Locked = false;
        // An overrun can be noticed only now, after the engine has finished writing. It goes to
        // the error list, but the unlock itself still succeeds and the surface is usable again.
        if (!GuardIntact(m_Bytes, m_Size))
        {
            PlaceGuard(m_Bytes, m_Size);
            call.Misuse("a lock wrote past the end of the level's " + std::to_string(m_Size) + " bytes");
        }
        return call.Result("", D3D_OK);
    }

    // Edges follow the RECT convention: right and bottom are exclusive. Empty and inverted
    // rectangles are refused because left must be below right and top below bottom. On a 16 x 16
    // surface (0, 0, 16, 16) passes and (0, 0, 17, 16) does not.
    bool Contains(const RECT& rect) const
    {
        return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
               rect.right <= LONG(m_Desc.Width) && rect.bottom <= LONG(m_Desc.Height);
    }
    RECT Whole() const { return RECT{0, 0, LONG(m_Desc.Width), LONG(m_Desc.Height)}; }
    // Works for rows without padding: on a surface 10 wide with 4-byte pixels, pixel (3, 2) is at
    // (2 * 10 + 3) * 4 = 92. It does not check coordinates; FillSurface clips and StretchRect uses
    // Contains first.
    uint8_t* Pixel(int x, int y) { return m_Bytes.data() + (size_t(y) * m_Desc.Width + x) * FormatBytes(m_Desc.Format); }
    // An empty or inverted rectangle fills nothing, which FillSurface relies on for areas that
    // clipping has left without pixels. The size must be that of one pixel of this format.
    void Fill(const RECT& rect, const uint8_t* value, int size)
    {
        for (LONG y = rect.top; y < rect.bottom; ++y)
            for (LONG x = rect.left; x < rect.right; ++x)
                std::memcpy(Pixel(x, y), value, size);
    }

    // Compared by Resolve and Reset to tell this device's surfaces from those of another.
    Device* m_Owner;
    D3DSURFACE_DESC m_Desc;
    bool m_Lockable;
    // Also true for the automatic depth surface, which the device holds in the same way.
    bool m_BackBuffer;
    bool m_Locked = false;
    // A reset or the device's end took it away.
    bool m_Retired = false;
    // Changed only by Device::Bind. It is separate from the reference count, so a binding keeps
    // the surface usable without appearing in the list of objects the engine still references.
    int m_Bound = 0;  // render-target and depth bindings holding it
    const ModelObject* m_Container;  // the texture whose level it is
    size_t m_Size;  // of the pixels; the guard follows in m_Bytes
    std::vector<uint8_t> m_Bytes;
};

// What the three kinds of texture share: the device, pool, usage, format and
// the level count; 2D and cube textures keep their levels as surfaces.
class ModelTexture : public ModelObject
{
public:
    // Only stores the description. The levels follow afterwards: Device::MakeLevels fills
    // m_Surfaces for 2D and cube textures, and VolumeTexture builds its own storage.
    ModelTexture(const char* kind, int serial, Device* owner, D3DRESOURCETYPE type, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool, UINT levels)
        : ModelObject(kind, serial), m_Owner(owner), m_Type(type), m_Usage(usage), m_Format(format), m_Pool(pool),
          m_Levels(levels)
    {
    }

    // Calls on a level of a 2D or cube texture go to its surface, checked as the texture's.
    HRESULT LevelDesc(UINT face, UINT level, D3DSURFACE_DESC* desc)
    {
        Call call(*this, "GetLevelDesc");
        const std::string args = std::to_string(face) + ", " + std::to_string(level);
        // Level comes last and has to pass before the index below is formed, as m_Surfaces is read
        // without a check.
        if (!call.Usable() || !call.Output(desc, "D3DSURFACE_DESC") || !Level(call, face, level))
            return call.Fail(args);
        *desc = m_Surfaces[face * m_Levels + level]->m_Desc;
        return call.Result(args, D3D_OK);
    }

    HRESULT HandOut(const char* name, UINT face, UINT level, IDirect3DSurface9** surface)
    {
        Call call(*this, name);
        const std::string args = std::to_string(face) + ", " + std::to_string(level);
        if (!call.Usable() || !call.Output(surface, "IDirect3DSurface9*") || !Level(call, face, level))
            return call.Fail(args);
        Surface* found = m_Surfaces[face * m_Levels + level];
        // Raised directly, because the surface's AddRef would open a second Call and wait for the
        // lock this one holds. A level starts at 0, so the first hand-out brings it to 1, and the
        // caller owes one Release for it.
        ++found->m_References;
        *surface = found;
        call.Record(args, "= " + found->Name());
        return D3D_OK;
    }

    HRESULT LockLevel(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
    {
        {
            // This Call lives in its own block so that the lock is free again before the surface's
            // LockRect opens another Call; otherwise the thread would lock the same mutex twice. A
            // texture lock therefore leaves two records, one with face and level and one with
            // rectangle and flags.
            Call call(*this, "LockRect");
            const std::string args = std::to_string(face) + ", " + std::to_string(level);
            if (!call.Usable() || !Level(call, face, level))
                return call.Fail(args);
            // Tested here so that the error names the texture. MakeLevels also marks the levels of
            // such textures as not lockable.
            if (m_Pool == D3DPOOL_DEFAULT)
                return call.Misuse("a default-pool texture cannot be locked"), call.Fail(args);
            call.Record(args, "");
        }
        return m_Surfaces[face * m_Levels + level]->LockRect(locked, rect, flags);
    }

    HRESULT UnlockLevel(UINT face, UINT level)
    {
        {
            // Scoped like the Call in LockLevel, since the surface's UnlockRect takes the lock
            // itself. The surface keeps the locked flag and checks the guard.
            Call call(*this, "UnlockRect");
            const std::string args = std::to_string(face) + ", " + std::to_string(level);
            if (!call.Usable() || !Level(call, face, level))
                return call.Fail(args);
            call.Record(args, "");
        }
        return m_Surfaces[face * m_Levels + level]->UnlockRect();
    }

    bool Level(Call& call, UINT face, UINT level)
    {
        // A cube has faces 0 to 5, the other kinds only face 0. Once both numbers are in range,
        // face * m_Levels + level is a valid position: in a cube with 3 levels, face 2 level 1 is
        // entry 7 of 18.
        const UINT faces = m_Type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
        if (face < faces && level < m_Levels)
            return true;
        return call.Misuse("level " + std::to_string(level) + " of face " + std::to_string(face) + " does not exist (" +
                           std::to_string(m_Levels) + " levels)");
    }

    Device* m_Owner;
    D3DRESOURCETYPE m_Type;
    DWORD m_Usage;
    D3DFORMAT m_Format;
    D3DPOOL m_Pool;
    // At least 1 here: TextureArguments has already replaced a request for 0 levels.
    UINT m_Levels;
    // faces x levels, face-major
    std::vector<Surface*> m_Surfaces;
};

// The 2D case of ModelTexture with the face fixed at 0. GetType and GetLevelCount answer from
// fixed data and open no Call, so they take no lock and leave no record.
class Texture2D final : public IDirect3DTexture9, public ModelTexture
{
public:
    Texture2D(int serial, Device* owner, DWORD usage, D3DFORMAT format, D3DPOOL pool, UINT levels)
        : ModelTexture("IDirect3DTexture9", serial, owner, D3DRTYPE_TEXTURE, usage, format, pool, levels)
    {
    }
    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return m_Levels; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(0, level, desc); }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override
    {
        return HandOut("GetSurfaceLevel", 0, level, surface);
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override
    {
        return LockLevel(0, level, locked, rect, flags);
    }
    HRESULT UnlockRect(UINT level) override { return UnlockLevel(0, level); }
};

class CubeTexture final : public IDirect3DCubeTexture9, public ModelTexture
{
public:
    CubeTexture(int serial, Device* owner, DWORD usage, D3DFORMAT format, D3DPOOL pool, UINT levels)
        : ModelTexture("IDirect3DCubeTexture9", serial, owner, D3DRTYPE_CUBETEXTURE, usage, format, pool, levels)
    {
    }
    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return m_Levels; }
    // Asks about face 0 for all of them, because MakeLevels gives the six faces the same sizes.
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(0, level, desc); }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override
    {
        return HandOut("GetCubeMapSurface", face, level, surface);
    }
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override
    {
        return LockLevel(face, level, locked, rect, flags);
    }
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override { return UnlockLevel(face, level); }
};

// A volume's levels are slices of rows; boxes are always whole levels here.
class VolumeTexture final : public IDirect3DVolumeTexture9, public ModelTexture
{
public:
    VolumeTexture(int serial, Device* owner, DWORD usage, D3DFORMAT format, D3DPOOL pool, UINT levels, UINT width,
                  UINT height, UINT depth)
        : ModelTexture("IDirect3DVolumeTexture9", serial, owner, D3DRTYPE_VOLUMETEXTURE, usage, format, pool, levels)
    {
        // Each level halves the sides and stops at 1: 16 x 8 x 4 is followed by 8 x 4 x 2, 4 x 2 x
        // 1 and 2 x 1 x 1. Without the clamp a short side would become 0 and the level would have
        // no bytes.
        for (UINT level = 0; level < levels; ++level)
        {
            VolumeLevel made;
            made.desc = D3DVOLUME_DESC{format, D3DRTYPE_VOLUME, usage, pool, std::max(width >> level, 1u),
                                       std::max(height >> level, 1u), std::max(depth >> level, 1u)};
            // Slices lie one after another without padding, so one guard after the last slice
            // covers the level.
            made.size = RowPitchOf(format, made.desc.Width) * RowsOf(format, made.desc.Height) * made.desc.Depth;
            PlaceGuard(made.bytes, made.size);
            m_Volumes.push_back(std::move(made));
        }
    }
    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    DWORD GetLevelCount() override { return m_Levels; }
    HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override
    {
        Call call(*this, "GetLevelDesc");
        const std::string args = std::to_string(level);
        if (!call.Usable() || !call.Output(desc, "D3DVOLUME_DESC") || !Level(call, 0, level))
            return call.Fail(args);
        *desc = m_Volumes[level].desc;
        return call.Result(args, D3D_OK);
    }
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const void* box, DWORD) override
    {
        Call call(*this, "LockBox");
        const std::string args = std::to_string(level);
        if (!call.Usable() || !call.Output(locked, "D3DLOCKED_BOX") || !Level(call, 0, level))
            return call.Fail(args);
        if (box)
            return call.Misuse("the model locks whole volume levels only"), call.Fail(args);
        VolumeLevel& v = m_Volumes[level];
        if (v.locked)
            return call.Misuse("level " + std::to_string(level) + " is already locked"), call.Fail(args);
        // The slice pitch counts rows of blocks for compressed formats. A DXT1 level of 8 x 8 has
        // a row pitch of 16 and a slice pitch of 16 * 2 = 32.
        locked->RowPitch = int(RowPitchOf(m_Format, v.desc.Width));
        locked->SlicePitch = int(size_t(locked->RowPitch) * RowsOf(m_Format, v.desc.Height));
        locked->pBits = v.bytes.data();
        v.locked = true;
        return call.Result(args, D3D_OK);
    }
    HRESULT UnlockBox(UINT level) override
    {
        Call call(*this, "UnlockBox");
        const std::string args = std::to_string(level);
        if (!call.Usable() || !Level(call, 0, level))
            return call.Fail(args);
        VolumeLevel& v = m_Volumes[level];
        if (!v.locked)
            return call.Misuse("level " + std::to_string(level) + " is not locked"), call.Fail(args);
        v.locked = false;
        // Works like Surface::UnlockRect: the overrun becomes an error, the guard is restored and
        // the unlock succeeds.
        if (!GuardIntact(v.bytes, v.size))
        {
            PlaceGuard(v.bytes, v.size);
            call.Misuse("a lock wrote past the end of level " + std::to_string(level) + "'s " +
                        std::to_string(v.size) + " bytes");
        }
        return call.Result(args, D3D_OK);
    }

    struct VolumeLevel
    {
        D3DVOLUME_DESC desc;
        size_t size = 0;
        bool locked = false;
        std::vector<uint8_t> bytes;
    };
    std::vector<VolumeLevel> m_Volumes;
};

// An event query, the only type CreateQuery makes. Issue arms it, and GetData then reports "not
// finished" for a set number of polls before it succeeds, so an engine's waiting loop can be
// exercised without a GPU.
class Query final : public IDirect3DQuery9, public ModelObject
{
public:
    Query(int serial, Device* owner) : ModelObject("IDirect3DQuery9", serial), m_Owner(owner) {}

    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }

    HRESULT Issue(DWORD flags) override
    {
        Call call(*this, "Issue");
        const std::string args = Hex(flags);
        if (!call.Usable())
            return call.Fail(args);
        if (flags != D3DISSUE_END)
            return call.Misuse("an event query is issued with D3DISSUE_END only"), call.Fail(args);
        m_Issued = true;
        // Reloaded at each Issue. With queryBusyPolls at 2, the first two GetData calls return
        // S_FALSE and the third returns D3D_OK with TRUE. Further polls succeed at once until the
        // next Issue.
        m_BusyPolls = call.state.faults.queryBusyPolls;
        return call.Result(args, D3D_OK);
    }

    HRESULT GetData(void* data, DWORD size, DWORD flags) override
    {
        Call call(*this, "GetData");
        const std::string args = std::to_string(size) + ", " + Hex(flags);
        if (!call.Usable())
            return call.Fail(args);
        if (!m_Issued)
            return call.Misuse("the query was never issued"), call.Fail(args);
        // Size 0 is a poll without a result and may come with a null pointer. Otherwise the size
        // must be exactly that of a BOOL and the pointer must be set. D3DGETDATA_FLUSH is the only
        // flag taken, and it does not shorten the countdown.
        if ((flags & ~D3DGETDATA_FLUSH) != 0 || (size != 0 && size != sizeof(BOOL)) || (size != 0 && !data))
            return call.Misuse("size " + std::to_string(size) + " or flags " + Hex(flags) + " do not fit an event query"),
                   call.Fail(args);
        if (m_BusyPolls > 0)
        {
            --m_BusyPolls;
            return call.Result(args, S_FALSE);
        }
        if (data)
            *static_cast<BOOL*>(data) = TRUE;
        return call.Result(args, D3D_OK);
    }

    Device* m_Owner;
    bool m_Issued = false;
    int m_BusyPolls = 0;
};

// What the two buffer kinds share: bytes, usage and pool, the open lock, and
// the byte ranges draws of the current frame read (a no-overwrite lock must
// stay clear of them until the next Present).
class ModelBuffer : public ModelObject
{
public:
    // The bytes start at zero and the vector's length is the buffer's length for good, so range
    // checks here and in the draws use m_Bytes.size().
    ModelBuffer(const char* kind, int serial, Device* owner, UINT length, DWORD usage, D3DPOOL pool)
        : ModelObject(kind, serial), m_Owner(owner), m_Usage(usage), m_Pool(pool), m_Bytes(length, 0)
    {
    }
    // Needs a reference, unlike a surface, which a binding alone keeps usable. A buffer released
    // while it is still set as a stream or index source is therefore caught at the next draw.
    bool IsUsable() const override { return !m_Retired && IsLive(); }

    HRESULT LockBuffer(const char* name, UINT offset, UINT size, void** data, DWORD flags)
    {
        Call call(*this, name);
        const std::string args = std::to_string(offset) + ", " + std::to_string(size) + ", " + Hex(flags);
        if (!call.Usable() || !call.Output(data, "data pointer"))
            return call.Fail(args);
        *data = nullptr;
        const UINT length = UINT(m_Bytes.size());
        // Offset 0 with size 0 asks for the whole buffer. The real length is filled in here
        // because the overlap test further down needs the true end.
        if (offset == 0 && size == 0)
            size = length;
        // Written as a subtraction so that offset + size cannot wrap in 32 bits; the first half
        // makes sure length - offset is not negative. For 100 bytes, offset 90 with size 20 fails
        // because 20 > 10.
        if (offset > length || size > length - offset)
            return call.Misuse("lock of bytes " + std::to_string(offset) + " to " + std::to_string(uint64_t(offset) + size) +
                               " past the end of " + std::to_string(length)),
                   call.Fail(args);
        if (m_Locked)
            return call.Misuse("the buffer is already locked"), call.Fail(args);
        // A requested failure looks to the engine like a refused lock, but no misuse is noted, as
        // the engine did nothing wrong. The output stays null and the buffer stays unlocked.
        if (call.state.faults.bufferLocksFail)
            return call.Fail(args);
        const bool discard = (flags & D3DLOCK_DISCARD) != 0, noOverwrite = (flags & D3DLOCK_NOOVERWRITE) != 0;
        // Both flags are promises about reuse within a frame, so the model accepts them only on
        // buffers made with D3DUSAGE_DYNAMIC.
        if ((discard || noOverwrite) && !(m_Usage & D3DUSAGE_DYNAMIC))
            return call.Misuse("D3DLOCK_DISCARD and D3DLOCK_NOOVERWRITE need a dynamic buffer"), call.Fail(args);
        if (discard && noOverwrite)
            return call.Misuse("D3DLOCK_DISCARD and D3DLOCK_NOOVERWRITE together"), call.Fail(args);
        if ((flags & D3DLOCK_READONLY) && ((m_Usage & D3DUSAGE_WRITEONLY) || discard))
            return call.Misuse("a read-only lock of a write-only buffer or with D3DLOCK_DISCARD"), call.Fail(args);
        // The test is for overlap of half-open ranges. If a draw read bytes 0 to 120, a lock of 60
        // bytes at 120 passes, since 120 < 120 is false, and one at 100 is refused because it
        // would overwrite data the GPU may still be reading.
        if (noOverwrite)
            for (const auto& used : m_UsedThisFrame)
                if (offset < used.second && used.first < offset + size)
                    return call.Misuse("no-overwrite lock over bytes " + std::to_string(used.first) + " to " +
                                       std::to_string(used.second) + " a draw of this frame used"),
                           call.Fail(args);
        if (discard)
        {
            // The runtime hands out fresh memory: what was there is gone.
            std::fill(m_Bytes.begin(), m_Bytes.end(), uint8_t(0xCD));
            // The recorded ranges belong to the memory just given up, so a no-overwrite lock after
            // a discard may start again at offset 0.
            m_UsedThisFrame.clear();
        }
        // Stays set until Unlock. Draws test it and refuse a buffer that is still open.
        m_Locked = true;
        *data = m_Bytes.data() + offset;
        return call.Result(args, D3D_OK);
    }

    HRESULT UnlockBuffer()
    {
        Call call(*this, "Unlock");
        if (!call.Usable())
            return call.Fail("");
        if (!m_Locked)
            return call.Misuse("the buffer is not locked"), call.Fail("");
        m_Locked = false;
        return call.Result("", D3D_OK);
    }

    Device* m_Owner;
    DWORD m_Usage;
    D3DPOOL m_Pool;
    std::vector<uint8_t> m_Bytes;
    bool m_Locked = false;
    bool m_Retired = false;
    // Half-open byte ranges. VertexRange and DrawIndexedPrimitive add to them, and Present and a
    // discarding lock empty them. A range may appear more than once, which makes no difference to
    // the overlap test.
    std::vector<std::pair<UINT, UINT>> m_UsedThisFrame;
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public ModelBuffer
{
public:
    VertexBuffer(int serial, Device* owner, UINT length, DWORD usage, D3DPOOL pool)
        : ModelBuffer("IDirect3DVertexBuffer9", serial, owner, length, usage, pool)
    {
    }
    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override
    {
        return LockBuffer("Lock", offset, size, data, flags);
    }
    HRESULT Unlock() override { return UnlockBuffer(); }
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public ModelBuffer
{
public:
    IndexBuffer(int serial, Device* owner, UINT length, DWORD usage, D3DPOOL pool, D3DFORMAT format)
        : ModelBuffer("IDirect3DIndexBuffer9", serial, owner, length, usage, pool), m_Format(format)
    {
    }
    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override
    {
        return LockBuffer("Lock", offset, size, data, flags);
    }
    HRESULT Unlock() override { return UnlockBuffer(); }
    // CreateIndexBuffer admits only the 16-bit and 32-bit formats, so whatever is not INDEX32 has
    // 2 bytes.
    int IndexBytes() const { return m_Format == D3DFMT_INDEX32 ? 4 : 2; }

    D3DFORMAT m_Format;
};

// An immutable copy of the element list, checked in full by CreateVertexDeclaration. Draws can
// therefore use stream numbers as indices into m_Streams and count on each type having a size.
class VertexDeclaration final : public IDirect3DVertexDeclaration9, public ModelObject
{
public:
    VertexDeclaration(int serial, Device* owner, std::vector<D3DVERTEXELEMENT9> elements)
        : ModelObject("IDirect3DVertexDeclaration9", serial), m_Owner(owner), m_Elements(std::move(elements))
    {
    }
    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }

    Device* m_Owner;
    std::vector<D3DVERTEXELEMENT9> m_Elements;  // without the end marker
};

// A shader keeps the token stream it was made from, as a driver would.
template <typename Interface>
class ModelShader : public Interface, public ModelObject
{
public:
    // The serial comes first because MakeObjectLocked passes it first. The tokens are the model's
    // own copy, so the engine may free its array after the create call.
    ModelShader(int serial, const char* kind, Device* owner, std::vector<DWORD> tokens)
        : ModelObject(kind, serial), m_Owner(owner), m_Tokens(std::move(tokens))
    {
    }
    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }

    Device* m_Owner;
    std::vector<DWORD> m_Tokens;
};
// A type of its own for each shader kind gives each its own map in ModelState, so a pixel shader
// cannot be found as a vertex shader.
class VertexShader final : public ModelShader<IDirect3DVertexShader9>
{
    using ModelShader::ModelShader;
};
class PixelShader final : public ModelShader<IDirect3DPixelShader9>
{
    using ModelShader::ModelShader;
};

// Returns 0 for types this model does not take, including the unused marker type.
// CreateVertexDeclaration refuses those, so the size checks of the draws never add 0 for a real
// element.
int DeclTypeBytes(BYTE type)
{
    switch (type)
    {
        case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_D3DCOLOR: case D3DDECLTYPE_UBYTE4: case D3DDECLTYPE_FLOAT16_2: return 4;
        case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_FLOAT16_4: return 8;
        case D3DDECLTYPE_FLOAT3: return 12;
        case D3DDECLTYPE_FLOAT4: return 16;
        default: return 0;
    }
}

// Indices a primitive count of the type reads.
uint64_t IndicesFor(D3DPRIMITIVETYPE type, UINT primitives)
{
    // Lists use separate vertices, while strips and fans share them: 4 triangles read 12 indices
    // as a list but 6 as a strip or fan. The result has 64 bits because a 32-bit count times 3
    // could wrap and make a huge draw look small. The default is not reached from a draw, as the
    // type is checked beforehand.
    switch (type)
    {
        case D3DPT_POINTLIST: return primitives;
        case D3DPT_LINELIST: return uint64_t(primitives) * 2;
        case D3DPT_LINESTRIP: return uint64_t(primitives) + 1;
        case D3DPT_TRIANGLELIST: return uint64_t(primitives) * 3;
        case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN: return uint64_t(primitives) + 2;
        default: return 0;
    }
}

// The length of the device's target array. TargetIndex also limits indices to it when an adapter
// claims more.
constexpr UINT kMaxRenderTargets = 4;
constexpr UINT kMaxStreams = 16;

// Holds the bindings and the state of the swap chain, and checks each call against them.
// BeginScene and EndScene frame the draws, and Present ends a frame and may start a simulated
// device loss. From there the path is kLost, then kNotReset through TestCooperativeLevel, then
// back to kOk through Reset. Bindings are raw pointers that add no reference; they stay valid
// because objects are not freed, and draws check again that they are usable.
class Device final : public IDirect3DDevice9, public ModelObject
{
public:
    Device(int serial, Runtime* runtime, UINT adapter, DWORD flags)
        : ModelObject("IDirect3DDevice9", serial), m_Runtime(runtime), m_Adapter(adapter), m_Flags(flags)
    {
        // A device keeps its runtime alive, as the real one does.
        ++m_Runtime->m_References;
    }

    ULONG AddRef() override { return AddRefObject(*this); }
    ULONG Release() override { return ReleaseObject(*this); }
    void OnFinalRelease() override
    {
        // Takes the surfaces out of the slots and retires the automatic depth surface. The back
        // buffer is retired separately, so a pointer the engine still holds from GetRenderTarget
        // is refused from now on.
        UnbindAll();
        if (m_BackBuffer)
            m_BackBuffer->m_Retired = true;
        // Gives back the reference the constructor took. It is done by hand because the lock is
        // held and Runtime::Release would take it again. If the engine released the runtime first,
        // this is where the runtime ends and the summary is written.
        if (--m_Runtime->m_References == 0)
            m_Runtime->OnFinalRelease();
    }

    // Makes the swap chain's back buffer for the parameters; false when they are wrong (the misuse is named).
    bool Configure(Call& call, const D3DPRESENT_PARAMETERS& params)
    {
        // All parameters are checked before the first change below. A refused Reset therefore
        // leaves the old back buffer and the bindings in place.
        const D3D9ModelAdapter& adapter = call.state.adapters[m_Adapter];
        if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0 || params.BackBufferWidth > 16384 ||
            params.BackBufferHeight > 16384)
            return call.Misuse("back buffer " + std::to_string(params.BackBufferWidth) + " x " +
                               std::to_string(params.BackBufferHeight) + " is not a size");
        if (params.BackBufferCount > 3)
            return call.Misuse("back buffer count " + std::to_string(params.BackBufferCount) + " is above 3");
        if (params.SwapEffect < 1 || params.SwapEffect > 3)
            return call.Misuse("swap effect " + std::to_string(params.SwapEffect) + " does not exist");
        // CreateDevice fills in the focus window before it calls this, whereas Reset passes the
        // engine's parameters as they are.
        if (!params.hDeviceWindow)
            return call.Misuse("no device window");
        if (params.Windowed && params.FullScreen_RefreshRateInHz != 0)
            return call.Misuse("a windowed device has no refresh rate");
        if (params.MultiSampleType > D3DMULTISAMPLE_16_SAMPLES ||
            (params.MultiSampleType >= 2 && std::find(adapter.sampleCounts.begin(), adapter.sampleCounts.end(),
                                                      int(params.MultiSampleType)) == adapter.sampleCounts.end()))
            return call.Misuse("multisample type " + std::to_string(params.MultiSampleType) + " is not supported");
        // The other swap effects promise something about the back buffer's contents after Present,
        // which a multisampled buffer cannot keep.
        if (params.MultiSampleType != D3DMULTISAMPLE_NONE && params.SwapEffect != D3DSWAPEFFECT_DISCARD)
            return call.Misuse("a multisampled swap chain must discard");
        bool formatFound = false;
        // Only the back-buffer half of each pair is compared; the display half plays no part here.
        for (const auto& pair : adapter.deviceFormats)
            formatFound = formatFound || pair.second == params.BackBufferFormat;
        if (!formatFound)
            return call.Misuse("back-buffer format " + std::to_string(params.BackBufferFormat) + " is not supported");
        if (params.EnableAutoDepthStencil &&
            std::find(adapter.depthFormats.begin(), adapter.depthFormats.end(), params.AutoDepthStencilFormat) ==
                adapter.depthFormats.end())
            return call.Misuse("depth format " + std::to_string(params.AutoDepthStencilFormat) + " is not supported");

        // Empties the slots before the old surfaces are retired, so that the binding counts stay
        // balanced and no slot points to a retired surface.
        UnbindAll();
        if (m_BackBuffer)
            m_BackBuffer->m_Retired = true;
        D3DSURFACE_DESC desc{params.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                             params.MultiSampleType, params.MultiSampleQuality, params.BackBufferWidth,
                             params.BackBufferHeight};
        // Not lockable, and held by the device: it starts with 0 references and does not count as
        // live until GetRenderTarget hands it out.
        m_BackBuffer = MakeSurface(call.state, desc, false, true);
        Bind(m_Targets[0], m_BackBuffer);
        if (params.EnableAutoDepthStencil)
        {
            // Reuses the back buffer's description, so the depth surface gets the same size and
            // sample type. That is what TargetsFit requires, and a draw straight after creation
            // passes it.
            desc.Format = params.AutoDepthStencilFormat;
            desc.Usage = D3DUSAGE_DEPTHSTENCIL;
            m_AutoDepth = MakeSurface(call.state, desc, false, true);
            Bind(m_Depth, m_AutoDepth);
        }
        // Kept only after success. Present reads the swap effect from here.
        m_Params = params;
        return true;
    }

    // Moves the simulated loss forward. With stillLostTests at 2, the first call returns
    // D3DERR_DEVICELOST, the second returns it too but moves on to kNotReset, and the third
    // returns D3DERR_DEVICENOTRESET. That answer repeats until Reset succeeds.
    HRESULT TestCooperativeLevel() override
    {
        Call call(*this, "TestCooperativeLevel");
        if (!call.Usable())
            return call.Fail("");
        if (m_Lost == kLost)
        {
            if (m_StillLostTests > 0)
                --m_StillLostTests;
            if (m_StillLostTests == 0)
                m_Lost = kNotReset;
            return call.Result("", D3DERR_DEVICELOST);
        }
        return call.Result("", m_Lost == kNotReset ? D3DERR_DEVICENOTRESET : D3D_OK);
    }

    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override
    {
        Call call(*this, "Reset");
        const std::string args = params ? std::to_string(params->BackBufferWidth) + " x " +
                                              std::to_string(params->BackBufferHeight) + ", format " +
                                              std::to_string(params->BackBufferFormat) + ", samples " +
                                              std::to_string(params->MultiSampleType) + ", windowed " +
                                              std::to_string(params->Windowed)
                                        : "null";
        if (!call.Usable() || !call.Output(params, "D3DPRESENT_PARAMETERS"))
            return call.Fail(args);
        if (m_InScene)
            return call.Misuse("called between BeginScene and EndScene"), call.Fail(args);
        // Every default-pool resource must be gone: the reset rebuilds video memory.
        std::string held;
        // Collects the names of all offenders so that one error lists them together. A texture
        // level counts as a surface of its own when the engine still holds it from
        // GetSurfaceLevel, and so does a back buffer obtained with GetRenderTarget. Managed and
        // system-memory resources survive a reset and are passed over.
        for (const std::unique_ptr<ModelObject>& object : call.state.objects)
        {
            if (auto* surface = dynamic_cast<Surface*>(object.get()))
                if (surface->m_Owner == this && !surface->m_Retired && surface->IsLive() &&
                    surface->m_Desc.Pool == D3DPOOL_DEFAULT)
                    held += (held.empty() ? "" : ", ") + surface->Name();
            if (auto* buffer = dynamic_cast<ModelBuffer*>(object.get()))
                if (buffer->m_Owner == this && buffer->IsLive() && buffer->m_Pool == D3DPOOL_DEFAULT)
                    held += (held.empty() ? "" : ", ") + buffer->Name();
            if (auto* texture = dynamic_cast<ModelTexture*>(object.get()))
                if (texture->m_Owner == this && texture->IsLive() && texture->m_Pool == D3DPOOL_DEFAULT)
                    held += (held.empty() ? "" : ", ") + texture->Name();
        }
        if (!held.empty())
            return call.Misuse("default-pool resources are still referenced: " + held), call.Fail(args);
        // Comes after the check for held resources, so a leak is reported even while the device is
        // lost. In kNotReset the reset goes ahead.
        if (m_Lost == kLost)
            return call.Result(args, D3DERR_DEVICELOST);
        if (!Configure(call, *params))
            return call.Fail(args);
        // The reset returns the device to its initial state: nothing bound.
        m_Declaration = nullptr;
        // The bindings add no references, so setting them to null is enough. Configure has already
        // dealt with targets and depth.
        m_Indices = nullptr;
        for (StreamBinding& binding : m_Streams)
            binding = StreamBinding();
        // Without this, the first set of a state after a reset would be compared with a value from
        // before it and could be counted as redundant.
        m_RenderStates.clear();
        m_SamplerStates.clear();
        m_Lost = kOk;
        return call.Result(args, D3D_OK);
    }

    HRESULT Present(const RECT* source, const RECT* destination, HWND windowOverride, const void* dirtyRegion) override
    {
        Call call(*this, "Present");
        const std::string args = RectText(source) + ", " + RectText(destination);
        if (!call.Usable())
            return call.Fail(args);
        if (m_InScene)
            return call.Misuse("called between BeginScene and EndScene"), call.Fail(args);
        // With D3DSWAPEFFECT_DISCARD the runtime takes null for all four arguments; partial
        // presents belong to the other swap effects.
        if ((source || destination || windowOverride || dirtyRegion) && m_Params.SwapEffect == D3DSWAPEFFECT_DISCARD)
            return call.Misuse("a discarding swap chain presents whole"), call.Fail(args);
        // Returns before the frame is counted, so presents made while the device is lost do not
        // move the fault's counter. Both lost states give the same code here.
        if (m_Lost != kOk)
            return call.Result(args, D3DERR_DEVICELOST);
        // A new frame: the GPU is done with what the last one read.
        for (ModelBuffer* buffer : m_Buffers)
            buffer->m_UsedThisFrame.clear();
        // Counts from 1 over the device's whole life and is not set back by Reset. A
        // deviceLostAtPresent of 3 therefore strikes once, at the third present that got this far,
        // and a value of 0 never matches.
        ++m_Presents;
        if (call.state.faults.deviceLostAtPresent == m_Presents)
        {
            m_Lost = kLost;
            // A count of 0 skips the phase in which the device cannot be reset, so the next
            // TestCooperativeLevel already asks for a reset. Negative values are treated as 0.
            m_StillLostTests = std::max(0, call.state.faults.stillLostTests);
            if (m_StillLostTests == 0)
                m_Lost = kNotReset;
            // The fault chooses the code, so a loss can also show itself as
            // D3DERR_DRIVERINTERNALERROR. Later presents return D3DERR_DEVICELOST.
            return call.Result(args, call.state.faults.lostPresentResult);
        }
        return call.Result(args, D3D_OK);
    }

    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override
    {
        Call call(*this, "GetRenderTarget");
        const std::string args = std::to_string(index);
        if (!call.Usable() || !call.Output(surface, "IDirect3DSurface9*") || !TargetIndex(call, index))
            return call.Fail(args);
        Surface* target = m_Targets[index];
        *surface = target;
        // An empty slot is a normal answer and no misuse: the engine's pointer is set to null and
        // D3DERR_NOTFOUND is returned.
        if (!target)
            return call.Result(args, D3DERR_NOTFOUND);
        // The caller owes one Release for this. It is added by hand because the lock is held.
        ++target->m_References;
        call.Record(args, "= " + target->Name());
        return D3D_OK;
    }

    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override
    {
        Call call(*this, "SetRenderTarget");
        // Built before the checks so that a refused call is recorded with its arguments.
        // SurfaceText only looks the pointer up in the map, so a foreign pointer is not followed.
        const std::string args = std::to_string(index) + ", " + SurfaceText(call, surface);
        Surface* target = nullptr;
        // Null is allowed for targets 1 and up and empties the slot. Target 0 must have a surface.
        if (!call.Usable() || !TargetIndex(call, index) || !Resolve(call, surface, target, index != 0))
            return call.Fail(args);
        if (target && !(target->m_Desc.Usage & D3DUSAGE_RENDERTARGET))
            return call.Misuse(target->Name() + " is no render target"), call.Fail(args);
        Bind(m_Targets[index], target);
        return call.Result(args, D3D_OK);
    }

    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override
    {
        Call call(*this, "SetDepthStencilSurface");
        const std::string args = SurfaceText(call, surface);
        Surface* depth = nullptr;
        if (!call.Usable() || !Resolve(call, surface, depth, true))
            return call.Fail(args);
        if (depth && !(depth->m_Desc.Usage & D3DUSAGE_DEPTHSTENCIL))
            return call.Misuse(depth->Name() + " is no depth-stencil surface"), call.Fail(args);
        // Null unbinds the depth surface. Whether it fits the targets is left to the draws, so an
        // engine may change target and depth one after the other without failing in between.
        Bind(m_Depth, depth);
        return call.Result(args, D3D_OK);
    }

    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, DWORD quality,
                               BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override
    {
        return CreateSurface("CreateRenderTarget", width, height, format, samples, quality, D3DUSAGE_RENDERTARGET,
                             D3DPOOL_DEFAULT, lockable, surface, shared);
    }

    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                      DWORD quality, BOOL, IDirect3DSurface9** surface, HANDLE* shared) override
    {
        // The unnamed parameter, which asks for discarded contents, has no effect, and the surface
        // is not lockable.
        return CreateSurface("CreateDepthStencilSurface", width, height, format, samples, quality,
                             D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false, surface, shared);
    }

    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* shared) override
    {
        // Plain surfaces are made lockable and have no usage bits. In system memory they serve as
        // the destination of GetRenderTargetData.
        return CreateSurface("CreateOffscreenPlainSurface", width, height, format, D3DMULTISAMPLE_NONE, 0, 0, pool,
                             true, surface, shared);
    }

    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                        const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) override
    {
        Call call(*this, "StretchRect");
        const std::string args = SurfaceText(call, source) + ", " + RectText(sourceRect) + ", " +
                                 SurfaceText(call, destination) + ", " + RectText(destinationRect) + ", " +
                                 std::to_string(filter);
        Surface* from = nullptr;
        Surface* to = nullptr;
        if (!call.Usable() || !Resolve(call, source, from, false) || !Resolve(call, destination, to, false))
            return call.Fail(args);
        if (filter > D3DTEXF_LINEAR)
            return call.Misuse("filter " + std::to_string(filter) + " is not one StretchRect takes"), call.Fail(args);
        // Compared as model objects after Resolve, so two pointers to one surface cannot slip
        // through.
        if (from == to)
            return call.Misuse("source and destination are one surface"), call.Fail(args);
        if (from->m_Locked || to->m_Locked)
            return call.Misuse("a locked surface takes no copy"), call.Fail(args);
        if (from->m_Desc.Pool != D3DPOOL_DEFAULT || to->m_Desc.Pool != D3DPOOL_DEFAULT ||
            !(to->m_Desc.Usage & D3DUSAGE_RENDERTARGET))
            return call.Misuse("StretchRect copies between default-pool surfaces into a render target"), call.Fail(args);
        if (to->m_Desc.MultiSampleType != D3DMULTISAMPLE_NONE)
            return call.Misuse("the destination is multisampled"), call.Fail(args);
        const RECT fromRect = sourceRect ? *sourceRect : from->Whole();
        const RECT toRect = destinationRect ? *destinationRect : to->Whole();
        if (!from->Contains(fromRect) || !to->Contains(toRect))
            return call.Misuse("a rectangle is outside its surface"), call.Fail(args);
        const bool sameSize = fromRect.right - fromRect.left == toRect.right - toRect.left &&
                              fromRect.bottom - fromRect.top == toRect.bottom - toRect.top;
        // A resolve turns samples into pixels one for one. As the model keeps a single value per
        // pixel, the same copy below serves as the resolve.
        if (from->m_Desc.MultiSampleType != D3DMULTISAMPLE_NONE && !sameSize)
            return call.Misuse("a multisampled source is resolved at its own size, not stretched"), call.Fail(args);
        Copy(*from, fromRect, *to, toRect);
        return call.Result(args, D3D_OK);
    }

    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override
    {
        Call call(*this, "GetRenderTargetData");
        const std::string args = SurfaceText(call, renderTarget) + ", " + SurfaceText(call, destination);
        Surface* from = nullptr;
        Surface* to = nullptr;
        if (!call.Usable() || !Resolve(call, renderTarget, from, false) || !Resolve(call, destination, to, false))
            return call.Fail(args);
        if (!(from->m_Desc.Usage & D3DUSAGE_RENDERTARGET) || from->m_Desc.MultiSampleType != D3DMULTISAMPLE_NONE)
            return call.Misuse("the source is no single-sample render target"), call.Fail(args);
        // The sizes must match because the bytes are copied as one block with neither scaling nor
        // conversion.
        if (to->m_Desc.Pool != D3DPOOL_SYSTEMMEM || to->m_Desc.Width != from->m_Desc.Width ||
            to->m_Desc.Height != from->m_Desc.Height || to->m_Desc.Format != from->m_Desc.Format)
            return call.Misuse("the destination is no system-memory surface of the source's size and format"),
                   call.Fail(args);
        if (to->m_Locked)
            return call.Misuse("a locked surface takes no copy"), call.Fail(args);
        // Takes over pixels and guard together. Size and format are equal, so the vector keeps its
        // length and the guard stays where m_Size says.
        to->m_Bytes = from->m_Bytes;
        return call.Result(args, D3D_OK);
    }

    HRESULT BeginScene() override
    {
        Call call(*this, "BeginScene");
        if (!call.Usable())
            return call.Fail("");
        if (m_InScene)
            return call.Misuse("the scene is already open"), call.Fail("");
        // Draws need this to be set, while Reset and Present need it clear. A frame that skips
        // EndScene is therefore caught at its Present.
        m_InScene = true;
        return call.Result("", D3D_OK);
    }

    HRESULT EndScene() override
    {
        Call call(*this, "EndScene");
        if (!call.Usable())
            return call.Fail("");
        if (!m_InScene)
            return call.Misuse("no scene is open"), call.Fail("");
        m_InScene = false;
        return call.Result("", D3D_OK);
    }

    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, DWORD color, float z, DWORD stencil) override
    {
        Call call(*this, "Clear");
        char values[96];
        std::snprintf(values, sizeof(values), "%u, %s, 0x%08X, %g, %u", unsigned(count), Hex(flags).c_str(),
                      unsigned(color), double(z), unsigned(stencil));
        const std::string args = values;
        if (!call.Usable())
            return call.Fail(args);
        // A count without a list and a list without a count are both refused. Null with 0 means
        // the whole surface.
        if ((count > 0) != (rects != nullptr))
            return call.Misuse("rectangle count " + std::to_string(count) + " and list do not agree"), call.Fail(args);
        if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0)
            return call.Misuse("flags " + Hex(flags) + " clear nothing or something unknown"), call.Fail(args);
        if ((flags & D3DCLEAR_TARGET) && !m_Targets[0])
            return call.Misuse("no render target to clear"), call.Fail(args);
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_Depth)
            return call.Misuse("no depth-stencil surface to clear"), call.Fail(args);
        if ((flags & D3DCLEAR_STENCIL) && !HasStencil(m_Depth->m_Desc.Format))
            return call.Misuse("D3DCLEAR_STENCIL on depth format " + std::to_string(m_Depth->m_Desc.Format) +
                               ", which has no stencil"),
                   call.Fail(args);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. DepthBytes relies on the range when it converts to an integer.
        if (!(z >= 0.0f && z <= 1.0f))
            return call.Misuse("depth " + std::to_string(z) + " is outside 0 to 1"), call.Fail(args);
        // The masks are the flag values: 1 is the target, and 6 is depth and stencil together. A
        // locked depth surface thus does not hinder a clear that only touches the colour target.
        for (Surface* surface : {m_Targets[0], m_Depth})
            if (surface && surface->m_Locked && (flags & (surface == m_Depth ? 6u : 1u)))
                return call.Misuse(surface->Name() + " is locked"), call.Fail(args);
        // An empty list stands for the whole surface in FillSurface.
        std::vector<RECT> areas;
        for (DWORD i = 0; i < count; ++i)
            areas.push_back(rects[i]);
        if (flags & D3DCLEAR_TARGET)
            FillSurface(*m_Targets[0], areas, ColorBytes(m_Targets[0]->m_Desc.Format, color));
        if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
            FillSurface(*m_Depth, areas, DepthBytes(m_Depth->m_Desc.Format, z, stencil));
        return call.Result(args, D3D_OK);
    }

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        Call call(*this, "SetRenderState");
        const std::string args = std::to_string(state) + ", " + std::to_string(value);
        if (!call.Usable())
            return call.Fail(args);
        // Tests only the outer limits of the enumeration. Numbers in its gaps are accepted, and
        // RenderStateValueFits lets their values pass.
        if (state < 7 || state > 209)
            return call.Misuse("render state " + std::to_string(state) + " does not exist"), call.Fail(args);
        if (!RenderStateValueFits(state, value))
            return call.Misuse("value " + std::to_string(value) + " is outside render state " + std::to_string(state) +
                               "'s range"),
                   call.Fail(args);
        // Redundant means equal to a value set earlier on this device since the last reset. The
        // first set of a state has no entry to compare with and does not count. The call succeeds
        // either way.
        auto held = m_RenderStates.find(state);
        if (held != m_RenderStates.end() && held->second == value)
            ++call.state.redundantSets;
        m_RenderStates[state] = value;
        return call.Result(args, D3D_OK);
    }

    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override
    {
        Call call(*this, "GetRenderState");
        const std::string args = std::to_string(state);
        if (!call.Usable() || !call.Output(value, "DWORD"))
            return call.Fail(args);
        if (state < 7 || state > 209)
            return call.Misuse("render state " + std::to_string(state) + " does not exist"), call.Fail(args);
        // A state that has not been set since the last reset reads as 0.
        auto held = m_RenderStates.find(state);
        *value = held == m_RenderStates.end() ? 0 : held->second;
        return call.Result(args, D3D_OK);
    }

    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override
    {
        Call call(*this, "SetSamplerState");
        const std::string args = std::to_string(sampler) + ", " + std::to_string(type) + ", " + std::to_string(value);
        if (!call.Usable())
            return call.Fail(args);
        // Samplers 0 to 15 belong to the pixel stage and 257 to 260 to vertex textures. The
        // numbers between are not samplers.
        if ((sampler >= 16 && (sampler < 257 || sampler > 260)) || type < 1 || type > 13)
            return call.Misuse("sampler " + std::to_string(sampler) + " state " + std::to_string(type) +
                               " does not exist"),
                   call.Fail(args);
        // The mip bias is a float whose bits travel in a DWORD, so it is copied bit by bit; a cast
        // would convert the number instead.
        float bias;
        std::memcpy(&bias, &value, sizeof(bias));
        if (type == D3DSAMP_MIPMAPLODBIAS && !std::isfinite(bias))
            return call.Misuse("a mip bias that is no finite number"), call.Fail(args);
        // The type is at most 13 and fits the low 8 bits, so no two pairs share a key. Sampler 257
        // with type 5 gives 257 * 256 + 5 = 65797.
        const uint64_t key = uint64_t(sampler) << 8 | type;
        auto held = m_SamplerStates.find(key);
        if (held != m_SamplerStates.end() && held->second == value)
            ++call.state.redundantSets;
        m_SamplerStates[key] = value;
        return call.Result(args, D3D_OK);
    }

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override
    {
        Call call(*this, "SetTransform");
        std::string args = std::to_string(type);
        // Writes the 16 values row by row into the record. This happens before the null check,
        // hence the test here. The matrix is recorded but not stored.
        if (matrix)
            for (int i = 0; i < 16; ++i)
                args += (i ? " " : ": ") + std::to_string(matrix->m[i / 4][i % 4]);
        if (!call.Usable() || !call.Output(matrix, "D3DMATRIX"))
            return call.Fail(args);
        // Accepts the view, the projection, 8 texture matrices and 256 world matrices, the last
        // two as ranges counted from their first value.
        if (type != D3DTS_VIEW && type != D3DTS_PROJECTION && !(type >= D3DTS_TEXTURE0 && type < D3DTS_TEXTURE0 + 8) &&
            !(type >= D3DTS_WORLD && type < D3DTS_WORLD + 256))
            return call.Misuse("transform " + std::to_string(type) + " does not exist"), call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override
    {
        Call call(*this, "SetViewport");
        const std::string args = viewport ? std::to_string(viewport->X) + ", " + std::to_string(viewport->Y) + ", " +
                                                std::to_string(viewport->Width) + ", " + std::to_string(viewport->Height)
                                          : "null";
        if (!call.Usable() || !call.Output(viewport, "D3DVIEWPORT9"))
            return call.Fail(args);
        // The chain also rejects NaN in either value, since a comparison with NaN is false.
        if (!(viewport->MinZ >= 0.0f && viewport->MinZ <= viewport->MaxZ && viewport->MaxZ <= 1.0f))
            return call.Misuse("depth range " + std::to_string(viewport->MinZ) + " to " + std::to_string(viewport->MaxZ) +
                               " is outside 0 to 1"),
                   call.Fail(args);
        // Added in 64 bits, because X and Width near the top of the 32-bit range would otherwise
        // wrap and seem to fit. On a target 1280 wide, X 640 with Width 640 just fits. The check
        // uses the target bound at this moment and is not repeated when the target changes.
        if (m_Targets[0] && (uint64_t(viewport->X) + viewport->Width > m_Targets[0]->m_Desc.Width ||
                             uint64_t(viewport->Y) + viewport->Height > m_Targets[0]->m_Desc.Height))
            return call.Misuse("the viewport reaches outside " + m_Targets[0]->Name()), call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    HRESULT SetScissorRect(const RECT* rect) override
    {
        Call call(*this, "SetScissorRect");
        const std::string args = RectText(rect);
        if (!call.Usable() || !call.Output(rect, "RECT"))
            return call.Fail(args);
        // An empty rectangle, with equal edges, is allowed; only a reversed one is refused.
        if (rect->left > rect->right || rect->top > rect->bottom)
            return call.Misuse("the rectangle is inside out"), call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
    {
        Call call(*this, "SetTextureStageState");
        const std::string args = std::to_string(stage) + ", " + std::to_string(type) + ", " + std::to_string(value);
        if (!call.Usable())
            return call.Fail(args);
        if (stage >= 8 || type < 1 || type > 32)
            return call.Misuse("texture stage " + std::to_string(stage) + " state " + std::to_string(type) +
                               " does not exist"),
                   call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override
    {
        // The member pointer tells the template which map to enter the shader in, so one body
        // serves both kinds.
        return CreateShader<VertexShader>("CreateVertexShader", "IDirect3DVertexShader9", false, function, shader,
                                          &ModelState::vertexShaders);
    }

    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override
    {
        return CreateShader<PixelShader>("CreatePixelShader", "IDirect3DPixelShader9", true, function, shader,
                                         &ModelState::pixelShaders);
    }

    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override
    {
        Call call(*this, "SetVertexShader");
        // The lookup is a map search under the lock the Call already holds, and it does not touch
        // the engine's object. Null gives null, which unbinds the shader.
        VertexShader* found = Lookup(call.state.vertexShaders, shader);
        const std::string args = BindableText(shader, found, "shader");
        if (!call.Usable() || !CheckBindable(call, shader, found, "shader"))
            return call.Fail(args);
        m_VertexShader = found;
        return call.Result(args, D3D_OK);
    }

    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override
    {
        Call call(*this, "SetPixelShader");
        PixelShader* found = Lookup(call.state.pixelShaders, shader);
        const std::string args = BindableText(shader, found, "shader");
        if (!call.Usable() || !CheckBindable(call, shader, found, "shader"))
            return call.Fail(args);
        m_PixelShader = found;
        return call.Result(args, D3D_OK);
    }

    HRESULT SetVertexShaderConstantF(UINT start, const float* values, UINT count) override
    {
        // The last argument is the number of float registers; it is 224 for pixel shaders.
        return SetConstants("SetVertexShaderConstantF", start, values, count, 256);
    }

    HRESULT SetPixelShaderConstantF(UINT start, const float* values, UINT count) override
    {
        return SetConstants("SetPixelShaderConstantF", start, values, count, 224);
    }

    HRESULT SetSoftwareVertexProcessing(BOOL software) override
    {
        Call call(*this, "SetSoftwareVertexProcessing");
        const std::string args = std::to_string(software);
        if (!call.Usable())
            return call.Fail(args);
        // Only mixed processing lets an engine switch at run time; with the other two modes the
        // choice was fixed at creation.
        if (!(m_Flags & D3DCREATE_MIXED_VERTEXPROCESSING))
            return call.Misuse("the device was not made with mixed vertex processing"), call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* shared) override
    {
        Call call(*this, "CreateTexture");
        const std::string args = std::to_string(width) + " x " + std::to_string(height) + ", levels " +
                                 std::to_string(levels) + ", usage " + Hex(usage) + ", format " +
                                 std::to_string(format) + ", pool " + std::to_string(pool);
        if (!call.Usable() || !call.Output(texture, "IDirect3DTexture9*"))
            return call.Fail(args);
        *texture = nullptr;
        // A copy, because TextureArguments replaces 0 with the real number of levels. The record
        // keeps the number the engine asked for.
        UINT chosenLevels = levels;
        const HRESULT checked = TextureArguments(call, width, height, 1, chosenLevels, usage, format, pool, shared, false);
        if (checked != D3D_OK)
            return call.Result(args, checked);
        Texture2D* made = MakeObjectLocked<Texture2D>(call.state, this, usage, format, pool, chosenLevels);
        // A second step, because the levels need the finished texture as their container. It has
        // to run before the pointer is handed out, since the level methods index m_Surfaces.
        MakeLevels(call.state, *made, width, height, 1);
        call.state.textures[static_cast<IDirect3DBaseTexture9*>(made)] = made;
        *texture = made;
        // Record is used instead of Result so that the line ends with the new object's name.
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, HANDLE* shared) override
    {
        Call call(*this, "CreateCubeTexture");
        const std::string args = std::to_string(edge) + ", levels " + std::to_string(levels) + ", usage " +
                                 Hex(usage) + ", format " + std::to_string(format) + ", pool " + std::to_string(pool);
        if (!call.Usable() || !call.Output(texture, "IDirect3DCubeTexture9*"))
            return call.Fail(args);
        *texture = nullptr;
        UINT chosenLevels = levels;
        const HRESULT checked = TextureArguments(call, edge, edge, 1, chosenLevels, usage, format, pool, shared, false);
        if (checked != D3D_OK)
            return call.Result(args, checked);
        CubeTexture* made = MakeObjectLocked<CubeTexture>(call.state, this, usage, format, pool, chosenLevels);
        // Six faces with the same edge. The serials of the levels follow the texture's own, as
        // they are made directly after it.
        MakeLevels(call.state, *made, edge, edge, 6);
        call.state.textures[static_cast<IDirect3DBaseTexture9*>(made)] = made;
        *texture = made;
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) override
    {
        Call call(*this, "CreateVolumeTexture");
        const std::string args = std::to_string(width) + " x " + std::to_string(height) + " x " +
                                 std::to_string(depth) + ", levels " + std::to_string(levels) + ", format " +
                                 std::to_string(format) + ", pool " + std::to_string(pool);
        if (!call.Usable() || !call.Output(texture, "IDirect3DVolumeTexture9*"))
            return call.Fail(args);
        *texture = nullptr;
        UINT chosenLevels = levels;
        // The flag for volumes selects the volume size limit and forbids target usages. The
        // constructor makes the levels itself, so MakeLevels is not called.
        const HRESULT checked =
            TextureArguments(call, width, height, depth, chosenLevels, usage, format, pool, shared, true);
        if (checked != D3D_OK)
            return call.Result(args, checked);
        VolumeTexture* made =
            MakeObjectLocked<VolumeTexture>(call.state, this, usage, format, pool, chosenLevels, width, height, depth);
        call.state.textures[static_cast<IDirect3DBaseTexture9*>(made)] = made;
        *texture = made;
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override
    {
        Call call(*this, "SetTexture");
        ModelTexture* found = Lookup(call.state.textures, texture);
        const std::string args = std::to_string(sampler) + ", " + BindableText(texture, found, "texture");
        if (!call.Usable())
            return call.Fail(args);
        // Takes 16 pixel samplers and the 4 vertex samplers, the same ranges as SetSamplerState.
        // Null empties the sampler.
        if (!(sampler < 16 || (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler < D3DVERTEXTEXTURESAMPLER0 + 4)))
            return call.Misuse("sampler " + std::to_string(sampler) + " does not exist"), call.Fail(args);
        if (!CheckBindable(call, texture, found, "texture"))
            return call.Fail(args);
        // Applies only to textures made with a depth usage. The formats allowed are listed in
        // IsSampledDepthFormat.
        if (found && (found->m_Usage & D3DUSAGE_DEPTHSTENCIL) && !IsSampledDepthFormat(found->m_Format))
            return call.Misuse(found->Name() + " is a depth format no sampler reads"), call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    HRESULT SetVertexShaderConstantI(UINT start, const int* values, UINT count) override
    {
        Call call(*this, "SetVertexShaderConstantI");
        std::string args = std::to_string(start) + ", " + std::to_string(count);
        // At most the first 16 values, four registers, are written to the record, so long uploads
        // stay readable.
        if (values)
            for (UINT i = 0; i < count * 4 && i < 16; ++i)
                args += (i == 0 ? ": " : " ") + std::to_string(values[i]);
        if (!call.Usable() || !call.Output(values, "constant values"))
            return call.Fail(args);
        // The subtraction is evaluated only when start is below 16, so it cannot wrap, and neither
        // can a sum, as none is formed for the test. Start 14 with count 2 passes; count 3 fails.
        if (count == 0 || start >= 16 || count > 16 - start)
            return call.Misuse("integer registers " + std::to_string(start) + " to " + std::to_string(start + count) +
                               " are outside the 16"),
                   call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override
    {
        Call call(*this, "SetLight");
        std::string args = std::to_string(index);
        if (light)
            args += ", type " + std::to_string(light->Type) + ", range " + std::to_string(light->Range) +
                    ", theta " + std::to_string(light->Theta) + ", phi " + std::to_string(light->Phi);
        if (!call.Usable() || !call.Output(light, "D3DLIGHT9"))
            return call.Fail(args);
        if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
            return call.Misuse("light type " + std::to_string(light->Type) + " does not exist"), call.Fail(args);
        // The negated comparison catches NaN and negative numbers, and isfinite catches infinity.
        if (!(light->Range >= 0.0f) || !std::isfinite(light->Range))
            return call.Misuse("range " + std::to_string(light->Range) + " is no distance"), call.Fail(args);
        if (light->Type == D3DLIGHT_SPOT && !(light->Theta >= 0.0f && light->Theta <= light->Phi && light->Phi <= 3.1415927f))
            return call.Misuse("spot cone theta " + std::to_string(light->Theta) + ", phi " +
                               std::to_string(light->Phi) + " is not 0 <= theta <= phi <= pi"),
                   call.Fail(args);
        // The three attenuation values form the divisor of a light's brightness, so none may be
        // negative and at least one has to be positive. A directional light has no distance and is
        // exempt.
        if (light->Type != D3DLIGHT_DIRECTIONAL &&
            (light->Attenuation0 < 0.0f || light->Attenuation1 < 0.0f || light->Attenuation2 < 0.0f ||
             light->Attenuation0 + light->Attenuation1 + light->Attenuation2 <= 0.0f))
            return call.Misuse("attenuation is negative or all zero"), call.Fail(args);
        m_Lights[index] = *light;
        return call.Result(args, D3D_OK);
    }

    HRESULT LightEnable(DWORD index, BOOL enable) override
    {
        Call call(*this, "LightEnable");
        const std::string args = std::to_string(index) + ", " + std::to_string(enable);
        if (!call.Usable())
            return call.Fail(args);
        const DWORD maxLights = call.state.adapters[m_Adapter].caps.MaxActiveLights;
        if (index >= maxLights)
            return call.Misuse("light " + std::to_string(index) + " is beyond the device's " +
                               std::to_string(maxLights) + " active lights"),
                   call.Fail(args);
        // Enabling a light that was never set gives it the Direct3D default, a white directional
        // light along +z. An entry made by SetLight is left as it is.
        if (enable && m_Lights.find(index) == m_Lights.end())
            m_Lights[index] = D3DLIGHT9{D3DLIGHT_DIRECTIONAL, {1, 1, 1, 0}, {}, {}, {}, {0, 0, 1}, 0, 0, 0, 0, 0, 0, 0};
        if (enable)
            m_EnabledLights.insert(index);
        else
            m_EnabledLights.erase(index);
        return call.Result(args, D3D_OK);
    }

    HRESULT SetMaterial(const D3DMATERIAL9* material) override
    {
        Call call(*this, "SetMaterial");
        std::string args;
        if (material)
            args = "diffuse " + std::to_string(material->Diffuse.r) + " " + std::to_string(material->Diffuse.g) +
                   " " + std::to_string(material->Diffuse.b) + " " + std::to_string(material->Diffuse.a) +
                   ", power " + std::to_string(material->Power);
        if (!call.Usable() || !call.Output(material, "D3DMATERIAL9"))
            return call.Fail(args);
        if (!std::isfinite(material->Power) || material->Power < 0.0f)
            return call.Misuse("power " + std::to_string(material->Power) + " is no exponent"), call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override
    {
        Call call(*this, "CreateQuery");
        const std::string args = std::to_string(type);
        if (!call.Usable())
            return call.Fail(args);
        // Three outcomes: event queries can be made, timestamp types are known but not available,
        // and other types are a misuse because this model has no answer for them.
        if (type != D3DQUERYTYPE_EVENT && type != D3DQUERYTYPE_TIMESTAMP && type != D3DQUERYTYPE_TIMESTAMPFREQ)
            return call.Misuse("query type " + std::to_string(type) + " is not one this model knows"), call.Fail(args);
        if (type != D3DQUERYTYPE_EVENT)
            return call.Result(args, D3DERR_NOTAVAILABLE);
        // A null pointer only asks whether the type is supported, so nothing is created.
        if (!query)
            return call.Result(args, D3D_OK);
        Query* made = MakeObjectLocked<Query>(call.state, this);
        *query = made;
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE* shared) override
    {
        Call call(*this, "CreateVertexBuffer");
        const std::string args = std::to_string(length) + ", " + Hex(usage) + ", pool " + std::to_string(pool);
        if (!call.Usable() || !call.Output(buffer, "IDirect3DVertexBuffer9*") || !BufferArguments(call, length, usage, pool, shared))
            return call.Fail(args);
        if (fvf != 0)
            return call.Misuse("vertices are described by declarations, not FVF " + Hex(fvf)), call.Fail(args);
        // Video memory cannot be allocated while the device is lost or waits for its reset.
        // Managed and system-memory buffers can still be made.
        if (m_Lost != kOk && pool == D3DPOOL_DEFAULT)
            return call.Result(args, D3DERR_DEVICELOST);
        // Comes after the argument checks, so a wrong call is still reported as a misuse while
        // this fault is switched on.
        if (call.state.faults.vertexBufferCreationFails)
            return call.Result(args, D3DERR_OUTOFVIDEOMEMORY);
        VertexBuffer* made = MakeObjectLocked<VertexBuffer>(call.state, this, length, usage, pool);
        call.state.vertexBuffers[made] = made;
        // Present goes through this list to clear the ranges the last frame used. The model's
        // buffers are not freed, so the pointers stay valid after a release.
        m_Buffers.push_back(made);
        *buffer = made;
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              HANDLE* shared) override
    {
        Call call(*this, "CreateIndexBuffer");
        const std::string args = std::to_string(length) + ", " + Hex(usage) + ", format " + std::to_string(format) +
                                 ", pool " + std::to_string(pool);
        if (!call.Usable() || !call.Output(buffer, "IDirect3DIndexBuffer9*") || !BufferArguments(call, length, usage, pool, shared))
            return call.Fail(args);
        // This is the check that lets IndexBytes tell only 2 from 4.
        if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)
            return call.Misuse("index format " + std::to_string(format) + " is neither 16 nor 32 bits"), call.Fail(args);
        if (m_Lost != kOk && pool == D3DPOOL_DEFAULT)
            return call.Result(args, D3DERR_DEVICELOST);
        if (call.state.faults.indexBufferCreationFails)
            return call.Result(args, D3DERR_OUTOFVIDEOMEMORY);
        IndexBuffer* made = MakeObjectLocked<IndexBuffer>(call.state, this, length, usage, pool, format);
        call.state.indexBuffers[made] = made;
        m_Buffers.push_back(made);
        *buffer = made;
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) override
    {
        Call call(*this, "CreateVertexDeclaration");
        std::string args;
        std::vector<D3DVERTEXELEMENT9> list;
        // Copies up to the end marker, whose stream is 0xFF, or up to the limit if there is none.
        // The text of each element is {stream,offset,type,usage,usage index}.
        if (elements)
            for (UINT i = 0; i < kD3D9MaxVertexElements && elements[i].Stream != 0xFF; ++i)
            {
                list.push_back(elements[i]);
                args += (i ? " " : "") + std::string("{") + std::to_string(elements[i].Stream) + "," +
                        std::to_string(elements[i].Offset) + "," + std::to_string(elements[i].Type) + "," +
                        std::to_string(elements[i].Usage) + "," + std::to_string(elements[i].UsageIndex) + "}";
            }
        if (!call.Usable() || !call.Output(elements, "element list") ||
            !call.Output(declaration, "IDirect3DVertexDeclaration9*"))
            return call.Fail(args);
        *declaration = nullptr;
        // The loop stopped at the limit and not at a marker, so reading on would leave the
        // engine's array.
        if (list.size() == kD3D9MaxVertexElements)
            return call.Misuse("the element list has no end marker within 64 elements"), call.Fail(args);
        const DWORD declTypes = call.state.adapters[m_Adapter].caps.DeclTypes;
        for (size_t i = 0; i < list.size(); ++i)
        {
            const D3DVERTEXELEMENT9& e = list[i];
            if (e.Stream >= kMaxStreams)
                return call.Misuse("element " + std::to_string(i) + " names stream " + std::to_string(e.Stream)), call.Fail(args);
            if (DeclTypeBytes(e.Type) == 0)
                return call.Misuse("element " + std::to_string(i) + " has type " + std::to_string(e.Type) +
                                   ", which is no vertex data"),
                       call.Fail(args);
            // The half-float types depend on the adapter's caps, so a missing one is "not
            // available" and not a misuse. An engine can fall back to another layout.
            if ((e.Type == D3DDECLTYPE_FLOAT16_2 && !(declTypes & D3DDTCAPS_FLOAT16_2)) ||
                (e.Type == D3DDECLTYPE_FLOAT16_4 && !(declTypes & D3DDTCAPS_FLOAT16_4)))
                return call.Result(args, D3DERR_NOTAVAILABLE);
            // Usage and usage index together must be unique over all streams, as a shader input
            // could not tell two such elements apart.
            for (size_t j = 0; j < i; ++j)
                if (list[j].Usage == e.Usage && list[j].UsageIndex == e.UsageIndex)
                    return call.Misuse("elements " + std::to_string(j) + " and " + std::to_string(i) +
                                       " have one usage"),
                           call.Fail(args);
            // Elements have to be grouped by rising stream number: 0, 0, 1 passes and 0, 1, 0 does
            // not.
            if (i > 0 && list[i - 1].Stream > e.Stream)
                return call.Misuse("element " + std::to_string(i) + " comes after an element of a later stream"),
                       call.Fail(args);
        }
        VertexDeclaration* made = MakeObjectLocked<VertexDeclaration>(call.state, this, std::move(list));
        call.state.declarations[made] = made;
        *declaration = made;
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override
    {
        Call call(*this, "SetVertexDeclaration");
        VertexDeclaration* found = Lookup(call.state.declarations, declaration);
        const std::string args = BindableText(declaration, found, "declaration");
        if (!call.Usable() || !CheckBindable(call, declaration, found, "declaration"))
            return call.Fail(args);
        m_Declaration = found;
        return call.Result(args, D3D_OK);
    }

    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override
    {
        Call call(*this, "SetStreamSource");
        VertexBuffer* found = Lookup(call.state.vertexBuffers, buffer);
        const std::string args = std::to_string(stream) + ", " + BindableText(buffer, found, "buffer") + ", " +
                                 std::to_string(offset) + ", " + std::to_string(stride);
        if (!call.Usable())
            return call.Fail(args);
        if (stream >= kMaxStreams)
            return call.Misuse("stream " + std::to_string(stream) + " is beyond the 16"), call.Fail(args);
        if (!CheckBindable(call, buffer, found, "buffer"))
            return call.Fail(args);
        // Checked only when a buffer is given; null clears the stream whatever the numbers are.
        // Whether the vertices fit depends on the draw and is left to VertexRange.
        if (found && (stride == 0 || offset >= found->m_Bytes.size()))
            return call.Misuse("stride " + std::to_string(stride) + " or offset " + std::to_string(offset) +
                               " does not fit the buffer"),
                   call.Fail(args);
        // Keeps the pointer without a reference. If the engine releases the buffer while it is
        // bound, DrawState finds it unusable.
        m_Streams[stream] = StreamBinding{found, offset, stride};
        return call.Result(args, D3D_OK);
    }

    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override
    {
        Call call(*this, "SetIndices");
        IndexBuffer* found = Lookup(call.state.indexBuffers, buffer);
        const std::string args = BindableText(buffer, found, "buffer");
        if (!call.Usable() || !CheckBindable(call, buffer, found, "buffer"))
            return call.Fail(args);
        m_Indices = found;
        return call.Result(args, D3D_OK);
    }

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override
    {
        Call call(*this, "DrawPrimitive");
        const std::string args = std::to_string(type) + ", " + std::to_string(startVertex) + ", " +
                                 std::to_string(primitiveCount);
        if (!call.Usable() || !DrawState(call, type, primitiveCount))
            return call.Fail(args);
        // Without an index buffer each index stands for one vertex, so the same count applies.
        const uint64_t vertices = IndicesFor(type, primitiveCount);
        // DrawState has to pass first, since VertexRange follows the declaration and its stream
        // buffers without checking them for null.
        if (!VertexRange(call, uint64_t(startVertex), vertices))
            return call.Fail(args);
        ++call.state.draws;
        return call.Result(args, D3D_OK);
    }

    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertex, UINT minIndex, UINT vertexCount,
                                 UINT startIndex, UINT primitiveCount) override
    {
        Call call(*this, "DrawIndexedPrimitive");
        const std::string args = std::to_string(type) + ", " + std::to_string(baseVertex) + ", " +
                                 std::to_string(minIndex) + ", " + std::to_string(vertexCount) + ", " +
                                 std::to_string(startIndex) + ", " + std::to_string(primitiveCount);
        if (!call.Usable() || !DrawState(call, type, primitiveCount))
            return call.Fail(args);
        if (!m_Indices)
            return call.Misuse("no index buffer is set"), call.Fail(args);
        // Checked again at the draw because the engine may have released or locked the buffer
        // after SetIndices.
        if (!m_Indices->IsUsable() || m_Indices->m_Locked)
            return call.Misuse(m_Indices->Name() + " is released or locked"), call.Fail(args);
        if (vertexCount == 0 || baseVertex < 0)
            return call.Misuse("no vertices, or a negative base vertex"), call.Fail(args);
        const uint64_t count = IndicesFor(type, primitiveCount);
        const int size = m_Indices->IndexBytes();
        // Byte range of the indices, in 64 bits so that large arguments cannot wrap. For 2
        // triangles of a list from index 6 with 16-bit indices, count is 6, first is 12 and end is
        // 24.
        const uint64_t first = uint64_t(startIndex) * size, end = first + count * size;
        if (end > m_Indices->m_Bytes.size())
            return call.Misuse("indices " + std::to_string(startIndex) + " to " + std::to_string(startIndex + count) +
                               " are past the end of " + m_Indices->Name()),
                   call.Fail(args);
        // Reads each index the draw would use. The named vertex range is a promise to the driver,
        // so an index outside it is an error even when the buffer has such a vertex.
        for (uint64_t i = 0; i < count; ++i)
        {
            uint32_t index = 0;
            // Copying into a zeroed 32-bit value serves both index sizes on a little-endian
            // machine and needs no alignment.
            std::memcpy(&index, m_Indices->m_Bytes.data() + first + i * size, size_t(size));
            if (index < minIndex || index >= uint64_t(minIndex) + vertexCount)
                return call.Misuse("index " + std::to_string(index) + " at " + std::to_string(startIndex + i) +
                                   " is outside the vertex range " + std::to_string(minIndex) + " to " +
                                   std::to_string(minIndex + vertexCount) + " the draw names"),
                       call.Fail(args);
        }
        // Checks the range the draw names and not only the vertices its indices reach. With base
        // vertex 100, minimum index 0, 4 vertices, stride 20 and stream offset 0, that is bytes
        // 2000 to 2080.
        if (!VertexRange(call, uint64_t(baseVertex) + minIndex, vertexCount))
            return call.Fail(args);
        // From now until the next Present, a no-overwrite lock of these index bytes is refused.
        // The conversion to UINT loses nothing, because end is within the buffer.
        m_Indices->m_UsedThisFrame.emplace_back(UINT(first), UINT(end));
        ++call.state.draws;
        return call.Result(args, D3D_OK);
    }

    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) override
    {
        Call call(*this, "DrawPrimitiveUP");
        const std::string args = std::to_string(type) + ", " + std::to_string(primitiveCount) + ", stride " +
                                 std::to_string(stride);
        if (!call.Usable() || !call.Output(vertices, "vertex data") || !UserPointerDrawState(call, type, primitiveCount, stride))
            return call.Fail(args);
        // As on the real runtime, a user-pointer draw leaves stream 0 unset.
        m_Streams[0] = StreamBinding{};
        ++call.state.draws;
        return call.Result(args, D3D_OK);
    }

    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                   UINT stride) override
    {
        Call call(*this, "DrawIndexedPrimitiveUP");
        const std::string args = std::to_string(type) + ", " + std::to_string(minIndex) + ", " +
                                 std::to_string(vertexCount) + ", " + std::to_string(primitiveCount) + ", format " +
                                 std::to_string(indexFormat) + ", stride " + std::to_string(stride);
        // The same checks as for DrawPrimitiveUP, plus one for the index pointer. The currently
        // set index buffer plays no part.
        if (!call.Usable() || !call.Output(indices, "index data") || !call.Output(vertices, "vertex data") ||
            !UserPointerDrawState(call, type, primitiveCount, stride))
            return call.Fail(args);
        if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32)
            return call.Misuse("index format " + std::to_string(indexFormat) + " is neither 16 nor 32 bits"),
                   call.Fail(args);
        if (vertexCount == 0)
            return call.Misuse("no vertices"), call.Fail(args);
        const uint64_t count = IndicesFor(type, primitiveCount);
        const size_t size = indexFormat == D3DFMT_INDEX16 ? 2 : 4;
        // Works as in DrawIndexedPrimitive, but reads from the engine's memory, for which no
        // length is known, so only the index values can be checked.
        for (uint64_t i = 0; i < count; ++i)
        {
            uint32_t index = 0;
            std::memcpy(&index, static_cast<const uint8_t*>(indices) + i * size, size);
            if (index < minIndex || index >= uint64_t(minIndex) + vertexCount)
                return call.Misuse("index " + std::to_string(index) + " at " + std::to_string(i) +
                                   " is outside the vertex range " + std::to_string(minIndex) + " to " +
                                   std::to_string(minIndex + vertexCount) + " the draw names"),
                       call.Fail(args);
        }
        // An engine that mixes both kinds of draw must set stream 0 again afterwards, or DrawState
        // refuses the next buffer draw for lack of a vertex buffer.
        m_Streams[0] = StreamBinding{};
        ++call.state.draws;
        return call.Result(args, D3D_OK);
    }

private:
    template <typename Shader, typename Interface, typename Map>
    HRESULT CreateShader(const char* name, const char* kind, bool pixel, const DWORD* function, Interface** shader,
                         Map ModelState::*shaders)
    {
        // The kind serves both in the error for a null output pointer and as the new object's
        // name.
        Call call(*this, name);
        if (!call.Usable() || !call.Output(function, "token stream") || !call.Output(shader, kind))
            return call.Fail("");
        *shader = nullptr;
        // The adapter's shader versions are the upper limits handed to the reader below, which is
        // how a table with a lower version makes newer shaders fail.
        const D3DCAPS9& caps = call.state.adapters[m_Adapter].caps;
        size_t count = 0;
        // Software vertex processing runs every vertex shader version.
        const DWORD vertexVersion = (m_Flags & (D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING))
                                        ? D3DVS_VERSION(3, 0)
                                        : caps.VertexShaderVersion;
        // An empty text means the stream was accepted. The reader also sets count, which the hash
        // and the copy below depend on.
        const std::string error =
            D3D9ModelReadShader(function, pixel, pixel ? caps.PixelShaderVersion : vertexVersion, count);
        // The stream's hash tells a record's reader when one shader was made twice.
        uint32_t hash = 2166136261u;
        // FNV-1a steps taken over whole 32-bit tokens, so the value differs from an FNV-1a hash
        // over the same stream's bytes.
        for (size_t i = 0; i < count; ++i)
            hash = (hash ^ uint32_t(function[i])) * 16777619u;
        const std::string args = std::to_string(count) + " tokens, hash " + Hex(hash);
        if (!error.empty())
            return call.Misuse("the token stream is refused: " + error), call.Fail(args);
        // Copies exactly the counted tokens, so the shader does not depend on the engine's array.
        Shader* made = MakeObjectLocked<Shader>(call.state, kind, this, std::vector<DWORD>(function, function + count));
        (call.state.*shaders)[made] = made;
        *shader = made;
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    // The model's object behind a pointer the engine hands in; null for null or a foreign one.
    template <typename Map, typename Interface>
    static typename Map::mapped_type Lookup(const Map& map, Interface* pointer)
    {
        // Null and foreign pointers both give null. Callers keep the original pointer to tell them
        // apart in BindableText and CheckBindable.
        if (!pointer)
            return nullptr;
        auto found = map.find(pointer);
        return found == map.end() ? nullptr : found->second;
    }
    // Gives "null", the object's name, or a text such as "foreign buffer". A released object still
    // has its name, as its memory is kept.
    static std::string BindableText(const void* pointer, const ModelObject* found, const char* what)
    {
        return !pointer ? "null" : found ? found->Name() : std::string("foreign ") + what;
    }
    // An object to bind: null, or one of this device's that is still usable.
    template <typename Object>
    bool CheckBindable(Call& call, const void* pointer, const Object* found, const char* what)
    {
        // A pointer without an entry is refused before anything is read through it. Null passes
        // both tests and means "unbind".
        if (pointer && !found)
            return call.Misuse(std::string("the ") + what + " was not made by the model");
        if (found && (found->m_Owner != this || !found->IsUsable()))
            return call.Misuse(found->Name() + " was released or belongs to another device");
        return true;
    }

    // Checks a value against the range of its state, where the range is known here; other states
    // accept anything. The numbers are the bounds of the Direct3D enumerations, for example 1 to 8
    // for comparison functions and stencil operations.
    static bool RenderStateValueFits(D3DRENDERSTATETYPE state, DWORD value)
    {
        float number;
        // Some states carry a float's bits in the DWORD. 0x3F800000 is 1.0 and passes for
        // D3DRS_FOGSTART, while 0x7F800000 is infinity and does not.
        std::memcpy(&number, &value, sizeof(number));
        switch (state)
        {
            case D3DRS_ZENABLE: return value <= 2;
            case D3DRS_FILLMODE: return value >= 1 && value <= 3;
            case D3DRS_SRCBLEND: case D3DRS_DESTBLEND: case D3DRS_SRCBLENDALPHA: case D3DRS_DESTBLENDALPHA:
                return value >= 1 && value <= 17;
            case D3DRS_CULLMODE: return value >= 1 && value <= 3;
            case D3DRS_ZFUNC: case D3DRS_ALPHAFUNC: case D3DRS_STENCILFUNC: case D3DRS_CCW_STENCILFUNC:
            case D3DRS_STENCILFAIL: case D3DRS_STENCILZFAIL: case D3DRS_STENCILPASS: case D3DRS_CCW_STENCILFAIL:
            case D3DRS_CCW_STENCILZFAIL: case D3DRS_CCW_STENCILPASS: return value >= 1 && value <= 8;
            case D3DRS_ALPHAREF: return value <= 255;
            case D3DRS_ZWRITEENABLE: case D3DRS_ALPHATESTENABLE: case D3DRS_ALPHABLENDENABLE: case D3DRS_FOGENABLE:
            case D3DRS_STENCILENABLE: case D3DRS_LOCALVIEWER: case D3DRS_SCISSORTESTENABLE:
            case D3DRS_TWOSIDEDSTENCILMODE: case D3DRS_SRGBWRITEENABLE: case D3DRS_SEPARATEALPHABLENDENABLE:
                return value <= 1;
            case D3DRS_FOGTABLEMODE: return value <= 3;
            case D3DRS_COLORWRITEENABLE: return value <= 15;
            case D3DRS_BLENDOP: case D3DRS_BLENDOPALPHA: return value >= 1 && value <= 5;
            case D3DRS_FOGSTART: case D3DRS_FOGEND: case D3DRS_FOGDENSITY: case D3DRS_DEPTHBIAS:
            case D3DRS_SLOPESCALEDEPTHBIAS: return std::isfinite(number);
            default: return true;
        }
    }

    // One vertex stream as SetStreamSource left it. A default-constructed binding means that
    // nothing is set.
    struct StreamBinding
    {
        VertexBuffer* buffer = nullptr;
        UINT offset = 0;
        UINT stride = 0;
    };

    // Common to both buffer kinds. It runs before the device's lost state and the creation faults
    // are considered, so wrong arguments are reported in each of those situations too.
    bool BufferArguments(Call& call, UINT length, DWORD usage, D3DPOOL pool, HANDLE* shared)
    {
        if (length == 0)
            return call.Misuse("a buffer of 0 bytes");
        if (shared)
            return call.Misuse("shared handles are not supported");
        if (pool > D3DPOOL_SYSTEMMEM)
            return call.Misuse("pool " + std::to_string(pool) + " does not exist");
        // Managed resources are kept as a system copy by the runtime, which Direct3D does not
        // combine with dynamic use.
        if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
            return call.Misuse("a dynamic buffer cannot be managed");
        if (usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY))
            return call.Misuse("usage " + Hex(usage) + " is not one a buffer takes");
        return true;
    }

    // What every draw needs: an open scene, a declaration whose every element has a bound stream of room.
    // The bound colour and depth surfaces work together: the depth surface at
    // least as large as every target, and of the same multisample type.
    bool TargetsFit(Call& call)
    {
        // Without a depth surface the targets have nothing to agree with.
        if (!m_Depth)
            return true;
        // The depth surface may be larger than a target but not smaller. A depth surface of 1280 x
        // 720 fits a target of 640 x 480, provided the sample types are equal.
        for (const Surface* target : m_Targets)
            if (target && (m_Depth->m_Desc.Width < target->m_Desc.Width || m_Depth->m_Desc.Height < target->m_Desc.Height ||
                           m_Depth->m_Desc.MultiSampleType != target->m_Desc.MultiSampleType))
                return call.Misuse(m_Depth->Name() + " (" + std::to_string(m_Depth->m_Desc.Width) + " x " +
                                   std::to_string(m_Depth->m_Desc.Height) + ", samples " +
                                   std::to_string(m_Depth->m_Desc.MultiSampleType) + ") does not fit " +
                                   target->Name() + " (" + std::to_string(target->m_Desc.Width) + " x " +
                                   std::to_string(target->m_Desc.Height) + ", samples " +
                                   std::to_string(target->m_Desc.MultiSampleType) + ")");
        return true;
    }

    // Run by both buffer draws before they touch streams or indices. After it passes, the
    // declaration is set and each stream it names has a usable, unlocked buffer, which VertexRange
    // relies on.
    bool DrawState(Call& call, D3DPRIMITIVETYPE type, UINT primitiveCount)
    {
        if (!m_InScene)
            return call.Misuse("a draw outside BeginScene and EndScene");
        if (!TargetsFit(call))
            return false;
        if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN)
            return call.Misuse("primitive type " + std::to_string(type) + " does not exist");
        if (primitiveCount == 0)
            return call.Misuse("the draw has no primitives");
        if (!m_Declaration)
            return call.Misuse("no vertex declaration is set");
        if (!m_Declaration->IsUsable())
            return call.Misuse(m_Declaration->Name() + " was released");
        for (const D3DVERTEXELEMENT9& e : m_Declaration->m_Elements)
        {
            // Indexing is covered by CreateVertexDeclaration, which refuses streams from
            // kMaxStreams up.
            const StreamBinding& binding = m_Streams[e.Stream];
            if (!binding.buffer)
                return call.Misuse("stream " + std::to_string(e.Stream) + " of " + m_Declaration->Name() +
                                   " has no vertex buffer");
            // The buffer may have been released or locked since SetStreamSource, so that call's
            // checks are not enough.
            if (!binding.buffer->IsUsable() || binding.buffer->m_Locked)
                return call.Misuse(binding.buffer->Name() + " is released or locked");
            // The element has to end within the stride: a FLOAT3 at offset 12 ends at 24 and fits
            // a stride of 24, whereas a D3DCOLOR at 24 would need 28.
            if (UINT(e.Offset) + DeclTypeBytes(e.Type) > binding.stride)
                return call.Misuse("an element at offset " + std::to_string(e.Offset) + " does not fit stream " +
                                   std::to_string(e.Stream) + "'s stride " + std::to_string(binding.stride));
        }
        return true;
    }

    static bool IsSampledDepthFormat(D3DFORMAT format)
    {
        return format == D3DFMT_INTZ || format == D3DFMT_DF16 || format == D3DFMT_RAWZ || format == D3DFMT_D16 ||
               format == D3DFMT_D24S8 || format == D3DFMT_D24X8;
    }

    // D3D_OK to make it (levels 0 becomes the full chain), D3DERR_NOTAVAILABLE
    // for a format the adapter lacks, else a misuse (D3DERR_INVALIDCALL).
    HRESULT TextureArguments(Call& call, UINT width, UINT height, UINT depth, UINT& levels, DWORD usage,
                             D3DFORMAT format, D3DPOOL pool, HANDLE* shared, bool volume)
    {
        const D3D9ModelAdapter& adapter = call.state.adapters[m_Adapter];
        // A volume has one limit for all three sides. The other kinds are measured in both
        // directions against the maximum texture width.
        const UINT limit = volume ? adapter.caps.MaxVolumeExtent : adapter.caps.MaxTextureWidth;
        if (width == 0 || height == 0 || depth == 0 || width > limit || height > limit || depth > limit)
            return call.Misuse(std::to_string(width) + " x " + std::to_string(height) + " x " + std::to_string(depth) +
                               " is not a texture size"),
                   D3DERR_INVALIDCALL;
        if (shared)
            return call.Misuse("shared handles are not supported"), D3DERR_INVALIDCALL;
        if (pool > D3DPOOL_SYSTEMMEM)
            return call.Misuse("pool " + std::to_string(pool) + " does not exist"), D3DERR_INVALIDCALL;
        if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DYNAMIC))
            return call.Misuse("usage " + Hex(usage) + " is not one a texture takes"), D3DERR_INVALIDCALL;
        const bool target = (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0;
        // Through the comma each misuse is noted and the code returned; the create method then
        // records that code with Result.
        if (target && (pool != D3DPOOL_DEFAULT || volume))
            return call.Misuse("render-target and depth textures are 2D or cube textures of the default pool"),
                   D3DERR_INVALIDCALL;
        if ((usage & D3DUSAGE_AUTOGENMIPMAP) && levels > 1)
            return call.Misuse("a texture that makes its own mipmaps has one level to give"), D3DERR_INVALIDCALL;
        // Counts the halvings of the longest side down to 1, plus the first level. 640 x 480 goes
        // 640, 320, 160, 80, 40, 20, 10, 5, 2, 1, which makes 10 levels.
        UINT full = 1;
        for (UINT size = std::max({width, height, depth}); size > 1; size >>= 1)
            ++full;
        if (levels > full)
            return call.Misuse(std::to_string(levels) + " levels is more than the " + std::to_string(full) +
                               " this size has"),
                   D3DERR_INVALIDCALL;
        // Has to follow the comparison with the full chain. With automatic mipmaps the engine gets
        // to see one level only.
        if (levels == 0)
            levels = (usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : full;
        const bool depthUsage = (usage & D3DUSAGE_DEPTHSTENCIL) != 0;
        const std::vector<D3DFORMAT>& formats = depthUsage ? adapter.depthFormats : adapter.textureFormats;
        // D3DFMT_NULL has no pixels to sample, so it is accepted only for a target, even when the
        // adapter lists it.
        if (std::find(formats.begin(), formats.end(), format) == formats.end() || (format == D3DFMT_NULL && !target))
            return D3DERR_NOTAVAILABLE;
        if (IsBlockFormat(format) && (target || (width % 4) || (height % 4)) && !(width < 4 || height < 4))
            return call.Misuse("a compressed texture is no target and its size is in whole blocks"),
                   D3DERR_INVALIDCALL;
        if (m_Lost != kOk && pool == D3DPOOL_DEFAULT)
            return D3DERR_DEVICELOST;
        // This fault affects only managed textures; render targets and other default-pool textures
        // can still be created.
        if (call.state.faults.textureCreationFails && pool == D3DPOOL_MANAGED)
            return D3DERR_OUTOFVIDEOMEMORY;
        return D3D_OK;
    }

    void MakeLevels(ModelState& state, ModelTexture& texture, UINT width, UINT height, int faces)
    {
        // Default-pool textures cannot be locked, so neither can the levels handed out by
        // GetSurfaceLevel.
        const bool lockable = texture.m_Pool != D3DPOOL_DEFAULT;
        // Faces are the outer loop, which gives the order face * levels + level that ModelTexture
        // uses for its index. A texture of 8 x 2 gets levels of 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
        for (int face = 0; face < faces; ++face)
            for (UINT level = 0; level < texture.m_Levels; ++level)
            {
                const D3DSURFACE_DESC desc{texture.m_Format, D3DRTYPE_SURFACE, texture.m_Usage, texture.m_Pool,
                                           D3DMULTISAMPLE_NONE, 0, std::max(width >> level, 1u),
                                           std::max(height >> level, 1u)};
                // The container argument makes the level start without a reference and stay usable
                // as long as the texture is live.
                Surface* surface = MakeObjectLocked<Surface>(state, this, desc, lockable, false, &texture);
                // Lets a level from GetSurfaceLevel be passed to SetRenderTarget or StretchRect
                // like any other surface.
                state.surfaces[surface] = surface;
                texture.m_Surfaces.push_back(surface);
            }
    }

    // A draw from memory: every element of the declaration in stream 0, inside the stride.
    bool UserPointerDrawState(Call& call, D3DPRIMITIVETYPE type, UINT primitiveCount, UINT stride)
    {
        // Mirrors DrawState, with the given stride in place of the bound streams. The engine's
        // pointer comes without a length, so the layout is checked but not the extent.
        if (!m_InScene)
            return call.Misuse("a draw outside BeginScene and EndScene");
        if (!TargetsFit(call))
            return false;
        if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN)
            return call.Misuse("primitive type " + std::to_string(type) + " does not exist");
        if (primitiveCount == 0)
            return call.Misuse("the draw has no primitives");
        if (!m_Declaration)
            return call.Misuse("no vertex declaration is set");
        if (!m_Declaration->IsUsable())
            return call.Misuse(m_Declaration->Name() + " was released");
        if (stride == 0)
            return call.Misuse("a stride of 0");
        for (const D3DVERTEXELEMENT9& e : m_Declaration->m_Elements)
        {
            if (e.Stream != 0)
                return call.Misuse("a draw from memory reads stream 0 only, " + m_Declaration->Name() +
                                   " names stream " + std::to_string(e.Stream));
            if (UINT(e.Offset) + DeclTypeBytes(e.Type) > stride)
                return call.Misuse("an element at offset " + std::to_string(e.Offset) + " does not fit the stride " +
                                   std::to_string(stride));
        }
        return true;
    }

    // The vertices first to first + count of every stream the declaration reads lie in their buffers.
    bool VertexRange(Call& call, uint64_t first, uint64_t count)
    {
        for (const D3DVERTEXELEMENT9& e : m_Declaration->m_Elements)
        {
            StreamBinding& binding = m_Streams[e.Stream];
            // Byte range of the vertices in this stream: offset 16, first 10, count 3 and stride
            // 20 give 216 to 276. The sums are formed in 64 bits because first is 64 bits wide.
            const uint64_t begin = binding.offset + first * binding.stride;
            const uint64_t end = binding.offset + (first + count) * binding.stride;
            if (end > binding.buffer->m_Bytes.size())
                return call.Misuse("vertices " + std::to_string(first) + " to " + std::to_string(first + count) +
                                   " are past the end of " + binding.buffer->Name());
            // Remembered for no-overwrite locks. The loop runs over elements, so a stream with
            // three elements gets the same range three times.
            binding.buffer->m_UsedThisFrame.emplace_back(UINT(begin), UINT(end));
        }
        return true;
    }

    // kOk is normal work. In kLost neither Reset nor Present succeeds. In kNotReset Reset is
    // accepted and is the only way back to kOk.
    enum LostState
    {
        kOk,
        kLost,
        kNotReset,
    };

    // Makes a surface and enters it in the lookup map. Without the entry, Resolve would take the
    // model's own surface for a foreign one.
    Surface* MakeSurface(ModelState& state, const D3DSURFACE_DESC& desc, bool lockable, bool backBuffer)
    {
        Surface* surface = MakeObjectLocked<Surface>(state, this, desc, lockable, backBuffer);
        state.surfaces[surface] = surface;
        return surface;
    }

    // The one place where m_Bound changes, so target and depth slots must not be assigned
    // directly. Binding the surface that is already in the slot lowers and raises its count, which
    // leaves it the same.
    static void Bind(Surface*& slot, Surface* surface)
    {
        if (slot)
            --slot->m_Bound;
        slot = surface;
        if (slot)
            ++slot->m_Bound;
    }

    void UnbindAll()
    {
        // The loop variable is a reference to the slot; with a copy the binding count would fall
        // while the slot kept its pointer.
        for (Surface*& target : m_Targets)
            Bind(target, nullptr);
        Bind(m_Depth, nullptr);
        // The automatic depth surface belongs to the swap chain and ends with it. Surfaces the
        // engine made itself are only unbound.
        if (m_AutoDepth)
            m_AutoDepth->m_Retired = true;
        m_AutoDepth = nullptr;
    }

    bool TargetIndex(Call& call, DWORD index)
    {
        const DWORD count = call.state.adapters[m_Adapter].caps.NumSimultaneousRTs;
        // The adapter's number is held between 1 and the array length: 0 counts as 1, and 8 would
        // count as 4.
        if (index < std::min<DWORD>(std::max<DWORD>(count, 1), kMaxRenderTargets))
            return true;
        return call.Misuse("render target " + std::to_string(index) + " is beyond the device's " +
                           std::to_string(count));
    }

    std::string SurfaceText(Call& call, IDirect3DSurface9* surface) const
    {
        if (!surface)
            return "null";
        // Looks the address up without following it, so it can run before the checks.
        auto found = call.state.surfaces.find(surface);
        return found == call.state.surfaces.end() ? "foreign surface" : found->second->Name();
    }

    // A surface handed in: one of this device's, usable; null only where allowed.
    bool Resolve(Call& call, IDirect3DSurface9* surface, Surface*& out, bool nullAllowed)
    {
        // Cleared first, so the caller does not see a surface when the check fails, nor when null
        // is allowed and given.
        out = nullptr;
        if (!surface)
            return nullAllowed || call.Misuse("null surface");
        auto found = call.state.surfaces.find(surface);
        if (found == call.state.surfaces.end())
            return call.Misuse("the surface was not made by the model");
        Surface* candidate = found->second;
        if (candidate->m_Owner != this)
            return call.Misuse(candidate->Name() + " belongs to another device");
        if (!candidate->IsUsable())
            return call.Misuse(candidate->Name() + " was released");
        out = candidate;
        return true;
    }

    HRESULT CreateSurface(const char* name, UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                          DWORD quality, DWORD usage, D3DPOOL pool, BOOL lockable, IDirect3DSurface9** surface,
                          HANDLE* shared)
    {
        Call call(*this, name);
        const std::string args = std::to_string(width) + " x " + std::to_string(height) + ", format " +
                                 std::to_string(format) + ", samples " + std::to_string(samples) + ", pool " +
                                 std::to_string(pool);
        if (!call.Usable() || !call.Output(surface, "IDirect3DSurface9*"))
            return call.Fail(args);
        *surface = nullptr;
        const D3D9ModelAdapter& adapter = call.state.adapters[m_Adapter];
        if (width == 0 || height == 0 || width > adapter.caps.MaxTextureWidth || height > adapter.caps.MaxTextureHeight)
            return call.Misuse(std::to_string(width) + " x " + std::to_string(height) + " is not a surface size"),
                   call.Fail(args);
        if (shared)
            return call.Misuse("shared handles are not supported"), call.Fail(args);
        if (pool > D3DPOOL_SYSTEMMEM || ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT))
            return call.Misuse("pool " + std::to_string(pool) + " does not hold this surface"), call.Fail(args);
        const bool depth = (usage & D3DUSAGE_DEPTHSTENCIL) != 0;
        const std::vector<D3DFORMAT>& formats = depth ? adapter.depthFormats : adapter.textureFormats;
        // A depth format without a depth usage, or the reverse, is "not available" here even if
        // the adapter lists the format.
        if (IsDepthFormat(format) != depth ||
            std::find(formats.begin(), formats.end(), format) == formats.end())
            return call.Result(args, D3DERR_NOTAVAILABLE);
        // Type 0 needs no entry in the list, and 2 to 16 do. A count the adapter lacks is an
        // answer and not a misuse, so an engine can try a lower one.
        if (samples > D3DMULTISAMPLE_16_SAMPLES || (samples == D3DMULTISAMPLE_NONMASKABLE && quality > 0) ||
            (samples >= 2 && std::find(adapter.sampleCounts.begin(), adapter.sampleCounts.end(), int(samples)) ==
                                 adapter.sampleCounts.end()))
            return call.Result(args, D3DERR_NOTAVAILABLE);
        if (samples != D3DMULTISAMPLE_NONE && lockable)
            return call.Misuse("a multisampled surface cannot be lockable"), call.Fail(args);
        // As with buffers, default-pool memory cannot be had until the device is reset, while
        // system-memory surfaces can.
        if (m_Lost != kOk && pool == D3DPOOL_DEFAULT)
            return call.Result(args, D3DERR_DEVICELOST);
        Surface* made = MakeSurface(call.state, D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, pool, samples, quality,
                                                                 width, height},
                                    lockable != FALSE, false);
        *surface = made;
        call.Record(args, "= " + made->Name());
        return D3D_OK;
    }

    HRESULT SetConstants(const char* name, UINT start, const float* values, UINT count, UINT registers)
    {
        Call call(*this, name);
        std::string args = std::to_string(start) + ", " + std::to_string(count);
        // Records at most the first 8 numbers, two registers. The values are not kept, so only the
        // range matters for the result.
        if (values)
            for (UINT i = 0; i < count * 4 && i < 8; ++i)
                args += i == 0 ? ": " + std::to_string(values[i]) : " " + std::to_string(values[i]);
        if (!call.Usable() || !call.Output(values, "constant values"))
            return call.Fail(args);
        // Subtracts only after start is known to be below the limit, so nothing wraps. Of 224
        // registers, start 220 with count 4 passes and count 5 fails.
        if (count == 0 || start >= registers || count > registers - start)
            return call.Misuse("registers " + std::to_string(start) + " to " + std::to_string(start + count) +
                               " are outside the " + std::to_string(registers)),
                   call.Fail(args);
        return call.Result(args, D3D_OK);
    }

    // The bytes of one cleared pixel. Pixels of 4 bytes take the ARGB value as it is, and those of
    // 2 bytes get it packed to 5, 6 and 5 bits; other sizes become zero. A format of 0 bytes gives
    // an empty vector, which FillSurface ignores.
    static std::vector<uint8_t> ColorBytes(D3DFORMAT format, DWORD color)
    {
        const int bytes = FormatBytes(format);
        std::vector<uint8_t> value(bytes, 0);
        if (bytes == 4)
            std::memcpy(value.data(), &color, 4);
        else if (bytes == 2)
        {
            // Each shift drops a channel's low bits and puts the rest in place. 0x00FF8040 becomes
            // 0xF800 for red, 0x0400 for green and 0x0008 for blue, together 0xFC08.
            const uint16_t packed = uint16_t(((color >> 8) & 0xF800) | ((color >> 5) & 0x07E0) | ((color >> 3) & 0x001F));
            std::memcpy(value.data(), &packed, 2);
        }
        return value;
    }

    static std::vector<uint8_t> DepthBytes(D3DFORMAT format, float z, DWORD stencil)
    {
        const int bytes = FormatBytes(format);
        std::vector<uint8_t> value(bytes, 0);
        if (bytes == 2)
        {
            // Scales 0 to 1 onto 16 bits and rounds to the nearest: 1.0 gives 65535 and 0.5 gives
            // 32768.
            const uint16_t depth = uint16_t(z * 65535.0f + 0.5f);
            std::memcpy(value.data(), &depth, 2);
        }
        else if (bytes == 4)
        {
            // Depth in the upper 24 bits and stencil in the lower 8: depth 1.0 with stencil 1
            // gives 0xFFFFFF01. Calculated in double because a float has no bits to spare for the
            // rounding at this size.
            const uint32_t depth = uint32_t(double(z) * 0xFFFFFF + 0.5) << 8 | (stencil & 0xFF);
            std::memcpy(value.data(), &depth, 4);
        }
        return value;
    }

    static void FillSurface(Surface& surface, const std::vector<RECT>& areas, const std::vector<uint8_t>& value)
    {
        if (value.empty())
            return;
        // An empty list means no rectangles were given, so the whole surface is filled and the
        // loop below does not run.
        if (areas.empty())
            surface.Fill(surface.Whole(), value.data(), int(value.size()));
        // Each area is a copy that is clipped to the surface, because Clear accepts rectangles
        // that reach outside. One that lies wholly outside ends up empty or inverted and fills
        // nothing.
        for (RECT area : areas)
        {
            area.left = std::max<LONG>(area.left, 0);
            area.top = std::max<LONG>(area.top, 0);
            area.right = std::min<LONG>(area.right, LONG(surface.m_Desc.Width));
            area.bottom = std::min<LONG>(area.bottom, LONG(surface.m_Desc.Height));
            surface.Fill(area, value.data(), int(value.size()));
        }
    }

    // Nearest-pixel copy; both filters land on the same texels at whole-pixel scales.
    static void Copy(Surface& from, const RECT& fromRect, Surface& to, const RECT& toRect)
    {
        // The smaller pixel size bounds the copy, so neither side is overrun when the formats
        // differ. Bytes are copied as they are, without conversion.
        const int bytes = std::min(FormatBytes(from.m_Desc.Format), FormatBytes(to.m_Desc.Format));
        if (bytes == 0)
            return;
        const LONG fromWidth = fromRect.right - fromRect.left, fromHeight = fromRect.bottom - fromRect.top;
        const LONG toWidth = toRect.right - toRect.left, toHeight = toRect.bottom - toRect.top;
        // Scales by integer division, rounding down. From 4 pixels to 2, x = 0 and 1 read 0 and 2;
        // from 2 to 4 the sources are 0, 0, 1, 1. StretchRect has checked that no rectangle is
        // empty, so the divisors are not 0.
        for (LONG y = 0; y < toHeight; ++y)
            for (LONG x = 0; x < toWidth; ++x)
                std::memcpy(to.Pixel(toRect.left + x, toRect.top + y),
                            from.Pixel(fromRect.left + x * fromWidth / toWidth, fromRect.top + y * fromHeight / toHeight),
                            bytes);
    }

    Runtime* m_Runtime;
    // An index into ModelState::adapters and not a copy, so a replaced table takes effect on
    // existing devices at once.
    UINT m_Adapter;
    DWORD m_Flags;
    D3DPRESENT_PARAMETERS m_Params{};
    Surface* m_BackBuffer = nullptr;
    Surface* m_AutoDepth = nullptr;
    // Hold surfaces through m_Bound and not through references. Change them with Bind.
    Surface* m_Targets[kMaxRenderTargets] = {};
    Surface* m_Depth = nullptr;
    bool m_InScene = false;
    int m_Presents = 0;
    LostState m_Lost = kOk;
    int m_StillLostTests = 0;
    VertexDeclaration* m_Declaration = nullptr;
    VertexShader* m_VertexShader = nullptr;
    PixelShader* m_PixelShader = nullptr;
    StreamBinding m_Streams[kMaxStreams];
    IndexBuffer* m_Indices = nullptr;
    std::unordered_map<DWORD, DWORD> m_RenderStates;
    std::unordered_map<uint64_t, DWORD> m_SamplerStates;
    // Covers vertex and index buffers of this device, including released ones.
    std::vector<ModelBuffer*> m_Buffers;
    std::unordered_map<DWORD, D3DLIGHT9> m_Lights;
    std::set<DWORD> m_EnabledLights;
};

HRESULT Runtime::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                              D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device)
{
    Call call(*this, "CreateDevice");
    std::string args = std::to_string(adapter) + ", " + std::to_string(type) + ", flags " + Hex(behaviorFlags);
    if (params)
        args += ", " + std::to_string(params->BackBufferWidth) + " x " + std::to_string(params->BackBufferHeight) +
                ", format " + std::to_string(params->BackBufferFormat) + ", samples " +
                std::to_string(params->MultiSampleType) + ", windowed " + std::to_string(params->Windowed);
    if (!call.Usable() || !call.Adapter(adapter) || !call.DeviceType(type) ||
        !call.Output(params, "D3DPRESENT_PARAMETERS") || !call.Output(device, "IDirect3DDevice9*"))
        return call.Fail(args);
    *device = nullptr;
    // Keeps only the three vertex-processing bits. The comparison with single values below then
    // refuses both none and more than one of them.
    const DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                              D3DCREATE_MIXED_VERTEXPROCESSING);
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return call.Misuse("flags " + Hex(behaviorFlags) + " name no one vertex processing"), call.Fail(args);
    if (!focusWindow && !params->hDeviceWindow)
        return call.Misuse("no focus or device window"), call.Fail(args);
    if (!call.HasDevice(adapter, type))
        return call.Result(args, D3DERR_NOTAVAILABLE);
    // Hardware and mixed processing need the adapter's transform and lighting cap; software
    // processing works on any adapter.
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        !(call.state.adapters[adapter].caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return call.Result(args, D3DERR_NOTAVAILABLE);
    if (call.state.faults.deviceCreationFails)
        return call.Result(args, D3DERR_NOTAVAILABLE);
    // Works on a copy, so filling in the window does not alter the engine's structure.
    D3DPRESENT_PARAMETERS chosen = *params;
    if (!chosen.hDeviceWindow)
        chosen.hDeviceWindow = focusWindow;
    // The device has to exist first because Configure is its method and makes surfaces that it
    // owns. The constructor has already added a reference to this runtime.
    Device* made = MakeObjectLocked<Device>(call.state, this, adapter, behaviorFlags);
    if (!made->Configure(call, chosen))
    {
        // Undoes a failed creation: the count is set to 0 by hand, and the final-release hook
        // retires any surfaces and returns the runtime's reference. The runtime still has the
        // caller's reference, so this does not write a summary.
        made->m_References = 0;
        made->OnFinalRelease();
        return call.Fail(args);
    }
    *device = made;
    call.Record(args, "= " + made->Name());
    return D3D_OK;
}

// Counts objects the engine still references. Back buffers and texture levels that were not handed
// out have a count of 0 and are left out.
int LiveObjectsLocked(const ModelState& state)
{
    int live = 0;
    for (const std::unique_ptr<ModelObject>& object : state.objects)
        live += object->IsLive() ? 1 : 0;
    return live;
}

// Writes totals since the last model reset and the names of what is still referenced. The list
// begins with ": " only if there is something in it. The lock must be held.
void SummarizeLocked(ModelState& state)
{
    state.summarized = true;
    std::string left;
    for (const std::unique_ptr<ModelObject>& object : state.objects)
        if (object->IsLive())
            left += (left.empty() ? ": " : ", ") + object->Name();
    char summary[160];
    // snprintf cuts the line to the buffer if need be; the names travel separately in a string and
    // are not shortened.
    std::snprintf(summary, sizeof(summary), "d3d9 model: %zu calls, %d draws, %zu errors, %d objects still referenced",
                  state.record.callCount, state.draws, state.record.errors.size(), LiveObjectsLocked(state));
    state.record.WriteSummary(summary, left);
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
    // The added comma ends the last item like the others. "no-ref,lost-at-present=3" becomes two
    // items, and an empty item from a doubled comma is skipped.
    std::string list = std::string(value) + ",";
    for (size_t start = 0, end; (end = list.find(',', start)) != std::string::npos; start = end + 1)
    {
        const std::string item = list.substr(start, end - start);
        // Plain switches must match in full. Switches with a value are recognised by their
        // beginning, and the number added to c_str() is the length of that beginning, so the two
        // must change together: 16 for "lost-at-present=". A value that is no number is read as 0,
        // which for a present number means never.
        if (item == "off")
            state.faults.noLibrary = true;
        else if (item == "create-fails")
            state.faults.createFails = true;
        else if (item == "no-ref")
            state.faults.noReferenceDevice = true;
        else if (item == "device-fails")
            state.faults.deviceCreationFails = true;
        else if (item.rfind("lost-at-present=", 0) == 0)
            state.faults.deviceLostAtPresent = std::atoi(item.c_str() + 16);
        else if (item.rfind("internal-error-at-present=", 0) == 0)
        {
            // The same loss as above, but the failing Present returns a different code.
            state.faults.deviceLostAtPresent = std::atoi(item.c_str() + 26);
            state.faults.lostPresentResult = D3DERR_DRIVERINTERNALERROR;
        }
        else if (item == "vb-fails")
            state.faults.vertexBufferCreationFails = true;
        else if (item == "ib-fails")
            state.faults.indexBufferCreationFails = true;
        else if (item == "texture-fails")
            state.faults.textureCreationFails = true;
        else if (item == "locks-fail")
            state.faults.bufferLocksFail = true;
        else if (item.rfind("pixel-shader=", 0) == 0)
        {
            // The default adapter as a board of that pixel shader version ("1.4", "2.0").
            int major = 0, minor = 0;
            // One number is enough, since minor starts at 0: "2" means 2.0. Anything outside 0 to
            // 3 and 0 to 9 leaves the adapter unchanged and prints a message.
            if (std::sscanf(item.c_str() + 13, "%d.%d", &major, &minor) >= 1 && major >= 0 && major <= 3 && minor >= 0 &&
                minor <= 9)
                for (D3D9ModelAdapter& adapter : state.adapters)
                    adapter.caps.PixelShaderVersion = D3DPS_VERSION(major, minor);
            else
                std::fprintf(stderr, "ZARVO_D3D9_MODEL: \"%s\" names no pixel shader version\n", item.c_str());
        }
        else if (item.rfind("busy-queries=", 0) == 0)
            state.faults.queryBusyPolls = std::atoi(item.c_str() + 13);
        else if (!item.empty())
            std::fprintf(stderr, "ZARVO_D3D9_MODEL: unknown switch \"%s\" ignored\n", item.c_str());
    }
}

// The library's export table. Direct3DCreate9 is its one entry, and any other name gives null,
// like a missing export.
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
        // Runs during static initialisation, so the library is known by the time the engine looks
        // for it.
        RegisterProvidedLibrary("d3d9.dll", LookupExport);
        ModelState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        ReadEnvironmentLocked(state);
        state.record.RecordOnlyWhenLogged();
        // The "off" switch makes the library appear absent, as on a machine without Direct3D 9.
        SetProvidedLibraryAvailable("d3d9.dll", !state.faults.noLibrary);
    }
    // Objects nobody released by the end of the process are named then.
    ~Registration()
    {
        ModelState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        // Skipped when the last runtime's release already wrote a summary and nothing was made
        // since, so the same objects are not listed twice.
        if (!state.summarized && LiveObjectsLocked(state) > 0)
            SummarizeLocked(state);
    }
} s_Registration;

// Cuts the text to the field and ends it with a zero, which strcpy would not guarantee for the
// fixed-size identifier fields.
void Copy(char* destination, size_t size, const char* text)
{
    std::snprintf(destination, size, "%s", text);
}
} // namespace

// The adapter used until a test sets its own: a capable board with shader version 3.0 and four
// render targets. Its lists and caps are what the checks above compare against, so a value lowered
// here also makes the matching calls fail.
D3D9ModelAdapter D3D9ModelDefaultAdapter()
{
    D3D9ModelAdapter adapter;
    std::memset(&adapter.identifier, 0, sizeof(adapter.identifier));
    Copy(adapter.identifier.Driver, sizeof(adapter.identifier.Driver), "zarvod3d9model.dll");
    Copy(adapter.identifier.Description, sizeof(adapter.identifier.Description), "Zarvo Direct3D 9 model");
    Copy(adapter.identifier.DeviceName, sizeof(adapter.identifier.DeviceName), "\\\\.\\DISPLAY1");
    // Each half holds two 16-bit numbers, so the version reads as 9.0.1.1.
    adapter.identifier.DriverVersion.u.HighPart = (9 << 16) | 0;
    adapter.identifier.DriverVersion.u.LowPart = (1 << 16) | 1;
    adapter.identifier.VendorId = 0x5A5A;
    adapter.identifier.DeviceId = 0x0009;
    adapter.desktop = {1280, 720, 60, D3DFMT_X8R8G8B8};
    // Makes ten modes, grouped by format: the five sizes in X8R8G8B8, then the same five in
    // R5G6B5. EnumAdapterModes numbers them within each format.
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
        for (const auto& size : {std::make_pair(640u, 480u), std::make_pair(800u, 600u), std::make_pair(1024u, 768u),
                                 std::make_pair(1280u, 720u), std::make_pair(1920u, 1080u)})
            adapter.modes.push_back({size.first, size.second, 60, format});
    // Display format first, back-buffer format second. Only the 32-bit desktop format has a back
    // buffer with alpha.
    adapter.deviceFormats = {{D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8},
                             {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8},
                             {D3DFMT_R5G6B5, D3DFMT_R5G6B5}};
    adapter.depthFormats = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16, D3DFMT_INTZ};
    // Also the list for colour surfaces, not only for textures. INTZ is in both lists because it
    // is a depth buffer a shader can read, and D3DFMT_NULL is accepted for textures only as a
    // target.
    adapter.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,     D3DFMT_R5G6B5, D3DFMT_A1R5G5B5,
                              D3DFMT_A4R4G4B4, D3DFMT_A2R10G10B10,  D3DFMT_A8,     D3DFMT_L8,
                              D3DFMT_A8L8,     D3DFMT_L16,          D3DFMT_R16F,   D3DFMT_R32F,
                              D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F, D3DFMT_DXT1,  D3DFMT_DXT3,
                              D3DFMT_DXT5,     D3DFMT_INTZ,         D3DFMT_NULL};
    adapter.sampleCounts = {2, 4, 8};
    D3DCAPS9& caps = adapter.caps;
    // Caps not set below stay 0 and so count as absent.
    std::memset(&caps, 0, sizeof(caps));
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_IMMEDIATE;
    // CreateDevice looks for this bit before it allows hardware or mixed vertex processing.
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP;
    caps.PrimitiveMiscCaps =
        D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    caps.RasterCaps = D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_SCISSORTEST |
                      D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS;
    caps.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN_SPHEREMAP;
    caps.TextureCaps = D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP |
                       D3DPTEXTURECAPS_MIPVOLUMEMAP;
    caps.TextureFilterCaps = D3DPTFILTERCAPS_MAGFANISOTROPIC;
    caps.SrcBlendCaps = D3DPBLENDCAPS_SRCCOLOR | D3DPBLENDCAPS_DESTCOLOR;
    caps.DestBlendCaps = D3DPBLENDCAPS_SRCCOLOR | D3DPBLENDCAPS_DESTCOLOR;
    caps.StencilCaps = D3DSTENCILCAPS_TWOSIDED;
    caps.MaxActiveLights = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.TextureOpCaps = 0x03FFFFFF;
    // CreateVertexDeclaration answers "not available" for a half-float type whose bit is missing
    // here.
    caps.DeclTypes = D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    caps.MaxVolumeExtent = 256;
    caps.MaxAnisotropy = 16;
    caps.MaxStreams = 16;
    // The highest versions the shader reader accepts. For vertex shaders this one applies only to
    // devices with pure hardware processing.
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.MaxVertexShaderConst = 256;
    caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps.NumSimultaneousRTs = 4;
    return adapter;
}

// Devices keep only an adapter's index and look it up without a check. The new list must therefore
// still have an entry for each device in use.
void D3D9ModelSetAdapters(std::vector<D3D9ModelAdapter> adapters)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.adapters = std::move(adapters);
}

// Replaces all faults at once, including those read from the environment, and shows or hides the
// library to match.
void D3D9ModelSetFaults(const D3D9ModelFaults& faults)
{
    ModelState& state = State();
    {
        // The lock covers only the model's own state and is given back before the library's
        // availability is changed.
        std::lock_guard<std::mutex> guard(state.lock);
        state.environmentRead = true;
        state.faults = faults;
    }
    SetProvidedLibraryAvailable("d3d9.dll", !faults.noLibrary);
}

void D3D9ModelReset()
{
    // Has to come before the lock below, because it takes the same lock itself. With default
    // faults it also sets the library's availability anew.
    D3D9ModelSetFaults(D3D9ModelFaults());
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.adapters = {D3D9ModelDefaultAdapter()};
    // Calls and errors start afresh, but the objects and lookup maps are kept. Pointers from
    // before the reset are therefore still recognised, and objects that are still referenced still
    // count in D3D9ModelLiveObjects.
    state.record.Clear();
    state.draws = 0;
    state.redundantSets = 0;
    state.nextSerial = 1;
}

std::vector<std::string> D3D9ModelCalls()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // A copy made under the lock, so the caller can read it while other threads go on calling the
    // model.
    return state.record.calls;
}

std::vector<std::string> D3D9ModelErrors()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.record.errors;
}

void D3D9ModelSetRecording(bool recording)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.record.recording = recording;
    // Switching off also drops the texts kept so far; the errors are left alone.
    if (!recording)
        state.record.calls.clear();
}

int D3D9ModelRedundantStateSets()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.redundantSets;
}

int D3D9ModelLiveObjects()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return LiveObjectsLocked(state);
}

// The entry point behind LookupExport. No object exists yet to open a Call on, so it takes the
// lock and writes its record itself.
IDirect3D9* D3D9ModelCreate(UINT sdkVersion)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    const std::string call = "Direct3DCreate9(" + std::to_string(sdkVersion) + ")";
    if (sdkVersion != D3D_SDK_VERSION)
    {
        // A wrong SDK version is the engine's mistake and is listed as an error. The createFails
        // fault below returns null as well, but leaves only a record.
        state.record.errors.push_back("Direct3DCreate9: SDK version " + std::to_string(sdkVersion) + ", the runtime's is " +
                               std::to_string(D3D_SDK_VERSION));
        RecordLocked(state, call + " = null");
        return nullptr;
    }
    if (state.faults.createFails)
    {
        RecordLocked(state, call + " = null");
        return nullptr;
    }
    // The caller gets the one reference the object starts with. Releasing it, and any devices,
    // brings on the summary.
    Runtime* runtime = MakeObjectLocked<Runtime>(state);
    RecordLocked(state, call + " = " + runtime->Name());
    return runtime;
}
