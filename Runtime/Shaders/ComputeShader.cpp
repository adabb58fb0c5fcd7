/*
 * Turns a loaded record of kernels and constant buffers into device programs, bind tables and a
 * CPU shadow, then runs kernels with the values scripts set. Reading checks the record and lays
 * out the shadow; FinishLoading does so again and creates the device objects. The parameter
 * setters change only the shadow or a kernel's state, and DispatchComputeShader passes them to the
 * device. m_KernelStates runs parallel to m_Kernels, and m_LaidOutBuffers keeps parameter writes
 * and uploads within the last layout.
 */
#include "Runtime/Shaders/ComputeShader.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_CLASS(ComputeShader)

ComputeShader::ComputeShader(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

ComputeShader::~ComputeShader()
{
    DestroyGpuResources();
}

// One function serves reading and writing. Only a read lays the shadow out again, which discards
// parameter values set before it.
template <class TransferFunction>
void ComputeShader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Kernels, "kernels");
    transfer.Transfer(m_ConstantBuffers, "constantBuffers");
    // Every reader leaves a record that fits the tables, whether or not the
    // finish-loading step follows.
    if constexpr (TransferFunction::IsReading())
        RebuildConstantBufferShadow();
}
IMPLEMENT_OBJECT_SERIALIZE(ComputeShader)
// The data builder writes stored files of the other byte order too.
template void ComputeShader::Transfer(StreamedBinaryWrite<true>&);

void ComputeShader::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // The old device objects go first, while m_CBHandleCount still describes them. The shadow must
    // be laid out before the create step, which takes the buffer sizes from it.
    DestroyGpuResources();
    RebuildConstantBufferShadow();
    CreateGpuResources();
}

void ComputeShader::CreateGpuResources()
{
    // Without a device (tools, tests of the record) the tables still exist,
    // with no programs and no constant-buffer handles.
    GfxDevice* device = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    // Every state starts fresh, so textures and buffers bound before a reload have to be set
    // again.
    m_KernelStates.assign(m_Kernels.size(), ComputeKernelState());
    for (size_t k = 0; k < m_Kernels.size(); ++k)
    {
        const ComputeShaderKernel& kernel = m_Kernels[k];
        ComputeKernelState& state = m_KernelStates[k];
        if (device)
            state.program = device->CreateComputeProgram(kernel.code.data(), kernel.code.size());
        // Register 0 is a valid bind point, so unused buffers are marked with -1, which dispatch
        // tests for.
        std::fill(std::begin(state.cbBindPoints), std::end(state.cbBindPoints), -1);
        // Matches the kernel's constant buffers to the shader's by name, so that bind points are
        // indexed by the shader's buffer order. A name the shader lacks is skipped.
        for (const ComputeShaderResource& cb : kernel.cbs)
            for (size_t i = 0; i < m_ConstantBuffers.size(); ++i)
                if (m_ConstantBuffers[i].name == cb.name)
                {
                    state.cbBindPoints[i] = cb.bindPoint;
                    break;
                }
        for (size_t j = 0; j < kernel.textures.size(); ++j)
            state.textureBindPoints[j] = kernel.textures[j].bindPoint;
        // Sampler code 2 on register 3 packs to (2 << 16) | 3, which is 0x20003.
        for (size_t j = 0; j < kernel.builtinSamplers.size(); ++j)
            state.builtinSamplers[j] =
                (unsigned(kernel.builtinSamplers[j].sampler) << 16) | unsigned(kernel.builtinSamplers[j].bindPoint);
        for (size_t j = 0; j < kernel.inBuffers.size(); ++j)
            state.inBufferBindPoints[j] = kernel.inBuffers[j].bindPoint;
        // Bit 31 is masked off because it marks a texture; each writable slot starts as a buffer
        // slot.
        for (size_t j = 0; j < kernel.outBuffers.size(); ++j)
            state.outBindPoints[j] = kernel.outBuffers[j].bindPoint & 0x7FFFFFFF;
    }
    m_CBHandleCount = 0;
    if (device && m_LaidOutBuffers > 0)
    {
        uint32_t sizes[kMaxConstantBuffers];
        for (int i = 0; i < m_LaidOutBuffers; ++i)
            sizes[i] = uint32_t(m_CBSizes[i]);
        m_CBHandleCount = unsigned(m_LaidOutBuffers);
        device->CreateComputeConstantBuffers(m_CBHandleCount, sizes, m_CBHandles);
    }
}

// Also runs before the first load, when there are no states and the handle count is 0, and can be
// repeated. Without a device only the tables are cleared.
void ComputeShader::DestroyGpuResources()
{
    const bool device = IsGfxDevice();
    for (ComputeKernelState& state : m_KernelStates)
        if (device)
            GetGfxDevice().DestroyComputeProgram(state.program);
    m_KernelStates.clear();
    if (device && m_CBHandleCount > 0)
        GetGfxDevice().DestroyComputeConstantBuffers(m_CBHandleCount, m_CBHandles);
    m_CBHandleCount = 0;
    std::fill(std::begin(m_CBHandles), std::end(m_CBHandles), ConstantBufferHandle());
    m_DirtyMask = 0;
}

namespace
{
// The order must match the counts array in FindRecordFault, which uses the same index to name the
// list at fault.
const char* const kBindingListNames[] = {"cbs", "textures", "builtinSamplers", "inBuffers", "outBuffers"};
} // namespace

// Reports the first fault found, checking the number of constant buffers, then their sizes and
// parameter offsets, then each kernel's lists. The limits match the fixed arrays that the layout
// and the bind tables fill by index.
std::string ComputeShader::FindRecordFault() const
{
    if (m_ConstantBuffers.size() > size_t(kMaxConstantBuffers))
        return "it has " + std::to_string(m_ConstantBuffers.size()) + " constant buffers; at most " +
               std::to_string(kMaxConstantBuffers) + " are allowed";
    for (const ComputeShaderCB& cb : m_ConstantBuffers)
    {
        if (cb.byteSize < 0 || cb.byteSize > kMaxConstantBufferBytes)
            return std::string("constant buffer \"") + cb.name.GetName() + "\" has a byte size of " +
                   std::to_string(cb.byteSize) + " (0 to " + std::to_string(kMaxConstantBufferBytes) + " allowed)";
        for (const ComputeShaderParam& param : cb.params)
            if (param.offset < 0)
                return std::string("parameter \"") + param.name.GetName() + "\" of constant buffer \"" +
                       cb.name.GetName() + "\" has a negative offset (" + std::to_string(param.offset) + ")";
    }
    for (const ComputeShaderKernel& kernel : m_Kernels)
    {
        const size_t counts[] = {kernel.cbs.size(), kernel.textures.size(), kernel.builtinSamplers.size(),
                                 kernel.inBuffers.size(), kernel.outBuffers.size()};
        for (size_t list = 0; list < sizeof(counts) / sizeof(counts[0]); ++list)
            if (counts[list] > size_t(kMaxBindings))
                return std::string("kernel \"") + kernel.name.GetName() + "\" has " + std::to_string(counts[list]) +
                       " entries in \"" + kBindingListNames[list] + "\"; at most " + std::to_string(kMaxBindings) +
                       " are allowed";
    }
    return std::string();
}

// After a fault both lists are emptied and the layout still runs, leaving an empty shadow and no
// laid-out buffers.
void ComputeShader::RebuildConstantBufferShadow()
{
    const std::string fault = FindRecordFault();
    if (!fault.empty())
    {
        ErrorStringObject("ComputeShader \"" + std::string(GetName()) + "\" cannot be loaded: " + fault + ".",
                          GetInstanceID());
        m_Kernels.clear();
        m_ConstantBuffers.clear();
    }
    m_DirtyMask = 0;
    // Sizes are checked above; the total is still summed in 64 bits.
    uint64_t total = 0;
    // Each buffer starts where the one before it ends: sizes 64, 32 and 16 give offsets 0, 64 and
    // 96 and a total of 112 bytes.
    for (size_t i = 0; i < m_ConstantBuffers.size(); ++i)
    {
        m_CBSizes[i] = size_t(m_ConstantBuffers[i].byteSize);
        m_CBOffsets[i] = size_t(total);
        total += uint64_t(m_ConstantBuffers[i].byteSize);
    }
    // Freeing first makes every element a new one for the resize, so no old parameter value
    // survives.
    m_Shadow.clear_dealloc();
    // New elements are zeroed; a failed allocation has been reported and
    // leaves no buffer to write into.
    m_LaidOutBuffers = m_Shadow.resize(size_t(total)) ? int(m_ConstantBuffers.size()) : 0;
}

// The kNoKernel result is safe to pass on: the setters and dispatch ignore it as out of range.
unsigned ComputeShader::FindKernel(FastPropertyName name) const
{
    for (size_t i = 0; i < m_Kernels.size(); ++i)
        if (m_Kernels[i].name == name)
            return unsigned(i);
    return kNoKernel;
}

void ComputeShader::SetValueParam(FastPropertyName name, size_t byteCount, const void* data)
{
    // The list can be changed through GetConstantBuffersForWriting after a layout, so the loop
    // stops at the shorter of the two counts.
    const size_t buffers = std::min(m_ConstantBuffers.size(), size_t(m_LaidOutBuffers));
    for (size_t i = 0; i < buffers; ++i)
    {
        const uint64_t size = m_CBSizes[i];
        for (const ComputeShaderParam& param : m_ConstantBuffers[i].params)
        {
            if (param.name != name)
                continue;
            const uint64_t offset = uint64_t(int64_t(param.offset));
            // The end is checked as well as the start: in a 64-byte buffer, offset 56 takes 8
            // bytes, but 16 would end at 72 and is refused.
            if (param.offset < 0 || offset >= size || offset + uint64_t(byteCount) > size)
                return;
            m_DirtyMask |= 1u << i;
            // With the buffer starting at 64 and the parameter at 16, the bytes go to shadow
            // offset 80. The search then goes on, as other buffers may hold the same name.
            std::memcpy(m_Shadow.data() + m_CBOffsets[i] + size_t(offset), data, byteCount);
        }
    }
}

namespace
{
// The search also stops at kSlots, because the result indexes the fixed arrays of
// ComputeKernelState, and a list edited after loading could be longer.
template <class Entry>
int FindEntry(const std::vector<Entry>& entries, FastPropertyName name)
{
    for (size_t j = 0; j < entries.size() && j < size_t(ComputeKernelState::kSlots); ++j)
        if (entries[j].name == name)
            return int(j);
    return -1;
}
} // namespace

void ComputeShader::SetTextureParam(unsigned kernel, FastPropertyName name, TextureID texture)
{
    // A record read again without its finish-loading step may have fewer kernels than states.
    if (kernel >= m_KernelStates.size() || kernel >= m_Kernels.size())
        return;
    ComputeKernelState& state = m_KernelStates[kernel];
    const int readable = FindEntry(m_Kernels[kernel].textures, name);
    if (readable >= 0)
        state.textures[readable] = texture;
    const int writable = FindEntry(m_Kernels[kernel].outBuffers, name);
    if (writable >= 0)
    {
        state.outTextures[writable] = texture;
        // Marks the slot as a texture for dispatch. A buffer set earlier stays in outBuffers but
        // is not used while the bit is set.
        state.outBindPoints[writable] |= int(0x80000000u);
    }
}

void ComputeShader::SetBufferParam(unsigned kernel, FastPropertyName name, ComputeBufferID buffer)
{
    if (kernel >= m_KernelStates.size() || kernel >= m_Kernels.size())
        return;
    ComputeKernelState& state = m_KernelStates[kernel];
    const int readable = FindEntry(m_Kernels[kernel].inBuffers, name);
    if (readable >= 0)
        state.inBuffers[readable] = buffer;
    const int writable = FindEntry(m_Kernels[kernel].outBuffers, name);
    if (writable >= 0)
    {
        state.outBuffers[writable] = buffer;
        // Clearing bit 31 keeps the register and hands the slot back to the buffer, so the latest
        // setter call decides what the slot holds.
        state.outBindPoints[writable] &= 0x7FFFFFFF;
    }
}

// Constant buffers are updated first, then the kernel's resources are bound, and only then does
// the program run, so it sees the values set before this call.
void ComputeShader::DispatchComputeShader(unsigned kernel, unsigned x, unsigned y, unsigned z)
{
    if (!GetGraphicsCaps().hasComputeShaders || !IsGfxDevice())
    {
        ErrorString("Platform does not support compute shaders");
        return;
    }
    if (kernel >= m_KernelStates.size() || kernel >= m_Kernels.size())
        return;
    GfxDevice& device = GetGfxDevice();
    const ComputeKernelState& state = m_KernelStates[kernel];
    const ComputeShaderKernel& lists = m_Kernels[kernel];

    // Only buffers the shadow still lays out are uploaded.
    const unsigned cbCount = std::min(m_CBHandleCount, unsigned(m_LaidOutBuffers));
    uint32_t sizes[kMaxConstantBuffers], offsets[kMaxConstantBuffers];
    for (unsigned i = 0; i < cbCount; ++i)
    {
        sizes[i] = uint32_t(m_CBSizes[i]);
        offsets[i] = uint32_t(m_CBOffsets[i]);
    }
    // The device gets the whole shadow with the dirty mask and this kernel's bind points, which
    // tell it what changed and what the kernel uses.
    device.UpdateComputeConstantBuffers(cbCount, m_CBHandles, m_DirtyMask, m_Shadow.size(), m_Shadow.data(), sizes,
                                        offsets, state.cbBindPoints);

    // A writable slot carries the texture ID in place of the buffer when its bit 31 is set.
    const unsigned outCount = unsigned(lists.outBuffers.size());
    ComputeBufferID outSlots[ComputeKernelState::kSlots];
    // Merges the two writable arrays into one. The bind points are passed on with bit 31 intact,
    // so the kind of each slot is still known.
    for (unsigned j = 0; j < outCount; ++j)
        outSlots[j] = (state.outBindPoints[j] & int(0x80000000u)) ? ComputeBufferID(state.outTextures[j])
                                                                  : state.outBuffers[j];
    const unsigned counterOffsets[ComputeKernelState::kSlots] = {};
    device.UpdateComputeResources(unsigned(lists.textures.size()), state.textures, state.textureBindPoints,
                                  unsigned(lists.builtinSamplers.size()), state.builtinSamplers,
                                  unsigned(lists.inBuffers.size()), state.inBuffers, state.inBufferBindPoints,
                                  counterOffsets, outCount, outSlots, state.outBindPoints);
    device.DispatchComputeProgram(state.program, x, y, z);

    // Only buffers this kernel binds become clean. With mask 101 in binary and a kernel using
    // buffer 0 alone, 100 remains, so buffer 2 is still dirty for a later kernel that uses it.
    for (unsigned i = 0; i < cbCount; ++i)
        if (state.cbBindPoints[i] >= 0)
            m_DirtyMask &= ~(1u << i);
}
