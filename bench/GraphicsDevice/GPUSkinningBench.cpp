// A frame of GPU skinning on the OpenGL ES 3.0 device: 1,000 skins of 2,000
// vertices, 4 bones each and 4 influences a vertex (position, normal,
// tangent), each given its bone matrices and queued, the last flushing the
// batch, then glFinish so the GPU's work is on the clock. Its peer is a
// plain loop written directly in GL running the same program over the same
// source and destination buffers: the same bone rows sent with glUniform4fv
// and one transform-feedback draw each, under one rasterizer-discard
// section. Beside them, the processor's kernels skinning the same meshes.
// Headless on llvmpipe through EGL's surfaceless platform.

#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GPUSkinningGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"
#include "Runtime/GraphicsDevice/GLES/TransformFeedbackSkinningGLES30.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES30.h"
#include "Runtime/GraphicsDevice/SkinMeshInfo.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/GraphicsDevice/GLESBenchWindow.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace gles;

namespace
{
constexpr int kSkins = 1000;
constexpr int kVertices = 2000;
constexpr int kBones = 4;
// 12 + 12 + 16 bytes. The channel offsets 0, 12 and 24 used below depend on this packing.
constexpr int kStride = 40;  // position, normal, tangent
// Describes stream 0 and also the channels given to each skin, so a change of vertex layout has to
// be made here, in kStride and in the offsets together.
constexpr uint32_t kMask = 1u | 2u | 32u;

// Holds the meshes, skins and source data shared by the three benchmarks, so they work on equal
// input. The device stays null when no context could be made, and then no mesh or skin exists.
struct SkinBenchFixture
{
    // Declared before the device, so it is constructed first and destroyed last.
    GLESBenchWindow window{u"GPUSkinningBenchWindow", 16};
    std::unique_ptr<GfxDeviceGLES30> device;
    std::vector<uint8_t> vertices;
    std::vector<uint8_t> influences;  // 32 bytes a vertex: four weights, four indices
    // Its buffer member points into vertices, which must not be resized once that pointer is set.
    VertexBufferData data;
    std::vector<VBO*> meshes;
    std::vector<GPUSkinningInfoGLES30*> skins;
    // Scratch for one skin's pose, 16 floats a bone, overwritten by each call to Pose.
    std::vector<float> bones;
    std::vector<uint8_t> cpuOut;

    SkinBenchFixture()
    {
        device.reset(static_cast<GfxDeviceGLES30*>(CreateGfxDeviceGLES30()));
        if (!device || !HasEGLContext())
        {
            // A device without a context is dropped as well, so that Ready needs only the null
            // test.
            device.reset();
            return;
        }
        SetGfxDevice(device.get());

        vertices.resize(size_t(kVertices) * kStride);
        influences.resize(size_t(kVertices) * 32);
        for (int v = 0; v < kVertices; ++v)
        {
            float* f = reinterpret_cast<float*>(&vertices[size_t(v) * kStride]);
            const float a = float(v) * 0.01f;
            // The vertices wind around the y axis with the normal pointing outwards and the
            // tangent along the circle. Vertex 0 has position (1, 0, 0), normal (1, 0, 0) and
            // tangent (0, 0, 1) with w = 1.
            const float values[10] = {std::cos(a), float(v) * 0.001f, std::sin(a), std::cos(a), 0, std::sin(a),
                                      -std::sin(a), 0, std::cos(a), 1};
            std::memcpy(f, values, sizeof(values));
            const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
            // The four indices always differ, so no influence is repeated: vertex 5 uses bones 1,
            // 2, 3 and 0. The weights sum to 1, which keeps the blend of the bones affine.
            const int32_t indices[4] = {v % kBones, (v + 1) % kBones, (v + 2) % kBones, (v + 3) % kBones};
            // Weights fill bytes 0 to 15 of a record and indices bytes 16 to 31. The GPU source
            // data and the processor's compactSkin both read this layout.
            std::memcpy(&influences[size_t(v) * 32], weights, 16);
            std::memcpy(&influences[size_t(v) * 32 + 16], indices, 16);
        }
        data.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        data.channels[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
        data.channels[kShaderChannelTangent] = {0, 24, kChannelFormatFloat, 4};
        data.streams[0] = {kMask, 0, uint8_t(kStride)};
        data.buffer = vertices.data();
        data.bufferSize = vertices.size();
        data.vertexCount = kVertices;
        bones.assign(size_t(kBones) * 16, 0.0f);
        cpuOut.resize(vertices.size());

        for (int s = 0; s < kSkins; ++s)
        {
            // Each skin writes to a mesh of its own, while the source vertices and influences are
            // the same for them all.
            VBO* mesh = device->CreateVBO();
            mesh->SetVertexStreamMode(0, kStreamModeWritable);
            mesh->UpdateVertexData(data);
            meshes.push_back(mesh);
            auto* skin = static_cast<GPUSkinningInfoGLES30*>(device->CreateGPUSkinningInfo());
            skin->SetVertexCount(kVertices);
            skin->SetChannelMask(kMask);
            skin->SetSourceStride(kStride);
            skin->SetBonesPerVertex(4);
            skin->SetDestVBO(mesh);
            // Source data is handed over once, here. A timed frame supplies only bone matrices.
            device->UpdateSkinSourceData(skin, &data, reinterpret_cast<const BoneInfluence*>(influences.data()), true);
            skins.push_back(skin);
        }
    }
    bool Ready() const { return device != nullptr; }

    // The frame's pose of skin s: each bone turned about y and moved.
    const float* Pose(int frame, int skin)
    {
        // The returned pointer refers to the shared array, so it describes skin s only until the
        // next call.
        for (int b = 0; b < kBones; ++b)
        {
            float* m = &bones[size_t(b) * 16];
            // Frame 3, skin 7, bone 2 gives 0.01 * 10 + 0.2 * 2 = 0.5 radians. The angle changes
            // with the frame, so the matrices differ from one iteration to the next.
            const float a = 0.01f * float(frame + skin) + 0.2f * float(b);
            // Clears the 16 floats left from the previous pose, since only the nonzero elements
            // are written below.
            std::memset(m, 0, 64);
            m[0] = std::cos(a);
            m[2] = -std::sin(a);
            m[5] = 1;
            m[8] = std::sin(a);
            m[10] = std::cos(a);
            // Matrices are column-major, so elements 12 to 14 are the translation: bone b moves b
            // units along x.
            m[12] = float(b);
            m[15] = 1;
        }
        return bones.data();
    }

    // Skins go before the meshes they write to, and both before the device that deletes them; the
    // window closes last. The device is null afterwards, so a second call would not delete them
    // twice.
    void Release()
    {
        if (device)
        {
            for (GPUSkinningInfoGLES30* skin : skins)
                device->DeleteGPUSkinningInfo(skin);
            for (VBO* mesh : meshes)
                device->DeleteVBO(mesh);
            SetGfxDevice(nullptr);
        }
        device.reset();
        window.Close();
    }
};

// A pointer rather than a function-local static, so that main can tell whether a fixture was ever
// made without making one.
std::unique_ptr<SkinBenchFixture> s_SkinFixture;
SkinBenchFixture* GetSkinFixture()
{
    // A fixture that failed to get a context is kept, so later benchmarks get null at once instead
    // of trying again.
    if (!s_SkinFixture)
        s_SkinFixture = std::make_unique<SkinBenchFixture>();
    return s_SkinFixture->Ready() ? s_SkinFixture.get() : nullptr;
}

// Every skin's bones and pass, the last flushing the batch; done when the GPU is.
void DeviceSkinningFrame(SkinBenchFixture& fixture, int frame)
{
    for (int s = 0; s < kSkins; ++s)
    {
        fixture.device->UpdateSkinBonePoses(fixture.skins[size_t(s)], kBones, fixture.Pose(frame, s));
        fixture.device->SkinOnGPU(fixture.skins[size_t(s)], s == kSkins - 1);
    }
    glFinish();
    // Runs after glFinish has returned, when the GPU has no work left that uses this frame's
    // buffers.
    GetBufferManagerGLES30().AdvanceFrame();
}

void BM_DeviceSkinningFrame(benchmark::State& state)
{
    SkinBenchFixture* fixture = GetSkinFixture();
    if (!fixture)
        return state.SkipWithError("no OpenGL ES 3.0 context");
    int frame = 0;
    for (auto _ : state)
        DeviceSkinningFrame(*fixture, frame++);
    state.SetItemsProcessed(state.iterations() * kSkins);
}
BENCHMARK(BM_DeviceSkinningFrame)->Unit(benchmark::kMillisecond);

// The same program, source buffers and destination buffers, driven by hand.
void BM_PlainTransformFeedbackFrame(benchmark::State& state)
{
    SkinBenchFixture* fixture = GetSkinFixture();
    if (!fixture)
        return state.SkipWithError("no OpenGL ES 3.0 context");
    // One device frame makes every skin's program, vertex array and feedback object.
    DeviceSkinningFrame(*fixture, 0);
    // One program serves the whole loop because the skins share the same channel mask, stride and
    // bones per vertex.
    const TransformFeedbackProgram* program = fixture->skins[0]->GetProgram();
    std::vector<GLuint> targets(kSkins);
    for (int s = 0; s < kSkins; ++s)
        targets[size_t(s)] = static_cast<VBOGLES30*>(fixture->skins[size_t(s)]->GetDestVBO())->GetTransformFeedbackBuffer();
    GLuint feedback = 0;
    // The indexed buffer binding belongs to the bound feedback object, so using a separate one
    // leaves the bindings in the device's own objects untouched.
    glGenTransformFeedbacks(1, &feedback);
    const int capacity = fixture->skins[0]->GetBoneCapacity();
    // Sized for the program's full bone array, three rows of four floats a bone. Entries past
    // kBones stay zero but are still uploaded; the capacity has to be at least kBones for the
    // writes below to fit.
    std::vector<float> rows(size_t(capacity) * 12, 0.0f);
    int frame = 0;
    for (auto _ : state)
    {
        glEnable(GL_RASTERIZER_DISCARD);
        glUseProgram(program->program);
        glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, feedback);
        for (int s = 0; s < kSkins; ++s)
        {
            const float* m = fixture->Pose(frame, s);
            // Turns column-major matrices into rows and drops the constant fourth row. For bone 1,
            // row 0, column 3, rows[15] takes m[28], that bone's x translation of 1.
            for (int b = 0; b < kBones; ++b)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 4; ++c)
                        rows[size_t(b) * 12 + size_t(r) * 4 + size_t(c)] = m[b * 16 + c * 4 + r];
            // The count is in vec4s, not floats, hence three for each bone of capacity.
            glUniform4fv(program->bonesLocation, capacity * 3, rows.data());
            // The target has to be bound before glBeginTransformFeedback, as GL rejects a change
            // of this binding while feedback is active.
            glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, targets[size_t(s)]);
            glBindVertexArray(fixture->skins[size_t(s)]->GetVertexArray());
            glBeginTransformFeedback(GL_POINTS);
            // Points write each vertex exactly once and in order, so the output lines up with the
            // source vertices. The mode must match the one given to glBeginTransformFeedback.
            glDrawArrays(GL_POINTS, 0, kVertices);
            glEndTransformFeedback();
        }
        glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
        glDisable(GL_RASTERIZER_DISCARD);
        glBindVertexArray(0);
        glFinish();
        ++frame;
    }
    glDeleteTransformFeedbacks(1, &feedback);
    // The loop changed the program, vertex array and feedback bindings directly, so the device
    // must not go on relying on its record of them.
    fixture->device->InvalidateState();
    state.SetItemsProcessed(state.iterations() * kSkins);
}
BENCHMARK(BM_PlainTransformFeedbackFrame)->Unit(benchmark::kMillisecond);

// The processor's kernels on the same meshes and poses, one thread, into one scratch buffer.
void BM_ProcessorSkinningFrame(benchmark::State& state)
{
    SkinBenchFixture* fixture = GetSkinFixture();
    if (!fixture)
        return state.SkipWithError("no OpenGL ES 3.0 context");
    int frame = 0;
    for (auto _ : state)
    {
        for (int s = 0; s < kSkins; ++s)
        {
            // A new info is filled for each skin, so its setup and Allocate are part of the
            // measured time. The counts are set before Allocate, and cachedPose is written only
            // after it.
            SkinMeshInfo info;
            info.boneCount = kBones;
            info.vertexCount = kVertices;
            info.Allocate();
            // 64 bytes is one 4 x 4 float matrix, so a skin copies 256 bytes. The matrices go in
            // as Pose lays them out, without the transposing the plain GL loop does.
            std::memcpy(static_cast<void*>(info.cachedPose), fixture->Pose(frame, s), size_t(kBones) * 64);
            info.bonesPerVertex = 4;
            info.compactSkin = fixture->influences.data();
            info.inVertices = fixture->vertices.data();
            // Each skin overwrites the previous one's output, so only the last result of a frame
            // remains.
            info.outVertices = fixture->cpuOut.data();
            info.inStride = info.outStride = kStride;
            info.normalOffset = 12;
            info.tangentOffset = 24;
            info.skinNormals = info.skinTangents = true;
            SkinMeshJob(&info);
        }
        benchmark::DoNotOptimize(fixture->cpuOut.data());
        ++frame;
    }
    state.SetItemsProcessed(state.iterations() * kSkins);
}
BENCHMARK(BM_ProcessorSkinningFrame)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_DeviceSkinningFrame", "BM_PlainTransformFeedbackFrame", "a plain transform-feedback loop"},
         {"BM_ProcessorSkinningFrame", "BM_PlainTransformFeedbackFrame", "a plain transform-feedback loop"}},
        true);
    // Null when no benchmark asked for the fixture, for example when a filter left them all out.
    // Releasing here tears down the GL objects before static destruction.
    if (s_SkinFixture)
        s_SkinFixture->Release();
    return result;
}
