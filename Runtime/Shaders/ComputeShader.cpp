#include "Runtime/Shaders/ComputeShader.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_CLASS(ComputeShader)

ComputeShader::ComputeShader(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

ComputeShader::~ComputeShader() = default;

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
    RebuildConstantBufferShadow();
}

namespace
{
const char* const kBindingListNames[] = {"cbs", "textures", "builtinSamplers", "inBuffers", "outBuffers"};
} // namespace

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
    for (size_t i = 0; i < m_ConstantBuffers.size(); ++i)
    {
        m_CBSizes[i] = size_t(m_ConstantBuffers[i].byteSize);
        m_CBOffsets[i] = size_t(total);
        total += uint64_t(m_ConstantBuffers[i].byteSize);
    }
    m_Shadow.clear_dealloc();
    // New elements are zeroed; a failed allocation has been reported and
    // leaves no buffer to write into.
    m_LaidOutBuffers = m_Shadow.resize(size_t(total)) ? int(m_ConstantBuffers.size()) : 0;
}

unsigned ComputeShader::FindKernel(FastPropertyName name) const
{
    for (size_t i = 0; i < m_Kernels.size(); ++i)
        if (m_Kernels[i].name == name)
            return unsigned(i);
    return kNoKernel;
}

void ComputeShader::SetValueParam(FastPropertyName name, size_t byteCount, const void* data)
{
    const size_t buffers = std::min(m_ConstantBuffers.size(), size_t(m_LaidOutBuffers));
    for (size_t i = 0; i < buffers; ++i)
    {
        const uint64_t size = m_CBSizes[i];
        for (const ComputeShaderParam& param : m_ConstantBuffers[i].params)
        {
            if (param.name != name)
                continue;
            const uint64_t offset = uint64_t(int64_t(param.offset));
            if (param.offset < 0 || offset >= size || offset + uint64_t(byteCount) > size)
                return;
            m_DirtyMask |= 1u << i;
            std::memcpy(m_Shadow.data() + m_CBOffsets[i] + size_t(offset), data, byteCount);
        }
    }
}
