#pragma once
// ComputeShader: kernels the editor compiled ahead of time for the device,
// with the tables that say where each named resource binds, and the constant
// buffers the kernels share, described down to each parameter's byte offset.
// Scripts find kernels and set parameters by name:
//
//   const int kernel = shader->FindKernel(FastPropertyName("CSMain"));
//   const float scale = 2.0f;
//   shader->SetValueParam(FastPropertyName("_Scale"), 4, &scale);
//
// Parameter values live in one CPU shadow of all constant buffers, laid out
// one buffer after another; a buffer's dirty bit says it changed since it was
// last sent to the device.
//
// A record that does not fit the fixed tables (more than 16 constant buffers
// or binding entries in one list of a kernel) or states a negative or
// oversized size or offset is refused when it loads: the error names the
// asset and the fault, and the shader is left without kernels and buffers.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ComputeShaderResource
{
    FastPropertyName name;
    // Textures: texture register in the low 16 bits, sampler register in the
    // high 16 (0xFFFF: no sampler). Other lists: the register.
    int bindPoint = 0;

    static const char* GetTypeString() { return "ComputeShaderResource"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(bindPoint, "bindPoint");
    }
};

struct ComputeShaderBuiltinSampler
{
    int sampler = 0;  // the built-in sampler state's code
    int bindPoint = 0;

    static const char* GetTypeString() { return "ComputeShaderBuiltinSampler"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(sampler, "sampler");
        transfer.Transfer(bindPoint, "bindPoint");
    }
};

struct ComputeShaderKernel
{
    FastPropertyName name;
    std::vector<ComputeShaderResource> cbs;
    std::vector<ComputeShaderResource> textures;
    std::vector<ComputeShaderBuiltinSampler> builtinSamplers;
    std::vector<ComputeShaderResource> inBuffers;
    std::vector<ComputeShaderResource> outBuffers;
    dynamic_array<uint8_t> code;  // the device's program, handed to it unchanged

    static const char* GetTypeString() { return "ComputeShaderKernel"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 28; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(cbs, "cbs");
        transfer.Transfer(textures, "textures");
        transfer.Transfer(builtinSamplers, "builtinSamplers");
        transfer.Transfer(inBuffers, "inBuffers");
        transfer.Transfer(outBuffers, "outBuffers");
        transfer.Transfer(code, "code");
        transfer.Align();
    }
};

struct ComputeShaderParam
{
    FastPropertyName name;
    // Only the name and offset matter to the player; the rest is kept so that
    // the record is written back as it came.
    int type = 0;
    int offset = 0;
    int arraySize = 0;
    int rowCount = 0;
    int colCount = 0;

    static const char* GetTypeString() { return "ComputeShaderParam"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 24; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(type, "type");
        transfer.Transfer(offset, "offset");
        transfer.Transfer(arraySize, "arraySize");
        transfer.Transfer(rowCount, "rowCount");
        transfer.Transfer(colCount, "colCount");
    }
};

struct ComputeShaderCB
{
    FastPropertyName name;
    int byteSize = 0;
    std::vector<ComputeShaderParam> params;

    static const char* GetTypeString() { return "ComputeShaderCB"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(byteSize, "byteSize");
        transfer.Transfer(params, "params");
    }
};

// One kernel's bindings on the device: where each resource goes and what is
// bound there now (0: nothing). Entries follow the kernel's lists.
struct ComputeKernelState
{
    static constexpr int kSlots = 16;
    ComputeProgramHandle program;
    int cbBindPoints[kSlots] = {};      // by constant-buffer index; -1: the kernel does not use it
    int textureBindPoints[kSlots] = {};
    TextureID textures[kSlots] = {};
    unsigned builtinSamplers[kSlots] = {};  // sampler code << 16 | register
    int inBufferBindPoints[kSlots] = {};
    ComputeBufferID inBuffers[kSlots] = {};
    // Bit 31 set: the slot holds the texture, clear: the buffer.
    int outBindPoints[kSlots] = {};
    ComputeBufferID outBuffers[kSlots] = {};
    TextureID outTextures[kSlots] = {};
};

class ComputeShader : public NamedObject
{
    REGISTER_DERIVED_CLASS(ComputeShader, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kMaxConstantBuffers = 16;
    static constexpr int kMaxBindings = 16;
    // The largest constant buffer a device takes (4096 four-float registers):
    // a damaged record cannot make the shadow grow past 16 of them.
    static constexpr int kMaxConstantBufferBytes = 65536;
    static constexpr unsigned kNoKernel = 0xFFFFFFFFu;

    ComputeShader(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;

    // The index of the first kernel of that name; kNoKernel (-1 as a signed
    // value) when there is none.
    unsigned FindKernel(FastPropertyName name) const;
    // Copies byteCount bytes into every constant buffer holding a parameter
    // of that name and marks those buffers dirty. A parameter whose bytes do
    // not fit its buffer ends the call: what was written before it stays.
    void SetValueParam(FastPropertyName name, size_t byteCount, const void* data);

    // Binds a texture to the kernel's readable texture and writable slot of
    // that name (either, both or neither). Out-of-range kernels are ignored.
    void SetTextureParam(unsigned kernel, FastPropertyName name, TextureID texture);
    // Binds a compute buffer to the kernel's readable buffer and writable
    // slot of that name; the writable slot becomes a buffer slot again.
    void SetBufferParam(unsigned kernel, FastPropertyName name, ComputeBufferID buffer);
    // Uploads the dirty constant buffers the kernel uses, binds its resources
    // and runs it over x × y × z thread groups. Without compute on the device
    // it logs "Platform does not support compute shaders" and does nothing.
    void DispatchComputeShader(unsigned kernel, unsigned x, unsigned y, unsigned z);

    // The device objects: programs, bind tables and constant buffers. The
    // finish-loading step rebuilds them, the destructor releases them.
    void CreateGpuResources();
    void DestroyGpuResources();
    const ComputeKernelState* GetKernelState(unsigned kernel) const
    {
        return kernel < m_KernelStates.size() ? &m_KernelStates[kernel] : nullptr;
    }

    const std::vector<ComputeShaderKernel>& GetKernels() const { return m_Kernels; }
    const std::vector<ComputeShaderCB>& GetConstantBuffers() const { return m_ConstantBuffers; }
    // The data builder and tests fill the record this way; FinishLoading then
    // checks it as a load does.
    std::vector<ComputeShaderKernel>& GetKernelsForWriting() { return m_Kernels; }
    std::vector<ComputeShaderCB>& GetConstantBuffersForWriting() { return m_ConstantBuffers; }

    const uint8_t* GetConstantBufferShadow() const { return m_Shadow.data(); }
    size_t GetConstantBufferShadowSize() const { return m_Shadow.size(); }
    size_t GetConstantBufferOffset(int index) const { return m_CBOffsets[index]; }
    size_t GetConstantBufferSize(int index) const { return m_CBSizes[index]; }
    uint32_t GetDirtyMask() const { return m_DirtyMask; }

protected:
    ~ComputeShader() override;

private:
    // Empty when the record fits the tables; otherwise the fault, for the error.
    std::string FindRecordFault() const;
    // Refuses a record that does not fit (logging why), then lays out a zeroed
    // shadow of the constant buffers.
    void RebuildConstantBufferShadow();

    std::vector<ComputeShaderKernel> m_Kernels;
    std::vector<ComputeShaderCB> m_ConstantBuffers;

    dynamic_array<uint8_t> m_Shadow;
    size_t m_CBOffsets[kMaxConstantBuffers] = {};
    size_t m_CBSizes[kMaxConstantBuffers] = {};
    uint32_t m_DirtyMask = 0;
    std::vector<ComputeKernelState> m_KernelStates;
    ConstantBufferHandle m_CBHandles[kMaxConstantBuffers];
    unsigned m_CBHandleCount = 0;
    // Buffers the shadow holds: a record filled in memory after the last
    // layout is not written past the shadow.
    int m_LaidOutBuffers = 0;
};
