/*
 * Finds the value a property name has for a draw and reports which source supplied it. Built-in
 * names of floats, vectors and matrices are answered from the built-in table alone; other names
 * try the given sheet, then the global sheet, then a default. Textures follow a longer chain,
 * since a binding must also hold a texture of the wanted dimension. Vectors, arrays and textures
 * come back as references or pointers to the stored data, not copies, so a caller should use them
 * before the source changes.
 */
#include "Runtime/Shaders/PropertyLookup.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderSystem.h"

#include <algorithm>

namespace
{
// Returned by reference from LookupVector, so it has to outlive the call.
const Vector4f kZeroVector(0.0f, 0.0f, 0.0f, 0.0f);
const Matrix4x4f kIdentityMatrix;
constexpr int kMatrixFloatCount = 16;

// Before a device exists (and in tools) the built-in values are all defaults.
BuiltinShaderParamValues& BuiltinValues()
{
    // Built on the first call and kept, so references into it stay valid after the function
    // returns.
    static BuiltinShaderParamValues s_NoDevice;
    return IsGfxDevice() ? GetGfxDevice().GetBuiltinParamValues() : s_NoDevice;
}

int BuiltinSlot(FastPropertyName name)
{
    // Clears the top two bits: 0x40000005 gives slot 5. The result is never negative, so callers
    // test only the upper bound.
    return name.index & 0x3FFFFFFF;
}

void SetSource(PropertySource* source, PropertySource value)
{
    if (source)
        *source = value;
}

bool Fits(const TexEnv* texEnv, int dimension)
{
    // Texture ID 0 counts as unassigned, which lets LookupTexEnv go on to its next source.
    return texEnv && texEnv->GetTextureID() != 0 && (dimension == kTexDimAny || texEnv->GetDimension() == dimension);
}

// The value of name in the sheet, else in the global sheet; null in neither.
template <class Map>
const typename Map::mapped_type* FindInSheets(const PropertySheet* sheet, FastPropertyName name,
                                              const Map& (PropertySheet::*values)() const, PropertySource* source)
{
    // The sheet comes first so that it overrides a global of the same name. It may be null; the
    // loop then goes straight to the globals.
    const PropertySheet* sheets[2] = {sheet, &GetGlobalProperties()};
    const PropertySource sources[2] = {kPropertySourceSheet, kPropertySourceGlobal};
    for (int i = 0; i < 2; ++i)
    {
        if (!sheets[i])
            continue;
        // The accessor is passed as a member pointer, so one search serves floats, vectors and
        // compute buffers.
        const Map& map = (sheets[i]->*values)();
        auto found = map.find(name.index);
        if (found != map.end())
        {
            SetSource(source, sources[i]);
            // Points into the sheet's own map, so it should not be kept across changes to that
            // sheet.
            return &found->second;
        }
    }
    SetSource(source, kPropertySourceDefault);
    return nullptr;
}

TexEnv* BuiltinTexEnv(FastPropertyName name)
{
    const int slot = BuiltinSlot(name);
    // A slot past the table must not reach the cast and the read below.
    if (slot >= kShaderTexEnvBuiltinCount)
        return nullptr;
    return &BuiltinValues().GetWritableTexEnvParam(BuiltinShaderTexEnvParam(slot));
}
} // namespace

float LookupFloat(const PropertySheet* sheet, FastPropertyName name, PropertySource* source)
{
    if (!name.IsValid())
    {
        SetSource(source, kPropertySourceUninitialized);
        return 0.0f;
    }
    if (name.IsBuiltin())
    {
        SetSource(source, kPropertySourceBuiltin);
        const int slot = BuiltinSlot(name);
        // Built-in floats have no table of their own: they are the x of the vector in that slot. A
        // slot past the table gives 0 and still reports the built-in source.
        return slot < kShaderVecBuiltinCount ? BuiltinValues().GetVectorParam(BuiltinShaderVectorParam(slot)).x : 0.0f;
    }
    const float* value = FindInSheets(sheet, name, &PropertySheet::GetFloats, source);
    return value ? *value : 0.0f;
}

const Vector4f& LookupVector(const PropertySheet* sheet, FastPropertyName name, PropertySource* source)
{
    if (!name.IsValid())
    {
        SetSource(source, kPropertySourceUninitialized);
        return kZeroVector;
    }
    if (name.IsBuiltin())
    {
        SetSource(source, kPropertySourceBuiltin);
        const int slot = BuiltinSlot(name);
        return slot < kShaderVecBuiltinCount ? BuiltinValues().GetVectorParam(BuiltinShaderVectorParam(slot))
                                             : kZeroVector;
    }
    const Vector4f* value = FindInSheets(sheet, name, &PropertySheet::GetVectors, source);
    return value ? *value : kZeroVector;
}

// Returns a pointer that is never null on the default paths, with the number of floats that may be
// read from it in outCount.
const float* LookupValueArray(const PropertySheet* sheet, FastPropertyName name, int count, int* outCount,
                              PropertySource* source)
{
    // The defaults and built-ins are single matrices, so no more than 16 floats are promised even
    // if 48 were asked for.
    const int defaultCount = std::clamp(count, 0, kMatrixFloatCount);
    int dummy;
    // Lets the code below store the count without testing for a null outCount each time.
    int& answerCount = outCount ? *outCount : dummy;
    if (!name.IsValid())
    {
        SetSource(source, kPropertySourceUninitialized);
        answerCount = defaultCount;
        return kIdentityMatrix.GetPtr();
    }
    if (name.IsBuiltin())
    {
        SetSource(source, kPropertySourceBuiltin);
        answerCount = defaultCount;
        const int slot = BuiltinSlot(name);
        return slot < kShaderMatBuiltinCount ? BuiltinValues().GetMatrixParam(BuiltinShaderMatrixParam(slot)).GetPtr()
                                             : kIdentityMatrix.GetPtr();
    }
    // A sheet answers when it holds enough floats; above a matrix's worth any count will do.
    const PropertySheet* sheets[2] = {sheet, &GetGlobalProperties()};
    const PropertySource sources[2] = {kPropertySourceSheet, kPropertySourceGlobal};
    for (int i = 0; i < 2; ++i)
    {
        if (!sheets[i])
            continue;
        int stored = 0;
        const float* values = sheets[i]->GetValueArray(name, &stored);
        // Asked for 16, a sheet holding 12 is passed over and the globals are tried. Asked for 48,
        // a sheet holding 20 answers with 20.
        if (values && (stored >= count || count > kMatrixFloatCount))
        {
            SetSource(source, sources[i]);
            // Limited both ways: never more than is stored, never more than was asked.
            answerCount = std::max(0, std::min(stored, count));
            return values;
        }
    }
    SetSource(source, kPropertySourceDefault);
    answerCount = defaultCount;
    return kIdentityMatrix.GetPtr();
}

// Tries the built-in, the sheet's binding, the default texture that binding names, the global of
// the same name, and last the default for the dimension. The result is never null.
TexEnv* LookupTexEnv(const PropertySheet* sheet, FastPropertyName name, int dimension, PropertySource* source)
{
    if (name.IsBuiltin())
    {
        TexEnv* builtin = BuiltinTexEnv(name);
        // Unlike the other lookups, a built-in that does not fit falls through to the sheets.
        if (Fits(builtin, dimension))
        {
            SetSource(source, kPropertySourceBuiltin);
            return builtin;
        }
    }
    PropertySheet& globals = GetGlobalProperties();
    if (sheet)
    {
        if (TexEnv* texEnv = sheet->FindTexEnv(name))
        {
            // A texture of the wrong dimension is treated like a missing one and also leads to the
            // named default.
            if (Fits(texEnv, dimension))
            {
                SetSource(source, kPropertySourceSheet);
                return texEnv;
            }
            // An unassigned property shows the default texture its declaration names.
            FastPropertyName fallback;
            // Considered only when the sheet has an entry for the name, and before the global of
            // that name, so a fitting named default wins over the global.
            fallback.index = texEnv->GetDefaultTextureName();
            if (fallback.IsBuiltin())
            {
                TexEnv* builtin = BuiltinTexEnv(fallback);
                if (Fits(builtin, dimension))
                {
                    SetSource(source, kPropertySourceBuiltin);
                    return builtin;
                }
            }
            else if (fallback.IsValid())
            {
                // A default name that is not built-in is looked up among the globals, not in the
                // sheet.
                TexEnv* global = globals.FindTexEnv(fallback);
                if (Fits(global, dimension))
                {
                    SetSource(source, kPropertySourceGlobal);
                    return global;
                }
            }
        }
    }
    TexEnv* global = globals.FindTexEnv(name);
    if (Fits(global, dimension))
    {
        SetSource(source, kPropertySourceGlobal);
        return global;
    }
    SetSource(source, kPropertySourceDefault);
    return &GetDefaultTexEnv(dimension);
}

// Takes the first entry found without the Fits test, so an entry with no texture still reports its
// dimension and generation mode. Each output is optional and gets -1 when there is no entry.
void LookupTexEnvProperties(const PropertySheet* sheet, FastPropertyName name, int* outDimension, int* outTexGen)
{
    const TexEnv* texEnv = nullptr;
    if (name.IsBuiltin())
        texEnv = BuiltinTexEnv(name);
    else
    {
        if (sheet)
            texEnv = sheet->FindTexEnv(name);
        // The globals are asked only when the sheet has no entry at all.
        if (!texEnv)
            texEnv = GetGlobalProperties().FindTexEnv(name);
    }
    if (outDimension)
        *outDimension = texEnv ? texEnv->GetDimension() : -1;
    if (outTexGen)
        *outTexGen = texEnv ? texEnv->GetTexGen() : -1;
}

// There is no built-in branch: any valid name is searched in the two sheets, and 0 stands for no
// buffer.
ComputeBufferID LookupBuffer(const PropertySheet* sheet, FastPropertyName name, PropertySource* source)
{
    if (!name.IsValid())
    {
        SetSource(source, kPropertySourceUninitialized);
        return 0;
    }
    const ComputeBufferID* buffer = FindInSheets(sheet, name, &PropertySheet::GetComputeBuffers, source);
    return buffer ? *buffer : 0;
}
