/*
 * Keeps shader property overrides as small records beside one flat float buffer, each record's
 * offset marking its first value. The Add calls append through AddProperty, while the Set calls go
 * through SetShaped, which returns a pointer into the first entry of a name or appends a zeroed
 * one. Texture IDs share the float buffer as raw bits and are told apart by a non-zero
 * textureDimension. Returned pointers lead straight into the buffer, so they hold only until it
 * grows or is cleared.
 */
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstring>

MaterialPropertyBlock::MaterialPropertyBlock(const MaterialPropertyBlock& other)
    : m_Properties(other.m_Properties), m_Buffer(other.m_Buffer)
{
}

MaterialPropertyBlock* MaterialPropertyBlock::CreateShared()
{
    return ZARVO_NEW(MaterialPropertyBlock, kMemShader)();
}

// fetch_sub returns the count before the decrement, so 1 means the last reference has gone. The
// acquire-release order makes the other holders' writes visible to the deleting thread. The delete
// matches the ZARVO_NEW in CreateShared, so the count of a block on the stack must not reach zero
// here.
void MaterialPropertyBlock::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        MaterialPropertyBlock* self = this;
        ZARVO_DELETE(self, kMemShader);
    }
}

MaterialPropertyBlock& MaterialPropertyBlock::operator=(const MaterialPropertyBlock& other)
{
    if (this == &other)
        return *this;
    // If either copy fails, both arrays are cleared, since records without their values would hold
    // offsets past the end of the buffer.
    if (!m_Properties.assign(other.m_Properties.begin(), other.m_Properties.end()) ||
        !m_Buffer.assign(other.m_Buffer.begin(), other.m_Buffer.end()))
        Clear();
    return *this;
}

void MaterialPropertyBlock::Clear()
{
    m_Properties.clear();
    m_Buffer.clear();
}

bool MaterialPropertyBlock::Assign(const Property* properties, size_t propertyCount, const float* values,
                                   size_t valueCount)
{
    Clear();
    if ((propertyCount && !properties) || (valueCount && !values))
        return false;
    // Each record is checked before anything is stored, so a refusal leaves the block as Clear
    // left it.
    for (size_t i = 0; i < propertyCount; ++i)
    {
        const Property& property = properties[i];
        if (property.rows < 1 || property.rows > 4 || property.cols < 1 || property.cols > 4 ||
            property.arraySize < 1 || property.offset < 0)
            return false;
        // Worked out in 64 bits so that a large arraySize cannot wrap. A 4 × 4 record with
        // arraySize 2 at offset 8 ends at 8 + 32 = 40, so valueCount must be at least 40.
        const uint64_t end = static_cast<uint64_t>(property.offset) +
                             uint64_t(property.rows) * property.cols * static_cast<uint64_t>(property.arraySize);
        if (end > valueCount)
            return false;
    }
    if (!m_Properties.assign(properties, properties + propertyCount) || !m_Buffer.assign(values, values + valueCount))
    {
        Clear();
        return false;
    }
    return true;
}

bool MaterialPropertyBlock::AddProperty(int nameIndex, const float* values, int rows, int cols)
{
    if (!values || rows <= 0 || cols <= 0 || rows > 4 || cols > 4)
        return false;
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    // The old end of the buffer is both the new record's offset and the size to return to if the
    // record cannot be added.
    const size_t offset = m_Buffer.size();
    if (!m_Buffer.resize_uninitialized(offset + count))
        return false;
    for (size_t i = 0; i < count; ++i)
        m_Buffer[offset + i] = values[i];
    const size_t before = m_Properties.size();
    m_Properties.push_back(Property{nameIndex, static_cast<uint8_t>(rows), static_cast<uint8_t>(cols), 0, 0, 1,
                                    static_cast<int32_t>(offset)});
    // An unchanged size means the record was not stored, so its values are cut off again and no
    // floats stay behind without an owner.
    if (m_Properties.size() == before)
    {
        m_Buffer.resize_uninitialized(offset);
        return false;
    }
    return true;
}

// Searches backwards and ignores the shape, unlike Find. After AddFloat with 1 and then 2 under
// one name, this leads to 2 while FindFloat leads to 1.
const float* MaterialPropertyBlock::FindProperty(int nameIndex) const
{
    // Later entries override earlier ones, as the renderer set them.
    for (size_t i = m_Properties.size(); i-- > 0;)
        if (m_Properties[i].nameIndex == nameIndex)
            return m_Buffer.begin() + m_Properties[i].offset;
    return nullptr;
}

void MaterialPropertyBlock::AddColor(int nameIndex, const ColorRGBAf& color)
{
    const ColorRGBAf value = GammaToActiveColorSpace(color);
    AddProperty(nameIndex, value.GetPtr(), 1, 4);
}

void MaterialPropertyBlock::AddTexture(int nameIndex, int32_t textureID, int dimension)
{
    float value;
    // The ID's bits are copied, not converted, because a float cannot hold every 32-bit integer:
    // 16777217 would come back as 16777216. FindTexture copies them back the same way.
    std::memcpy(&value, &textureID, sizeof(value));
    if (AddProperty(nameIndex, &value, 1, 1))
        m_Properties.back().textureDimension = static_cast<uint8_t>(dimension);
}

MaterialPropertyBlock::Property* MaterialPropertyBlock::FindFirst(int nameIndex)
{
    for (Property& property : m_Properties)
        if (property.nameIndex == nameIndex)
            return &property;
    return nullptr;
}

float* MaterialPropertyBlock::SetShaped(int nameIndex, int rows, int cols)
{
    if (Property* existing = FindFirst(nameIndex))
    {
        if (existing->rows != rows || existing->cols != cols || existing->arraySize != 1)
        {
            ErrorString("The material property is different from already stored property.");
            return nullptr;
        }
        return m_Buffer.begin() + existing->offset;
    }
    // Sixteen zeros cover 4 × 4, the largest shape AddProperty accepts. SetFloatComponent relies
    // on them, as it writes one value and leaves the others.
    const float zeros[16] = {};
    if (!AddProperty(nameIndex, zeros, rows, cols))
        return nullptr;
    return m_Buffer.begin() + m_Properties.back().offset;
}

void MaterialPropertyBlock::SetFloatComponent(int nameIndex, float value, int columns, int component)
{
    // Tested before SetShaped, so a component out of range does not append an entry as a side
    // effect.
    if (component < 0 || component >= columns)
        return;
    if (float* values = SetShaped(nameIndex, 1, columns))
        values[component] = value;
}

void MaterialPropertyBlock::SetColorComponent(int nameIndex, float value, int columns, int component)
{
    SetFloatComponent(nameIndex, QueryActiveColorSpace() == kLinearColorSpace ? GammaToLinearSpace(value) : value,
                      columns, component);
}

void MaterialPropertyBlock::SetVector(int nameIndex, const float vector[4])
{
    if (float* values = SetShaped(nameIndex, 1, 4))
        std::memcpy(values, vector, sizeof(float) * 4);
}

void MaterialPropertyBlock::SetColor(int nameIndex, const ColorRGBAf& color)
{
    SetVector(nameIndex, GammaToActiveColorSpace(color).GetPtr());
}

void MaterialPropertyBlock::SetMatrix(int nameIndex, const float matrix[16])
{
    if (float* values = SetShaped(nameIndex, 4, 4))
        std::memcpy(values, matrix, sizeof(float) * 16);
}

void MaterialPropertyBlock::SetTexture(int nameIndex, int32_t textureID, int dimension)
{
    float* values = SetShaped(nameIndex, 1, 1);
    if (!values)
        return;
    // A float of that name becomes the texture: the shape is the same.
    std::memcpy(values, &textureID, sizeof(textureID));
    // FindFirst cannot return null here: SetShaped has just found or appended an entry of this
    // name, and both mean the first one.
    FindFirst(nameIndex)->textureDimension = static_cast<uint8_t>(dimension);
}

const float* MaterialPropertyBlock::Find(int nameIndex, int rows, int cols) const
{
    for (const Property& property : m_Properties)
        if (property.nameIndex == nameIndex && property.rows == rows && property.cols == cols)
            return m_Buffer.begin() + property.offset;
    return nullptr;
}

bool MaterialPropertyBlock::GetColor(int nameIndex, ColorRGBAf& out) const
{
    const float* values = FindVector(nameIndex);
    if (!values)
        return false;
    out = ColorRGBAf(values[0], values[1], values[2], values[3]);
    if (QueryActiveColorSpace() == kLinearColorSpace)
        out = ColorRGBAf(LinearToGammaSpace(out.r), LinearToGammaSpace(out.g), LinearToGammaSpace(out.b), out.a);
    return true;
}

int32_t MaterialPropertyBlock::FindTexture(int nameIndex) const
{
    // Entries of dimension 0 are passed over, so a plain float of the same name is not read as an
    // ID and a later texture entry can still be found.
    for (const Property& property : m_Properties)
        if (property.nameIndex == nameIndex && property.textureDimension != 0)
        {
            int32_t id;
            std::memcpy(&id, m_Buffer.begin() + property.offset, sizeof(id));
            return id;
        }
    return 0;
}
