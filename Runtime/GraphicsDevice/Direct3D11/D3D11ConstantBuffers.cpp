/*
 * Keeps a set of constant buffers, each a CPU copy paired with a GPU buffer, and brings both into
 * step just before a draw. Writes go to the CPU copy and mark it dirty;
 * UpdateAndBindConstantBuffers later uploads dirty buffers and binds them to the stages whose
 * slots FindConstantBuffer recorded. Keys and records sit in two parallel vectors, so an index
 * found through one is valid in the other until ReleaseConstantBuffers empties both. A table of
 * the last bound pointers per stage and slot saves repeated bind calls.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11ConstantBuffers.h"

#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"

#include "Platform/Direct3D11/WinD3D11.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
uint32_t ConstantBufferKey(int nameID, int size)
{
    // The low 16 bits hold the name and the high 16 bits the size: name 5 with size 64 gives
    // 0x00400005. The same name with two sizes therefore makes two buffers.
    return (uint32_t(nameID) & 0xFFFFu) | (uint32_t(size) << 16);
}
} // namespace

void ConstantBufferSetD3D11::CreateConstantBuffer(int nameID, int size)
{
    const uint32_t key = ConstantBufferKey(nameID, size);
    for (uint32_t existing : m_Keys)
        if (existing == key)
            return;
    ConstantBufferD3D11 record;
    record.data.assign(size_t(size > 0 ? size : 0), 0);
    // Without a device, or when creation fails, the record is still stored with a null GPU buffer,
    // so both vectors keep the same length and CPU writes go on working.
    if (ID3D11Device* device = GetD3D11Device())
    {
        D3D11_BUFFER_DESC desc{};
        desc.ByteWidth = UINT(size);
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        if (SUCCEEDED(device->CreateBuffer(&desc, nullptr, &record.buffer)) && record.buffer)
            RegisterExternalAllocation(record.buffer, size_t(size), this, __FILE__, __LINE__);
        if (record.buffer)
        {
            char name[64];
            const int length = std::snprintf(name, sizeof(name), "ConstantBuffer-%d-%d", nameID, size);
            record.buffer->SetPrivateData(WKPDID_D3DDebugObjectName, UINT(length), name);
        }
    }
    m_Buffers.push_back(std::move(record));
    m_Keys.push_back(key);
}

int ConstantBufferSetD3D11::FindConstantBuffer(int nameID, int shaderType, int bindSlot, int size)
{
    const uint32_t key = ConstantBufferKey(nameID, size);
    for (size_t i = 0; i < m_Keys.size(); ++i)
    {
        if (m_Keys[i] != key)
            continue;
        // A lookup doubles as a bind request: a slot of -1 finds the buffer without touching its
        // bindings.
        if (bindSlot >= 0 && shaderType >= 1 && shaderType <= 5)
        {
            m_Buffers[i].bindSlot[shaderType] = bindSlot;
            m_Buffers[i].stageMask |= 1u << shaderType;
        }
        return int(i);
    }
    return -1;
}

void ConstantBufferSetD3D11::UnbindConstantBuffersForStage(int shaderType)
{
    if (shaderType < 1 || shaderType > 5)
        return;
    for (ConstantBufferD3D11& buffer : m_Buffers)
    {
        // Slots recorded for the stage's previous program have to go before the next program's
        // lookups, or two buffers could claim one slot.
        buffer.bindSlot[shaderType] = -1;
        buffer.stageMask &= ~(1u << shaderType);
    }
}

void ConstantBufferSetD3D11::SetConstantBufferData(int index, int offset, const void* data, int size)
{
    if (index < 0 || index >= int(m_Buffers.size()) || offset < 0 || size <= 0)
        return;
    ConstantBufferD3D11& buffer = m_Buffers[index];
    // A write past the end would corrupt the heap; keep what fits.
    if (size_t(offset) >= buffer.data.size())
        return;
    // With a 64-byte buffer, 16 bytes at offset 56 are cut to the 8 that fit.
    const size_t count = std::min(size_t(size), buffer.data.size() - size_t(offset));
    uint8_t* target = buffer.data.data() + offset;
    // Equal bytes leave the dirty flag alone, which spares the upload.
    if (std::memcmp(target, data, count) == 0)
        return;
    std::memcpy(target, data, count);
    buffer.dirty = true;
}

void ConstantBufferSetD3D11::SetConstantBufferDataByName(int nameID, int offset, const void* data, int size)
{
    for (size_t i = 0; i < m_Keys.size(); ++i)
        if ((m_Keys[i] & 0xFFFFu) == (uint32_t(nameID) & 0xFFFFu))
        {
            SetConstantBufferData(int(i), offset, data, size);
            return;
        }
}

void ConstantBufferSetD3D11::SetProgramValue(int index, int paramType, int offset, const float value[4],
                                             int componentCount)
{
    const int components = componentCount < 0 ? 0 : (componentCount > 4 ? 4 : componentCount);
    if (paramType == 1)
    {
        int32_t integers[4];
        for (int i = 0; i < 4; ++i)
        {
            // Truncation of a value outside int32 is undefined; clamp it.
            const float clamped = std::fmax(std::fmin(value[i], 2147483520.0f), -2147483648.0f);
            // The upper bound is the largest float below 2^31, so 3e9 becomes 2147483520, while
            // -2.7 truncates to -2. fmin passes over a NaN, so the cast input is in range even
            // then, and the NaN test gives 0.
            integers[i] = std::isnan(value[i]) ? 0 : int32_t(clamped);
        }
        SetConstantBufferData(index, offset, integers, components * 4);
        return;
    }
    SetConstantBufferData(index, offset, value, components * 4);
}

void ConstantBufferSetD3D11::SetProgramValueParam(int shaderType, int paramType, int offset, const float value[4],
                                                  int componentCount, const ProgramParameterLayout& program,
                                                  int bufferIndex)
{
    const std::vector<ProgramParameterLayout::ConstantBuffer>& buffers = program.GetConstantBuffers();
    if (bufferIndex < 0 || bufferIndex >= int(buffers.size()))
        return;
    const ProgramParameterLayout::ConstantBuffer& buffer = buffers[size_t(bufferIndex)];
    const int index = FindConstantBuffer(buffer.name.index, shaderType, buffer.bindIndex, buffer.byteSize);
    if (index >= 0)
        SetProgramValue(index, paramType, offset, value, componentCount);
}

void ConstantBufferSetD3D11::UpdateAndBindConstantBuffers()
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!context)
        return;
    for (ConstantBufferD3D11& buffer : m_Buffers)
    {
        // A buffer no stage uses keeps its dirty flag, so its data is uploaded once a stage asks
        // for it.
        if (buffer.stageMask == 0)
            continue;
        if (buffer.dirty && buffer.buffer)
            context->UpdateSubresource(buffer.buffer, 0, nullptr, buffer.data.data(), UINT(buffer.data.size()), 1);
        for (int type = 1; type <= 5; ++type)
        {
            const int slot = buffer.bindSlot[type];
            if (slot < 0 || slot >= int(D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT))
                continue;
            ID3D11Buffer*& bound = m_BoundBuffers[type - 1][slot];
            // This table is the set's own memory of what is bound; code that changes the context's
            // bindings elsewhere must call ClearConstantBufferBindings, or a needed bind is
            // skipped here.
            if (bound == buffer.buffer)
                continue;
            switch (type)
            {
            case 1: context->VSSetConstantBuffers(UINT(slot), 1, &buffer.buffer); break;
            case 2: context->PSSetConstantBuffers(UINT(slot), 1, &buffer.buffer); break;
            case 3: context->GSSetConstantBuffers(UINT(slot), 1, &buffer.buffer); break;
            case 4: context->HSSetConstantBuffers(UINT(slot), 1, &buffer.buffer); break;
            default: context->DSSetConstantBuffers(UINT(slot), 1, &buffer.buffer); break;
            }
            bound = buffer.buffer;
        }
        buffer.dirty = false;
    }
}

void ConstantBufferSetD3D11::ClearConstantBufferBindings()
{
    std::memset(m_BoundBuffers, 0, sizeof(m_BoundBuffers));
}

void ConstantBufferSetD3D11::ReleaseConstantBuffers()
{
    // The table goes first because a later buffer may be created at a released one's address and
    // would then pass for already bound.
    ClearConstantBufferBindings();
    for (ConstantBufferD3D11& buffer : m_Buffers)
        if (buffer.buffer)
        {
            UnregisterExternalAllocation(buffer.buffer);
            buffer.buffer->Release();
        }
    m_Buffers.clear();
    m_Keys.clear();
}
