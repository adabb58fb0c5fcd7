// A compute shader's device objects and dispatch, and compute buffers, seen
// from a device that records the compute calls reaching it.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Stands in for a real device by keeping the arguments of compute calls in public members. Handles
// are running numbers rather than real objects, so a test can tell from a recorded value which
// program was meant.
class ComputeRecordingDevice : public GfxDeviceNull
{
public:
    // Holds a copy of the bytes, so an upload still shows what was sent after the shader's values
    // change.
    struct Upload
    {
        unsigned cb;
        std::vector<uint8_t> bytes;
    };
    // Holds the bindings of the latest update only, since UpdateComputeResources assigns over the
    // earlier ones.
    struct Resources
    {
        std::vector<TextureID> textures;
        std::vector<int> textureBindPoints;
        std::vector<unsigned> samplers;
        std::vector<ComputeBufferID> inBuffers, outSlots;
        std::vector<int> outBindPoints;
    };

    // The handle is the number of programs made so far, counted from 1 so that it is never a null
    // pointer. The code is copied by size and needs no terminator.
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t size) override
    {
        programs.emplace_back(reinterpret_cast<const char*>(code), size);
        ComputeProgramHandle handle;
        handle.object = reinterpret_cast<void*>(uintptr_t(programs.size()));
        return handle;
    }
    // Only valid handles count. The caller's handle is reset through the reference, so it no
    // longer names the destroyed program.
    void DestroyComputeProgram(ComputeProgramHandle& program) override
    {
        if (program.IsValid())
            ++destroyedPrograms;
        program = ComputeProgramHandle();
    }
    // Numbering runs on across calls: after a first load makes buffers 1 and 2, a second load gets
    // 3 and 4.
    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* out) override
    {
        for (unsigned i = 0; i < count; ++i)
        {
            cbSizes.push_back(sizes[i]);
            out[i].object = reinterpret_cast<void*>(uintptr_t(cbSizes.size()));
        }
    }
    // Adds the number of buffers, not of calls, so releasing a shader with two buffers in one call
    // adds 2.
    void DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle*) override { destroyedCBs += count; }
    void UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle*, uint32_t dirty, size_t,
                                      const uint8_t* data, const uint32_t* sizes, const uint32_t* offsets,
                                      const int* bindPoints) override
    {
        // Buffer i is recorded only if the kernel binds it and its dirty bit is set. With dirty 3
        // and bind points {2, -1}, only buffer 0 is kept, its bytes cut from the shared block at
        // offsets[0].
        for (unsigned i = 0; i < count; ++i)
            if (bindPoints[i] >= 0 && (dirty & (1u << i)))
                uploads.push_back({i, std::vector<uint8_t>(data + offsets[i], data + offsets[i] + sizes[i])});
    }
    void UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                unsigned samplerCount, const unsigned* samplers, unsigned inCount,
                                const ComputeBufferID* in, const int*, const unsigned*, unsigned outCount,
                                const ComputeBufferID* out, const int* outBindPoints) override
    {
        bound.textures.assign(textures, textures + texCount);
        bound.textureBindPoints.assign(texBindPoints, texBindPoints + texCount);
        bound.samplers.assign(samplers, samplers + samplerCount);
        bound.inBuffers.assign(in, in + inCount);
        bound.outSlots.assign(out, out + outCount);
        bound.outBindPoints.assign(outBindPoints, outBindPoints + outCount);
    }
    void DispatchComputeProgram(ComputeProgramHandle program, unsigned x, unsigned, unsigned) override
    {
        // Packs program and group count into one number: program 1 with 4 groups gives 1004. This
        // reads back unambiguously only while x stays below 1000.
        dispatched.push_back(unsigned(reinterpret_cast<uintptr_t>(program.object)) * 1000 + x);
    }
    void CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t) override
    {
        // Keeps the total size in bytes, so 4 elements of 4 bytes are recorded as 16.
        created.push_back({id, count * stride});
    }
    void DestroyComputeBuffer(ComputeBufferID id) override { destroyedBuffers.push_back(id); }
    // Writes and reads go into the same list, so a test sees the sizes of both in call order.
    void SetComputeBufferData(ComputeBufferID, const void*, size_t size) override { moved.push_back(size); }
    void GetComputeBufferData(ComputeBufferID, void*, size_t size) override { moved.push_back(size); }
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID, uint32_t offset) override
    {
        counts.push_back({source, offset});
    }

    std::vector<std::string> programs;
    int destroyedPrograms = 0;
    std::vector<uint32_t> cbSizes;
    unsigned destroyedCBs = 0;
    std::vector<Upload> uploads;
    Resources bound;
    std::vector<unsigned> dispatched;  // program number × 1000 + groups in x
    std::vector<std::pair<ComputeBufferID, size_t>> created;
    std::vector<ComputeBufferID> destroyedBuffers;
    std::vector<size_t> moved;
    std::vector<std::pair<ComputeBufferID, uint32_t>> counts;
};

ComputeShaderResource Resource(const char* name, int bindPoint)
{
    ComputeShaderResource resource;
    resource.name.Init(name);
    resource.bindPoint = bindPoint;
    return resource;
}

// Puts the recording device and changed capabilities in place of the global ones for one test,
// then restores the capabilities. MakeShader builds the two-kernel shader that the shader tests
// share; the buffer tests use only the device.
class ComputeDeviceTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The copy must come before the next line, which changes the global capabilities through a
        // reference.
        m_SavedCaps = GetGraphicsCaps();
        GetGraphicsCaps().hasComputeShaders = true;
        SetGfxDevice(&device);
        StartLogCapture();
    }
    void TearDown() override
    {
        // The shader goes first, while the recording device is still installed to take its release
        // calls. The device is then uninstalled before the fixture, which owns it, ends. Buffer
        // tests leave shader null.
        if (shader)
            DestroyOneObject(shader);
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
        SceneTest::TearDown();
    }

    // Kernel "First" uses constant buffer "A" at register 2, "Second" uses
    // "B" at register 0 (and names a buffer the shader lacks), with a
    // texture and writable slot of one name and a readable buffer.
    ComputeShader* MakeShader()
    {
        shader = static_cast<ComputeShader*>(
            Object::CreateByClassID(ClassID(ComputeShader), 0, kMemBaseObject, kCreateObjectDefault));
        ComputeShaderKernel first;
        first.name.Init("First");
        first.cbs = {Resource("A", 2)};
        first.textures = {Resource("_Target", int(0x00030001))};
        first.builtinSamplers = {ComputeShaderBuiltinSampler{5, 4}};
        first.inBuffers = {Resource("input", 6)};
        first.outBuffers = {Resource("output", 1), Resource("_Target", 7)};
        const char code[] = "first code";
        // Ten is the length of "first code" without its terminating zero, so the recorded program
        // compares equal to the plain text.
        first.code.assign(reinterpret_cast<const uint8_t*>(code), reinterpret_cast<const uint8_t*>(code) + 10);
        ComputeShaderKernel second;
        second.name.Init("Second");
        // "B" is the kernel's second entry and also the shader's second buffer; the unknown name
        // ahead of it shows that entries are matched by name and a miss does not stop the search.
        second.cbs = {Resource("Missing", 9), Resource("B", 0)};
        shader->GetKernelsForWriting() = {first, second};
        ComputeShaderCB a, b;
        a.name.Init("A");
        a.byteSize = 16;
        a.params = {ComputeShaderParam()};
        a.params[0].name.Init("_Scale");
        b.name.Init("B");
        b.byteSize = 32;
        b.params = {ComputeShaderParam()};
        b.params[0].name.Init("_Count");
        // Places _Count at byte 4 of B, where the dispatch test looks for it in the uploaded
        // bytes.
        b.params[0].offset = 4;
        shader->GetConstantBuffersForWriting() = {a, b};
        // Programs, bind tables and constant buffers are built here from the records, so kernels
        // and buffers must be filled in first.
        shader->FinishLoading(kDidLoadFromDisk);
        return shader;
    }

    ComputeRecordingDevice device;
    ComputeShader* shader = nullptr;
    DeviceCapabilities m_SavedCaps;
};

TEST_F(ComputeDeviceTest, LoadingBuildsAProgramAndBindTablePerKernelAndTheConstantBuffers)
{
    MakeShader();
    ASSERT_EQ(device.programs.size(), 2u);
    EXPECT_EQ(device.programs[0], "first code");
    EXPECT_EQ(device.cbSizes, (std::vector<uint32_t>{16, 32}));
    const ComputeKernelState* first = shader->GetKernelState(0);
    const ComputeKernelState* second = shader->GetKernelState(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(shader->GetKernelState(2), nullptr);
    // The table is indexed by the shader's constant buffers, not by the kernel's entries. "First"
    // binds A at 2 and has -1 for B, which it does not use.
    EXPECT_EQ(first->cbBindPoints[0], 2);
    EXPECT_EQ(first->cbBindPoints[1], -1);
    // The entry naming no buffer of the shader is skipped.
    EXPECT_EQ(second->cbBindPoints[0], -1);
    EXPECT_EQ(second->cbBindPoints[1], 0);
    EXPECT_EQ(second->cbBindPoints[2], -1);
    // Both halves share one number: 5 in the upper 16 bits and 4 in the lower give 0x00050004.
    EXPECT_EQ(first->builtinSamplers[0], (5u << 16) | 4u);
    EXPECT_EQ(first->outBindPoints[1], 7);

    // Loading again drops every binding and releases what it made before.
    shader->SetBufferParam(0, FastPropertyName("input"), 33);
    shader->FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(device.destroyedPrograms, 2);
    EXPECT_EQ(device.destroyedCBs, 2u);
    // The state is asked for again because `first` was obtained before the second load.
    EXPECT_EQ(shader->GetKernelState(0)->inBuffers[0], 0);
}

TEST_F(ComputeDeviceTest, ADispatchUploadsAndCleansOnlyTheConstantBuffersItsKernelUses)
{
    MakeShader();
    const float scale = 2.5f;
    const int count = 7;
    shader->SetValueParam(FastPropertyName("_Scale"), 4, &scale);
    shader->SetValueParam(FastPropertyName("_Count"), 4, &count);
    // Each constant buffer has one bit: setting _Scale marks A (1) and _Count marks B (2),
    // together 3.
    ASSERT_EQ(shader->GetDirtyMask(), 3u);

    shader->DispatchComputeShader(0, 4, 1, 1);
    ASSERT_EQ(device.uploads.size(), 1u);
    EXPECT_EQ(device.uploads[0].cb, 0u);
    float uploaded;
    std::memcpy(&uploaded, device.uploads[0].bytes.data(), 4);
    EXPECT_EQ(uploaded, 2.5f);
    // Kernel 0 uses only A, so bit 0 is cleared and B's bit stays, leaving 2. B's value is thus
    // kept for the first kernel that binds it.
    EXPECT_EQ(shader->GetDirtyMask(), 2u);
    EXPECT_EQ(device.dispatched, (std::vector<unsigned>{1004}));

    shader->DispatchComputeShader(1, 8, 1, 1);
    ASSERT_EQ(device.uploads.size(), 2u);
    EXPECT_EQ(device.uploads[1].cb, 1u);
    EXPECT_EQ(device.uploads[1].bytes.size(), 32u);
    // Byte 4 is the lowest byte of _Count on a little-endian host, so it alone holds the 7. The
    // whole 32-byte buffer is sent, not just the changed value.
    EXPECT_EQ(device.uploads[1].bytes[4], 7);
    EXPECT_EQ(shader->GetDirtyMask(), 0u);
    // A clean buffer is not sent again.
    shader->DispatchComputeShader(1, 8, 1, 1);
    EXPECT_EQ(device.uploads.size(), 2u);
    // An index past the kernels does nothing.
    shader->DispatchComputeShader(2, 1, 1, 1);
    // Three dispatches are on record: one of kernel 0 and two of kernel 1. The clean buffer saved
    // an upload, not a dispatch.
    EXPECT_EQ(device.dispatched.size(), 3u);
}

TEST_F(ComputeDeviceTest, ATextureAndThenABufferOnOneWritableNameLeaveTheSlotABufferSlot)
{
    MakeShader();
    const FastPropertyName target("_Target");
    // One call fills two places, because kernel "First" uses the name _Target for both a texture
    // and its second writable slot.
    shader->SetTextureParam(0, target, 41);
    const ComputeKernelState* state = shader->GetKernelState(0);
    EXPECT_EQ(state->textures[0], 41);
    EXPECT_EQ(state->outTextures[1], 41);
    // The top bit marks the slot as holding a texture: register 7 becomes 0x80000007. The cast is
    // there because the stored int is negative.
    EXPECT_EQ(unsigned(state->outBindPoints[1]), 0x80000007u);
    shader->SetBufferParam(0, FastPropertyName("output"), 12);
    shader->SetBufferParam(0, FastPropertyName("input"), 13);

    shader->DispatchComputeShader(0, 1, 1, 1);
    EXPECT_EQ(device.bound.textures, (std::vector<TextureID>{41}));
    EXPECT_EQ(device.bound.textureBindPoints, (std::vector<int>{0x00030001}));
    EXPECT_EQ(device.bound.inBuffers, (std::vector<ComputeBufferID>{13}));
    // The texture slot carries the texture's ID.
    EXPECT_EQ(device.bound.outSlots, (std::vector<ComputeBufferID>{12, 41}));

    shader->SetBufferParam(0, target, 99);
    // Binding a buffer clears the top bit, giving plain 7 again. The old texture ID stays in
    // outTextures, so it is the bind point that decides which ID a dispatch sends: now 99, not 41.
    EXPECT_EQ(state->outBindPoints[1], 7);
    EXPECT_EQ(state->outBuffers[1], 99);
    EXPECT_EQ(state->outTextures[1], 41);
    shader->DispatchComputeShader(0, 1, 1, 1);
    EXPECT_EQ(device.bound.outSlots, (std::vector<ComputeBufferID>{12, 99}));

    // Unknown names and kernels bind nothing.
    shader->SetTextureParam(0, FastPropertyName("nothing"), 5);
    shader->SetBufferParam(7, target, 5);
    EXPECT_EQ(state->outBuffers[1], 99);
}

TEST_F(ComputeDeviceTest, WithoutComputeEachDispatchLogsAndChangesNothing)
{
    MakeShader();
    // Support is switched off only after the shader is built, so its programs exist and the
    // refusal has to come from the dispatch itself.
    GetGraphicsCaps().hasComputeShaders = false;
    const float scale = 1.0f;
    shader->SetValueParam(FastPropertyName("_Scale"), 4, &scale);
    shader->DispatchComputeShader(0, 1, 1, 1);
    shader->DispatchComputeShader(0, 1, 1, 1);
    // The message is logged on every refused dispatch rather than once per shader.
    EXPECT_EQ(CountLogEntries(LogType_Error, "Platform does not support compute shaders"), 2);
    EXPECT_TRUE(device.dispatched.empty());
    EXPECT_TRUE(device.uploads.empty());
    // The refused dispatches leave A marked dirty, so its value is still waiting to be uploaded.
    EXPECT_EQ(shader->GetDirtyMask(), 1u);
}

TEST_F(ComputeDeviceTest, BufferDataMovesWholeElementsUpToTheBuffersSize)
{
    ComputeBuffer buffer(4, 4, 0);
    ASSERT_NE(buffer.GetBufferHandle(), 0);
    ASSERT_EQ(device.created.size(), 1u);
    EXPECT_EQ(device.created[0].second, 16u);
    uint8_t bytes[160] = {};
    buffer.SetData(bytes, 10);
    buffer.SetData(bytes, 100);
    buffer.GetData(bytes, 3); // less than one element
    buffer.SetData(nullptr, 16);
    // Of the four calls two reach the device: 10 bytes are cut to two whole elements, 8, and 100
    // are limited to the buffer's 16. Three bytes round down to nothing, and a null source is
    // ignored.
    EXPECT_EQ(device.moved, (std::vector<size_t>{8, 16}));

    // A zero factor makes the buffer's size zero, so the request for 100 bytes moves nothing.
    ComputeBuffer empty(5, 0, 0);
    empty.SetData(bytes, 100);
    EXPECT_EQ(device.moved.size(), 2u);
    ComputeBuffer huge(1 << 30, 1 << 12, 0);
    // 2^30 times 2^12 is 2^42, which would be lost in 32 bits. The next check asks for 2^40 bytes,
    // whole elements that fit, and expects the number back unchanged.
    EXPECT_EQ(huge.GetByteSize(), uint64_t(1) << 42);
    EXPECT_EQ(huge.ClampedByteCount(size_t(1) << 40), size_t(1) << 40);

    // The handle is read before Release, which sets it to 0.
    const ComputeBufferID id = buffer.GetBufferHandle();
    buffer.Release();
    EXPECT_EQ(buffer.GetBufferHandle(), 0);
    EXPECT_EQ(device.destroyedBuffers, (std::vector<ComputeBufferID>{id}));
    buffer.SetData(bytes, 16);
    // A second Release must not reach the device, and neither does the SetData on the released
    // buffer; both lists keep their lengths.
    buffer.Release();
    EXPECT_EQ(device.moved.size(), 2u);
    EXPECT_EQ(device.destroyedBuffers.size(), 1u);
}

TEST_F(ComputeDeviceTest, OnlyAppendAndCounterBuffersHaveACountToCopy)
{
    ComputeBuffer structured(8, 4, 0), append(8, 4, ComputeBuffer::kAppend), counter(8, 4, ComputeBuffer::kCounter);
    ComputeBuffer args(4, 4, ComputeBuffer::kDrawIndirect);
    ComputeBuffer::CopyCount(&structured, &args, 0);
    ComputeBuffer::CopyCount(&append, nullptr, 0);
    ComputeBuffer::CopyCount(&append, &args, 4);
    ComputeBuffer::CopyCount(&counter, &args, 8);
    // Releasing the destination makes the next copy do nothing, although its source still has a
    // count.
    args.Release();
    ComputeBuffer::CopyCount(&append, &args, 0);
    using Copy = std::pair<ComputeBufferID, uint32_t>;
    // Only the copies at offsets 4 and 8 arrive. The others fail for a source without a count, a
    // null destination and a released one.
    EXPECT_EQ(device.counts, (std::vector<Copy>{{append.GetBufferHandle(), 4}, {counter.GetBufferHandle(), 8}}));
}
} // namespace
