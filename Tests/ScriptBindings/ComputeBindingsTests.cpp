// Compute shaders and compute buffers driven by scripts, on a device that
// keeps compute buffers in memory and records what reaches it.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// An id stays in the buffer map from creation to destruction, so an empty map at the end of a test
// means that every device buffer made was released.
class MemoryComputeDevice : public GfxDeviceNull
{
public:
    void CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t) override
    {
        created.push_back(count * stride);
        // A new buffer starts as zero bytes, count times stride of them: 10 elements of 16 bytes
        // make 160.
        buffers[id].assign(count * stride, 0);
    }
    void DestroyComputeBuffer(ComputeBufferID id) override { buffers.erase(id); }
    void SetComputeBufferData(ComputeBufferID id, const void* data, size_t size) override
    {
        uploads.push_back(size);
        // at() throws for an id that was not created or is already destroyed, where operator[]
        // would quietly add an empty buffer.
        std::memcpy(buffers.at(id).data(), data, size);
    }
    void GetComputeBufferData(ComputeBufferID id, void* dest, size_t size) override
    {
        std::memcpy(dest, buffers.at(id).data(), size);
    }
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID, uint32_t offset) override
    {
        counts.push_back({source, offset});
    }
    void UpdateComputeResources(unsigned, const TextureID*, const int*, unsigned, const unsigned*, unsigned inCount,
                                const ComputeBufferID* in, const int*, const unsigned*, unsigned, const ComputeBufferID*,
                                const int*) override
    {
        // Each call replaces the previous list, so a test sees the inputs of the latest binding
        // and not a sum of them all.
        boundInputs.assign(in, in + inCount);
    }
    void DispatchComputeProgram(ComputeProgramHandle, unsigned x, unsigned, unsigned) override
    {
        dispatched.push_back(x);
    }

    std::map<ComputeBufferID, std::vector<uint8_t>> buffers;
    std::vector<size_t> uploads;
    std::vector<size_t> created;  // bytes of every buffer made
    std::vector<std::pair<ComputeBufferID, uint32_t>> counts;
    std::vector<ComputeBufferID> boundInputs;
    std::vector<unsigned> dispatched;
};

class ComputeBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        // The capabilities are global, so they are copied before the change and put back in
        // TearDown. Otherwise the compute flag, or the smaller buffer limit one test sets, would
        // carry over into later tests.
        savedCaps = GetGraphicsCaps();
        GetGraphicsCaps().hasComputeShaders = true;
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        // The shader and the scripts go while the device is still set, so that buffers released on
        // the way still reach it. The device is a member of the fixture, so the global pointer is
        // cleared before the fixture is destroyed.
        if (shader)
            DestroyOneObject(shader);
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = savedCaps;
    }
    std::string Call(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "ComputeCalls", method, arguments, count);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
    static ComputeShaderParam Param(const char* name, int offset)
    {
        ComputeShaderParam param;
        param.name.Init(name);
        param.offset = offset;
        return param;
    }

    MemoryComputeDevice device;
    DeviceCapabilities savedCaps;
    ComputeShader* shader = nullptr;
};
} // namespace

TEST_F(ComputeBindings, KernelsParametersAndBindingsByName)
{
    shader = static_cast<ComputeShader*>(
        Object::CreateByClassID(ClassID(ComputeShader), 0, kMemBaseObject, kCreateObjectDefault));
    ComputeShaderKernel first, second;
    first.name.Init("First");
    first.cbs = {ComputeShaderResource()};
    first.cbs[0].name.Init("Params");
    first.inBuffers = {ComputeShaderResource()};
    first.inBuffers[0].name.Init("data");
    second.name.Init("Second");
    shader->GetKernelsForWriting() = {first, second};
    ComputeShaderCB cb;
    cb.name.Init("Params");
    cb.byteSize = 64;
    // The offsets are bytes into the 64-byte block: _A has bytes 0 to 3, _B 4 to 7, _V starts at
    // 16, _F at 32 and _I at 48. The checks below read the shadow copy at these same places.
    cb.params = {Param("_A", 0), Param("_B", 4), Param("_V", 16), Param("_F", 32), Param("_I", 48)};
    shader->GetConstantBuffersForWriting() = {cb};
    // The kernels and constant buffers are filled in first, because this call completes the load
    // with what the shader then holds.
    shader->FinishLoading(kDidLoadFromDisk);

    void* arguments[] = {Scripting::ScriptingWrapperFor(shader)};
    EXPECT_EQ(Call("Shader", arguments, 1),
              "-1 1 NullReferenceException:GetRef NullReferenceException");
    const uint8_t* shadow = shader->GetConstantBufferShadow();
    // _A at byte 0 and _B at byte 4 must hold the same four bytes. They are compared as raw bits,
    // so even a difference in the last bit of a float fails the test.
    EXPECT_EQ(std::memcmp(shadow, shadow + 4, 4), 0);
    const uint32_t pattern = 0x40490FDB;
    EXPECT_EQ(std::memcmp(shadow, &pattern, 4), 0);
    float vector[4], floats[2];
    int ints;
    std::memcpy(vector, shadow + 16, 16);
    std::memcpy(floats, shadow + 32, 8);
    std::memcpy(&ints, shadow + 48, 4);
    // The last element of each array is checked, so a copy that stops short is noticed: vector[3]
    // lies in bytes 28 to 31 of the shadow and floats[1] in bytes 36 to 39.
    EXPECT_EQ(vector[3], 4.0f);
    EXPECT_EQ(floats[1], 6.0f);
    EXPECT_EQ(ints, 7);
    // The dispatch bound the buffer the script made, which it then released.
    EXPECT_EQ(device.dispatched, (std::vector<unsigned>{2}));
    ASSERT_EQ(device.boundInputs.size(), 1u);
    EXPECT_NE(device.boundInputs[0], 0);
    EXPECT_TRUE(device.buffers.empty());
}

TEST_F(ComputeBindings, BuffersMoveTheirArraysBytesAndReleaseOnce)
{
    EXPECT_EQ(Call("Buffers"), "10 16 1 9 0 NullReferenceException:GetRef NullReferenceException:GetRef "
                               "ArgumentException:ComputeBuffer count must be positive\nParameter name: count "
                               "ArgumentException:ComputeBuffer stride must be positive\nParameter name: stride");
    // 10 elements of 16 bytes went up whole; the float array read back 48 of them.
    EXPECT_EQ(device.uploads, (std::vector<size_t>{160}));
    // Only the append buffer's count was copied.
    ASSERT_EQ(device.counts.size(), 1u);
    EXPECT_EQ(device.counts[0].second, 4u);
    EXPECT_TRUE(device.buffers.empty());
}

TEST_F(ComputeBindings, BuffersLargerThanTheDeviceHoldsAreRefusedBeforeAnythingIsMade)
{
    // The limit is lowered to 1 << 20, which is 1048576 bytes, after SetUp has saved the old
    // capabilities; TearDown restores them.
    GetGraphicsCaps().maxComputeBufferSize = 1 << 20;
    EXPECT_EQ(Call("TooLarge"), "OutOfMemoryException OutOfMemoryException 256");
    // Only the buffer that fits reached the device.
    EXPECT_EQ(device.created, (std::vector<size_t>{1024}));
    // The created list keeps its entry after a release, so it shows what was made, while the empty
    // map shows that it is gone again.
    EXPECT_TRUE(device.buffers.empty());
}

TEST_F(ComputeBindings, TheEngineReleasesTheDeviceBuffersNoScriptReleased)
{
    EXPECT_EQ(Call("Keep"), "kept");
    // The script has not released its buffer, so one is still on the device for ReleaseAll to
    // take.
    ASSERT_EQ(device.buffers.size(), 1u);
    ComputeBuffer::ReleaseAll();
    EXPECT_TRUE(device.buffers.empty());
    // The script's own release afterwards does nothing more.
    EXPECT_EQ(Call("ReleaseKept"), "none");
    EXPECT_TRUE(device.buffers.empty());
}
