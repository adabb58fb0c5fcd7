/*
 * Turns shader assembly text into native Direct3D 9 shaders and feeds them their constants and
 * textures. CreateD3D9GpuProgram picks a program type by version prefix, and the constructor
 * assembles the text into slot 0 of its shader array. Slots 1 to 3 belong to the fog modes and are
 * filled by GetShaderForFog, which edits a copy of the kept text. For pixel programs that call has
 * to come before ApplyGpuProgram, because it settles which registers take the fog constants. Live
 * programs sit in one locked set, through which their shaders are released when the device goes.
 */
#include "Runtime/GraphicsDevice/Direct3D9/D3D9GpuProgram.h"

#include "Platform/Direct3D9/D3DX9Shader.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramServices.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace
{
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The decimal number at text[at] (at most 4 digits), or -1.
int ReadRegisterNumber(const std::string& text, size_t at)
{
    // Stays -1 unless the first character is a digit, so "no number" differs from register 0. For
    // "12," the loop makes 1, then 1 * 10 + 2 = 12.
    int number = -1;
    for (size_t i = at; i < text.size() && i < at + 4 && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        number = (number < 0 ? 0 : number * 10) + (text[i] - '0');
    return number;
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Creates a shader of the kind from the assembled text; false when either step fails.
template <typename Shader, typename Create>
bool CreateFromText(const std::string& text, Shader*& shader, Create create, const char* createError, int mode)
{
    // Assembling comes before the device check, so an error in the text is logged even when there
    // is no device.
    ID3DXBuffer* code = AssembleD3D9Shader(text);
    IDirect3DDevice9* device = GetD3DDevice();
    if (!code)
        return false;
    // Starts as a failure, so a missing device takes the same path as a failed create call.
    HRESULT result = D3DERR_INVALIDCALL;
    if (device)
        result = create(*device, static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
    code->Release();
    if (FAILED(result))
    {
        shader = nullptr;
        // Mode 0 is the unpatched shader; createError is a format that takes the fog mode and the
        // text, so it fits only the variants.
        if (mode == 0)
            PrintConsole("D3D shader create error for shader %s\n", text.c_str());
        else
            PrintConsole(createError, mode, text.c_str());
        return false;
    }
    return true;
}

HRESULT CreateVertex(IDirect3DDevice9& device, const DWORD* code, IDirect3DVertexShader9** shader)
{
    return device.CreateVertexShader(code, shader);
}
HRESULT CreatePixel(IDirect3DDevice9& device, const DWORD* code, IDirect3DPixelShader9** shader)
{
    return device.CreatePixelShader(code, shader);
}

// The value parameters into a stage's constant cache; the buffer past them is returned.
const uint8_t* ApplyD3D9Values(const ProgramParameterLayout& layout, const uint8_t* buffer, D3D9ConstantCache& cache)
{
    // Values lie in the buffer in the layout's order with no offsets stored, so each step must
    // advance by the full slot size, even when the register is out of range and nothing is set.
    for (const ProgramParameterLayout::ValueParameter& param : layout.GetValueParams())
    {
        if (param.rowCount == 1 && param.arraySize == 1)
        {
            float vector[4];
            std::memcpy(vector, buffer, sizeof(vector));
            if (param.registerIndex >= 0 && param.registerIndex < D3D9ConstantCache::kRegisters)
                cache.SetConstants(param.registerIndex, vector, 1);
            buffer += ProgramParameterLayout::kVectorValueSize;
            continue;
        }
        int32_t count = 0;
        std::memcpy(&count, buffer, sizeof(count));
        float matrix[16];
        std::memcpy(matrix, buffer + sizeof(int32_t), sizeof(matrix));
        // Transposes the matrix so that each constant register holds one row: matrix[12] lands in
        // rows[3], the last component of the first register.
        float rows[16];
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                rows[row * 4 + column] = matrix[column * 4 + row];
        // A matrix fills four registers, so the last of them must still lie inside the cache.
        if (param.registerIndex >= 0 && param.registerIndex + 4 <= D3D9ConstantCache::kRegisters)
            cache.SetConstants(param.registerIndex, rows, 4);
        // The buffer's matrix slot is of a fixed size, whatever its count says.
        buffer += ProgramParameterLayout::kMatrixValueSize;
    }
    return buffer;
}
// The programs alive; made and destroyed on the device's thread, released
// from the thread that destroys the device.
std::mutex s_ProgramsLock;
std::unordered_set<GpuProgram*> s_Programs;

// Constructors add the program and destructors remove it. The lock is not recursive, so this must
// not be reached from ReleaseD3D9ProgramShaders, which already holds it.
void TrackProgram(GpuProgram* program, bool alive)
{
    std::lock_guard<std::mutex> guard(s_ProgramsLock);
    if (alive)
        s_Programs.insert(program);
    else
        s_Programs.erase(program);
}

// Clearing each slot lets this run twice on one program: once when the device goes and again in
// the destructor.
template <typename Shader>
void ReleaseAll(Shader* (&shaders)[4])
{
    for (Shader*& shader : shaders)
        if (shader)
        {
            shader->Release();
            shader = nullptr;
        }
}
}  // namespace

void ReleaseD3D9ProgramShaders()
{
    // Held for the whole walk, so a program being destroyed waits in TrackProgram and cannot leave
    // the set under the loop. Programs stay in the set afterwards.
    std::lock_guard<std::mutex> guard(s_ProgramsLock);
    for (GpuProgram* program : s_Programs)
    {
        if (auto* vertex = dynamic_cast<D3D9VertexProgram*>(program))
            vertex->ReleaseShaders();
        else if (auto* pixel = dynamic_cast<D3D9PixelProgram*>(program))
            pixel->ReleaseShaders();
    }
}

// The search resumes behind the inserted text, so a replacement that contains the searched string
// does not loop. The searched string must not be empty, since that matches at every position.
void ReplaceAllInShaderText(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The caller owns the returned buffer and has to release it.
ID3DXBuffer* AssembleD3D9Shader(const std::string& text)
{
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT result = D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr,
                                              D3DXSHADER_SKIPVALIDATION, &code, &errors);
    if (result >= 0 && code)
    {
        // A successful assembly can still hand back a message buffer, which has to be released
        // too.
        if (errors)
            errors->Release();
        return code;
    }
    if (errors && errors->GetBufferSize() != 0)
    {
        // The length is bounded by the buffer size, so a message without a closing zero is not
        // read past its end.
        const std::string errorText(static_cast<const char*>(errors->GetBufferPointer()),
                                    strnlen(static_cast<const char*>(errors->GetBufferPointer()),
                                            errors->GetBufferSize()));
        const EngineString name = GLESProgramServices::Get().GetCurrentShaderName();
        const EngineString message = Format("Shader error in '%s': D3D shader assembly failed with: %s\nShader Assembly: %s",
                                            name.c_str(), errorText.c_str(), text.c_str());
        LogMessage(message.c_str(), 0, "", 79, kLogModeError, 0, 0);
    }
    if (errors)
        errors->Release();
    if (code)
        code->Release();
    return nullptr;
}

// Takes the highest register claimed by the value parameters, the built-in matrices or the text's
// own "def c" lines, plus one. A parameter at 4 with 4 rows reaches 7, and a "def c10" raises that
// to 10, so the result is 11. With no claims the result is 0.
int FindFirstFreeConstantRegister(const ProgramParameterLayout* layout, const std::string& text)
{
    int highest = -1;
    if (layout)
    {
        for (const ProgramParameterLayout::ValueParameter& param : layout->GetValueParams())
            highest = std::max(highest, param.registerIndex + int(param.rowCount) - 1);
        const BuiltinShaderParamIndices& builtins = layout->GetBuiltinParams();
        // A negative index marks a matrix the program does not use; a used one covers four
        // registers, hence the 3 added.
        for (int i = 0; i < kShaderInstanceMatCount; ++i)
            if (builtins.mat[i].gpuIndex >= 0)
                highest = std::max(highest, int(builtins.mat[i].gpuIndex) + 3);
    }
    for (size_t at = text.find("def c"); at != std::string::npos; at = text.find("def c", at + 5))
        highest = std::max(highest, ReadRegisterNumber(text, at + 5));
    return highest + 1;
}

// Skips the rest of each "dcl_" word and the space behind it, then reads the register:
// "dcl_texcoord1 o3.xy" gives 3 for the letter 'o'. Returns -1 when no declaration matches.
int FindHighestDeclaredRegister(const std::string& text, char registerLetter)
{
    int highest = -1;
    for (size_t at = text.find("dcl_"); at != std::string::npos; at = text.find("dcl_", at + 4))
    {
        size_t p = at;
        while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        if (p < text.size() && text[p] == registerLetter)
            highest = std::max(highest, ReadRegisterNumber(text, p + 1));
    }
    return highest;
}

// Puts the declaration on the line after the version: "vs_3_0\ndcl_position v0" becomes
// "vs_3_0\ndcl_fog o9\ndcl_position v0". Returns false and leaves the text alone when nothing
// follows the version line.
bool InsertFogDeclaration(std::string& text, const char* registerText)
{
    if (text.size() < 6)
        return false;
    // The version word, such as "vs_3_0", is six characters long.
    size_t at = 6;
    while (at < text.size() && !IsLineBreak(text[at]))
        ++at;
    if (at == text.size())
        return false;
    while (at < text.size() && IsLineBreak(text[at]))
        ++at;
    if (at == text.size())
        return false;
    text.insert(at, std::string("dcl_fog ") + registerText + "\n");
    return true;
}

// Repeats the instruction that writes the position's depth, with the fog output as its target.
// Other shader versions return true unchanged. A false return can leave the declaration already
// inserted, so the caller must drop the text then.
bool PatchVertexShaderFog(std::string& text)
{
    if (!StartsWith(text, "vs_3_0"))
        return true;
    // Output 9 has to be free, so a text that declares it or a higher one is refused.
    if (FindHighestDeclaredRegister(text, 'o') >= 9)
        return false;
    const std::string fogRegister = "o9";
    if (!InsertFogDeclaration(text, fogRegister.c_str()))
        return false;
    bool wholePosition = false;
    // A separate write of the z component is preferred; otherwise the write of the whole position
    // is used. The comma keeps the search off the declaration, where the register ends the line.
    size_t match = text.find("o0.z,");
    if (match == std::string::npos)
    {
        match = text.find("o0,");
        wholePosition = true;
    }
    if (match == std::string::npos)
        return false;
    size_t begin = match;
    while (begin > 0 && !IsLineBreak(text[begin - 1]))
        --begin;
    size_t end = match;
    while (end < text.size() && !IsLineBreak(text[end]))
        ++end;
    std::string line = text.substr(begin, end - begin);
    if (wholePosition)
    {
        // "mov o0, r0" becomes "mov o9, r0.z", so the fog output receives only the depth.
        ReplaceAllInShaderText(line, "o0", fogRegister);
        line += ".z";
    }
    else
        ReplaceAllInShaderText(line, "o0.z", fogRegister);
    line += "\n";
    // Just past the line break that ends the matched line; a last line gets one first.
    if (end == text.size())
    {
        text += "\n";
        end = text.size() - 1;
    }
    text.insert(end + 1, line);
    return true;
}

// Redirects the colour to a temporary register, appends the fog blend and then writes the real
// output. It uses r30 and r31, which the program's own code must leave free.
bool PatchPixelShaderFog(std::string& text, int fogMode, int colorRegister, int paramsRegister)
{
    if (!StartsWith(text, "ps_3_0"))
        return true;
    if (FindHighestDeclaredRegister(text, 'v') > 8)
        return false;
    if (!InsertFogDeclaration(text, "v9.x"))
        return false;
    ReplaceAllInShaderText(text, "oC0", "r30");
    // The appended instructions must start on a line of their own.
    if (!text.empty() && !IsLineBreak(text.back()))
        text += "\n";
    const int t = 31, p = paramsRegister, v = 9;
    switch (fogMode)
    {
        // Squared exponential fog: exp is a power of two, so the scaled density gives e^-(density
        // * depth)^2. Density 0.01 at depth 100 gives about 2^-1.443 = 0.368.
        case 3:
            text += Format("mul r%d.x, c%d.x, v%d.x\n", t, p, v).c_str();
            text += Format("mul r%d.x, r%d.x, r%d.x\n", t, t, t).c_str();
            text += Format("exp_sat r%d.x, -r%d.x\n", t, t).c_str();
            break;
        case 2:
            text += Format("mul r%d.x, c%d.y, v%d.x\n", t, p, v).c_str();
            text += Format("exp_sat r%d.x, -r%d.x\n", t, t).c_str();
            break;
        // Linear fog is one multiply-add, clamped to 0..1. With start 10 and end 110 the constants
        // are -0.01 and 1.1, so depth 60 gives 0.5.
        case 1: text += Format("mad_sat r%d.x, c%d.z, v%d.x, c%d.w\n", t, p, v, p).c_str(); break;
        default: break;
    }
    // A factor of 1 keeps the program's colour and 0 gives the fog colour. The rgb mask leaves
    // alpha as the program wrote it.
    if (fogMode >= 1 && fogMode <= 3)
        text += Format("lrp r%d.rgb, r%d.x, r%d, c%d\n", 30, 31, 30, colorRegister).c_str();
    text += Format("mov oC0, r%d\n", 30).c_str();
    return true;
}

void GetD3D9FogParams(const GfxFogParams& fog, float out[4])
{
    out[0] = fog.density * 1.2011224f;
    out[1] = fog.density * 1.442695f;
    out[2] = 0.0f;
    out[3] = 0.0f;
    const float range = fog.end - fog.start;
    // A range near zero would blow up the division. Both constants then stay 0, which makes the
    // linear factor 0 and the result the plain fog colour.
    if (fog.mode == kFogLinear && std::fabs(range) > 0.0001f)
    {
        out[2] = -1.0f / range;
        out[3] = fog.end / range;
    }
}

D3D9VertexProgram::D3D9VertexProgram(const std::string& text)
{
    m_Type = kGpuProgramVertex;
    const bool level3 = StartsWith(text, "vs_3_0");
    m_DeviceData = level3 ? 3 : StartsWith(text, "vs_1_1") ? 1 : 2;
    // A 3.0 text on lesser hardware is refused before it is assembled, so nothing is logged for
    // it.
    bool ok = !(level3 && GetGraphicsCaps().shaderCaps < 30);
    ok = ok && CreateFromText(text, m_Shaders[0], CreateVertex, "", 0);
    // An empty source text is the mark for "no fog variants", so it is kept only for a 3.0 shader
    // that was created.
    if (ok && level3)
        m_SourceText = text;
    if (!ok)
        m_NotSupported = true;
    TrackProgram(this, true);
}

D3D9VertexProgram::~D3D9VertexProgram()
{
    // Leaves the set first, so a release running on another thread cannot reach a program that is
    // half destroyed.
    TrackProgram(this, false);
    ReleaseAll(m_Shaders);
}

void D3D9VertexProgram::ReleaseShaders()
{
    ReleaseAll(m_Shaders);
    // Without the text GetShaderForFog cannot build new variants and returns the now null slot 0.
    m_SourceText.clear();
    m_NotSupported = true;
}

IDirect3DVertexShader9* D3D9VertexProgram::GetShaderForFog(int fogMode, bool& fogUnsupported)
{
    fogUnsupported = false;
    if (fogMode < 1 || fogMode > 3 || m_SourceText.empty())
        return m_Shaders[0];
    if (m_Shaders[fogMode])
        return m_Shaders[fogMode];
    // Each mode has one bit, for example 4 for mode 2. It is set after a failed attempt, so the
    // patching and its log message do not repeat on later calls.
    if (!(m_FailedFogModes & (1u << fogMode)))
    {
        std::string patched = m_SourceText;
        if (PatchVertexShaderFog(patched))
            CreateFromText(patched, m_Shaders[fogMode], CreateVertex,
                           "D3D vertex shader create error for patched fog mode %d shader %s\n", fogMode);
        if (m_Shaders[fogMode])
            return m_Shaders[fogMode];
        m_FailedFogModes |= 1u << fogMode;
    }
    fogUnsupported = true;
    return m_Shaders[0];
}

void D3D9VertexProgram::ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer)
{
    GfxDeviceD3D9* device = GetD3D9GfxDevice();
    if (!device)
        return;
    buffer = ApplyD3D9Values(layout, buffer, device->GetVertexConstantCache());
    // Texture entries follow the values in the buffer, so they can be left unread here.
    if (!GetGraphicsCaps().hasVertexTextures)
        return;
    for (const ProgramParameterLayout::TextureParameter& param : layout.GetTextureParams())
    {
        TexEnvData data;
        std::memcpy(&data, buffer, sizeof(data));
        device->SetTexture(kShaderVertex, param.registerIndex, 0, data.textureID, data.GetDimension(), 0.0f);
        buffer += ProgramParameterLayout::kTextureValueSize;
    }
}

D3D9PixelProgram::D3D9PixelProgram(const std::string& text)
{
    m_Type = kGpuProgramFragment;
    const bool level3 = StartsWith(text, "ps_3_0");
    m_DeviceData = level3 ? 3 : 2;
    bool ok = !(level3 && GetGraphicsCaps().shaderCaps < 30);
    ok = ok && CreateFromText(text, m_Shaders[0], CreatePixel, "", 0);
    if (ok && level3)
        m_SourceText = text;
    if (!ok)
        m_NotSupported = true;
    TrackProgram(this, true);
}

D3D9PixelProgram::~D3D9PixelProgram()
{
    TrackProgram(this, false);
    ReleaseAll(m_Shaders);
}

void D3D9PixelProgram::ReleaseShaders()
{
    ReleaseAll(m_Shaders);
    m_SourceText.clear();
    m_NotSupported = true;
}

IDirect3DPixelShader9* D3D9PixelProgram::GetShaderForFog(int fogMode, const ProgramParameterLayout* layout)
{
    if (fogMode < 1 || fogMode > 3 || m_SourceText.empty())
        return m_Shaders[0];
    if (m_Shaders[fogMode])
        return m_Shaders[fogMode];
    if (m_FailedFogModes & (1u << fogMode))
        return m_Shaders[0];
    std::string patched = m_SourceText;
    const int first = FindFirstFreeConstantRegister(layout, patched);
    // The colour goes to this register and the parameters to the next one. It is stored even if
    // patching fails; the failed bit then keeps ApplyGpuProgram from using it.
    m_FogRegister[fogMode] = first;
    // Both fog registers must exist in a pixel shader.
    if (first + 1 < 224 && PatchPixelShaderFog(patched, fogMode, first, first + 1))
        CreateFromText(patched, m_Shaders[fogMode], CreatePixel,
                       "D3D pixel shader create error for patched fog mode %d shader %s\n", fogMode);
    if (m_Shaders[fogMode])
        return m_Shaders[fogMode];
    m_FailedFogModes |= 1u << fogMode;
    return m_Shaders[0];
}

void D3D9PixelProgram::ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer,
                                       const GfxFogParams& fog)
{
    GfxDeviceD3D9* device = GetD3D9GfxDevice();
    if (!device)
        return;
    buffer = ApplyD3D9Values(layout, buffer, device->GetPixelConstantCache());
    for (const ProgramParameterLayout::TextureParameter& param : layout.GetTextureParams())
    {
        TexEnvData data;
        std::memcpy(&data, buffer, sizeof(data));
        ApplyTexEnvData(param.registerIndex, param.samplerIndex, data);
        buffer += ProgramParameterLayout::kTextureValueSize;
    }
    const int mode = fog.mode;
    // The register is -1 until GetShaderForFog has tried this mode, so no fog constants are sent
    // before that.
    if (m_SourceText.empty() || mode < 1 || mode > 3 || (m_FailedFogModes & (1u << mode)) ||
        m_FogRegister[mode] < 0 || m_FogRegister[mode] + 2 > D3D9ConstantCache::kRegisters)
        return;
    // Two registers in one upload: the colour in the first four floats, the parameters in the last
    // four, matching the order given to PatchPixelShaderFog.
    float constants[8];
    std::copy(fog.color, fog.color + 4, constants);
    GetD3D9FogParams(fog, constants + 4);
    device->GetPixelConstantCache().SetConstants(m_FogRegister[mode], constants, 2);
}

bool D3D9VertexProgram::OwnsShader(const IDirect3DVertexShader9* shader) const
{
    // The null check matters because unfilled slots are null and would match a null argument.
    return shader && std::find(std::begin(m_Shaders), std::end(m_Shaders), shader) != std::end(m_Shaders);
}

bool D3D9PixelProgram::OwnsShader(const IDirect3DPixelShader9* shader) const
{
    return shader && std::find(std::begin(m_Shaders), std::end(m_Shaders), shader) != std::end(m_Shaders);
}

// The caller owns the result. A program whose shader could not be created is still returned,
// marked as not supported.
GpuProgram* CreateD3D9GpuProgram(const std::string& text)
{
    if (StartsWith(text, "vs_1_1") || StartsWith(text, "vs_2_0") || StartsWith(text, "vs_3_0"))
        return new D3D9VertexProgram(text);
    if (StartsWith(text, "ps_2_0") || StartsWith(text, "ps_3_0"))
        return new D3D9PixelProgram(text);
    return nullptr;
}
