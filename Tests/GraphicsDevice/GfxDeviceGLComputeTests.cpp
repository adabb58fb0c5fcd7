// Compute on the OpenGL device over headless llvmpipe (OpenGL 4.5): GLSL
// kernels over storage buffers, uniform blocks, append counters and image
// units, and a context without compute.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Tests/GraphicsDevice/GLDeviceTest.h"

#include <cstring>
#include <numeric>
#include <string>

namespace
{
// Fixture for tests that run kernels. It destroys the programs made through Compile after the
// test, while buffers from MakeBuffer are left to the tests.
class GLComputeTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_TRUE(GetGraphicsCaps().hasComputeShaders) << "llvmpipe offers OpenGL 4.5";
    }
    // The text goes over with its length and no terminator. A program that failed to compile is
    // listed as well, so the cleanup also passes on invalid handles.
    ComputeProgramHandle Compile(const std::string& text)
    {
        ComputeProgramHandle program =
            m_Device->CreateComputeProgram(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        m_Programs.push_back(program);
        return program;
    }
    // Makes count elements of stride bytes, so MakeBuffer(256, 4, 0) holds 1024 bytes. Flags of 2
    // give the buffer a hidden append counter, 0 gives none.
    ComputeBufferID MakeBuffer(size_t count, size_t stride, uint32_t flags)
    {
        const ComputeBufferID id = m_Device->CreateComputeBufferID();
        m_Device->CreateComputeBuffer(id, count, stride, flags);
        return id;
    }
    void ReleaseDeviceObjects() override
    {
        for (ComputeProgramHandle& program : m_Programs)
            m_Device->DestroyComputeProgram(program);
    }
    // Binds just the read and write tables; the constant buffer and texture arguments stay empty.
    // in[i] goes to inPoints[i] and out[i] to outPoints[i], so each pair of arrays needs the same
    // length.
    void Bind(unsigned inCount, const ComputeBufferID* in, const int* inPoints, unsigned outCount,
              const ComputeBufferID* out, const int* outPoints)
    {
        const unsigned counters[16] = {};
        m_Device->UpdateComputeResources(0, nullptr, nullptr, 0, nullptr, inCount, in, inPoints, counters, outCount,
                                         out, outPoints);
    }

    std::vector<ComputeProgramHandle> m_Programs;
};

// The bindings 1, 2 and 3 have to agree with the bind points that the test passes. A group has 64
// threads, so four groups cover 256 elements. Under std140, scale is the first float of the block
// and bias the second.
const char* const kScaleKernel = R"(#version 430
layout(local_size_x = 64) in;
layout(std140, binding = 1) uniform Params { float scale; float bias; };
layout(std430, binding = 2) readonly buffer Source { float source[]; };
layout(std430, binding = 3) buffer Result { float result[]; };
void main() { uint i = gl_GlobalInvocationID.x; result[i] = source[i] * scale + bias; }
)";

// Runs the kernel twice. The first run proves that constants, input and output reach it; the
// second proves that constants not marked dirty are left as they were uploaded.
TEST_F(GLComputeTest, AKernelReadsAConstantBufferAndOneStorageBufferAndWritesAnother)
{
    const ComputeProgramHandle program = Compile(kScaleKernel);
    ASSERT_TRUE(program.IsValid());
    const ComputeBufferID source = MakeBuffer(256, 4, 0);
    const ComputeBufferID result = MakeBuffer(256, 4, 0);
    std::vector<float> values(256);
    std::iota(values.begin(), values.end(), 0.0f);
    m_Device->SetComputeBufferData(source, values.data(), values.size() * 4);

    // Two buffers in the shadow; only the second is bound (at register 1)
    // and dirty, so it is the one uploaded.
    const uint32_t sizes[2] = {16, 16};
    ConstantBufferHandle cbs[2];
    m_Device->CreateComputeConstantBuffers(2, sizes, cbs);
    // The shadow is one block of 32 bytes: the first constant buffer takes bytes 0 to 15, the
    // second bytes 16 to 31 with scale 3 and bias 0.5. The 99s would spoil the results if the
    // wrong half were used.
    const float shadow[8] = {99, 99, 99, 99, 3.0f, 0.5f, 0, 0};
    const uint32_t offsets[2] = {0, 16};
    // -1 leaves the first buffer unbound.
    const int bindPoints[2] = {-1, 1};
    // Bit i of the mask marks buffer i as dirty, so 0x2 uploads the second one.
    m_Device->UpdateComputeConstantBuffers(2, cbs, 0x2, sizeof(shadow), reinterpret_cast<const uint8_t*>(shadow),
                                           sizes, offsets, bindPoints);
    const int inPoint = 2, outPoint = 3;
    Bind(1, &source, &inPoint, 1, &result, &outPoint);
    m_Device->DispatchComputeProgram(program, 4, 1, 1);

    // Expected results start at 0.5, so an element left at -1 shows that nothing was read back for
    // it.
    std::vector<float> back(256, -1.0f);
    m_Device->GetComputeBufferData(result, back.data(), back.size() * 4);
    // Element 10, for example, must be 10 * 3 + 0.5 = 30.5. These values have exact float forms,
    // so they can be compared for equality.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(back[size_t(i)], float(i) * 3.0f + 0.5f) << i;

    // A clean buffer is bound but not uploaded again: the kernel sees what
    // it was given before, not what the shadow holds now.
    const float changed[8] = {0, 0, 0, 0, 7.0f, 0, 0, 0};
    m_Device->UpdateComputeConstantBuffers(2, cbs, 0, sizeof(changed), reinterpret_cast<const uint8_t*>(changed),
                                           sizes, offsets, bindPoints);
    m_Device->DispatchComputeProgram(program, 4, 1, 1);
    // Eight bytes are the first two floats, enough to reach element 1.
    m_Device->GetComputeBufferData(result, back.data(), 8);
    // Old constants give 1 * 3 + 0.5 = 3.5; an upload of the changed shadow would have given 7.
    EXPECT_EQ(back[1], 3.5f);

    m_Device->DestroyComputeConstantBuffers(2, cbs);
    // Destroying the buffers also resets the caller's handles.
    EXPECT_FALSE(cbs[0].IsValid());
    m_Device->DestroyComputeBuffer(source);
    m_Device->DestroyComputeBuffer(result);
    EXPECT_EQ(m_Device->GetComputeBufferGLName(result), 0u);
}

TEST_F(GLComputeTest, DataMovesAreClampedToTheBufferAndUnknownIDsAreSkipped)
{
    // Holds 4 * 4 = 16 bytes, while the calls below offer and ask for 32.
    const ComputeBufferID buffer = MakeBuffer(4, 4, 0);
    const uint8_t bytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    m_Device->SetComputeBufferData(buffer, bytes, sizeof(bytes));
    uint8_t back[32];
    std::memset(back, 0xEE, sizeof(back));
    m_Device->GetComputeBufferData(buffer, back, sizeof(back));
    EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
    // The first byte past the buffer's 16 keeps its filler, so the read stopped at the buffer's
    // end.
    EXPECT_EQ(back[16], 0xEE);

    // A released or never made ID reads and writes nothing, and binding it
    // (a stale ID left in a kernel's table) binds nothing.
    m_Device->DestroyComputeBuffer(buffer);
    std::memset(back, 0xEE, sizeof(back));
    m_Device->GetComputeBufferData(buffer, back, sizeof(back));
    m_Device->SetComputeBufferData(12345, bytes, sizeof(bytes));
    EXPECT_EQ(back[0], 0xEE);
    const int point = 0;
    // The ID belongs to the buffer destroyed above. Binding it must not raise a GL error, which
    // the next line checks.
    Bind(1, &buffer, &point, 0, nullptr, nullptr);
    EXPECT_EQ(g_GL.GetError(), GLenum(GL_NO_ERROR));
}

// Appends from a kernel and copies the resulting count into another buffer. A plain buffer has no
// count to copy, and a copy that would not fit is refused with a log entry.
TEST_F(GLComputeTest, AnAppendBuffersHiddenCounterIsCopiedAndAStructuredBufferHasNone)
{
    // The counter and the item list can both use binding 0 because GL numbers atomic counter and
    // storage buffer bindings separately.
    const ComputeProgramHandle program = Compile(R"(#version 430
layout(local_size_x = 8) in;
layout(binding = 0, offset = 0) uniform atomic_uint count;
layout(std430, binding = 0) buffer Items { uint items[]; };
void main() { if (gl_GlobalInvocationID.x % 3u == 0u) items[atomicCounterIncrement(count)] = gl_GlobalInvocationID.x; }
)");
    ASSERT_TRUE(program.IsValid());
    const ComputeBufferID append = MakeBuffer(64, 4, 2);
    const ComputeBufferID plain = MakeBuffer(64, 4, 0);
    const ComputeBufferID args = MakeBuffer(4, 4, 0);
    // The target starts as zeros and back as nines, so a 0 in element 0 proves both that the read
    // took place and that the plain buffer's copy wrote nothing.
    const uint32_t zeros[4] = {};
    m_Device->SetComputeBufferData(args, zeros, sizeof(zeros));
    const int point = 0;
    Bind(0, nullptr, nullptr, 1, &append, &point);
    m_Device->DispatchComputeProgram(program, 8, 1, 1); // 64 threads, 22 of them append

    // The offset is in bytes: 8 is element 2 of the arguments.
    m_Device->CopyComputeBufferCount(append, args, 8);
    m_Device->CopyComputeBufferCount(plain, args, 0);
    m_Device->CopyComputeBufferCount(append, args, 14); // would end past the buffer
    uint32_t back[4] = {9, 9, 9, 9};
    m_Device->GetComputeBufferData(args, back, sizeof(back));
    EXPECT_EQ(back[0], 0u);
    // The threads that append are the multiples of 3 from 0 to 63, and 63 / 3 + 1 = 22.
    EXPECT_EQ(back[2], 22u);
    EXPECT_TRUE(LogContains("lies past the buffer"));
    // The fixture tracks programs but not buffers, so they are destroyed here.
    for (ComputeBufferID id : {append, plain, args})
        m_Device->DestroyComputeBuffer(id);
}

// Writes a render target's texture from a kernel through an image unit, then reads it as a target.
// One group of 8 x 8 threads covers its 8 x 8 pixels.
TEST_F(GLComputeTest, AWritableTextureSlotTakesAnImageThatTheTargetThenShows)
{
    const ComputeProgramHandle program = Compile(R"(#version 430
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba8, binding = 1) uniform writeonly image2D target;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(target, p, p.x < 4 ? vec4(1, 0, 0, 1) : vec4(0, 0, 1, 1));
}
)");
    ASSERT_TRUE(program.IsValid());
    const float black[4] = {0, 0, 0, 1};
    RenderSurfaceHandle color, depth;
    DrawIntoSmallTarget(*m_Device, 8, black, color, depth);
    // The write table takes texture names as well as buffer IDs; the bind point tells them apart.
    const ComputeBufferID slot = static_cast<ComputeBufferID>(color.object->textureID);
    // The top bit marks the entry as a texture, and the rest, 1, is the image binding that the
    // kernel declares.
    const int point = int(0x80000001u);
    Bind(0, nullptr, nullptr, 1, &slot, &point);
    m_Device->DispatchComputeProgram(program, 1, 1, 1);
    const std::vector<uint8_t> pixels = ReadTarget(*m_Device, 8);
    // Column 1 is below 4 and so red; column 6 is not and so blue.
    ExpectPixelNear(pixels, 8, 1, 1, 255, 0, 0);
    ExpectPixelNear(pixels, 8, 6, 5, 0, 0, 255);
    RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
    // Back to the back buffer first, so that the surfaces are not the current target when they are
    // destroyed.
    m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
    m_Device->DestroyRenderSurface(color);
    m_Device->DestroyRenderSurface(depth);
}

TEST_F(GLComputeTest, AKernelThatDoesNotCompileGivesNoProgramAndLogsTheDriversMessage)
{
    // The undeclared name doubles as a marker: finding it in the log shows that the driver's own
    // message was passed along.
    const ComputeProgramHandle program = Compile("#version 430\nlayout(local_size_x = 1) in;\nvoid main() { nope; }\n");
    EXPECT_FALSE(program.IsValid());
    EXPECT_TRUE(LogContains("compute program compile error"));
    EXPECT_TRUE(LogContains("nope"));
    m_Device->DispatchComputeProgram(program, 1, 1, 1); // handle 0: nothing
    EXPECT_EQ(g_GL.GetError(), GLenum(GL_NO_ERROR));
}

// Uses the base fixture because GLComputeTest insists on compute support. With the capability
// switched off, the operations must return without touching GL, handles stay invalid, and the
// caller's data stays as it was.
TEST_F(GLDeviceTest, WithoutComputeEveryOperationDoesNothingAndTheFirstSaysWhy)
{
    GetGraphicsCaps().hasComputeShaders = false;
    const std::string text = kScaleKernel;
    // Created after the capability is cleared and before the first operation, so that it covers
    // them all.
    GLCallCounter counter;
    const ComputeBufferID id = m_Device->CreateComputeBufferID();
    m_Device->CreateComputeBuffer(id, 16, 4, 0);
    const ComputeProgramHandle program =
        m_Device->CreateComputeProgram(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const uint32_t size = 16;
    ConstantBufferHandle cb;
    m_Device->CreateComputeConstantBuffers(1, &size, &cb);
    float data[4] = {1, 2, 3, 4};
    m_Device->SetComputeBufferData(id, data, sizeof(data));
    m_Device->GetComputeBufferData(id, data, sizeof(data));
    m_Device->DispatchComputeProgram(program, 1, 1, 1);
    EXPECT_EQ(counter.Calls(), 0);
    EXPECT_FALSE(program.IsValid());
    EXPECT_FALSE(cb.IsValid());
    EXPECT_EQ(data[0], 1.0f);
    // Several operations were refused, yet the reason is logged once.
    EXPECT_EQ(CountLogEntries(LogType_Warning, "compute programs and buffers need OpenGL 4.3"), 1);
}

// Feeds made-up driver strings to the capability code, which works from the report alone and needs
// no context. The context version and the shading language version must both be high enough;
// extension names do not make up for either.
TEST(GLComputeCapabilities, ComputeNeedsAnOpenGL43ContextThatCompilesShadingLanguage430)
{
    struct Case
    {
        const char* version;
        const char* shadingLanguage;
        const char* extensions;
        bool compute;
    };
    const char* const both = "GL_ARB_compute_shader GL_ARB_shader_storage_buffer_object";
    const Case cases[] = {
        {"4.5 (Compatibility Profile) Mesa 22.3.6", "4.50", "", true},
        {"4.3.0", "4.30", "", true},
        // What Mesa reports under MESA_GL_VERSION_OVERRIDE=2.1: the extensions and its compiler's version stay.
        {"2.1 Mesa 22.3.6", "4.50", both, false},
        {"4.2.0", "4.20", both, false},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", "3.30", both, false},
        {"2.1 Mesa 22.3.6", "1.20", "", false},
    };
    for (const Case& c : cases)
    {
        GLDriverReport report;
        report.version = c.version;
        report.shadingLanguageVersion = c.shadingLanguage;
        report.extensions = c.extensions;
        // Fresh for each case, so that support found in one case cannot leak into the next.
        DeviceCapabilities caps;
        GLCapabilities gl;
        InitGLCapabilities(report, caps, gl);
        EXPECT_EQ(caps.hasComputeShaders, c.compute) << c.version << " / " << c.shadingLanguage << " / " << c.extensions;
    }
}
} // namespace
