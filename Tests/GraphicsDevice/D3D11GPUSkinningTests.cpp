// GPU skinning on the Direct3D 11 device over the runtime model: the
// compiled-in skinning shaders, the bone, source and skin buffers, and the
// stream-output draw into the renderer's vertex buffer with the pipeline
// state of a batch saved once and restored after its last mesh.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GPUSkinning.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SkinningShaders.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11VBO.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Tests/GraphicsDevice/D3D11ModelCalls.h"
#include "Tests/GraphicsDevice/D3D11ModelDeviceTest.h"
#include "Tests/GraphicsDevice/GfxDeviceCommandLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kPositionNormal = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal);

// A vertex's bone influences as the mesh keeps them: four weights, four indices.
struct SkinWords
{
    float weight[4];
    int32_t bone[4];
};

// Four vertices of position and normal (24 bytes each) in stream 0.
struct SkinnedQuad
{
    float vertices[4][6] = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}};
    SkinWords skin[4];
    const BoneInfluence* Skin() const { return reinterpret_cast<const BoneInfluence*>(skin); }
    VertexBufferData Data()
    {
        VertexBufferData data;
        data.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        data.channels[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
        data.streams[0].channelMask = kPositionNormal;
        data.streams[0].stride = 24;
        data.buffer = reinterpret_cast<uint8_t*>(vertices);
        data.bufferSize = sizeof(vertices);
        data.vertexCount = 4;
        return data;
    }
};

class D3D11GPUSkinningTest : public D3D11ModelDeviceTest
{
protected:
    void ReleaseDeviceObjects() override
    {
        for (GPUSkinningInfo* info : m_Infos)
            m_Device->DeleteGPUSkinningInfo(info);
        for (VBO* vbo : m_VBOs)
            m_Device->DeleteVBO(vbo);
    }

    // What the renderer does for a mesh skinned on the GPU: a stream-output
    // vertex buffer, the info's shape, the source data and the poses.
    GPUSkinningInfoD3D11* Prepare(SkinnedQuad& quad, int bones, int bonesPerVertex = 4)
    {
        VBO* vbo = m_Device->CreateVBO();
        m_VBOs.push_back(vbo);
        vbo->UseAsStreamOutput();
        vbo->UpdateVertexData(quad.Data());
        auto* info = static_cast<GPUSkinningInfoD3D11*>(m_Device->CreateGPUSkinningInfo());
        if (!info)
            return nullptr;
        m_Infos.push_back(info);
        info->SetVertexCount(4);
        info->SetChannelMask(kPositionNormal);
        info->SetSourceStride(24);
        info->SetBonesPerVertex(bonesPerVertex);
        info->SetDestVBO(vbo);
        for (SkinWords& influence : quad.skin)
            influence = {{1, 0, 0, 0}, {bones - 1, 0, 0, 0}};
        const VertexBufferData data = quad.Data();
        m_Device->UpdateSkinSourceData(info, &data, quad.Skin(), true);
        std::vector<float> poses(size_t(bones) * 16, 0.0f);
        for (int b = 0; b < bones; ++b)
            for (int i = 0; i < 4; ++i)
                poses[size_t(b) * 16 + size_t(i) * 5] = 1.0f;
        m_Device->UpdateSkinBonePoses(info, bones, poses.data());
        return info;
    }

    std::vector<GPUSkinningInfo*> m_Infos;
    std::vector<VBO*> m_VBOs;
};
} // namespace

// The build's containers are the writer's, and the runtime takes each at
// feature level 10.0 as a vertex shader and as the stream-output stage.
TEST(D3D11SkinningShaders, EveryContainerIsTheWritersAndPassesTheReader)
{
    for (int i = 0; i < kSkinningShaderCountD3D11; ++i)
    {
        size_t size = 0;
        const uint8_t* bytes = GetSkinningShaderBytecodeD3D11(i, &size);
        ASSERT_NE(bytes, nullptr) << i;
        const std::vector<uint8_t> written = WriteSkinningShaderD3D11(i);
        ASSERT_EQ(std::vector<uint8_t>(bytes, bytes + size), written) << i;
        D3D11ShaderListing listing;
        EXPECT_EQ(D3D11ReadShader(bytes, size, kD3D11ProgramVertex, D3D_FEATURE_LEVEL_10_0, listing), "") << i;
        const int set = i / 15, bones = i % 3;
        EXPECT_EQ(listing.inputs.size(), size_t(1 + (set == 1 || set == 2) + (set >= 2) + (bones > 0) + 1)) << i;
        EXPECT_EQ(listing.outputs.size(), size_t(1 + (set == 1 || set == 2) + (set >= 2))) << i;
    }
    size_t size = 1;
    EXPECT_EQ(GetSkinningShaderBytecodeD3D11(60, &size), nullptr);
    EXPECT_EQ(size, 0u);

    // The index: (channel set x 5 + size index) x 3 + bone-count index.
    EXPECT_EQ(GetSkinningShaderIndexD3D11(35, 2, 4), (2 * 5 + 4) * 3 + 1);
    EXPECT_EQ(GetSkinningShaderIndexD3D11(33, 1, 0), 3 * 5 * 3);
    EXPECT_EQ(GetSkinningShaderIndexD3D11(1 | 4, 4, 0), -1);  // position and colour
    EXPECT_EQ(GetSkinningShaderIndexD3D11(3, 3, 0), -1);
    EXPECT_EQ(GetSkinningShaderIndexD3D11(3, 4, 5), -1);
}

TEST_F(D3D11GPUSkinningTest, AMeshIsSkinnedByStreamOutputIntoTheRenderersBuffer)
{
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    SkinnedQuad quad;
    GPUSkinningInfoD3D11* info = Prepare(quad, 40);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->boneCapacity, 64);
    EXPECT_EQ(GetBoneBufferSizeIndexD3D11(info->boneCapacity), 1);
    EXPECT_EQ(D3D11ModelTextureBytes(info->boneBuffer).size(), 64u * 48u);
    EXPECT_EQ(D3D11ModelTextureBytes(info->skinBuffer).size(), 4u * 32u);

    const size_t start = D3D11ModelCalls().size();
    m_Device->SkinOnGPU(info, true);
    const std::vector<std::string> calls = D3D11ModelCallsSince(start);
    const std::string target = "\"" + D3D11ModelDebugName(static_cast<VBOD3D11*>(m_VBOs[0])->GetVertexBuffer(0)) + "\"";
    EXPECT_EQ(D3D11ModelStreamOutputDraws(), std::vector<std::string>{target + " 4 x 24"});
    EXPECT_EQ(CountModelCalls(calls, "SOSetTargets(1, " + target + ")"), 1);
    EXPECT_EQ(CountModelCalls(calls, "IASetPrimitiveTopology(1)"), 1);
    EXPECT_EQ(CountModelCalls(calls, "Draw(4, 0)"), 1);
    // Shaders, layouts and the depth state stay until the device goes; the
    // stream-output target is unbound after the draw.
    EXPECT_EQ(CountModelCalls(std::vector<std::string>{calls.back()}, "SOSetTargets(1)"), 1) << calls.back();
}

TEST_F(D3D11GPUSkinningTest, ABatchRestoresThePipelineOnceAfterItsLastMesh)
{
    StartDevice(D3D_FEATURE_LEVEL_10_0);
    SkinnedQuad quads[3];
    GPUSkinningInfoD3D11* infos[3];
    for (int i = 0; i < 3; ++i)
    {
        infos[i] = Prepare(quads[i], 20);
        ASSERT_NE(infos[i], nullptr);
    }
    const size_t start = D3D11ModelCalls().size();
    for (int i = 0; i < 3; ++i)
        m_Device->SkinOnGPU(infos[i], i == 2);
    const std::vector<std::string> calls = D3D11ModelCallsSince(start);
    EXPECT_EQ(D3D11ModelStreamOutputDraws().size(), 3u);
    EXPECT_EQ(CountModelCalls(calls, "VSGetShader("), 1);
    EXPECT_EQ(CountModelCalls(calls, "IAGetPrimitiveTopology("), 1);
    // One shader for the three: set once, then the saved one (none) once;
    // no topology had been set, so none is restored.
    EXPECT_EQ(CountModelCalls(calls, "VSSetShader("), 2);
    EXPECT_EQ(CountModelCalls(calls, "VSSetShader(null)"), 1);
    EXPECT_EQ(CountModelCalls(calls, "IASetPrimitiveTopology("), 3);
}

TEST_F(D3D11GPUSkinningTest, UnchangedSourceDataIsNotUploadedAgain)
{
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    SkinnedQuad quad;
    GPUSkinningInfoD3D11* info = Prepare(quad, 8, 2);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(D3D11ModelTextureBytes(info->skinBuffer).size(), 4u * 16u);
    const VertexBufferData data = quad.Data();
    size_t start = D3D11ModelCalls().size();
    m_Device->UpdateSkinSourceData(info, &data, quad.Skin(), false);
    EXPECT_EQ(CountModelCalls(D3D11ModelCallsSince(start), "Map("), 0);
    start = D3D11ModelCalls().size();
    m_Device->UpdateSkinSourceData(info, &data, quad.Skin(), true);
    EXPECT_EQ(CountModelCalls(D3D11ModelCallsSince(start), " Map("), 2);
}

TEST_F(D3D11GPUSkinningTest, MeshesTheShadersCannotTakeStayOnTheProcessor)
{
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    SkinnedQuad quad;
    GPUSkinningInfoD3D11* info = Prepare(quad, 1100);
    ASSERT_NE(info, nullptr);
    EXPECT_LT(info->GetMaxBones(), 1100);
    EXPECT_EQ(info->boneBuffer, nullptr);
    EXPECT_FALSE(SkinOnGPUD3D11(*m_Device, *info, true));

    // Position and colour: no shader of the table.
    SkinnedQuad coloured;
    GPUSkinningInfoD3D11* other = Prepare(coloured, 8);
    other->SetChannelMask((1u << kShaderChannelVertex) | (1u << kShaderChannelColor));
    EXPECT_FALSE(SkinOnGPUD3D11(*m_Device, *other, true));
    EXPECT_EQ(D3D11ModelDraws(), 0);
}

TEST_F(D3D11GPUSkinningTest, BelowFeatureLevel10NothingIsSkinnedOnTheGPU)
{
    StartDevice(D3D_FEATURE_LEVEL_9_3, "-force-feature-level-9-3");
    ASSERT_NE(m_Device, nullptr);
    EXPECT_EQ(m_Device->CreateGPUSkinningInfo(), nullptr);
}
