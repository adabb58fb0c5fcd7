/*
 * Collects a program's parameters as they are reported and finds them again by name. Vectors and
 * matrices are offered to the built-in set first and are stored here only when it declines them.
 * Each stored parameter adds its bytes to the value size, and an optional owner layout counts each
 * name once. MakeReady sorts the value lists and builds one index over them, which FindValueParam
 * searches, so it must run after the last change and before a lookup.
 */
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <algorithm>

std::vector<ProgramParameterLayout::ValueParameter>* ProgramParameterLayout::ValueListFor(int constantBuffer)
{
    if (constantBuffer < 0)
        return &m_ValueParams;
    if (constantBuffer >= static_cast<int>(m_ConstantBuffers.size()))
    {
        ErrorString(Format("Program parameter refers to constant buffer %d of %d", constantBuffer,
                           static_cast<int>(m_ConstantBuffers.size())));
        return nullptr;
    }
    return &m_ConstantBuffers[constantBuffer].values;
}

void ProgramParameterLayout::RecordInOwner(ProgramParameterLayout* owner, FastPropertyName name, int size)
{
    // Built-in values are set by the device, never by a material.
    if (!owner || name.IsBuiltin() || !name.IsValid())
        return;
    // A name already counted adds nothing, so a property read by several programs enters the
    // owner's size once, with the size it was first seen with.
    if (std::find(owner->m_OwnedNames.begin(), owner->m_OwnedNames.end(), name.index) != owner->m_OwnedNames.end())
        return;
    owner->m_OwnedNames.push_back(name.index);
    owner->m_ValuesSize += size;
}

void ProgramParameterLayout::AppendValueParam(int registerIndex, int dataType, const char* name, int rowCount,
                                              int colCount, int constantBuffer, int size, ProgramParameterLayout* owner)
{
    std::vector<ValueParameter>* list = ValueListFor(constantBuffer);
    // A bad buffer index drops the parameter before any size, state or owner changes.
    if (!list)
        return;
    ValueParameter param;
    param.name = FastPropertyName(name);
    param.registerIndex = registerIndex;
    param.dataType = dataType;
    param.rowCount = static_cast<uint8_t>(rowCount);
    param.colCount = static_cast<uint8_t>(colCount);
    list->push_back(param);
    m_ValuesSize += size;
    m_State = kStateChanged;
    RecordInOwner(owner, param.name, size);
}

void ProgramParameterLayout::AddVectorParam(int registerIndex, int dataType, int colCount, const char* name,
                                            int constantBuffer, ProgramParameterLayout* owner)
{
    // A stored vector counts 16 bytes however few columns it uses; one that the built-in set takes
    // adds nothing to the value size.
    if (!m_BuiltinParams.SetVector(name, registerIndex, colCount, constantBuffer))
        AppendValueParam(registerIndex, dataType, name, 1, colCount, constantBuffer, kVectorValueSize, owner);
}

void ProgramParameterLayout::AddMatrixParam(int registerIndex, int dataType, const char* name, int rowCount,
                                            int colCount, int constantBuffer, ProgramParameterLayout* owner)
{
    if (!m_BuiltinParams.SetMatrix(name, registerIndex, rowCount, colCount, constantBuffer))
        AppendValueParam(registerIndex, dataType, name, rowCount, colCount, constantBuffer, kMatrixValueSize, owner);
}

void ProgramParameterLayout::AddTextureParam(int registerIndex, int samplerIndex, const char* name, int dimension,
                                             ProgramParameterLayout* owner)
{
    TextureParameter param;
    param.name = FastPropertyName(name);
    param.registerIndex = registerIndex;
    param.samplerIndex = samplerIndex;
    param.dimension = dimension;
    m_TextureParams.push_back(param);
    m_ValuesSize += kTextureValueSize;
    m_State = kStateChanged;
    RecordInOwner(owner, param.name, kTextureValueSize);
}

void ProgramParameterLayout::AddBufferParam(int registerIndex, const char* name, ProgramParameterLayout* owner)
{
    BufferParameter param;
    param.name = FastPropertyName(name);
    param.registerIndex = registerIndex;
    m_BufferParams.push_back(param);
    m_ValuesSize += kBufferValueSize;
    RecordInOwner(owner, param.name, kBufferValueSize);
}

int ProgramParameterLayout::AddConstantBuffer(int bindIndex)
{
    ConstantBuffer buffer;
    buffer.bindIndex = bindIndex;
    m_ConstantBuffers.push_back(buffer);
    m_State = kStateChanged;
    return static_cast<int>(m_ConstantBuffers.size()) - 1;
}

int ProgramParameterLayout::AddConstantBuffer(int bindIndex, const char* name, int byteSize)
{
    const int index = AddConstantBuffer(bindIndex);
    m_ConstantBuffers[size_t(index)].name = FastPropertyName(name);
    m_ConstantBuffers[size_t(index)].byteSize = byteSize;
    return index;
}

void ProgramParameterLayout::ClearConstantBuffers()
{
    // The row count decides how much each parameter gives back: a vector and a 4x4 matrix return
    // 16 + 68 = 84 bytes. An owner's size stays as it is, and its recorded names keep it from
    // counting them again.
    for (const ConstantBuffer& buffer : m_ConstantBuffers)
        for (const ValueParameter& param : buffer.values)
            m_ValuesSize -= param.rowCount == 1 ? kVectorValueSize : kMatrixValueSize;
    // Swapping with an empty temporary also releases the memory, which clear() would keep.
    std::vector<ConstantBuffer>().swap(m_ConstantBuffers);
    // The lookup still points into the dropped buffers until MakeReady rebuilds it.
    m_State = kStateChanged;
}

void ProgramParameterLayout::MakeReady()
{
    if (m_State != kStateChanged)
        return;
    auto byName = [](const ValueParameter& a, const ValueParameter& b) { return a.name.index < b.name.index; };
    m_Lookup.clear();
    std::stable_sort(m_ValueParams.begin(), m_ValueParams.end(), byName);
    // Positions are recorded after the sort, which moves the entries, and must fit in 16 bits.
    for (size_t i = 0; i < m_ValueParams.size(); ++i)
        m_Lookup.push_back(Lookup{m_ValueParams[i].name.index, -1, static_cast<int16_t>(i)});
    for (size_t cb = 0; cb < m_ConstantBuffers.size(); ++cb)
    {
        std::vector<ValueParameter>& values = m_ConstantBuffers[cb].values;
        std::stable_sort(values.begin(), values.end(), byName);
        for (size_t i = 0; i < values.size(); ++i)
            m_Lookup.push_back(Lookup{values[i].name.index, static_cast<int16_t>(cb), static_cast<int16_t>(i)});
    }
    // Stability matters for a name found in several lists: entries went in with the own list
    // first, then the buffers in order, so the own list's entry stays in front and is the one a
    // lookup returns.
    std::stable_sort(m_Lookup.begin(), m_Lookup.end(),
                     [](const Lookup& a, const Lookup& b) { return a.nameIndex < b.nameIndex; });
    m_State = kStateReady;
}

const ProgramParameterLayout::ValueParameter* ProgramParameterLayout::FindValueParam(FastPropertyName name,
                                                                                     int* outConstantBuffer) const
{
    // -1 is also left here when the name is not found, so only the returned pointer tells a
    // missing name from one in the own list.
    if (outConstantBuffer)
        *outConstantBuffer = -1;
    // Finds the first entry not below the name: among 3, 7, 7, 9 a search for 7 stops at the first
    // 7, while 5 also stops there and fails the equality check below.
    auto it = std::lower_bound(m_Lookup.begin(), m_Lookup.end(), name.index,
                               [](const Lookup& entry, int index) { return entry.nameIndex < index; });
    if (it == m_Lookup.end() || it->nameIndex != name.index)
        return nullptr;
    if (outConstantBuffer)
        *outConstantBuffer = it->constantBuffer;
    if (it->constantBuffer < 0)
        return &m_ValueParams[it->paramIndex];
    return &m_ConstantBuffers[it->constantBuffer].values[it->paramIndex];
}

const ProgramParameterLayout::TextureParameter* ProgramParameterLayout::FindTextureParam(FastPropertyName name,
                                                                                         int dimension) const
{
    // Both name and dimension must match, so one name can stand for textures of different
    // dimensions.
    for (const TextureParameter& param : m_TextureParams)
        if (param.name == name && param.dimension == dimension)
            return &param;
    return nullptr;
}
