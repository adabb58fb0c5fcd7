// Generated fixed-function vertex shaders and Direct3D's own fixed-function
// pipeline for the Direct3D 9 device. The shader text is put together from
// fragments in dependency order, named values get temporaries by their live
// ranges, and each distinct key is assembled once for the whole process.

#include "Runtime/GraphicsDevice/Direct3D9/D3D9FixedFunction.h"

#include "Platform/Direct3D9/D3DX9Shader.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/DeviceTransformState.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace
{
// A building block of the vertex shader, with its code as a template. $IPOS, $INOR, $IUV0, $IUV1
// and $ICOL stand for vertex inputs, $O_ plus a name for a value shared between fragments, and
// $TMPn for scratch registers. $I_0 is the value named by the list entry's parameter, $PARAM the
// entry's index, and $TMPARAMn the registers of that stage's texture matrix.
struct ShaderFragmentD3D9
{
    uint32_t inputs;      // 1 position, 2 normal, 4 first UV set, 8 second UV set, 16 colour
    // Bit 0x1 is c0 to c3, 0x2 is c4 to c7, 0x4 is the normal matrix from c8 and 0x8 the texture
    // matrices; 0x10 is c44, 0x20 is c57, 0x40 is c45, 0x80 is c46, 0x100 is c47 and 0x200 the
    // light registers with c48. A shader's mask is the union over its fragments.
    uint32_t constants;   // constant groups
    uint32_t dependencies;  // 1 view position, 2 view normal, 4 view direction, 8 reflection, 16 object normal
    // Such a fragment needs a stage index in its list entry, since the register numbers are worked
    // out from it.
    bool readsTextureMatrix;
    // How many $TMPn the code uses, counted from $TMP0. Their contents do not outlive the
    // fragment.
    int temporaries;
    // Blank-separated names. Together with writes they decide how long a value keeps its register
    // and which placeholders are replaced, so both have to agree with the code.
    const char* reads;
    const char* writes;
    const char* code;
};

// The light loops keep their register offset in w of the view normal, which the three-component
// dot products ignore. It starts at c48.x for spot, c48.y for directional and c48.z for point
// lights, and grows by c45.y, which is 4, because a light fills four registers from c60 on. The
// loop counts are i0, i1 and i2 in the same order of kinds.
const ShaderFragmentD3D9 kFragments[28] = {
    // 1: position to clip space
    {0x1, 0x1, 0x0, false, 0, "", "",
     "dp4 oPos.x, $IPOS, c0\ndp4 oPos.y, $IPOS, c1\ndp4 oPos.z, $IPOS, c2\ndp4 oPos.w, $IPOS, c3\n"},
    // 2: object normal
    {0x2, 0x0, 0x0, false, 0, "", "NORM",
     "mov $O_NORM, $INOR\n"},
    // 3: normalize the normal
    {0x0, 0x0, 0x10, false, 1, "NORM", "NORM",
     "nrm $TMP0.xyz, $O_NORM\nmov $O_NORM.xyz, $TMP0\n"},
    // 4: object-space position
    {0x1, 0x0, 0x0, false, 0, "", "OPOS",
     "mov $O_OPOS, $IPOS\n"},
    // 5: view-space position
    {0x1, 0x2, 0x0, false, 0, "", "CPOS",
     "mul $O_CPOS, $IPOS.y, c5\nmad $O_CPOS, c4, $IPOS.x, $O_CPOS\nmad $O_CPOS, c6, $IPOS.z, $O_CPOS\nmad $O_CPOS, c7, $IPOS.w, $O_CPOS\n"},
    // 6: view-space normal
    {0x0, 0x4, 0x10, false, 0, "NORM", "CNOR",
     "mul $O_CNOR, $O_NORM.y, c9\nmad $O_CNOR, c8, $O_NORM.x, $O_CNOR\nmad $O_CNOR, c10, $O_NORM.z, $O_CNOR\n"},
    // 7: view direction
    {0x0, 0x0, 0x1, false, 0, "CPOS", "VIEW",
     "dp3 $O_VIEW.w, $O_CPOS, $O_CPOS\nrsq $O_VIEW.w, $O_VIEW.w\nmul $O_VIEW, -$O_CPOS, $O_VIEW.w\n"},
    // 8: reflection vector
    {0x0, 0x0, 0x6, false, 0, "CNOR VIEW", "REFL",
     "mov $O_REFL.xyz, $O_VIEW\ndp3 $O_REFL.w, $O_REFL, $O_CNOR\nadd $O_REFL.w, $O_REFL.w, $O_REFL.w\nmad $O_REFL.xyz, $O_REFL.w, $O_CNOR, -$O_REFL\n"},
    // 9: sphere-map coordinates
    {0x0, 0x40, 0x8, false, 1, "REFL", "SPHR",
     "mul $TMP0.xy, $O_REFL, $O_REFL\nadd $O_SPHR.w, $TMP0.y, $TMP0.x\nadd $O_SPHR.z, $O_REFL.z, c45.z\nmad $O_SPHR.z, $O_SPHR.z, $O_SPHR.z, $O_SPHR.w\nmul $O_SPHR.z, $O_SPHR.z, c45.y\nrsq $O_SPHR.z, $O_SPHR.z\nmad $O_SPHR.xy, $O_REFL, $O_SPHR.z, c45.w\n"},
    // 10: first texture coordinate set
    {0x4, 0x0, 0x0, false, 0, "", "UV0",
     "mov $O_UV0, $IUV0\n"},
    // 11: second texture coordinate set
    {0x8, 0x0, 0x0, false, 0, "", "UV1",
     "mov $O_UV1, $IUV1\n"},
    // 12: texture output without matrix
    {0x0, 0x0, 0x0, false, 0, "$0", "",
     "mov oT$PARAM, $I_0\n"},
    // 13: texture output with 2D matrix
    {0x0, 0x8, 0x0, true, 1, "$0", "",
     "mul $TMP0, $I_0.y, $TMPARAM1\nmad $TMP0, $TMPARAM0, $I_0.x, $TMP0\nadd oT$PARAM, $TMPARAM3, $TMP0\n"},
    // 14: texture output with 3D or projective matrix
    {0x0, 0x8, 0x0, true, 1, "$0", "",
     "mul $TMP0, $I_0.y, $TMPARAM1\nmad $TMP0, $TMPARAM0, $I_0.x, $TMP0\nmad $TMP0, $TMPARAM2, $I_0.z, $TMP0\nadd oT$PARAM, $TMPARAM3, $TMP0\n"},
    // 15: unlit vertex colour
    {0x10, 0x0, 0x0, false, 0, "", "",
     "mov oD0, $ICOL\n"},
    // 16: lighting start, diffuse only
    {0x0, 0x40, 0x0, false, 0, "", "DIFF",
     "mov $O_DIFF, c45.xxxz\n"},
    // 17: directional lights, diffuse
    {0x0, 0x240, 0x2, false, 1, "CNOR", "DIFF",
     "mov $O_CNOR.w, c48.y\nrep i1\n  mova a0.x, $O_CNOR.w\n  dp3 $TMP0.x, $O_CNOR, c61[a0.x]\n  slt $TMP0.w, c45.x, $TMP0.x\n  mul $TMP0.xyz, $TMP0.x, c62[a0.x]\n  mad $O_DIFF.xyz, $TMP0.w, $TMP0, $O_DIFF\n  add $O_CNOR.w, $O_CNOR.w, c45.y\nendrep\n"},
    // 18: point lights, diffuse
    {0x0, 0x240, 0x3, false, 3, "CNOR CPOS", "DIFF",
     "mov $O_CNOR.w, c48.z\nrep i2\n  mova a0.x, $O_CNOR.w\n  add $TMP1.xyz, -$O_CPOS, c60[a0.x]\n  dp3 $TMP0.w, $TMP1, $TMP1\n  rsq $TMP1.w, $TMP0.w\n  mul $TMP1.xyz, $TMP1, $TMP1.w\n  dp3 $TMP1.x, $O_CNOR, $TMP1\n  slt $TMP1.y, c63[a0.x].z, $TMP0.w\n  mov $TMP1.z, c45.z\n  mad $TMP0.w, c63[a0.x].w, $TMP0.w, $TMP1.z\n  rcp $TMP0.w, $TMP0.w\n  mad $TMP0.w, $TMP1.y, -$TMP0.w, $TMP0.w\n  sge $TMP1.y, $TMP1.x, c45.x\n  mul $TMP2, $TMP1.x, c62[a0.x]\n  mul $TMP2, $TMP0.w, $TMP2\n  mad $O_DIFF.xyz, $TMP1.y, $TMP2, $O_DIFF\n  add $O_CNOR.w, $O_CNOR.w, c45.y\nendrep\n"},
    // 19: spot lights, diffuse
    {0x0, 0x240, 0x3, false, 3, "CNOR CPOS", "DIFF",
     "mov $O_CNOR.w, c48.x\nrep i0\n  mova a0.x, $O_CNOR.w\n  add $TMP1.xyz, -$O_CPOS, c60[a0.x]\n  dp3 $TMP0.w, $TMP1, $TMP1\n  rsq $TMP1.w, $TMP0.w\n  mul $TMP1.xyz, $TMP1, $TMP1.w\n  dp3 $TMP1.w, $O_CNOR, $TMP1\n  dp3 $TMP1.x, $TMP1, c61[a0.x]\n  add $TMP1.x, $TMP1.x, -c63[a0.x].y\n  mul $TMP1.x, $TMP1.x, c63[a0.x].x\n  mov $TMP1.z, c45.z\n  mad $TMP1.y, c63[a0.x].w, $TMP0.w, $TMP1.z\n  rcp $TMP1.y, $TMP1.y\n  slt $TMP0.w, c63[a0.x].z, $TMP0.w\n  mad $TMP0.w, $TMP0.w, -$TMP1.y, $TMP1.y\n  max $TMP1.x, $TMP1.x, c45.x\n  min $TMP1.x, $TMP1.x, c45.z\n  mul $TMP0.w, $TMP0.w, $TMP1.x\n  sge $TMP1.x, $TMP1.w, c45.x\n  mul $TMP2, $TMP1.w, c62[a0.x]\n  mul $TMP2, $TMP0.w, $TMP2\n  mad $O_DIFF.xyz, $TMP1.x, $TMP2, $O_DIFF\n  add $O_CNOR.w, $O_CNOR.w, c45.y\nendrep\n"},
    // 20: lighting start with specular
    {0x0, 0x40, 0x0, false, 0, "", "DIFF SPEC",
     "mov $O_DIFF, c45.xxxz\nmov $O_SPEC, c45.x\n"},
    // 21: directional lights with specular
    {0x0, 0x340, 0x6, false, 2, "CNOR VIEW", "DIFF SPEC",
     "mov $O_CNOR.w, c48.y\nrep i1\n  mova a0.x, $O_CNOR.w\n  mov $TMP0.xyz, c61[a0.x]\n  dp3 $TMP1.x, $O_CNOR, $TMP0\n  slt $TMP0.w, c45.x, $TMP1.x\n  mul $TMP1, $TMP1.x, c62[a0.x]\n  mad $O_DIFF.xyz, $TMP0.w, $TMP1, $O_DIFF\n  add $TMP0.xyz, $TMP0, $O_VIEW\n  nrm $TMP1.xyz, $TMP0\n  dp3 $TMP1.w, $TMP1, $O_CNOR\n  max $TMP1.w, $TMP1.w, c45.x\n  pow $TMP1.w, $TMP1.w, c47.w\n  mul $TMP1.w, $TMP1.w, $TMP0.w\n  mad $O_SPEC.xyz, $TMP1.w, c62[a0.x], $O_SPEC\n  add $O_CNOR.w, $O_CNOR.w, c45.y\nendrep\n"},
    // 22: point lights with specular
    {0x0, 0x340, 0x7, false, 3, "CNOR CPOS VIEW", "DIFF SPEC",
     "mov $O_CNOR.w, c48.z\nrep i2\n  mova a0.x, $O_CNOR.w\n  add $TMP1.xyz, -$O_CPOS, c60[a0.x]\n  dp3 $TMP0.w, $TMP1, $TMP1\n  rsq $TMP1.w, $TMP0.w\n  mul $TMP1.xyz, $TMP1, $TMP1.w\n  dp3 $TMP0.x, $O_CNOR, $TMP1\n  slt $TMP0.y, c63[a0.x].z, $TMP0.w\n  mov $TMP0.z, c45.z\n  mad $TMP0.w, c63[a0.x].w, $TMP0.w, $TMP0.z\n  rcp $TMP0.w, $TMP0.w\n  mad $TMP0.w, $TMP0.y, -$TMP0.w, $TMP0.w\n  sge $TMP0.y, $TMP0.x, c45.x\n  mul $TMP2, $TMP0.x, c62[a0.x]\n  mul $TMP2, $TMP0.w, $TMP2\n  mad $O_DIFF.xyz, $TMP0.y, $TMP2, $O_DIFF\n  add $TMP2.xyz, $TMP1, $O_VIEW\n  nrm $TMP1.xyz, $TMP2\n  dp3 $TMP1.w, $TMP1, $O_CNOR\n  max $TMP1.w, $TMP1.w, c45.x\n  pow $TMP1.w, $TMP1.w, c47.w\n  mul $TMP1.w, $TMP1.w, $TMP0.w\n  mul $TMP1.w, $TMP1.w, $TMP0.y\n  mad $O_SPEC.xyz, $TMP1.w, c62[a0.x], $O_SPEC\n  add $O_CNOR.w, $O_CNOR.w, c45.y\nendrep\n"},
    // 23: spot lights with specular
    {0x0, 0x340, 0x7, false, 3, "CNOR CPOS VIEW", "DIFF SPEC",
     "mov $O_CNOR.w, c48.x\nrep i0\n  mova a0.x, $O_CNOR.w\n  add $TMP1.xyz, -$O_CPOS, c60[a0.x]\n  dp3 $TMP0.w, $TMP1, $TMP1\n  rsq $TMP1.w, $TMP0.w\n  mul $TMP1.xyz, $TMP1, $TMP1.w\n  dp3 $TMP1.w, $O_CNOR, $TMP1\n  dp3 $TMP0.x, $TMP1, c61[a0.x]\n  add $TMP0.x, $TMP0.x, -c63[a0.x].y\n  mul $TMP0.x, $TMP0.x, c63[a0.x].x\n  mov $TMP0.z, c45.z\n  mad $TMP0.y, c63[a0.x].w, $TMP0.w, $TMP0.z\n  rcp $TMP0.y, $TMP0.y\n  slt $TMP0.w, c63[a0.x].z, $TMP0.w\n  mad $TMP0.w, $TMP0.w, -$TMP0.y, $TMP0.y\n  max $TMP0.x, $TMP0.x, c45.x\n  min $TMP0.x, $TMP0.x, c45.z\n  mul $TMP0.w, $TMP0.w, $TMP0.x\n  sge $TMP0.x, $TMP1.w, c45.x\n  mul $TMP2, $TMP1.w, c62[a0.x]\n  mul $TMP2, $TMP0.w, $TMP2\n  mad $O_DIFF.xyz, $TMP0.x, $TMP2, $O_DIFF\n  add $TMP2.xyz, $TMP1, $O_VIEW\n  nrm $TMP1.xyz, $TMP2\n  dp3 $TMP1.w, $TMP1, $O_CNOR\n  max $TMP1.w, $TMP1.w, c45.x\n  pow $TMP2.x, $TMP1.w, c47.w\n  mul $TMP2.x, $TMP2.x, $TMP0.w\n  mul $TMP2.x, $TMP2.x, $TMP0.x\n  mad $O_SPEC.xyz, $TMP2.x, c62[a0.x], $O_SPEC\n  add $O_CNOR.w, $O_CNOR.w, c45.y\nendrep\n"},
    // 24: lit colour from material
    {0x0, 0xd0, 0x0, false, 0, "DIFF", "",
     "mul $O_DIFF, $O_DIFF, c46\nadd $O_DIFF.xyz, $O_DIFF, c44\nmin oD0, $O_DIFF, c45.z\n"},
    // 25: specular output
    {0x0, 0x140, 0x0, false, 0, "SPEC", "",
     "mul $O_SPEC, $O_SPEC, c47\nmin oD1, $O_SPEC, c45.z\n"},
    // 26: lit colour, ambient and diffuse from vertex colour
    {0x10, 0x70, 0x0, false, 0, "DIFF", "",
     "mul $O_DIFF, $O_DIFF, $ICOL\nmad $O_DIFF.xyz, $ICOL, c57, $O_DIFF\nadd $O_DIFF.xyz, $O_DIFF, c44\nmin oD0, $O_DIFF, c45.z\n"},
    // 27: lit colour, emission from vertex colour
    {0x10, 0xd0, 0x0, false, 0, "DIFF", "",
     "mul $O_DIFF, $O_DIFF, c46\nadd $O_DIFF.xyz, c44, $O_DIFF\nadd $O_DIFF, $O_DIFF, $ICOL\nmin oD0, $O_DIFF, c45.z\n"},
    // 28: unlit white
    {0x0, 0x40, 0x0, false, 0, "", "",
     "mov oD0, c45.z\n"},
};

// The fragments behind the dependency bits, in bit order.
const int kDependencyFragments[5] = {5, 6, 7, 8, 2};
// Indexed by a stage's 3-bit source in the key. Each name has to be one that the fragment at the
// same index of kSourceFragments writes.
const char* const kSourceNames[7] = {"UV0", "UV1", "SPHR", "OPOS", "CPOS", "REFL", "CNOR"};
const int kSourceFragments[7] = {10, 11, 9, 4, 5, 8, 6};
// Indexed by a stage's 2-bit matrix mode: none, 2D, 3D, projective. The last two share a fragment
// because both use all the matrix columns and write four components.
const int kTextureOutputFragments[4] = {12, 13, 14, 14};
// In the bit order of ShaderFragmentD3D9::inputs, as is kInputPlaceholders below.
const char* const kInputDeclarations[5] = {"dcl_position", "dcl_normal", "dcl_texcoord0", "dcl_texcoord1", "dcl_color"};
const char* const kInputPlaceholders[5] = {"$IPOS", "$INOR", "$IUV0", "$IUV1", "$ICOL"};

// Also the first dimension of the register occupancy table, so the generator never looks past this
// many entries.
constexpr int kMaxFragmentEntries = 32;
// vs_2_0 has the temporaries r0 to r11.
constexpr int kTemporaryRegisters = 12;

// A name and a decimal number ("r3", "c45").
std::string Numbered(const char* name, int number)
{
    std::string text(name);
    text += std::to_string(number);
    return text;
}

// Fragment numbers start at 1, as in the comments of the table; 0 or anything above 28 would read
// outside it.
const ShaderFragmentD3D9& Fragment(int number)
{
    return kFragments[number - 1];
}

// The terminating zero is handled like a blank, which flushes the last name before the loop ends.
// Repeated blanks produce no empty names, and an empty text gives an empty list.
std::vector<std::string> SplitFragmentNames(const char* text)
{
    std::vector<std::string> names;
    std::string current;
    for (const char* c = text; ; ++c)
    {
        if (*c == ' ' || *c == 0)
        {
            if (!current.empty())
                names.push_back(current);
            current.clear();
            if (*c == 0)
                break;
        }
        else
            current += *c;
    }
    return names;
}

// A read name: a plain named value, or "$n" for the entry's parameter's n-th token.
std::string ResolveRead(const std::string& name, const ShaderFragmentEntryD3D9& entry)
{
    // Just one digit is understood, so a parameter can supply at most ten tokens. A token that is
    // missing resolves to an empty name, which matches no value.
    if (name.size() == 2 && name[0] == '$' && name[1] >= '0' && name[1] <= '9')
    {
        const std::vector<std::string> tokens = SplitFragmentNames(entry.parameter.c_str());
        const size_t n = size_t(name[1] - '0');
        return n < tokens.size() ? tokens[n] : std::string();
    }
    return name;
}

// A value shared between fragments, with its live range as first and last index in the fragment
// list, both inclusive, and the temporary register it holds for all of that range.
struct NamedValue
{
    std::string name;
    int firstUse = 0;
    int lastUse = 0;
    int reg = 0;
};

// The text is kept for GetFixedFunctionVertexShaderTextOf, and the mask tells the caller which
// constants to upload. A null shader records a failure.
struct CacheEntry
{
    IDirect3DVertexShader9* shader = nullptr;
    uint32_t mask = 0;
    std::string text;
};

// Guards s_Cache. The device is not part of the cache key, so the cache has to be released before
// shaders are requested for another device.
std::mutex s_CacheMutex;
std::map<FixedFunctionKeyD3D9, CacheEntry> s_Cache;

// Writes the matrix row by row, the transpose of its column-major storage, so that each constant
// register holds a row and a dp4 with it yields one output component.
void MatrixRows(const Matrix4x4f& m, float out[16])
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out[row * 4 + column] = m.Get(row, column);
}

void ToD3DMatrix(const Matrix4x4f& m, D3DMATRIX& out)
{
    // Column-major with column vectors is row-major with row vectors: the same floats.
    std::memcpy(&out.m[0][0], m.GetPtr(), sizeof(float) * 16);
}

// Packs RGBA floats as 0xAARRGGBB, clamped and rounded: {1, 0.5, 0, 1} gives 0xFFFF8000, since
// 127.5 rounds up to 128.
DWORD PackAmbient(const float c[4])
{
    auto channel = [](float v) { return DWORD(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return channel(c[3]) << 24 | channel(c[0]) << 16 | channel(c[1]) << 8 | channel(c[2]);
}

constexpr float kDegreesToRadians = 1.0f / 360.0f * 2.0f * 3.1415927f;
} // namespace

// Adds a fragment after everything it depends on, since list order is the order of execution. The
// reflection vector (8), added to an empty list, gives 2, 6, 5, 7, 8: object normal, view normal,
// view position, view direction, reflection. An entry equal in number, index and parameter is
// added once, so shared values are computed once.
void AddShaderFragment(std::vector<ShaderFragmentEntryD3D9>& list, int fragment, const std::string& parameter,
                       int index)
{
    for (const ShaderFragmentEntryD3D9& entry : list)
        if (entry.fragment == fragment && entry.index == index && entry.parameter == parameter)
            return;
    const uint32_t dependencies = Fragment(fragment).dependencies;
    // Dependencies go in with no parameter and index -1, so that requests from different fragments
    // compare equal.
    for (int bit = 0; bit < 5; ++bit)
        if (dependencies & (1u << bit))
            AddShaderFragment(list, kDependencyFragments[bit], std::string(), -1);
    // The register table covers 32 entries; no key comes near it (at most 27).
    if (list.size() < size_t(kMaxFragmentEntries))
        list.push_back(ShaderFragmentEntryD3D9{fragment, parameter, index});
}

// Translates the key into fragments in execution order: position, colour, then texture
// coordinates. In the key, stage s has its matrix mode in the two bits from 2 * s and its source
// in the three bits from 16 + 3 * s.
std::vector<ShaderFragmentEntryD3D9> BuildFixedFunctionFragmentList(FixedFunctionKeyD3D9 key)
{
    std::vector<ShaderFragmentEntryD3D9> list;
    const bool normalize = FFKeyBits(key, kFFKeyNormalizeBit, 1) != 0;
    const bool vertexColor = FFKeyBits(key, kFFKeyVertexColorBit, 1) != 0;
    AddShaderFragment(list, 1, std::string(), -1);
    if (FFKeyBits(key, kFFKeyLightingBit, 1))
    {
        const bool specular = FFKeyBits(key, kFFKeySpecularBit, 1) != 0;
        // Normalizing rewrites the object normal in place, so it has to be listed before the view
        // normal is derived from it by a light or a texture source.
        if (normalize)
            AddShaderFragment(list, 3, std::string(), -1);
        // This clears the sums that the light fragments add to, so it has to come before them; the
        // colour output that reads the sums comes after them.
        AddShaderFragment(list, specular ? 20 : 16, std::string(), -1);
        if (FFKeyBits(key, kFFKeyLightKindBit + kFFLightDirectional, 1))
            AddShaderFragment(list, specular ? 21 : 17, std::string(), -1);
        if (FFKeyBits(key, kFFKeyLightKindBit + kFFLightPoint, 1))
            AddShaderFragment(list, specular ? 22 : 18, std::string(), -1);
        if (FFKeyBits(key, kFFKeyLightKindBit + kFFLightSpot, 1))
            AddShaderFragment(list, specular ? 23 : 19, std::string(), -1);
        const uint32_t colorMaterial = FFKeyBits(key, kFFKeyColorMaterialBit, 3);
        // Without vertex colours the material supplies everything, whatever the colour-material
        // mode says. With them, mode 1 takes emission from the vertex and mode 2 takes ambient and
        // diffuse.
        int output = 24;
        if (vertexColor && colorMaterial == 1)
            output = 27;
        else if (vertexColor && colorMaterial == 2)
            output = 26;
        AddShaderFragment(list, output, std::string(), -1);
        if (specular)
            AddShaderFragment(list, 25, std::string(), -1);
    }
    else
        AddShaderFragment(list, vertexColor ? 15 : 28, std::string(), -1);

    // The 4-bit field can hold up to 15, but there are eight stages.
    const int stages = std::min<int>(FFKeyBits(key, kFFKeyStageCountBit, 4), 8);
    for (int s = 0; s < stages; ++s)
    {
        // The 3-bit field can hold 7, one past the last source, so it is clamped to stay within
        // the tables.
        const uint32_t source = std::min<uint32_t>(FFKeyBits(key, 16 + 3 * s, 3), 6);
        if (normalize && (source == 2 || source == 5 || source == 6))
            AddShaderFragment(list, 3, std::string(), -1);
        AddShaderFragment(list, kSourceFragments[source], std::string(), -1);
    }
    // Texture outputs carry no dependency bits, so nothing but the loop above brings in the values
    // they read. The source's name goes in as the parameter, which "$0" resolves to, and the stage
    // as the index.
    for (int s = 0; s < stages; ++s)
    {
        const uint32_t source = std::min<uint32_t>(FFKeyBits(key, 16 + 3 * s, 3), 6);
        AddShaderFragment(list, kTextureOutputFragments[FFKeyBits(key, 2 * s, 2)], kSourceNames[source], s);
    }
    return list;
}

// Works in passes over the list: number the vertex inputs, find live ranges, assign temporaries,
// then substitute placeholders. For the list 1, 28, 10, 12 with UV0 as the last entry's parameter,
// position becomes v0 and the first UV set v1; UV0 lives over entries 2 to 3 in r0, so the last
// two fragments read "mov r0, v1" and "mov oT0, r0". The mask is 0x41.
std::string GenerateFixedFunctionVertexShader(const std::vector<ShaderFragmentEntryD3D9>& list, uint32_t& mask)
{
    std::string text;
    text.reserve(1024);
    mask = 0;
    const int entries = int(std::min(list.size(), size_t(kMaxFragmentEntries)));

    // Inputs are numbered in order of first use, so an unused one takes no v register. inputOrder
    // is the reverse mapping, used for the declarations.
    int inputRegister[5] = {-1, -1, -1, -1, -1};
    int inputOrder[5] = {};
    int inputs = 0;
    for (int e = 0; e < entries; ++e)
        for (int input = 0; input < 5; ++input)
            if ((Fragment(list[e].fragment).inputs & (1u << input)) && inputRegister[input] < 0)
            {
                inputRegister[input] = inputs;
                inputOrder[inputs++] = input;
            }

    std::vector<NamedValue> values;
    auto find = [&](const std::string& name) -> NamedValue* {
        for (NamedValue& value : values)
            if (value.name == name)
                return &value;
        return nullptr;
    };
    // The first write opens a live range, and later writes and reads extend it. A read of
    // something not written by then is ignored here, which is why the list has to be in dependency
    // order.
    for (int e = 0; e < entries; ++e)
    {
        const ShaderFragmentD3D9& f = Fragment(list[e].fragment);
        for (const std::string& name : SplitFragmentNames(f.writes))
        {
            if (NamedValue* value = find("$O_" + name))
                value->lastUse = e;
            else
                values.push_back(NamedValue{"$O_" + name, e, e, 0});
        }
        for (const std::string& read : SplitFragmentNames(f.reads))
            if (NamedValue* value = find("$O_" + ResolveRead(read, list[e])))
                value->lastUse = std::max(value->lastUse, e);
        mask |= f.constants;
    }

    // One row per list entry, one column per temporary: true where a named value holds that
    // register while the entry runs.
    bool occupied[kMaxFragmentEntries][kTemporaryRegisters] = {};
    for (NamedValue& value : values)
    {
        // Takes the lowest register that is free over the whole live range, so values whose ranges
        // do not overlap can share one. If none is free, the last register is used.
        int chosen = kTemporaryRegisters - 1;
        for (int reg = 0; reg < kTemporaryRegisters; ++reg)
        {
            bool free = true;
            for (int e = value.firstUse; e <= value.lastUse && free; ++e)
                free = !occupied[e][reg];
            if (free)
            {
                chosen = reg;
                break;
            }
        }
        value.reg = chosen;
        for (int e = value.firstUse; e <= value.lastUse; ++e)
            occupied[e][chosen] = true;
    }

    text += "vs_2_0\n";
    for (int k = 0; k < inputs; ++k)
    {
        text += kInputDeclarations[inputOrder[k]];
        text += Numbered(" v", k);
        text += '\n';
    }
    for (int e = 0; e < entries; ++e)
    {
        const ShaderFragmentEntryD3D9& entry = list[e];
        const ShaderFragmentD3D9& f = Fragment(entry.fragment);
        std::string code = f.code;
        for (int input = 0; input < 5; ++input)
            if (inputRegister[input] >= 0)
                ReplaceAllInShaderText(code, kInputPlaceholders[input], Numbered("v", inputRegister[input]));
        for (const std::string& read : SplitFragmentNames(f.reads))
        {
            const NamedValue* value = find("$O_" + ResolveRead(read, entry));
            if (!value)
                continue;
            // A read such as "$0" appears in the code as "$I_0", because the fragment does not
            // know which value it will get; a plain name appears as "$O_" and the name.
            const std::string placeholder = read[0] == '$' ? "$I_" + read.substr(1) : "$O_" + read;
            ReplaceAllInShaderText(code, placeholder, Numbered("r", value->reg));
        }
        if (f.writes[0] != 0)
            for (const NamedValue& value : values)
                ReplaceAllInShaderText(code, value.name, Numbered("r", value.reg));
        // Scratch registers are those no named value holds during this entry, lowest first. They
        // are not marked in the table, so the next fragment can take the same ones.
        int reg = 0;
        for (int t = 0; t < f.temporaries; ++t)
        {
            while (reg < kTemporaryRegisters && occupied[e][reg])
                ++reg;
            ReplaceAllInShaderText(code, Numbered("$TMP", t), Numbered("r", std::min(reg, kTemporaryRegisters - 1)));
            ++reg;
        }
        // "$PARAM" does not occur inside "$TMPARAM0" and its like, so this replacement leaves the
        // matrix placeholders alone.
        if (entry.index >= 0)
            ReplaceAllInShaderText(code, "$PARAM", std::to_string(entry.index % 10));
        // Stage s has its matrix at c12 + 4 * s: stage 2 reads c20 to c23, and stage 7 ends at
        // c43, just below the lighting constants. ApplyFixedFunctionShaderState uploads to the
        // same registers.
        if (f.readsTextureMatrix)
            for (int j = 0; j < 4; ++j)
                ReplaceAllInShaderText(code, Numbered("$TMPARAM", j), Numbered("c", 4 * entry.index + 12 + j));
        text += "\n";
        text += code;
    }
    return text;
}

// Key 0, with no lighting, vertex colour or stages, gives fragments 1 and 28: clip-space position
// and a constant white, with the mask 0x41.
std::string GenerateFixedFunctionVertexShaderText(FixedFunctionKeyD3D9 key, uint32_t& mask)
{
    return GenerateFixedFunctionVertexShader(BuildFixedFunctionFragmentList(key), mask);
}

// The lock is held through assembly and creation, so two threads asking for the same new key
// cannot both build it. The cache keeps the only reference; the caller gets a borrowed pointer
// that is good until ReleaseFixedFunctionVertexShaders.
FixedFunctionShaderD3D9 GetFixedFunctionVertexShader(FixedFunctionKeyD3D9 key, IDirect3DDevice9& device)
{
    std::lock_guard<std::mutex> lock(s_CacheMutex);
    auto found = s_Cache.find(key);
    if (found != s_Cache.end())
        return FixedFunctionShaderD3D9{found->second.shader, found->second.mask};
    CacheEntry entry;
    entry.text = GenerateFixedFunctionVertexShaderText(key, entry.mask);
    // A failure is logged by the assembler once; the key keeps no shader and is not tried again.
    if (ID3DXBuffer* code = AssembleD3D9Shader(entry.text))
    {
        if (FAILED(device.CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &entry.shader)))
            entry.shader = nullptr;
        code->Release();
    }
    const FixedFunctionShaderD3D9 result{entry.shader, entry.mask};
    s_Cache.emplace(key, std::move(entry));
    return result;
}

// Pointers handed out earlier, including the one in AppliedFixedFunctionStateD3D9, are not reset
// here and must not be used afterwards.
void ReleaseFixedFunctionVertexShaders()
{
    std::lock_guard<std::mutex> lock(s_CacheMutex);
    for (auto& [key, entry] : s_Cache)
        if (entry.shader)
            entry.shader->Release();
    s_Cache.clear();
}

size_t GetFixedFunctionVertexShaderCount()
{
    std::lock_guard<std::mutex> lock(s_CacheMutex);
    return s_Cache.size();
}

// Null for a key not requested yet. The text stays in place while other keys are added, since map
// nodes do not move, but the pointer ends with the next release of the cache.
const std::string* GetFixedFunctionVertexShaderTextOf(FixedFunctionKeyD3D9 key)
{
    std::lock_guard<std::mutex> lock(s_CacheMutex);
    auto found = s_Cache.find(key);
    return found == s_Cache.end() ? nullptr : &found->second.text;
}

// The light fades from a quarter of the angle off the axis, where it is full, to half of it, where
// it is zero. For 60 degrees the cosine at 30 is 0.866 and at 15 is 0.966, so the scale is about
// 10.01; the shader subtracts the first, multiplies by the scale and clamps to 0 to 1. An angle of
// 0 would divide by zero, so it gets scale 0.
void FixedFunctionSpotTerms(float angleDegrees, float& spotCosine, float& spotScale)
{
    const float angle = angleDegrees * kDegreesToRadians;
    spotCosine = std::cos(angle * 0.5f);
    const float difference = std::cos(angle * 0.25f) - spotCosine;
    spotScale = difference == 0.0f ? 0.0f : 1.0f / difference;
}

// Negates the third column of the projection. This cancels the z flip that
// SendFixedFunctionDefaults puts into the view transform, so the two have to be changed together.
void D3D9ProjectionTransform(const Matrix4x4f& deviceProjection, D3DMATRIX& out)
{
    ToD3DMatrix(deviceProjection, out);
    float* values = &out.m[0][0];
    for (int i = 8; i < 12; ++i)
        values[i] = -values[i];
}

// The route with a generated shader: completes the key, binds its shader and uploads the constants
// it reads. With a vertex program bound, or no device, it does nothing and leaves applied as it
// was. The key is passed by reference because its light bits are rewritten here.
void ApplyFixedFunctionShaderState(IDirect3DDevice9* device, const DeviceTransformState& transform,
                                   const Matrix4x4f& deviceProjection, FixedFunctionKeyD3D9& key,
                                   FixedFunctionStateD3D9& state, AppliedFixedFunctionStateD3D9& applied,
                                   D3D9ConstantCache& constants, bool vertexProgramBound)
{
    if (vertexProgramBound || !device)
        return;
    const Matrix4x4f& worldView = transform.worldViewMatrix;
    D3DMATRIX world;
    ToD3DMatrix(worldView, world);
    device->SetTransform(D3DTS_WORLD, &world);

    const bool lighting = FFKeyBits(key, kFFKeyLightingBit, 1) != 0;
    // The light-kind bits are derived from the current lights each time. Clearing them first drops
    // kinds no longer present, and with lighting off they stay zero, so unlit keys do not differ
    // by leftover lights.
    SetFFKeyBits(key, kFFKeyLightKindBit, 3, 0);
    const int lightCount = std::clamp(state.lightCount, 0, 8);
    if (lighting)
        for (int i = 0; i < lightCount; ++i)
            if (state.lights[i].kind >= kFFLightSpot && state.lights[i].kind <= kFFLightPoint)
                key |= uint64_t(1) << (kFFKeyLightKindBit + state.lights[i].kind);

    const FixedFunctionShaderD3D9 shader = GetFixedFunctionVertexShader(key, *device);
    if (shader.shader != applied.vertexShader)
    {
        device->SetVertexShader(shader.shader);
        applied.vertexShader = shader.shader;
    }

    float rows[16];
    Matrix4x4f mvp;
    // c0 to c3 take the combined matrix as rows for dp4, while c4 to c7 take the world-view matrix
    // in storage order, as columns, because the view-position fragment scales them by x, y, z and
    // w and sums them.
    MultiplyMatrices4x4(&deviceProjection, &worldView, &mvp);
    MatrixRows(mvp, rows);
    constants.SetConstants(0, rows, 4);
    constants.SetConstants(4, worldView.GetPtr(), 4);
    // Inverting is skipped unless a fragment reads the view normal. The fragment scales c8, c9 and
    // c10 by the normal's x, y and z; with rows of the inverse in them this applies the inverse
    // transpose, which keeps normals perpendicular under uneven scaling.
    if (shader.constantMask & 0x4)
    {
        Matrix4x4f inverse;
        InvertMatrix4x4Full(worldView, inverse);
        MatrixRows(inverse, rows);
        // In this mode the inverse is multiplied by the length of the world matrix's first column,
        // which undoes a uniform scale without normalizing each vertex. With a scale of 2 the
        // inverse shrinks normals to one half, and the factor 2 restores them.
        if (state.normalizationMode == 1)
        {
            const float* m = transform.worldMatrix.GetPtr();
            const float scale = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            for (int row = 0; row < 4; ++row)
                for (int i = 0; i < 3; ++i)
                    rows[row * 4 + i] *= scale;
        }
        constants.SetConstants(8, rows, 4);
    }
    // Shared literals of the fragments: c45.xxxz is black with alpha 1, y is both the register
    // step between lights and the 4 in the sphere-map formula, z is the clamp limit and w the 0.5
    // that centres sphere-map coordinates.
    const float c45[4] = {0.0f, 4.0f, 1.0f, 0.5f};
    constants.SetConstants(45, c45, 1);

    if (lighting)
    {
        const D3DMATERIAL9& m = state.material;
        const uint32_t colorMaterial = FFKeyBits(key, kFFKeyColorMaterialBit, 3);
        float c44[4];
        // In mode 2 the shader multiplies the ambient light by the vertex colour, so it goes out
        // alone in c57 and c44 holds just the emission.
        if (colorMaterial == 2)
        {
            constants.SetConstants(57, state.shaderAmbient, 1);
            std::memcpy(c44, &m.Emissive, sizeof(c44));
        }
        else
        {
            // Otherwise ambient and emission do not vary by vertex and are summed here. In mode 1
            // emission is left out, because the shader adds the vertex colour in its place.
            const float* ambient = &m.Ambient.r;
            const float* emissive = &m.Emissive.r;
            for (int i = 0; i < 4; ++i)
                c44[i] = ambient[i] * state.shaderAmbient[i] + (colorMaterial == 1 ? 0.0f : emissive[i]);
        }
        constants.SetConstants(44, c44, 1);
        std::copy(state.ambient, state.ambient + 4, applied.ambient);
        constants.SetConstants(46, &m.Diffuse.r, 1);
        device->SetVertexShaderConstantF(46, &m.Diffuse.r, 1);
        // Group 0x100 belongs to the specular fragments; their pow reads the exponent from c47.w.
        if (shader.constantMask & 0x100)
        {
            const float c47[4] = {m.Specular.r, m.Specular.g, m.Specular.b, m.Power};
            constants.SetConstants(47, c47, 1);
        }

        float packed[8][16];
        int counts[4] = {};
        int starts[4] = {};
        int packedCount = 0;
        // Sorts the lights by kind, because each shader loop walks one unbroken run. Point, spot,
        // point is packed as spot, point, point: counts are 1, 0, 2, 0 and starts 0, 1, 1, 3, so
        // c48 becomes 0, 4, 4, 0 and the point loop begins at c64.
        for (int kind = 0; kind < 4; ++kind)
        {
            starts[kind] = packedCount;
            for (int i = 0; i < lightCount; ++i)
            {
                const FixedFunctionLightD3D9& light = state.lights[i];
                if (light.kind != kind)
                    continue;
                float* p = packed[packedCount++];
                ++counts[kind];
                float spotCosine = 0.0f, spotScale = 0.0f;
                if (kind == kFFLightSpot)
                    FixedFunctionSpotTerms(light.spotAngle, spotCosine, spotScale);
                // Four registers per light: position, reversed direction, colour, and the terms
                // for falloff. The direction is reversed so that its dot product with a normal
                // facing the light is positive. The range is squared because the shader compares
                // it with a squared distance and so needs no root.
                const float values[16] = {light.position[0], light.position[1], light.position[2], 1.0f,
                                          -light.direction[0], -light.direction[1], -light.direction[2], 0.0f,
                                          light.color[0], light.color[1], light.color[2], 1.0f,
                                          spotScale, spotCosine, light.range * light.range, light.quadAtten};
                std::copy(values, values + 16, p);
            }
        }
        // An integer register has four components, and rep takes its count from the first. The
        // counts are set even when zero, or a loop would reuse an earlier value.
        const int integers[16] = {counts[0], 0, 0, 0, counts[1], 0, 0, 0, counts[2], 0, 0, 0, counts[3], 0, 0, 0};
        device->SetVertexShaderConstantI(0, integers, 4);
        if (packedCount > 0)
            constants.SetConstants(60, packed[0], packedCount * 4);
        const float c48[4] = {4.0f * starts[0], 4.0f * starts[1], 4.0f * starts[2], 0.0f};
        constants.SetConstants(48, c48, 1);
    }

    const int stages = std::min<int>(FFKeyBits(key, kFFKeyStageCountBit, 4), 8);
    for (int s = 0; s < stages; ++s)
    {
        // Mode 0 uses the fragment that reads no matrix, so its registers need no upload.
        if (FFKeyBits(key, 2 * s, 2) != 0)
            constants.SetConstants(12 + 4 * s, state.textureMatrices[s], 4);
        // The shader has already applied the matrix and written to the oT register numbered like
        // the stage, so each stage reads its own set and just the projective divide is left to
        // Direct3D.
        device->SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, DWORD(s));
        device->SetTextureStageState(DWORD(s), D3DTSS_TEXTURETRANSFORMFLAGS,
                                     (state.projectedStages & (1u << s)) ? D3DTTFF_PROJECTED : D3DTTFF_DISABLE);
    }
    // Stages past the last one in use go back to defaults, but only when the count has changed.
    // This reads applied.key, so it has to come before the assignment below.
    if (stages != int(FFKeyBits(applied.key, kFFKeyStageCountBit, 4)))
        for (int s = stages; s < 8; ++s)
        {
            device->SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, DWORD(s));
            device->SetTextureStageState(DWORD(s), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        }
    applied.key = key;
}

// Sends the device the state that a key of 0 stands for, so that later calls can compare against
// it and send differences. The transforms come from the arguments, which therefore have to be up
// to date.
void SendFixedFunctionDefaults(FixedFunctionStateD3D9& state, const DeviceTransformState& transform,
                               IDirect3DDevice9& device, const Matrix4x4f& deviceProjection)
{
    state.needsFullReset = false;
    D3DMATRIX matrix;
    ToD3DMatrix(transform.worldViewMatrix, matrix);
    device.SetTransform(D3DTS_WORLD, &matrix);
    // Direct3D's view transform carries just a z flip, since the world slot already holds the
    // combined world-view matrix.
    Matrix4x4f flip;
    flip.SetIdentity();
    flip.Get(2, 2) = -1.0f;
    ToD3DMatrix(flip, matrix);
    device.SetTransform(D3DTS_VIEW, &matrix);
    D3D9ProjectionTransform(deviceProjection, matrix);
    device.SetTransform(D3DTS_PROJECTION, &matrix);
    device.SetRenderState(D3DRS_COLORVERTEX, FALSE);
    for (DWORD light = 0; light < 8; ++light)
        device.LightEnable(light, FALSE);
    device.SetRenderState(D3DRS_AMBIENT, 0);
    device.SetRenderState(D3DRS_LIGHTING, FALSE);
    device.SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    // Off like the other key bits a reset clears, so that the next change is sent.
    device.SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
    for (DWORD s = 0; s < 8; ++s)
    {
        device.SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
        device.SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
}

// Returns the recorded state to defaults and then the device to match. The matrices are set to
// identity first because SendFixedFunctionDefaults reads them.
void ResetFixedFunctionState(IDirect3DDevice9* device, DeviceTransformState& transform,
                             BuiltinShaderParamValues& builtins, Matrix4x4f& deviceProjection,
                             FixedFunctionKeyD3D9& key, FixedFunctionStateD3D9& state,
                             AppliedFixedFunctionStateD3D9& applied)
{
    key = 0;
    state.material = D3DMATERIAL9{};
    std::fill(state.ambient, state.ambient + 4, 0.0f);
    std::fill(state.shaderAmbient, state.shaderAmbient + 4, 0.0f);
    state.lightCount = 0;
    state.projectedStages = 0;
    // Any value but 1 leaves the normal matrix unscaled in ApplyFixedFunctionShaderState.
    state.normalizationMode = -1;
    transform.worldViewMatrix.SetIdentity();
    transform.worldMatrix.SetIdentity();
    transform.projectionMatrix.SetIdentity();
    deviceProjection.SetIdentity();
    Matrix4x4f identity;
    identity.SetIdentity();
    builtins.SetMatrixParam(kShaderMatView, identity);
    builtins.SetMatrixParam(kShaderMatProj, identity);
    builtins.SetMatrixParam(kShaderMatViewProj, identity);
    transform.dirtyFlags = 7;
    applied = AppliedFixedFunctionStateD3D9{};
    // Raised before the device is tested: with no device it stays set, and
    // ApplyFixedFunctionHardwareState sends the defaults later.
    state.needsFullReset = true;
    if (device)
        SendFixedFunctionDefaults(state, transform, *device, deviceProjection);
}

// The route through Direct3D's own vertex pipeline. With a vertex program bound it leaves out the
// transforms, the material and the generated texture coordinates, but still sends lights, render
// states and stage defaults. Most render states are compared with applied and sent on change;
// lights and texture stages in use are sent each time.
void ApplyFixedFunctionHardwareState(IDirect3DDevice9* device, const DeviceTransformState& transform,
                                     const Matrix4x4f& deviceProjection, FixedFunctionKeyD3D9 key,
                                     FixedFunctionStateD3D9& state, AppliedFixedFunctionStateD3D9& applied,
                                     bool vertexProgramBound, bool immediate)
{
    if (!device)
        return;
    // A pending reset goes first, since the comparisons below assume that the device already has
    // the defaults.
    if (state.needsFullReset)
        SendFixedFunctionDefaults(state, transform, *device, deviceProjection);
    const bool vp = vertexProgramBound;
    if (!vp)
    {
        D3DMATRIX world;
        ToD3DMatrix(transform.worldViewMatrix, world);
        device->SetTransform(D3DTS_WORLD, &world);
    }
    const uint32_t colorMaterial = FFKeyBits(key, kFFKeyColorMaterialBit, 3);
    if (colorMaterial != FFKeyBits(applied.key, kFFKeyColorMaterialBit, 3))
    {
        // The same split as in the generated shaders: mode 1 takes emission from the vertex
        // colour, mode 2 ambient and diffuse, and any other mode switches vertex colours off, so
        // that the sources no longer matter.
        if (colorMaterial == 1)
        {
            device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
            device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
        }
        else if (colorMaterial == 2)
        {
            device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
            device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
            device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
        }
        else
            device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    }
    const bool lighting = FFKeyBits(key, kFFKeyLightingBit, 1) != 0;
    if (!vp && lighting)
        device->SetMaterial(&state.material);

    const int lightCount = std::clamp(state.lightCount, 0, 8);
    // Parameters go out for each light in use, but enabling follows the change in count: from 3
    // lights to 1, lights 1 and 2 are disabled and light 0 is just updated.
    for (int i = 0; i < 8; ++i)
    {
        const bool now = i < lightCount;
        const bool before = i < applied.lightCount;
        if (now)
        {
            const FixedFunctionLightD3D9& l = state.lights[i];
            static const DWORD kTypes[4] = {D3DLIGHT_SPOT, D3DLIGHT_DIRECTIONAL, D3DLIGHT_POINT, 0};
            D3DLIGHT9 light = {};
            light.Type = D3DLIGHTTYPE(kTypes[std::clamp(l.kind, 0, 3)]);
            light.Diffuse = D3DCOLORVALUE{l.color[0], l.color[1], l.color[2], l.color[3]};
            light.Specular = light.Diffuse;
            light.Position = D3DVECTOR{l.position[0], l.position[1], l.position[2]};
            light.Direction = D3DVECTOR{l.direction[0], l.direction[1], l.direction[2]};
            light.Range = l.range;
            light.Falloff = 1.0f;
            // Attenuation1 stays 0 from the initializer, so the falloff is 1 / (1 + quadAtten * d
            // * d), the curve the generated shaders compute.
            light.Attenuation0 = 1.0f;
            light.Attenuation2 = l.quadAtten;
            // Theta and Phi are full cone angles in radians. For a spot angle of 60 degrees the
            // inner cone is 30 and the outer 60, so the fade runs from 15 to 30 degrees off the
            // axis, the same limits as in FixedFunctionSpotTerms.
            light.Theta = l.spotAngle * 0.5f * kDegreesToRadians;
            light.Phi = l.spotAngle * kDegreesToRadians;
            device->SetLight(DWORD(i), &light);
            if (!before)
                device->LightEnable(DWORD(i), TRUE);
        }
        else if (before)
            device->LightEnable(DWORD(i), FALSE);
    }
    applied.lightCount = lightCount;

    if (!std::equal(state.ambient, state.ambient + 4, applied.ambient))
    {
        device->SetRenderState(D3DRS_AMBIENT, PackAmbient(state.ambient));
        std::copy(state.ambient, state.ambient + 4, applied.ambient);
    }
    // After a reset the applied key is 0, so these go out whenever they are on.
    const auto sendBit = [&](int bit, D3DRENDERSTATETYPE renderState) {
        // A one-bit field yields 0 or 1, which serves directly as FALSE or TRUE.
        const uint32_t value = FFKeyBits(key, bit, 1);
        if (value != FFKeyBits(applied.key, bit, 1))
            device->SetRenderState(renderState, value);
    };
    sendBit(kFFKeyLightingBit, D3DRS_LIGHTING);
    sendBit(kFFKeySpecularBit, D3DRS_SPECULARENABLE);
    sendBit(kFFKeyNormalizeBit, D3DRS_NORMALIZENORMALS);

    const int stages = std::min<int>(FFKeyBits(key, kFFKeyStageCountBit, 4), 8);
    for (int s = 0; s < stages; ++s)
    {
        const uint32_t source = FFKeyBits(key, 16 + 3 * s, 3);
        DWORD index = DWORD(s);
        if (!vp)
        {
            static const DWORD kSources[7] = {0, 1, D3DTSS_TCI_SPHEREMAP, D3DTSS_TCI_CAMERASPACEPOSITION,
                                              D3DTSS_TCI_CAMERASPACEPOSITION,
                                              D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, D3DTSS_TCI_CAMERASPACENORMAL};
            // Sources 3 and 4 both request the camera-space position; source 3 is turned into an
            // object-space one by the matrix sent further down. The clamp covers the field value
            // 7, which the table lacks.
            index = kSources[std::min<uint32_t>(source, 6)];
            // Immediate vertices carry one coordinate set per unit.
            if (immediate && source <= 1)
                index = DWORD(s);
        }
        device->SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, index);
        DWORD flags = D3DTTFF_DISABLE;
        if (!vp)
        {
            static const DWORD kCounts[4] = {D3DTTFF_DISABLE, D3DTTFF_COUNT2, D3DTTFF_COUNT3, D3DTTFF_COUNT4};
            // Modes 1, 2 and 3 pass on two, three or four coordinates. With the projected flag
            // Direct3D divides by the last of them, so mode 3 divides by the fourth.
            flags = kCounts[FFKeyBits(key, 2 * s, 2)];
            if (state.projectedStages & (1u << s))
                flags |= D3DTTFF_PROJECTED;
        }
        device->SetTextureStageState(DWORD(s), D3DTSS_TEXTURETRANSFORMFLAGS, flags);
        if (!vp)
        {
            Matrix4x4f texture;
            std::memcpy(texture.GetPtr(), state.textureMatrices[s], sizeof(float) * 16);
            if (source == 3)
            {
                // Direct3D hands camera-space positions; this turns them back into object space.
                Matrix4x4f inverse;
                InvertMatrix4x4Full(transform.worldViewMatrix, inverse);
                // The view transform flips z, so the position arrives as x, y, -z. Negating the
                // third column of the inverse takes that flip back before the rest of the matrix
                // applies.
                for (int row = 0; row < 4; ++row)
                    inverse.Get(row, 2) = -inverse.Get(row, 2);
                Matrix4x4f product;
                MultiplyMatrices4x4(&texture, &inverse, &product);
                texture = product;
            }
            D3DMATRIX sent;
            ToD3DMatrix(texture, sent);
            device->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s), &sent);
        }
    }
    // Compared with the count applied last, so this has to run before applied.key is replaced.
    if (stages != int(FFKeyBits(applied.key, kFFKeyStageCountBit, 4)))
        for (int s = stages; s < 8; ++s)
        {
            device->SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, DWORD(s));
            device->SetTextureStageState(DWORD(s), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        }
    if (!vp)
    {
        // A null vertex shader switches Direct3D to its fixed-function pipeline. Recording it
        // makes ApplyFixedFunctionShaderState bind its shader again when that route is next used.
        device->SetVertexShader(nullptr);
        applied.vertexShader = nullptr;
    }
    applied.key = key;
}
