/*
 * Runs compute work on a Direct3D 11 device: buffers with their views, kernels, constant buffers,
 * and draws that take no vertex data. Compute buffers live in the texture manager's table under
 * their IDs, so binding, reading back and indirect drawing all look them up there, while kernels
 * and constant buffers travel in handles the caller keeps. A kernel run needs its constants and
 * resources bound first and the dispatch last, and the dispatch takes the outputs off again.
 * Buffers start at feature level 10.0; views, kernels and indirect arguments need 11.0.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Compute.h"

#include "Platform/Direct3D11/WinD3D11.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Surfaces.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace
{
bool AtLevel11()
{
    return GetD3D11Caps().featureLevelIndex >= kD3D11LevelIndex11_0;
}

// Formats with a single number pass 0 for b, since surplus arguments are ignored. Names longer
// than 63 characters are cut.
void NameComputeObject(ID3D11DeviceChild* object, const char* format, int a, int b)
{
    char name[64];
    std::snprintf(name, sizeof(name), format, a, b);
    SetD3D11DebugName(object, name);
}

// The allocation is registered under the buffer's address, so it is unregistered while the
// reference is still held; once released, the address could belong to another object.
void ReleaseComputeRecord(ComputeBufferD3D11& record)
{
    if (record.buffer)
        UnregisterExternalAllocation(record.buffer);
    SafeReleaseD3D11(record.buffer);
    SafeReleaseD3D11(record.srv);
    SafeReleaseD3D11(record.uav);
}

// The size the buffer was really created with, which for indirect arguments can be larger than
// count times stride.
UINT BufferByteWidth(ID3D11Buffer* buffer)
{
    D3D11_BUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    return desc.ByteWidth;
}
} // namespace

void ReleaseComputeBuffersD3D11(TexturesD3D11& textures)
{
    for (auto& entry : textures.ComputeBuffers())
        ReleaseComputeRecord(entry.second);
    textures.ComputeBuffers().clear();
}

// Builds a complete record first and swaps it into the table at the end. Below level 10.0 nothing
// happens, and an existing buffer under the ID is left alone; past that check the old one is
// replaced even when the new one could not be made.
void GfxDeviceD3D11::CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t flags)
{
    ID3D11Device* device = GetD3D11Device();
    if (!device || GetD3D11Caps().featureLevelIndex < kD3D11LevelIndex10_0)
        return;
    const bool level11 = AtLevel11();
    // Multiplied in 64 bits so that the limit test sees the true size: 65536 elements of 65536
    // bytes would wrap to 0 in 32 bits and hide the overflow.
    const uint64_t bytes = uint64_t(count) * stride;
    ComputeBufferD3D11 record;
    // A size the API cannot express makes nothing; the ID stays without views.
    if (bytes > 0 && bytes <= 0x7FFFFFFFu && stride <= 0xFFFFu)
    {
        D3D11_BUFFER_DESC desc{};
        desc.ByteWidth = UINT(bytes);
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = level11 ? D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS : D3D11_BIND_SHADER_RESOURCE;
        desc.StructureByteStride = UINT(stride);
        // Argument buffers can be neither raw nor structured. At level 11.0 they are raised to at
        // least 12 bytes: one element of 4 bytes becomes a 12-byte buffer.
        if (flags & kComputeBufferIndirectArgs)
        {
            if (level11)
            {
                desc.MiscFlags = D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS;
                desc.ByteWidth = std::max(desc.ByteWidth, 12u);
            }
        }
        else
            desc.MiscFlags = (flags & kComputeBufferRaw) ? D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS
                                                         : D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
        if (device->CreateBuffer(&desc, nullptr, &record.buffer) < 0)
            record.buffer = nullptr;
        if (record.buffer)
        {
            // Pairs with the unregistering in ReleaseComputeRecord, which expects every buffer in
            // a record to have been registered.
            RegisterExternalAllocation(record.buffer, size_t(bytes), this, __FILE__, __LINE__);
            NameComputeObject(record.buffer, "ComputeBuffer-%dx%d", int(count), int(stride));
        }
        // Argument buffers and buffers below level 11.0 get no views. They can still be filled,
        // read back and used as a copy destination, because those paths need just the buffer.
        if (record.buffer && level11 && !(flags & kComputeBufferIndirectArgs))
        {
            const bool raw = flags & kComputeBufferRaw;
            D3D11_UNORDERED_ACCESS_VIEW_DESC uav{};
            // Raw views must be typed as 32-bit typeless; structured views take their layout from
            // the buffer's stride and must leave the format unknown.
            uav.Format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
            uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
            // The low three bits go to the API unchanged as its raw, append and counter view
            // flags, so the engine's flags must keep those bit values.
            uav.Buffer = {0, UINT(count), flags & 7};
            if (device->CreateUnorderedAccessView(record.buffer, &uav, &record.uav) < 0)
                record.uav = nullptr;
            NameComputeObject(record.uav, "ComputeBuffer-UAV-%dx%d", int(count), int(stride));
            D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
            if (raw)
            {
                // The raw flag exists only in the extended buffer view, hence the different
                // dimension from the structured case.
                srv.Format = DXGI_FORMAT_R32_TYPELESS;
                srv.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
                srv.BufferEx = {0, UINT(count), D3D11_BUFFEREX_SRV_FLAG_RAW};
            }
            else
            {
                srv.Format = DXGI_FORMAT_UNKNOWN;
                srv.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
                srv.Buffer = {0, UINT(count)};
            }
            if (device->CreateShaderResourceView(record.buffer, &srv, &record.srv) < 0)
                record.srv = nullptr;
            NameComputeObject(record.srv, "ComputeBuffer-SRV-%dx%d", int(count), int(stride));
        }
    }
    // A buffer made again under its ID gives the old one back first.
    ComputeBufferD3D11& stored = GetTexturesD3D11().ComputeBuffers()[id];
    // A new ID has just been given an empty record by the look-up, so there is nothing to release.
    // The assignment then hands the references over to the table; the local record does not
    // release them.
    ReleaseComputeRecord(stored);
    stored = record;
}

void GfxDeviceD3D11::DestroyComputeBuffer(ComputeBufferID id)
{
    // ID 0 stands for no buffer. An ID not in the table is ignored too, so destroying twice does
    // nothing the second time.
    if (id == 0)
        return;
    std::map<ComputeBufferID, ComputeBufferD3D11>& buffers = GetTexturesD3D11().ComputeBuffers();
    auto found = buffers.find(id);
    if (found == buffers.end())
        return;
    ReleaseComputeRecord(found->second);
    buffers.erase(found);
}

void GfxDeviceD3D11::SetComputeBufferData(ComputeBufferID id, const void* data, size_t size)
{
    ComputeBufferD3D11* record = GetTexturesD3D11().FindComputeBufferD3D11(id);
    if (!data || size == 0 || !record || !record->buffer)
        return;
    // Never past the buffer's end.
    const UINT bytes = UINT(std::min<size_t>(size, BufferByteWidth(record->buffer)));
    // For a buffer the box counts bytes from left to right, and the other two extents must be 1,
    // since an empty box would copy nothing. Writing 100 bytes to a 64-byte buffer gives a box of
    // 0 to 64.
    const D3D11_BOX box{0, 0, 0, bytes, 1, 1};
    GetD3D11Context()->UpdateSubresource(record->buffer, 0, &box, data, 0, 0);
}

void GfxDeviceD3D11::GetComputeBufferData(ComputeBufferID id, void* dest, size_t size)
{
    ComputeBufferD3D11* record = GetTexturesD3D11().FindComputeBufferD3D11(id);
    if (!dest || size == 0 || !record || !record->buffer)
        return;
    D3D11_BUFFER_DESC desc{};
    record->buffer->GetDesc(&desc);
    // The GPU buffer cannot be mapped for reading, so its contents go through a staging copy. That
    // copy keeps the byte width, because CopyResource wants equal sizes, and drops the bind and
    // misc flags, because staging resources cannot be bound.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Buffer* staging = nullptr;
    if (GetD3D11Device()->CreateBuffer(&desc, nullptr, &staging) < 0 || !staging)
        return;
    NameComputeObject(staging, "CSGetData-Staging-%d", int(desc.ByteWidth), 0);
    ID3D11DeviceContext* context = GetD3D11Context();
    context->CopyResource(staging, record->buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Mapping waits until the GPU has finished the copy, so a read-back stalls the caller. If the
    // map fails, dest is left untouched.
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) >= 0 && mapped.pData)
    {
        // Limited by both sides: the caller's room and the buffer's width.
        std::memcpy(dest, mapped.pData, std::min<size_t>(size, desc.ByteWidth));
        context->Unmap(staging, 0);
    }
    staging->Release();
}

void GfxDeviceD3D11::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset)
{
    ComputeBufferD3D11* from = GetTexturesD3D11().FindComputeBufferD3D11(source);
    ComputeBufferD3D11* to = GetTexturesD3D11().FindComputeBufferD3D11(destination);
    // The counter belongs to the source's unordered access view, so a source without one is
    // skipped. The destination needs only a buffer, so an argument buffer can receive the count
    // for an indirect draw.
    if (from && from->uav && to && to->buffer)
        GetD3D11Context()->CopyStructureCount(to->buffer, offset, from->uav);
}

ComputeProgramHandle GfxDeviceD3D11::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    // Every failure returns this handle with a null object, which DispatchComputeProgram and
    // DestroyComputeProgram both accept.
    ComputeProgramHandle program;
    ID3D11Device* device = GetD3D11Device();
    // Kernels of other devices (GLSL texts) are no Direct3D container: not handed to the runtime.
    if (!device || !AtLevel11() || !code || codeSize < 4 || std::memcmp(code, "DXBC", 4) != 0)
        return program;
    ID3D11ComputeShader* shader = nullptr;
    if (device->CreateComputeShader(code, codeSize, nullptr, &shader) < 0 || !shader)
        return program;
    NameComputeObject(shader, "ComputeShader-%d", int(codeSize), 0);
    // The handle takes over the creation reference; DestroyComputeProgram gives it back.
    program.object = shader;
    return program;
}

void GfxDeviceD3D11::DestroyComputeProgram(ComputeProgramHandle& program)
{
    if (program.object)
        static_cast<ID3D11ComputeShader*>(program.object)->Release();
    program.object = nullptr;
}

void GfxDeviceD3D11::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs)
{
    ID3D11Device* device = GetD3D11Device();
    for (unsigned i = 0; i < count; ++i)
    {
        ID3D11Buffer* buffer = nullptr;
        // Dynamic with CPU write access, because UpdateComputeConstantBuffers maps these buffers
        // with discard. Direct3D wants constant-buffer sizes in multiples of 16 bytes.
        const D3D11_BUFFER_DESC desc{sizes[i], D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE,
                                     0, 0};
        if (!device || device->CreateBuffer(&desc, nullptr, &buffer) < 0)
            buffer = nullptr;
        if (buffer)
        {
            RegisterExternalAllocation(buffer, sizes[i], this, __FILE__, __LINE__);
            NameComputeObject(buffer, "CSConstantBuffer-%d-%d", int(i), int(sizes[i]));
        }
        // Written on failure as well, so each of the count handles is either a buffer or null.
        outCBs[i].object = buffer;
    }
}

void GfxDeviceD3D11::DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs)
{
    for (unsigned i = 0; i < count; ++i)
    {
        if (auto* buffer = static_cast<ID3D11Buffer*>(cbs[i].object))
        {
            UnregisterExternalAllocation(buffer);
            buffer->Release();
        }
        // A cleared handle makes a second destroy harmless, and an update afterwards binds no
        // buffer.
        cbs[i].object = nullptr;
    }
}

void GfxDeviceD3D11::UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty,
                                                  size_t dataSize, const uint8_t* data, const uint32_t* cbSizes,
                                                  const uint32_t* cbOffsets, const int* bindPoints)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    for (unsigned i = 0; i < count; ++i)
    {
        // A negative bind point means the buffer has no slot: it is neither updated nor bound.
        if (bindPoints[i] < 0)
            continue;
        auto* buffer = static_cast<ID3D11Buffer*>(cbs[i].object);
        // The mask has 32 bits, so indices wrap: buffers 0 and 32 share bit 0 and are refreshed
        // together. The remainder also keeps the shift below the width of the type.
        const uint32_t bit = 1u << (i % 32);
        // The bytes come from the kernel's shadow: a range outside it is not copied.
        const bool inside = data && uint64_t(cbOffsets[i]) + cbSizes[i] <= dataSize;
        if ((cbDirty & bit) && buffer && inside)
        {
            D3D11_MAPPED_SUBRESOURCE mapped{};
            // A failed map writes nothing; the buffer is bound as it was.
            if (context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) >= 0 && mapped.pData)
            {
                // Discarding leaves the old contents undefined, so the whole range is written and
                // not just the part that changed.
                std::memcpy(mapped.pData, data + cbOffsets[i], cbSizes[i]);
                context->Unmap(buffer, 0);
            }
        }
        // Binding does not depend on the dirty bit: another kernel may have used the slot since. A
        // null buffer clears the slot.
        context->CSSetConstantBuffers(UINT(bindPoints[i]), 1, &buffer);
    }
}

void GfxDeviceD3D11::UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                            unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount,
                                            const ComputeBufferID* inBuffers, const int* inBufferBindPoints,
                                            const unsigned*, unsigned outBufferCount,
                                            const ComputeBufferID* outBuffers, const int* outBufferBindPoints)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    TexturesD3D11& textureManager = GetTexturesD3D11();
    for (unsigned i = 0; i < texCount; ++i)
    {
        // Texture ID 0 and unknown IDs are skipped, which leaves whatever the slot held before.
        TextureEntryD3D11* entry = textures[i] ? textureManager.FindEntry(textures[i]) : nullptr;
        if (!entry)
            continue;
        // A texture read by the kernel may not stay an output meanwhile.
        if (entry->resource && ((m_BoundColor && m_BoundColor->texture == entry->resource) ||
                                (m_BoundDepth && m_BoundDepth->texture == entry->resource)))
        {
            // Going back to the back buffer releases the texture as a target; Direct3D would
            // otherwise refuse the read binding and put null in the slot.
            RenderSurfaceHandle color = GetBackBufferColorSurface();
            SetRenderTargets(1, &color, GetBackBufferDepthSurface(), 0, -1);
        }
        // One word carries two slots: 0x00010002 puts the texture in slot 2 and its sampler in
        // slot 1. An upper half of 0xFFFF means no sampler, and -1 fails both range checks, so
        // nothing is bound.
        const uint32_t word = uint32_t(texBindPoints[i]);
        const uint32_t slot = word & 0xFFFFu, samplerSlot = word >> 16;
        if (slot < D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT)
            context->CSSetShaderResources(slot, 1, &entry->shaderResourceView);
        if (samplerSlot != 0xFFFFu && samplerSlot < D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT)
        {
            ID3D11SamplerState* sampler = textureManager.GetSamplerStateD3D11(entry->sampler);
            context->CSSetSamplers(samplerSlot, 1, &sampler);
        }
    }
    for (unsigned i = 0; i < samplerCount; ++i)
    {
        // The lower half is the slot, the upper half the built-in sampler: 0x00020005 puts sampler
        // 2 in slot 5. Numbers above 3 are ignored.
        const uint32_t slot = samplers[i] & 0xFFFFu, which = samplers[i] >> 16;
        ID3D11SamplerState* sampler = which <= 3 ? textureManager.GetBuiltinSamplerD3D11(int(which)) : nullptr;
        if (sampler && slot < D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT)
            context->CSSetSamplers(slot, 1, &sampler);
    }
    for (unsigned i = 0; i < inBufferCount; ++i)
    {
        ComputeBufferD3D11* record = GetTexturesD3D11().FindComputeBufferD3D11(inBuffers[i]);
        const int slot = inBufferBindPoints[i];
        // A record without a read view, such as an argument buffer, puts null in the slot.
        if (record && slot >= 0 && slot < int(D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT))
            context->CSSetShaderResources(UINT(slot), 1, &record->srv);
    }
    // As an initial count, -1 tells Direct3D to keep the hidden counter of an append or counter
    // buffer, so appended elements survive from one kernel to the next.
    const UINT keepCounter = 0xFFFFFFFFu;
    for (unsigned i = 0; i < outBufferCount; ++i)
    {
        // 0x80000003 means slot 3 holding a texture. A bind point of -1 leaves slot 0x7FFFFFFF
        // once the top bit is removed, which the range check rejects.
        const uint32_t bindPoint = uint32_t(outBufferBindPoints[i]);
        const uint32_t slot = bindPoint & 0x7FFFFFFFu;
        if (outBuffers[i] == 0 || slot >= D3D11_PS_CS_UAV_REGISTER_COUNT)
            continue;
        // Bit 31: the slot holds a texture's ID.
        if (bindPoint & 0x80000000u)
        {
            TextureEntryD3D11* entry = textureManager.FindEntry(TextureID(outBuffers[i]));
            if (entry && entry->unorderedAccessView)
                context->CSSetUnorderedAccessViews(slot, 1, &entry->unorderedAccessView, &keepCounter);
        }
        else if (ComputeBufferD3D11* record = GetTexturesD3D11().FindComputeBufferD3D11(outBuffers[i]))
            context->CSSetUnorderedAccessViews(slot, 1, &record->uav, &keepCounter);
    }
}

void GfxDeviceD3D11::DispatchComputeProgram(ComputeProgramHandle program, unsigned threadGroupsX,
                                            unsigned threadGroupsY, unsigned threadGroupsZ)
{
    if (!program.object)
        return;
    ID3D11DeviceContext* context = GetD3D11Context();
    context->CSSetShader(static_cast<ID3D11ComputeShader*>(program.object), nullptr, 0);
    // Uses whatever the update calls bound before. As the outputs are cleared right after,
    // UpdateComputeResources has to run again before another dispatch that writes.
    context->Dispatch(threadGroupsX, threadGroupsY, threadGroupsZ);
    // No compute output stays bound: the next draw or kernel may read it.
    ID3D11UnorderedAccessView* none[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
    context->CSSetUnorderedAccessViews(0, D3D11_PS_CS_UAV_REGISTER_COUNT, none, nullptr);
}

// Sets up a draw whose vertex shader makes its vertices from the vertex number alone. False means
// no vertex shader is bound or the topology could not be set, and the callers then skip the draw.
bool GfxDeviceD3D11::PrepareNullGeometryD3D11(GfxPrimitiveType topology)
{
    ID3D11Buffer* none = nullptr;
    const UINT zero = 0;
    GetD3D11Context()->IASetVertexBuffers(0, 1, &none, &zero, &zero);
    BeforeDrawCall(false);
    // Set after BeforeDrawCall so that the draw sees the empty layout last.
    SetInputLayoutD3D11(nullptr);
    return IsVertexShaderBoundD3D11() && SetPrimitiveTopologyD3D11(topology);
}

void GfxDeviceD3D11::DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    if (vertexCount <= 0 || !PrepareNullGeometryD3D11(topology))
        return;
    // Counts of 1, 0 and below all draw a single instance.
    if (instanceCount > 1)
        GetD3D11Context()->DrawInstanced(UINT(vertexCount), UINT(instanceCount), 0, 0);
    else
        GetD3D11Context()->Draw(UINT(vertexCount), 0);
}

void GfxDeviceD3D11::DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID argsBuffer,
                                              uint32_t argsOffset)
{
    // The level is tested first, so an unsupported call returns before any device state changes.
    if (!AtLevel11() || !PrepareNullGeometryD3D11(topology))
        return;
    // The GPU reads vertex count, instance count, first vertex and first instance as four 32-bit
    // values at argsOffset. An unknown ID or a record without a buffer draws nothing.
    if (ComputeBufferD3D11* record = GetTexturesD3D11().FindComputeBufferD3D11(argsBuffer))
        if (record->buffer)
            GetD3D11Context()->DrawInstancedIndirect(record->buffer, argsOffset);
}
