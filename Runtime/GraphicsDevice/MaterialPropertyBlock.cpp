#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"

MaterialPropertyBlock& MaterialPropertyBlock::operator=(const MaterialPropertyBlock& other)
{
    if (this == &other)
        return *this;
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

bool MaterialPropertyBlock::AddProperty(int nameIndex, const float* values, int rows, int cols)
{
    if (!values || rows <= 0 || cols <= 0 || rows > 4 || cols > 4)
        return false;
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    const size_t offset = m_Buffer.size();
    if (!m_Buffer.resize_uninitialized(offset + count))
        return false;
    for (size_t i = 0; i < count; ++i)
        m_Buffer[offset + i] = values[i];
    const size_t before = m_Properties.size();
    m_Properties.push_back(Property{nameIndex, static_cast<int16_t>(rows), static_cast<int16_t>(cols), 1,
                                    static_cast<int32_t>(offset)});
    if (m_Properties.size() == before)
    {
        m_Buffer.resize_uninitialized(offset);
        return false;
    }
    return true;
}

const float* MaterialPropertyBlock::FindProperty(int nameIndex) const
{
    // Later entries override earlier ones, as the renderer set them.
    for (size_t i = m_Properties.size(); i-- > 0;)
        if (m_Properties[i].nameIndex == nameIndex)
            return m_Buffer.begin() + m_Properties[i].offset;
    return nullptr;
}
