// Blend shapes added to a copy of the vertices, and the bone kernels of both
// sets against a plain transform of the same vertices.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Skinning/BlendShapes.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Position, normal, tangent: 40 bytes.
struct Vertex
{
    // The members follow each other without padding, which puts the normal at byte 12 and the
    // tangent at byte 24. DescribeStream and Pack rely on these offsets.
    float position[3];
    float normal[3];
    float tangent[4];
};

// One channel per entry of fullWeights lists, each frame moving vertex 1 by
// its own offset (frame f: position x + (f + 1), normal y + (f + 1) / 10).
BlendShapeData MakeBlendShapes(const std::vector<std::vector<float>>& channels, bool hasNormals = true)
{
    BlendShapeData data;
    // Runs on across the channels, so every frame has an offset of its own. With channels of two
    // frames and one frame, the second channel's frame is number 2 and moves x by 3.
    int frame = 0;
    for (size_t c = 0; c < channels.size(); ++c)
    {
        MeshBlendShapeChannel channel;
        channel.name.Assign(("shape" + std::to_string(c)).c_str(), kMemGeometry);
        // Deliberately not the hash of the name, so that a search by hash and a search by name can
        // give different answers.
        channel.nameHash = uint32_t(100 + c);
        channel.frameIndex = frame;
        channel.frameCount = int(channels[c].size());
        data.channels.push_back(channel);
        for (float full : channels[c])
        {
            BlendShapeVertex entry;
            entry.index = 1;
            // The offsets go to position x, normal y and tangent z, the components that are 0 in
            // TwoVertices. The result can then be read as the plain sum of what was added.
            entry.vertex = Vector3f(float(frame + 1), 0, 0);
            entry.normal = Vector3f(0, float(frame + 1) / 10.0f, 0);
            entry.tangent = Vector3f(0, 0, float(frame + 1));
            MeshBlendShape shape;
            shape.firstVertex = uint32_t(data.vertices.size());
            shape.vertexCount = 1;
            // The entry carries its normal and tangent offsets either way. Only the flags say
            // whether they count, so a result that moves them regardless shows up.
            shape.hasNormals = hasNormals;
            shape.hasTangents = hasNormals;
            data.vertices.push_back(entry);
            data.shapes.push_back(shape);
            data.fullWeights.push_back(full);
            ++frame;
        }
    }
    return data;
}

// Two equal vertices: vertex 1 is the one the shapes move, and vertex 0 shows that its neighbour
// is left alone. The tangent's w is -1, so a lost sign would be noticed.
std::vector<Vertex> TwoVertices()
{
    return {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0, -1}}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0, -1}}};
}

// Fills in the input side and the layout for the Vertex struct. The counts, the arrays from
// Allocate and the output pointer remain the caller's job.
void DescribeStream(SkinMeshInfo& info, const void* vertices, int count)
{
    info.inVertices = vertices;
    info.vertexCount = count;
    info.inStride = info.outStride = sizeof(Vertex);
    info.normalOffset = 12;
    info.tangentOffset = 24;
    info.skinNormals = info.skinTangents = true;
}
} // namespace

TEST(BlendShapes, ChannelWeightsApplyTheirFramesScaled)
{
    // Between two frames the weight is blended: 75 lies halfway from 50 to 100, so frames 0 and 1
    // count half each and x is 0.5 + 1 = 1.5. Below the first frame that frame is scaled alone, 30
    // / 50 = 0.6. With frames at 10, 20 and 40, a weight of 30 lies halfway between the last two,
    // giving 1 + 1.5 = 2.5.
    const struct
    {
        const char* what;
        std::vector<float> fullWeights;
        float weight;
        float x;  // of vertex 1: frame f adds f + 1 times its factor
    } cases[] = {
        {"half of one frame", {100}, 50, 0.5f},
        {"one frame clamped to all of it", {100}, 150, 1.0f},
        {"two frames halfway", {50, 100}, 75, 0.5f * 1 + 0.5f * 2},
        {"below the first frame", {50, 100}, 30, 0.6f},
        {"the threshold is zero", {100}, 0.0001f, 0.0f},
        {"beyond the last frame: the last fully", {50, 100}, 130, 2.0f},
        {"three frames, the second segment", {10, 20, 40}, 30, 0.5f * 2 + 0.5f * 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const BlendShapeData data = MakeBlendShapes({c.fullWeights});
        const std::vector<Vertex> source = TwoVertices();
        std::vector<Vertex> out(2);
        SkinMeshInfo info;
        DescribeStream(info, source.data(), 2);
        // The count has to be set before Allocate, which makes the weight array the next statement
        // writes to.
        info.blendshapeCount = 1;
        info.Allocate();
        info.blendshapeWeights[0] = c.weight;
        info.blendshapes = &data;
        ApplyBlendShapes(info, reinterpret_cast<uint8_t*>(out.data()));
        EXPECT_FLOAT_EQ(out[1].position[0], c.x);
        // The offset is added without normalising afterwards: at x = 2 the normal's y is 0.2,
        // where a unit normal would have about 0.196.
        EXPECT_FLOAT_EQ(out[1].normal[1], c.x / 10.0f);
        EXPECT_FLOAT_EQ(out[1].tangent[2], c.x);
        EXPECT_EQ(out[1].tangent[3], -1.0f) << "w is never touched";
        // The whole vertex is compared, which also shows that vertices without offsets are copied
        // to the output.
        EXPECT_EQ(std::memcmp(&out[0], &source[0], sizeof(Vertex)), 0) << "vertex 0 has no offsets";
    }
}

TEST(BlendShapes, AFrameWithoutNormalsMovesPositionsOnlyAndChannelsAreFoundByNameAndHash)
{
    const BlendShapeData data = MakeBlendShapes({{100}, {100}}, false);
    const std::vector<Vertex> source = TwoVertices();
    std::vector<Vertex> out(2);
    SkinMeshInfo info;
    DescribeStream(info, source.data(), 2);
    info.blendshapeCount = 2;
    info.Allocate();
    info.blendshapeWeights[0] = 100;
    info.blendshapeWeights[1] = 100;
    info.blendshapes = &data;
    ApplyBlendShapes(info, reinterpret_cast<uint8_t*>(out.data()));
    // Both channels are at full weight and their offsets add up: 1 from the first and 2 from the
    // second.
    EXPECT_FLOAT_EQ(out[1].position[0], 3.0f);
    EXPECT_EQ(out[1].normal[1], 0.0f);
    EXPECT_EQ(out[1].tangent[2], 0.0f);

    BlendShapeData shared = MakeBlendShapes({{100}, {100}, {100}});
    // Channels 1 and 2 now share a name, and the search by name is expected to return the first of
    // them.
    shared.channels[2].name.Assign("shape1", kMemGeometry);
    EXPECT_EQ(GetBlendShapeChannelIndex(shared, "shape1"), 1);
    // Upper and lower case are told apart, so this finds nothing.
    EXPECT_EQ(GetBlendShapeChannelIndex(shared, "Shape1"), -1);
    // The hash still belongs to channel 2, as renaming it above did not touch the hash.
    EXPECT_EQ(GetBlendShapeChannelIndexByHash(shared, 102), 2);
    EXPECT_EQ(GetBlendShapeChannelIndexByHash(shared, 7), -1);
    EXPECT_STREQ(GetBlendShapeChannelName(shared, 0), "shape0");
    // An index outside the channels, on either side, gives an empty string and not a null pointer,
    // so the result can be used as text without a check.
    EXPECT_STREQ(GetBlendShapeChannelName(shared, 3), "");
    EXPECT_STREQ(GetBlendShapeChannelName(shared, -1), "");
}

TEST(BlendShapes, DataThatWouldWritePastTheVerticesIsFound)
{
    std::string reason;
    EXPECT_TRUE(AreBlendShapesWithinMesh(MakeBlendShapes({{50, 100}}), 2, &reason)) << reason;
    BlendShapeData outside = MakeBlendShapes({{100}});
    // A mesh of two vertices has the indices 0 and 1, so 2 is the first one outside.
    outside.vertices[0].index = 2;
    EXPECT_FALSE(AreBlendShapesWithinMesh(outside, 2, &reason));
    EXPECT_EQ(reason, "blend shape vertex 0 moves vertex 2 of 2");
    BlendShapeData longFrame = MakeBlendShapes({{100}});
    // The frame claims two entries while the data holds a single one.
    longFrame.shapes[0].vertexCount = 2;
    EXPECT_FALSE(AreBlendShapesWithinMesh(longFrame, 2, &reason));
    EXPECT_EQ(reason, "blend shape frame 0 runs past the 1 blend shape vertices");
    BlendShapeData missingFrames = MakeBlendShapes({{100}});
    // The channel claims a second frame, but there is only one shape.
    missingFrames.channels[0].frameCount = 2;
    EXPECT_FALSE(AreBlendShapesWithinMesh(missingFrames, 2, &reason));

    // Applying such data anyway writes nothing outside the vertices.
    const std::vector<Vertex> source = TwoVertices();
    std::vector<Vertex> out(2);
    SkinMeshInfo info;
    DescribeStream(info, source.data(), 2);
    info.blendshapeCount = 1;
    info.Allocate();
    info.blendshapeWeights[0] = 100;
    info.blendshapes = &outside;
    ApplyBlendShapes(info, reinterpret_cast<uint8_t*>(out.data()));
    // The output equals the source: the entry for vertex 2 is dropped, while the copying of the
    // two real vertices goes on as usual.
    EXPECT_EQ(std::memcmp(out.data(), source.data(), sizeof(Vertex) * 2), 0);
}

namespace
{
Matrix4x4f BoneMatrix(int seed)
{
    // A rotation about a tilted axis, a scale and a translation, column-major.
    const double angle = 0.4 + 0.7 * seed, scale = 0.8 + 0.15 * seed;
    const double c = std::cos(angle), s = std::sin(angle);
    Matrix4x4f m;
    // The rows are perpendicular and of length 1 for any angle: in rows 1 and 2, for instance, the
    // products -0.48 and 0.6 * 0.8 cancel out.
    const double r[3][3] = {{c, -s, 0}, {s * 0.8, c * 0.8, 0.6}, {-s * 0.6, -c * 0.6, 0.8}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            m.Get(row, column) = float(r[row][column] * scale);
    // The translation depends on the bone, so that a wrong index shows in the positions: bone 2
    // moves by (2, -1, 2).
    m.Get(0, 3) = float(seed);
    m.Get(1, 3) = float(-0.5 * seed);
    m.Get(2, 3) = 2.0f;
    return m;
}

// The same transform in double precision.
void Reference(const Matrix4x4f* bones, const float* weights, const int* indices, int count, const Vertex& in,
               Vertex& out)
{
    // The weighted bone matrices are added up first and the vertex is transformed once by the sum.
    // The weights are not divided by their total.
    double m[16] = {};
    for (int k = 0; k < count; ++k)
        for (int e = 0; e < 16; ++e)
            m[e] += double(bones[indices[k]].m_Data[e]) * (count == 1 ? 1.0 : weights[k]);
    // Matrix elements are stored by columns, so a row steps by 4. With w = 1 the translation is
    // added for a point; with w = 0 it drops out for a direction.
    auto apply = [&](const float* v, double w, double* r) {
        for (int row = 0; row < 3; ++row)
            r[row] = m[row] * v[0] + m[row + 4] * v[1] + m[row + 8] * v[2] + m[row + 12] * w;
    };
    double p[3], n[3], t[3];
    apply(in.position, 1.0, p);
    apply(in.normal, 0.0, n);
    apply(in.tangent, 0.0, t);
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int i = 0; i < 3; ++i)
    {
        out.position[i] = float(p[i]);
        out.normal[i] = float(n[i] / nl);
        out.tangent[i] = float(t[i] / tl);
    }
    // The sign in w is handed through untouched and takes no part in the length.
    out.tangent[3] = in.tangent[3];
}

// Seven vertices, a count that divides by neither 2 nor 4. The normals and tangents are of unit
// length, up to rounding, as are the directions they are compared with.
const Vertex kVertices[] = {
    {{0, 0, 0}, {0, 0, 1}, {1, 0, 0, 1}},          {{1, 2, 3}, {0, 1, 0}, {0, 0, 1, -1}},
    {{-4, 0.5f, 2}, {0.6f, 0, 0.8f}, {0.8f, 0, -0.6f, 1}}, {{10, -3, 7}, {0.267f, 0.535f, 0.802f}, {0, 1, 0, -1}},
    {{0.1f, 0.2f, -0.3f}, {1, 0, 0}, {0, 0.6f, 0.8f, 1}},   {{-7, -7, -7}, {0, -1, 0}, {1, 0, 0, 1}},
    {{3, 0, -1}, {0, 0, -1}, {0, 1, 0, -1}},
};
constexpr int kVertexCount = int(sizeof(kVertices) / sizeof(kVertices[0]));

// The stream with only the channels the record skins, and its stride.
std::vector<uint8_t> Pack(bool normals, bool tangents, int& stride)
{
    // Tangents imply normals here: their offset of 24 leaves room for position and normal. The
    // callers ask for tangents only together with normals.
    stride = tangents ? 40 : normals ? 24 : 12;
    std::vector<uint8_t> bytes(size_t(stride) * kVertexCount);
    for (int v = 0; v < kVertexCount; ++v)
    {
        std::memcpy(&bytes[size_t(v * stride)], kVertices[v].position, 12);
        if (normals)
            std::memcpy(&bytes[size_t(v * stride) + 12], kVertices[v].normal, 12);
        if (tangents)
            std::memcpy(&bytes[size_t(v * stride) + 24], kVertices[v].tangent, 16);
    }
    return bytes;
}
} // namespace

TEST(SkinningKernels, EveryKernelOfBothSetsMatchesAPlainTransform)
{
    // Unit directions are compared to what each set's normalisation allows:
    // the vector kernels' reciprocal estimate is within 0.04 % (0.001), the
    // portable kernels' once-refined inverse square root within 0.18 % (0.002).
    std::vector<BoneInfluence> four(kVertexCount);
    std::vector<BoneInfluence2> two(kVertexCount);
    std::vector<int> one(kVertexCount);
    for (int v = 0; v < kVertexCount; ++v)
    {
        // Weights that do not sum to 1 scale the result; they are not renormalised.
        const float weights[4] = {0.5f, 0.3f, 0.1f, v % 2 ? 0.1f : 0.3f};
        for (int k = 0; k < 4; ++k)
        {
            four[size_t(v)].weight[k] = weights[k];
            // Four different bones out of five for each vertex, wrapping around at the end: vertex
            // 3 uses 3, 4, 0 and 1.
            four[size_t(v)].boneIndex[k] = (v + k) % 5;
        }
        // Weights of 0.75 and 0.25 add up to 1, but every third vertex gets 0.5 as its second
        // weight and so a total of 1.25.
        two[size_t(v)] = {{0.75f, v % 3 ? 0.25f : 0.5f}, {v % 5, (v + 2) % 5}};
        one[size_t(v)] = (v * 3) % 5;
    }
    for (const bool sse : {true, false})
        for (const int bones : {1, 2, 4})
            for (const int channels : {0, 1, 2})
            {
                SCOPED_TRACE(std::string(sse ? "SSE" : "generic") + " bones " + std::to_string(bones) + " channels " +
                             std::to_string(channels));
                const float kDirectionTolerance = sse ? 1e-3f : 2e-3f;
                // 0 stands for positions alone, 1 adds normals and 2 adds tangents to both.
                const bool normals = channels >= 1, tangents = channels == 2;
                int stride = 0;
                const std::vector<uint8_t> source = Pack(normals, tangents, stride);
                // Filled with a pattern, so that bytes a kernel forgot to write do not pass for
                // zeros.
                std::vector<uint8_t> destination(source.size(), 0xEE);
                SkinMeshInfo info;
                // Set before Allocate, which provides the bone matrices filled in below.
                info.boneCount = 5;
                info.Allocate();
                for (int b = 0; b < 5; ++b)
                    info.cachedPose[b] = BoneMatrix(b);
                info.bonesPerVertex = bones;
                // The pointer carries no type. bonesPerVertex alone tells the kernel how to read
                // it, so the two have to be changed together.
                info.compactSkin = bones == 4 ? static_cast<const void*>(four.data())
                                   : bones == 2 ? static_cast<const void*>(two.data())
                                                : static_cast<const void*>(one.data());
                info.inVertices = source.data();
                info.outVertices = destination.data();
                info.inStride = info.outStride = stride;
                // Both offsets are given even for streams without these channels; the two skin
                // flags decide whether they are used.
                info.normalOffset = 12;
                info.tangentOffset = 24;
                info.skinNormals = normals;
                info.skinTangents = tangents;
                info.vertexCount = kVertexCount;
                // The SSE set reports whether it could take the job, and every layout tried here
                // is one it must accept. The portable set returns nothing to check.
                if (sse)
                    ASSERT_TRUE(SkinVerticesSSE(info));
                else
                    SkinVerticesGeneric(info);
                for (int v = 0; v < kVertexCount; ++v)
                {
                    float weights[4];
                    int indices[4];
                    for (int k = 0; k < 4; ++k)
                    {
                        // The remainder keeps k inside the two-bone record. The entries this
                        // repeats do no harm, as Reference reads only as many as there are bones.
                        weights[k] = bones == 4 ? four[size_t(v)].weight[k] : bones == 2 ? two[size_t(v)].weight[k % 2] : 1.0f;
                        indices[k] = bones == 4 ? four[size_t(v)].boneIndex[k]
                                     : bones == 2 ? two[size_t(v)].boneIndex[k % 2]
                                                  : one[size_t(v)];
                    }
                    Vertex expected{};
                    Reference(info.cachedPose, weights, indices, bones, kVertices[v], expected);
                    Vertex got{};
                    // Copies just the bytes the stream has. Channels that are missing stay zero
                    // and are not compared.
                    std::memcpy(&got, &destination[size_t(v * stride)], size_t(stride));
                    for (int i = 0; i < 3; ++i)
                    {
                        // The tolerance grows with the size of the coordinate, since float
                        // rounding does too.
                        EXPECT_NEAR(got.position[i], expected.position[i], 1e-4f * (1 + std::fabs(expected.position[i])))
                            << v;
                        if (normals)
                        {
                            EXPECT_NEAR(got.normal[i], expected.normal[i], kDirectionTolerance) << v;
                        }
                        if (tangents)
                        {
                            EXPECT_NEAR(got.tangent[i], expected.tangent[i], kDirectionTolerance) << v;
                        }
                    }
                    if (tangents)
                    {
                        EXPECT_EQ(got.tangent[3], kVertices[v].tangent[3]) << v;
                    }
                }
            }
}

TEST(SkinningKernels, TheLastVertexIsSkinnedWithoutReadingPastTheBufferOrWritingOtherChannels)
{
    const long page = sysconf(_SC_PAGESIZE);
    void* pages = mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // The second page may not be touched at all, so reading even one byte beyond the first page
    // ends the test with a fault.
    ASSERT_EQ(mprotect(static_cast<uint8_t*>(pages) + page, size_t(page), PROT_NONE), 0);
    // Three positions ending against the protected page.
    float* positions = reinterpret_cast<float*>(static_cast<uint8_t*>(pages) + page - 36);
    const float source[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(positions, source, sizeof(source));
    SkinMeshInfo info;
    info.boneCount = 1;
    info.Allocate();
    // Nothing but the translation is set. The results below expect the rest of the matrix to act
    // as an identity, as Allocate left it.
    info.cachedPose[0].m_Data[12] = 5.0f;  // a translation along x
    const int bones[3] = {0, 0, 0};
    info.bonesPerVertex = 1;
    info.compactSkin = bones;
    info.inVertices = positions;
    info.outVertices = positions;  // in place, as the blend-shape copy is skinned
    info.inStride = info.outStride = 12;
    info.vertexCount = 3;
    ASSERT_TRUE(SkinVerticesSSE(info));
    // The third position (0, 0, 1) becomes (5, 0, 1), so the last vertex was really skinned and
    // not skipped to stay inside the page.
    EXPECT_EQ(positions[6], 5.0f);
    EXPECT_EQ(positions[8], 1.0f);
    munmap(pages, size_t(page) * 2);

    // A stream carrying a colour after the tangent (stride 44): the colour
    // bytes of every vertex, the last one too, keep what the destination held.
    constexpr int kStride = 44;
    // Input and output hold different colour bytes, 0x11 and 0x5A, so a kernel that copied or
    // overwrote the whole stride would give itself away.
    std::vector<uint8_t> in(kStride * 2, 0), out(kStride * 2, 0x5A);
    for (int v = 0; v < 2; ++v)
    {
        std::memcpy(&in[size_t(v * kStride)], &kVertices[v], sizeof(Vertex));
        std::memset(&in[size_t(v * kStride) + 40], 0x11, 4);
    }
    // The record is used again with its single bone, so the vertices still move by 5 along x. The
    // three bone indices from above are enough for two vertices.
    info.inVertices = in.data();
    info.outVertices = out.data();
    info.inStride = info.outStride = kStride;
    info.skinNormals = info.skinTangents = true;
    info.normalOffset = 12;
    info.tangentOffset = 24;
    info.vertexCount = 2;
    ASSERT_TRUE(SkinVerticesSSE(info));
    for (int v = 0; v < 2; ++v)
    {
        EXPECT_EQ(out[size_t(v * kStride) + 40], 0x5A) << v;
        float x;
        std::memcpy(&x, &out[size_t(v * kStride)], 4);
        EXPECT_EQ(x, kVertices[v].position[0] + 5.0f) << v;
    }
    // Normals elsewhere than byte 12 are left to the portable kernels, which follow the offsets.
    info.normalOffset = 16;
    EXPECT_FALSE(SkinVerticesSSE(info));
}

TEST(SkinningKernels, TheJobAppliesBlendShapesThenBonesOrCopies)
{
    const BlendShapeData data = MakeBlendShapes({{100}});
    const std::vector<Vertex> source = TwoVertices();
    const int bones[2] = {0, 0};
    // The two flags switch the stages on separately. The shape adds 1 and the bone 5, so each
    // combination gives vertex 1 a different x: 0, 1, 5 or 6.
    struct Case
    {
        const char* what;
        bool blend;
        bool skin;
        float x1;  // of vertex 1
    } cases[] = {{"neither: a copy", false, false, 0.0f},
                 {"blend shapes only", true, false, 1.0f},
                 {"bones only", false, true, 5.0f},
                 {"both: the shape, then the bone", true, true, 6.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<Vertex> out(2);
        SkinMeshInfo info;
        DescribeStream(info, source.data(), 2);
        info.outVertices = out.data();
        // A bone count of 0 turns the bone stage off. The bone indices are filled in for every
        // case below, so the count alone decides.
        info.boneCount = c.skin ? 1 : 0;
        info.blendshapeCount = c.blend ? 1 : 0;
        info.Allocate();
        if (c.skin)
            info.cachedPose[0].m_Data[12] = 5.0f;
        if (c.blend)
        {
            info.blendshapeWeights[0] = 100;
            info.blendshapes = &data;
        }
        info.bonesPerVertex = 1;
        info.compactSkin = bones;
        // With both stages on, the bones have to work on the vertices the shapes have already
        // moved, not on the source.
        SkinMeshJob(&info);
        EXPECT_FLOAT_EQ(out[1].position[0], c.x1);
        // No shape touches vertex 0, so only the bone can move it.
        EXPECT_FLOAT_EQ(out[0].position[0], c.skin ? 5.0f : 0.0f);
        // The record must still point to the caller's vertices afterwards, even where the bones
        // read the blended copy in between.
        EXPECT_EQ(info.inVertices, source.data());
    }
}
