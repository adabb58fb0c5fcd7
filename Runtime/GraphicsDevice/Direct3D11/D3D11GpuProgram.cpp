/*
 * Turns program text into bytecode, creates the native shader of its stage, and gives each draw
 * that shader or a fog variant of it. Construction parses, takes the input signature (vertex
 * programs only) and creates the shader, in that order; variants are made later from the kept
 * bytecode. Slot 0 of the shader array is the plain shader and slots 1 to 3 are the fog modes,
 * every filled slot owning one reference. A locked set of live programs lets device teardown empty
 * them all while the objects themselves live on, marked failed. Parameter upload is a separate
 * path that walks a value buffer in layout order.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11ConstantBuffers.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FogPatch.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace
{
// Used for debug names and one error message; any type without a case, the domain stage included,
// answers "DS".
const char* StageName(GpuProgramType type)
{
    switch (type)
    {
    case kGpuProgramVertex: return "VS";
    case kGpuProgramFragment: return "PS";
    case kGpuProgramGeometry: return "GS";
    case kGpuProgramHull: return "HS";
    default: return "DS";
    }
}

// The programs alive; made and destroyed on the device's thread, released
// from the thread that destroys the device.
std::mutex s_LiveProgramsLock;
// Plain pointers that own nothing: the constructor adds a program and the destructor takes it out
// before its members go.
std::set<GpuProgramD3D11*> s_LivePrograms;

void TrackProgram(GpuProgramD3D11* program, bool alive)
{
    std::lock_guard<std::mutex> guard(s_LiveProgramsLock);
    if (alive)
        s_LivePrograms.insert(program);
    else
        s_LivePrograms.erase(program);
}

// Shader types 1-5 follow the program types.
int ShaderTypeOf(GpuProgramType type)
{
    return int(type);
}
} // namespace

int ParseD3D11ProgramText(const std::string& text, int featureLevelIndex, std::vector<uint8_t>& out)
{
    out.clear();
    // The stage letter is cut off so that one comparison serves all stages. The body offsets below
    // count it again: "s_dx11" has 6 characters, so its body starts at 7. The size test is needed
    // because substr(1) throws on an empty string.
    const std::string rest = text.size() > 1 ? text.substr(1) : std::string();
    auto startsWith = [&rest](const char* prefix) { return rest.compare(0, std::strlen(prefix), prefix) == 0; };
    int level = 0;
    size_t body = 0;
    if (featureLevelIndex >= kD3D11LevelIndex10_0)
    {
        if (startsWith("s_dx11"))
            level = 4, body = 7;
        else if (startsWith("s_4_0"))
            level = 4, body = 6;
        else if (startsWith("s_5_0"))
            level = 5, body = 6;
    }
    else if (startsWith("s_4_0_level_9_"))
        level = 3, body = 17;
    for (size_t i = body; i < text.size(); ++i)
    {
        const unsigned char high = static_cast<unsigned char>(text[i]);
        // Characters below 'a' (97), such as digits and underscores, are stepped over singly and
        // do not disturb the pairing.
        if (high <= 96)
            continue;
        if (i + 1 >= text.size())
            break;  // no second letter: nothing to pair it with
        const unsigned char low = static_cast<unsigned char>(text[++i]);
        // The first letter is the high half of the byte: "cp" gives 2 * 16 + 15 = 47.
        out.push_back(uint8_t((high - 97) * 16 + (low - 97)));
    }
    if (level < 4 && GetD3D11Caps().needsLevel9BytecodeWorkaround)
    {
        StripPartialPrecision(out);
        if (GetD3D11Caps().needsLevel9BytecodeWorkaround)
            StripPartialPrecision(out);
    }
    return level;
}

void ReleaseD3D11ProgramShaders()
{
    // Held for the whole loop, so a program being destroyed on another thread waits in its
    // destructor and its pointer stays valid here. ReleaseShaders must therefore never take this
    // lock, which is not recursive.
    std::lock_guard<std::mutex> guard(s_LiveProgramsLock);
    for (GpuProgramD3D11* program : s_LivePrograms)
        program->ReleaseShaders();
}

GpuProgramD3D11::GpuProgramD3D11(const std::string& text, GpuProgramType type)
{
    // Registered before anything can fail, so a program whose creation fails is tracked like the
    // others until its destructor runs.
    TrackProgram(this, true);
    // Must be set before CreateShader, which picks the device call by it.
    m_Type = type;
    m_ShaderLevel = ParseD3D11ProgramText(text, GetD3D11Caps().featureLevelIndex, m_Bytecode);
    m_DeviceData = m_ShaderLevel;
    if (type == kGpuProgramVertex)
        m_InputSignature = GetInputLayoutCacheD3D11().GetInputSignature(m_Bytecode.data(), m_Bytecode.size());
    m_Shaders[0] = CreateShader(m_Bytecode);
    if (!m_Shaders[0])
    {
        PrintConsole("D3D shader create error for shader %s\n", text.c_str());
        m_Failed = true;
        m_NotSupported = true;
        return;
    }
    char name[32];
    // The number is the length of the program text in characters, whereas a fog variant's name
    // carries its bytecode size in bytes.
    std::snprintf(name, sizeof(name), "%s-%d", StageName(type), int(text.size()));
    SetD3D11DebugName(m_Shaders[0], name);
}

GpuProgramD3D11::~GpuProgramD3D11()
{
    TrackProgram(this, false);
    ReleaseShaders();
}

void GpuProgramD3D11::ReleaseShaders()
{
    for (ID3D11DeviceChild*& shader : m_Shaders)
        SafeReleaseD3D11(shader);
    // Without its device the program cannot draw again; the signature lived in the device's cache.
    m_Failed = true;
    m_NotSupported = true;
    // The cache owns the signature, so the pointer is dropped and not freed.
    m_InputSignature = nullptr;
    m_Bytecode.clear();
}

// The caller receives the only reference and must store or release it. Null stands for every
// failure: no device, no bytes, a type without a case, or a refusal by Direct3D.
ID3D11DeviceChild* GpuProgramD3D11::CreateShader(const std::vector<uint8_t>& bytes) const
{
    ID3D11Device* device = GetD3D11Device();
    if (!device || bytes.empty())
        return nullptr;
    // Starting from a failure code makes a type without a case return null.
    HRESULT result = E_FAIL;
    ID3D11DeviceChild* shader = nullptr;
    switch (m_Type)
    {
    case kGpuProgramVertex:
    {
        // The device call needs a pointer of the exact interface type, so each case has its own
        // local and then widens it to the common base.
        ID3D11VertexShader* made = nullptr;
        result = device->CreateVertexShader(bytes.data(), bytes.size(), nullptr, &made);
        shader = made;
        break;
    }
    case kGpuProgramFragment:
    {
        ID3D11PixelShader* made = nullptr;
        result = device->CreatePixelShader(bytes.data(), bytes.size(), nullptr, &made);
        shader = made;
        break;
    }
    case kGpuProgramGeometry:
    {
        ID3D11GeometryShader* made = nullptr;
        result = device->CreateGeometryShader(bytes.data(), bytes.size(), nullptr, &made);
        shader = made;
        break;
    }
    case kGpuProgramHull:
    {
        ID3D11HullShader* made = nullptr;
        result = device->CreateHullShader(bytes.data(), bytes.size(), nullptr, &made);
        shader = made;
        break;
    }
    case kGpuProgramDomain:
    {
        ID3D11DomainShader* made = nullptr;
        result = device->CreateDomainShader(bytes.data(), bytes.size(), nullptr, &made);
        shader = made;
        break;
    }
    default: break;
    }
    return result >= 0 ? shader : nullptr;
}

bool GpuProgramD3D11::CreateFogVariant(int fogMode)
{
    // A program that has not failed has a shader in slot 0, which the AddRef below relies on. The
    // mode's own slot must still be empty, as it is overwritten without a release;
    // GetShaderForFogMode checks that first.
    if (fogMode < 1 || fogMode > 3 || m_Failed)
        return false;
    if (m_Type == kGpuProgramGeometry || m_Type == kGpuProgramHull)
    {
        // Only the stages that write or read the fog varying change.
        m_Shaders[fogMode] = m_Shaders[0];
        // ReleaseShaders releases each slot once, so a shared shader needs one reference per slot:
        // with all three modes filled, four references meet four releases.
        m_Shaders[fogMode]->AddRef();
        return true;
    }
    if (m_ShaderLevel <= 3)
        return false;  // feature level 9.x shaders are never patched
    // Patching works on a copy because the other modes start from the same unpatched bytecode.
    std::vector<uint8_t> patched = m_Bytecode;
    const bool pixel = m_Type == kGpuProgramFragment;
    // Only the pixel patch depends on the mode; vertex and domain programs get the same patch for
    // all three.
    if (!(pixel ? PatchPixelShaderFog(patched, fogMode) : PatchVertexShaderFog(patched)))
    {
        PrintConsole("DX11: failed to patch %s shader for fog mode %d\n",
                     pixel ? "pixel" : m_Type == kGpuProgramDomain ? "domain" : "vertex", fogMode);
        return false;
    }
    m_Shaders[fogMode] = CreateShader(patched);
    if (!m_Shaders[fogMode])
    {
        PrintConsole("D3D11 shader create error for %s with fog mode %i\n", StageName(m_Type), fogMode);
        return false;
    }
    char name[48];
    std::snprintf(name, sizeof(name), "%s-%d-fog-%d", StageName(m_Type), int(patched.size()), fogMode);
    SetD3D11DebugName(m_Shaders[fogMode], name);
    return true;
}

// The returned shader stays owned by the program, without an added reference. If mode 2 cannot be
// made, the first call returns the base shader with failed false and sets mask bit 4; later calls
// return the base shader with failed true and do not try again.
ID3D11DeviceChild* GpuProgramD3D11::GetShaderForFogMode(int fogMode, bool vertexWithDomain, bool& failed)
{
    failed = false;
    if (fogMode <= 0 || fogMode > 3)
        return m_Shaders[0];
    if (m_Shaders[fogMode])
        return m_Shaders[fogMode];
    if (m_FogFailedMask & (1u << fogMode))
    {
        failed = true;
        return m_Shaders[0];
    }
    // A vertex program under a domain program records no failure here, so it can still get its
    // variant in a draw without one.
    if (!(m_Type == kGpuProgramVertex && vertexWithDomain))
    {
        if (CreateFogVariant(fogMode))
            return m_Shaders[fogMode];
        m_FogFailedMask |= 1u << fogMode;
    }
    return m_Shaders[0];
}

const uint8_t* GpuProgramD3D11::ApplyGpuProgram(ConstantBufferSetD3D11& constantBuffers,
                                                const ProgramParameterLayout& layout, const uint8_t* buffer) const
{
    const int stage = ShaderTypeOf(m_Type);
    // Runs before the null test, so a program without values still clears its stage's old
    // bindings.
    constantBuffers.UnbindConstantBuffersForStage(stage);
    if (!buffer)
        return nullptr;
    // The value buffer holds the layout's own values first, then each buffer's.
    auto size = [](const ProgramParameterLayout::ValueParameter& param) {
        return param.rowCount == 1 && param.arraySize == 1 ? ProgramParameterLayout::kVectorValueSize
                                                           : ProgramParameterLayout::kMatrixValueSize;
    };
    // These values go into no constant buffer here; the loop only moves the cursor past them.
    for (const ProgramParameterLayout::ValueParameter& param : layout.GetValueParams())
        buffer += size(param);
    for (const ProgramParameterLayout::ConstantBuffer& block : layout.GetConstantBuffers())
    {
        const int index = constantBuffers.FindConstantBuffer(block.name.index, stage, block.bindIndex, block.byteSize);
        for (const ProgramParameterLayout::ValueParameter& param : block.values)
        {
            // Vectors pass through a local array because the byte buffer promises no float
            // alignment. For the larger values the first 4 bytes are skipped and the next 64, the
            // size of sixteen floats, are copied.
            if (index >= 0 && size(param) == ProgramParameterLayout::kVectorValueSize)
            {
                float vector[4];
                std::memcpy(vector, buffer, sizeof(vector));
                constantBuffers.SetProgramValue(index, param.dataType, param.registerIndex, vector, param.colCount);
            }
            else if (index >= 0)
                constantBuffers.SetConstantBufferData(index, param.registerIndex, buffer + sizeof(int32_t), 64);
            // Advances even when no constant buffer was found (negative index); otherwise every
            // later value would be read from the wrong offset.
            buffer += size(param);
        }
    }
    return buffer;
}
