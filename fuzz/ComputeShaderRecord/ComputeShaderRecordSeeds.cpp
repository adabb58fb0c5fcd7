// Seeds: a compute shader with two kernels (every binding list filled, code
// that needs padding) and two constant buffers, one parameter in both, one
// ending exactly at its buffer's end; and an empty shader. Written by the
// engine's own writer behind each selector byte the target reads.

#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
ComputeShaderResource Resource(const char* name, int bindPoint)
{
    ComputeShaderResource resource;
    resource.name.Init(name);
    resource.bindPoint = bindPoint;
    return resource;
}

ComputeShaderParam Param(const char* name, int offset)
{
    ComputeShaderParam param;
    param.name.Init(name);
    param.offset = offset;
    param.colCount = 4;
    param.rowCount = 1;
    return param;
}

// The record as a machine of the other byte order stores it, for the swapped reader.
std::vector<uint8_t> SwappedSeed(ComputeShader& shader)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<true> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    shader.Transfer(write);
    write.GetCache().FinishWriting();
    std::vector<uint8_t> out(1, uint8_t(kReadSwapped));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    ComputeShader* shader = NewResetObject<ComputeShader>();
    shader->SetName("Particles");
    ok &= WriteStoredRecordSeeds(folder, "empty", *shader, 0);

    ComputeShaderKernel simulate;
    simulate.name.Init("Simulate");
    simulate.cbs = {Resource("Params", 0), Resource("Globals", 1)};
    simulate.textures = {Resource("_Noise", int(0xFFFF0000u))};
    simulate.builtinSamplers = {ComputeShaderBuiltinSampler{1, 2}};
    simulate.inBuffers = {Resource("positionsIn", 0)};
    simulate.outBuffers = {Resource("positionsOut", 1), Resource("_Result", 2)};
    const char code[] = "#version 430\nlayout(local_size_x = 64) in;\nvoid main() {}\n";
    simulate.code.assign(reinterpret_cast<const uint8_t*>(code), reinterpret_cast<const uint8_t*>(code) + sizeof(code) - 1);
    ComputeShaderKernel clear;
    clear.name.Init("Clear");
    clear.outBuffers = {Resource("positionsOut", 0)};
    shader->GetKernelsForWriting() = {simulate, clear};

    ComputeShaderCB params;
    params.name.Init("Params");
    params.byteSize = 32;
    params.params = {Param("_Time", 0), Param("_Scale", 16)};
    ComputeShaderCB globals;
    globals.name.Init("Globals");
    globals.byteSize = 16;
    globals.params = {Param("_Scale", 12)};
    shader->GetConstantBuffersForWriting() = {params, globals};
    shader->FinishLoading(kDidLoadFromDisk);
    ok &= WriteStoredRecordSeeds(folder, "kernels", *shader, 0);
    // The same record asking the target for 256-byte arrays.
    ok &= WriteStoredRecordSeeds(folder, "kernels-arrays", *shader, 0xFC);
    ok &= WriteSeed(folder, "kernels-other-byte-order", SwappedSeed(*shader));
    DestroyOneObject(shader);
    return ok ? 0 : 1;
}
