/*
 * Simulates Direct3D 11 and DXGI in memory: COM-style objects check how they are called, keep the
 * bytes of buffers and textures, and log calls and misuse without drawing anything. The
 * registration object at the end of the anonymous namespace offers the two creation functions as
 * library exports; from there device methods validate descriptions and make objects, and context
 * methods bind, copy and check them. Nearly every interface method opens a Call, which holds the
 * one lock of the shared ModelState; functions whose names end in Locked expect that lock to be
 * held. Bindings, views and parents are counted references, and an object whose count reaches zero
 * stays allocated so that later use is reported. The plain functions at the end let tests set the
 * adapter and faults and read what was recorded.
 */
#include "Platform/Direct3D11/D3D11Model.h"

#include "Platform/Direct3D11/D3D11ModelCompute.h"
#include "Platform/Direct3D11/D3D11FunctionLinker.h"

#include "Platform/Windows/DeviceModelRecord.h"
#include "Platform/Windows/WinShell.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <strings.h>
#include <type_traits>

namespace
{
// Results without a case here are logged as "error", which covers E_FAIL from CreateQuery and
// E_OUTOFMEMORY from CreateBuffer. Add a case when a new result has to be told apart in the call
// text.
const char* D3D11ResultName(HRESULT result)
{
    switch (result)
    {
        case S_OK: return "S_OK";
        case S_FALSE: return "S_FALSE";
        case E_INVALIDARG: return "E_INVALIDARG";
        case E_NOINTERFACE: return "E_NOINTERFACE";
        case DXGI_ERROR_INVALID_CALL: return "DXGI_ERROR_INVALID_CALL";
        case DXGI_ERROR_NOT_FOUND: return "DXGI_ERROR_NOT_FOUND";
        case DXGI_ERROR_UNSUPPORTED: return "DXGI_ERROR_UNSUPPORTED";
        default: return "error";
    }
}

// Sixteen characters are enough for a 32-bit value: "0x", at most eight digits and the terminator
// make eleven.
std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

struct ModelObject;
class ModelDevice;

// Everything the model knows, under one lock: calls may come from any thread.
struct ModelState
{
    // A plain mutex, so it cannot be taken twice by one thread. A method that holds a Call may not
    // call another public method of a model object; it uses the Locked helpers or touches the
    // counts directly.
    std::mutex lock;
    // Checks read this at the time of the call, not at device creation, so changing the adapter
    // also changes what existing devices and factories answer from then on.
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    D3D11ModelFaults faults;
    // Set by the first reading of the environment, and also when a test sets the adapter or the
    // faults, so that a later reading cannot overwrite what the test chose.
    bool environmentRead = false;
    // Every call counted; its text kept for tests and the log file.
    DeviceModelRecord record{"ZARVO_D3D11_MODEL_LOG"};
    // Raised only for draws that pass ValidateDraw. A draw with an error, or with zero instances,
    // is in the call record but not in this number.
    int draws = 0;
    int presents = 0;
    // Counts the dispatches whose bindings passed the checks; the kernel itself is not executed.
    int dispatches = 0;
    // "<target> <vertices> x <stride>" per draw that wrote a stream-output target.
    std::vector<std::string> streamOutputDraws;
    // Gives each object the number in its default name, such as "ID3D11Buffer #7". One sequence
    // serves all kinds, so the numbers follow the order of creation across the whole model.
    int nextSerial = 1;
    // Objects whose count is above zero. MakeLocked raises it, ReleaseLocked lowers it, and
    // reaching zero there triggers the summary.
    int live = 0;
    // Every object ever handed out stays allocated, so that a use after its
    // last Release is caught rather than undefined; freed at exit.
    std::vector<std::unique_ptr<ModelObject>> objects;
};

// A function-local static is built on first use, so the registration object can reach it during
// static initialization whatever the order of the translation units.
ModelState& State()
{
    static ModelState state;
    return state;
}

// Takes the text by value and moves it into the record. The caller holds the model's lock, since
// the record has no guard of its own in this code.
void RecordCallLocked(ModelState& state, std::string call)
{
    state.record.Record(std::move(call));
}

// The present gate, apart from the model's lock so that releasing it never
// waits for the presenting thread.
struct PresentGate
{
    std::mutex lock;
    std::condition_variable changed;
    // While true, Present waits before it takes the model's lock, so other threads can go on
    // making calls during a held present.
    bool held = false;
};

PresentGate& Gate()
{
    static PresentGate gate;
    return gate;
}

void SummarizeLocked(ModelState& state);

// Common part of all modelled objects: the count, the name and the owning device. The interface
// classes inherit it beside their COM interface, which is why foreign pointers are recognised with
// dynamic_cast and why Cast has to return the address of the right interface base.
struct ModelObject
{
    ModelObject(const char* kind, ModelDevice* device) : kind(kind), device(device) {}
    virtual ~ModelObject() = default;
    // The interface asked for, or null.
    virtual void* Cast(REFIID iid) = 0;
    // Drops what the object holds; called under the lock at its last Release.
    virtual void OnFinalRelease(ModelState&) {}

    // The object's memory outlives its last reference, so this can be asked of a released object
    // too; that is how a late call is reported.
    bool IsLive() const { return refs > 0; }
    // A debug name set through SetPrivateData replaces kind and serial and is shown in quotes:
    // "shadow map" instead of ID3D11Texture2D #12.
    std::string Name() const
    {
        return debugName.empty() ? std::string(kind) + " #" + std::to_string(serial) : "\"" + debugName + "\"";
    }

    // Kept as a bare pointer, so it must point to text that outlives the object. The constructors
    // here pass string literals.
    const char* kind;
    // Not a counted reference. It stays valid after the device's last Release because ModelState
    // keeps the allocation, so a Call on a surviving child can still read the device's flags.
    // Factories, adapters and outputs have none.
    ModelDevice* device;
    int serial = 0;
    // A new object starts with the reference that its creator hands to the caller, so creation
    // methods do not raise it again.
    ULONG refs = 1;
    std::string debugName;
};

// Creates an object, numbers it and gives its ownership to ModelState. The returned pointer
// carries one reference in refs, but the memory belongs to state.objects and must not be deleted.
template <class T, class... Args>
T* MakeLocked(ModelState& state, Args&&... args)
{
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    object->serial = state.nextSerial++;
    T* raw = object.get();
    state.objects.push_back(std::move(object));
    ++state.live;
    return raw;
}

// Accepts null so that binding code can pass an empty slot without a test. It writes no record,
// unlike AddRefCall, because this is the model's own bookkeeping and not a call by the program.
void AddRefLocked(ModelObject* object)
{
    if (object)
        ++object->refs;
}

// Null and already released objects are ignored. At zero the object first gives up what it holds,
// which may release further objects: the last view of a texture can take the texture with it, and
// a device its adapter and factory.
void ReleaseLocked(ModelState& state, ModelObject* object)
{
    if (!object || object->refs == 0)
        return;
    if (--object->refs > 0)
        return;
    // Runs before live is lowered, so nested releases are counted first and the summary is written
    // once, by the outermost object, after the whole chain is gone.
    object->OnFinalRelease(state);
    if (--state.live == 0)
        SummarizeLocked(state);
}

class ModelDevice;
// Declared ahead of their bodies because Call needs them while ModelDevice is still an incomplete
// type.
std::atomic<bool>* DeviceInCall(ModelDevice* device);
bool DeviceIsSingleThreaded(ModelDevice* device);

// One call into an object: holds the model's lock, and checks that no other
// thread is inside the same single-threaded device.
class Call
{
public:
    // Trying the lock first is what makes overlap visible: when it is taken, the device's flag
    // tells whether the holder is inside this same device. A wait caused by a call on another
    // device is no misuse. After the check the constructor blocks as usual, so the call itself
    // still runs alone.
    Call(ModelObject& object, const char* name)
        : state(State()), m_Object(object), m_Name(name), m_Guard(state.lock, std::try_to_lock)
    {
        std::atomic<bool>* inCall = DeviceInCall(object.device);
        if (!m_Guard.owns_lock())
        {
            // Must be read before the blocking lock below. Once that returns, the other thread has
            // left and cleared the flag, and the overlap could no longer be seen.
            m_Concurrent = inCall && inCall->load() && DeviceIsSingleThreaded(object.device);
            m_Guard.lock();
        }
        if (inCall)
            inCall->store(true);
    }
    // The flag is cleared in the destructor's body, before the guard member is destroyed and
    // unlocks, so the next thread to get the lock finds it false.
    ~Call()
    {
        if (std::atomic<bool>* inCall = DeviceInCall(m_Object.device))
            inCall->store(false);
    }

    // Each method asks this before it touches its object. Misuse is reported rather than asserted:
    // the method then returns a failure or does nothing, and the test reads the error afterwards.
    bool Usable()
    {
        if (m_Concurrent)
            return Misuse("called while another thread is inside the device, which was made single-threaded");
        if (!m_Object.IsLive())
            return Misuse("called after the object's last Release");
        return true;
    }
    // Null here means either a null argument or an object that is not of the expected model class,
    // because callers pass the result of a dynamic_cast. Both give the same "null or foreign"
    // text; a released object is named in the other one.
    bool Argument(const ModelObject* object, const char* what)
    {
        if (!object)
            return Misuse(std::string("null or foreign ") + what);
        if (!object->IsLive())
            return Misuse(std::string(what) + " " + object->Name() + " was released");
        return true;
    }
    // For pointers the method will read or write through. It returns true when there is one, so it
    // can be chained with Usable in one condition.
    bool Output(const void* pointer, const char* what) { return pointer != nullptr || Misuse(std::string("null ") + what); }
    // Returns false on purpose: checks can write "return call.Misuse(...)" or "valid =
    // call.Misuse(...)" and report and fail in one expression.
    bool Misuse(const std::string& what)
    {
        state.record.errors.push_back(std::string(m_Name) + " on " + m_Object.Name() + ": " + what);
        return false;
    }
    // The line reads "object method(arguments) result". It is written at the end of most methods,
    // so the arguments can be completed while the call is checked.
    void Record(const std::string& args, const std::string& result)
    {
        RecordCallLocked(state, m_Object.Name() + " " + m_Name + "(" + args + ")" + (result.empty() ? "" : " " + result));
    }
    // Logs and returns the same value, so that the record cannot differ from what the caller
    // received.
    HRESULT Result(const std::string& args, HRESULT result)
    {
        Record(args, std::string("= ") + D3D11ResultName(result));
        return result;
    }
    // Adds the call line only. The reason for the failure goes to the errors through Misuse, which
    // is called before it when there is one to report.
    HRESULT Fail(const std::string& args, HRESULT result = E_INVALIDARG) { return Result(args, result); }

    ModelState& state;

private:
    ModelObject& m_Object;
    const char* m_Name;
    // Declared after the members that the misuse text needs and destroyed after the destructor's
    // body, so the lock spans the entire call.
    std::unique_lock<std::mutex> m_Guard;
    bool m_Concurrent = false;
};

// Asks the object itself, through Cast, which interfaces it offers. A refused interface is logged
// with E_NOINTERFACE but is no misuse, since programs probe for newer interfaces this way.
HRESULT QueryLocked(ModelObject& object, REFIID iid, void** out)
{
    Call call(object, "QueryInterface");
    if (!call.Usable() || !call.Output(out, "interface pointer"))
        return call.Fail("");
    *out = object.Cast(iid);
    if (!*out)
        return call.Result(Hex(iid.Data1), E_NOINTERFACE);
    // Raised directly: the public AddRef would open a second Call and take the lock again.
    ++object.refs;
    return call.Result(Hex(iid.Data1), S_OK);
}

// On a released object it reports the misuse and returns 0 without changing the count, so an
// object cannot be brought back through AddRef.
ULONG AddRefCall(ModelObject& object)
{
    Call call(object, "AddRef");
    if (!call.Usable())
        return 0;
    call.Record("", "");
    return ++object.refs;
}

// Logs the count that will be left before the object is released, so its line stands in the record
// before anything that the final release adds.
ULONG ReleaseCall(ModelObject& object)
{
    ModelState& state = State();
    ULONG left;
    {
        Call call(object, "Release");
        if (!call.Usable())
            return 0;
        // Worked out in advance because ReleaseLocked changes refs and may run the object's final
        // clean-up.
        left = object.refs - 1;
        call.Record("", "= " + std::to_string(left));
        ReleaseLocked(state, &object);
    }
    return left;
}

// Only the debug-name key has an effect. Data under other keys is logged by key and size and then
// dropped.
HRESULT SetPrivateDataCall(ModelObject& object, REFGUID key, UINT size, const void* data)
{
    Call call(object, "SetPrivateData");
    if (!call.Usable())
        return call.Fail("");
    if (size > 0 && !data)
    {
        call.Misuse("null data of " + std::to_string(size) + " bytes");
        return call.Fail("");
    }
    if (IsEqualGUID(key, WKPDID_D3DDebugObjectName))
    {
        // Uses the given size and not a terminator, so the name is exactly the bytes passed. From
        // here on Name() uses it in records and errors.
        object.debugName.assign(static_cast<const char*>(data), size);
        return call.Result("WKPDID_D3DDebugObjectName, \"" + object.debugName + "\"", S_OK);
    }
    return call.Result(Hex(key.Data1) + ", " + std::to_string(size), S_OK);
}

// Forwards the counted-object methods to the shared functions above. A class that uses it must
// inherit ModelObject, because each body passes *this as one, and must define Cast itself.
#define MODEL_IUNKNOWN                                                                                           \
    HRESULT QueryInterface(REFIID iid, void** out) override { return QueryLocked(*this, iid, out); }            \
    ULONG AddRef() override { return AddRefCall(*this); }                                                       \
    ULONG Release() override { return ReleaseCall(*this); }                                                     \
    HRESULT SetPrivateData(REFGUID key, UINT size, const void* data) override                                  \
    {                                                                                                           \
        return SetPrivateDataCall(*this, key, size, data);                                                      \
    }

// Formats: bytes per texel (per 4x4 block for the block-compressed ones),
// the family of formats that may view each other, and what kind of data
// they hold.
struct FormatInfo
{
    DXGI_FORMAT format;
    // Size of one addressable unit: a texel, or a whole 4x4 block when block is set. Every pitch
    // and offset is built on this.
    int bytes;
    // Number shared by formats that are reinterpretations of one another. Views, copies and
    // resolves compare it: family 5 lets an R32_TYPELESS texture be seen as D32_FLOAT or
    // R32_FLOAT.
    int family;
    // True for formats that a depth-stencil view may have. A typeless format is false here even
    // when its family contains a depth format; FamilyHasDepth answers that question.
    bool depth;
    // Such a format can create a resource but not a view: CheckView refuses it, so the view has to
    // name a typed member of the family.
    bool typeless;
    bool block = false;
};

// The whole set of texture formats that the model accepts. A format that is missing here makes
// CheckTextureDesc refuse the texture, and the rest of the code relies on that when it
// dereferences FindFormat without a test.
constexpr FormatInfo kFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, 16, 1, false, true}, {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 1, false, false},
    {DXGI_FORMAT_R32G32B32A32_SINT, 16, 1, false, false},    {DXGI_FORMAT_R16G16B16A16_TYPELESS, 8, 2, false, true},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 2, false, false},    {DXGI_FORMAT_R16G16B16A16_UNORM, 8, 2, false, false},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 3, false, true},      {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 3, false, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, 3, false, false},   {DXGI_FORMAT_B8G8R8A8_TYPELESS, 4, 4, false, true},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4, false, false},        {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, 4, false, false},
    {DXGI_FORMAT_R32_TYPELESS, 4, 5, false, true},           {DXGI_FORMAT_D32_FLOAT, 4, 5, true, false},
    {DXGI_FORMAT_R32_FLOAT, 4, 5, false, false},             {DXGI_FORMAT_R32_SINT, 4, 5, false, false},
    {DXGI_FORMAT_R32_UINT, 4, 5, false, false},              {DXGI_FORMAT_R24G8_TYPELESS, 4, 6, false, true},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 6, true, false},      {DXGI_FORMAT_R24_UNORM_X8_TYPELESS, 4, 6, false, false},
    {DXGI_FORMAT_R16_TYPELESS, 2, 7, false, true},           {DXGI_FORMAT_D16_UNORM, 2, 7, true, false},
    {DXGI_FORMAT_R16_UNORM, 2, 7, false, false},             {DXGI_FORMAT_R16_FLOAT, 2, 7, false, false},
    {DXGI_FORMAT_R16_UINT, 2, 7, false, false},              {DXGI_FORMAT_R32G32_TYPELESS, 8, 8, false, true},
    {DXGI_FORMAT_R32G32_FLOAT, 8, 8, false, false},          {DXGI_FORMAT_R32G32_SINT, 8, 8, false, false},
    {DXGI_FORMAT_R16G16_TYPELESS, 4, 9, false, true},        {DXGI_FORMAT_R16G16_FLOAT, 4, 9, false, false},
    {DXGI_FORMAT_R8_TYPELESS, 1, 10, false, true},           {DXGI_FORMAT_R8_UNORM, 1, 10, false, false},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, 4, 11, false, true},  {DXGI_FORMAT_R10G10B10A2_UNORM, 4, 11, false, false},
    {DXGI_FORMAT_A8_UNORM, 1, 12, false, false},             {DXGI_FORMAT_BC1_TYPELESS, 8, 13, false, true, true},
    {DXGI_FORMAT_BC1_UNORM, 8, 13, false, false, true},      {DXGI_FORMAT_BC1_UNORM_SRGB, 8, 13, false, false, true},
    {DXGI_FORMAT_BC2_TYPELESS, 16, 14, false, true, true},   {DXGI_FORMAT_BC2_UNORM, 16, 14, false, false, true},
    {DXGI_FORMAT_BC2_UNORM_SRGB, 16, 14, false, false, true}, {DXGI_FORMAT_BC3_TYPELESS, 16, 15, false, true, true},
    {DXGI_FORMAT_BC3_UNORM, 16, 15, false, false, true},     {DXGI_FORMAT_BC3_UNORM_SRGB, 16, 15, false, false, true},
};

// A linear search that returns null for a format outside the table. Callers that get the format
// from an existing texture or view may skip the null test, because creation has already looked it
// up.
const FormatInfo* FindFormat(DXGI_FORMAT format)
{
    for (const FormatInfo& info : kFormats)
        if (info.format == format)
            return &info;
    return nullptr;
}

// The family holds a depth format that a typeless member can become.
bool FamilyHasDepth(int family)
{
    for (const FormatInfo& info : kFormats)
        if (info.family == family && info.depth)
            return true;
    return false;
}

UINT MaxTextureSize(D3D_FEATURE_LEVEL level)
{
    if (level >= D3D_FEATURE_LEVEL_11_0)
        return 16384;
    if (level >= D3D_FEATURE_LEVEL_10_0)
        return 8192;
    return level >= D3D_FEATURE_LEVEL_9_3 ? 4096 : 2048;
}

// Lists the accepted values one by one, since a number that lies between two levels is not a
// level.
bool IsKnownLevel(D3D_FEATURE_LEVEL level)
{
    switch (level)
    {
        case D3D_FEATURE_LEVEL_9_1:
        case D3D_FEATURE_LEVEL_9_2:
        case D3D_FEATURE_LEVEL_9_3:
        case D3D_FEATURE_LEVEL_10_0:
        case D3D_FEATURE_LEVEL_10_1:
        case D3D_FEATURE_LEVEL_11_0: return true;
        default: return false;
    }
}

// One sample is accepted even if the adapter lists nothing; other counts must be in the adapter's
// list. Zero passes only if listed, and CheckTextureDesc tests for it separately.
bool SampleCountSupported(const ModelState& state, UINT samples)
{
    const std::vector<int>& counts = state.adapter.sampleCounts;
    return samples == 1 || std::find(counts.begin(), counts.end(), int(samples)) != counts.end();
}

class ModelFactory;
class ModelAdapter;
class ModelSwapChain;

// A monitor. It keeps its adapter alive: EnumOutputs raises the adapter's count on its behalf and
// OnFinalRelease gives that reference back.
class ModelOutput final : public IDXGIOutput, public ModelObject
{
public:
    ModelOutput(ModelAdapter* adapter, UINT index) : ModelObject("IDXGIOutput", nullptr), m_Adapter(adapter), m_Index(index) {}
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDXGIObject) || IsEqualGUID(iid, IID_IDXGIOutput))
            return static_cast<IDXGIOutput*>(this);
        return nullptr;
    }
    void OnFinalRelease(ModelState& state) override;
    HRESULT GetParent(REFIID iid, void** parent) override;
    HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) override
    {
        Call call(*this, "GetDesc");
        if (!call.Usable() || !call.Output(desc, "DXGI_OUTPUT_DESC"))
            return call.Fail("");
        std::memset(desc, 0, sizeof(*desc));
        const std::string name = "\\\\.\\DISPLAY" + std::to_string(m_Index + 1);
        // The description was cleared first, and stopping at 31 characters keeps the terminator.
        // Output index 0 becomes \\.\DISPLAY1, since the names count from one.
        for (size_t i = 0; i < name.size() && i < 31; ++i)
            desc->DeviceName[i] = static_cast<WCHAR>(name[i]);
        desc->AttachedToDesktop = TRUE;
        return call.Result("", S_OK);
    }
    UINT Index() const { return m_Index; }

private:
    ModelAdapter* m_Adapter;
    UINT m_Index;
};

// An adapter holds the factory it came from, and outputs and devices hold the adapter. Releasing
// in any order is therefore fine: the chain ends when the last child goes.
class ModelAdapter final : public IDXGIAdapter, public ModelObject
{
public:
    explicit ModelAdapter(ModelFactory* factory) : ModelObject("IDXGIAdapter", nullptr), m_Factory(factory) {}
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDXGIObject) || IsEqualGUID(iid, IID_IDXGIAdapter))
            return static_cast<IDXGIAdapter*>(this);
        return nullptr;
    }
    void OnFinalRelease(ModelState& state) override;
    HRESULT GetParent(REFIID iid, void** parent) override;
    HRESULT EnumOutputs(UINT index, IDXGIOutput** out) override
    {
        Call call(*this, "EnumOutputs");
        const std::string args = std::to_string(index);
        if (!call.Usable() || !call.Output(out, "output pointer"))
            return call.Fail(args);
        // A negative count from a test is treated as none. The not-found result is the normal end
        // of an enumeration, so it is recorded without an error.
        if (index >= UINT(std::max(0, call.state.adapter.outputCount)))
        {
            *out = nullptr;
            return call.Result(args, DXGI_ERROR_NOT_FOUND);
        }
        ++refs;  // an output holds its adapter
        ModelOutput* output = MakeLocked<ModelOutput>(call.state, this, index);
        *out = output;
        return call.Result(args, S_OK);
    }
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override
    {
        Call call(*this, "GetDesc");
        if (!call.Usable() || !call.Output(desc, "DXGI_ADAPTER_DESC"))
            return call.Fail("");
        *desc = call.state.adapter.desc;
        return call.Result("", S_OK);
    }
    ModelFactory* Factory() const { return m_Factory; }

private:
    ModelFactory* m_Factory;
};

// Root of the DXGI objects. Each enumeration makes a new adapter object rather than returning a
// shared one, and each adapter adds one reference to this factory.
class ModelFactory final : public IDXGIFactory2, public ModelObject
{
public:
    ModelFactory() : ModelObject("IDXGIFactory", nullptr) {}
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDXGIObject) || IsEqualGUID(iid, IID_IDXGIFactory) ||
            IsEqualGUID(iid, IID_IDXGIFactory1))
            return static_cast<IDXGIFactory*>(this);
        // The newer interface appears only when the simulated system has it, which lets a test
        // drive the program's older path. The caller holds the lock, so the state is read
        // directly.
        if (IsEqualGUID(iid, IID_IDXGIFactory2) && State().adapter.hasFactory2)
            return static_cast<IDXGIFactory2*>(this);
        return nullptr;
    }
    HRESULT GetParent(REFIID, void** parent) override
    {
        // A factory has no parent to give: the output is cleared and E_NOINTERFACE returned
        // without reporting a misuse.
        Call call(*this, "GetParent");
        if (parent)
            *parent = nullptr;
        return call.Fail("", E_NOINTERFACE);
    }
    HRESULT EnumAdapters(UINT index, IDXGIAdapter** out) override
    {
        Call call(*this, "EnumAdapters");
        const std::string args = std::to_string(index);
        if (!call.Usable() || !call.Output(out, "adapter pointer"))
            return call.Fail(args);
        // There is one adapter, at index 0. Any other index clears the output and ends the
        // enumeration.
        if (index != 0)
        {
            *out = nullptr;
            return call.Result(args, DXGI_ERROR_NOT_FOUND);
        }
        *out = MakeAdapterLocked(call.state);
        return call.Result(args, S_OK);
    }
    // A new adapter object, which holds this factory.
    ModelAdapter* MakeAdapterLocked(ModelState& state)
    {
        // This reference belongs to the adapter and is released in ModelAdapter::OnFinalRelease.
        // Someone who makes the factory just to get an adapter must drop the initial reference as
        // well, as D3D11ModelCreateDevice does.
        ++refs;
        return MakeLocked<ModelAdapter>(state, this);
    }
    HRESULT MakeWindowAssociation(HWND window, UINT flags) override
    {
        Call call(*this, "MakeWindowAssociation");
        const std::string args = std::string(window ? "window" : "null") + ", " + std::to_string(flags);
        if (!call.Usable())
            return call.Fail(args);
        // Any bit beyond the two named flags and 4 is refused with a misuse; the association
        // itself is recorded and has no further effect.
        if (flags & ~(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER | 4u))
        {
            call.Misuse("unknown flags " + Hex(flags));
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        }
        return call.Result(args, S_OK);
    }
    BOOL IsCurrent() override
    {
        Call call(*this, "IsCurrent");
        call.Record("", "= TRUE");
        return TRUE;
    }
    BOOL IsWindowedStereoEnabled() override
    {
        Call call(*this, "IsWindowedStereoEnabled");
        const bool enabled = call.Usable() && call.state.adapter.windowedStereo;
        call.Record("", enabled ? "= TRUE" : "= FALSE");
        return enabled ? TRUE : FALSE;
    }
    HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) override;
    HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc, IDXGIOutput* restrictToOutput,
                                   IDXGISwapChain1** swapChain) override;

private:
    HRESULT MakeSwapChain(Call& call, const std::string& args, IUnknown* device, HWND window,
                          const DXGI_SWAP_CHAIN_DESC1& desc, bool windowed, bool version1, IDXGISwapChain1** out);
};

// Defined outside its class because ReleaseLocked needs ModelAdapter to be complete there to
// convert it to ModelObject.
void ModelOutput::OnFinalRelease(ModelState& state)
{
    ReleaseLocked(state, m_Adapter);
}

HRESULT ModelOutput::GetParent(REFIID iid, void** parent)
{
    Call call(*this, "GetParent");
    if (!call.Usable() || !call.Output(parent, "parent pointer"))
        return call.Fail("");
    *parent = m_Adapter->Cast(iid);
    if (!*parent)
        return call.Result(Hex(iid.Data1), E_NOINTERFACE);
    // The parent is handed out as a new reference that the caller must release, just as from
    // QueryInterface.
    ++m_Adapter->refs;
    return call.Result(Hex(iid.Data1), S_OK);
}

void ModelAdapter::OnFinalRelease(ModelState& state)
{
    // May end the factory too, when the program has already let go of it and this was the last
    // adapter.
    ReleaseLocked(state, m_Factory);
}

HRESULT ModelAdapter::GetParent(REFIID iid, void** parent)
{
    Call call(*this, "GetParent");
    if (!call.Usable() || !call.Output(parent, "parent pointer"))
        return call.Fail("");
    *parent = m_Factory->Cast(iid);
    if (!*parent)
        return call.Result(Hex(iid.Data1), E_NOINTERFACE);
    // Raised after Cast has succeeded, so that a refused interface leaves the factory's count as
    // it was.
    ++m_Factory->refs;
    return call.Result(Hex(iid.Data1), S_OK);
}

// A 2D (array, cube) or a 3D texture: one object answers both interfaces, a
// 3D one has a depth of slices and one array slice.
class ModelTexture final : public ID3D11Texture2D, public ID3D11Texture3D, public ModelObject
{
public:
    // A depth of 0 means a 2D texture. The stored depth is then 1, so size calculations need no
    // special case, and volume remembers which kind it is. The constructor trusts the description;
    // CheckTextureDesc has to have accepted it before.
    ModelTexture(ModelDevice* device, const D3D11_TEXTURE2D_DESC& desc, UINT depth = 0)
        : ModelObject(depth ? "ID3D11Texture3D" : "ID3D11Texture2D", device), desc(desc), depth(std::max(1u, depth)),
          volume(depth != 0)
    {
        // Zero asks for the full chain. The largest side is halved down to 1: 256x64 gives 256,
        // 128, 64, 32, 16, 8, 4, 2, 1, so nine levels. Later code reads the resolved number and
        // needs no case for zero.
        if (this->desc.MipLevels == 0)
        {
            UINT levels = 1;
            for (UINT size = std::max({desc.Width, desc.Height, this->depth}); size > 1; size /= 2)
                ++levels;
            this->desc.MipLevels = levels;
        }
        // Lays all subresources out in one vector, every mip of slice 0, then every mip of slice 1
        // and so on. That order matches the index mip + slice * MipLevels by which Subresource
        // looks up its offset.
        size_t offset = 0;
        for (UINT slice = 0; slice < desc.ArraySize; ++slice)
            for (UINT mip = 0; mip < this->desc.MipLevels; ++mip)
            {
                m_Offsets.push_back(offset);
                offset += SubresourceSize(mip);
            }
        // Grown in one step, which also zeroes it: a texture that was never written reads as
        // zeros.
        bytes.resize(offset);
        // Needs the resolved mip count, so it comes after the levels are worked out.
        if (this->desc.MiscFlags & D3D11_RESOURCE_MISC_TILED)
            LayOutTiles();
    }
    HRESULT QueryInterface(REFIID iid, void** out) override { return QueryLocked(*this, iid, out); }
    ULONG AddRef() override { return AddRefCall(*this); }
    ULONG Release() override { return ReleaseCall(*this); }
    HRESULT SetPrivateData(REFGUID key, UINT size, const void* data) override
    {
        return SetPrivateDataCall(*this, key, size, data);
    }
    void* Cast(REFIID iid) override
    {
        // A 3D texture does not answer to the 2D interface nor the reverse. For the shared bases
        // the path through the matching interface is chosen, because both interfaces contain their
        // own IUnknown and resource base.
        if (volume)
        {
            if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3D11Resource) ||
                IsEqualGUID(iid, IID_ID3D11Texture3D))
                return static_cast<ID3D11Texture3D*>(this);
            return nullptr;
        }
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3D11Resource) || IsEqualGUID(iid, IID_ID3D11Texture2D))
            return static_cast<ID3D11Texture2D*>(this);
        return nullptr;
    }
    // The interface the texture was made as.
    ID3D11Resource* AsResource()
    {
        // The cast goes through one of the two texture interfaces because a direct one to
        // ID3D11Resource would be ambiguous.
        return volume ? static_cast<ID3D11Resource*>(static_cast<ID3D11Texture3D*>(this))
                      : static_cast<ID3D11Resource*>(static_cast<ID3D11Texture2D*>(this));
    }
    void OnFinalRelease(ModelState& state) override
    {
        // A map that is still open at the last Release is reported once, and the set is then
        // emptied. The bytes are kept, so a pointer obtained from Map does not dangle.
        if (!mapped.empty())
            state.record.errors.push_back("Release on " + Name() + ": released while mapped (a map left open)");
        mapped.clear();
    }
    void GetType(D3D11_RESOURCE_DIMENSION* out) override
    {
        Call call(*this, "GetType");
        if (call.Usable() && call.Output(out, "dimension"))
            *out = volume ? D3D11_RESOURCE_DIMENSION_TEXTURE3D : D3D11_RESOURCE_DIMENSION_TEXTURE2D;
        call.Record("", "");
    }
    void GetDesc(D3D11_TEXTURE2D_DESC* out) override
    {
        Call call(*this, "GetDesc");
        if (call.Usable() && call.Output(out, "D3D11_TEXTURE2D_DESC"))
            *out = desc;
        call.Record("", "");
    }
    void GetDesc(D3D11_TEXTURE3D_DESC* out) override
    {
        Call call(*this, "GetDesc");
        if (call.Usable() && call.Output(out, "D3D11_TEXTURE3D_DESC"))
            *out = {desc.Width, desc.Height, depth, desc.MipLevels, desc.Format, desc.Usage, desc.BindFlags,
                    desc.CPUAccessFlags, desc.MiscFlags};
        call.Record("", "");
    }

    // Dereferences without a test: a texture can only exist with a format from the table, which
    // CheckTextureDesc or, for a back buffer, the swap chain's checks have made sure of.
    const FormatInfo& Info() const { return *FindFormat(desc.Format); }
    // Sizes halve per level and stop at 1. A width of 10 gives 10, 5, 2, 1, and a narrow texture
    // stays 1 wide while its height still shrinks.
    UINT MipWidth(UINT mip) const { return std::max(1u, desc.Width >> mip); }
    UINT MipHeight(UINT mip) const { return std::max(1u, desc.Height >> mip); }
    UINT MipDepth(UINT mip) const { return std::max(1u, depth >> mip); }
    bool IsCube() const { return (desc.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0; }
    // Rows of texels, or of 4x4 blocks, and their bytes (all samples of a texel together).
    UINT Rows(UINT mip) const { return Info().block ? (MipHeight(mip) + 3) / 4 : MipHeight(mip); }
    // Partial blocks count as whole: a BC1 level 10 texels wide has 3 blocks of 8 bytes, a pitch
    // of 24. For an uncompressed format the samples multiply: 10 texels of 4 bytes with 4 samples
    // take 160. There is no padding between rows.
    size_t RowPitch(UINT mip) const
    {
        return Info().block ? size_t((MipWidth(mip) + 3) / 4) * Info().bytes
                            : size_t(MipWidth(mip)) * Info().bytes * desc.SampleDesc.Count;
    }
    UINT SubresourceCount() const { return desc.MipLevels * desc.ArraySize; }
    // The index may be a plain mip number or a full subresource index, since all slices have equal
    // sizes and the remainder finds the mip. A 3D level includes all of its depth slices.
    size_t SubresourceSize(UINT sub) const
    {
        const UINT mip = sub % desc.MipLevels;
        return RowPitch(mip) * Rows(mip) * MipDepth(mip);
    }
    // Does not check its argument. Callers compare with SubresourceCount first; the pointer stays
    // valid because the vector is not resized after construction.
    uint8_t* Subresource(UINT sub) { return bytes.data() + m_Offsets[sub]; }

    // A tiled texture's tiles: each standard mip level in rows of 64 KB
    // tiles, then the packed levels' tiles; each maps to a pool tile or to
    // nothing (-1).
    bool IsTiled() const { return (desc.MiscFlags & D3D11_RESOURCE_MISC_TILED) != 0; }
    // Numbers the tiles of a tiled texture in one sequence. For 1024x1024 with 4-byte texels and
    // 11 levels, the tile is 128x128, so levels 0 to 3 take 64, 16, 4 and 1 tiles. The seven
    // smaller levels need 21844 bytes and share one packed tile, number 85. tileMap then has 86
    // entries.
    void LayOutTiles()
    {
        const FormatInfo& info = Info();
        // 64 KB of texels (or 4x4 blocks) in a shape as square as the size allows.
        const UINT unitBytes = std::max(1u, UINT(info.bytes));
        UINT unitsWide = 1, unitsHigh = 1;
        // Doubles the smaller side until the tile's units are used up, the width first when both
        // are equal. 4-byte texels give 16384 units and a 128x128 tile; 8-byte units give 8192 and
        // 128x64.
        for (UINT units = D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES / unitBytes; units > 1; units /= 2)
            (unitsWide <= unitsHigh ? unitsWide : unitsHigh) *= 2;
        // For compressed formats the units are blocks, so the shape in texels is four times larger
        // each way: BC1 gets 512x256 texels.
        tileWidth = info.block ? unitsWide * 4 : unitsWide;
        tileHeight = info.block ? unitsHigh * 4 : unitsHigh;
        standardMips = 0;
        UINT tile = 0;
        // Ends at the first level that is smaller than a tile in either direction. That level and
        // all after it are packed, even if one of its sides would still fill a tile.
        for (UINT mip = 0; mip < desc.MipLevels && MipWidth(mip) >= tileWidth && MipHeight(mip) >= tileHeight; ++mip)
        {
            mipTilesWide.push_back((MipWidth(mip) + tileWidth - 1) / tileWidth);
            mipTilesHigh.push_back((MipHeight(mip) + tileHeight - 1) / tileHeight);
            mipFirstTile.push_back(tile);
            tile += mipTilesWide.back() * mipTilesHigh.back();
            ++standardMips;
        }
        packedFirstTile = tile;
        size_t packedBytes = 0;
        // The packed levels are stored together, so their bytes are summed before rounding up to
        // whole tiles; rounding each level by itself would give more tiles.
        for (UINT mip = standardMips; mip < desc.MipLevels; ++mip)
            packedBytes += SubresourceSize(mip);
        packedTiles = UINT((packedBytes + D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES - 1) /
                           D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES);
        // Everything starts unmapped. UpdateTileMappings fills entries in, and UpdateTiles refuses
        // a tile that is still -1.
        tileMap.assign(tile + packedTiles, -1);
    }
    // The tile at a coordinate, or -1 outside the resource.
    long TileIndex(const D3D11_TILED_RESOURCE_COORDINATE& at) const
    {
        // Tiles exist for the levels of the first slice only, and in a single plane; other
        // coordinates give -1 instead of an index.
        if (at.Z != 0 || at.Subresource >= desc.MipLevels)
            return -1;
        // Packed levels are addressed as one row, and any packed subresource leads to the same
        // tiles: X counts from the first packed tile.
        if (at.Subresource >= standardMips)
            return at.Y == 0 && at.X < packedTiles ? long(packedFirstTile + at.X) : -1;
        if (at.X >= mipTilesWide[at.Subresource] || at.Y >= mipTilesHigh[at.Subresource])
            return -1;
        // Row by row within the level. In a 1024x1024 texture with 128x128 tiles, level 1 starts
        // at tile 64 and is 4 tiles wide, so its tile (2, 3) is 64 + 3 * 4 + 2 = 78.
        return long(mipFirstTile[at.Subresource] + at.Y * mipTilesWide[at.Subresource] + at.X);
    }

    // The description as created, except that MipLevels has been resolved and is at least 1. Code
    // that takes a remainder by it depends on that.
    D3D11_TEXTURE2D_DESC desc;
    UINT depth;
    bool volume;
    std::vector<uint8_t> bytes;
    // Subresources with an open map. Operations that go through ModelContext::Resource refuse the
    // texture while any one is in it, not just the subresource concerned.
    std::set<UINT> mapped;
    ModelSwapChain* swapChain = nullptr;  // set for a swap chain's buffer
    // Worked out by LayOutTiles and left at zero for a texture that is not tiled, so check IsTiled
    // before using them.
    UINT tileWidth = 0, tileHeight = 0, standardMips = 0, packedFirstTile = 0, packedTiles = 0;
    std::vector<UINT> mipTilesWide, mipTilesHigh, mipFirstTile;
    // Indexed by the texture's own tile number, holding the pool's tile number. Its size is the
    // total tile count that GetResourceTiling reports.
    std::vector<long> tileMap;
    // Reading it after the pool's last Release is possible because objects stay allocated; users
    // ask IsLive before they touch the pool.
    ModelObject* tilePool = nullptr;  // the pool of the mapped tiles, not referenced (as the runtime)

private:
    // First byte of each subresource inside bytes, by subresource index.
    std::vector<size_t> m_Offsets;
};

// The three view kinds: each holds its resource, as the runtime does.
template <class Interface, class Desc>
class ModelView final : public Interface, public ModelObject
{
public:
    // Takes over a reference that the caller has already added to the resource; the constructor
    // does not add one. The matching release is in OnFinalRelease.
    ModelView(const char* kind, ModelDevice* device, ModelTexture* resource, const Desc& desc)
        : ModelObject(kind, device), resource(resource), desc(desc)
    {
    }
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown))
            return static_cast<Interface*>(this);
        return nullptr;
    }
    // Releasing the last view may end the texture, if the program gave up its own reference
    // earlier.
    void OnFinalRelease(ModelState& state) override { ReleaseLocked(state, resource); }
    void GetResource(ID3D11Resource** out) override
    {
        Call call(*this, "GetResource");
        if (call.Usable() && call.Output(out, "resource pointer"))
        {
            // The caller receives a reference of its own. AsResource picks the base that belongs
            // to the texture's kind.
            ++resource->refs;
            *out = resource->AsResource();
        }
        call.Record("", "");
    }
    void GetDesc(Desc* out) override
    {
        Call call(*this, "GetDesc");
        if (call.Usable() && call.Output(out, "view description"))
            *out = desc;
        call.Record("", "");
    }

    ModelTexture* resource;
    Desc desc;
    // The subresource the view refers to, filled in by the device after construction. A kind of
    // view that does not set one of them leaves it at 0.
    UINT slice = 0;
    UINT mip = 0;
};

typedef ModelView<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC> ModelRTV;
typedef ModelView<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC> ModelDSV;
typedef ModelView<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC> ModelSRV;
typedef ModelView<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC> ModelUAV;

class ModelQuery final : public ID3D11Query, public ModelObject
{
public:
    ModelQuery(ModelDevice* device, const D3D11_QUERY_DESC& desc) : ModelObject("ID3D11Query", device), desc(desc) {}
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown))
            return static_cast<ID3D11Query*>(this);
        return nullptr;
    }
    void GetDesc(D3D11_QUERY_DESC* out) override
    {
        Call call(*this, "GetDesc");
        if (call.Usable() && call.Output(out, "D3D11_QUERY_DESC"))
            *out = desc;
        call.Record("", "");
    }
    D3D11_QUERY_DESC desc;
    // GetData answers "not ready" until End has been called once. It is not reset by a successful
    // GetData, so the result can be fetched again.
    bool ended = false;
    // How many more times GetData must answer S_FALSE. End loads it from the adapter for event
    // queries, which makes the program's waiting loop really run.
    int pollsLeft = 0;
};

constexpr UINT kModelSRVSlots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;

// Why a buffer of that description cannot be mapped so, or null: dynamic
// buffers take discard maps, and no-overwrite maps unless they are constant
// buffers; staging buffers take the maps their CPU access allows.
const char* BufferMapFault(const D3D11_BUFFER_DESC& desc, D3D11_MAP type)
{
    // Dynamic buffers are settled entirely in this branch; the staging rules below do not apply to
    // them. The CPU access flag needs no test, because CreateBuffer makes a dynamic buffer only
    // with write access.
    if (desc.Usage == D3D11_USAGE_DYNAMIC)
    {
        if (type == D3D11_MAP_WRITE_DISCARD)
            return nullptr;
        if (type == D3D11_MAP_WRITE_NO_OVERWRITE && !(desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER))
            return nullptr;
        return "a dynamic buffer is mapped with D3D11_MAP_WRITE_DISCARD, or D3D11_MAP_WRITE_NO_OVERWRITE when it "
               "is no constant buffer";
    }
    if (desc.Usage != D3D11_USAGE_STAGING)
        return "a buffer that is neither dynamic nor staging cannot be mapped";
    if (type == D3D11_MAP_WRITE_DISCARD || type == D3D11_MAP_WRITE_NO_OVERWRITE)
        return "a staging buffer is not mapped with discard or no-overwrite";
    // Relies on the order of the enumeration: read, write and read-write are neighbouring values,
    // and the two special writes were refused just above.
    if (type < D3D11_MAP_READ || type > D3D11_MAP_READ_WRITE)
        return "an unknown map type";
    // Everything except a pure write needs read access, and everything except a pure read needs
    // write access; a read-write map therefore needs both.
    if ((type != D3D11_MAP_WRITE && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ)) ||
        (type != D3D11_MAP_READ && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)))
        return "a map type without that CPU access";
    return nullptr;
}

// Semantic names compare without case, as the runtime's do.
bool SameSemantic(const std::string& a, const std::string& b)
{
    // Lengths are compared first, so a name that is only the beginning of the other does not
    // match: "TEXCOORD" and "TEX" differ although the first three letters agree.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The bytes one vertex element of that format takes; 0 for no vertex format.
UINT VertexElementBytes(DXGI_FORMAT format)
{
    // Only element formats that the input assembler part of the model accepts. R32G32B32_FLOAT
    // appears here and not in the texture table, so it can feed vertices but cannot make a
    // texture.
    switch (format)
    {
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM: return 4;
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_SINT:
    case DXGI_FORMAT_R16G16B16A16_FLOAT: return 8;
    case DXGI_FORMAT_R32G32B32_FLOAT: return 12;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_SINT: return 16;
    default: return 0;
    }
}

// A buffer's bytes: constant, vertex, index, stream-output and staging buffers.
class ModelBuffer final : public ID3D11Buffer, public ModelObject
{
public:
    // The content starts as zeros, so a buffer made without initial data has defined bytes in
    // tests.
    ModelBuffer(ModelDevice* device, const D3D11_BUFFER_DESC& desc)
        : ModelObject("ID3D11Buffer", device), desc(desc), bytes(desc.ByteWidth, 0)
    {
    }
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3D11Resource))
            return static_cast<ID3D11Buffer*>(this);
        return nullptr;
    }
    void GetType(D3D11_RESOURCE_DIMENSION* out) override
    {
        Call call(*this, "GetType");
        if (call.Usable() && call.Output(out, "dimension"))
            *out = D3D11_RESOURCE_DIMENSION_BUFFER;
        call.Record("", "");
    }
    void GetDesc(D3D11_BUFFER_DESC* out) override
    {
        Call call(*this, "GetDesc");
        if (call.Usable() && call.Output(out, "D3D11_BUFFER_DESC"))
            *out = desc;
        call.Record("", "");
    }
    D3D11_BUFFER_DESC desc;
    // Its size equals desc.ByteWidth, and the range checks of copies and draws compare with the
    // latter. ResizeTilePool changes both together for that reason.
    std::vector<uint8_t> bytes;
    // A buffer is one subresource, so a flag is enough where a texture needs a set.
    bool mapped = false;
    D3D11_MAP lastMap = D3D11_MAP_READ;
};

// A buffer's shader-resource or unordered-access view; holds its buffer. An
// append or counter view keeps the hidden counter.
template <class Interface, class Desc>
class ModelBufferView final : public Interface, public ModelObject
{
public:
    // As with the texture views, the reference on the buffer was added by the caller and is given
    // back in OnFinalRelease.
    ModelBufferView(const char* kind, ModelDevice* device, ModelBuffer* buffer, const Desc& desc)
        : ModelObject(kind, device), buffer(buffer), desc(desc)
    {
    }
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown))
            return static_cast<Interface*>(this);
        return nullptr;
    }
    void OnFinalRelease(ModelState& state) override { ReleaseLocked(state, buffer); }
    void GetResource(ID3D11Resource** out) override
    {
        Call call(*this, "GetResource");
        if (call.Usable() && call.Output(out, "resource pointer"))
        {
            // The returned resource is a new reference for the caller; the view keeps its own.
            ++buffer->refs;
            *out = buffer;
        }
        call.Record("", "");
    }
    void GetDesc(Desc* out) override
    {
        Call call(*this, "GetDesc");
        if (call.Usable() && call.Output(out, "view description"))
            *out = desc;
        call.Record("", "");
    }

    ModelBuffer* buffer;
    Desc desc;
    // Decided by the flags at creation in MakeBufferView. Shader-resource views and plain
    // unordered-access views have no counter, and CopyStructureCount refuses them.
    bool hasCounter = false;
    // Written when the view is bound to the compute stage with an initial count and read by
    // CopyStructureCount. No shader runs, so nothing else changes it.
    UINT counter = 0;
};
typedef ModelBufferView<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC> ModelBufferSRV;
typedef ModelBufferView<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC> ModelBufferUAV;

// State objects: immutable descriptions. The blend object keeps the newer
// description, so one class answers both blend interfaces.
class ModelBlendState final : public ID3D11BlendState1, public ModelObject
{
public:
    ModelBlendState(ModelDevice* device, const D3D11_BLEND_DESC1& desc)
        : ModelObject("ID3D11BlendState", device), desc(desc)
    {
    }
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown))
            return static_cast<ID3D11BlendState*>(this);
        return nullptr;
    }
    // Answers in the older layout by copying field by field; the logic-operation fields have no
    // place there and are left out.
    void GetDesc(D3D11_BLEND_DESC* out) override
    {
        Call call(*this, "GetDesc");
        if (call.Usable() && call.Output(out, "D3D11_BLEND_DESC"))
        {
            out->AlphaToCoverageEnable = desc.AlphaToCoverageEnable;
            out->IndependentBlendEnable = desc.IndependentBlendEnable;
            for (int i = 0; i < 8; ++i)
            {
                const D3D11_RENDER_TARGET_BLEND_DESC1& from = desc.RenderTarget[i];
                out->RenderTarget[i] = {from.BlendEnable, from.SrcBlend, from.DestBlend, from.BlendOp,
                                        from.SrcBlendAlpha, from.DestBlendAlpha, from.BlendOpAlpha,
                                        from.RenderTargetWriteMask};
            }
        }
        call.Record("", "");
    }
    void GetDesc1(D3D11_BLEND_DESC1* out) override
    {
        Call call(*this, "GetDesc1");
        if (call.Usable() && call.Output(out, "D3D11_BLEND_DESC1"))
            *out = desc;
        call.Record("", "");
    }
    D3D11_BLEND_DESC1 desc;
};

// One template serves the state objects that are nothing but a description. The context holds them
// by reference and hands them back; it does not interpret their fields when drawing.
template <class Interface, class Desc>
class ModelStateObject final : public Interface, public ModelObject
{
public:
    ModelStateObject(const char* kind, ModelDevice* device, const Desc& desc) : ModelObject(kind, device), desc(desc) {}
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown))
            return static_cast<Interface*>(this);
        return nullptr;
    }
    void GetDesc(Desc* out) override
    {
        Call call(*this, "GetDesc");
        if (call.Usable() && call.Output(out, "description"))
            *out = desc;
        call.Record("", "");
    }
    Desc desc;
};
typedef ModelStateObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC> ModelDepthStencilState;
typedef ModelStateObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC> ModelRasterizerState;
typedef ModelStateObject<ID3D11SamplerState, D3D11_SAMPLER_DESC> ModelSamplerState;

// A shader keeps what the reader saw of its bytecode, for tests to list.
class ModelShaderBase : public ModelObject
{
public:
    // Copies the listing, so the bytecode may be freed by the caller once the shader has been
    // created.
    ModelShaderBase(const char* kind, ModelDevice* device, const D3D11ShaderListing& listing)
        : ModelObject(kind, device), listing(listing)
    {
    }
    // ValidateDraw compares its inputs and outputs between stages, and Dispatch checks the
    // bindings against it.
    D3D11ShaderListing listing;
    // A geometry shader made with a stream-output declaration: the bytes per vertex it writes.
    UINT streamOutputStride = 0;
};

// The base without the interface lets one array hold the shaders of all stages, while dynamic_cast
// to this template tells a vertex shader from a pixel shader when one is bound.
template <class Interface>
class ModelShader final : public Interface, public ModelShaderBase
{
public:
    ModelShader(const char* kind, ModelDevice* device, const D3D11ShaderListing& listing)
        : ModelShaderBase(kind, device, listing)
    {
    }
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown))
            return static_cast<Interface*>(this);
        return nullptr;
    }
};

// An element as the layout keeps it: the name is copied, so it does not depend on the caller's
// string, and the offset is a real number of bytes even where the program asked for appending.
struct ModelInputElement
{
    std::string name;
    UINT semanticIndex;
    DXGI_FORMAT format;
    UINT slot;
    UINT offset;
};

// Keeps the elements for finding the vertex data and the signature it was checked against, so that
// a draw can tell quickly whether the bound vertex shader has the same inputs.
class ModelInputLayout final : public ID3D11InputLayout, public ModelObject
{
public:
    ModelInputLayout(ModelDevice* device, std::vector<ModelInputElement> elements,
                     std::vector<D3D11ShaderSignatureElement> signature)
        : ModelObject("ID3D11InputLayout", device), elements(std::move(elements)), signature(std::move(signature))
    {
    }
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown))
            return static_cast<ID3D11InputLayout*>(this);
        return nullptr;
    }
    std::vector<ModelInputElement> elements;
    std::vector<D3D11ShaderSignatureElement> signature;
};

// Size of the render-target arrays. SetOutputs checks the count against it before it indexes them.
constexpr int kModelRTVSlots = 8;

// The immediate context: holds what is bound, copies bytes, and checks draws and dispatches. Each
// non-null slot owns one reference. Most setters validate all arguments into local arrays and
// change the slots afterwards, so a refused call leaves the earlier bindings in place.
class ModelContext final : public ID3D11DeviceContext2, public ModelObject
{
public:
    explicit ModelContext(ModelDevice* device) : ModelObject("ID3D11DeviceContext", device) {}
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override;
    // Bindings die with the context. Without this, the views and buffers still bound would stay
    // counted as live and show up as leaks.
    void OnFinalRelease(ModelState& state) override { UnbindAllLocked(state); }

    void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depthView) override
    {
        Call call(*this, "OMSetRenderTargets");
        SetOutputs(call, count, views, depthView, false, 0, 0, nullptr);
    }
    void OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views,
                                                   ID3D11DepthStencilView* depthView, UINT firstUAV, UINT uavCount,
                                                   ID3D11UnorderedAccessView* const* uavs,
                                                   const UINT* initialCounts) override
    {
        Call call(*this, "OMSetRenderTargetsAndUnorderedAccessViews");
        (void)initialCounts;  // append counters belong to buffer views, which come with compute
        if (count == D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL)
        {
            ID3D11RenderTargetView* kept[kModelRTVSlots];
            for (int i = 0; i < kModelRTVSlots; ++i)
                kept[i] = m_RenderTargets[i];
            SetOutputs(call, kModelRTVSlots, kept, m_Depth, true, firstUAV, uavCount, uavs);
            return;
        }
        SetOutputs(call, count, views, depthView, true, firstUAV, uavCount, uavs);
    }
    void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depthView) override
    {
        Call call(*this, "OMGetRenderTargets");
        if (call.Usable())
        {
            if (count > kModelRTVSlots || (count > 0 && !views))
                call.Misuse(std::to_string(count) + " render targets");
            else
                for (UINT i = 0; i < count; ++i)
                {
                    // Each view is returned with a reference of its own, which the caller must
                    // release even if it only wanted to save and restore the targets.
                    AddRefLocked(m_RenderTargets[i]);
                    views[i] = m_RenderTargets[i];
                }
            if (depthView)
            {
                AddRefLocked(m_Depth);
                *depthView = m_Depth;
            }
        }
        call.Record(std::to_string(count), "");
    }

    // The stage setters differ only in the name they log and the stage number, which is the first
    // index of m_Inputs, m_Samplers and m_ConstantBuffers.
    void VSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views) override
    {
        SetShaderResources("VSSetShaderResources", 0, first, count, views);
    }
    void PSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views) override
    {
        SetShaderResources("PSSetShaderResources", 1, first, count, views);
    }
    void GSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views) override
    {
        SetShaderResources("GSSetShaderResources", 2, first, count, views);
    }
    void HSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views) override
    {
        SetShaderResources("HSSetShaderResources", 3, first, count, views);
    }
    void DSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views) override
    {
        SetShaderResources("DSSetShaderResources", 4, first, count, views);
    }
    void VSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers) override
    {
        SetSamplers("VSSetSamplers", 0, first, count, samplers);
    }
    void PSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers) override
    {
        SetSamplers("PSSetSamplers", 1, first, count, samplers);
    }
    void GSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers) override
    {
        SetSamplers("GSSetSamplers", 2, first, count, samplers);
    }
    void HSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers) override
    {
        SetSamplers("HSSetSamplers", 3, first, count, samplers);
    }
    void DSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers) override
    {
        SetSamplers("DSSetSamplers", 4, first, count, samplers);
    }
    void CSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers) override
    {
        SetSamplers("CSSetSamplers", 5, first, count, samplers);
    }
    void GenerateMips(ID3D11ShaderResourceView* view) override;
    void UpdateTexture(ModelTexture* texture, UINT subresource, const D3D11_BOX* box, const void* data, UINT rowPitch,
                       UINT depthPitch);
    void CopyTextureRegion(Call& call, ModelTexture* dst, UINT dstSub, UINT x, UINT y, UINT z, ModelTexture* src,
                           UINT srcSub, const D3D11_BOX* box);

    // What a stage sees at a slot (0 vertex, 1 pixel, 2 geometry, 3 hull, 4 domain, 5 compute), for tests.
    ModelSRV* BoundInput(int stage, UINT slot) const { return m_Inputs[stage][slot]; }
    ModelSamplerState* BoundSampler(int stage, UINT slot) const { return m_Samplers[stage][slot]; }

    void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override
    {
        Call call(*this, "RSSetViewports");
        std::string args = std::to_string(count);
        // Viewports are only recorded, the first one with its numbers; nothing is stored, as no
        // rasterizer uses them. Null viewports or a count of 0 leave just the count in the record.
        if (call.Usable() && count > 0 && viewports)
        {
            char text[96];
            std::snprintf(text, sizeof(text), ", (%g, %g, %g, %g)", viewports[0].TopLeftX, viewports[0].TopLeftY,
                          viewports[0].Width, viewports[0].Height);
            args += text;
        }
        call.Record(args, "");
    }

    void ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) override;
    void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, uint8_t stencil) override;
    void ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                            UINT sourceSubresource, DXGI_FORMAT format) override;
    void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void Unmap(ID3D11Resource* resource, UINT subresource) override;
    void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                               ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box) override;

    void IASetInputLayout(ID3D11InputLayout* layout) override;
    void IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                            const UINT* offsets) override;
    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
    void SOSetTargets(UINT count, ID3D11Buffer* const* targets, const UINT* offsets) override;
    void Draw(UINT vertexCount, UINT firstVertex) override;
    void DrawIndexed(UINT indexCount, UINT firstIndex, int baseVertex) override;
    void DrawInstanced(UINT vertexCountPerInstance, UINT instanceCount, UINT firstVertex, UINT firstInstance) override;

    // The compute stage (below ModelContext).
    void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void CSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views) override;
    void CSSetUnorderedAccessViews(UINT first, UINT count, ID3D11UnorderedAccessView* const* views,
                                   const UINT* initialCounts) override;
    void CSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        SetConstantBuffers("CSSetConstantBuffers", 5, first, count, buffers);
    }
    void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) override;
    void DrawInstancedIndirect(ID3D11Buffer* arguments, UINT offset) override;
    void CopyStructureCount(ID3D11Buffer* destination, UINT offset, ID3D11UnorderedAccessView* view) override;
    HRESULT UpdateTileMappings(ID3D11Resource* tiledResource, UINT regionCount,
                               const D3D11_TILED_RESOURCE_COORDINATE* regionStarts,
                               const D3D11_TILE_REGION_SIZE* regionSizes, ID3D11Buffer* tilePool, UINT rangeCount,
                               const UINT* rangeFlags, const UINT* poolStartOffsets, const UINT* rangeTileCounts,
                               UINT flags) override;
    void UpdateTiles(ID3D11Resource* destination, const D3D11_TILED_RESOURCE_COORDINATE* start,
                     const D3D11_TILE_REGION_SIZE* size, const void* source, UINT flags) override;
    HRESULT ResizeTilePool(ID3D11Buffer* tilePool, uint64_t newSizeInBytes) override;
// Body of the shader getters. The stored base pointer is cast back to the stage's own shader
// class, an empty slot gives null, and a shader that is found gets a reference for the caller. The
// class-instance count is always returned as 0, in line with the setters that refuse instances.
#define MODEL_GET_SHADER(Method, Interface, stage)                                                            \
    void Method(Interface** shader, ID3D11ClassInstance**, UINT* count) override                             \
    {                                                                                                         \
        Call call(*this, #Method);                                                                            \
        if (call.Usable() && call.Output(shader, "shader pointer"))                                           \
        {                                                                                                     \
            auto* model = dynamic_cast<ModelShader<Interface>*>(m_Shaders[stage]);                            \
            AddRefLocked(model);                                                                              \
            *shader = model;                                                                                  \
        }                                                                                                     \
        if (count)                                                                                            \
            *count = 0;                                                                                       \
        call.Record("", "");                                                                                  \
    }
    MODEL_GET_SHADER(VSGetShader, ID3D11VertexShader, 0)
    MODEL_GET_SHADER(PSGetShader, ID3D11PixelShader, 1)
    MODEL_GET_SHADER(GSGetShader, ID3D11GeometryShader, 2)
#undef MODEL_GET_SHADER
    void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) override
    {
        Call call(*this, "IAGetPrimitiveTopology");
        if (call.Usable() && call.Output(topology, "topology pointer"))
            *topology = m_Topology;
        call.Record("", "");
    }
    void VSGetConstantBuffers(UINT first, UINT count, ID3D11Buffer** buffers) override
    {
        Call call(*this, "VSGetConstantBuffers");
        const std::string args = std::to_string(first) + ", " + std::to_string(count);
        // The sum is made in 64 bits so that a huge first slot cannot wrap round and pass. Misuse
        // returns false, which ends the condition and skips the loop.
        if (call.Usable() && call.Output(buffers, "buffer pointers") &&
            (uint64_t(first) + count <= D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT ||
             call.Misuse("slots " + std::to_string(first) + " to " + std::to_string(uint64_t(first) + count))))
            for (UINT i = 0; i < count; ++i)
            {
                AddRefLocked(m_ConstantBuffers[0][first + i]);
                buffers[i] = m_ConstantBuffers[0][first + i];
            }
        call.Record(args, "");
    }
    void OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencilRef) override
    {
        Call call(*this, "OMGetDepthStencilState");
        if (call.Usable() && call.Output(state, "state pointer"))
        {
            // The state object comes with a reference for the caller; the stencil reference value
            // is optional and can be left out with a null pointer.
            AddRefLocked(m_DepthStencil);
            *state = m_DepthStencil;
            if (stencilRef)
                *stencilRef = m_StencilRef;
        }
        call.Record("", "");
    }

    // The views in the compute stage's unordered-access slots, for tests.
    ModelObject* BoundComputeOutput(UINT slot) const
    {
        // A slot is filled in one of the two arrays at most, because CSSetUnorderedAccessViews
        // sets both each time, one of them to null.
        return m_ComputeOutputs[slot] ? static_cast<ModelObject*>(m_ComputeOutputs[slot]) : m_ComputeTextureOutputs[slot];
    }

    void End(ID3D11Asynchronous* query) override
    {
        Call call(*this, "End");
        ModelQuery* model = query ? dynamic_cast<ModelQuery*>(query) : nullptr;
        if (call.Usable() && call.Argument(model, "query"))
        {
            // Starts a new round: ending the query again sets the number of unready answers back
            // to the adapter's value.
            model->ended = true;
            model->pollsLeft = model->desc.Query == D3D11_QUERY_EVENT ? call.state.adapter.eventQueryPolls : 0;
            call.Record(model->Name(), "");
            return;
        }
        call.Record("", "");
    }

    HRESULT GetData(ID3D11Asynchronous* query, void* data, UINT size, UINT flags) override
    {
        Call call(*this, "GetData");
        ModelQuery* model = query ? dynamic_cast<ModelQuery*>(query) : nullptr;
        if (!call.Usable() || !call.Argument(model, "query"))
            return call.Fail("");
        const std::string args = model->Name() + ", " + std::to_string(size) + ", " + std::to_string(flags);
        // A null data pointer is allowed and just asks whether the result is there; a buffer of no
        // size is a mistake and is reported.
        if (data && size == 0)
        {
            call.Misuse("a buffer of 0 bytes");
            return call.Fail(args);
        }
        if (!model->ended)
            return call.Result(args, S_FALSE);
        // With eventQueryPolls at 2, the first two calls after End return S_FALSE and the third
        // returns S_OK. A program that does not loop is thereby caught.
        if (model->pollsLeft > 0)
        {
            --model->pollsLeft;
            return call.Result(args, S_FALSE);
        }
        // The whole buffer is cleared first, so query kinds without a modelled result read as
        // zeros; an event then gets TRUE if there is room for it.
        if (data)
            std::memset(data, 0, size);
        if (data && model->desc.Query == D3D11_QUERY_EVENT && size >= sizeof(BOOL))
            *static_cast<BOOL*>(data) = TRUE;
        return call.Result(args, S_OK);
    }

    // Drops the same references as the context's last Release, through the same function. It is
    // also what a program needs before it resizes a swap chain whose buffer is still bound.
    void ClearState() override
    {
        Call call(*this, "ClearState");
        if (call.Usable())
            UnbindAllLocked(call.state);
        call.Record("", "");
    }

    void Flush() override
    {
        Call call(*this, "Flush");
        // Called for its report alone: there is nothing to flush, but a flush on a released
        // context or from a second thread is still noted.
        call.Usable();
        call.Record("", "");
    }

// Body of the shader setters. Null clears the slot. A shader made for another stage fails the
// dynamic_cast and is reported as foreign, and the old shader stays bound. The checks run in
// order, so a bad shader is reported before the class-instance count.
#define MODEL_SET_SHADER(Method, Interface, stage)                                                            \
    void Method(Interface* shader, ID3D11ClassInstance* const*, UINT count) override                         \
    {                                                                                                         \
        Call call(*this, #Method);                                                                            \
        auto* model = shader ? dynamic_cast<ModelShader<Interface>*>(shader) : nullptr;                       \
        const std::string args = model ? model->Name() : std::string("null");                                \
        if (call.Usable() && (!shader || call.Argument(model, "shader")) &&                                   \
            (count == 0 || call.Misuse("class instances are not modelled")))                                  \
            Rebind(call.state, m_Shaders[stage], static_cast<ModelShaderBase*>(model));                       \
        call.Record(args, "");                                                                                \
    }
    MODEL_SET_SHADER(VSSetShader, ID3D11VertexShader, 0)
    MODEL_SET_SHADER(PSSetShader, ID3D11PixelShader, 1)
    MODEL_SET_SHADER(GSSetShader, ID3D11GeometryShader, 2)
    MODEL_SET_SHADER(HSSetShader, ID3D11HullShader, 3)
    MODEL_SET_SHADER(DSSetShader, ID3D11DomainShader, 4)
#undef MODEL_SET_SHADER
    // The shader bound at stage (vertex, pixel, geometry, hull, domain), for tests.
    ModelShaderBase* BoundShader(int stage) const { return m_Shaders[stage]; }

    // The blend factor and the sample mask are put in the record and not stored; just the state
    // object is bound.
    void OMSetBlendState(ID3D11BlendState* state, const float blendFactor[4], UINT sampleMask) override
    {
        Call call(*this, "OMSetBlendState");
        auto* model = state ? dynamic_cast<ModelBlendState*>(state) : nullptr;
        const std::string args = (model ? model->Name() : std::string("null")) + ", " +
                                 (blendFactor ? "factor" : "null") + ", " + Hex(sampleMask);
        if (call.Usable() && (!state || call.Argument(model, "blend state")))
            Rebind(call.state, m_Blend, model);
        call.Record(args, "");
    }

    void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) override
    {
        Call call(*this, "OMSetDepthStencilState");
        auto* model = state ? dynamic_cast<ModelDepthStencilState*>(state) : nullptr;
        const std::string args = (model ? model->Name() : std::string("null")) + ", " + std::to_string(stencilRef);
        if (call.Usable() && (!state || call.Argument(model, "depth-stencil state")))
        {
            // State and reference value change together, and neither does if the object was
            // refused.
            Rebind(call.state, m_DepthStencil, model);
            m_StencilRef = stencilRef;
        }
        call.Record(args, "");
    }

    void RSSetState(ID3D11RasterizerState* state) override
    {
        Call call(*this, "RSSetState");
        auto* model = state ? dynamic_cast<ModelRasterizerState*>(state) : nullptr;
        const std::string args = model ? model->Name() : std::string("null");
        if (call.Usable() && (!state || call.Argument(model, "rasterizer state")))
            Rebind(call.state, m_Rasterizer, model);
        call.Record(args, "");
    }

    void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override
    {
        Call call(*this, "RSSetScissorRects");
        std::string args = std::to_string(count);
        if (call.Usable())
        {
            // The runtime's limit of 16 rectangles is tested before the array is read. The
            // rectangles are checked and logged but not kept, and an inverted one does not stop
            // the others from being looked at.
            if (count > 16 || (count > 0 && !rects))
                call.Misuse(std::to_string(count) + " scissor rectangles");
            else
                for (UINT i = 0; i < count; ++i)
                {
                    args += ", (" + std::to_string(rects[i].left) + ", " + std::to_string(rects[i].top) + ", " +
                            std::to_string(rects[i].right) + ", " + std::to_string(rects[i].bottom) + ")";
                    if (rects[i].right < rects[i].left || rects[i].bottom < rects[i].top)
                        call.Misuse("scissor rectangle " + std::to_string(i) + " is inverted");
                }
        }
        call.Record(args, "");
    }

    void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box, const void* data,
                           UINT rowPitch, UINT depthPitch) override
    {
        // Textures are passed on before a Call exists here, because UpdateTexture opens its own
        // and the lock cannot be taken twice. A null destination falls through and is reported
        // below.
        if (ModelTexture* texture = destination ? dynamic_cast<ModelTexture*>(destination) : nullptr)
            return UpdateTexture(texture, subresource, box, data, rowPitch, depthPitch);
        Call call(*this, "UpdateSubresource");
        auto* buffer = destination ? dynamic_cast<ModelBuffer*>(destination) : nullptr;
        const std::string args = (buffer ? buffer->Name() : std::string("?")) + ", " + std::to_string(subresource) +
                                 ", " + std::to_string(rowPitch) + ", " + std::to_string(depthPitch);
        if (!call.Usable() || !call.Argument(buffer, "buffer (only buffers are modelled here)"))
        {
            call.Record(args, "");
            return;
        }
        // The first rule that is broken is the one reported, and the copy happens only when none
        // is. A constant buffer has to be replaced as a whole, so a box is refused for it.
        if (subresource != 0 || !data)
            call.Misuse("subresource " + std::to_string(subresource) + (data ? "" : " with no data"));
        else if (buffer->mapped)
            call.Misuse(buffer->Name() + " is used while mapped (a map left open)");
        else if (buffer->desc.Usage != D3D11_USAGE_DEFAULT)
            call.Misuse(buffer->Name() + " is not of default usage");
        else if (box && (buffer->desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER))
            call.Misuse("a box into constant buffer " + buffer->Name());
        else if (box && (box->left > box->right || box->right > buffer->desc.ByteWidth))
            call.Misuse("box outside " + buffer->Name());
        else
        {
            // The source begins with the first byte of the box, not of the buffer: a box from 64
            // to 96 copies the first 32 bytes of data to offset 64. An empty box copies nothing.
            const UINT from = box ? box->left : 0;
            const UINT to = box ? box->right : buffer->desc.ByteWidth;
            std::memcpy(buffer->bytes.data() + from, data, to - from);
        }
        call.Record(args, "");
    }

    void VSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        SetConstantBuffers("VSSetConstantBuffers", 0, first, count, buffers);
    }
    void PSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        SetConstantBuffers("PSSetConstantBuffers", 1, first, count, buffers);
    }
    void GSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        SetConstantBuffers("GSSetConstantBuffers", 2, first, count, buffers);
    }
    void HSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        SetConstantBuffers("HSSetConstantBuffers", 3, first, count, buffers);
    }
    void DSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        SetConstantBuffers("DSSetConstantBuffers", 4, first, count, buffers);
    }

    // The buffer at a stage's slot (0 vertex … 4 domain, 5 compute), for tests.
    ModelBuffer* BoundConstantBuffer(int stage, UINT slot) const { return m_ConstantBuffers[stage][slot]; }

    // What is bound, for tests.
    ModelBlendState* BoundBlend() const { return m_Blend; }
    ModelDepthStencilState* BoundDepthStencil() const { return m_DepthStencil; }
    ModelRasterizerState* BoundRasterizer() const { return m_Rasterizer; }
    UINT BoundStencilRef() const { return m_StencilRef; }

private:
    // Checks a draw against what is bound; the vertices it reads are
    // [firstVertex, firstVertex + vertexCount) or, for an indexed draw, the
    // indices' values plus baseVertex. False (with the error) when it may not run.
    bool ValidateDraw(Call& call, bool indexed, UINT count, UINT first, int baseVertex, UINT instances);
    bool CheckBufferNotMapped(Call& call, const ModelBuffer* buffer, const char* what);

    // Shared by all stages, compute included. Works in two passes, so one bad buffer in the list
    // leaves all slots as they were.
    void SetConstantBuffers(const char* name, int stage, UINT first, UINT count, ID3D11Buffer* const* buffers)
    {
        Call call(*this, name);
        std::string args = std::to_string(first) + ", " + std::to_string(count);
        if (!call.Usable())
        {
            call.Record(args, "");
            return;
        }
        // The second comparison catches a sum that wrapped: first 0xFFFFFFFF with count 2 adds up
        // to 1, which is in range but smaller than first.
        if (first + count > D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT || first + count < first ||
            (count > 0 && !buffers))
        {
            call.Misuse("slots " + std::to_string(first) + " to " + std::to_string(first + count));
            call.Record(args, "");
            return;
        }
        // Starts as all null, so a null entry in the caller's list needs no more work and unbinds
        // its slot in the second pass.
        ModelBuffer* chosen[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
        for (UINT i = 0; i < count; ++i)
        {
            if (!buffers[i])
            {
                args += ", null";
                continue;
            }
            // A foreign object gives null here, and Argument then reports it.
            chosen[i] = dynamic_cast<ModelBuffer*>(buffers[i]);
            if (!call.Argument(chosen[i], "constant buffer"))
            {
                call.Record(args, "");
                return;
            }
            if (!(chosen[i]->desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER))
            {
                call.Misuse(chosen[i]->Name() + " was not made to be a constant buffer");
                call.Record(args, "");
                return;
            }
            args += ", " + chosen[i]->Name();
        }
        // Nothing can fail any more, so the slots may change.
        for (UINT i = 0; i < count; ++i)
            Rebind(call.state, m_ConstantBuffers[stage][first + i], chosen[i]);
        call.Record(args, "");
    }

    // Compares whole textures, not subresources: a texture whose mip 1 is a target counts as an
    // output even when only mip 0 is read. Binding code uses it to keep a texture from being read
    // and written at once.
    bool IsOutput(const ModelTexture* resource) const
    {
        for (const ModelRTV* view : m_RenderTargets)
            if (view && view->resource == resource)
                return true;
        for (const ModelUAV* view : m_OutputUAVs)
            if (view && view->resource == resource)
                return true;
        return m_Depth && m_Depth->resource == resource;
    }
    // Binds render targets, a depth view and (withUAVs) random-write views
    // from slot firstUAV; a resource read by any stage is taken out of its
    // inputs, as the runtime does, and reported as the debug layer does.
    void SetOutputs(Call& call, UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depthView,
                    bool withUAVs, UINT firstUAV, UINT uavCount, ID3D11UnorderedAccessView* const* uavs)
    {
        std::string args = std::to_string(count);
        if (!call.Usable())
        {
            call.Record(args, "");
            return;
        }
        // Must come before the loop that fills newViews, which has room for just kModelRTVSlots
        // entries.
        if (count > kModelRTVSlots || (count > 0 && !views))
        {
            call.Misuse(std::to_string(count) + " render targets");
            call.Record(args, "");
            return;
        }
        const bool keepUAVs = !withUAVs || uavCount == D3D11_KEEP_UNORDERED_ACCESS_VIEWS;
        if (!keepUAVs && (firstUAV < count || firstUAV + uavCount > D3D11_PS_CS_UAV_REGISTER_COUNT ||
                          (uavCount > 0 && !uavs)))
        {
            call.Misuse("random-write views " + std::to_string(firstUAV) + " + " + std::to_string(uavCount) +
                        " overlap the " + std::to_string(count) + " render targets or leave the 8 slots");
            call.Record(args, "");
            return;
        }
        // The new views are gathered in local arrays until every one has been checked. Until the
        // swap below, an early return leaves the old outputs bound.
        ModelRTV* newViews[kModelRTVSlots] = {};
        UINT width = 0, height = 0, samples = 0;
        for (UINT i = 0; i < count; ++i)
        {
            if (!views[i])
                continue;
            newViews[i] = dynamic_cast<ModelRTV*>(views[i]);
            if (!call.Argument(newViews[i], "render-target view"))
            {
                call.Record(args, "");
                return;
            }
            args += ", " + newViews[i]->Name();
            const ModelTexture& texture = *newViews[i]->resource;
            const UINT w = texture.MipWidth(newViews[i]->mip), h = texture.MipHeight(newViews[i]->mip);
            // The first target sets the size and sample count for all; samples doubles as the sign
            // that there was one, since a texture has at least one sample. Sizes are those of the
            // viewed mip: a 512 wide texture at mip 1 matches a 256 wide one at mip 0.
            if (samples && (w != width || h != height || texture.desc.SampleDesc.Count != samples))
            {
                call.Misuse("render targets of different sizes or sample counts");
                call.Record(args, "");
                return;
            }
            width = w, height = h, samples = texture.desc.SampleDesc.Count;
        }
        // The depth view is optional. A pointer that is not the model's gives null here and is
        // told apart from "none" by depthView itself.
        ModelDSV* newDepth = depthView ? dynamic_cast<ModelDSV*>(depthView) : nullptr;
        if (depthView && !call.Argument(newDepth, "depth-stencil view"))
        {
            call.Record(args, "");
            return;
        }
        if (newDepth)
            args += ", " + newDepth->Name();
        // A slot holds a texture's random-write view or a buffer's.
        ModelUAV* newUAVs[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
        ModelBufferUAV* newBufferUAVs[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
        if (!keepUAVs)
            for (UINT i = 0; i < uavCount; ++i)
            {
                if (!uavs[i])
                    continue;
                // At most one of the two arrays is set for a slot. The buffer cast is tried first,
                // and only when it fails is the view taken for a texture's.
                newBufferUAVs[firstUAV + i] = dynamic_cast<ModelBufferUAV*>(uavs[i]);
                newUAVs[firstUAV + i] = newBufferUAVs[firstUAV + i] ? nullptr : dynamic_cast<ModelUAV*>(uavs[i]);
                ModelObject* view = newBufferUAVs[firstUAV + i] ? static_cast<ModelObject*>(newBufferUAVs[firstUAV + i])
                                                                : newUAVs[firstUAV + i];
                if (!call.Argument(view, "unordered-access view"))
                {
                    call.Record(args, "");
                    return;
                }
                args += ", u" + std::to_string(firstUAV + i) + " " + view->Name();
            }
        // New references are taken before old ones are dropped. A view that is in both sets and
        // held by nothing else would otherwise reach zero in between and be treated as released.
        for (ModelRTV* view : newViews)
            AddRefLocked(view);
        AddRefLocked(newDepth);
        for (ModelRTV*& view : m_RenderTargets)
        {
            ReleaseLocked(call.state, view);
            view = nullptr;
        }
        ReleaseLocked(call.state, m_Depth);
        std::copy(std::begin(newViews), std::end(newViews), m_RenderTargets);
        m_Depth = newDepth;
        if (!keepUAVs)
            for (UINT i = 0; i < D3D11_PS_CS_UAV_REGISTER_COUNT; ++i)
            {
                Rebind(call.state, m_OutputUAVs[i], newUAVs[i]);
                Rebind(call.state, m_OutputBufferUAVs[i], newBufferUAVs[i]);
            }
        // Has to follow the swap, since IsOutput looks at the members just set. It visits the
        // inputs of every stage; an input that reads one of the new outputs is reported, released
        // and left empty.
        for (auto& stage : m_Inputs)
            for (ModelSRV*& input : stage)
                if (input && IsOutput(input->resource))
                {
                    call.Misuse(input->resource->Name() + " is bound as a shader input and a render target at once");
                    ReleaseLocked(call.state, input);
                    input = nullptr;
                }
        call.Record(args, "");
    }
    void SetShaderResources(const char* name, int stage, UINT first, UINT count,
                            ID3D11ShaderResourceView* const* views)
    {
        Call call(*this, name);
        std::string args = std::to_string(first) + ", " + std::to_string(count);
        // Pointer arrays are read only after the slots are known to be in range. The second
        // message test is repeated inside because the condition also covers failures that Usable
        // has reported itself.
        if (!call.Usable() || first + count > kModelSRVSlots || first + count < first || (count > 0 && !views))
        {
            if (first + count > kModelSRVSlots || first + count < first)
                call.Misuse("slots " + std::to_string(first) + " to " + std::to_string(first + count) + " out of range");
            call.Record(args, "");
            return;
        }
        // Handles one slot at a time, unlike SetConstantBuffers: a refused view leaves its slot
        // empty, and the other slots are still set.
        for (UINT i = 0; i < count; ++i)
        {
            ModelSRV* view = views[i] ? dynamic_cast<ModelSRV*>(views[i]) : nullptr;
            if (views[i] && !call.Argument(view, "shader-resource view"))
                view = nullptr;
            // The outputs win. A texture that is bound for writing is not accepted as an input, so
            // the slot becomes null; the program has to unbind the target first.
            if (view && IsOutput(view->resource))
            {
                call.Misuse(view->resource->Name() + " is bound as a shader input and a render target at once");
                view = nullptr;
            }
            if (view)
                args += ", " + view->Name();
            // The new view is counted before the old one is released, which matters when both are
            // the same object.
            AddRefLocked(view);
            ReleaseLocked(call.state, m_Inputs[stage][first + i]);
            m_Inputs[stage][first + i] = view;
        }
        call.Record(args, "");
    }
    void SetSamplers(const char* name, int stage, UINT first, UINT count, ID3D11SamplerState* const* samplers)
    {
        Call call(*this, name);
        std::string args = std::to_string(first) + ", " + std::to_string(count);
        if (!call.Usable() || first + count > D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT || first + count < first ||
            (count > 0 && !samplers))
        {
            if (first + count > D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT || first + count < first)
                call.Misuse("slots " + std::to_string(first) + " to " + std::to_string(first + count) + " out of range");
            call.Record(args, "");
            return;
        }
        // As with the shader inputs, each slot is decided alone, and a refused sampler empties its
        // slot rather than keeping the old one.
        for (UINT i = 0; i < count; ++i)
        {
            ModelSamplerState* sampler = samplers[i] ? dynamic_cast<ModelSamplerState*>(samplers[i]) : nullptr;
            if (samplers[i] && !call.Argument(sampler, "sampler state"))
                sampler = nullptr;
            args += ", " + (sampler ? sampler->Name() : std::string("null"));
            Rebind(call.state, m_Samplers[stage][first + i], sampler);
        }
        call.Record(args, "");
    }
    // Returns the context to its initial state and drops every reference it holds. A new binding
    // member has to be added here as well, or ClearState leaves it bound and the object is counted
    // as live after the context has gone.
    void UnbindAllLocked(ModelState& state)
    {
        for (ModelRTV*& view : m_RenderTargets)
        {
            ReleaseLocked(state, view);
            view = nullptr;
        }
        ReleaseLocked(state, m_Depth);
        m_Depth = nullptr;
        // The null pointers are cast because Rebind deduces its type from both arguments, and a
        // bare nullptr would not match the slot's type.
        for (auto& stage : m_Inputs)
            for (ModelSRV*& view : stage)
                Rebind(state, view, static_cast<ModelSRV*>(nullptr));
        for (auto& stage : m_Samplers)
            for (ModelSamplerState*& sampler : stage)
                Rebind(state, sampler, static_cast<ModelSamplerState*>(nullptr));
        for (ModelBufferUAV*& view : m_OutputBufferUAVs)
            Rebind(state, view, static_cast<ModelBufferUAV*>(nullptr));
        for (ModelUAV*& view : m_OutputUAVs)
            Rebind(state, view, static_cast<ModelUAV*>(nullptr));
        Rebind(state, m_Blend, static_cast<ModelBlendState*>(nullptr));
        Rebind(state, m_DepthStencil, static_cast<ModelDepthStencilState*>(nullptr));
        Rebind(state, m_Rasterizer, static_cast<ModelRasterizerState*>(nullptr));
        for (ModelShaderBase*& shader : m_Shaders)
            Rebind(state, shader, static_cast<ModelShaderBase*>(nullptr));
        m_StencilRef = 0;
        for (auto& stage : m_ConstantBuffers)
            for (ModelBuffer*& buffer : stage)
                Rebind(state, buffer, static_cast<ModelBuffer*>(nullptr));
        Rebind(state, m_ComputeShader, static_cast<ModelShaderBase*>(nullptr));
        for (ModelBufferSRV*& view : m_ComputeInputs)
            Rebind(state, view, static_cast<ModelBufferSRV*>(nullptr));
        for (ModelBufferUAV*& view : m_ComputeOutputs)
            Rebind(state, view, static_cast<ModelBufferUAV*>(nullptr));
        for (ModelUAV*& view : m_ComputeTextureOutputs)
            Rebind(state, view, static_cast<ModelUAV*>(nullptr));
        for (ModelBuffer*& buffer : m_VertexBuffers)
            Rebind(state, buffer, static_cast<ModelBuffer*>(nullptr));
        // Strides and offsets are plain numbers, so they are reset beside the buffers they belong
        // to.
        std::fill(std::begin(m_Strides), std::end(m_Strides), 0u);
        std::fill(std::begin(m_Offsets), std::end(m_Offsets), 0u);
        Rebind(state, m_IndexBuffer, static_cast<ModelBuffer*>(nullptr));
        m_IndexFormat = DXGI_FORMAT_UNKNOWN;
        m_IndexOffset = 0;
        Rebind(state, m_Layout, static_cast<ModelInputLayout*>(nullptr));
        m_Topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
        Rebind(state, m_StreamOutput, static_cast<ModelBuffer*>(nullptr));
    }
    // The context holds a reference to each bound state, as the runtime does.
    template <class T>
    static void Rebind(ModelState& state, T*& slot, T* object)
    {
        // The order matters for rebinding the same object: if the slot held the last reference,
        // releasing first would run the object's final clean-up while it is still wanted.
        AddRefLocked(object);
        ReleaseLocked(state, slot);
        slot = object;
    }
    // Common entry check for operations on textures. It delivers the model object through out and
    // refuses null, buffers, released textures and ones with any open map. On failure the caller
    // must not use out.
    bool Resource(Call& call, ID3D11Resource* resource, const char* what, ModelTexture*& out)
    {
        out = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
        if (!call.Argument(out, what))
            return false;
        if (!out->mapped.empty())
            return call.Misuse(out->Name() + " is used while mapped (a map left open)");
        return true;
    }

    ModelRTV* m_RenderTargets[kModelRTVSlots] = {};
    ModelDSV* m_Depth = nullptr;
    // Texture views by stage and slot. Row 5 is the compute stage's textures; its buffer views are
    // held in m_ComputeInputs instead.
    ModelSRV* m_Inputs[6][kModelSRVSlots] = {};
    ModelSamplerState* m_Samplers[6][D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT] = {};
    // Random-write views set together with the render targets. Textures and buffers are in
    // separate arrays because their view classes differ; a slot uses one of the two.
    ModelUAV* m_OutputUAVs[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
    ModelBufferUAV* m_OutputBufferUAVs[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
    ModelBlendState* m_Blend = nullptr;
    ModelDepthStencilState* m_DepthStencil = nullptr;
    ModelRasterizerState* m_Rasterizer = nullptr;
    // Vertex, pixel, geometry, hull, domain, in that order. The compute shader has its own member,
    // so loops over the drawing stages do not meet it.
    ModelShaderBase* m_Shaders[5] = {};
    UINT m_StencilRef = 0;
    // The last index 5 is the compute stage: draws look at rows 0 to 4 for open maps, dispatches
    // at row 5.
    ModelBuffer* m_ConstantBuffers[6][D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
    ModelShaderBase* m_ComputeShader = nullptr;
    ModelBufferSRV* m_ComputeInputs[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
    ModelBufferUAV* m_ComputeOutputs[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
    ModelUAV* m_ComputeTextureOutputs[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
    ModelBuffer* m_VertexBuffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    // Parallel to m_VertexBuffers. An empty slot has 0 in both arrays.
    UINT m_Strides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    UINT m_Offsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    ModelBuffer* m_IndexBuffer = nullptr;
    // Unknown when no index buffer is bound. When one is, IASetIndexBuffer has made sure that it
    // is a 16-bit or 32-bit index format.
    DXGI_FORMAT m_IndexFormat = DXGI_FORMAT_UNKNOWN;
    UINT m_IndexOffset = 0;
    ModelInputLayout* m_Layout = nullptr;
    D3D11_PRIMITIVE_TOPOLOGY m_Topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ModelBuffer* m_StreamOutput = nullptr;
};

// The device creates every resource, view, state and shader after checking the description. A
// valid description with a null output pointer returns S_FALSE in most creation methods, as a pure
// check. Created objects keep a plain pointer back to the device; the device itself holds only its
// adapter.
class ModelDevice final : public ID3D11Device2, public IDXGIDevice, public ModelObject
{
public:
    ModelDevice(D3D_FEATURE_LEVEL level, UINT flags, ModelAdapter* adapter)
        : ModelObject("ID3D11Device", nullptr), level(level), flags(flags), adapter(adapter)
    {
        // Set in the body since the base is built first. With it the device's own methods go
        // through the same single-thread check as those of its children.
        device = this;
    }
    HRESULT QueryInterface(REFIID iid, void** out) override { return QueryLocked(*this, iid, out); }
    ULONG AddRef() override { return AddRefCall(*this); }
    ULONG Release() override { return ReleaseCall(*this); }
    HRESULT SetPrivateData(REFGUID key, UINT size, const void* data) override
    {
        return SetPrivateDataCall(*this, key, size, data);
    }
    void* Cast(REFIID iid) override
    {
        // The newer device interfaces depend on the adapter's settings, and the second also needs
        // the first. The DXGI side is reached through the other base, so each cast names its
        // interface.
        const D3D11ModelAdapter& model = State().adapter;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3D11Device))
            return static_cast<ID3D11Device*>(this);
        if (IsEqualGUID(iid, IID_ID3D11Device1) && model.hasDevice1)
            return static_cast<ID3D11Device1*>(this);
        if (IsEqualGUID(iid, IID_ID3D11Device2) && model.hasDevice1 && model.hasDevice2)
            return static_cast<ID3D11Device2*>(this);
        if (IsEqualGUID(iid, IID_IDXGIDevice) || IsEqualGUID(iid, IID_IDXGIObject))
            return static_cast<IDXGIDevice*>(this);
        return nullptr;
    }
    void OnFinalRelease(ModelState& state) override { ReleaseLocked(state, adapter); }

    HRESULT GetParent(REFIID iid, void** parent) override
    {
        Call call(*this, "GetParent");
        if (!call.Usable() || !call.Output(parent, "parent pointer"))
            return call.Fail("");
        *parent = adapter->Cast(iid);
        if (!*parent)
            return call.Result(Hex(iid.Data1), E_NOINTERFACE);
        // Taken on behalf of the caller, beside the reference that the device keeps for itself.
        ++adapter->refs;
        return call.Result(Hex(iid.Data1), S_OK);
    }
    HRESULT GetAdapter(IDXGIAdapter** out) override
    {
        Call call(*this, "GetAdapter");
        if (!call.Usable() || !call.Output(out, "adapter pointer"))
            return call.Fail("");
        ++adapter->refs;
        *out = adapter;
        return call.Result("", S_OK);
    }

    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                            ID3D11Texture2D** texture) override
    {
        Call call(*this, "CreateTexture2D");
        if (!call.Usable() || !call.Output(desc, "D3D11_TEXTURE2D_DESC"))
            return call.Fail("");
        const std::string args = std::to_string(desc->Width) + "x" + std::to_string(desc->Height) + ", format " +
                                 std::to_string(desc->Format) + ", " + std::to_string(desc->SampleDesc.Count) +
                                 " samples, array " + std::to_string(desc->ArraySize) + ", bind " + Hex(desc->BindFlags) +
                                 ", usage " + std::to_string(desc->Usage);
        // Everything below relies on this: the constructor looks up the format, divides by sizes
        // and allocates without checks of its own.
        if (!CheckTextureDesc(call, *desc))
            return call.Fail(args);
        if (!texture)
            return call.Result(args, S_FALSE);  // a validation-only call, as the runtime allows
        ModelTexture* model = MakeLocked<ModelTexture>(call.state, this, *desc);
        // One entry per subresource in the runtime's order, mips within slices. An entry without
        // memory is skipped and its level stays zero.
        if (initialData)
            for (UINT sub = 0; sub < model->SubresourceCount(); ++sub)
            {
                if (!initialData[sub].pSysMem)
                    continue;
                const UINT mip = sub % model->desc.MipLevels;
                const size_t row = model->RowPitch(mip);
                // Copied row by row, because the caller's pitch may be larger than the texture's
                // tightly packed one. Rows counts block rows for compressed formats.
                for (UINT y = 0; y < model->Rows(mip); ++y)
                    std::memcpy(model->Subresource(sub) + y * row,
                                static_cast<const uint8_t*>(initialData[sub].pSysMem) + size_t(y) * initialData[sub].SysMemPitch,
                                row);
            }
        *texture = model;
        return call.Result(args, S_OK);
    }

    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                            ID3D11Texture3D** texture) override
    {
        Call call(*this, "CreateTexture3D");
        if (!call.Usable() || !call.Output(desc, "D3D11_TEXTURE3D_DESC"))
            return call.Fail("");
        const std::string args = std::to_string(desc->Width) + "x" + std::to_string(desc->Height) + "x" +
                                 std::to_string(desc->Depth) + ", format " + std::to_string(desc->Format) + ", bind " +
                                 Hex(desc->BindFlags) + ", usage " + std::to_string(desc->Usage);
        // Expressed as a 2D description with one slice and one sample, so the shared checks and
        // the texture class can be reused; depth travels separately.
        const D3D11_TEXTURE2D_DESC flat{desc->Width, desc->Height, desc->MipLevels, 1, desc->Format, {1, 0},
                                        desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags};
        // Smaller than the limit for 2D textures of the same level, so it is tested here for all
        // three sides before the common checks.
        const UINT maxSize = level >= D3D_FEATURE_LEVEL_10_0 ? 2048 : 256;
        // The comma operator runs Misuse for its report and then returns the value of Fail. This
        // form recurs in methods that return an HRESULT, since Misuse itself gives a bool.
        if (desc->Depth == 0 || desc->Depth > maxSize || desc->Width > maxSize || desc->Height > maxSize)
            return call.Misuse("a 3D texture of " + std::to_string(desc->Width) + "x" + std::to_string(desc->Height) +
                               "x" + std::to_string(desc->Depth) + " outside 1 to " + std::to_string(maxSize) +
                               " at this feature level"),
                   call.Fail(args);
        if (desc->BindFlags & (D3D11_BIND_DEPTH_STENCIL))
            return call.Misuse("a 3D texture cannot be a depth-stencil"), call.Fail(args);
        if (desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE)
            return call.Misuse("a 3D texture cannot be a cube"), call.Fail(args);
        if (!CheckTextureDesc(call, flat))
            return call.Fail(args);
        if (!texture)
            return call.Result(args, S_FALSE);
        ModelTexture* model = MakeLocked<ModelTexture>(call.state, this, flat, desc->Depth);
        if (initialData)
            for (UINT mip = 0; mip < model->desc.MipLevels; ++mip)
            {
                if (!initialData[mip].pSysMem)
                    continue;
                const size_t row = model->RowPitch(mip);
                // Depth slices follow each other inside one mip level, each Rows times RowPitch
                // long, while the source may use its own slice and row pitches.
                for (UINT z = 0; z < model->MipDepth(mip); ++z)
                    for (UINT y = 0; y < model->Rows(mip); ++y)
                        std::memcpy(model->Subresource(mip) + (size_t(z) * model->Rows(mip) + y) * row,
                                    static_cast<const uint8_t*>(initialData[mip].pSysMem) +
                                        size_t(z) * initialData[mip].SysMemSlicePitch +
                                        size_t(y) * initialData[mip].SysMemPitch,
                                    row);
            }
        *texture = model;
        return call.Result(args, S_OK);
    }

    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override
    {
        Call call(*this, "CreateSamplerState");
        if (!call.Usable() || !call.Output(desc, "D3D11_SAMPLER_DESC"))
            return call.Fail("");
        char text[160];
        std::snprintf(text, sizeof(text), "filter %u, address %u %u %u, bias %g, anisotropy %u, comparison %u",
                      unsigned(desc->Filter), unsigned(desc->AddressU), unsigned(desc->AddressV),
                      unsigned(desc->AddressW), double(desc->MipLODBias), desc->MaxAnisotropy, desc->ComparisonFunc);
        const std::string args = text;
        // The address modes are numbered 1 to 5, so a description left at zero is caught.
        auto validAddress = [](UINT mode) { return mode >= 1 && mode <= 5; };
        // Faults are collected instead of stopping at the first, so one call reports all that is
        // wrong with the description.
        bool valid = true;
        if (!validAddress(desc->AddressU) || !validAddress(desc->AddressV) || !validAddress(desc->AddressW))
            valid = call.Misuse("address mode out of range");
        if (desc->MaxAnisotropy > 16)
            valid = call.Misuse("anisotropy " + std::to_string(desc->MaxAnisotropy) + " above 16");
        if (desc->Filter == D3D11_FILTER_ANISOTROPIC && level < D3D_FEATURE_LEVEL_10_0 && desc->MaxAnisotropy > 2)
            valid = call.Misuse("anisotropy above 2 below feature level 10.0");
        // The comparison function is looked at only for filters that compare; for the others any
        // value passes.
        if ((desc->Filter & 0x80) && !ValidComparison(desc->ComparisonFunc))
            valid = call.Misuse("comparison function " + std::to_string(desc->ComparisonFunc));
        // Written as a negation so that it is also true when either limit is not a number, as
        // every comparison with one is false.
        if (!(desc->MinLOD <= desc->MaxLOD) || std::isnan(desc->MipLODBias))
            valid = call.Misuse("level-of-detail range or bias is not a number or inverted");
        if (!valid)
            return call.Fail(args);
        if (!state)
            return call.Result(args, S_FALSE);
        *state = MakeLocked<ModelSamplerState>(call.state, "ID3D11SamplerState", this, *desc);
        return call.Result(args, S_OK);
    }

    HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                      ID3D11UnorderedAccessView** view) override
    {
        Call call(*this, "CreateUnorderedAccessView");
        // Buffers take a separate path with rules for elements and strides; only textures go on
        // below.
        if (ModelBuffer* buffer = resource ? dynamic_cast<ModelBuffer*>(resource) : nullptr)
            return call.Usable() ? MakeBufferView<ModelBufferUAV>(call, buffer, desc, view, "ID3D11UnorderedAccessView")
                                 : call.Fail("");
        ModelTexture* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
        if (!call.Usable() || !call.Argument(texture, "texture or buffer") ||
            !call.Output(view, "view pointer"))
            return call.Fail("");
        // Without a description the view covers the texture's first mip in the texture's own
        // format; all slices are meant by the WSize of 0xFFFFFFFF.
        D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
        if (desc)
            d = *desc;
        else
        {
            d.Format = texture->desc.Format;
            d.ViewDimension = texture->volume ? D3D11_UAV_DIMENSION_TEXTURE3D : D3D11_UAV_DIMENSION_TEXTURE2D;
            d.Texture3D.WSize = 0xFFFFFFFFu;
        }
        const std::string args = texture->Name() + ", format " + std::to_string(d.Format) + ", dimension " +
                                 std::to_string(d.ViewDimension);
        if (level < D3D_FEATURE_LEVEL_11_0)
            return call.Misuse("texture random-write views need feature level 11.0"), call.Fail(args);
        if (!CheckView(call, *texture, D3D11_BIND_UNORDERED_ACCESS, d.Format, false))
            return call.Fail(args);
        // The dimension has to agree with the kind of texture in both directions: a 3D view of a
        // 2D texture is refused like its opposite.
        const bool volumeView = d.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE3D;
        if ((d.ViewDimension != D3D11_UAV_DIMENSION_TEXTURE2D && !volumeView) || volumeView != texture->volume)
            return call.Misuse("view dimension " + std::to_string(d.ViewDimension) + " of " + texture->Name()),
                   call.Fail(args);
        const UINT mip = volumeView ? d.Texture3D.MipSlice : d.Texture2D.MipSlice;
        if (mip >= texture->desc.MipLevels)
            return call.Misuse("mip " + std::to_string(mip) + " of " + texture->Name() + " does not exist"),
                   call.Fail(args);
        // Evaluated after the mip is known to exist. The sum is 64 bits wide, so a large first
        // slice cannot wrap into range; 0xFFFFFFFF means up to the last slice and is not added.
        if (volumeView && d.Texture3D.WSize != 0xFFFFFFFFu &&
            uint64_t(d.Texture3D.FirstWSlice) + d.Texture3D.WSize > texture->MipDepth(mip))
            return call.Misuse("slices outside " + texture->Name()), call.Fail(args);
        // Counted just before the view is made, when no check can fail any more, so a refused view
        // does not leak a reference on the texture.
        ++texture->refs;
        ModelUAV* model = MakeLocked<ModelUAV>(call.state, "ID3D11UnorderedAccessView", this, texture, d);
        model->mip = mip;
        *view = model;
        return call.Result(args, S_OK);
    }

    HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                   ID3D11RenderTargetView** view) override
    {
        Call call(*this, "CreateRenderTargetView");
        ModelTexture* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
        if (!call.Usable() || !call.Argument(texture, "resource") || !call.Output(view, "view pointer"))
            return call.Fail("");
        D3D11_RENDER_TARGET_VIEW_DESC d{};
        // The default view takes the resource's format, so it fails in CheckView for a typeless
        // texture: there the program must give a description.
        if (desc)
            d = *desc;
        else
        {
            d.Format = texture->desc.Format;
            d.ViewDimension = texture->desc.SampleDesc.Count > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
        }
        const std::string args = texture->Name() + ", format " + std::to_string(d.Format) + ", dimension " +
                                 std::to_string(d.ViewDimension);
        UINT slice = 0, mip = 0;
        if (!CheckView(call, *texture, D3D11_BIND_RENDER_TARGET, d.Format, false))
            return call.Fail(args);
        // Each case translates its part of the description into the common check, which also
        // delivers the slice and mip that the view will keep.
        bool placed;
        switch (d.ViewDimension)
        {
        case D3D11_RTV_DIMENSION_TEXTURE2D:
        case D3D11_RTV_DIMENSION_TEXTURE2DMS:
            placed = CheckDimension(call, *texture, d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMS, false,
                                    d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMS ? 0 : d.Texture2D.MipSlice, 0,
                                    1, slice, mip);
            break;
        case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
            placed = CheckDimension(call, *texture, false, true, d.Texture2DArray.MipSlice,
                                    d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize, slice, mip);
            break;
        case D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY:
            placed = CheckDimension(call, *texture, true, true, 0, d.Texture2DArray.FirstArraySlice,
                                    d.Texture2DArray.ArraySize, slice, mip);
            break;
        case D3D11_RTV_DIMENSION_TEXTURE3D:
            // The mip is checked first, so MipDepth is only asked for a level that exists. Slices
            // are counted in that level: a texture 32 deep has 8 at mip 2.
            placed = CheckVolumeView(call, *texture, d.Texture3D.MipSlice, 1) &&
                     (d.Texture3D.WSize == 0xFFFFFFFFu ||
                      uint64_t(d.Texture3D.FirstWSlice) + d.Texture3D.WSize <= texture->MipDepth(d.Texture3D.MipSlice) ||
                      call.Misuse("slices outside " + texture->Name()));
            mip = d.Texture3D.MipSlice;
            break;
        default: placed = call.Misuse("view dimension " + std::to_string(d.ViewDimension));
        }
        if (!placed)
            return call.Fail(args);
        ++texture->refs;
        ModelRTV* model = MakeLocked<ModelRTV>(call.state, "ID3D11RenderTargetView", this, texture, d);
        model->slice = slice;
        model->mip = mip;
        *view = model;
        return call.Result(args, S_OK);
    }

    HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                   ID3D11DepthStencilView** view) override
    {
        Call call(*this, "CreateDepthStencilView");
        ModelTexture* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
        if (!call.Usable() || !call.Argument(texture, "resource") || !call.Output(view, "view pointer"))
            return call.Fail("");
        D3D11_DEPTH_STENCIL_VIEW_DESC d{};
        if (desc)
            d = *desc;
        else
        {
            d.Format = texture->desc.Format;
            d.ViewDimension = texture->desc.SampleDesc.Count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
        }
        const std::string args = texture->Name() + ", format " + std::to_string(d.Format);
        UINT slice = 0, mip = 0;
        // Asks for a depth format, in contrast to the other views: a R24G8_TYPELESS texture is
        // accepted as D24_UNORM_S8_UINT and refused as its colour counterpart.
        if (!CheckView(call, *texture, D3D11_BIND_DEPTH_STENCIL, d.Format, true) || texture->volume ||
            !CheckDimension(call, *texture, d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DMS, false,
                            d.Texture2D.MipSlice, 0, 1, slice, mip))
            return call.Fail(args);
        ++texture->refs;
        ModelDSV* model = MakeLocked<ModelDSV>(call.state, "ID3D11DepthStencilView", this, texture, d);
        model->mip = mip;
        *view = model;
        return call.Result(args, S_OK);
    }

    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view) override
    {
        Call call(*this, "CreateShaderResourceView");
        // Decided by what the resource is, not by the description's dimension; a mismatch between
        // the two is found in MakeBufferView.
        if (ModelBuffer* buffer = resource ? dynamic_cast<ModelBuffer*>(resource) : nullptr)
            return MakeBufferView<ModelBufferSRV>(call, buffer, desc, view, "ID3D11ShaderResourceView");
        ModelTexture* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
        if (!call.Usable() || !call.Argument(texture, "resource") || !call.Output(view, "view pointer"))
            return call.Fail("");
        D3D11_SHADER_RESOURCE_VIEW_DESC d{};
        if (desc)
            d = *desc;
        else
        {
            d.Format = texture->desc.Format;
            d.ViewDimension = texture->desc.SampleDesc.Count > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
            // The default view covers the full chain, from mip 0 to the last.
            d.Texture2D.MipLevels = texture->desc.MipLevels;
        }
        const std::string args = texture->Name() + ", format " + std::to_string(d.Format) + ", dimension " +
                                 std::to_string(d.ViewDimension);
        UINT slice = 0, mip = 0;
        if (!CheckView(call, *texture, D3D11_BIND_SHADER_RESOURCE, d.Format, false))
            return call.Fail(args);
        bool placed;
        // Placing a view and checking its mip range are two steps: the first needs the most
        // detailed mip to exist, the second that the range ends inside the chain.
        switch (d.ViewDimension)
        {
        case D3D11_SRV_DIMENSION_TEXTURE2D:
            placed = CheckDimension(call, *texture, false, false, d.Texture2D.MostDetailedMip, 0, 1, slice, mip) &&
                     CheckMipRange(call, *texture, d.Texture2D.MostDetailedMip, d.Texture2D.MipLevels);
            break;
        case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
            placed = CheckDimension(call, *texture, false, true, d.Texture2DArray.MostDetailedMip,
                                    d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize, slice, mip) &&
                     CheckMipRange(call, *texture, d.Texture2DArray.MostDetailedMip, d.Texture2DArray.MipLevels);
            break;
        case D3D11_SRV_DIMENSION_TEXTURE2DMS:
            placed = CheckDimension(call, *texture, true, false, 0, 0, 1, slice, mip);
            break;
        case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
            placed = CheckDimension(call, *texture, true, true, 0, d.Texture2DArray.FirstArraySlice,
                                    d.Texture2DArray.ArraySize, slice, mip);
            break;
        case D3D11_SRV_DIMENSION_TEXTURECUBE:
            placed = (texture->IsCube() || call.Misuse("a cube view of " + texture->Name() + ", which is no cube")) &&
                     CheckDimension(call, *texture, false, false, d.TextureCube.MostDetailedMip, 0, 1, slice, mip) &&
                     CheckMipRange(call, *texture, d.TextureCube.MostDetailedMip, d.TextureCube.MipLevels);
            break;
        case D3D11_SRV_DIMENSION_TEXTURE3D:
            placed = CheckVolumeView(call, *texture, d.Texture3D.MostDetailedMip, d.Texture3D.MipLevels);
            mip = d.Texture3D.MostDetailedMip;
            break;
        default: placed = call.Misuse("view dimension " + std::to_string(d.ViewDimension));
        }
        if (!placed)
            return call.Fail(args);
        // Tested at the end, when the view is otherwise in order, so that the message is about the
        // feature level and not hidden by another fault.
        if (level < D3D_FEATURE_LEVEL_10_0 && texture->desc.SampleDesc.Count > 1)
        {
            call.Misuse("a multisampled resource cannot be read by shaders below feature level 10.0");
            return call.Fail(args);
        }
        ++texture->refs;
        ModelSRV* model = MakeLocked<ModelSRV>(call.state, "ID3D11ShaderResourceView", this, texture, d);
        model->slice = slice;
        model->mip = mip;
        *view = model;
        return call.Result(args, S_OK);
    }

    HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) override
    {
        Call call(*this, "CreateQuery");
        if (!call.Usable() || !call.Output(desc, "D3D11_QUERY_DESC") || !call.Output(query, "query pointer"))
            return call.Fail("");
        const std::string args = std::to_string(desc->Query);
        // Timestamp queries are accepted as objects, but GetData fills them with zeros; no time is
        // measured.
        const bool timestamp = desc->Query == D3D11_QUERY_TIMESTAMP || desc->Query == D3D11_QUERY_TIMESTAMP_DISJOINT;
        if (desc->Query != D3D11_QUERY_EVENT && !timestamp)
        {
            call.Misuse("query type " + std::to_string(desc->Query) + " is not modelled");
            return call.Fail(args);
        }
        // A missing ability of the simulated adapter, not a mistake of the program: it fails with
        // E_FAIL and records no error, so the program's fallback can be tested.
        if (timestamp && !call.state.adapter.timestampQueries)
        {
            *query = nullptr;
            return call.Result(args, E_FAIL);
        }
        *query = MakeLocked<ModelQuery>(call.state, this, *desc);
        return call.Result(args, S_OK);
    }

    HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) override
    {
        Call call(*this, "CheckFormatSupport");
        const std::string args = std::to_string(format);
        if (!call.Usable() || !call.Output(support, "support pointer"))
            return call.Fail(args);
        // An unknown format is an answer, not a misuse: the bits are cleared and the call fails.
        const FormatInfo* info = FindFormat(format);
        if (!info)
        {
            *support = 0;
            return call.Result(args, E_FAIL);
        }
        // Depth formats add just the depth bit, and typeless formats add nothing to the texture
        // bit, since both need a typed colour view for the rest.
        UINT bits = D3D11_FORMAT_SUPPORT_TEXTURE2D;
        if (info->depth)
            bits |= D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
        else if (!info->typeless)
            bits |= D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
                    (call.state.adapter.sampleCounts.empty() ? 0u : D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET);
        *support = bits;
        return call.Result(args, S_OK);
    }

    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* qualityLevels) override
    {
        // One quality level or none. The only valid quality is therefore 0, which is what
        // CheckTextureDesc demands.
        Call call(*this, "CheckMultisampleQualityLevels");
        const std::string args = std::to_string(format) + ", " + std::to_string(samples);
        if (!call.Usable() || !call.Output(qualityLevels, "quality-level pointer"))
            return call.Fail(args);
        *qualityLevels = FindFormat(format) && SampleCountSupported(call.state, samples) ? 1 : 0;
        return call.Result(args, S_OK);
    }

    HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override
    {
        Call call(*this, "CheckFeatureSupport");
        const std::string args = std::to_string(feature) + ", " + std::to_string(size);
        if (!call.Usable() || !call.Output(data, "feature data"))
            return call.Fail(args);
        const D3D11ModelAdapter& model = call.state.adapter;
        // The size of the structure is compared before it is written, so a caller with a smaller
        // structure is not overrun.
        if (feature == D3D11_FEATURE_D3D11_OPTIONS && size == sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS))
        {
            auto* options = static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS*>(data);
            std::memset(options, 0, sizeof(*options));
            options->OutputMergerLogicOp = model.logicOps && level >= D3D_FEATURE_LEVEL_10_0;
            return call.Result(args, S_OK);
        }
        if (feature == D3D11_FEATURE_D3D11_OPTIONS1 && size == sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS1))
        {
            auto* options = static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS1*>(data);
            std::memset(options, 0, sizeof(*options));
            // The tier is tied to feature level 11.0: a device made at 10.1 reports no tiled
            // resources even on an adapter that has them. TiledTier applies the same rule at
            // creation.
            options->TiledResourcesTier = level >= D3D_FEATURE_LEVEL_11_0 ? model.tiledResourcesTier
                                                                          : D3D11_TILED_RESOURCES_NOT_SUPPORTED;
            return call.Result(args, S_OK);
        }
        // A known feature with the wrong size is reported. A feature the model does not know
        // simply fails, as it would on an older runtime.
        if (feature == D3D11_FEATURE_D3D11_OPTIONS || feature == D3D11_FEATURE_D3D11_OPTIONS1)
            call.Misuse("data of " + std::to_string(size) + " bytes for feature " + std::to_string(feature));
        return call.Fail(args);
    }

    D3D_FEATURE_LEVEL GetFeatureLevel() override
    {
        Call call(*this, "GetFeatureLevel");
        call.Usable();
        call.Record("", "= " + Hex(level));
        return level;
    }

    UINT GetCreationFlags() override
    {
        Call call(*this, "GetCreationFlags");
        call.Usable();
        call.Record("", "= " + Hex(flags));
        return flags;
    }

    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                         ID3D11Buffer** buffer) override
    {
        Call call(*this, "CreateBuffer");
        if (!call.Usable() || !call.Output(desc, "D3D11_BUFFER_DESC"))
            return call.Fail("");
        const std::string args = std::to_string(desc->ByteWidth) + ", " + std::to_string(desc->Usage) + ", " +
                                 Hex(desc->BindFlags);
        // Tile pools have neither bind flags nor CPU access, which the rules below would refuse,
        // so they branch off first.
        if (desc->MiscFlags & D3D11_RESOURCE_MISC_TILE_POOL)
            return CreateTilePool(call, *desc, args, initialData, buffer);
        bool valid = true;
        const UINT geometryFlags = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_STREAM_OUTPUT |
                                   D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
        // Constant buffers stand apart: no second bind flag, a size in multiples of 16 and a cap
        // of 65536 bytes. A size of 100 is refused, 112 is accepted.
        if (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER)
        {
            if (desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER)
                valid = call.Misuse("a constant buffer cannot take other bind flags (" + Hex(desc->BindFlags) + ")");
            else if (desc->ByteWidth == 0 || desc->ByteWidth % 16 != 0 || desc->ByteWidth > 65536)
                valid = call.Misuse("constant buffer of " + std::to_string(desc->ByteWidth) +
                                    " bytes (a multiple of 16, at most 65536)");
        }
        else if (desc->BindFlags & ~geometryFlags)
            valid = call.Misuse("bind flags " + Hex(desc->BindFlags) +
                                " are not modelled (constant, vertex, index, stream-output, shader-resource and "
                                "unordered-access buffers)");
        else if (desc->ByteWidth == 0)
            valid = call.Misuse("a buffer of 0 bytes");
        // Tested apart from the bind flags, so one description can produce an error from each
        // group. A buffer that is never bound must be a staging buffer, and a staging buffer
        // cannot be bound.
        if (desc->Usage > D3D11_USAGE_STAGING)
            valid = call.Misuse("usage " + std::to_string(desc->Usage));
        else if (desc->Usage == D3D11_USAGE_STAGING && desc->BindFlags != 0)
            valid = call.Misuse("a staging buffer with bind flags " + Hex(desc->BindFlags));
        else if (desc->Usage != D3D11_USAGE_STAGING && desc->BindFlags == 0)
            valid = call.Misuse("a buffer without bind flags that is not a staging buffer");
        if (desc->Usage == D3D11_USAGE_DYNAMIC && desc->CPUAccessFlags != D3D11_CPU_ACCESS_WRITE)
            valid = call.Misuse("a dynamic buffer takes CPU write access only");
        if ((desc->Usage == D3D11_USAGE_DEFAULT || desc->Usage == D3D11_USAGE_IMMUTABLE) && desc->CPUAccessFlags != 0)
            valid = call.Misuse("CPU access to a buffer of usage " + std::to_string(desc->Usage));
        if (desc->Usage == D3D11_USAGE_STAGING && desc->CPUAccessFlags == 0)
            valid = call.Misuse("a staging buffer without CPU access");
        if (desc->Usage == D3D11_USAGE_DYNAMIC && (desc->BindFlags & D3D11_BIND_STREAM_OUTPUT))
            valid = call.Misuse("a dynamic buffer as stream-output target");
        if (desc->Usage == D3D11_USAGE_IMMUTABLE && !initialData)
            valid = call.Misuse("an immutable buffer without initial data");
        // Rules for structured, raw and indirect-argument buffers are kept outside; an empty
        // string means that the description passes.
        const std::string computeFault = CheckComputeBufferDesc(*desc, level);
        if (!computeFault.empty())
            valid = call.Misuse(computeFault);
        if (!valid)
            return call.Fail(args);
        // A failure that a test asks for, placed after the checks so that description errors are
        // still found. It hits only vertex and index buffers and looks like a lack of memory to
        // the program.
        if (call.state.faults.failGeometryBuffers &&
            (desc->BindFlags & (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER)))
            return call.Fail(args, E_OUTOFMEMORY);
        if (!buffer)
            return call.Result(args, S_FALSE);
        // Past this point the size is known to be nonzero and the memory exists; initial data must
        // hold ByteWidth bytes.
        ModelBuffer* model = MakeLocked<ModelBuffer>(call.state, this, *desc);
        if (initialData && initialData->pSysMem)
            std::memcpy(model->bytes.data(), initialData->pSysMem, desc->ByteWidth);
        *buffer = model;
        return call.Result(args, S_OK);
    }

    // A tile pool: default usage, no binding, whole 64 KB tiles.
    HRESULT CreateTilePool(Call& call, const D3D11_BUFFER_DESC& desc, const std::string& args,
                           const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Buffer** buffer)
    {
        // The rules exclude each other, so only the first broken one is reported. The size has to
        // be whole tiles because tile numbers are turned into byte offsets by multiplication: tile
        // 3 begins at 196608.
        bool valid = true;
        if (TiledTier() == D3D11_TILED_RESOURCES_NOT_SUPPORTED)
            valid = call.Misuse("a tile pool on a device without tiled resources");
        else if (desc.Usage != D3D11_USAGE_DEFAULT || desc.CPUAccessFlags != 0 || desc.BindFlags != 0 ||
                 desc.MiscFlags != D3D11_RESOURCE_MISC_TILE_POOL)
            valid = call.Misuse("a tile pool has default usage and no bind, CPU-access or other misc flags");
        else if (desc.ByteWidth == 0 || desc.ByteWidth % D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES != 0)
            valid = call.Misuse("a tile pool of " + std::to_string(desc.ByteWidth) + " bytes (whole 64 KB tiles)");
        else if (initialData)
            valid = call.Misuse("a tile pool takes no initial data");
        if (!valid)
            return call.Fail(args);
        if (!buffer)
            return call.Result(args, S_FALSE);
        *buffer = MakeLocked<ModelBuffer>(call.state, this, desc);
        return call.Result(args, S_OK);
    }

    void GetResourceTiling(ID3D11Resource* resource, UINT* tileCount, D3D11_PACKED_MIP_DESC* packedMips,
                           D3D11_TILE_SHAPE* standardTileShape, UINT* subresourceTilingCount, UINT firstSubresource,
                           D3D11_SUBRESOURCE_TILING* tilings) override
    {
        Call call(*this, "GetResourceTiling");
        auto* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
        const std::string args = (texture ? texture->Name() : std::string("?")) + ", " + std::to_string(firstSubresource);
        // Recorded first, as the several exits below then need no record of their own.
        call.Record(args, "");
        if (!call.Usable() || !call.Argument(texture, "texture"))
            return;
        if (!texture->IsTiled())
        {
            call.Misuse(texture->Name() + " is not a tiled resource");
            return;
        }
        // Each output is optional and skipped when null. The total includes the packed tiles.
        if (tileCount)
            *tileCount = UINT(texture->tileMap.size());
        if (packedMips)
            *packedMips = {uint8_t(texture->standardMips), uint8_t(texture->desc.MipLevels - texture->standardMips),
                           texture->packedTiles, texture->packedFirstTile};
        if (standardTileShape)
            *standardTileShape = {texture->tileWidth, texture->tileHeight, 1};
        if (!subresourceTilingCount)
            return;
        // The count is both input and output: the room in the array on entry, the entries written
        // on return. For the 11-level texture of 1024x1024 with 4-byte texels, starting at 3 with
        // room for 4 gives level 3 as 1x1 at tile 84 and then three packed entries.
        UINT written = 0;
        for (UINT sub = firstSubresource; tilings && sub < texture->desc.MipLevels && written < *subresourceTilingCount;
             ++sub, ++written)
        {
            // Packed levels have no tiling of their own, as the runtime reports them.
            if (sub < texture->standardMips)
                tilings[written] = {texture->mipTilesWide[sub], uint16_t(texture->mipTilesHigh[sub]), 1,
                                    texture->mipFirstTile[sub]};
            else
                tilings[written] = {0, 0, 0, 0xFFFFFFFFu};
        }
        *subresourceTilingCount = written;
    }

    HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override
    {
        Call call(*this, "CreateBlendState");
        if (!call.Usable() || !call.Output(desc, "D3D11_BLEND_DESC"))
            return call.Fail("");
        // Widened to the newer description so that both creation methods share one check and one
        // class. The logic-operation fields stay zero, which means off.
        D3D11_BLEND_DESC1 desc1{};
        desc1.AlphaToCoverageEnable = desc->AlphaToCoverageEnable;
        desc1.IndependentBlendEnable = desc->IndependentBlendEnable;
        for (int i = 0; i < 8; ++i)
        {
            const D3D11_RENDER_TARGET_BLEND_DESC& from = desc->RenderTarget[i];
            D3D11_RENDER_TARGET_BLEND_DESC1& to = desc1.RenderTarget[i];
            to.BlendEnable = from.BlendEnable;
            to.SrcBlend = from.SrcBlend;
            to.DestBlend = from.DestBlend;
            to.BlendOp = from.BlendOp;
            to.SrcBlendAlpha = from.SrcBlendAlpha;
            to.DestBlendAlpha = from.DestBlendAlpha;
            to.BlendOpAlpha = from.BlendOpAlpha;
            to.RenderTargetWriteMask = from.RenderTargetWriteMask;
        }
        return MakeBlendState(call, desc1, reinterpret_cast<void**>(state));
    }

    HRESULT CreateBlendState1(const D3D11_BLEND_DESC1* desc, ID3D11BlendState1** state) override
    {
        Call call(*this, "CreateBlendState1");
        if (!call.Usable() || !call.Output(desc, "D3D11_BLEND_DESC1"))
            return call.Fail("");
        // The last argument selects which interface pointer is stored; the caller's pointer has
        // been reduced to void** and cannot tell.
        return MakeBlendState(call, *desc, reinterpret_cast<void**>(state), true);
    }

    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) override
    {
        Call call(*this, "CreateDepthStencilState");
        if (!call.Usable() || !call.Output(desc, "D3D11_DEPTH_STENCIL_DESC"))
            return call.Fail("");
        // The whole description, so that a record shows whether two objects differ.
        auto face = [](const D3D11_DEPTH_STENCILOP_DESC& ops) {
            return std::to_string(ops.StencilFunc) + " " + std::to_string(ops.StencilPassOp) + " " +
                   std::to_string(ops.StencilFailOp) + " " + std::to_string(ops.StencilDepthFailOp);
        };
        const std::string args = std::to_string(desc->DepthEnable) + ", " + std::to_string(desc->DepthWriteMask) +
                                 ", " + std::to_string(desc->DepthFunc) + ", " + std::to_string(desc->StencilEnable) +
                                 "; masks " + std::to_string(desc->StencilReadMask) + " " +
                                 std::to_string(desc->StencilWriteMask) + ", front " + face(desc->FrontFace) +
                                 ", back " + face(desc->BackFace);
        bool valid = true;
        if (desc->DepthWriteMask > 1)
            valid = call.Misuse("depth write mask " + std::to_string(desc->DepthWriteMask));
        // The depth function counts only when the depth test is on, so a zeroed description that
        // switches depth off is valid.
        if (desc->DepthEnable && !ValidComparison(desc->DepthFunc))
            valid = call.Misuse("depth function " + std::to_string(desc->DepthFunc));
        // Both faces are checked, and each can give its own error. With the stencil off, their
        // values are ignored.
        for (const D3D11_DEPTH_STENCILOP_DESC* face : {&desc->FrontFace, &desc->BackFace})
            if (desc->StencilEnable &&
                (!ValidComparison(face->StencilFunc) || !ValidStencilOp(face->StencilFailOp) ||
                 !ValidStencilOp(face->StencilDepthFailOp) || !ValidStencilOp(face->StencilPassOp)))
                valid = call.Misuse(std::string(face == &desc->FrontFace ? "front" : "back") +
                                    " stencil face out of range");
        if (!valid)
            return call.Fail(args);
        if (!state)
            return call.Result(args, S_FALSE);
        *state = MakeLocked<ModelDepthStencilState>(call.state, "ID3D11DepthStencilState", this, *desc);
        return call.Result(args, S_OK);
    }

    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override
    {
        Call call(*this, "CreateRasterizerState");
        if (!call.Usable() || !call.Output(desc, "D3D11_RASTERIZER_DESC"))
            return call.Fail("");
        const std::string args = std::to_string(desc->FillMode) + ", " + std::to_string(desc->CullMode) + ", " +
                                 std::to_string(desc->FrontCounterClockwise) + ", " +
                                 std::to_string(desc->DepthBias) + ", " + std::to_string(desc->ScissorEnable) +
                                 "; slope " + std::to_string(desc->SlopeScaledDepthBias) + ", clamp " +
                                 std::to_string(desc->DepthBiasClamp) + ", clip " +
                                 std::to_string(desc->DepthClipEnable) + ", multisample " +
                                 std::to_string(desc->MultisampleEnable);
        bool valid = true;
        if (desc->FillMode != 2 && desc->FillMode != 3)
            valid = call.Misuse("fill mode " + std::to_string(desc->FillMode));
        if (desc->CullMode < 1 || desc->CullMode > 3)
            valid = call.Misuse("cull mode " + std::to_string(desc->CullMode));
        // A value that is not a number differs from itself, which these comparisons use to find
        // one.
        if (!(desc->SlopeScaledDepthBias == desc->SlopeScaledDepthBias) || !(desc->DepthBiasClamp == desc->DepthBiasClamp))
            valid = call.Misuse("depth bias is not a number");
        if (!valid)
            return call.Fail(args);
        if (!state)
            return call.Result(args, S_FALSE);
        *state = MakeLocked<ModelRasterizerState>(call.state, "ID3D11RasterizerState", this, *desc);
        return call.Result(args, S_OK);
    }

// Generates a creation method per stage. The interface name doubles as the object's kind in
// records, and the program type makes the bytecode reader refuse a shader of another stage.
#define MODEL_CREATE_SHADER(Method, Interface, type)                                                          \
    HRESULT Method(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage, Interface** shader) override \
    {                                                                                                         \
        Call call(*this, #Method);                                                                            \
        if (!call.Usable())                                                                                   \
            return call.Fail("");                                                                             \
        return MakeShader<Interface>(call, #Interface, type, bytecode, length, linkage, shader);              \
    }
    MODEL_CREATE_SHADER(CreateVertexShader, ID3D11VertexShader, kD3D11ProgramVertex)
    MODEL_CREATE_SHADER(CreatePixelShader, ID3D11PixelShader, kD3D11ProgramPixel)
    MODEL_CREATE_SHADER(CreateGeometryShader, ID3D11GeometryShader, kD3D11ProgramGeometry)
    MODEL_CREATE_SHADER(CreateHullShader, ID3D11HullShader, kD3D11ProgramHull)
    MODEL_CREATE_SHADER(CreateDomainShader, ID3D11DomainShader, kD3D11ProgramDomain)
    MODEL_CREATE_SHADER(CreateComputeShader, ID3D11ComputeShader, kD3D11ProgramCompute)
#undef MODEL_CREATE_SHADER

    HRESULT CreateGeometryShaderWithStreamOutput(const void* bytecode, SIZE_T length,
                                                 const D3D11_SO_DECLARATION_ENTRY* entries, UINT entryCount,
                                                 const UINT* strides, UINT strideCount, UINT rasterizedStream,
                                                 ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader) override
    {
        Call call(*this, "CreateGeometryShaderWithStreamOutput");
        const std::string args = std::to_string(length) + " bytes, " + std::to_string(entryCount) + " entries";
        if (!call.Usable())
            return call.Fail(args);
        if (linkage)
            return call.Misuse("class linkage is not modelled"), call.Fail(args);
        // A vertex shader's outputs go to the stream output through a pass-through geometry stage.
        D3D11ShaderListing listing;
        // The bytecode is tried as a geometry shader first. If it is not one, a vertex shader is
        // accepted in its place, and the earlier fault is cleared; if it is neither, the message
        // from the first attempt is reported.
        std::string fault = D3D11ReadShader(bytecode, length, kD3D11ProgramGeometry, level, listing);
        if (!fault.empty())
        {
            D3D11ShaderListing vertex;
            if (D3D11ReadShader(bytecode, length, kD3D11ProgramVertex, level, vertex).empty())
            {
                listing = vertex;
                fault.clear();
            }
        }
        if (!fault.empty())
            return call.Misuse("shader bytecode: " + fault), call.Fail(args);
        // Checked against the outputs of whichever shader was read, since those are what the
        // entries can refer to.
        fault = CheckStreamOutputDeclaration(listing, entries, entryCount, strides, strideCount, rasterizedStream, level);
        if (!fault.empty())
            return call.Misuse("stream-output declaration: " + fault), call.Fail(args);
        if (!shader)
            return call.Result(args, S_FALSE);
        auto* model = MakeLocked<ModelShader<ID3D11GeometryShader>>(call.state, "ID3D11GeometryShader", this, listing);
        // Marks the shader as one that writes a stream. A stride above zero is what makes
        // ValidateDraw measure the draw against the stream-output target.
        model->streamOutputStride = strides[0];
        *shader = model;
        return call.Result(args + ", stride " + std::to_string(strides[0]), S_OK);
    }

    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                              SIZE_T length, ID3D11InputLayout** layout) override
    {
        Call call(*this, "CreateInputLayout");
        if (!call.Usable())
            return call.Fail("");
        const std::string args = std::to_string(count) + " elements, " + std::to_string(length) + " bytes";
        // Refused outright, as the loop below would read the array; later faults are collected so
        // that all of them are reported.
        if (count > 32)
            call.Misuse(std::to_string(count) + " elements, the runtime takes at most 32");
        else if (count > 0 && !elements)
            call.Misuse("null elements");
        if (count > 32 || (count > 0 && !elements))
            return call.Fail(args);
        bool valid = true;
        std::vector<ModelInputElement> kept;
        // Running end of the data in each input slot, needed to place appended elements.
        UINT slotEnds[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
        for (UINT i = 0; i < count; ++i)
        {
            const D3D11_INPUT_ELEMENT_DESC& element = elements[i];
            const std::string which = "element " + std::to_string(i) + ": ";
            // Without a name there is nothing to compare or report, so the element is left out of
            // kept. The layout is still refused at the end.
            if (!element.SemanticName || !element.SemanticName[0])
            {
                valid = call.Misuse(which + "no semantic name");
                continue;
            }
            const std::string name = element.SemanticName;
            if (VertexFormatComponents(element.Format) == 0)
                valid = call.Misuse(which + "\"" + name + "\" has format " + std::to_string(element.Format) +
                                    ", not a vertex format");
            if (element.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)
                valid = call.Misuse(which + "input slot " + std::to_string(element.InputSlot));
            if (element.AlignedByteOffset != D3D11_APPEND_ALIGNED_ELEMENT && element.AlignedByteOffset % 4 != 0)
                valid = call.Misuse(which + "offset " + std::to_string(element.AlignedByteOffset) +
                                    " is not a multiple of 4");
            if (element.InputSlotClass > D3D11_INPUT_PER_INSTANCE_DATA ||
                (element.InputSlotClass == D3D11_INPUT_PER_VERTEX_DATA && element.InstanceDataStepRate != 0))
                valid = call.Misuse(which + "per-vertex data with an instance step rate");
            // Only the elements before this one are in kept, so a duplicate is reported once, at
            // its second appearance. Names match without case, so "Position" 0 and "POSITION" 0
            // collide.
            for (const ModelInputElement& earlier : kept)
                if (SameSemantic(earlier.name, name) && earlier.semanticIndex == element.SemanticIndex)
                    valid = call.Misuse(which + "\"" + name + "\" " + std::to_string(element.SemanticIndex) +
                                        " appears twice");
            // Appended elements follow the previous one of their slot.
            UINT offset = element.AlignedByteOffset;
            if (element.InputSlot < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)
            {
                // Three-float position and a four-byte colour, both appended to slot 0: the first
                // gets offset 0 and moves the end to 12, the second gets 12 and moves it to 16.
                if (offset == D3D11_APPEND_ALIGNED_ELEMENT)
                    offset = slotEnds[element.InputSlot];
                // Follows an explicit offset too, so an appended element comes after the previous
                // one in the list and not after the furthest one.
                slotEnds[element.InputSlot] = offset + VertexElementBytes(element.Format);
            }
            kept.push_back({name, element.SemanticIndex, element.Format, element.InputSlot, offset});
        }
        // The signature is read without asking for a particular stage. An unreadable container is
        // reported together with the element faults found above.
        D3D11ShaderListing listing;
        const std::string fault = D3D11ReadShaderContainer(bytecode, length, listing);
        if (!fault.empty())
            valid = call.Misuse("shader bytecode: " + fault);
        else if (!listing.hasInputSignature)
            valid = call.Misuse("shader bytecode has no input signature");
        else
            for (const D3D11ShaderSignatureElement& input : listing.inputs)
            {
                // The rule is that every input the shader reads needs an element; extra elements
                // that the shader does not read are accepted.
                if (input.systemValue != 0)
                    continue;  // made by the input assembler itself
                const ModelInputElement* feeding = nullptr;
                // The listing's component type 3 goes with formats that are not integers; any
                // other type needs one of the integer formats.
                for (const ModelInputElement& element : kept)
                    if (SameSemantic(element.name, input.name) && element.semanticIndex == input.semanticIndex)
                        feeding = &element;
                if (!feeding)
                    valid = call.Misuse("the shader's input \"" + input.name + "\" " +
                                        std::to_string(input.semanticIndex) + " has no element");
                else if (VertexFormatIsInteger(feeding->format) != (input.componentType != 3))
                    valid = call.Misuse("\"" + input.name + "\" " + std::to_string(input.semanticIndex) +
                                        ": format " + std::to_string(feeding->format) +
                                        " does not match the shader's component type " +
                                        std::to_string(input.componentType));
            }
        if (!valid)
            return call.Fail(args);
        if (!layout)
            return call.Result(args, S_FALSE);
        *layout = MakeLocked<ModelInputLayout>(call.state, this, std::move(kept), listing.inputs);
        return call.Result(args, S_OK);
    }

    void GetImmediateContext(ID3D11DeviceContext** out) override
    {
        Call call(*this, "GetImmediateContext");
        if (call.Usable() && call.Output(out, "context pointer"))
        {
            ++context->refs;
            *out = context;
        }
        call.Record("", "");
    }

    D3D_FEATURE_LEVEL level;
    UINT flags;
    ModelAdapter* adapter;
    // Set right after the device is created. It is a plain pointer, so the device does not keep
    // its context referenced.
    ModelContext* context = nullptr;
    // Written under the model's lock but read by a thread that failed to get it, so it has to be
    // atomic.
    std::atomic<bool> inCall{false};

private:
    // View is named by the caller and decides between the two kinds; the rest is deduced. Both
    // descriptions are reduced to first element, count, a raw flag and the view flags, and then
    // checked by one function.
    template <class View, class Desc, class Interface>
    HRESULT MakeBufferView(Call& call, ModelBuffer* buffer, const Desc* desc, Interface** out, const char* kind)
    {
        if (!call.Output(out, "view pointer"))
            return call.Fail(buffer->Name());
        if (!desc)
            return call.Misuse("a buffer view without a description"), call.Fail(buffer->Name());
        std::string args = buffer->Name() + ", format " + std::to_string(desc->Format) + ", dimension " +
                           std::to_string(desc->ViewDimension);
        UINT first = 0, count = 0, uavFlags = 0;
        bool raw = false;
        // Chosen at compile time because the two description types have different members; the
        // branch for the other type would not compile.
        if constexpr (std::is_same_v<Desc, D3D11_UNORDERED_ACCESS_VIEW_DESC>)
        {
            if (desc->ViewDimension != D3D11_UAV_DIMENSION_BUFFER)
                return call.Misuse("an unordered-access view of a buffer of dimension " +
                                   std::to_string(desc->ViewDimension)),
                       call.Fail(args);
            first = desc->Buffer.FirstElement;
            count = desc->Buffer.NumElements;
            uavFlags = desc->Buffer.Flags;
            raw = uavFlags & D3D11_BUFFER_UAV_FLAG_RAW;
        }
        else
        {
            if (desc->ViewDimension == D3D11_SRV_DIMENSION_BUFFEREX)
            {
                // The extended form exists for raw views, so its only permitted flag is the raw
                // one. The plain form below has no flags.
                first = desc->BufferEx.FirstElement;
                count = desc->BufferEx.NumElements;
                if (desc->BufferEx.Flags & ~D3D11_BUFFEREX_SRV_FLAG_RAW)
                    return call.Misuse("view flags " + Hex(desc->BufferEx.Flags)), call.Fail(args);
                raw = desc->BufferEx.Flags & D3D11_BUFFEREX_SRV_FLAG_RAW;
            }
            else if (desc->ViewDimension == D3D11_SRV_DIMENSION_BUFFER)
            {
                first = desc->Buffer.FirstElement;
                count = desc->Buffer.NumElements;
            }
            else
                return call.Misuse("a shader-resource view of a buffer of dimension " +
                                   std::to_string(desc->ViewDimension)),
                       call.Fail(args);
        }
        args += ", " + std::to_string(first) + " + " + std::to_string(count) + (raw ? ", raw" : "");
        // Answers with the fault as text, empty when the view fits the buffer.
        const std::string fault = CheckBufferView(buffer->desc, std::is_same_v<View, ModelBufferUAV>, desc->Format,
                                                  first, count, raw, uavFlags);
        if (!fault.empty())
            return call.Misuse(fault), call.Fail(args);
        // Comes after the last check; the view releases it in OnFinalRelease.
        ++buffer->refs;
        View* model = MakeLocked<View>(call.state, kind, this, buffer, *desc);
        // uavFlags is still 0 for a shader-resource view, which therefore has no counter.
        model->hasCounter = uavFlags & (D3D11_BUFFER_UAV_FLAG_APPEND | D3D11_BUFFER_UAV_FLAG_COUNTER);
        *out = model;
        return call.Result(args, S_OK);
    }

    // Common end of the shader creation methods. Class linkage is refused before the bytecode is
    // read, and the reader gets the device's level, so it can refuse a shader that the level does
    // not support.
    template <class Interface>
    HRESULT MakeShader(Call& call, const char* kind, int type, const void* bytecode, SIZE_T length,
                       ID3D11ClassLinkage* linkage, Interface** shader)
    {
        const std::string args = std::to_string(length) + " bytes";
        if (linkage)
            return call.Misuse("class linkage is not modelled"), call.Fail(args);
        D3D11ShaderListing listing;
        const std::string fault = D3D11ReadShader(bytecode, length, type, level, listing);
        if (!fault.empty())
            return call.Misuse("shader bytecode: " + fault), call.Fail(args);
        if (!shader)
            return call.Result(args, S_FALSE);
        *shader = MakeLocked<ModelShader<Interface>>(call.state, kind, this, listing);
        return call.Result(args, S_OK);
    }
    // Zero is the answer for formats that cannot feed a vertex element, and it is that zero that
    // CreateInputLayout tests.
    static int VertexFormatComponents(DXGI_FORMAT format)
    {
        switch (format)
        {
        case DXGI_FORMAT_R32_FLOAT:
        case DXGI_FORMAT_R32_SINT: return 1;
        case DXGI_FORMAT_R32G32_FLOAT:
        case DXGI_FORMAT_R32G32_SINT:
        case DXGI_FORMAT_R16G16_FLOAT: return 2;
        case DXGI_FORMAT_R32G32B32_FLOAT: return 3;
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
        case DXGI_FORMAT_R32G32B32A32_SINT:
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM: return 4;
        default: return 0;
        }
    }
    // The signed integer formats among the accepted ones. Normalized formats are not included, as
    // shaders read them as floats.
    static bool VertexFormatIsInteger(DXGI_FORMAT format)
    {
        return format == DXGI_FORMAT_R32_SINT || format == DXGI_FORMAT_R32G32_SINT ||
               format == DXGI_FORMAT_R32G32B32A32_SINT;
    }
    static bool ValidComparison(UINT func) { return func >= 1 && func <= 8; }
    static bool ValidStencilOp(UINT op) { return op >= 1 && op <= 8; }
    // Factors are numbered 1 to 17 with 12 and 13 unassigned, so a range test alone would let two
    // invalid values through.
    static bool ValidBlend(UINT blend) { return blend >= 1 && blend <= 17 && blend != 12 && blend != 13; }
    // Colour factors have no meaning for alpha.
    static bool ValidAlphaBlend(UINT blend)
    {
        return ValidBlend(blend) && blend != 3 && blend != 4 && blend != 9 && blend != 10 && blend != 16 && blend != 17;
    }
    static bool ValidBlendOp(UINT op) { return op >= 1 && op <= 5; }

    // Checks the description for both blend interfaces. The record shows target 0 in full, which
    // tells most state objects apart; logic fields appear only for the newer call.
    HRESULT MakeBlendState(Call& call, const D3D11_BLEND_DESC1& desc, void** state, bool newer = false)
    {
        const D3D11_RENDER_TARGET_BLEND_DESC1& first = desc.RenderTarget[0];
        const std::string args = std::to_string(first.BlendEnable) + ", " + std::to_string(first.SrcBlend) + ", " +
                                 std::to_string(first.DestBlend) + ", " + std::to_string(first.BlendOp) +
                                 (newer ? ", logic " + std::to_string(first.LogicOpEnable) + " " +
                                              std::to_string(first.LogicOp)
                                        : std::string()) +
                                 "; alpha " + std::to_string(first.SrcBlendAlpha) + " " +
                                 std::to_string(first.DestBlendAlpha) + " " + std::to_string(first.BlendOpAlpha) +
                                 ", write " + std::to_string(first.RenderTargetWriteMask) + ", coverage " +
                                 std::to_string(desc.AlphaToCoverageEnable);
        bool valid = true;
        // With independent blending off, only the first target counts, and rubbish in the other
        // seven is not reported.
        const int targets = desc.IndependentBlendEnable ? 8 : 1;
        for (int i = 0; i < targets; ++i)
        {
            const D3D11_RENDER_TARGET_BLEND_DESC1& target = desc.RenderTarget[i];
            const std::string which = "render target " + std::to_string(i) + ": ";
            // Factors and operations are examined only where blending is on, so a zeroed target is
            // valid. The alpha side uses the stricter test.
            if (target.BlendEnable &&
                (!ValidBlend(target.SrcBlend) || !ValidBlend(target.DestBlend) || !ValidBlendOp(target.BlendOp) ||
                 !ValidAlphaBlend(target.SrcBlendAlpha) || !ValidAlphaBlend(target.DestBlendAlpha) ||
                 !ValidBlendOp(target.BlendOpAlpha)))
                valid = call.Misuse(which + "blend factor or operation out of range");
            if (target.RenderTargetWriteMask > 15)
                valid = call.Misuse(which + "write mask " + std::to_string(target.RenderTargetWriteMask));
            // Four separate conditions that can each add an error: the device must offer it,
            // blending must be off, the operation must be in range, and it works on all targets
            // alike.
            if (target.LogicOpEnable)
            {
                D3D11_FEATURE_DATA_D3D11_OPTIONS options{};
                options.OutputMergerLogicOp = call.state.adapter.logicOps && level >= D3D_FEATURE_LEVEL_10_0;
                if (!options.OutputMergerLogicOp)
                    valid = call.Misuse(which + "logic operation the device does not offer");
                if (target.BlendEnable)
                    valid = call.Misuse(which + "logic operation and blending both enabled");
                if (target.LogicOp > 15)
                    valid = call.Misuse(which + "logic operation " + std::to_string(target.LogicOp));
                if (i > 0 || desc.IndependentBlendEnable)
                    valid = call.Misuse(which + "logic operation with independent blend");
            }
        }
        if (!valid)
            return call.Fail(args);
        if (!state)
            return call.Result(args, S_FALSE);
        ModelBlendState* model = MakeLocked<ModelBlendState>(call.state, this, desc);
        // The void pointer receives exactly the interface type that the caller's variable has;
        // storing another base's address would be wrong under multiple inheritance.
        if (newer)
            *state = static_cast<ID3D11BlendState1*>(model);
        else
            *state = static_cast<ID3D11BlendState*>(model);
        return call.Result(args, S_OK);
    }

    // Reads the state without locking, as it is used from inside calls that hold the lock.
    D3D11_TILED_RESOURCES_TIER TiledTier() const
    {
        return level >= D3D_FEATURE_LEVEL_11_0 ? State().adapter.tiledResourcesTier : D3D11_TILED_RESOURCES_NOT_SUPPORTED;
    }
    // Additional rules for tiled textures, run before the general ones. It returns false with the
    // error recorded, so the caller only has to pass the failure on.
    bool CheckTiledTextureDesc(Call& call, const D3D11_TEXTURE2D_DESC& desc)
    {
        if (TiledTier() == D3D11_TILED_RESOURCES_NOT_SUPPORTED)
            return call.Misuse("a tiled resource on a device without tiled resources");
        if (desc.Usage != D3D11_USAGE_DEFAULT || desc.CPUAccessFlags != 0)
            return call.Misuse("a tiled resource has default usage and no CPU access");
        if (desc.SampleDesc.Count != 1 || (desc.MiscFlags & (D3D11_RESOURCE_MISC_TEXTURECUBE |
                                                            D3D11_RESOURCE_MISC_GENERATE_MIPS |
                                                            D3D11_RESOURCE_MISC_GDI_COMPATIBLE)))
            return call.Misuse("a tiled texture has one sample and no cube, mip-generation or GDI flag");
        if (desc.BindFlags & D3D11_BIND_DEPTH_STENCIL)
            return call.Misuse("a tiled texture of tier 1 cannot be a depth-stencil");
        return true;
    }
    bool CheckTextureDesc(Call& call, const D3D11_TEXTURE2D_DESC& desc)
    {
        // Looked up first because most rules below read the table entry.
        const FormatInfo* info = FindFormat(desc.Format);
        if (!info)
            return call.Misuse("format " + std::to_string(desc.Format) + " is not modelled");
        if (desc.MiscFlags & D3D11_RESOURCE_MISC_TILE_POOL)
            return call.Misuse("only a buffer can be a tile pool");
        if ((desc.MiscFlags & D3D11_RESOURCE_MISC_TILED) && !CheckTiledTextureDesc(call, desc))
            return false;
        // The limit is per side and depends on the level: 4096 is accepted at 9.3 and refused at
        // 9.1.
        const UINT maxSize = MaxTextureSize(level);
        if (desc.Width == 0 || desc.Height == 0 || desc.Width > maxSize || desc.Height > maxSize)
            return call.Misuse("size " + std::to_string(desc.Width) + "x" + std::to_string(desc.Height) +
                               " outside 1 to " + std::to_string(maxSize) + " at this feature level");
        // Fifteen levels are a full chain from 16384 down to 1, the largest size that the model
        // allows.
        if (desc.ArraySize == 0 || desc.ArraySize > 2048 || desc.MipLevels > 15)
            return call.Misuse("array size " + std::to_string(desc.ArraySize) + ", " + std::to_string(desc.MipLevels) +
                               " mip levels");
        // The zero test stands first, so a count of 0 is refused even if an adapter listed it.
        // Quality has to be 0, the only level that is reported.
        if (desc.SampleDesc.Count == 0 || !SampleCountSupported(call.state, desc.SampleDesc.Count) ||
            desc.SampleDesc.Quality != 0)
            return call.Misuse(std::to_string(desc.SampleDesc.Count) + " samples of quality " +
                               std::to_string(desc.SampleDesc.Quality) + " are not supported");
        if (desc.SampleDesc.Count > 1 && desc.MipLevels != 1)
            return call.Misuse("a multisampled texture has one mip level");
        const bool asDepth = desc.BindFlags & D3D11_BIND_DEPTH_STENCIL;
        const bool asTarget = desc.BindFlags & D3D11_BIND_RENDER_TARGET;
        const bool asInput = desc.BindFlags & D3D11_BIND_SHADER_RESOURCE;
        if (asDepth && asTarget)
            return call.Misuse("a resource cannot be both a depth-stencil and a render target");
        // A typeless format may become a depth-stencil when its family has a depth member:
        // R24G8_TYPELESS can, through D24_UNORM_S8_UINT, and R8_TYPELESS cannot.
        if (asDepth && !info->depth && !(info->typeless && FamilyHasDepth(info->family)))
            return call.Misuse("format " + std::to_string(desc.Format) + " cannot be bound as a depth-stencil");
        // To read a depth texture in a shader, it must be created typeless and viewed twice, once
        // with the depth format and once with the colour one.
        if ((asTarget || asInput) && info->depth)
            return call.Misuse("format " + std::to_string(desc.Format) + " cannot be bound as a " +
                               (asTarget ? "render target" : "shader resource") + " (a typeless format can)");
        if (desc.Usage == D3D11_USAGE_STAGING && desc.BindFlags != 0)
            return call.Misuse("a staging resource cannot be bound");
        if (desc.Usage == D3D11_USAGE_DYNAMIC && (desc.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE || asTarget || asDepth))
            return call.Misuse("a dynamic resource takes CPU writes only and no output binding");
        if (desc.Usage == D3D11_USAGE_DEFAULT && desc.CPUAccessFlags != 0)
            return call.Misuse("a default-usage resource takes no CPU access");
        // GPU-only block-compressed textures are padded by the runtime; ones
        // the CPU maps hand out whole blocks, so their top level is made of them.
        if (info->block && desc.CPUAccessFlags && (desc.Width % 4 != 0 || desc.Height % 4 != 0))
            return call.Misuse("a block-compressed texture of " + std::to_string(desc.Width) + "x" +
                               std::to_string(desc.Height) + " the CPU maps: its top level is whole 4x4 blocks");
        if (info->block && (desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS)))
            return call.Misuse("a block-compressed format cannot be written by the GPU");
        if ((desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) && (level < D3D_FEATURE_LEVEL_11_0 || desc.SampleDesc.Count > 1))
            return call.Misuse("random-write textures need feature level 11.0 and one sample");
        // Slices come in sixes, so 12 slices make two cubes. Faces must be square.
        if ((desc.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) &&
            (desc.ArraySize % 6 != 0 || desc.Width != desc.Height || desc.SampleDesc.Count > 1))
            return call.Misuse("a cube of " + std::to_string(desc.ArraySize) + " slices of " + std::to_string(desc.Width) +
                               "x" + std::to_string(desc.Height));
        // Both flags are required at once, since making a level means reading the one above and
        // writing the one below.
        if ((desc.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS) &&
            (desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) !=
                (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE))
            return call.Misuse("mip generation needs a render target that shaders read");
        return true;
    }
    // Shared first check of all texture views: the right bind flag, a typed format of the same
    // family, and the depth property the view needs. For a R32_TYPELESS texture, D32_FLOAT passes
    // with depth true and R32_FLOAT with depth false, but not the other way round.
    bool CheckView(Call& call, const ModelTexture& texture, UINT bind, DXGI_FORMAT format, bool depth)
    {
        if (!(texture.desc.BindFlags & bind))
            return call.Misuse(texture.Name() + " was not created with bind flag " + Hex(bind));
        const FormatInfo* info = FindFormat(format);
        const FormatInfo* resource = FindFormat(texture.desc.Format);
        if (!info || info->typeless || info->family != resource->family || info->depth != depth)
            return call.Misuse("format " + std::to_string(format) + " cannot view " + texture.Name() + " of format " +
                               std::to_string(texture.desc.Format));
        return true;
    }
    // Turns a view of a 2D texture into one slice and mip. The outputs are written only on
    // success; callers start them at 0.
    bool CheckDimension(Call& call, const ModelTexture& texture, bool multisampled, bool array, UINT mip, UINT first,
                        UINT count, UINT& slice, UINT& outMip)
    {
        if (texture.volume)
            return call.Misuse("a 2D view of the 3D texture " + texture.Name());
        // Sample count and view dimension must agree both ways, so a multisampled texture cannot
        // be seen through an ordinary 2D view.
        if (multisampled != (texture.desc.SampleDesc.Count > 1))
            return call.Misuse(std::string(multisampled ? "a multisampled" : "a single-sample") + " view of " +
                               texture.Name() + " of " + std::to_string(texture.desc.SampleDesc.Count) + " samples");
        if (mip >= texture.desc.MipLevels)
            return call.Misuse("mip " + std::to_string(mip) + " of " + texture.Name() + " does not exist");
        // Views of one slice are modelled: a count other than 1 is refused, also when the slices
        // exist.
        if (array && (count != 1 || first >= texture.desc.ArraySize))
            return call.Misuse("array slices " + std::to_string(first) + " + " + std::to_string(count) + " of " +
                               texture.Name() + " (" + std::to_string(texture.desc.ArraySize) + " slices)");
        slice = array ? first : 0;
        outMip = mip;
        return true;
    }
    // MipLevels -1 is every level from the first.
    bool CheckMipRange(Call& call, const ModelTexture& texture, UINT first, UINT count)
    {
        // A count of 0xFFFFFFFF is taken before the sum, which is 64 bits wide. In a chain of 5
        // levels, first 2 with count 3 fits and count 4 does not. The message prints the count as
        // signed, so "all" reads as -1.
        if (count == 0 || (count != 0xFFFFFFFFu && uint64_t(first) + count > texture.desc.MipLevels))
            return call.Misuse("mips " + std::to_string(first) + " + " + std::to_string(int(count)) + " of " +
                               texture.Name() + " (" + std::to_string(texture.desc.MipLevels) + " levels)");
        return true;
    }
    // Counterpart of CheckDimension for 3D textures. Render-target views pass a count of 1, shader
    // views their own range.
    bool CheckVolumeView(Call& call, const ModelTexture& texture, UINT mip, UINT count)
    {
        if (!texture.volume)
            return call.Misuse("a 3D view of the 2D texture " + texture.Name());
        if (mip >= texture.desc.MipLevels)
            return call.Misuse("mip " + std::to_string(mip) + " of " + texture.Name() + " does not exist");
        return CheckMipRange(call, texture, mip, count);
    }
};

std::atomic<bool>* DeviceInCall(ModelDevice* device)
{
    // Null for objects without a device, such as factories and adapters; Call then skips the
    // single-thread check.
    return device ? &device->inCall : nullptr;
}

bool DeviceIsSingleThreaded(ModelDevice* device)
{
    return device && (device->flags & D3D11_CREATE_DEVICE_SINGLETHREADED);
}

void* ModelContext::Cast(REFIID iid)
{
    // Follows the same adapter settings as the device's Cast, so a program gets matching versions
    // of device and context.
    const D3D11ModelAdapter& model = State().adapter;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3D11DeviceContext))
        return static_cast<ID3D11DeviceContext*>(this);
    if (IsEqualGUID(iid, IID_ID3D11DeviceContext1) && model.hasDevice1)
        return static_cast<ID3D11DeviceContext1*>(this);
    if (IsEqualGUID(iid, IID_ID3D11DeviceContext2) && model.hasDevice1 && model.hasDevice2)
        return static_cast<ID3D11DeviceContext2*>(this);
    return nullptr;
}

uint8_t UnitToByte(float value)
{
    // Clamped before rounding, so colours outside 0 to 1 saturate instead of wrapping. 0.5 becomes
    // 127.5 and is rounded up to 128.
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

float LinearToSRGB(float value)
{
    // The two-part sRGB curve: linear close to black, a power above it. A linear 0.5 becomes about
    // 0.735, which UnitToByte stores as 188.
    value = std::clamp(value, 0.0f, 1.0f);
    return value <= 0.0031308f ? value * 12.92f : 1.055f * std::pow(value, 1.0f / 2.4f) - 0.055f;
}

uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // Moves the exponent from the 32-bit bias of 127 to the 16-bit bias of 15. 1.0 has 127 and
    // becomes 15, giving 0x3C00.
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    // Too small for a normal half: the result is zero with the sign kept. At the other end, 65536
    // gives exponent 31 and becomes infinity.
    if (exponent <= 0)
        return static_cast<uint16_t>(sign);
    if (exponent >= 31)
        return static_cast<uint16_t>(sign | 0x7C00u);
    // The upper ten of the 23 fraction bits are kept and the rest cut off without rounding.
    return static_cast<uint16_t>(sign | uint32_t(exponent) << 10 | ((bits >> 13) & 0x3FFu));
}

// One texel of a colour format holding this colour.
std::vector<uint8_t> EncodeColor(DXGI_FORMAT format, const float color[4])
{
    std::vector<uint8_t> texel;
    // Produces the bytes in memory order. The blue-first formats list the channels as 2, 1, 0, 3,
    // and the sRGB ones leave alpha linear, as it is not a colour.
    switch (format)
    {
        case DXGI_FORMAT_R8G8B8A8_UNORM:
            for (int i = 0; i < 4; ++i)
                texel.push_back(UnitToByte(color[i]));
            break;
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            for (int i = 0; i < 3; ++i)
                texel.push_back(UnitToByte(LinearToSRGB(color[i])));
            texel.push_back(UnitToByte(color[3]));
            break;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
            for (int i : {2, 1, 0, 3})
                texel.push_back(UnitToByte(color[i]));
            break;
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            for (int i : {2, 1, 0})
                texel.push_back(UnitToByte(LinearToSRGB(color[i])));
            texel.push_back(UnitToByte(color[3]));
            break;
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
            texel.resize(16);
            std::memcpy(texel.data(), color, 16);
            break;
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            for (int i = 0; i < 4; ++i)
            {
                const uint16_t half = FloatToHalf(color[i]);
                // Low byte first, as the format is laid out in memory.
                texel.push_back(uint8_t(half));
                texel.push_back(uint8_t(half >> 8));
            }
            break;
        case DXGI_FORMAT_R32_FLOAT:
            texel.resize(4);
            std::memcpy(texel.data(), color, 4);
            break;
        case DXGI_FORMAT_R16_UNORM:
        {
            const uint16_t value = static_cast<uint16_t>(std::lround(std::clamp(color[0], 0.0f, 1.0f) * 65535.0f));
            texel = {uint8_t(value), uint8_t(value >> 8)};
            break;
        }
        // Other formats are cleared to zero bytes whatever the colour. The lookup needs no null
        // test, because the view's format passed CheckView.
        default: texel.assign(size_t(FindFormat(format)->bytes), 0); break;
    }
    return texel;
}

void ModelContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4])
{
    Call call(*this, "ClearRenderTargetView");
    ModelRTV* model = view ? dynamic_cast<ModelRTV*>(view) : nullptr;
    if (!call.Usable() || !call.Argument(model, "render-target view") || !call.Output(color, "colour"))
    {
        call.Record("", "");
        return;
    }
    // The name comes from the program and may be long; snprintf cuts the text at the buffer's end.
    char args[128];
    std::snprintf(args, sizeof(args), "%s, (%g, %g, %g, %g)", model->Name().c_str(), color[0], color[1], color[2],
                  color[3]);
    ModelTexture* texture;
    // Goes through the resource again although the view is live, because this is where an open map
    // on the texture is found.
    if (Resource(call, model->resource->AsResource(), "resource", texture))
    {
        const std::vector<uint8_t> texel = EncodeColor(model->desc.Format, color);
        // The same index formula as the texture's layout: mip 2 of slice 3 in a texture with 5
        // levels is subresource 17.
        const UINT sub = model->mip + model->slice * texture->desc.MipLevels;
        uint8_t* bytes = texture->Subresource(sub);
        // Repeats the texel over the whole subresource. The viewport and scissor rectangles do not
        // limit a clear.
        for (size_t at = 0; at + texel.size() <= texture->SubresourceSize(sub); at += texel.size())
            std::memcpy(bytes + at, texel.data(), texel.size());
    }
    call.Record(args, "");
}

void ModelContext::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, uint8_t stencil)
{
    Call call(*this, "ClearDepthStencilView");
    ModelDSV* model = view ? dynamic_cast<ModelDSV*>(view) : nullptr;
    if (!call.Usable() || !call.Argument(model, "depth-stencil view"))
    {
        call.Record("", "");
        return;
    }
    char args[128];
    std::snprintf(args, sizeof(args), "%s, %u, %g, %u", model->Name().c_str(), flags, depth, unsigned(stencil));
    ModelTexture* texture;
    // At least one of the two flags is needed and no other; the depth must be in range even when
    // only the stencil is cleared. An error leaves the texture as it was.
    if (flags == 0 || (flags & ~(D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL)))
        call.Misuse("clear flags " + std::to_string(flags));
    else if (depth < 0.0f || depth > 1.0f)
        call.Misuse("depth " + std::to_string(depth) + " outside 0 to 1");
    else if (Resource(call, model->resource->AsResource(), "resource", texture))
    {
        uint8_t* bytes = texture->Subresource(model->mip);
        const size_t size = texture->SubresourceSize(model->mip);
        const DXGI_FORMAT format = model->desc.Format;
        const int texel = FindFormat(format)->bytes;
        for (size_t at = 0; at + texel <= size; at += texel)
        {
            // Depth is in the low 24 bits and stencil in the high 8, so clearing one must keep the
            // other. Depth 1 with stencil 0x80 over both flags gives 0x80FFFFFF.
            if (format == DXGI_FORMAT_D24_UNORM_S8_UINT)
            {
                uint32_t value;
                std::memcpy(&value, bytes + at, 4);
                if (flags & D3D11_CLEAR_DEPTH)
                    value = (value & 0xFF000000u) | uint32_t(std::lround(depth * 16777215.0f));
                if (flags & D3D11_CLEAR_STENCIL)
                    value = (value & 0x00FFFFFFu) | uint32_t(stencil) << 24;
                std::memcpy(bytes + at, &value, 4);
            }
            else if (format == DXGI_FORMAT_D32_FLOAT && (flags & D3D11_CLEAR_DEPTH))
                std::memcpy(bytes + at, &depth, 4);
            else if (format == DXGI_FORMAT_D16_UNORM && (flags & D3D11_CLEAR_DEPTH))
            {
                // The full range of 16 bits: depth 1 is stored as 65535. A stencil flag has no
                // effect on this format.
                const uint16_t value = static_cast<uint16_t>(std::lround(depth * 65535.0f));
                std::memcpy(bytes + at, &value, 2);
            }
        }
    }
    call.Record(args, "");
}

void ModelContext::ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                                      UINT sourceSubresource, DXGI_FORMAT format)
{
    Call call(*this, "ResolveSubresource");
    ModelTexture* dst;
    ModelTexture* src;
    // Evaluated in order, so src is not set when the destination has already failed; neither may
    // be used in that case.
    if (!call.Usable() || !Resource(call, destination, "destination", dst) || !Resource(call, source, "source", src))
    {
        call.Record("", "");
        return;
    }
    const std::string args = dst->Name() + ", " + std::to_string(destinationSubresource) + ", " + src->Name() + ", " +
                             std::to_string(sourceSubresource) + ", " + std::to_string(format);
    const FormatInfo* info = FindFormat(format);
    // Only from several samples into one. Copying between equal counts is the task of
    // CopyResource.
    if (src->desc.SampleDesc.Count < 2 || dst->desc.SampleDesc.Count != 1)
        call.Misuse("resolving " + std::to_string(src->desc.SampleDesc.Count) + " samples into " +
                    std::to_string(dst->desc.SampleDesc.Count));
    else if (destinationSubresource >= dst->SubresourceCount() || sourceSubresource >= src->SubresourceCount())
        call.Misuse("subresource " + std::to_string(sourceSubresource) + " or " + std::to_string(destinationSubresource) +
                    " does not exist");
    else if (src->MipWidth(sourceSubresource % src->desc.MipLevels) != dst->MipWidth(destinationSubresource % dst->desc.MipLevels) ||
             src->MipHeight(sourceSubresource % src->desc.MipLevels) != dst->MipHeight(destinationSubresource % dst->desc.MipLevels))
        call.Misuse("the sizes of " + src->Name() + " and " + dst->Name() + " differ");
    else if (!info || info->typeless || info->family != FindFormat(src->desc.Format)->family ||
             info->family != FindFormat(dst->desc.Format)->family)
        call.Misuse("format " + std::to_string(format) + " does not fit both resources");
    else
    {
        // Byte-wise average of the samples: exact for 8-bit channels, which is what back buffers are.
        const size_t plane = dst->SubresourceSize(destinationSubresource);
        const UINT samples = src->desc.SampleDesc.Count;
        const uint8_t* in = src->Subresource(sourceSubresource);
        uint8_t* out = dst->Subresource(destinationSubresource);
        // The halves are rounded up by adding half the divisor: four samples of 10, 10, 11 and 11
        // sum to 42, and (42 + 2) / 4 stores 11.
        for (size_t i = 0; i < plane; ++i)
        {
            unsigned sum = 0;
            for (UINT s = 0; s < samples; ++s)
                sum += in[s * plane + i];
            out[i] = static_cast<uint8_t>((sum + samples / 2) / samples);
        }
    }
    call.Record(args, "");
}

void ModelContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source)
{
    Call call(*this, "CopyResource");
    auto* dstBuffer = destination ? dynamic_cast<ModelBuffer*>(destination) : nullptr;
    auto* srcBuffer = source ? dynamic_cast<ModelBuffer*>(source) : nullptr;
    // If either side is a buffer, both must be. A texture on the other side is null after the cast
    // and is reported by Argument.
    if (dstBuffer || srcBuffer)
    {
        if (!call.Usable() || !call.Argument(dstBuffer, "destination buffer") ||
            !call.Argument(srcBuffer, "source buffer"))
        {
            call.Record("", "");
            return;
        }
        const std::string args = dstBuffer->Name() + ", " + srcBuffer->Name();
        // Buffers must have the same size, so assigning the vector keeps the destination's size in
        // step with its ByteWidth.
        if (dstBuffer == srcBuffer)
            call.Misuse("a resource copied onto itself");
        else if (dstBuffer->mapped || srcBuffer->mapped)
            call.Misuse((dstBuffer->mapped ? dstBuffer : srcBuffer)->Name() + " is used while mapped (a map left open)");
        else if (dstBuffer->desc.ByteWidth != srcBuffer->desc.ByteWidth)
            call.Misuse(srcBuffer->Name() + " and " + dstBuffer->Name() + " differ in size");
        else if (dstBuffer->desc.Usage == D3D11_USAGE_IMMUTABLE)
            call.Misuse(dstBuffer->Name() + " is immutable");
        else
            dstBuffer->bytes = srcBuffer->bytes;
        call.Record(args, "");
        return;
    }
    ModelTexture* dst;
    ModelTexture* src;
    if (!call.Usable() || !Resource(call, destination, "destination", dst) || !Resource(call, source, "source", src))
    {
        call.Record("", "");
        return;
    }
    const std::string args = dst->Name() + ", " + src->Name();
    // Equal dimensions, sample counts and families mean that both textures have the same layout,
    // so all subresources can be copied in one assignment. Formats need not be identical: a
    // typeless texture can take the bytes of its typed relative.
    if (dst == src)
        call.Misuse("a resource copied onto itself");
    else if (dst->desc.Width != src->desc.Width || dst->desc.Height != src->desc.Height ||
             dst->desc.MipLevels != src->desc.MipLevels || dst->desc.ArraySize != src->desc.ArraySize ||
             dst->depth != src->depth || dst->volume != src->volume ||
             dst->desc.SampleDesc.Count != src->desc.SampleDesc.Count ||
             FindFormat(dst->desc.Format)->family != FindFormat(src->desc.Format)->family)
        call.Misuse(src->Name() + " and " + dst->Name() + " differ in size, layout or format family");
    else if (dst->desc.Usage == D3D11_USAGE_IMMUTABLE)
        call.Misuse(dst->Name() + " is immutable");
    else
        dst->bytes = src->bytes;
    call.Record(args, "");
}

HRESULT ModelContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                          D3D11_MAPPED_SUBRESOURCE* mapped)
{
    Call call(*this, "Map");
    // Buffers are handled completely in this block; texture rules follow below it.
    if (ModelBuffer* buffer = resource ? dynamic_cast<ModelBuffer*>(resource) : nullptr)
    {
        if (!call.Usable() || !call.Argument(buffer, "resource") || !call.Output(mapped, "mapped pointer"))
            return call.Fail("");
        const std::string args = buffer->Name() + ", " + std::to_string(subresource) + ", " + std::to_string(type) +
                                 ", " + std::to_string(flags);
        // One error at most is recorded, and nothing is changed before all conditions have passed.
        if (subresource != 0)
            call.Misuse("subresource " + std::to_string(subresource) + " of a buffer");
        else if (buffer->mapped)
            call.Misuse(buffer->Name() + " is mapped already (a map left open)");
        else if (const char* fault = BufferMapFault(buffer->desc, type))
            call.Misuse(buffer->Name() + ": " + fault);
        else
        {
            // Discarded memory holds nothing the caller wrote before: a partial write shows.
            if (type == D3D11_MAP_WRITE_DISCARD)
                std::fill(buffer->bytes.begin(), buffer->bytes.end(), uint8_t(0xCD));
            // From here to Unmap the buffer is refused by copies, updates and draws that use it.
            buffer->mapped = true;
            buffer->lastMap = type;
            // Points straight into the model's storage, so what the caller writes is in the buffer
            // at once and Unmap has nothing to copy. It stays valid while mapped, since only tile
            // pools are resized and they cannot be mapped.
            mapped->pData = buffer->bytes.data();
            mapped->RowPitch = buffer->desc.ByteWidth;
            mapped->DepthPitch = buffer->desc.ByteWidth;
            return call.Result(args, S_OK);
        }
        return call.Fail(args);
    }
    ModelTexture* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
    if (!call.Usable() || !call.Argument(texture, "resource") || !call.Output(mapped, "mapped pointer"))
        return call.Fail("");
    const std::string args = texture->Name() + ", " + std::to_string(subresource) + ", " + std::to_string(type) + ", " +
                             std::to_string(flags);
    const D3D11_TEXTURE2D_DESC& desc = texture->desc;
    // The order puts range before everything else, so later conditions and the size lookups see a
    // subresource that exists.
    if (subresource >= texture->SubresourceCount())
        call.Misuse("subresource " + std::to_string(subresource) + " does not exist");
    else if (texture->mapped.count(subresource))
        call.Misuse("subresource " + std::to_string(subresource) + " is mapped already (a map left open)");
    else if (type == D3D11_MAP_WRITE_DISCARD && desc.Usage != D3D11_USAGE_DYNAMIC)
        call.Misuse("a discard map of a resource that is not dynamic");
    else if (desc.Usage == D3D11_USAGE_DYNAMIC && type != D3D11_MAP_WRITE_DISCARD)
        call.Misuse("a dynamic texture is mapped with D3D11_MAP_WRITE_DISCARD only");
    else if (desc.Usage != D3D11_USAGE_DYNAMIC && desc.Usage != D3D11_USAGE_STAGING)
        call.Misuse("a resource of usage " + std::to_string(desc.Usage) + " cannot be mapped");
    else if (((type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE) && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ)) ||
             (type != D3D11_MAP_READ && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)))
        call.Misuse("map type " + std::to_string(type) + " without that CPU access");
    else
    {
        // Only this subresource is marked, and others of the same texture may still be mapped
        // beside it.
        texture->mapped.insert(subresource);
        mapped->pData = texture->Subresource(subresource);
        // Pitches are those of the mip behind the subresource and are tightly packed. For
        // compressed formats a row is a row of blocks.
        mapped->RowPitch = UINT(texture->RowPitch(subresource % desc.MipLevels));
        mapped->DepthPitch = mapped->RowPitch * texture->Rows(subresource % desc.MipLevels);
        return call.Result(args, S_OK);
    }
    return call.Fail(args);
}

void ModelContext::Unmap(ID3D11Resource* resource, UINT subresource)
{
    Call call(*this, "Unmap");
    if (ModelBuffer* buffer = resource ? dynamic_cast<ModelBuffer*>(resource) : nullptr)
    {
        if (call.Usable() && call.Argument(buffer, "resource"))
        {
            // A second Unmap is reported. The flag is cleared either way, so the buffer is not
            // left unusable after a mistake.
            if (subresource != 0 || !buffer->mapped)
                call.Misuse("subresource " + std::to_string(subresource) + " of " + buffer->Name() + " is not mapped");
            buffer->mapped = false;
        }
        call.Record(buffer->Name() + ", " + std::to_string(subresource), "");
        return;
    }
    ModelTexture* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
    // erase returns how many entries it removed, so 0 means that this subresource had no open map.
    if (call.Usable() && call.Argument(texture, "resource") && !texture->mapped.erase(subresource))
        call.Misuse("subresource " + std::to_string(subresource) + " of " + texture->Name() + " is not mapped");
    call.Record(texture ? texture->Name() + ", " + std::to_string(subresource) : "", "");
}

void ModelContext::CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y,
                                         UINT z, ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box)
{
    Call call(*this, "CopySubresourceRegion");
    // The destination's kind decides the path; a source of the other kind then fails its check.
    // CopyTextureRegion receives this Call rather than opening one, because the lock is already
    // held.
    if (destination && dynamic_cast<ModelTexture*>(destination))
    {
        ModelTexture* dstTexture;
        ModelTexture* srcTexture;
        if (!call.Usable() || !Resource(call, destination, "destination", dstTexture) ||
            !Resource(call, source, "source texture", srcTexture))
        {
            call.Record("", "");
            return;
        }
        CopyTextureRegion(call, dstTexture, destinationSubresource, x, y, z, srcTexture, sourceSubresource, box);
        return;
    }
    auto* dst = destination ? dynamic_cast<ModelBuffer*>(destination) : nullptr;
    auto* src = source ? dynamic_cast<ModelBuffer*>(source) : nullptr;
    if (!call.Usable() || !call.Argument(dst, "destination buffer") || !call.Argument(src, "source buffer"))
    {
        call.Record("", "");
        return;
    }
    // Without a box the whole source is taken. For buffers only left and right matter, counted in
    // bytes.
    const UINT from = box ? box->left : 0;
    const UINT to = box ? box->right : src->desc.ByteWidth;
    const std::string args = dst->Name() + ", " + std::to_string(x) + ", " + src->Name() + ", " +
                             std::to_string(from) + "-" + std::to_string(to);
    // The overlap test further down matters for memcpy, which needs separate ranges. Bytes 0 to 16
    // moved to offset 8 of the same buffer are refused, and moved to offset 16 they only touch and
    // are allowed.
    if (destinationSubresource != 0 || sourceSubresource != 0 || y != 0 || z != 0)
        call.Misuse("a buffer has one subresource and one dimension");
    else if (dst->mapped || src->mapped)
        call.Misuse((dst->mapped ? dst : src)->Name() + " is used while mapped (a map left open)");
    else if (dst->desc.Usage == D3D11_USAGE_IMMUTABLE)
        call.Misuse(dst->Name() + " is immutable");
    else if (from > to || to > src->desc.ByteWidth || uint64_t(x) + (to - from) > dst->desc.ByteWidth)
        call.Misuse("the region lies outside " + src->Name() + " or " + dst->Name());
    else if (dst == src && from < x + (to - from) && x < to)
        call.Misuse("a region copied onto itself");
    else
        std::memcpy(dst->bytes.data() + x, src->bytes.data() + from, to - from);
    call.Record(args, "");
}

// A box in texels; block-compressed boxes are in whole blocks except where they meet the edge.
namespace
{
struct TexelBox
{
    // Half-open ranges: right, bottom and back are one past the last texel, as in D3D11_BOX.
    UINT left, top, front, right, bottom, back;
};

bool BoxInside(const ModelTexture& texture, UINT mip, const TexelBox& box)
{
    // The strict comparisons refuse empty and inverted boxes, so the code that follows has at
    // least one texel in each direction.
    return box.left < box.right && box.top < box.bottom && box.front < box.back &&
           box.right <= texture.MipWidth(mip) && box.bottom <= texture.MipHeight(mip) && box.back <= texture.MipDepth(mip);
}

bool BoxAligned(const ModelTexture& texture, UINT mip, const TexelBox& box)
{
    if (!texture.Info().block)
        return true;
    // An end may also lie on the level's edge, where the last block is only partly used. In a
    // level 10 wide, 8 and 10 are good ends and 6 is not.
    auto edge = [](UINT value, UINT size) { return value % 4 == 0 || value == size; };
    return box.left % 4 == 0 && box.top % 4 == 0 && edge(box.right, texture.MipWidth(mip)) &&
           edge(box.bottom, texture.MipHeight(mip));
}

// Rows (of blocks), bytes per row and the first byte of the box inside a subresource.
void BoxLayout(const ModelTexture& texture, const TexelBox& box, UINT& rows, size_t& rowBytes, size_t& offset,
               UINT mip)
{
    const FormatInfo& info = texture.Info();
    // All distances are divided by the unit, so one formula serves blocks and single texels.
    const UINT unit = info.block ? 4 : 1;
    const UINT firstRow = box.top / unit;
    // Ends are rounded up and starts down. In a BC1 level 16 texels wide, the box (4, 4) to (12,
    // 8) gives 1 row of 2 blocks, 16 bytes, at offset 32 + 8 = 40.
    rows = (box.bottom + unit - 1) / unit - firstRow;
    rowBytes = size_t((box.right + unit - 1) / unit - box.left / unit) * info.bytes * texture.desc.SampleDesc.Count;
    offset = size_t(box.front) * texture.RowPitch(mip) * texture.Rows(mip) + size_t(firstRow) * texture.RowPitch(mip) +
             size_t(box.left / unit) * info.bytes * texture.desc.SampleDesc.Count;
}
} // namespace

constexpr UINT kModelTileBytes = D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES;

bool IsTilePool(const ModelBuffer* buffer)
{
    // Null gives false, so a failed dynamic_cast can be passed in directly.
    return buffer && (buffer->desc.MiscFlags & D3D11_RESOURCE_MISC_TILE_POOL);
}

std::string TileText(const D3D11_TILED_RESOURCE_COORDINATE& at)
{
    return "tile (" + std::to_string(at.X) + ", " + std::to_string(at.Y) + ", " + std::to_string(at.Z) +
           ") of subresource " + std::to_string(at.Subresource);
}

// A region's tiles in the resource's order; false (with the misuse) when one lies outside.
bool RegionTiles(Call& call, const ModelTexture& texture, const D3D11_TILED_RESOURCE_COORDINATE& start,
                 const D3D11_TILE_REGION_SIZE* size, std::vector<long>& tiles)
{
    // An invalid start refuses the region at once; everything else is counted from this tile.
    const long first = texture.TileIndex(start);
    if (first < 0)
        return call.Misuse(TileText(start) + " lies outside " + texture.Name());
    // Without a box the tiles simply continue in the texture's numbering, across rows and into the
    // next levels. In the 1024x1024 example, three tiles from number 78 are 78, 79 and 80, the
    // last one already belonging to level 2.
    if (!size || !size->bUseBox)
    {
        const UINT count = size ? size->NumTiles : 1;
        if (count == 0)
            return call.Misuse("a region of 0 tiles");
        if (size_t(first) + count > texture.tileMap.size())
            return call.Misuse("a region of " + std::to_string(count) + " tiles from " + TileText(start) +
                               " runs past the end of " + texture.Name());
        // Appended to what is in the vector, so several regions add up to one sequence.
        for (UINT i = 0; i < count; ++i)
            tiles.push_back(first + long(i));
        return true;
    }
    // The total count must agree with the box. The height is widened to UINT so that the product
    // is not made in a smaller type.
    if (size->Width == 0 || size->Height == 0 || size->Depth != 1 ||
        size->NumTiles != size->Width * UINT(size->Height) * size->Depth)
        return call.Misuse("a box of " + std::to_string(size->Width) + "x" + std::to_string(size->Height) + "x" +
                           std::to_string(size->Depth) + " tiles that does not hold its " +
                           std::to_string(size->NumTiles) + " tiles");
    // Each tile is looked up by its own coordinate, because the rows of a box are not consecutive
    // in the texture's numbering. Packed levels have a single row.
    for (UINT y = 0; y < size->Height; ++y)
        for (UINT x = 0; x < size->Width; ++x)
        {
            const D3D11_TILED_RESOURCE_COORDINATE at{start.X + x, start.Y + y, 0, start.Subresource};
            const long tile = texture.TileIndex(at);
            if (tile < 0 || (start.Subresource >= texture.standardMips && y > 0))
                return call.Misuse(TileText(at) + " lies outside " + texture.Name());
            tiles.push_back(tile);
        }
    return true;
}

HRESULT ModelContext::UpdateTileMappings(ID3D11Resource* tiledResource, UINT regionCount,
                                         const D3D11_TILED_RESOURCE_COORDINATE* regionStarts,
                                         const D3D11_TILE_REGION_SIZE* regionSizes, ID3D11Buffer* tilePool,
                                         UINT rangeCount, const UINT* rangeFlags, const UINT* poolStartOffsets,
                                         const UINT* rangeTileCounts, UINT flags)
{
    Call call(*this, "UpdateTileMappings");
    auto* texture = tiledResource ? dynamic_cast<ModelTexture*>(tiledResource) : nullptr;
    auto* pool = tilePool ? dynamic_cast<ModelBuffer*>(tilePool) : nullptr;
    // One region and one range (how a tile is mapped) name the tile and its
    // pool tile, so that a record shows where each tile went.
    const std::string region = regionStarts && regionCount == 1 ? " at " + TileText(regionStarts[0]) : "";
    const std::string range = poolStartOffsets && rangeCount == 1 && tilePool
                                  ? " from pool tile " + std::to_string(poolStartOffsets[0])
                                  : "";
    const std::string args = (texture ? texture->Name() : std::string("?")) + ", " + std::to_string(regionCount) +
                             " regions" + region + ", " + (pool ? pool->Name() : std::string("no pool")) + ", " +
                             std::to_string(rangeCount) + " ranges" + range + ", flags " + Hex(flags);
    // All faults return before the map is changed, so a refused call leaves the texture's mapping
    // as it was.
    if (!call.Usable() || !call.Argument(texture, "tiled resource"))
        return call.Fail(args);
    if (!texture->IsTiled())
        return call.Misuse(texture->Name() + " is not a tiled resource"), call.Fail(args);
    if (tilePool && (!call.Argument(pool, "tile pool") || !IsTilePool(pool)))
        return call.Misuse((pool ? pool->Name() : std::string("the pool")) + " is not a tile pool"), call.Fail(args);
    if (flags & ~D3D11_TILE_MAPPING_NO_OVERWRITE)
        return call.Misuse("mapping flags " + Hex(flags)), call.Fail(args);
    std::vector<long> tiles;
    // No region starts means the whole texture, given as exactly one region without sizes.
    if (!regionStarts)
    {
        if (regionCount != 1 || regionSizes)
            return call.Misuse("no region starts for " + std::to_string(regionCount) + " regions"), call.Fail(args);
        for (size_t tile = 0; tile < texture->tileMap.size(); ++tile)
            tiles.push_back(long(tile));
    }
    else
        for (UINT region = 0; region < regionCount; ++region)
            if (!RegionTiles(call, *texture, regionStarts[region], regionSizes ? &regionSizes[region] : nullptr, tiles))
                return call.Fail(args);
    // Leaving the counts out is allowed for a single range, which then covers all tiles of the
    // regions.
    if (!rangeTileCounts && rangeCount != 1)
        return call.Misuse("no range tile counts for " + std::to_string(rangeCount) + " ranges"), call.Fail(args);
    // Taken from the pool's present size, so tiles gained or lost through ResizeTilePool are taken
    // into account.
    const UINT poolTiles = pool ? UINT(pool->bytes.size() / kModelTileBytes) : 0;
    // Pairs of texture tile and pool tile, collected here and applied at the end.
    std::vector<std::pair<long, long>> changes;
    // Ranges consume the regions' tiles in order, and this is the position reached. Two ranges of
    // 3 and 2 tiles take tiles 0 to 2 and 3 to 4 of the sequence.
    size_t next = 0;
    for (UINT range = 0; range < rangeCount; ++range)
    {
        const UINT rangeFlag = rangeFlags ? rangeFlags[range] : 0;
        const size_t count = rangeTileCounts ? rangeTileCounts[range] : tiles.size();
        if (next + count > tiles.size())
            return call.Misuse("the ranges cover more tiles than the regions' " + std::to_string(tiles.size())),
                   call.Fail(args);
        if (rangeFlag & ~(D3D11_TILE_RANGE_NULL | D3D11_TILE_RANGE_SKIP | D3D11_TILE_RANGE_REUSE_SINGLE_TILE))
            return call.Misuse("range flags " + Hex(rangeFlag)), call.Fail(args);
        // Only a range that really maps something needs a pool and a start offset; clearing or
        // skipping tiles works without.
        if (!(rangeFlag & (D3D11_TILE_RANGE_NULL | D3D11_TILE_RANGE_SKIP)))
        {
            if (!pool)
                return call.Misuse("range " + std::to_string(range) + " maps tiles without a tile pool"),
                       call.Fail(args);
            if (!poolStartOffsets)
                return call.Misuse("no pool start offsets"), call.Fail(args);
            // Last pool tile used. Start 5 with 3 tiles ends at 7, but with the single-tile flag
            // all three share tile 5, so only that one has to exist.
            const uint64_t first = poolStartOffsets[range];
            const uint64_t last = (rangeFlag & D3D11_TILE_RANGE_REUSE_SINGLE_TILE) || count == 0 ? first
                                                                                                : first + count - 1;
            if (last >= poolTiles)
                return call.Misuse("range " + std::to_string(range) + " maps pool tiles " + std::to_string(first) +
                                   " to " + std::to_string(last) + " of a pool of " + std::to_string(poolTiles) +
                                   " tiles"),
                       call.Fail(args);
        }
        // Skipped tiles produce no change and keep their mapping, while a null range writes -1 and
        // unmaps them. Both advance the position by the full count.
        for (size_t i = 0; i < count; ++i)
        {
            const long tile = tiles[next + i];
            if (rangeFlag & D3D11_TILE_RANGE_SKIP)
                continue;
            if (rangeFlag & D3D11_TILE_RANGE_NULL)
                changes.emplace_back(tile, -1);
            else
                changes.emplace_back(tile, long(poolStartOffsets[range]) +
                                               ((rangeFlag & D3D11_TILE_RANGE_REUSE_SINGLE_TILE) ? 0 : long(i)));
        }
        next += count;
    }
    // Checked against the mapping before this call: a texture changes pools only after all its
    // tiles have been unmapped, or when the old pool was released.
    if (pool && texture->tilePool && texture->tilePool != pool && texture->tilePool->IsLive())
        for (long mapped : texture->tileMap)
            if (mapped >= 0)
                return call.Misuse("tier 1 maps a resource into one pool; " + texture->Name() + " still has tiles in " +
                                   texture->tilePool->Name()),
                       call.Fail(args);
    // Applied in order, so if two regions name the same tile, the later one decides.
    for (const auto& change : changes)
        texture->tileMap[size_t(change.first)] = change.second;
    // Stays set when a call without a pool unmaps tiles, since the remaining ones still lie in the
    // old pool.
    if (pool)
        texture->tilePool = pool;
    return call.Result(args, S_OK);
}

void ModelContext::UpdateTiles(ID3D11Resource* destination, const D3D11_TILED_RESOURCE_COORDINATE* start,
                               const D3D11_TILE_REGION_SIZE* size, const void* source, UINT flags)
{
    Call call(*this, "UpdateTiles");
    auto* texture = destination ? dynamic_cast<ModelTexture*>(destination) : nullptr;
    const std::string args = (texture ? texture->Name() : std::string("?")) + ", " +
                             (start ? TileText(*start) : std::string("no start")) + ", flags " + Hex(flags);
    // Written first because the function returns from several places.
    call.Record(args, "");
    if (!call.Usable() || !call.Argument(texture, "tiled resource") || !call.Output(start, "start coordinate") ||
        !call.Output(source, "source"))
        return;
    if (!texture->IsTiled())
    {
        call.Misuse(texture->Name() + " is not a tiled resource");
        return;
    }
    std::vector<long> tiles;
    if (!RegionTiles(call, *texture, *start, size, tiles))
        return;
    // A static cast is enough: UpdateTileMappings is the only writer of this member, and it stores
    // a ModelBuffer that was checked to be a tile pool.
    auto* pool = static_cast<ModelBuffer*>(texture->tilePool);
    // Every tile must be mapped and the pool still referenced before the first byte is written.
    for (long tile : tiles)
        if (texture->tileMap[size_t(tile)] < 0 || !pool || !pool->IsLive())
        {
            call.Misuse("tile " + std::to_string(tile) + " of " + texture->Name() + " is mapped to no pool tile");
            return;
        }
    // The source holds full tiles one after the other, in the order of the region. They end up in
    // the pool's memory, not in the texture's own bytes, so two textures mapped to one pool tile
    // share the data.
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        const size_t offset = size_t(texture->tileMap[size_t(tiles[i])]) * kModelTileBytes;
        // A mapping can point past the end when the pool was made smaller after it was set, as
        // ResizeTilePool does not touch mappings.
        if (offset + kModelTileBytes > pool->bytes.size())
        {
            call.Misuse("tile " + std::to_string(tiles[i]) + " is mapped past the end of " + pool->Name());
            return;
        }
        std::memcpy(pool->bytes.data() + offset, static_cast<const uint8_t*>(source) + i * kModelTileBytes,
                    kModelTileBytes);
    }
}

HRESULT ModelContext::ResizeTilePool(ID3D11Buffer* tilePool, uint64_t newSizeInBytes)
{
    Call call(*this, "ResizeTilePool");
    auto* pool = tilePool ? dynamic_cast<ModelBuffer*>(tilePool) : nullptr;
    const std::string args = (pool ? pool->Name() : std::string("?")) + ", " + std::to_string(newSizeInBytes);
    if (!call.Usable() || !call.Argument(pool, "tile pool"))
        return call.Fail(args);
    if (!IsTilePool(pool))
        return call.Misuse(pool->Name() + " is not a tile pool"), call.Fail(args);
    // The upper limit keeps the size within UINT, in which the description stores it.
    if (newSizeInBytes == 0 || newSizeInBytes % kModelTileBytes != 0 || newSizeInBytes > 0x7FFF0000u)
        return call.Misuse("a tile pool of " + std::to_string(newSizeInBytes) + " bytes (whole 64 KB tiles)"),
               call.Fail(args);
    // Existing tiles keep their content and new ones are zero. The description is changed with it,
    // because other checks measure the buffer by ByteWidth.
    pool->bytes.resize(size_t(newSizeInBytes));
    pool->desc.ByteWidth = UINT(newSizeInBytes);
    return call.Result(args, S_OK);
}

void ModelContext::UpdateTexture(ModelTexture* texture, UINT subresource, const D3D11_BOX* box, const void* data,
                                 UINT rowPitch, UINT depthPitch)
{
    // Opens its own Call under the public method's name, so the record does not show the detour.
    // UpdateSubresource must not hold one when it gets here.
    Call call(*this, "UpdateSubresource");
    const std::string args = texture->Name() + ", " + std::to_string(subresource) + ", " + std::to_string(rowPitch) +
                             ", " + std::to_string(depthPitch);
    if (!call.Usable() || !call.Argument(texture, "texture"))
    {
        call.Record(args, "");
        return;
    }
    const UINT mip = subresource % std::max(1u, texture->desc.MipLevels);
    // Covers the whole level unless a box is given; the box is used as it is and checked below.
    TexelBox region{0, 0, 0, texture->MipWidth(mip), texture->MipHeight(mip), texture->MipDepth(mip)};
    if (box)
        region = {box->left, box->top, box->front, box->right, box->bottom, box->back};
    // The subresource is validated first. The mip computed above is harmless for a bad index,
    // since it is a remainder.
    if (subresource >= texture->SubresourceCount() || !data)
        call.Misuse("subresource " + std::to_string(subresource) + (data ? " does not exist" : " with no data"));
    else if (!texture->mapped.empty())
        call.Misuse(texture->Name() + " is used while mapped (a map left open)");
    else if (texture->desc.Usage != D3D11_USAGE_DEFAULT)
        call.Misuse(texture->Name() + " is not of default usage");
    else if (texture->desc.SampleDesc.Count > 1 || (texture->desc.BindFlags & D3D11_BIND_DEPTH_STENCIL))
        call.Misuse(texture->Name() + " is multisampled or a depth-stencil, which the CPU cannot write");
    else if (!BoxInside(*texture, mip, region) || !BoxAligned(*texture, mip, region))
        call.Misuse("the box lies outside " + texture->Name() + " or splits its blocks");
    else
    {
        UINT rows;
        size_t rowBytes, offset;
        BoxLayout(*texture, region, rows, rowBytes, offset, mip);
        // The pitches describe the caller's memory and must be able to hold the box. The depth
        // pitch is ignored for a single slice, so 2D updates may pass 0.
        if (rowPitch < rowBytes || (region.back - region.front > 1 && depthPitch < size_t(rowPitch) * rows))
            call.Misuse("row pitch " + std::to_string(rowPitch) + " or depth pitch " + std::to_string(depthPitch) +
                        " below the box's " + std::to_string(rowBytes) + " bytes a row");
        else
            for (UINT z = 0; z < region.back - region.front; ++z)
                for (UINT r = 0; r < rows; ++r)
                    std::memcpy(texture->Subresource(subresource) + offset +
                                    (size_t(z) * texture->Rows(mip) + r) * texture->RowPitch(mip),
                                static_cast<const uint8_t*>(data) + size_t(z) * depthPitch + size_t(r) * rowPitch,
                                rowBytes);
    }
    call.Record(args, "");
}

void ModelContext::CopyTextureRegion(Call& call, ModelTexture* dst, UINT dstSub, UINT x, UINT y, UINT z,
                                     ModelTexture* src, UINT srcSub, const D3D11_BOX* box)
{
    // Works under the caller's Call and has to write its record on every way out.
    std::string args = dst->Name() + ", " + std::to_string(dstSub) + ", (" + std::to_string(x) + ", " +
                       std::to_string(y) + ", " + std::to_string(z) + "), " + src->Name() + ", " + std::to_string(srcSub);
    // Checked ahead of everything else, as the mip sizes are derived from the indices.
    if (srcSub >= src->SubresourceCount() || dstSub >= dst->SubresourceCount())
    {
        call.Misuse("subresource " + std::to_string(srcSub) + " or " + std::to_string(dstSub) + " does not exist");
        call.Record(args, "");
        return;
    }
    const UINT srcMip = srcSub % src->desc.MipLevels;
    const UINT dstMip = dstSub % dst->desc.MipLevels;
    TexelBox from{0, 0, 0, src->MipWidth(srcMip), src->MipHeight(srcMip), src->MipDepth(srcMip)};
    if (box)
    {
        from = {box->left, box->top, box->front, box->right, box->bottom, box->back};
        args += ", box (" + std::to_string(box->left) + ", " + std::to_string(box->top) + ")-(" +
                std::to_string(box->right) + ", " + std::to_string(box->bottom) + ")";
    }
    // The same extent placed at the target position. It is then checked against the destination
    // like a box of its own.
    const TexelBox to{x, y, z, x + (from.right - from.left), y + (from.bottom - from.top), z + (from.back - from.front)};
    const FormatInfo& srcInfo = src->Info();
    const FormatInfo& dstInfo = dst->Info();
    // Block and plain formats do not mix, and families must agree; within a family, typed and
    // typeless formats copy freely.
    if (srcInfo.family != dstInfo.family || srcInfo.bytes != dstInfo.bytes || srcInfo.block != dstInfo.block)
        call.Misuse("formats " + std::to_string(src->desc.Format) + " and " + std::to_string(dst->desc.Format) +
                    " cannot be copied into each other");
    else if (src->desc.SampleDesc.Count != dst->desc.SampleDesc.Count)
        call.Misuse("sample counts differ: " + std::to_string(src->desc.SampleDesc.Count) + " and " +
                    std::to_string(dst->desc.SampleDesc.Count));
    else if ((src->desc.BindFlags | dst->desc.BindFlags) & D3D11_BIND_DEPTH_STENCIL && box)
        call.Misuse("a region of a depth-stencil resource");
    else if (dst->desc.Usage == D3D11_USAGE_IMMUTABLE)
        call.Misuse(dst->Name() + " is immutable");
    else if (!BoxInside(*src, srcMip, from) || !BoxAligned(*src, srcMip, from))
        call.Misuse("the box lies outside " + src->Name() + " or splits its blocks");
    else if (!BoxInside(*dst, dstMip, to) || !BoxAligned(*dst, dstMip, to))
        call.Misuse("the region lies outside " + dst->Name() + " or splits its blocks");
    else if (src == dst && srcSub == dstSub)
        call.Misuse("a subresource copied onto itself");
    else
    {
        // Each side gets its own offset and pitch, because mip levels and texture sizes may
        // differ. The region is copied slice by slice and row by row.
        UINT rows, dstRows;
        size_t rowBytes, dstRowBytes, srcOffset, dstOffset;
        BoxLayout(*src, from, rows, rowBytes, srcOffset, srcMip);
        BoxLayout(*dst, to, dstRows, dstRowBytes, dstOffset, dstMip);
        // The smaller of both row lengths, so neither box is overrun.
        const size_t n = std::min(rowBytes, dstRowBytes);
        for (UINT d = 0; d < from.back - from.front; ++d)
            for (UINT r = 0; r < std::min(rows, dstRows); ++r)
                std::memcpy(dst->Subresource(dstSub) + dstOffset + (size_t(d) * dst->Rows(dstMip) + r) * dst->RowPitch(dstMip),
                            src->Subresource(srcSub) + srcOffset + (size_t(d) * src->Rows(srcMip) + r) * src->RowPitch(srcMip),
                            n);
    }
    call.Record(args, "");
}

void ModelContext::GenerateMips(ID3D11ShaderResourceView* view)
{
    Call call(*this, "GenerateMips");
    ModelSRV* srv = view ? dynamic_cast<ModelSRV*>(view) : nullptr;
    if (!call.Usable() || !call.Argument(srv, "shader-resource view"))
    {
        call.Record("", "");
        return;
    }
    ModelTexture& texture = *srv->resource;
    const std::string args = srv->Name();
    // The flag is demanded at creation and tested again here; a texture that is bound as an output
    // cannot be read for its own mips.
    if (!(texture.desc.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS))
        call.Misuse(texture.Name() + " was not made with D3D11_RESOURCE_MISC_GENERATE_MIPS");
    else if (!texture.mapped.empty())
        call.Misuse(texture.Name() + " is used while mapped (a map left open)");
    else if (IsOutput(&texture))
        call.Misuse(texture.Name() + " is bound as a render target while its mips are made");
    else if (texture.Info().bytes == 4 && (texture.Info().family == 3 || texture.Info().family == 4))
    {
        // Each level the box filter of the one above, for the 8-bit formats render textures use.
        for (UINT slice = 0; slice < texture.desc.ArraySize; ++slice)
            for (UINT mip = 1; mip < texture.desc.MipLevels; ++mip)
            {
                // Levels must be made from the top down, since each reads the result of the one
                // before.
                const uint8_t* up = texture.Subresource(slice * texture.desc.MipLevels + mip - 1);
                uint8_t* out = texture.Subresource(slice * texture.desc.MipLevels + mip);
                const UINT upW = texture.MipWidth(mip - 1), upH = texture.MipHeight(mip - 1);
                for (UINT y = 0; y < texture.MipHeight(mip); ++y)
                    for (UINT x = 0; x < texture.MipWidth(mip); ++x)
                        for (int c = 0; c < 4; ++c)
                        {
                            // Clamped for sides that are already 1: with a width of 1 both columns
                            // are 0, and the single column counts twice.
                            const UINT x0 = std::min(2 * x, upW - 1), x1 = std::min(2 * x + 1, upW - 1);
                            const UINT y0 = std::min(2 * y, upH - 1), y1 = std::min(2 * y + 1, upH - 1);
                            // Mean of four texels per channel, rounded by adding 2: 10, 10, 11 and
                            // 11 give 44 / 4 = 11. Channels are averaged as stored, also in sRGB
                            // formats.
                            const unsigned sum = up[(y0 * upW + x0) * 4 + c] + up[(y0 * upW + x1) * 4 + c] +
                                                 up[(y1 * upW + x0) * 4 + c] + up[(y1 * upW + x1) * 4 + c];
                            out[(y * texture.MipWidth(mip) + x) * 4 + c] = uint8_t((sum + 2) / 4);
                        }
            }
    }
    call.Record(args, "");
}

void ModelContext::IASetInputLayout(ID3D11InputLayout* layout)
{
    Call call(*this, "IASetInputLayout");
    auto* model = layout ? dynamic_cast<ModelInputLayout*>(layout) : nullptr;
    const std::string args = model ? model->Name() : std::string("null");
    // The layout is not compared with the vertex shader at this point, as either may still be
    // changed. ValidateDraw does that when both are final.
    if (call.Usable() && (!layout || call.Argument(model, "input layout")))
        Rebind(call.state, m_Layout, model);
    call.Record(args, "");
}

void ModelContext::IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                      const UINT* offsets)
{
    Call call(*this, "IASetVertexBuffers");
    std::string args = std::to_string(first) + ", " + std::to_string(count);
    if (!call.Usable())
    {
        call.Record(args, "");
        return;
    }
    // The three arrays are needed as soon as there is at least one slot; a count of 0 may come
    // with null pointers.
    if (first + count > D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT || first + count < first ||
        (count > 0 && (!buffers || !strides || !offsets)))
    {
        call.Misuse("slots " + std::to_string(first) + " to " + std::to_string(first + count) +
                    (count > 0 && (!buffers || !strides || !offsets) ? " with null arrays" : ""));
        call.Record(args, "");
        return;
    }
    // First pass: check and collect. The slots change in the second loop, when all buffers have
    // been accepted.
    ModelBuffer* chosen[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    for (UINT i = 0; i < count; ++i)
    {
        if (!buffers[i])
        {
            args += ", null";
            continue;
        }
        chosen[i] = dynamic_cast<ModelBuffer*>(buffers[i]);
        if (!call.Argument(chosen[i], "vertex buffer"))
        {
            call.Record(args, "");
            return;
        }
        if (!(chosen[i]->desc.BindFlags & D3D11_BIND_VERTEX_BUFFER))
        {
            call.Misuse(chosen[i]->Name() + " was not made to be a vertex buffer");
            call.Record(args, "");
            return;
        }
        args += ", " + chosen[i]->Name() + " " + std::to_string(strides[i]) + " " + std::to_string(offsets[i]);
    }
    for (UINT i = 0; i < count; ++i)
    {
        Rebind(call.state, m_VertexBuffers[first + i], chosen[i]);
        // Strides and offsets of an empty slot are stored as 0, whatever the caller passed for
        // them.
        m_Strides[first + i] = chosen[i] ? strides[i] : 0;
        m_Offsets[first + i] = chosen[i] ? offsets[i] : 0;
    }
    call.Record(args, "");
}

void ModelContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset)
{
    Call call(*this, "IASetIndexBuffer");
    auto* model = buffer ? dynamic_cast<ModelBuffer*>(buffer) : nullptr;
    const std::string args = (model ? model->Name() : std::string("null")) + ", " + std::to_string(format) + ", " +
                             std::to_string(offset);
    if (!call.Usable() || (buffer && !call.Argument(model, "index buffer")))
    {
        call.Record(args, "");
        return;
    }
    // Format and offset matter only when there is a buffer, so unbinding with any format is
    // accepted. An offset of 6 fits 16-bit indices but not 32-bit ones.
    if (model && !(model->desc.BindFlags & D3D11_BIND_INDEX_BUFFER))
        call.Misuse(model->Name() + " was not made to be an index buffer");
    else if (model && format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT)
        call.Misuse("index format " + std::to_string(format));
    else if (model && offset % (format == DXGI_FORMAT_R16_UINT ? 2 : 4) != 0)
        call.Misuse("index offset " + std::to_string(offset) + " is not aligned to the index size");
    else
    {
        Rebind(call.state, m_IndexBuffer, model);
        // Reset together with the buffer, so no format or offset of an earlier buffer survives an
        // unbinding.
        m_IndexFormat = model ? format : DXGI_FORMAT_UNKNOWN;
        m_IndexOffset = model ? offset : 0;
    }
    call.Record(args, "");
}

void ModelContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
    Call call(*this, "IASetPrimitiveTopology");
    if (call.Usable())
    {
        // Points to triangle strips are 1 to 5, and patch lists of 1 to 32 control points are 33
        // to 64. A refused value leaves the previous topology set.
        if ((topology >= 1 && topology <= 5) || (topology >= 33 && topology <= 64))
            m_Topology = topology;
        else
            call.Misuse("topology " + std::to_string(topology));
    }
    call.Record(std::to_string(topology), "");
}

void ModelContext::SOSetTargets(UINT count, ID3D11Buffer* const* targets, const UINT* offsets)
{
    Call call(*this, "SOSetTargets");
    std::string args = std::to_string(count);
    if (!call.Usable())
    {
        call.Record(args, "");
        return;
    }
    // One target is modelled: what GPU skinning writes.
    ModelBuffer* target = count > 0 && targets && targets[0] ? dynamic_cast<ModelBuffer*>(targets[0]) : nullptr;
    // Errors are tested from the array down to the single buffer. The empty branch is there
    // because Argument has already reported the fault.
    if (count > 4 || (count > 0 && !targets))
        call.Misuse(std::to_string(count) + " stream-output targets");
    else if (count > 1)
        call.Misuse("more than one stream-output target is not modelled");
    else if (count == 1 && targets[0] && !call.Argument(target, "stream-output buffer"))
        ;
    else if (target && !(target->desc.BindFlags & D3D11_BIND_STREAM_OUTPUT))
        call.Misuse(target->Name() + " was not made to be a stream-output target");
    else if (target && offsets && offsets[0] != 0 && offsets[0] != 0xFFFFFFFFu)
        call.Misuse("stream-output offset " + std::to_string(offsets[0]) + " is not modelled");
    else
    {
        if (target)
            args += ", " + target->Name();
        // Reached also with a count of 0 or a null target, which unbinds the current one.
        Rebind(call.state, m_StreamOutput, target);
    }
    call.Record(args, "");
}

bool ModelContext::CheckBufferNotMapped(Call& call, const ModelBuffer* buffer, const char* what)
{
    // An empty slot passes. The text says which role the buffer has, as the same buffer may be
    // bound in several places.
    if (buffer && buffer->mapped)
        return call.Misuse(std::string(what) + " " + buffer->Name() + " is mapped during the draw");
    return true;
}

// Decides whether a draw may run, following the pipeline from the bound state through indices and
// vertex data to the shader links. It stops at the first fault, so a draw gives one error at most.
// The checks happen here and not in the setters, because state may be set in any order.
bool ModelContext::ValidateDraw(Call& call, bool indexed, UINT count, UINT first, int baseVertex, UINT instances)
{
    ModelShaderBase* vertex = m_Shaders[0];
    if (!vertex)
        return call.Misuse("no vertex shader is bound");
    const bool tessellation = m_Shaders[3] || m_Shaders[4];
    if (m_Topology == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED)
        return call.Misuse("no primitive topology is set");
    // Patch lists start at 33, so the comparison is true for them. Both sides must agree:
    // tessellation shaders need patches, and patches need those shaders.
    if (tessellation != (m_Topology >= 33))
        return call.Misuse(tessellation ? "hull and domain shaders draw patch lists only"
                                        : "a patch list without hull and domain shaders");
    if (bool(m_Shaders[3]) != bool(m_Shaders[4]))
        return call.Misuse("a hull shader without a domain shader, or the reverse");
    // Looks at every bound buffer of the five drawing stages, whether or not the shader reads it;
    // the compute stage is left to Dispatch.
    for (int stage = 0; stage < 5; ++stage)
        for (const ModelBuffer* buffer : m_ConstantBuffers[stage])
            if (!CheckBufferNotMapped(call, buffer, "constant buffer"))
                return false;
    if (!CheckBufferNotMapped(call, m_StreamOutput, "stream-output target"))
        return false;

    // The vertices the draw reads: from the indices when indexed.
    uint64_t lowest = first, highest = uint64_t(first) + count;  // [lowest, highest)
    // For a plain draw the range follows from the arguments. An indexed draw has to read the
    // indices to learn which vertices it touches.
    if (indexed)
    {
        if (!m_IndexBuffer)
            return call.Misuse("an indexed draw without an index buffer");
        if (!CheckBufferNotMapped(call, m_IndexBuffer, "index buffer"))
            return false;
        const UINT size = m_IndexFormat == DXGI_FORMAT_R32_UINT ? 4 : 2;
        // In bytes and 64 bits wide. An offset of 4 with first 6, count 3 and 16-bit indices ends
        // at 4 + 9 * 2 = 22.
        const uint64_t end = uint64_t(m_IndexOffset) + (uint64_t(first) + count) * size;
        if (end > m_IndexBuffer->desc.ByteWidth)
            return call.Misuse("indices " + std::to_string(first) + " to " + std::to_string(uint64_t(first) + count) +
                               " reach past " + m_IndexBuffer->Name() + " of " +
                               std::to_string(m_IndexBuffer->desc.ByteWidth) + " bytes");
        // Start values that any index replaces. With a count of 0 they stay as they are, highest
        // is below lowest, and the vertex range is not checked.
        lowest = UINT64_MAX;
        highest = 0;
        const uint8_t* bytes = m_IndexBuffer->bytes.data() + m_IndexOffset + uint64_t(first) * size;
        for (UINT i = 0; i < count; ++i)
        {
            uint32_t index = 0;
            // Two bytes are copied into a cleared 32-bit value for 16-bit indices, which gives the
            // right number on a little-endian machine.
            std::memcpy(&index, bytes + uint64_t(i) * size, size);
            // Signed and 64 bits wide, since the base vertex may be negative: index 3 with base -5
            // is -2 and is refused, index 5 becomes vertex 0.
            const int64_t vertex = int64_t(index) + baseVertex;
            if (vertex < 0)
                return call.Misuse("index " + std::to_string(first + i) + " plus the base vertex is negative");
            lowest = std::min<uint64_t>(lowest, uint64_t(vertex));
            highest = std::max<uint64_t>(highest, uint64_t(vertex) + 1);
        }
    }

    // Every input the vertex shader reads is fed by an element whose stream holds it.
    const std::vector<D3D11ShaderSignatureElement>& inputs = vertex->listing.inputs;
    // A shader that takes only system values, such as the vertex number, needs neither layout nor
    // vertex buffers.
    bool readsVertices = false;
    for (const D3D11ShaderSignatureElement& input : inputs)
        readsVertices |= input.systemValue == 0;
    if (readsVertices && !m_Layout)
        return call.Misuse("a draw without an input layout");
    if (m_Layout && readsVertices)
    {
        // Quick way for the usual case: the layout was made against an equal signature, so
        // CreateInputLayout has already done the comparison. Otherwise each input is searched by
        // name and index.
        if (m_Layout->signature.size() != inputs.size() ||
            !std::equal(inputs.begin(), inputs.end(), m_Layout->signature.begin(),
                        [](const D3D11ShaderSignatureElement& a, const D3D11ShaderSignatureElement& b) {
                            return a.name == b.name && a.semanticIndex == b.semanticIndex && a.reg == b.reg &&
                                   a.componentType == b.componentType;
                        }))
        {
            // A layout made against another signature still serves when it feeds every input.
            for (const D3D11ShaderSignatureElement& input : inputs)
            {
                if (input.systemValue != 0)
                    continue;
                bool fed = false;
                for (const ModelInputElement& element : m_Layout->elements)
                    fed |= SameSemantic(element.name, input.name) && element.semanticIndex == input.semanticIndex;
                if (!fed)
                    return call.Misuse("the vertex shader's input \"" + input.name + "\" " +
                                       std::to_string(input.semanticIndex) + " has no element in " +
                                       m_Layout->Name());
            }
        }
        // Elements that this shader does not read are skipped, so their slots may be empty.
        for (const ModelInputElement& element : m_Layout->elements)
        {
            bool read = false;
            for (const D3D11ShaderSignatureElement& input : inputs)
                read |= input.systemValue == 0 && SameSemantic(element.name, input.name) &&
                        element.semanticIndex == input.semanticIndex;
            if (!read)
                continue;
            const std::string which = "\"" + element.name + "\" " + std::to_string(element.semanticIndex);
            const ModelBuffer* buffer = m_VertexBuffers[element.slot];
            if (!buffer)
                return call.Misuse(which + " reads slot " + std::to_string(element.slot) + ", which has no buffer");
            if (!CheckBufferNotMapped(call, buffer, "vertex buffer"))
                return false;
            const UINT stride = m_Strides[element.slot];
            const UINT bytes = VertexElementBytes(element.format);
            // The element must end inside the stride: offset 12 with 4 bytes needs a stride of 16
            // at least.
            if (uint64_t(element.offset) + bytes > stride)
                return call.Misuse(which + " at offset " + std::to_string(element.offset) + " reaches past stride " +
                                   std::to_string(stride) + " of slot " + std::to_string(element.slot));
            if (highest > lowest)
            {
                // The last vertex only has to reach to the end of the element, not to a full
                // stride. Four vertices of stride 32 with a 4-byte element at offset 12 need 3 *
                // 32 + 12 + 4 = 112 bytes, not 128.
                const uint64_t end = uint64_t(m_Offsets[element.slot]) + (highest - 1) * stride + element.offset + bytes;
                if (end > buffer->desc.ByteWidth)
                    return call.Misuse(which + ": vertex " + std::to_string(highest - 1) + " lies beyond " +
                                       buffer->Name() + " of " + std::to_string(buffer->desc.ByteWidth) + " bytes");
            }
        }
    }

    // What the pixel shader reads is written by the last stage before it.
    if (ModelShaderBase* pixel = m_Shaders[1])
    {
        // The stage that feeds the rasterizer: geometry if bound, else domain, else vertex.
        // Outputs that the pixel shader does not read are fine.
        ModelShaderBase* last = m_Shaders[2] ? m_Shaders[2] : m_Shaders[4] ? m_Shaders[4] : vertex;
        for (const D3D11ShaderSignatureElement& input : pixel->listing.inputs)
        {
            if (input.systemValue != 0)
                continue;  // made by the rasterizer
            bool written = false;
            for (const D3D11ShaderSignatureElement& output : last->listing.outputs)
                written |= SameSemantic(output.name, input.name) && output.semanticIndex == input.semanticIndex;
            if (!written)
                return call.Misuse("the pixel shader's input \"" + input.name + "\" " +
                                   std::to_string(input.semanticIndex) + " is written by no stage before it");
        }
    }
    // Tested after the state checks, so a draw of no instances still reports wrong bindings.
    if (instances == 0)
        return false;  // nothing to draw: no error
    // A stream-output stage writes every vertex of the draw into its target, from offset 0.
    const ModelShaderBase* geometry = m_Shaders[2];
    if (m_StreamOutput && geometry && geometry->streamOutputStride > 0)
    {
        // 100 vertices in 2 instances with a stride of 32 need 6400 bytes in the target.
        const uint64_t bytes = uint64_t(count) * instances * geometry->streamOutputStride;
        if (bytes > m_StreamOutput->desc.ByteWidth)
            return call.Misuse("stream output of " + std::to_string(uint64_t(count) * instances) + " vertices of " +
                               std::to_string(geometry->streamOutputStride) + " bytes runs past " +
                               m_StreamOutput->Name() + " of " + std::to_string(m_StreamOutput->desc.ByteWidth) +
                               " bytes");
        // Added at the end, when nothing can refuse the draw any more; the counter of draws is
        // raised by the caller.
        call.state.streamOutputDraws.push_back(m_StreamOutput->Name() + " " +
                                               std::to_string(uint64_t(count) * instances) + " x " +
                                               std::to_string(geometry->streamOutputStride));
    }
    return true;
}

void ModelContext::Draw(UINT vertexCount, UINT firstVertex)
{
    Call call(*this, "Draw");
    const std::string args = std::to_string(vertexCount) + ", " + std::to_string(firstVertex);
    // The record is written whether or not the draw is valid. The draw counter tells the two
    // apart, and the error text gives the reason.
    if (call.Usable() && ValidateDraw(call, false, vertexCount, firstVertex, 0, 1))
        ++call.state.draws;
    call.Record(args, "");
}

void ModelContext::DrawIndexed(UINT indexCount, UINT firstIndex, int baseVertex)
{
    Call call(*this, "DrawIndexed");
    const std::string args = std::to_string(indexCount) + ", " + std::to_string(firstIndex) + ", " +
                             std::to_string(baseVertex);
    // Instances are fixed at 1 here, and the index range is read from the bound index buffer.
    if (call.Usable() && ValidateDraw(call, true, indexCount, firstIndex, baseVertex, 1))
        ++call.state.draws;
    call.Record(args, "");
}

void ModelContext::DrawInstanced(UINT vertexCountPerInstance, UINT instanceCount, UINT firstVertex, UINT firstInstance)
{
    Call call(*this, "DrawInstanced");
    const std::string args = std::to_string(vertexCountPerInstance) + ", " + std::to_string(instanceCount) + ", " +
                             std::to_string(firstVertex) + ", " + std::to_string(firstInstance);
    // The first instance is recorded but plays no part in the check.
    if (call.Usable() && ValidateDraw(call, false, vertexCountPerInstance, firstVertex, 0, instanceCount))
        ++call.state.draws;
    call.Record(args, "");
}

void ModelContext::CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, UINT count)
{
    Call call(*this, "CSSetShader");
    auto* model = shader ? dynamic_cast<ModelShader<ID3D11ComputeShader>*>(shader) : nullptr;
    const std::string args = model ? model->Name() : std::string("null");
    // Handled like the other stages, though the shader has a member of its own; Dispatch reads it
    // from there.
    if (call.Usable() && (!shader || call.Argument(model, "shader")) &&
        (count == 0 || call.Misuse("class instances are not modelled")))
        Rebind(call.state, m_ComputeShader, static_cast<ModelShaderBase*>(model));
    call.Record(args, "");
}

void ModelContext::CSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views)
{
    Call call(*this, "CSSetShaderResources");
    std::string args = std::to_string(first) + ", " + std::to_string(count);
    // The sum in 64 bits needs no separate test for wrapping.
    if (!call.Usable() || uint64_t(first) + count > D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT ||
        (count > 0 && !views))
    {
        if (uint64_t(first) + count > D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT)
            call.Misuse("slots " + std::to_string(first) + " to " + std::to_string(uint64_t(first) + count) +
                        " out of range");
        call.Record(args, "");
        return;
    }
    // A slot holds a buffer's view or a texture's.
    ModelBufferSRV* buffers[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
    ModelSRV* textures[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
    for (UINT i = 0; i < count; ++i)
    {
        if (!views[i])
        {
            args += ", null";
            continue;
        }
        // The buffer cast comes first; a view that is neither kind leaves both null and is
        // reported. The call is then refused as a whole, before any slot has changed.
        buffers[i] = dynamic_cast<ModelBufferSRV*>(views[i]);
        textures[i] = buffers[i] ? nullptr : dynamic_cast<ModelSRV*>(views[i]);
        ModelObject* view = buffers[i] ? static_cast<ModelObject*>(buffers[i]) : textures[i];
        if (!call.Argument(view, "shader-resource view"))
        {
            call.Record(args, "");
            return;
        }
        // In contrast to a foreign view, this conflict empties the one slot and lets the rest of
        // the call go on.
        if (textures[i] && IsOutput(textures[i]->resource))
        {
            call.Misuse(textures[i]->resource->Name() + " is bound as a shader input and a render target at once");
            textures[i] = nullptr;
            continue;
        }
        args += ", " + view->Name();
    }
    // Both arrays are written for each slot, one of them with null. A buffer view thereby replaces
    // a texture view that was there before, and the reverse.
    for (UINT i = 0; i < count; ++i)
    {
        Rebind(call.state, m_ComputeInputs[first + i], buffers[i]);
        Rebind(call.state, m_Inputs[5][first + i], textures[i]);
    }
    call.Record(args, "");
}

void ModelContext::CSSetUnorderedAccessViews(UINT first, UINT count, ID3D11UnorderedAccessView* const* views,
                                             const UINT* initialCounts)
{
    Call call(*this, "CSSetUnorderedAccessViews");
    std::string args = std::to_string(first) + ", " + std::to_string(count);
    if (!call.Usable())
    {
        call.Record(args, "");
        return;
    }
    if (uint64_t(first) + count > D3D11_PS_CS_UAV_REGISTER_COUNT || (count > 0 && !views))
    {
        call.Misuse("unordered-access slots " + std::to_string(first) + " to " +
                    std::to_string(uint64_t(first) + count) + " (the compute stage has 0 to 7)");
        call.Record(args, "");
        return;
    }
    ModelBufferUAV* chosen[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
    ModelUAV* textures[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
    for (UINT i = 0; i < count; ++i)
    {
        if (!views[i])
        {
            args += ", null";
            continue;
        }
        chosen[i] = dynamic_cast<ModelBufferUAV*>(views[i]);
        textures[i] = chosen[i] ? nullptr : dynamic_cast<ModelUAV*>(views[i]);
        ModelObject* view = chosen[i] ? static_cast<ModelObject*>(chosen[i]) : textures[i];
        if (!call.Argument(view, "unordered-access view"))
        {
            call.Record(args, "");
            return;
        }
        args += ", " + view->Name();
        // 0xFFFFFFFF keeps the counter as it is. A count given for a view without a counter is
        // shown in the record and otherwise ignored.
        if (chosen[i] && initialCounts && initialCounts[i] != 0xFFFFFFFFu)
        {
            args += " count " + std::to_string(initialCounts[i]);
            if (chosen[i]->hasCounter)
                chosen[i]->counter = initialCounts[i];
        }
    }
    // As for the inputs, setting both arrays keeps a slot from holding two views at once.
    for (UINT i = 0; i < count; ++i)
    {
        Rebind(call.state, m_ComputeOutputs[first + i], chosen[i]);
        Rebind(call.state, m_ComputeTextureOutputs[first + i], textures[i]);
    }
    call.Record(args, "");
}

void ModelContext::Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ)
{
    Call call(*this, "Dispatch");
    const std::string args = std::to_string(groupsX) + ", " + std::to_string(groupsY) + ", " + std::to_string(groupsZ);
    if (!call.Usable())
    {
        call.Record(args, "");
        return;
    }
    // Carries the first fault found through the function: later steps run only while it is empty,
    // and it is reported once at the end.
    std::string fault;
    if (!m_ComputeShader)
        fault = "no compute shader is bound";
    else if (groupsX > 65535 || groupsY > 65535 || groupsZ > 65535)
        fault = "more than 65535 thread groups along one axis";
    if (fault.empty())
    {
        // Describes the bindings as bare resource pointers, null for an empty slot, without
        // exposing the model's classes. The cast to const void* gives buffers and textures a
        // common type.
        ModelComputeBindings bindings;
        for (UINT i = 0; i < D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT; ++i)
            bindings.inputs[i] = m_ComputeInputs[i]   ? static_cast<const void*>(m_ComputeInputs[i]->buffer)
                                 : m_Inputs[5][i] ? m_Inputs[5][i]->resource
                                                  : nullptr;
        for (UINT i = 0; i < D3D11_PS_CS_UAV_REGISTER_COUNT; ++i)
            bindings.outputs[i] = m_ComputeOutputs[i]           ? static_cast<const void*>(m_ComputeOutputs[i]->buffer)
                                  : m_ComputeTextureOutputs[i] ? m_ComputeTextureOutputs[i]->resource
                                                               : nullptr;
        for (UINT i = 0; i < D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT; ++i)
            bindings.constantBuffers[i] = m_ConstantBuffers[5][i] != nullptr;
        // The shader's listing says which slots it uses; those are compared with what is bound.
        fault = CheckDispatchBindings(m_ComputeShader->listing, bindings);
    }
    for (UINT i = 0; fault.empty() && i < D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT; ++i)
        if (m_ConstantBuffers[5][i] && m_ConstantBuffers[5][i]->mapped)
            fault = "constant buffer " + m_ConstantBuffers[5][i]->Name() + " is mapped during the dispatch";
    for (UINT i = 0; fault.empty() && i < D3D11_PS_CS_UAV_REGISTER_COUNT; ++i)
        if (m_ComputeOutputs[i] && m_ComputeOutputs[i]->buffer->mapped)
            fault = m_ComputeOutputs[i]->buffer->Name() + " is mapped during the dispatch";
    // The kernel does not run: the buffers keep what was uploaded or copied.
    if (fault.empty())
        ++call.state.dispatches;
    else
        call.Misuse(fault);
    call.Record(args, "");
}

void ModelContext::DrawInstancedIndirect(ID3D11Buffer* arguments, UINT offset)
{
    Call call(*this, "DrawInstancedIndirect");
    ModelBuffer* buffer = arguments ? dynamic_cast<ModelBuffer*>(arguments) : nullptr;
    std::string args = (buffer ? buffer->Name() : std::string("null")) + ", " + std::to_string(offset);
    if (!call.Usable() || !call.Argument(buffer, "argument buffer"))
    {
        call.Record(args, "");
        return;
    }
    if (!(buffer->desc.MiscFlags & D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS))
        call.Misuse(buffer->Name() + " was not made to hold draw-indirect arguments");
    else if (offset % 4 != 0 || uint64_t(offset) + 16 > buffer->desc.ByteWidth)
        call.Misuse("arguments at " + std::to_string(offset) + " reach past " + buffer->Name() + " of " +
                    std::to_string(buffer->desc.ByteWidth) + " bytes");
    else if (CheckBufferNotMapped(call, buffer, "argument buffer"))
    {
        // Four numbers in the order of the DrawInstanced arguments: vertices per instance,
        // instances, first vertex, first instance. They are read now, so the record shows what the
        // buffer held at the time of the draw.
        UINT values[4];
        std::memcpy(values, buffer->bytes.data() + offset, sizeof(values));
        args += " (" + std::to_string(values[0]) + ", " + std::to_string(values[1]) + ", " +
                std::to_string(values[2]) + ", " + std::to_string(values[3]) + ")";
        // Goes through the same checks as a direct draw, with values 0 and 2 as the vertex range
        // and value 1 as the instance count.
        if (ValidateDraw(call, false, values[0], values[2], 0, values[1]))
            ++call.state.draws;
    }
    call.Record(args, "");
}

void ModelContext::CopyStructureCount(ID3D11Buffer* destination, UINT offset, ID3D11UnorderedAccessView* view)
{
    Call call(*this, "CopyStructureCount");
    ModelBuffer* buffer = destination ? dynamic_cast<ModelBuffer*>(destination) : nullptr;
    ModelBufferUAV* source = view ? dynamic_cast<ModelBufferUAV*>(view) : nullptr;
    std::string args = std::to_string(offset);
    if (!call.Usable() || !call.Argument(buffer, "destination buffer") || !call.Argument(source, "view"))
    {
        call.Record(args, "");
        return;
    }
    args = buffer->Name() + ", " + args + ", " + source->Name();
    // Needs a view with a counter, an offset that is a multiple of 4, room for four bytes and no
    // open map, in that order.
    if (!source->hasCounter)
        call.Misuse(source->Name() + " is neither an append nor a counter view");
    else if (offset % 4 != 0 || uint64_t(offset) + 4 > buffer->desc.ByteWidth)
        call.Misuse("a count at " + std::to_string(offset) + " reaches past " + buffer->Name() + " of " +
                    std::to_string(buffer->desc.ByteWidth) + " bytes");
    else if (buffer->mapped)
        call.Misuse(buffer->Name() + " is used while mapped (a map left open)");
    else
    {
        // The counter holds what the last binding set, because no kernel has appended anything.
        std::memcpy(buffer->bytes.data() + offset, &source->counter, 4);
        args += " = " + std::to_string(source->counter);
    }
    call.Record(args, "");
}

// Owns one back buffer texture and a reference to its device. Present counts frames and shows
// nothing; resizing replaces the texture, so pointers to the old one must have been released.
class ModelSwapChain final : public IDXGISwapChain1, public ModelObject
{
public:
    ModelSwapChain(ModelDevice* device, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc, bool version1)
        : ModelObject("IDXGISwapChain", device), window(window), desc(desc), version1(version1)
    {
    }
    MODEL_IUNKNOWN
    void* Cast(REFIID iid) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDXGIObject) || IsEqualGUID(iid, IID_IDXGISwapChain))
            return static_cast<IDXGISwapChain*>(this);
        // The newer interface is answered only by chains that were made through the newer creation
        // method, which passes version1 as true.
        if (IsEqualGUID(iid, IID_IDXGISwapChain1) && version1)
            return static_cast<IDXGISwapChain1*>(this);
        return nullptr;
    }
    void OnFinalRelease(ModelState& state) override
    {
        // Reported but not prevented. A program has to go back to windowed mode before it releases
        // the chain.
        if (fullscreen)
            state.record.errors.push_back("Release on " + Name() + ": a swap chain released in full screen");
        // The buffer goes before the device. Views that the program still holds keep the texture
        // alive on their own.
        ReleaseLocked(state, buffer);
        buffer = nullptr;
        ReleaseLocked(state, device);
    }
    // The buffer the engine draws into; a stereo chain's has one slice per eye.
    void MakeBufferLocked(ModelState& state)
    {
        D3D11_TEXTURE2D_DESC texture{};
        texture.Width = desc.Width;
        texture.Height = desc.Height;
        texture.MipLevels = 1;
        texture.ArraySize = desc.Stereo ? 2 : 1;
        texture.Format = desc.Format;
        texture.SampleDesc = desc.SampleDesc;
        texture.Usage = D3D11_USAGE_DEFAULT;
        // Shader access is added when the chain was created with that usage; otherwise
        // CreateShaderResourceView refuses the back buffer.
        texture.BindFlags = D3D11_BIND_RENDER_TARGET | ((desc.BufferUsage & DXGI_USAGE_SHADER_INPUT) ? D3D11_BIND_SHADER_RESOURCE : 0u);
        // The one reference belongs to the swap chain. ResizeBuffers relies on this when it
        // compares the count with 1.
        buffer = MakeLocked<ModelTexture>(state, device, texture);
        buffer->swapChain = this;
    }

    HRESULT GetParent(REFIID, void** parent) override
    {
        Call call(*this, "GetParent");
        if (parent)
            *parent = nullptr;
        return call.Fail("", E_NOINTERFACE);
    }
    HRESULT Present(UINT syncInterval, UINT flags) override
    {
        {
            // Waits in a scope of its own, before the Call below takes the model's lock, so a test
            // can hold one thread in Present while others keep using the device.
            PresentGate& gate = Gate();
            std::unique_lock<std::mutex> guard(gate.lock);
            gate.changed.wait(guard, [&] { return !gate.held; });
        }
        Call call(*this, "Present");
        const std::string args = std::to_string(syncInterval) + ", " + std::to_string(flags);
        if (!call.Usable())
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        if (syncInterval > 4)
        {
            call.Misuse("sync interval " + std::to_string(syncInterval) + " above 4");
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        }
        // Reported, yet the present still counts and succeeds.
        if (buffer && !buffer->mapped.empty())
            call.Misuse("the back buffer is mapped (a map left open)");
        ++call.state.presents;
        return call.Result(args, S_OK);
    }
    HRESULT GetBuffer(UINT index, REFIID iid, void** surface) override
    {
        Call call(*this, "GetBuffer");
        const std::string args = std::to_string(index);
        if (!call.Usable() || !call.Output(surface, "surface pointer"))
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        // Only the first buffer of a discard chain can be reached.
        if (index != 0 && (desc.SwapEffect == DXGI_SWAP_EFFECT_DISCARD || index >= desc.BufferCount))
        {
            call.Misuse("buffer " + std::to_string(index) + " cannot be reached");
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        }
        *surface = buffer->Cast(iid);
        if (!*surface)
            return call.Result(args, E_NOINTERFACE);
        // The caller must release this reference before it resizes the chain.
        ++buffer->refs;
        return call.Result(args, S_OK);
    }
    HRESULT SetFullscreenState(BOOL state, IDXGIOutput* target) override
    {
        Call call(*this, "SetFullscreenState");
        ModelOutput* output = target ? dynamic_cast<ModelOutput*>(target) : nullptr;
        const std::string args = std::string(state ? "TRUE" : "FALSE") + ", " + (output ? output->Name() : "null");
        if (!call.Usable() || (target && !call.Argument(output, "output")))
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        // Only remembered: it changes what GetFullscreenState and GetDesc answer and causes the
        // complaint at the last Release. The output is checked but not kept.
        fullscreen = state != FALSE;
        return call.Result(args, S_OK);
    }
    HRESULT GetFullscreenState(BOOL* state, IDXGIOutput** target) override
    {
        Call call(*this, "GetFullscreenState");
        if (!call.Usable())
            return call.Fail("", DXGI_ERROR_INVALID_CALL);
        if (state)
            *state = fullscreen ? TRUE : FALSE;
        if (target)
            *target = nullptr;
        return call.Result("", S_OK);
    }
    HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* out) override
    {
        Call call(*this, "GetDesc");
        if (!call.Usable() || !call.Output(out, "DXGI_SWAP_CHAIN_DESC"))
            return call.Fail("", DXGI_ERROR_INVALID_CALL);
        // Cleared first, so the refresh rate and the other mode fields that have no source here
        // read as zero.
        std::memset(out, 0, sizeof(*out));
        out->BufferDesc.Width = desc.Width;
        out->BufferDesc.Height = desc.Height;
        out->BufferDesc.Format = desc.Format;
        out->SampleDesc = desc.SampleDesc;
        out->BufferUsage = desc.BufferUsage;
        out->BufferCount = desc.BufferCount;
        out->OutputWindow = window;
        out->Windowed = fullscreen ? FALSE : TRUE;
        out->SwapEffect = desc.SwapEffect;
        out->Flags = desc.Flags;
        return call.Result("", S_OK);
    }
    HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* out) override
    {
        Call call(*this, "GetDesc1");
        if (!call.Usable() || !call.Output(out, "DXGI_SWAP_CHAIN_DESC1"))
            return call.Fail("", DXGI_ERROR_INVALID_CALL);
        *out = desc;
        return call.Result("", S_OK);
    }
    HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override
    {
        Call call(*this, "ResizeBuffers");
        const std::string args = std::to_string(count) + ", " + std::to_string(width) + "x" + std::to_string(height) +
                                 ", " + std::to_string(format) + ", " + std::to_string(flags);
        if (!call.Usable())
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        // One reference is the chain's own. Each pointer from GetBuffer adds one, and so does each
        // view, even if only the context still holds that view through a binding. All have to go
        // before a resize.
        if (buffer->refs > 1)
        {
            call.Misuse("the buffers are still referenced (" + std::to_string(buffer->refs - 1) +
                        " references beside the swap chain's own)");
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        }
        if (format != DXGI_FORMAT_UNKNOWN && format != DXGI_FORMAT_R8G8B8A8_UNORM &&
            format != DXGI_FORMAT_R8G8B8A8_UNORM_SRGB && format != DXGI_FORMAT_B8G8R8A8_UNORM)
        {
            call.Misuse("format " + std::to_string(format) + " cannot be a swap-chain format");
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        }
        if (width > MaxTextureSize(device->level) || height > MaxTextureSize(device->level))
        {
            call.Misuse("size above the feature level's limit");
            return call.Fail(args, DXGI_ERROR_INVALID_CALL);
        }
        // Zero, or the unknown format, keeps the present value; the flags are always replaced.
        if (count != 0)
            desc.BufferCount = count;
        if (width != 0)
            desc.Width = width;
        if (height != 0)
            desc.Height = height;
        if (format != DXGI_FORMAT_UNKNOWN)
            desc.Format = format;
        desc.Flags = flags;
        // The old texture goes first and a new, zeroed one with its own serial follows, so old
        // content does not survive even at the same size.
        ReleaseLocked(call.state, buffer);
        MakeBufferLocked(call.state);
        return call.Result(args, S_OK);
    }
    HRESULT ResizeTarget(const DXGI_MODE_DESC* mode) override
    {
        Call call(*this, "ResizeTarget");
        if (!call.Usable() || !call.Output(mode, "DXGI_MODE_DESC"))
            return call.Fail("", DXGI_ERROR_INVALID_CALL);
        const std::string args = std::to_string(mode->Width) + "x" + std::to_string(mode->Height) + ", " +
                                 std::to_string(mode->RefreshRate.Numerator) + "/" +
                                 std::to_string(mode->RefreshRate.Denominator) + ", " + std::to_string(mode->Format);
        // The wanted mode is only recorded. The window belongs to the program and is not moved or
        // resized here.
        return call.Result(args, S_OK);
    }

    HWND window;
    DXGI_SWAP_CHAIN_DESC1 desc;
    bool version1;
    bool fullscreen = false;
    ModelTexture* buffer = nullptr;
};

HRESULT ModelFactory::MakeSwapChain(Call& call, const std::string& args, IUnknown* device, HWND window,
                                    const DXGI_SWAP_CHAIN_DESC1& desc, bool windowed, bool version1,
                                    IDXGISwapChain1** out)
{
    // Both creation methods end up here with the newer description. They have opened the Call and
    // checked the description pointer before.
    ModelDevice* model = device ? dynamic_cast<ModelDevice*>(device) : nullptr;
    if (!call.Argument(model, "device") || !call.Output(out, "swap-chain pointer"))
        return call.Fail(args, DXGI_ERROR_INVALID_CALL);
    *out = nullptr;
    // Reports and builds the failure result in one step, so the checks below stay single lines.
    auto misuse = [&](const std::string& what) {
        call.Misuse(what);
        return call.Fail(args, DXGI_ERROR_INVALID_CALL);
    };
    if (!window)
        return misuse("no output window");
    if (desc.Format != DXGI_FORMAT_R8G8B8A8_UNORM && desc.Format != DXGI_FORMAT_R8G8B8A8_UNORM_SRGB &&
        desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM)
        return misuse("format " + std::to_string(desc.Format) + " cannot be a swap-chain format");
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > MaxTextureSize(model->level) ||
        desc.Height > MaxTextureSize(model->level))
        return misuse("size " + std::to_string(desc.Width) + "x" + std::to_string(desc.Height));
    if (!(desc.BufferUsage & DXGI_USAGE_RENDER_TARGET_OUTPUT))
        return misuse("buffers without render-target usage");
    if ((desc.BufferUsage & DXGI_USAGE_SHADER_INPUT) && model->level < D3D_FEATURE_LEVEL_10_0)
        return misuse("shader-input buffers need feature level 10.0");
    if (!SampleCountSupported(call.state, desc.SampleDesc.Count) || desc.SampleDesc.Quality != 0)
        return misuse(std::to_string(desc.SampleDesc.Count) + " samples are not supported");
    // The rules depend on the presentation model: flipping needs two buffers and one sample, while
    // a discard chain can have one buffer and several samples.
    const bool flip = desc.SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    if (flip && (desc.SampleDesc.Count != 1 || desc.BufferCount < 2))
        return misuse("a flip swap chain has one sample and at least two buffers");
    if (!flip && desc.BufferCount < 1)
        return misuse("no buffers");
    // A stereo chain has three requirements at once: a flip chain, a system with stereo, and two
    // slices, which MakeBufferLocked provides.
    if (desc.Stereo && (!flip || !call.state.adapter.windowedStereo))
        return misuse("stereo needs a flip swap chain on a system with stereo enabled");
    if (!windowed)
        return misuse("a swap chain starts windowed");
    // Given back in ModelSwapChain::OnFinalRelease, so the device outlives its chains.
    ++model->refs;  // a swap chain holds its device
    ModelSwapChain* chain = MakeLocked<ModelSwapChain>(call.state, model, window, desc, version1);
    // Separate from the constructor because it creates another object, which needs the model
    // state.
    chain->MakeBufferLocked(call.state);
    *out = chain;
    return call.Result(args, S_OK);
}

HRESULT ModelFactory::CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain)
{
    Call call(*this, "CreateSwapChain");
    if (!call.Usable() || !call.Output(desc, "DXGI_SWAP_CHAIN_DESC"))
        return call.Fail("", DXGI_ERROR_INVALID_CALL);
    const std::string args = std::to_string(desc->BufferDesc.Width) + "x" + std::to_string(desc->BufferDesc.Height) +
                             ", format " + std::to_string(desc->BufferDesc.Format) + ", " +
                             std::to_string(desc->SampleDesc.Count) + " samples, usage " + Hex(desc->BufferUsage) +
                             ", " + std::to_string(desc->BufferCount) + " buffers, effect " +
                             std::to_string(desc->SwapEffect);
    // Translated into the newer description; its stereo field stays zero, as the older form cannot
    // ask for it.
    DXGI_SWAP_CHAIN_DESC1 d{};
    d.Width = desc->BufferDesc.Width;
    d.Height = desc->BufferDesc.Height;
    d.Format = desc->BufferDesc.Format;
    d.SampleDesc = desc->SampleDesc;
    d.BufferUsage = desc->BufferUsage;
    d.BufferCount = desc->BufferCount;
    d.SwapEffect = desc->SwapEffect;
    d.Flags = desc->Flags;
    // A local pointer is used because the caller's has the older interface type. On failure it is
    // still null and is passed on as such.
    IDXGISwapChain1* chain = nullptr;
    const HRESULT result = MakeSwapChain(call, args, device, desc->OutputWindow, d, desc->Windowed != FALSE, false, &chain);
    if (swapChain)
        *swapChain = chain;
    return result;
}

HRESULT ModelFactory::CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                             const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                             IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain)
{
    Call call(*this, "CreateSwapChainForHwnd");
    if (!call.Usable() || !call.Output(desc, "DXGI_SWAP_CHAIN_DESC1"))
        return call.Fail("", DXGI_ERROR_INVALID_CALL);
    const std::string args = std::to_string(desc->Width) + "x" + std::to_string(desc->Height) + ", format " +
                             std::to_string(desc->Format) + ", stereo " + std::to_string(desc->Stereo) + ", " +
                             std::to_string(desc->SampleDesc.Count) + " samples, usage " + Hex(desc->BufferUsage) +
                             ", " + std::to_string(desc->BufferCount) + " buffers, effect " +
                             std::to_string(desc->SwapEffect);
    // Guards the method as well as Cast does, for the case that the adapter's settings were
    // changed after the pointer had been obtained.
    if (!State().adapter.hasFactory2)
    {
        call.Misuse("IDXGIFactory2 is not offered");
        return call.Fail(args, DXGI_ERROR_INVALID_CALL);
    }
    if (restrictToOutput && !call.Argument(dynamic_cast<ModelOutput*>(restrictToOutput), "output"))
        return call.Fail(args, DXGI_ERROR_INVALID_CALL);
    // A missing full-screen description means windowed, the only start that MakeSwapChain accepts.
    const bool windowed = !fullscreenDesc || fullscreenDesc->Windowed != FALSE;
    return MakeSwapChain(call, args, device, window, *desc, windowed, true, swapChain);
}

void SummarizeLocked(ModelState& state)
{
    std::string left;
    int live = 0;
    // Counts and names the remaining objects from the list itself instead of taking the running
    // number, so number and names in the text agree.
    for (const std::unique_ptr<ModelObject>& object : state.objects)
        if (object->IsLive())
        {
            ++live;
            left += (left.empty() ? ": " : ", ") + object->Name();
        }
    char summary[192];
    std::snprintf(summary, sizeof(summary),
                  "d3d11 model: %zu calls, %d draws, %d presents, %zu errors, %d objects still referenced",
                  state.record.callCount, state.draws, state.presents, state.record.errors.size(), live);
    state.record.WriteSummary(summary, left);
}

// Accepts exactly the listed texts, "10.0" but not "10". On failure level is left untouched, which
// lets it point straight into the adapter.
bool ParseLevel(const std::string& text, D3D_FEATURE_LEVEL& level)
{
    static const struct
    {
        const char* name;
        D3D_FEATURE_LEVEL level;
    } kLevels[] = {{"9.1", D3D_FEATURE_LEVEL_9_1},   {"9.2", D3D_FEATURE_LEVEL_9_2},   {"9.3", D3D_FEATURE_LEVEL_9_3},
                   {"10.0", D3D_FEATURE_LEVEL_10_0}, {"10.1", D3D_FEATURE_LEVEL_10_1}, {"11.0", D3D_FEATURE_LEVEL_11_0}};
    for (const auto& entry : kLevels)
        if (text == entry.name)
        {
            level = entry.level;
            return true;
        }
    return false;
}

// The shape of a player run, read once from the environment.
void ReadEnvironmentLocked(ModelState& state)
{
    // Read at most once. A test that has set the adapter or the faults has also set this flag, so
    // its choice stands.
    if (state.environmentRead)
        return;
    state.environmentRead = true;
    const char* value = std::getenv("ZARVO_D3D11_MODEL");
    if (!value)
        return;
    // The added comma ends the last item like the others, so the loop needs no special case. An
    // unset variable returned earlier, and an empty item is skipped silently.
    const std::string list = std::string(value) + ",";
    for (size_t start = 0, end; (end = list.find(',', start)) != std::string::npos; start = end + 1)
    {
        const std::string item = list.substr(start, end - start);
        // "level=9.3" gives the key "level" and the argument "9.3". Without an equals sign, the
        // key is the whole item and the argument is empty.
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string argument = equals == std::string::npos ? "" : item.substr(equals + 1);
        char* endOfNumber = nullptr;
        // Vendor numbers are written in hexadecimal and everything else in decimal: "vendor=1f" is
        // 31, "dedicated=512" is 512 megabytes, shifted by 20 into 536870912 bytes.
        const unsigned long number = std::strtoul(argument.c_str(), &endOfNumber, key == "vendor" ? 16 : 10);
        // The number must use up the whole argument, so "512MB" is not accepted and ends in the
        // message about an unknown switch, as does a misspelt level.
        const bool numeric = !argument.empty() && endOfNumber && *endOfNumber == '\0';
        if (item == "off")
            state.faults.noD3D11Library = true;
        else if (item == "dxgi-off")
            state.faults.noDXGILibrary = true;
        else if (item == "no-compiler")
            state.faults.noCompilerLibrary = true;
        else if (item == "no-create-device")
            state.faults.noCreateDevice = true;
        else if (item == "no-factory2")
            state.adapter.hasFactory2 = false;
        else if (item == "stereo")
            state.adapter.windowedStereo = true;
        else if (item == "no-tiled")
            state.adapter.tiledResourcesTier = D3D11_TILED_RESOURCES_NOT_SUPPORTED;
        else if (key == "level" && ParseLevel(argument, state.adapter.maxFeatureLevel))
            continue;
        else if (key == "dedicated" && numeric)
            state.adapter.desc.DedicatedVideoMemory = SIZE_T(number) << 20;
        else if (key == "shared" && numeric)
            state.adapter.desc.SharedSystemMemory = SIZE_T(number) << 20;
        else if (key == "vendor" && numeric)
            state.adapter.desc.VendorId = UINT(number);
        else if (key == "outputs" && numeric)
            state.adapter.outputCount = int(std::min(number, 16ul));
        else if (!item.empty())
            std::fprintf(stderr, "ZARVO_D3D11_MODEL: unknown switch \"%s\" ignored\n", item.c_str());
    }
}

FARPROC LookupD3D11Export(LPCSTR name)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Answers null when the fault is set, as if the export were missing from the library. The lock
    // is needed because tests may change the faults while the program runs.
    if (std::strcmp(name, "D3D11CreateDevice") == 0 && !state.faults.noCreateDevice)
        return reinterpret_cast<FARPROC>(D3D11ModelCreateDevice);
    return nullptr;
}

FARPROC LookupDXGIExport(LPCSTR name)
{
    // Both names lead to the same function; what a factory offers is decided by the interface
    // asked for.
    if (std::strcmp(name, "CreateDXGIFactory") == 0 || std::strcmp(name, "CreateDXGIFactory1") == 0)
        return reinterpret_cast<FARPROC>(D3D11ModelCreateFactory);
    return nullptr;
}

void ApplyLibrarySwitches(const D3D11ModelFaults& faults)
{
    // Passes the faults on to the layer that answers LoadLibrary. Callers do this without the
    // model's lock, since a lookup through that layer comes back to LookupD3D11Export, which takes
    // it.
    SetProvidedLibraryAvailable("d3d11.dll", !faults.noD3D11Library);
    SetProvidedLibraryAvailable("dxgi.dll", !faults.noDXGILibrary);
    SetD3DCompilerLibraryAvailable(!faults.noCompilerLibrary);
}

// The model is "d3d11.dll" and "dxgi.dll" from the start; the environment may take them away.
struct D3D11Registration
{
    // Runs during static initialization, before main, so the libraries are known by the time the
    // program first asks for them.
    D3D11Registration()
    {
        RegisterProvidedLibrary("d3d11.dll", LookupD3D11Export);
        RegisterProvidedLibrary("dxgi.dll", LookupDXGIExport);
        RegisterProvidedLibrary("d3dcompiler_47.dll", LookupD3DCompilerExport);  // names are matched in lower case
        ModelState& state = State();
        // The faults are copied inside the locked scope and applied after it, so the lock is not
        // held while the library layer is called.
        D3D11ModelFaults faults;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            ReadEnvironmentLocked(state);
            state.record.RecordOnlyWhenLogged();
            faults = state.faults;
        }
        ApplyLibrarySwitches(faults);
    }
} s_D3D11Registration;
} // namespace

D3D11ModelAdapter D3D11ModelDefaultAdapter()
{
    D3D11ModelAdapter adapter;
    // Cleared as a whole, which also leaves the terminator after the name that is copied below.
    std::memset(&adapter.desc, 0, sizeof(adapter.desc));
    const char* name = "Zarvo Direct3D 11 model";
    for (size_t i = 0; name[i]; ++i)
        adapter.desc.Description[i] = static_cast<WCHAR>(name[i]);
    adapter.desc.VendorId = 0x5A5A;
    adapter.desc.DeviceId = 0x0011;
    adapter.desc.DedicatedVideoMemory = SIZE_T(256) << 20;
    adapter.desc.SharedSystemMemory = SIZE_T(512) << 20;
    adapter.desc.AdapterLuid = {0x11, 0};
    return adapter;
}

// Replaces all settings at once, so a test usually starts from D3D11ModelDefaultAdapter and
// changes single fields. Marking the environment as read keeps it from being overwritten.
void D3D11ModelSetAdapter(const D3D11ModelAdapter& adapter)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.environmentRead = true;
    state.adapter = adapter;
}

void D3D11ModelSetFaults(const D3D11ModelFaults& faults)
{
    ModelState& state = State();
    {
        // The lock ends with this scope; the library switches below are set without it.
        std::lock_guard<std::mutex> guard(state.lock);
        state.environmentRead = true;
        state.faults = faults;
    }
    ApplyLibrarySwitches(faults);
}

void D3D11ModelReset()
{
    // Stands before the lock is taken because it locks the same mutex itself.
    D3D11ModelSetFaults(D3D11ModelFaults());
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.adapter = D3D11ModelDefaultAdapter();
    state.record.Clear();
    state.draws = 0;
    state.presents = 0;
    state.dispatches = 0;
    state.streamOutputDraws.clear();
    // Names start again at #1, so a test sees the same ones in each run. Live objects and their
    // count are not touched: they remain the program's to release.
    state.nextSerial = 1;
}

// Returns a copy, so the caller can read it while other threads go on recording; the other list
// functions do the same.
std::vector<std::string> D3D11ModelCalls()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.record.calls;
}

std::vector<std::string> D3D11ModelErrors()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.record.errors;
}

void D3D11ModelResetErrors()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.record.errors.clear();
}

int D3D11ModelLiveObjects()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.live;
}

// Meant for leak checks: it walks all objects that were made and names those still referenced, in
// the order of their creation.
std::vector<std::string> D3D11ModelLiveObjectNames()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    std::vector<std::string> names;
    for (const std::unique_ptr<ModelObject>& object : state.objects)
        if (object->IsLive())
            names.push_back(object->Name());
    return names;
}

void D3D11ModelClearErrors()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.record.errors.clear();
}

int D3D11ModelDispatches()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.dispatches;
}

std::vector<std::string> D3D11ModelStreamOutputDraws()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.streamOutputDraws;
}

// One entry per slot, empty for a free one, so the position in the list is the slot number. A
// foreign or null context gives an empty list.
std::vector<std::string> D3D11ModelComputeOutputs(ID3D11DeviceContext* context)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    ModelContext* model = context ? dynamic_cast<ModelContext*>(context) : nullptr;
    std::vector<std::string> out;
    for (UINT i = 0; model && i < D3D11_PS_CS_UAV_REGISTER_COUNT; ++i)
        out.push_back(model->BoundComputeOutput(i) ? model->BoundComputeOutput(i)->Name() : std::string());
    return out;
}

int D3D11ModelDraws()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.draws;
}

int D3D11ModelPresents()
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.presents;
}

void D3D11ModelHoldPresents(bool hold)
{
    // The flag is changed under the gate's own lock, so a thread that is about to wait cannot miss
    // it. Passing false wakes every waiting Present.
    PresentGate& gate = Gate();
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.held = hold;
    }
    gate.changed.notify_all();
}

long D3D11ModelTileMapping(ID3D11Resource* resource, UINT subresource, UINT x, UINT y)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    ModelTexture* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
    if (!texture || !texture->IsTiled())
        return -1;
    // Gives the pool's tile for a tile of the texture. Unmapped tiles, coordinates outside and
    // textures that are not tiled all give -1.
    const long tile = texture->TileIndex({x, y, 0, subresource});
    return tile < 0 ? -1 : texture->tileMap[size_t(tile)];
}

std::vector<uint8_t> D3D11ModelTextureBytes(ID3D11Resource* resource)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // A buffer returns everything it holds. A texture returns its first subresource only.
    if (ModelBuffer* buffer = resource ? dynamic_cast<ModelBuffer*>(resource) : nullptr)
        return buffer->bytes;
    ModelTexture* texture = resource ? dynamic_cast<ModelTexture*>(resource) : nullptr;
    if (!texture)
        return {};
    const uint8_t* bytes = texture->Subresource(0);
    return std::vector<uint8_t>(bytes, bytes + texture->SubresourceSize(0) / texture->desc.SampleDesc.Count);
}

D3D11ShaderListing D3D11ModelShaderListing(IUnknown* shader)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // The shared base is enough here, so shaders of all stages can be passed. Anything else gives
    // an empty listing.
    ModelShaderBase* model = shader ? dynamic_cast<ModelShaderBase*>(shader) : nullptr;
    return model ? model->listing : D3D11ShaderListing();
}

std::vector<std::string> D3D11ModelInputLayoutElements(IUnknown* layout)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    ModelInputLayout* model = layout ? dynamic_cast<ModelInputLayout*>(layout) : nullptr;
    std::vector<std::string> out;
    if (model)
        for (const ModelInputElement& element : model->elements)
            out.push_back(element.name + " " + std::to_string(element.semanticIndex) + " format " +
                          std::to_string(element.format) + " slot " + std::to_string(element.slot) + " offset " +
                          std::to_string(element.offset));
    return out;
}

std::string D3D11ModelDebugName(IUnknown* object)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Works for any model object, released ones included, since their memory is kept. An object
    // that was never named gives an empty string.
    ModelObject* model = object ? dynamic_cast<ModelObject*>(object) : nullptr;
    return model ? model->debugName : std::string();
}

HRESULT D3D11ModelCreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                               const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                               ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context)
{
    // Locks directly instead of through a Call, because there is no object yet on which the call
    // could be made.
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    std::string call = "D3D11CreateDevice(" + std::string(adapter ? "adapter" : "null") + ", " +
                       std::to_string(driverType) + ", " + Hex(flags) + ", [";
    for (UINT i = 0; levels && i < levelCount; ++i)
    {
        if (i)
            call += ' ';
        call += Hex(levels[i]);
    }
    call += "], " + std::to_string(sdkVersion) + ")";
    // Outputs are cleared before any check, so a failed call cannot leave old pointers behind.
    if (device)
        *device = nullptr;
    if (context)
        *context = nullptr;
    // An empty reason records the result without an error. It is used for results that are no
    // mistake: an unsupported level, and the pure check that returns S_FALSE.
    auto fail = [&](HRESULT result, const std::string& why) {
        if (!why.empty())
            state.record.errors.push_back("D3D11CreateDevice: " + why);
        RecordCallLocked(state, call + " = " + D3D11ResultName(result));
        return result;
    };
    ModelAdapter* model = adapter ? dynamic_cast<ModelAdapter*>(adapter) : nullptr;
    if (sdkVersion != D3D11_SDK_VERSION)
        return fail(E_INVALIDARG, "SDK version " + std::to_string(sdkVersion) + ", the runtime's is 7");
    if (adapter && (!model || !model->IsLive()))
        return fail(E_INVALIDARG, "the adapter was released or is not the runtime's");
    // The driver type must be "unknown" exactly when an adapter is given, so the two truth values
    // have to be equal.
    if ((adapter != nullptr) != (driverType == D3D_DRIVER_TYPE_UNKNOWN))
        return fail(E_INVALIDARG, "driver type " + std::to_string(driverType) + (adapter ? " with" : " without") +
                                      " an adapter");
    if (driverType != D3D_DRIVER_TYPE_UNKNOWN && driverType != D3D_DRIVER_TYPE_HARDWARE)
        return fail(E_INVALIDARG, "driver type " + std::to_string(driverType) + " is not modelled");
    if (software)
        return fail(E_INVALIDARG, "a software module with a hardware driver type");
    if (flags & ~D3D11_CREATE_DEVICE_SINGLETHREADED)
        return fail(E_INVALIDARG, "creation flags " + Hex(flags) + " are not modelled");
    if (levelCount > 0 && !levels)
        return fail(E_INVALIDARG, "null feature levels");
    // Used when the caller passes no list: from the highest level to the lowest, so the best one
    // that the adapter allows is found first.
    static const D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                       D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                                       D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
    if (!levels)
    {
        levels = kDefaultLevels;
        levelCount = 6;
    }
    D3D_FEATURE_LEVEL chosen = D3D_FEATURE_LEVEL(0);
    for (UINT i = 0; i < levelCount; ++i)
    {
        if (!IsKnownLevel(levels[i]))
            return fail(E_INVALIDARG, "feature level " + Hex(levels[i]) + " does not exist");
        // The first level in the caller's order that the adapter can do wins. With 11.0, 10.0 and
        // 9.3 asked for and a limit of 10.1, it is 10.0. The loop goes on to the end, so an
        // unknown level later in the list is still reported.
        if (chosen == 0 && levels[i] <= state.adapter.maxFeatureLevel)
            chosen = levels[i];
    }
    if (chosen == 0)
        return fail(DXGI_ERROR_UNSUPPORTED, "");
    // Written before the test for null outputs, so a program can learn the level without creating
    // a device.
    if (obtained)
        *obtained = chosen;
    if (!device && !context)
        return fail(S_FALSE, "");

    if (model)
        ++model->refs;  // the device holds its adapter
    else
    {
        // The default adapter, behind a factory of its own that it holds.
        ModelFactory* factory = MakeLocked<ModelFactory>(state);
        model = factory->MakeAdapterLocked(state);
        // Drops the reference that the factory was born with. What remains is the one held by the
        // adapter, so the factory goes when the adapter does.
        --factory->refs;
    }
    ModelDevice* made = MakeLocked<ModelDevice>(state, chosen, flags, model);
    // The context needs the device's pointer and the device needs the context's, so they are
    // joined after both have been made.
    made->context = MakeLocked<ModelContext>(state, made);
    call += " = S_OK, " + made->Name() + ", " + Hex(chosen);
    RecordCallLocked(state, call);
    ModelContext* immediate = made->context;
    // A new context has one reference, which goes to the caller. If none was asked for, it is
    // released at once and does not count as live.
    if (context)
        *context = immediate;
    else
        ReleaseLocked(state, immediate);
    // The same for the device. Releasing it also releases its adapter and, when that was made
    // here, the factory behind it.
    if (device)
        *device = made;
    else
        ReleaseLocked(state, made);
    return S_OK;
}

HRESULT D3D11ModelCreateFactory(REFIID iid, void** factory)
{
    ModelState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!factory)
    {
        state.record.errors.push_back("CreateDXGIFactory: null factory pointer");
        RecordCallLocked(state, "CreateDXGIFactory(" + Hex(iid.Data1) + ") = E_INVALIDARG");
        return E_INVALIDARG;
    }
    *factory = nullptr;
    // A temporary factory on the stack answers whether the interface is offered. It is not
    // registered, so a refused request uses no serial number and adds nothing to the live objects.
    ModelFactory probe;
    if (!probe.Cast(iid))
    {
        RecordCallLocked(state, "CreateDXGIFactory(" + Hex(iid.Data1) + ") = E_NOINTERFACE");
        return E_NOINTERFACE;
    }
    // The single reference from creation goes to the caller, so Cast is used without raising the
    // count.
    ModelFactory* made = MakeLocked<ModelFactory>(state);
    *factory = made->Cast(iid);
    RecordCallLocked(state, "CreateDXGIFactory(" + Hex(iid.Data1) + ") = S_OK, " + made->Name());
    return S_OK;
}
