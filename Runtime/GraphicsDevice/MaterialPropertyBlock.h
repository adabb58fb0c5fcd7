#pragma once
// Per-renderer overrides of shader properties: a list of property records and
// the floats they point into. A renderer fills one; the device takes a copy
// (GfxDevice::SetMaterialProperties) that pass setup reads.
//
//   MaterialPropertyBlock block;
//   block.AddProperty(colorName, color, 1, 4);
//   device.SetMaterialProperties(block);

#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <cstdint>

class MaterialPropertyBlock
{
public:
    // 16 bytes: which property, its shape and where its floats start.
    struct Property
    {
        int32_t nameIndex;
        int16_t rows;
        int16_t cols;
        int32_t arraySize;
        int32_t offset; // first float in the value buffer
    };
    static_assert(sizeof(Property) == 16);

    MaterialPropertyBlock() = default;
    MaterialPropertyBlock(const MaterialPropertyBlock& other) = default;
    // Copies records and values; the storage grows when it must. On a failed
    // allocation the block is left empty rather than half-copied.
    MaterialPropertyBlock& operator=(const MaterialPropertyBlock& other);

    void Clear();
    bool IsEmpty() const { return m_Properties.empty(); }

    // rows × cols floats (a float is 1 × 1, a vector 1 × 4, a matrix 4 × 4).
    bool AddProperty(int nameIndex, const float* values, int rows, int cols);

    const Property* GetPropertiesBegin() const { return m_Properties.begin(); }
    const Property* GetPropertiesEnd() const { return m_Properties.end(); }
    size_t GetPropertyCount() const { return m_Properties.size(); }
    const float* GetBufferBegin() const { return m_Buffer.begin(); }
    size_t GetBufferSize() const { return m_Buffer.size(); }
    // The floats of a property, or null when the block does not set it.
    const float* FindProperty(int nameIndex) const;

private:
    dynamic_array<Property> m_Properties{kMemDynamicArray};
    dynamic_array<float> m_Buffer{kMemDynamicArray};
};
