// A stored compute-shader record. The first byte picks the reader (native or
// swapped byte order, or the type-tree checked reader with the code's own
// tree); the rest is the record. The shader then finishes loading, looks up
// every kernel by the name it read, and sets every parameter it read by name
// with a float, a vector, an array and the byte count the selector's high
// bits give, so that offsets near and past a buffer's end are all reached.
// Last it binds a texture and a buffer to every resource name of every kernel
// and dispatches each kernel on the null device, told it has compute, so the
// bind tables and the dispatch's arrays are walked too.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static GfxDeviceNull* device = [] {
        auto* made = new GfxDeviceNull();
        SetGfxDevice(made);
        GetGraphicsCaps().hasComputeShaders = true;
        return made;
    }();
    (void)device;
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    const size_t extraCount = size_t(data[0] >> 2) * 4;

    ComputeShader* shader = NewResetObject<ComputeShader>();
    ReadStoredRecord(*shader, reader, data + 1, size - 1);
    shader->CheckConsistency();
    shader->FinishLoading(kDidLoadFromDisk);

    for (const ComputeShaderKernel& kernel : shader->GetKernels())
        shader->FindKernel(kernel.name);
    // The largest count here is 256 bytes: a parameter may claim any size.
    static const float kValues[64] = {1.0f, 2.0f, 3.0f, 4.0f};
    const size_t counts[] = {4, 16, 64, extraCount};
    for (const ComputeShaderCB& cb : shader->GetConstantBuffers())
        for (const ComputeShaderParam& param : cb.params)
            for (size_t count : counts)
                shader->SetValueParam(param.name, count, kValues);
    const std::vector<ComputeShaderKernel>& kernels = shader->GetKernels();
    for (unsigned k = 0; k <= kernels.size(); ++k)
    {
        if (k < kernels.size())
            for (const std::vector<ComputeShaderResource>* list :
                 {&kernels[k].textures, &kernels[k].inBuffers, &kernels[k].outBuffers})
                for (const ComputeShaderResource& resource : *list)
                {
                    shader->SetTextureParam(k, resource.name, 7);
                    shader->SetBufferParam(k, resource.name, 9);
                }
        shader->DispatchComputeShader(k, 1, 1, 1);
    }
    DestroyOneObject(shader);
    return 0;
}
