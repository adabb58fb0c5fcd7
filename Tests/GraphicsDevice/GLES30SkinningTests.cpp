// GPU skins of the OpenGL ES 3.0 device on a real context: the skinned
// vertices read back from the mesh's buffer against the blend done here, the
// storage kinds, the queue, and what the device does when it cannot skin.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GPUSkinningGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"
#include "Runtime/GraphicsDevice/GLES/TransformFeedbackSkinningGLES30.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES30.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/ThreadedVBO.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Tests/GraphicsDevice/GLES30DeviceTest.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace gles;

namespace
{
// Checks GPU skinning by comparing the vertices the device writes with the same blend worked out
// on the processor. SkinFixtureMesh supplies vertices, influences and expected results, and the
// fixture turns it into a writable vertex buffer and a skin. A skin is first described, then given
// source data, then bone poses, and then run at once or queued; the result is mapped and compared.
// CallSpy counts GL calls where the number or kind of calls is the point. Several tests edit the
// global capability record to force a path, and the base fixture restores it.
constexpr uint32_t kPos = 1u << kShaderChannelVertex;
constexpr uint32_t kNormal = 1u << kShaderChannelNormal;
constexpr uint32_t kTangent = 1u << kShaderChannelTangent;

// A skinned mesh: position, normal and tangent packed in stream 0, one
// texture coordinate in stream 1, and its influences in the three forms.
struct SkinFixtureMesh
{
    int vertexCount = 0;
    std::vector<uint8_t> bytes;
    // Points into bytes and owns nothing, so a copied mesh would still describe the original's
    // storage.
    VertexBufferData data;
    // One index a vertex with no stored weight; Expected takes the weight as 1.
    std::vector<int32_t> oneBone;
    std::vector<float> twoBones;   // w0 w1 (floats) i0 i1 (ints), 16 bytes a vertex
    std::vector<float> fourBones;  // four weights, four indices
    // Records of 16 bytes, two float weights and then two integer indices; kept as raw bytes
    // because the halves differ in type.
    std::vector<uint8_t> influence2;
    // The same order with four of each, 32 bytes a vertex.
    std::vector<uint8_t> influence4;

    // Builds the streams one after the other, not interleaved: with 300 vertices stream 1 starts
    // at byte 300 * 40 = 12000 and the buffer ends at 14400. The bone count must be above zero,
    // since indices are taken modulo it.
    SkinFixtureMesh(int count, int bones)
    {
        vertexCount = count;
        const int stride0 = 40, stride1 = 8;
        bytes.assign(size_t(count) * (stride0 + stride1), 0);
        // Offsets follow from the sizes before them: 3, 3 and 4 floats start at 0, 12 and 24 and
        // end the vertex at 40, the stride of stream 0.
        data.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        data.channels[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
        data.channels[kShaderChannelTangent] = {0, 24, kChannelFormatFloat, 4};
        data.channels[kShaderChannelTexCoord0] = {1, 0, kChannelFormatFloat, 2};
        data.streams[0] = {kPos | kNormal | kTangent, 0, uint8_t(stride0)};
        data.streams[1] = {1u << kShaderChannelTexCoord0, uint32_t(count * stride0), uint8_t(stride1)};
        data.buffer = bytes.data();
        data.bufferSize = bytes.size();
        data.vertexCount = count;
        influence2.resize(size_t(count) * 16);
        influence4.resize(size_t(count) * 32);
        oneBone.resize(size_t(count));
        for (int v = 0; v < count; ++v)
        {
            float* f = reinterpret_cast<float*>(bytes.data() + size_t(v) * stride0);
            const float a = float(v) * 0.37f;
            const float p[3] = {std::cos(a) * 2, float(v % 7) - 3, std::sin(a)};
            const float n[3] = {std::cos(a), 0, std::sin(a)};
            // The tangent is a unit vector at right angles to the normal. Its w alternates in
            // sign, so a skin that loses or blends it is caught.
            const float t[4] = {-std::sin(a), 0, std::cos(a), v % 2 ? 1.0f : -1.0f};
            std::memcpy(f, p, 12);
            std::memcpy(f + 3, n, 12);
            std::memcpy(f + 6, t, 16);
            float* uv = reinterpret_cast<float*>(bytes.data() + size_t(count) * stride0 + size_t(v) * stride1);
            // The vertex's own number, so ExpectSkinned can tell whether stream 1 kept its place
            // and order.
            uv[0] = float(v);
            uv[1] = 0.5f;
            oneBone[size_t(v)] = v % bones;
            const float w2[2] = {0.7f, 0.3f};
            // Indices wrap within the bone count: with 4 bones, vertex 3 uses bones 3 and 0.
            const int32_t i2[2] = {v % bones, (v + 1) % bones};
            std::memcpy(&influence2[size_t(v) * 16], w2, 8);
            std::memcpy(&influence2[size_t(v) * 16 + 8], i2, 8);
            // On every third vertex the last weight is 0 and the sum is 0.9. Expected does not
            // rescale the weights, so the comparison also holds the device to using them as given.
            const float w4[4] = {0.4f, 0.3f, 0.2f, v % 3 ? 0.1f : 0.0f};
            const int32_t i4[4] = {v % bones, (v + 1) % bones, (v + 2) % bones, (v + 3) % bones};
            std::memcpy(&influence4[size_t(v) * 32], w4, 16);
            std::memcpy(&influence4[size_t(v) * 32 + 16], i4, 16);
        }
    }
    const void* Influences(int bonesPerVertex) const
    {
        // Only 1, 2 and 4 have records of their own; any other count falls through to the
        // four-bone ones.
        return bonesPerVertex == 1 ? static_cast<const void*>(oneBone.data())
               : bonesPerVertex == 2 ? static_cast<const void*>(influence2.data())
                                     : static_cast<const void*>(influence4.data());
    }
    const float* Vertex(int v) const { return reinterpret_cast<const float*>(bytes.data() + size_t(v) * 40); }

    // The processor's blend of vertex v: position, normal, tangent (10 floats).
    void Expected(int v, int bonesPerVertex, const std::vector<float>& bones, float out[10]) const
    {
        // The matrices are blended first and the vertex is transformed once by the sum.
        float blend[16] = {};
        const uint8_t* influence = static_cast<const uint8_t*>(Influences(bonesPerVertex));
        for (int k = 0; k < bonesPerVertex; ++k)
        {
            float w = 1.0f;
            int32_t index = 0;
            if (bonesPerVertex == 1)
                std::memcpy(&index, influence + size_t(v) * 4, 4);
            else
            {
                // A record takes 8 bytes per influence, all weights before all indices. With four
                // bones, vertex 3 starts at byte 96, its weight k = 1 is at 100 and the matching
                // index at 96 + 16 + 4 = 116.
                const size_t record = size_t(v) * size_t(bonesPerVertex) * 8;
                std::memcpy(&w, influence + record + size_t(k) * 4, 4);
                std::memcpy(&index, influence + record + size_t(bonesPerVertex) * 4 + size_t(k) * 4, 4);
            }
            for (int i = 0; i < 16; ++i)
                blend[i] += w * bones[size_t(index) * 16 + size_t(i)];
        }
        const float* in = Vertex(v);
        // Elements 12 to 14 of the column-major matrix are the translation; a wCoord of 1 applies
        // it to positions and 0 leaves it out for directions.
        auto apply = [&](const float* x, float wCoord, float* to) {
            for (int r = 0; r < 3; ++r)
                to[r] = blend[r] * x[0] + blend[4 + r] * x[1] + blend[8 + r] * x[2] + blend[12 + r] * wCoord;
        };
        // A weighted sum of rotations is in general shorter than a rotation, so blended directions
        // need their unit length back. The length must not be zero.
        auto normalize = [](float* x) {
            const float length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            for (int i = 0; i < 3; ++i)
                x[i] /= length;
        };
        apply(in, 1.0f, out);
        apply(in + 3, 0.0f, out + 3);
        normalize(out + 3);
        apply(in + 6, 0.0f, out + 6);
        normalize(out + 6);
        // The w of the tangent is a sign, not a direction, so it passes through unblended.
        out[9] = in[9];
    }
};

// Column-major bones: a turn about y by a bone's own angle, then a move.
std::vector<float> PoseBones(int count, float phase)
{
    std::vector<float> bones(size_t(count) * 16, 0.0f);
    for (int b = 0; b < count; ++b)
    {
        float* m = &bones[size_t(b) * 16];
        // Neighbouring bones differ in both turn and move, so a wrong index changes the result.
        // Bone 2 turns by phase + 0.6 and moves by (2, 1, -2).
        const float a = phase + 0.3f * float(b);
        m[0] = std::cos(a);
        m[2] = -std::sin(a);
        m[5] = 1.0f;
        m[8] = std::sin(a);
        m[10] = std::cos(a);
        m[12] = float(b);
        m[13] = 0.5f * float(b);
        m[14] = -float(b);
        m[15] = 1.0f;
    }
    return bones;
}

// Keeps the vertex buffers it makes and deletes them itself; skins are left to the test that made
// them.
class GLES30SkinningTest : public GLES30DeviceTest
{
protected:
    void SetUp() override
    {
        GLES30DeviceTest::SetUp();
        // Direct, so the device hands out its real objects and GL runs on this thread; the casts
        // to the GLES30 types and ReadBack rely on that.
        CreateThroughClient(kGfxCreateDirect);
        // The device's own limits, for the tests that change them.
        m_DeviceGLESCaps = GetGLESCaps();
    }
    void TearDown() override
    {
        // Buffers belong to the device, so they go before the base class deletes it.
        for (VBO* vbo : m_VBOs)
            m_Device->DeleteVBO(vbo);
        GLES30DeviceTest::TearDown();
    }

    // Marks stream 0 writable because the skin writes its results there. The buffer is recorded
    // for TearDown, so a test that deletes it must also take it off the list.
    VBOGLES30* MeshBuffer(const SkinFixtureMesh& mesh)
    {
        auto* vbo = static_cast<VBOGLES30*>(m_Device->CreateVBO());
        vbo->SetVertexStreamMode(0, kStreamModeWritable);
        vbo->UpdateVertexData(mesh.data);
        m_VBOs.push_back(vbo);
        return vbo;
    }

    // Describes the skin in full before sending the source data, which is laid out by that
    // description. A device without skinning gives null and a failed expectation, so callers
    // assert on the result before using it.
    GPUSkinningInfoGLES30* MakeSkin(const SkinFixtureMesh& mesh, VBOGLES30* vbo, int bonesPerVertex,
                                    uint32_t mask = kPos | kNormal | kTangent)
    {
        auto* skin = static_cast<GPUSkinningInfoGLES30*>(m_Device->CreateGPUSkinningInfo());
        EXPECT_NE(skin, nullptr);
        if (!skin)
            return nullptr;
        skin->SetVertexCount(mesh.vertexCount);
        skin->SetChannelMask(mask);
        skin->SetSourceStride(40);
        skin->SetBonesPerVertex(bonesPerVertex);
        skin->SetDestVBO(vbo);
        // The final true marks the data as changed; with false, a skin that already has its data
        // is expected to make no buffer call.
        m_Device->UpdateSkinSourceData(skin, &mesh.data, static_cast<const BoneInfluence*>(mesh.Influences(bonesPerVertex)),
                                       true);
        return skin;
    }

    // The mesh's current buffer: count vertices of stream 0, then stream 1.
    std::vector<float> ReadBack(VBOGLES30* vbo)
    {
        // With no buffer the result is empty, and the size check in ExpectSkinned then fails in
        // place of a read through null.
        const DataBufferGLES30* buffer = vbo->GetCurrentVertexBuffer();
        std::vector<float> out(buffer ? size_t(buffer->GetSize()) / 4 : 0);
        if (!buffer)
            return out;
        // The copy-read target is separate from the vertex bindings, so the read does not disturb
        // drawing state. Mapping without the unsynchronized flag waits for the GPU's writes.
        glBindBuffer(GL_COPY_READ_BUFFER, buffer->GetName());
        const void* mapped = glMapBufferRange(GL_COPY_READ_BUFFER, 0, buffer->GetSize(), GL_MAP_READ_BIT);
        EXPECT_NE(mapped, nullptr);
        if (mapped)
            std::memcpy(out.data(), mapped, out.size() * 4);
        glUnmapBuffer(GL_COPY_READ_BUFFER);
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return out;
    }

    void ExpectSkinned(const SkinFixtureMesh& mesh, VBOGLES30* vbo, int bonesPerVertex, const std::vector<float>& bones)
    {
        const std::vector<float> out = ReadBack(vbo);
        // Each vertex takes 12 floats over both streams: 10 in stream 0 and 2 in stream 1.
        ASSERT_GE(out.size(), size_t(mesh.vertexCount) * 12);
        int wrong = 0;
        // Limits the output of a broken skin. The count is tested between vertices, so a vertex
        // already begun is still reported in full.
        for (int v = 0; v < mesh.vertexCount && wrong < 5; ++v)
        {
            float expected[10];
            mesh.Expected(v, bonesPerVertex, bones, expected);
            // The shader and the processor round differently, so values are compared within a
            // tolerance and not for equality.
            for (int c = 0; c < 10; ++c)
                if (std::fabs(out[size_t(v) * 10 + size_t(c)] - expected[c]) > 1e-4f)
                {
                    ADD_FAILURE() << "vertex " << v << " component " << c << ": " << out[size_t(v) * 10 + size_t(c)]
                                  << " != " << expected[c];
                    ++wrong;
                }
            // The other stream rides along unchanged.
            EXPECT_EQ(out[size_t(mesh.vertexCount) * 10 + size_t(v) * 2], float(v));
        }
    }

    std::vector<VBO*> m_VBOs;
    GLESCapabilities m_DeviceGLESCaps;
};

// Swaps GL function pointers for counting wrappers while it lives, and each wrapper passes its
// call on. The state is static because only lambdas without captures convert to plain function
// pointers. Spies must not be nested: the inner one would save the outer's wrappers as the real
// functions, and they would then call themselves without end.
struct CallSpy
{
    // Data, sub-data, bind and generate calls share bufferCalls; mapping is counted apart in maps.
    static inline int textureImages = 0, textureSubImages = 0, maps = 0, draws = 0, bufferCalls = 0;
    static inline std::vector<GLuint> boundTextures;
    static inline PFNGLTEXIMAGE2DPROC realTexImage = nullptr;
    static inline PFNGLTEXSUBIMAGE2DPROC realTexSubImage = nullptr;
    static inline PFNGLMAPBUFFERRANGEPROC realMap = nullptr;
    static inline PFNGLDRAWARRAYSPROC realDraw = nullptr;
    static inline PFNGLBINDTEXTUREPROC realBindTexture = nullptr;
    static inline PFNGLBUFFERDATAPROC realBufferData = nullptr;
    static inline PFNGLBUFFERSUBDATAPROC realBufferSubData = nullptr;
    static inline PFNGLBINDBUFFERPROC realBindBuffer = nullptr;
    static inline PFNGLGENBUFFERSPROC realGenBuffers = nullptr;

    CallSpy()
    {
        // Cleared on construction, so each spy starts from zero whatever an earlier one counted.
        textureImages = textureSubImages = maps = draws = bufferCalls = 0;
        boundTextures.clear();
        realTexImage = glTexImage2D;
        realTexSubImage = glTexSubImage2D;
        realMap = glMapBufferRange;
        realDraw = glDrawArrays;
        realBindTexture = glBindTexture;
        realBufferData = glBufferData;
        realBufferSubData = glBufferSubData;
        realBindBuffer = glBindBuffer;
        realGenBuffers = glGenBuffers;
        glTexImage2D = [](GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h,
                          const void* i) {
            ++textureImages;
            realTexImage(a, b, c, d, e, f, g, h, i);
        };
        glTexSubImage2D = [](GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h,
                             const void* i) {
            ++textureSubImages;
            realTexSubImage(a, b, c, d, e, f, g, h, i);
        };
        glMapBufferRange = [](GLenum a, GLintptr b, GLsizeiptr c, GLbitfield d) {
            ++maps;
            return realMap(a, b, c, d);
        };
        glDrawArrays = [](GLenum a, GLint b, GLsizei c) {
            ++draws;
            realDraw(a, b, c);
        };
        glBindTexture = [](GLenum a, GLuint b) {
            // Unbinding passes 0 and is left out, so the last entry is the last real texture
            // bound.
            if (b)
                boundTextures.push_back(b);
            realBindTexture(a, b);
        };
        glBufferData = [](GLenum a, GLsizeiptr b, const void* c, GLenum d) {
            ++bufferCalls;
            realBufferData(a, b, c, d);
        };
        glBufferSubData = [](GLenum a, GLintptr b, GLsizeiptr c, const void* d) {
            ++bufferCalls;
            realBufferSubData(a, b, c, d);
        };
        glBindBuffer = [](GLenum a, GLuint b) {
            ++bufferCalls;
            realBindBuffer(a, b);
        };
        glGenBuffers = [](GLsizei a, GLuint* b) {
            ++bufferCalls;
            realGenBuffers(a, b);
        };
    }
    ~CallSpy()
    {
        glTexImage2D = realTexImage;
        glTexSubImage2D = realTexSubImage;
        glMapBufferRange = realMap;
        glDrawArrays = realDraw;
        glBindTexture = realBindTexture;
        glBufferData = realBufferData;
        glBufferSubData = realBufferSubData;
        glBindBuffer = realBindBuffer;
        glGenBuffers = realGenBuffers;
    }
};
} // namespace

TEST(GLES30SkinningLayout, RecordsHoldTheWholeWordsOfAVertexThenItsInfluences)
{
    struct Case
    {
        int sourceStride, bonesPerVertex, recordStride;
    };
    // One bone adds a 4-byte index, two add 16 bytes and four add 32. A stride of 14 counts as 12,
    // its whole words, giving 12 + 4 = 16. Three bones take the room of four, giving 24 + 32 = 56.
    const Case cases[] = {{12, 1, 16}, {24, 2, 40}, {40, 4, 72}, {14, 1, 16}, {24, 3, 56}};
    for (const Case& c : cases)
        EXPECT_EQ(GPUSkinningInfoGLES30::RecordStride(c.sourceStride, c.bonesPerVertex), c.recordStride)
            << c.sourceStride << " " << c.bonesPerVertex;
}

TEST_F(GLES30SkinningTest, SkinnedVerticesEqualTheProcessorsBlendInEveryStorageAndBoneCount)
{
    // Without this capability the device makes no skin, and the cases below would have nothing to
    // run.
    ASSERT_TRUE(GetGLESCaps().hasTransformFeedbackSkinning);
    struct Case
    {
        const char* name;
        int maxVertexUniformComponents;  // 0: the device's
        bool uniformBufferBones;
        bool mapsDynamicBuffers;
        int kind;
    };
    // 64 components leave no room for an array: a block (mapped or uploaded), else a texture.
    const Case cases[] = {{"uniform array", 0, true, true, kBoneStorageUniformArray},
                          {"uniform block, mapped", 64, true, true, kBoneStorageUniformBlock},
                          {"uniform block, uploaded", 64, true, false, kBoneStorageUniformBlock},
                          {"texture", 64, false, true, kBoneStorageTexture}};
    SkinFixtureMesh mesh(300, 12);
    const std::vector<float> bones = PoseBones(12, 0.4f);
    for (const Case& c : cases)
        for (int bonesPerVertex : {1, 2, 4})
        {
            SCOPED_TRACE(std::string(c.name) + ", bones per vertex " + std::to_string(bonesPerVertex));
            // Each round starts from the device's own limits, so one case's edits do not leak into
            // the next. They are in place before the skin is made and its storage chosen.
            GetGLESCaps() = m_DeviceGLESCaps;
            if (c.maxVertexUniformComponents)
                GetGLESCaps().maxVertexUniformComponents = c.maxVertexUniformComponents;
            GetGLESCaps().usesUniformBufferBones = c.uniformBufferBones;
            GetGLESCaps().mapsDynamicBuffers = c.mapsDynamicBuffers;
            VBOGLES30* vbo = MeshBuffer(mesh);
            GPUSkinningInfoGLES30* skin = MakeSkin(mesh, vbo, bonesPerVertex);
            ASSERT_NE(skin, nullptr);
            int maps = 0;
            {
                // The spy covers the pose upload alone, since ReadBack also maps a buffer and
                // would add to the count.
                CallSpy spy;
                m_Device->UpdateSkinBonePoses(skin, 12, bones.data());
                maps = CallSpy::maps;
            }
            ASSERT_NE(skin->GetBoneStorage(), nullptr);
            EXPECT_EQ(skin->GetBoneStorage()->GetKind(), c.kind);
            if (c.kind == kBoneStorageUniformBlock)
            {
                EXPECT_EQ(maps, c.mapsDynamicBuffers ? 1 : 0);
            }
            // Capacity grows in steps of eight, so 12 bones get room for 16.
            EXPECT_EQ(skin->GetBoneCapacity(), 16);
            // True runs the pass now; false would leave it in the queue.
            m_Device->SkinOnGPU(skin, true);
            EXPECT_FALSE(skin->HasFailed());
            ExpectSkinned(mesh, vbo, bonesPerVertex, bones);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            m_Device->DeleteGPUSkinningInfo(skin);
        }
}

TEST_F(GLES30SkinningTest, BoneCountsShareAProgramPerEightAndNineRebuildsTheVertexArray)
{
    SkinFixtureMesh mesh(40, 16);
    VBOGLES30* vbo = MeshBuffer(mesh);
    GPUSkinningInfoGLES30* skin = MakeSkin(mesh, vbo, 2);
    ASSERT_NE(skin, nullptr);
    const TransformFeedbackProgram* program = nullptr;
    // Only poses are uploaded in this loop and nothing is skinned, so it does not matter that the
    // mesh names bones beyond the count.
    for (int count = 1; count <= 8; ++count)
    {
        const std::vector<float> bones = PoseBones(count, 0.1f * float(count));
        m_Device->UpdateSkinBonePoses(skin, count, bones.data());
        EXPECT_EQ(skin->GetBoneCapacity(), 8) << count;
        if (!program)
            program = skin->GetProgram();
        EXPECT_EQ(skin->GetProgram(), program) << count;
    }
    ASSERT_NE(program, nullptr);
    const size_t programs = GetTransformFeedbackProgramCount();
    const std::vector<float> nine = PoseBones(9, 0.2f);
    // Nine bones no longer fit in 8, so the capacity becomes 16 and another program is needed. The
    // program count rises by exactly one, which shows that the first stays cached.
    m_Device->UpdateSkinBonePoses(skin, 9, nine.data());
    EXPECT_EQ(skin->GetBoneCapacity(), 16);
    EXPECT_NE(skin->GetProgram(), program);
    EXPECT_NE(skin->GetVertexArray(), 0u);
    EXPECT_EQ(GetTransformFeedbackProgramCount(), programs + 1);
    // Influences name bones up to 15; the nine written are the ones the mesh uses below 9.
    SkinFixtureMesh small(40, 9);
    m_Device->UpdateSkinSourceData(skin, &small.data, static_cast<const BoneInfluence*>(small.Influences(2)), true);
    m_Device->SkinOnGPU(skin, true);
    // Vertex positions do not depend on the bone count, so the destination buffer filled from the
    // first mesh also suits this one.
    ExpectSkinned(small, vbo, 2, nine);
    m_Device->DeleteGPUSkinningInfo(skin);
}

TEST_F(GLES30SkinningTest, TheQueueRunsASkinOnceAndForgetsOneDestroyedWhileQueued)
{
    SkinFixtureMesh mesh(30, 4);
    const std::vector<float> bones = PoseBones(4, 0.7f);
    VBOGLES30* first = MeshBuffer(mesh);
    VBOGLES30* second = MeshBuffer(mesh);
    GPUSkinningInfoGLES30* kept = MakeSkin(mesh, first, 4);
    GPUSkinningInfoGLES30* dropped = MakeSkin(mesh, second, 4);
    ASSERT_TRUE(kept && dropped);
    m_Device->UpdateSkinBonePoses(kept, 4, bones.data());
    m_Device->UpdateSkinBonePoses(dropped, 4, bones.data());
    m_Device->SkinOnGPU(kept, false);
    // Queued twice on purpose: with the other skin the count must be 2, not 3.
    m_Device->SkinOnGPU(kept, false);
    m_Device->SkinOnGPU(dropped, false);
    EXPECT_EQ(GetQueuedSkinningPassCount(), 2u);
    // Deleting a skin has to take its pass out of the queue, or the flush below would run a skin
    // that is gone.
    m_Device->DeleteGPUSkinningInfo(dropped);
    EXPECT_EQ(GetQueuedSkinningPassCount(), 1u);
    {
        CallSpy spy;
        // A null skin adds nothing and true runs what is queued. The single draw shows that the
        // skin queued twice ran once.
        m_Device->SkinOnGPU(nullptr, true);
        EXPECT_EQ(CallSpy::draws, 1);
    }
    EXPECT_EQ(GetQueuedSkinningPassCount(), 0u);
    ExpectSkinned(mesh, first, 4, bones);
    m_Device->DeleteGPUSkinningInfo(kept);
}

TEST_F(GLES30SkinningTest, UnchangedSourceDataMakesNoGLCallAndTextureBonesCycleThroughThree)
{
    SkinFixtureMesh mesh(20, 4);
    VBOGLES30* vbo = MeshBuffer(mesh);
    // With too few uniform components for an array and uniform blocks turned off, a texture is the
    // storage left. Set before the skin is made.
    GetGLESCaps().maxVertexUniformComponents = 64;
    GetGLESCaps().usesUniformBufferBones = false;
    GPUSkinningInfoGLES30* skin = MakeSkin(mesh, vbo, 4);
    ASSERT_NE(skin, nullptr);
    {
        CallSpy spy;
        // The false says nothing changed, so even a bind would count as a failure.
        m_Device->UpdateSkinSourceData(skin, &mesh.data, static_cast<const BoneInfluence*>(mesh.Influences(4)), false);
        EXPECT_EQ(CallSpy::bufferCalls, 0);
    }

    const std::vector<float> bones = PoseBones(4, 0.0f);
    m_Device->UpdateSkinBonePoses(skin, 4, bones.data());
    auto* storage = static_cast<TextureBoneStorage*>(skin->GetBoneStorage());
    // Stops the test here if the storage is of another kind, before the cast pointer is used as a
    // texture storage.
    ASSERT_EQ(storage->GetKind(), kBoneStorageTexture);
    std::vector<GLuint> used;
    int images = 0, subImages = 0;
    // Pass 0 draws with the pose uploaded above; each later pass uploads its own first. Three
    // textures take turns, so pass 3 comes back to the first.
    for (int pass = 0; pass < 4; ++pass)
    {
        // A new spy for each pass, so the counts and the list of bound textures cover that pass
        // alone.
        CallSpy spy;
        if (pass > 0)
        {
            // The fourth asks for more rows than the first texture holds.
            const int count = pass == 3 ? 12 : 4;
            const std::vector<float> more = PoseBones(count, 0.1f * float(pass));
            m_Device->UpdateSkinBonePoses(skin, count, more.data());
        }
        m_Device->SkinOnGPU(skin, true);
        // The last texture bound is taken as the one the draw read its bones from; 0 records that
        // none was bound.
        used.push_back(CallSpy::boundTextures.empty() ? 0 : CallSpy::boundTextures.back());
        images += CallSpy::textureImages;
        subImages += CallSpy::textureSubImages;
        if (pass == 3)
        {
            EXPECT_EQ(CallSpy::textureImages, 1);
        }
    }
    EXPECT_EQ(used[0], storage->GetTexture(0));
    EXPECT_EQ(used[1], storage->GetTexture(1));
    EXPECT_EQ(used[2], storage->GetTexture(2));
    EXPECT_EQ(used[3], storage->GetTexture(0));
    // The 12 bones of the last pass round up to 16 rows, more than the first pose had needed, so
    // this texture had to be specified again.
    EXPECT_EQ(storage->GetAllocatedRows(0), 16);
    // Passes 1 and 2 specify their textures; the first was before the loop.
    EXPECT_EQ(images, 3);
    EXPECT_EQ(subImages, 0);
    {
        // The second texture holds the rows of four bones already: written in place.
        CallSpy spy;
        m_Device->UpdateSkinBonePoses(skin, 4, bones.data());
        EXPECT_EQ(CallSpy::textureImages, 0);
        EXPECT_EQ(CallSpy::textureSubImages, 1);
        m_Device->SkinOnGPU(skin, true);
    }
    // The index names the texture to be written next: the upload just above went to texture 1, so
    // it now stands at 2.
    EXPECT_EQ(storage->GetRingIndex(), 2);
    m_Device->DeleteGPUSkinningInfo(skin);
}

TEST_F(GLES30SkinningTest, ASkinItCannotRunIsGivenUpOnceAndNeverQueued)
{
    SkinFixtureMesh mesh(10, 2);
    VBOGLES30* vbo = MeshBuffer(mesh);
    // A colour channel is no channel the programs skin.
    GPUSkinningInfoGLES30* skin = MakeSkin(mesh, vbo, 2, kPos | kNormal | (1u << kShaderChannelColor));
    ASSERT_NE(skin, nullptr);
    const std::vector<float> bones = PoseBones(2, 0.0f);
    m_Device->UpdateSkinBonePoses(skin, 2, bones.data());
    // The failure shows once the poses are uploaded, before any attempt to draw.
    EXPECT_TRUE(skin->HasFailed());
    EXPECT_EQ(skin->GetVertexArray(), 0u);
    m_Device->SkinOnGPU(skin, false);
    EXPECT_EQ(GetQueuedSkinningPassCount(), 0u);
    // The upload and the request to skin both met the failed skin, yet a single error is logged.
    EXPECT_EQ(CountLogEntries(LogType_Error, "cannot be skinned on the GPU"), 1);
    m_Device->DeleteGPUSkinningInfo(skin);

    // Without the capability there is no skin at all.
    GetGLESCaps().hasTransformFeedbackSkinning = false;
    EXPECT_EQ(m_Device->CreateGPUSkinningInfo(), nullptr);
}

TEST_F(GLES30SkinningTest, TheThreadedClientCarriesTheDescriptionAndDestinationToTheWorker)
{
    // This device is direct; a threaded one of its own drives the same calls through the worker.
    for (VBO* vbo : m_VBOs)
        m_Device->DeleteVBO(vbo);
    // The list is emptied and the pointer cleared below, so TearDown cannot delete the direct
    // device or its buffers a second time.
    m_VBOs.clear();
    SetGfxDevice(nullptr);
    ZARVO_DELETE(m_Device, kMemGfxDevice);
    m_Device = nullptr;
    CreateThroughClient(kGfxCreateThreaded);
    auto* client = static_cast<GfxDeviceClient*>(m_Device);
    ASSERT_TRUE(client->IsThreaded());

    SkinFixtureMesh mesh(50, 6);
    const std::vector<float> bones = PoseBones(6, 1.1f);
    // The threaded client returns a wrapper and not a VBOGLES30, so the MeshBuffer and MakeSkin
    // helpers with their casts cannot be used here.
    VBO* vbo = m_Device->CreateVBO();
    vbo->SetVertexStreamMode(0, kStreamModeWritable);
    vbo->UpdateVertexData(mesh.data);
    m_VBOs.push_back(vbo);
    GPUSkinningInfo* skin = m_Device->CreateGPUSkinningInfo();
    ASSERT_NE(skin, nullptr);
    skin->SetVertexCount(mesh.vertexCount);
    skin->SetChannelMask(kPos | kNormal | kTangent);
    skin->SetSourceStride(40);
    skin->SetBonesPerVertex(2);
    skin->SetDestVBO(vbo);
    m_Device->UpdateSkinSourceData(skin, &mesh.data, static_cast<const BoneInfluence*>(mesh.Influences(2)), true);
    m_Device->UpdateSkinBonePoses(skin, 6, bones.data());
    m_Device->SkinOnGPU(skin, true);
    m_Device->FinishRendering();
    // Read after FinishRendering, since the pass runs on the worker and its outcome is not known
    // before.
    EXPECT_FALSE(skin->HasFailed());
    // ReadBack calls GL on this thread, so the context is taken from the worker for the comparison
    // and handed back before the device is used again.
    client->AcquireThreadOwnership();
    // The wrapper holds no GL buffer of its own to read, so the comparison goes to the real one
    // behind it.
    ExpectSkinned(mesh, static_cast<VBOGLES30*>(static_cast<ThreadedVBO*>(vbo)->GetRealVBO()), 2, bones);
    client->ReleaseThreadOwnership();
    m_Device->DeleteGPUSkinningInfo(skin);
}

TEST_F(GLES30SkinningTest, AfterALostContextASkinRefillsItsBuffersAndSkinsAgain)
{
    CountingResources reloads;
    GfxResourceServices::Install(&reloads);
    SkinFixtureMesh mesh(60, 4);
    VBOGLES30* vbo = MeshBuffer(mesh);
    GPUSkinningInfoGLES30* skin = MakeSkin(mesh, vbo, 2);
    ASSERT_NE(skin, nullptr);
    const std::vector<float> bones = PoseBones(4, 0.3f);
    m_Device->UpdateSkinBonePoses(skin, 4, bones.data());
    // Left in the queue on purpose, so the context is lost with a pass still waiting.
    m_Device->SkinOnGPU(skin, false);

    LoseEGLContextForTesting();
    m_Device->PresentFrame();
    {
        ConsoleCapture console;
        ASSERT_TRUE(m_Device->HandleInvalidState());
    }
    // The queued pass and every GL name went with the old context.
    EXPECT_EQ(GetQueuedSkinningPassCount(), 0u);
    // A zero name marks the buffer as needing to be made again; the old number would mean nothing
    // in the new context.
    EXPECT_EQ(skin->GetSourceBuffer(), 0u);
    EXPECT_EQ(skin->GetVertexArray(), 0u);

    // A different phase from the first pose, so results of the earlier one could not pass for
    // these.
    const std::vector<float> later = PoseBones(4, 0.9f);
    // The test sends neither the mesh nor the source data again, so the skin and the vertex buffer
    // have to be refilled without its help.
    m_Device->UpdateSkinBonePoses(skin, 4, later.data());
    m_Device->SkinOnGPU(skin, true);
    EXPECT_FALSE(skin->HasFailed());
    ExpectSkinned(mesh, vbo, 2, later);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    m_Device->DeleteGPUSkinningInfo(skin);
    // The counter is a local, so it is uninstalled before it goes out of scope.
    GfxResourceServices::Install(nullptr);
}
