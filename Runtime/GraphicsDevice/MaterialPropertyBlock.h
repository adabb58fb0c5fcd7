#pragma once
// Per-renderer overrides of shader properties: a list of property records and
// the 32-bit values they point into (floats, or a texture's ID). A renderer
// fills one; the device takes a copy (GfxDevice::SetMaterialProperties) that
// pass setup reads.
//
//   MaterialPropertyBlock block;
//   block.SetColor(colorName, ColorRGBAf(1, 0, 0, 1));   // linear in linear colour space
//   block.SetFloat(cutoffName, 0.5f);                     // replaces the first "_Cutoff" of that shape
//   device.SetMaterialProperties(block);
//
// Adding always appends; setting replaces the first entry of the name when its
// shape fits, logs "The material property is different from already stored
// property." when it does not, and appends a new name. Reads take the first
// entry of the name with the asked shape.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"

#include <atomic>
#include <cstdint>

class MaterialPropertyBlock
{
public:
    // 16 bytes: which property, its shape and where its floats start.
    struct Property
    {
        int32_t nameIndex;
        uint8_t rows;
        uint8_t cols;
        uint8_t textureDimension; // 0 for values
        uint8_t reserved;
        int32_t arraySize;
        int32_t offset; // first value in the value buffer
    };
    static_assert(sizeof(Property) == 16);

    MaterialPropertyBlock() = default;
    // The copy has the records and values, and a reference count of its own.
    MaterialPropertyBlock(const MaterialPropertyBlock& other);
    // Copies records and values; the storage grows when it must. On a failed
    // allocation the block is left empty rather than half-copied.
    MaterialPropertyBlock& operator=(const MaterialPropertyBlock& other);

    // A block shared by count, as scripts own theirs: made with a count of 1;
    // the Release that takes the count to 0 frees it (from any thread).
    static MaterialPropertyBlock* CreateShared();
    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

    void Clear();
    bool IsEmpty() const { return m_Properties.empty(); }
    // Takes records and values as another block held them (the threaded
    // device's copy). False, and the block left empty, when a record has no
    // shape or its values reach past valueCount.
    bool Assign(const Property* properties, size_t propertyCount, const float* values, size_t valueCount);

    // rows × cols floats (a float is 1 × 1, a vector 1 × 4, a matrix 4 × 4).
    bool AddProperty(int nameIndex, const float* values, int rows, int cols);
    void AddFloat(int nameIndex, float value) { AddProperty(nameIndex, &value, 1, 1); }
    void AddVector(int nameIndex, const float vector[4]) { AddProperty(nameIndex, vector, 1, 4); }
    // r, g, b converted when the active colour space is linear.
    void AddColor(int nameIndex, const ColorRGBAf& color);
    void AddMatrix(int nameIndex, const float matrix[16]) { AddProperty(nameIndex, matrix, 4, 4); }
    void AddTexture(int nameIndex, int32_t textureID, int dimension);

    // Value `component` of a 1 × columns entry; a new name becomes a zero vector with that value.
    void SetFloatComponent(int nameIndex, float value, int columns, int component);
    void SetFloat(int nameIndex, float value) { SetFloatComponent(nameIndex, value, 1, 0); }
    // The value converted to linear in linear colour space, whatever the component.
    void SetColorComponent(int nameIndex, float value, int columns, int component);
    void SetVector(int nameIndex, const float vector[4]);
    void SetColor(int nameIndex, const ColorRGBAf& color);
    void SetMatrix(int nameIndex, const float matrix[16]);
    void SetTexture(int nameIndex, int32_t textureID, int dimension);

    const float* FindFloat(int nameIndex) const { return Find(nameIndex, 1, 1); }
    const float* FindVector(int nameIndex) const { return Find(nameIndex, 1, 4); }
    // Back in gamma space; false when absent.
    bool GetColor(int nameIndex, ColorRGBAf& out) const;
    const float* FindMatrix(int nameIndex) const { return Find(nameIndex, 4, 4); }
    // 0 when no texture entry has the name.
    int32_t FindTexture(int nameIndex) const;

    const Property* GetPropertiesBegin() const { return m_Properties.begin(); }
    const Property* GetPropertiesEnd() const { return m_Properties.end(); }
    size_t GetPropertyCount() const { return m_Properties.size(); }
    const float* GetBufferBegin() const { return m_Buffer.begin(); }
    size_t GetBufferSize() const { return m_Buffer.size(); }
    // Calls visit(property, values) for each property whose floats lie inside
    // the buffer; a damaged entry is passed over.
    template <class Visit>
    void ForEachProperty(Visit&& visit) const
    {
        for (const Property* property = GetPropertiesBegin(); property != GetPropertiesEnd(); ++property)
        {
            const size_t floats = size_t(property->rows) * property->cols;
            if (property->offset < 0 || size_t(property->offset) + (floats > 0 ? floats : 1) > m_Buffer.size())
                continue;
            visit(*property, m_Buffer.begin() + property->offset);
        }
    }
    // The floats of a property, or null when the block does not set it.
    const float* FindProperty(int nameIndex) const;

private:
    const float* Find(int nameIndex, int rows, int cols) const;
    // The first entry of the name; null when there is none.
    Property* FindFirst(int nameIndex);
    // Replaces the first entry's values when its shape fits (count 1); appends a
    // new name; logs a misfit. Null when nothing was written.
    float* SetShaped(int nameIndex, int rows, int cols);

    dynamic_array<Property> m_Properties{kMemDynamicArray};
    dynamic_array<float> m_Buffer{kMemDynamicArray};
    std::atomic<int32_t> m_RefCount{1};
};
