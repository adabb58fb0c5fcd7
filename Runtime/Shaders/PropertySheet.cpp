/*
 * Stores shader property values by name index and keeps each texture binding in step with two
 * companion vectors, the scale and offset one and the texel size one. The texture setters fetch or
 * create an entry, change its binding, then write the companions, so the vectors agree with the
 * binding. The plain value setters change only their own maps. A companion with a built-in name
 * lives in the device instead of the sheet and may stay unresolved, so code that writes through
 * one checks for null first.
 */
#include "Runtime/Shaders/PropertySheet.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/TexEnvBinding.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cstring>

namespace
{
// Shared answers for absent names; handed out const and never written.
const float kZeroFloat = 0.0f;
const Vector4f kZeroVector(0.0f, 0.0f, 0.0f, 0.0f);
const ComputeBufferID kZeroBuffer = 0;

// Scale 1, 1 and offset 0, 0 leave texture coordinates as they are.
const Vector4f kDefaultScaleOffset(1.0f, 1.0f, 0.0f, 0.0f);
const Vector4f kDefaultTexelSize(1.0f, 1.0f, 1.0f, 1.0f);
} // namespace

PropertySheet* PropertySheet::Create(MemoryLabel label)
{
    PropertySheet* sheet = ZARVO_NEW(PropertySheet, label)();
    // Release frees the sheet with this label, so it has to be the one the memory was taken with.
    sheet->m_Label = label;
    return sheet;
}

void PropertySheet::TexEnvChanged()
{
    // A sheet without a material has no pass cache to drop.
    if (m_Owner)
        m_Owner->InvalidatePassCache();
}

PropertySheet* PropertySheet::CreateCopy(const PropertySheet& source, MemoryLabel label)
{
    PropertySheet* sheet = ZARVO_NEW(PropertySheet, label)(source);
    // The copy constructor took over the source's label; this puts back the one this sheet was
    // allocated with.
    sheet->m_Label = label;
    return sheet;
}

PropertySheet::PropertySheet() = default;

// Bindings are left out of the initialiser list because copying the map would make two sheets own,
// and later delete, the same objects. The reference count and the owner keep their initial values,
// 1 and null.
PropertySheet::PropertySheet(const PropertySheet& other)
    : TexEnvOwner(), m_Label(other.m_Label), m_Floats(other.m_Floats), m_Vectors(other.m_Vectors), m_Arrays(other.m_Arrays),
      m_Colors(other.m_Colors), m_Buffers(other.m_Buffers)
{
    m_ArrayValues.assign(other.m_ArrayValues.begin(), other.m_ArrayValues.end());
    for (const auto& [nameIndex, source] : other.m_TexEnvs)
    {
        FastPropertyName name;
        name.index = nameIndex;
        TexEnv* copy = ZARVO_NEW(TexEnv, kMemShader)(*source.texEnv);
        // The vectors were copied already, so the companions are found under their names in this
        // sheet's own map and are not inserted with defaults.
        TexEnvEntry& entry = AdoptTexEnv(name, copy);
        CopyTextureCompanions(name, entry, source);
        // The copy must not write into the source sheet's vector.
        if (copy->GetScaleOffsetVector())
            copy->SetScaleOffsetVector(entry.scaleOffset);
    }
}

PropertySheet::~PropertySheet()
{
    // The vectors the bindings point at are members, so they still exist while this body deletes
    // the bindings.
    for (auto& [name, entry] : m_TexEnvs)
        ZARVO_DELETE(entry.texEnv, kMemShader);
}

void PropertySheet::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
    // acquire and release ordering makes other holders' earlier writes visible before the sheet is
    // destroyed.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Copied out first, since the label is needed to free the memory after the member holding
        // it is gone.
        const MemoryLabel label = m_Label;
        ZARVO_DELETE(this, label);
    }
}

void PropertySheet::SetFloat(FastPropertyName name, float value)
{
    m_Floats[name.index] = value;
}

// The pointer of a present name stays valid and shows later SetFloat calls. One obtained while the
// name was absent points at the shared zero and does not follow a later set.
const float* PropertySheet::GetFloat(FastPropertyName name) const
{
    auto found = m_Floats.find(name.index);
    return found != m_Floats.end() ? &found->second : &kZeroFloat;
}

bool PropertySheet::SetVector(FastPropertyName name, const Vector4f& value)
{
    // Assigning in place keeps the vector's address, so a binding that uses it as a companion sees
    // the new value. The binding's own scale and offset are not changed, and the next texture
    // setter that rewrites the companion replaces what was stored here.
    auto [it, inserted] = m_Vectors.insert_or_assign(name.index, value);
    return inserted;
}

bool PropertySheet::SetVectorComponents(FastPropertyName name, float x, float y, float z, float w)
{
    return SetVector(name, Vector4f(x, y, z, w));
}

void PropertySheet::SetVectorComponent(FastPropertyName name, int index, float value)
{
    // An index outside 0 to 3 is dropped before the map is touched, so it does not create an
    // entry.
    if (index < 0 || index > 3)
        return;
    m_Vectors[name.index].GetPtr()[index] = value;
}

const Vector4f* PropertySheet::GetVector(FastPropertyName name) const
{
    auto found = m_Vectors.find(name.index);
    return found != m_Vectors.end() ? &found->second : &kZeroVector;
}

void PropertySheet::SetValueArray(FastPropertyName name, int count, const float* values)
{
    if (count < 0 || (count > 0 && !values))
        return;
    auto found = m_Arrays.find(name.index);
    // Only the current count is kept, not the room once reserved. An array of 4 cut to 2 stays in
    // place, but setting 4 again takes a new place at the end.
    if (found == m_Arrays.end() || count > found->second.count)
    {
        const size_t end = m_ArrayValues.size();
        // The map is changed only after the storage has grown, so a failed resize leaves the old
        // entry, or its absence, as it was.
        if (!m_ArrayValues.resize_uninitialized(end + size_t(count)))
            return;
        ArrayEntry& entry = m_Arrays[name.index];
        // An offset stays right if growing the shared array moves its storage; a pointer would
        // not.
        entry.first = int(end);
        found = m_Arrays.find(name.index);
    }
    if (count > 0)
        std::memcpy(m_ArrayValues.data() + found->second.first, values, sizeof(float) * size_t(count));
    // Set last for both new and reused places. A count of 0 still leaves an entry, so HasProperty
    // answers true for it.
    found->second.count = count;
}

const float* PropertySheet::GetValueArray(FastPropertyName name, int* outCount) const
{
    auto found = m_Arrays.find(name.index);
    if (found == m_Arrays.end())
    {
        if (outCount)
            *outCount = 0;
        return nullptr;
    }
    if (outCount)
        *outCount = found->second.count;
    return m_ArrayValues.data() + found->second.first;
}

const ComputeBufferID* PropertySheet::GetComputeBuffer(FastPropertyName name) const
{
    auto found = m_Buffers.find(name.index);
    return found != m_Buffers.end() ? &found->second : &kZeroBuffer;
}

bool PropertySheet::HasProperty(FastPropertyName name) const
{
    const int key = name.index;
    return m_Floats.count(key) || m_Vectors.count(key) || m_Arrays.count(key) || m_TexEnvs.count(key) ||
           m_Buffers.count(key);
}

TexEnv* PropertySheet::FindTexEnv(FastPropertyName name) const
{
    auto found = m_TexEnvs.find(name.index);
    return found != m_TexEnvs.end() ? found->second.texEnv : nullptr;
}

const PropertySheet::TexEnvEntry* PropertySheet::FindTexEnvEntry(FastPropertyName name) const
{
    auto found = m_TexEnvs.find(name.index);
    return found != m_TexEnvs.end() ? &found->second : nullptr;
}

PropertySheet::TexEnvEntry& PropertySheet::GetOrCreateTexEnv(FastPropertyName name)
{
    auto found = m_TexEnvs.find(name.index);
    if (found != m_TexEnvs.end())
    {
        // An entry made while a built-in companion had no device may still hold null, so each
        // access tries again; companions already resolved are left alone.
        ResolveCompanions(name, found->second);
        return found->second;
    }
    return AdoptTexEnv(name, ZARVO_NEW(TexEnv, kMemShader)());
}

// The sheet takes ownership: a different binding already under the name is deleted, while adopting
// the same one again is harmless to it. The owner is set so that changes of the bound texture
// arrive at TexEnvChanged.
PropertySheet::TexEnvEntry& PropertySheet::AdoptTexEnv(FastPropertyName name, TexEnv* texEnv)
{
    TexEnvEntry& entry = m_TexEnvs[name.index];
    if (entry.texEnv && entry.texEnv != texEnv)
        ZARVO_DELETE(entry.texEnv, kMemShader);
    entry.texEnv = texEnv;
    texEnv->SetOwner(this);
    ResolveCompanions(name, entry);
    return entry;
}

// Builds the companion's name from the texture's, so "_MainTex" with "_ST" gives "_MainTex_ST".
// Returns null when the name is built in but is not a vector, its slot is out of range, or there
// is no device.
Vector4f* PropertySheet::CompanionVector(FastPropertyName name, const char* suffix, const Vector4f& initial)
{
    EngineString companionName(name.GetName());
    companionName += suffix;
    FastPropertyName companion(companionName.c_str());
    if (companion.IsBuiltin())
    {
        // Built-in names live in the device; its vectors are the only ones it has.
        const uint32_t kind = static_cast<uint32_t>(companion.index) & 0xC0000000u;
        // The top two bits tell the kind and the lower 30 the slot: 0x40000005 is a vector in slot
        // 5.
        const int slot = companion.index & 0x3FFFFFFF;
        if (kind != 0x40000000u || slot >= kShaderVecBuiltinCount || !IsGfxDevice())
            return nullptr;
        return &GetGfxDevice().GetBuiltinParamValues().GetWritableVectorParam(BuiltinShaderVectorParam(slot));
    }
    // try_emplace keeps a value already set under this name; the initial one is used only for a
    // new entry. Map nodes do not move, so the address can be kept in the binding's entry.
    return &m_Vectors.try_emplace(companion.index, initial).first->second;
}

void PropertySheet::ResolveCompanions(FastPropertyName name, TexEnvEntry& entry)
{
    if (!entry.scaleOffset)
        entry.scaleOffset = CompanionVector(name, "_ST", kDefaultScaleOffset);
    if (!entry.texelSize)
        entry.texelSize = CompanionVector(name, "_TexelSize", kDefaultTexelSize);
}

void PropertySheet::CopyTextureCompanions(FastPropertyName name, TexEnvEntry& entry, const TexEnvEntry& source)
{
    ResolveCompanions(name, entry);
    if (entry.scaleOffset && source.scaleOffset)
        *entry.scaleOffset = *source.scaleOffset;
    if (entry.texelSize && source.texelSize)
        *entry.texelSize = *source.texelSize;
}

// Rebuilds the whole vector from the binding: x and y are the scale times the used share, z and w
// the offset. A scale of 2 on a texture using 0.5 of its width stores 2 * 0.5 = 1 in x.
void PropertySheet::WriteScaleOffset(const TexEnvEntry& entry)
{
    if (!entry.scaleOffset)
        return;
    const TexEnv& texEnv = *entry.texEnv;
    const Vector2f scale = texEnv.GetScale();
    const Vector2f offset = texEnv.GetOffset();
    const Vector2f uvScale = texEnv.GetUVScale();
    entry.scaleOffset->Set(scale.x * uvScale.x, scale.y * uvScale.y, offset.x, offset.y);
}

TexEnv* PropertySheet::SetTexture(FastPropertyName name, Texture* texture)
{
    TexEnvEntry& entry = GetOrCreateTexEnv(name);
    TexEnv& texEnv = *entry.texEnv;
    if (texture)
    {
        SetTexEnvTexture(texEnv, texture->GetTextureID(), texture->GetDimension(), texture, entry.scaleOffset);
        if (entry.texelSize)
            entry.texelSize->Set(texture->GetTexelSizeX(), texture->GetTexelSizeY(), float(texture->GetGLWidth()),
                                 float(texture->GetGLHeight()));
        const int declared = texEnv.GetDeclaredDimension();
        // A mismatch is only reported; the texture is already bound and stays so. A binding
        // declared for any dimension accepts every texture.
        if (declared != kTexDimAny && declared != texture->GetDimension())
            ErrorString(Format("Error assigning %s texture to %s texture property '%s': Dimensions must match",
                               GetTextureDimensionName(texture->GetDimension()), GetTextureDimensionName(declared),
                               name.GetName()));
    }
    else
    {
        SetTexEnvTexture(texEnv, 0, kTexDimNone, nullptr, entry.scaleOffset);
        if (entry.texelSize)
            *entry.texelSize = kDefaultTexelSize;
    }
    // Must follow the binding of the texture, because the used share read here belongs to the
    // texture now bound.
    WriteScaleOffset(entry);
    return &texEnv;
}

TexEnv* PropertySheet::SetTextureWithScaleOffset(FastPropertyName name, Texture* texture, float scaleX, float scaleY,
                                                 float offsetX, float offsetY)
{
    TexEnv* texEnv = SetTexture(name, texture);
    texEnv->SetOffset(offsetX, offsetY);
    texEnv->SetScale(scaleX, scaleY);
    // SetTexture wrote the vector with the previous scale and offset, so it is written again from
    // the new ones. The entry exists, as SetTexture has just created or found it.
    WriteScaleOffset(*FindTexEnvEntry(name));
    return texEnv;
}

TexEnv* PropertySheet::SetTextureByID(FastPropertyName name, TextureID id, int width, int height, float texelX,
                                      float texelY, float uvScaleX, float uvScaleY)
{
    TexEnvEntry& entry = GetOrCreateTexEnv(name);
    TexEnv& texEnv = *entry.texEnv;
    if (id != 0)
    {
        SetTexEnvTexture(texEnv, id, kTexDim2D, nullptr, entry.scaleOffset);
        // With only an ID there is no Texture object to ask, so the caller supplies the used
        // share, the size and the texel size. The share has to be set before the scale and offset
        // are written below.
        texEnv.SetUVScale(uvScaleX, uvScaleY);
        if (entry.texelSize)
            entry.texelSize->Set(texelX, texelY, float(width), float(height));
    }
    else
    {
        SetTexEnvTexture(texEnv, 0, kTexDimNone, nullptr, entry.scaleOffset);
        if (entry.texelSize)
            *entry.texelSize = kDefaultTexelSize;
    }
    WriteScaleOffset(entry);
    return &texEnv;
}

void PropertySheet::SetTextureScale(FastPropertyName name, float x, float y)
{
    TexEnvEntry& entry = GetOrCreateTexEnv(name);
    entry.texEnv->SetScale(x, y);
    const Vector2f scale = entry.texEnv->GetScale();
    // Only x and y are written; the offset in z and w keeps its value.
    SetScaleOffsetComponents(entry, 0, scale.x, scale.y);
}

void PropertySheet::SetTextureOffset(FastPropertyName name, float x, float y)
{
    TexEnvEntry& entry = GetOrCreateTexEnv(name);
    entry.texEnv->SetOffset(x, y);
    const Vector2f offset = entry.texEnv->GetOffset();
    SetScaleOffsetComponents(entry, 2, offset.x, offset.y);
}

void PropertySheet::SetScaleOffsetComponents(const TexEnvEntry& entry, int first, float a, float b)
{
    // The binding has already taken the value, so nothing is lost when there is no vector to
    // mirror it in.
    if (!entry.scaleOffset)
        return;
    // The scale is stored times the texture's used share, the offset as it is.
    const Vector2f uvScale = first == 0 ? entry.texEnv->GetUVScale() : Vector2f(1.0f, 1.0f);
    entry.scaleOffset->GetPtr()[first] = a * uvScale.x;
    entry.scaleOffset->GetPtr()[first + 1] = b * uvScale.y;
}

void PropertySheet::SetTextureScaleOffsetComponent(FastPropertyName name, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    TexEnvEntry& entry = GetOrCreateTexEnv(name);
    entry.texEnv->SetScaleOffsetComponent(index, value);
    if (!entry.scaleOffset)
        return;
    const Vector2f uvScale = entry.texEnv->GetUVScale();
    // Components 0 and 1 are the scale and take the used share; 2 and 3 are the offset and do not.
    // With a share of 0.5, the value 3 is stored as 1.5 at index 0 and as 3 at index 2.
    const float scaled = index == 0 ? value * uvScale.x : index == 1 ? value * uvScale.y : value;
    entry.scaleOffset->GetPtr()[index] = scaled;
}

void PropertySheet::LerpProperties(const PropertySheet& from, const PropertySheet& to, float t)
{
    // Names found only in the target sheet are not visited. With t = 0.25, a value of 1 that the
    // target lacks becomes 0.25 * 0 + 0.75 * 1 = 0.75.
    for (const auto& [key, value] : from.m_Floats)
    {
        auto other = to.m_Floats.find(key);
        const float target = other != to.m_Floats.end() ? other->second : 0.0f;
        m_Floats[key] = t * target + (1.0f - t) * value;
    }
    for (const auto& [key, value] : from.m_Vectors)
    {
        // Only names marked as colours are blended.
        if (!from.m_Colors.count(key))
            continue;
        auto other = to.m_Vectors.find(key);
        const Vector4f target = other != to.m_Vectors.end() ? other->second : kZeroVector;
        Vector4f& out = m_Vectors[key];
        for (int i = 0; i < 4; ++i)
            out.GetPtr()[i] = t * target.GetPtr()[i] + (1.0f - t) * value.GetPtr()[i];
        // The mark goes along with the value, so the result can itself be the start of another
        // blend.
        m_Colors.insert(key);
    }
}

int PropertySheet::GetRuntimeMemorySize() const
{
    return 124 + 8 * int(m_Floats.size()) + 20 * int(m_Vectors.size()) + 12 * int(m_Arrays.size()) +
           int(m_ArrayValues.size()) + 16 * int(m_TexEnvs.size()) + 8 * int(m_Colors.size()) +
           8 * int(m_Buffers.size());
}
