#pragma once
// PropertySheet: the values of named shader properties (floats, vectors,
// float arrays, texture bindings, compute buffers). Every material owns one,
// the shader system keeps the global one (GetGlobalProperties) and each
// runtime shader its defaults. Lookups with fallback (PropertyLookup.h) read
// them when passes are applied.
//
//   PropertySheet* sheet = PropertySheet::Create();
//   sheet->SetFloat(FastPropertyName("_Cutoff"), 0.5f);
//   sheet->SetTexture(FastPropertyName("_MainTex"), texture);  // adds "_MainTex_ST" and "_MainTex_TexelSize"
//   sheet->Release();
//
// Keys are property name indices in ascending signed order. Every container
// keeps its element addresses for the sheet's lifetime: a binding points at
// its "_ST" and "_TexelSize" vectors. Built and changed on the main thread;
// the reference count is atomic because recorded passes may hold a sheet.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/CoreServices/Memory/MemoryLabel.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/TexEnvOwner.h"

#include <atomic>
#include <map>
#include <set>

class Material;
class TexEnv;
class Texture;

// The sheet owns its bindings: a bound texture's change reaches the sheet's material.
class PropertySheet final : public TexEnvOwner
{
public:
    struct TexEnvEntry
    {
        TexEnv* texEnv = nullptr;        // owned by the sheet
        Vector4f* scaleOffset = nullptr; // the "_ST" vector (the sheet's or the device's)
        Vector4f* texelSize = nullptr;   // the "_TexelSize" vector
    };
    struct ArrayEntry
    {
        int first = 0;
        int count = 0;
    };
    typedef std::map<int, float> Floats;
    typedef std::map<int, Vector4f> Vectors;
    typedef std::map<int, ArrayEntry> Arrays;
    typedef std::map<int, TexEnvEntry> TexEnvs;
    typedef std::map<int, ComputeBufferID> Buffers;

    // A new sheet with reference count 1, freed by its last Release.
    static PropertySheet* Create(MemoryLabel label = kMemShader);
    // A deep copy with reference count 1 and no owner.
    static PropertySheet* CreateCopy(const PropertySheet& source, MemoryLabel label = kMemShader);

    PropertySheet();
    PropertySheet(const PropertySheet& other);
    PropertySheet& operator=(const PropertySheet&) = delete;
    ~PropertySheet();

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The holder whose release reaches 0 destroys the sheet.
    void Release();
    int GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

    // ---- Values. Getters answer a shared constant zero (never written) when absent.
    void SetFloat(FastPropertyName name, float value);
    const float* GetFloat(FastPropertyName name) const;
    // True when the name was new.
    bool SetVector(FastPropertyName name, const Vector4f& value);
    bool SetVectorComponents(FastPropertyName name, float x, float y, float z, float w);
    void SetVectorComponent(FastPropertyName name, int index, float value);
    const Vector4f* GetVector(FastPropertyName name) const;
    // A new name, or one that grows, takes a fresh place at the end of the
    // shared array (the old place is not reused); a smaller count stays in place.
    void SetValueArray(FastPropertyName name, int count, const float* values);
    // Null when absent.
    const float* GetValueArray(FastPropertyName name, int* outCount) const;
    bool IsColorProperty(FastPropertyName name) const { return m_Colors.count(name.index) != 0; }
    void AddColorProperty(FastPropertyName name) { m_Colors.insert(name.index); }
    void SetComputeBuffer(FastPropertyName name, ComputeBufferID buffer) { m_Buffers[name.index] = buffer; }
    const ComputeBufferID* GetComputeBuffer(FastPropertyName name) const;
    // Among the floats, vectors, arrays, bindings or buffers (the colour set alone does not count).
    bool HasProperty(FastPropertyName name) const;

    // ---- Texture bindings.
    TexEnv* FindTexEnv(FastPropertyName name) const;
    const TexEnvEntry* FindTexEnvEntry(FastPropertyName name) const;
    // A new entry gets a binding that fits any texture, and its companions.
    TexEnvEntry& GetOrCreateTexEnv(FastPropertyName name);
    // Takes a binding made elsewhere (the shader's declared properties) as the entry of name.
    TexEnvEntry& AdoptTexEnv(FastPropertyName name, TexEnv* texEnv);
    TexEnv* SetTexture(FastPropertyName name, Texture* texture);
    TexEnv* SetTextureByID(FastPropertyName name, TextureID id, int width, int height, float texelX, float texelY,
                           float uvScaleX, float uvScaleY);
    TexEnv* SetTextureWithScaleOffset(FastPropertyName name, Texture* texture, float scaleX, float scaleY,
                                      float offsetX, float offsetY);
    void SetTextureScale(FastPropertyName name, float x, float y);
    void SetTextureOffset(FastPropertyName name, float x, float y);
    void SetTextureScaleOffsetComponent(FastPropertyName name, int index, float value);
    // Resolves the companions of entry and copies the source entry's companion values into them.
    void CopyTextureCompanions(FastPropertyName name, TexEnvEntry& entry, const TexEnvEntry& source);

    // this = lerp(from, to, t) for every float and colour of from; a value
    // missing in to counts as zero. Other vectors (texture scale and offset
    // among them), textures, arrays and buffers stay.
    void LerpProperties(const PropertySheet& from, const PropertySheet& to, float t);
    int GetRuntimeMemorySize() const;

    // The material whose pass cache depends on this sheet, or null.
    Material* GetOwner() const { return m_Owner; }
    void SetOwner(Material* owner) { m_Owner = owner; }
    // A bound texture changed its mip bias or used share: the material's recorded passes hold the old ones.
    void TexEnvChanged() override;

    const Floats& GetFloats() const { return m_Floats; }
    const Vectors& GetVectors() const { return m_Vectors; }
    const Arrays& GetArrays() const { return m_Arrays; }
    const TexEnvs& GetTexEnvs() const { return m_TexEnvs; }
    const Buffers& GetComputeBuffers() const { return m_Buffers; }
    const std::set<int>& GetColorProperties() const { return m_Colors; }

private:
    // Points the missing companions at the device's built-in vectors or at
    // this sheet's vectors (inserted with their defaults when absent).
    void ResolveCompanions(FastPropertyName name, TexEnvEntry& entry);
    Vector4f* CompanionVector(FastPropertyName name, const char* suffix, const Vector4f& initial);
    void WriteScaleOffset(const TexEnvEntry& entry);
    // Components first and first + 1 of the entry's "_ST" vector (none: nothing).
    void SetScaleOffsetComponents(const TexEnvEntry& entry, int first, float a, float b);

    std::atomic<int> m_RefCount{1};
    MemoryLabel m_Label = kMemShader;
    Floats m_Floats;
    Vectors m_Vectors;
    Arrays m_Arrays;
    dynamic_array<float> m_ArrayValues{kMemDynamicArray};
    TexEnvs m_TexEnvs;
    std::set<int> m_Colors;
    Buffers m_Buffers;
    Material* m_Owner = nullptr;
};
