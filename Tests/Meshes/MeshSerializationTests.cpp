// The stored mesh record: round trips in both byte orders, the compressed
// form, older layouts built field by field, and damaged records.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Meshes/CompressedMesh.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/StoredMeshRecordsEarlier.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// The record as files hold it, so tests can store what the engine never writes.
struct StoredSubMesh
{
    // firstByte is an offset in bytes into the index buffer, while indexCount counts indices. With
    // 16-bit indices a range covers firstByte to firstByte + 2 * indexCount, so a sub-mesh that
    // follows four indices starts at 8.
    uint32_t firstByte = 0, indexCount = 0;
    int topology = 0;
    uint32_t firstVertex = 0, vertexCount = 0;
    AABB bounds;
    static const char* GetTypeString() { return "SubMesh"; }
    template <class T>
    void Transfer(T& t)
    {
        // The transfer order is the byte order of the record. Five 4-byte fields and the 24 bytes
        // of bounds make 44 bytes per sub-mesh, a size the padding test counts on for its offsets.
        t.SetVersion(2);
        t.Transfer(firstByte, "firstByte");
        t.Transfer(indexCount, "indexCount");
        t.Transfer(topology, "topology");
        t.Transfer(firstVertex, "firstVertex");
        t.Transfer(vertexCount, "vertexCount");
        t.Transfer(bounds, "localAABB");
    }
};

struct StoredChannel
{
    EngineString name;
    uint32_t hash = 0;
    int frameIndex = 0, frameCount = 0;
    static const char* GetTypeString() { return "MeshBlendShapeChannel"; }
    template <class T>
    void Transfer(T& t)
    {
        t.Transfer(name, "name");
        t.Transfer(hash, "nameHash");
        t.Transfer(frameIndex, "frameIndex");
        t.Transfer(frameCount, "frameCount");
    }
};

struct StoredShapes
{
    // Empty, these four vectors still write a 4-byte count each. Those 16 bytes are part of the
    // fixed offsets used by the padding and bind pose tests.
    std::vector<BlendShapeVertex> vertices;
    std::vector<MeshBlendShape> shapes;
    std::vector<StoredChannel> channels;
    std::vector<float> weights;
    static const char* GetTypeString() { return "BlendShapeData"; }
    template <class T>
    void Transfer(T& t)
    {
        t.Transfer(vertices, "vertices");
        t.Transfer(shapes, "shapes");
        t.Transfer(channels, "channels");
        t.Transfer(weights, "fullWeights");
    }
};

struct StoredMesh
{
    // The version decides which fields Transfer writes, so a test must set it before writing and
    // then fill the matching fields. Data in a field the version doesn't use, such as lods in a
    // version 2 record, is silently left out.
    int version = 8;
    EngineString name = "stored";
    std::vector<StoredSubMesh> subMeshes;
    StoredShapes shapes;
    std::vector<Matrix4x4f> bindPoses;
    std::vector<uint32_t> boneHashes;
    uint32_t rootHash = 0;
    uint8_t compression = 0, streamCompression = 0;
    bool readable = true, keepVertices = false, keepIndices = false;
    std::vector<uint8_t> indexBuffer;
    std::vector<BoneInfluence> skin;
    // Versions 6 on: the vertex block; up to 5: per-channel arrays.
    VertexData* vertexData = nullptr;
    std::vector<Vector3f> positions;
    std::vector<ColorRGBA32> colors;
    CompressedMesh compressed;
    AABB bounds;
    int usage = 0;
    std::vector<StoredLOD> lods;               // version 1
    std::vector<StoredTangent> tangentSpace;   // versions 1 and 2

    static const char* GetTypeString() { return "Mesh"; }
    template <class T>
    void Transfer(T& t)
    {
        t.SetVersion(version);
        t.Transfer(name, "m_Name");
        t.Transfer(subMeshes, "m_SubMeshes");
        t.Transfer(shapes, "m_Shapes");
        t.Transfer(bindPoses, "m_BindPose");
        t.Transfer(boneHashes, "m_BoneNameHashes");
        t.Transfer(rootHash, "m_RootBoneNameHash");
        t.Transfer(compression, "m_MeshCompression");
        t.Transfer(streamCompression, "m_StreamCompression");
        t.Transfer(readable, "m_IsReadable");
        t.Transfer(keepVertices, "m_KeepVertices");
        t.Transfer(keepIndices, "m_KeepIndices");
        // The five single-byte settings above end at an offset that is not a multiple of four.
        // This pads them to eight bytes, so the index buffer's count starts on a 4-byte boundary.
        t.Align();
        t.Transfer(indexBuffer, "m_IndexBuffer");
        t.Transfer(skin, "m_Skin");
        if (version <= 5)
        {
            t.Transfer(positions, "m_Vertices");
            t.Transfer(colors, "m_Colors");
        }
        else if (vertexData)
            t.Transfer(*vertexData, "m_VertexData");
        else
        {
            // The field has to be present even without vertices, or everything after it would
            // shift and the reader would take the compressed mesh for vertex data.
            VertexData empty;
            t.Transfer(empty, "m_VertexData");
        }
        t.Align();
        t.Transfer(compressed, "m_CompressedMesh");
        t.Transfer(bounds, "m_LocalAABB");
        t.Transfer(usage, "m_MeshUsageFlags");
        if (version == 1)
            t.Transfer(lods, "m_LODData");
        if (version <= 2)
            t.Transfer(tangentSpace, "m_TangentSpace");
    }
};

// Lays 16-bit indices out as raw bytes in the byte order of the machine, two per index: {0, 1, 2}
// becomes 6 bytes. Nothing is checked here, so tests can pass indices past the vertex count.
std::vector<uint8_t> Indices(std::initializer_list<uint16_t> values)
{
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Serializes a mesh the way the engine does and returns the bytes. The swapped form calls the
// Transfer template directly, the native one goes through the mesh's own entry point. The branch
// is chosen at compile time, so each instantiation holds only the call that fits its writer type.
template <bool kSwap = false>
ByteVector WriteMesh(Mesh& mesh, TransferInstructionFlags flags = kReadWriteFromSerializedFile)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<kSwap> write(flags);
    write.GetCache().Open(&memory);
    if constexpr (kSwap)
        mesh.Transfer(write);
    else
        mesh.TransferWithStreamedBinaryWrite(write);
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// Reads a record in the opposite byte order. Comparing the end position with the size catches a
// field that is skipped or read twice even when the geometry happens to come out right.
void ReadMeshSwapped(Mesh& mesh, const ByteVector& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<true> read(kReadWriteFromSerializedFile);
    read.GetCache().Open(&memory, 0, bytes.size());
    mesh.TransferWithStreamedBinaryReadSwapped(read);
    EXPECT_EQ(read.GetCache().Finish(), bytes.size());
}

// Returns the position at which the reader ended instead of checking it, because callers may pass
// bytes that go on after the record and need to compare with the record's own end.
size_t ReadMeshWithFlags(Mesh& mesh, const ByteVector& bytes, TransferInstructionFlags flags)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(flags);
    read.GetCache().Open(&memory, 0, bytes.size());
    mesh.TransferWithStreamedBinaryRead(read);
    return read.GetCache().Finish();
}

// Copies the four bytes instead of casting the pointer, so any offset is allowed regardless of
// alignment. The caller must keep offset + 4 within the buffer. The value is in the byte order of
// the machine.
uint32_t WordAt(const ByteVector& bytes, size_t offset)
{
    uint32_t word;
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

class MeshSerializationTest : public SceneTest
{
protected:
    void TearDown() override
    {
        for (Object* o : made)
            DestroyOneObject(o);
    }
    // Each mesh is remembered in made and destroyed in TearDown, so tests must not destroy one
    // themselves.
    Mesh* Make()
    {
        Mesh* mesh = static_cast<Mesh*>(
            Object::CreateByClassID(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        made.push_back(mesh);
        return mesh;
    }
    // Every channel, two sub-meshes, skin and bind poses.
    Mesh* MakeFull()
    {
        Mesh* mesh = Make();
        const Vector3f positions[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 2}};
        const Vector3f normals[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, 0.6f, 0.8f}};
        const Vector4f tangents[] = {{1, 0, 0, 1}, {0, 1, 0, -1}, {0, 0, 1, 1}, {0.6f, 0, -0.8f, -1}};
        const Vector2f uv[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const Vector2f uv1[] = {{0.5f, 0}, {1, 0.5f}, {2, 1}, {0, 4}};
        const ColorRGBA32 colors[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {250, 251, 252, 253}};
        mesh->SetVertices(positions, 4);
        mesh->SetNormals(normals, 4);
        mesh->SetTangents(tangents, 4);
        mesh->SetUv(0, uv, 4);
        mesh->SetUv(1, uv1, 4);
        mesh->SetColors32(colors, 4);
        // Both sub-meshes must exist before SetTriangles fills them by index.
        mesh->SetSubMeshCount(2, false);
        const uint32_t first[] = {0, 1, 2};
        const uint32_t second[] = {0, 2, 3, 3, 2, 1};
        EXPECT_TRUE(mesh->SetTriangles(first, 3, 0));
        EXPECT_TRUE(mesh->SetTriangles(second, 6, 1));
        // The vertices carry one, two, four and one influences, each set adding up to 1. This
        // covers the short forms of the compressed skin as well as the full one.
        BoneInfluence skin[4];
        skin[0].weight[0] = 1;
        skin[1].weight[0] = skin[1].weight[1] = 0.5f;
        skin[1].boneIndex[1] = 1;
        skin[2].weight[0] = skin[2].weight[1] = skin[2].weight[2] = skin[2].weight[3] = 0.25f;
        skin[2].boneIndex[1] = 1;
        skin[2].boneIndex[2] = 2;
        skin[2].boneIndex[3] = 3;
        skin[3].weight[0] = 1;
        skin[3].boneIndex[0] = 2;
        EXPECT_TRUE(mesh->SetBoneWeights(skin, 4));
        Matrix4x4f poses[4];
        // Gives each pose a different value, 0 to 3, so a lost or reordered pose shows up in the
        // comparison.
        for (int i = 0; i < 4; ++i)
            poses[i].m_Data[12] = static_cast<float>(i);
        mesh->SetBindposes(poses, 4);
        return mesh;
    }

    std::vector<Object*> made;
};

// Compares everything a round trip must keep. A tolerance of 0 asks for equal floats. The ASSERT
// lines only leave this helper, not the calling test, but they stop it before it indexes arrays of
// different lengths.
void ExpectSameGeometry(const Mesh& a, const Mesh& b, float tolerance)
{
    ASSERT_EQ(a.GetVertexCount(), b.GetVertexCount());
    EXPECT_EQ(a.GetAvailableChannels(), b.GetAvailableChannels());
    EXPECT_EQ(a.GetIndexBuffer(), b.GetIndexBuffer());
    ASSERT_EQ(a.GetSubMeshCount(), b.GetSubMeshCount());
    for (uint32_t s = 0; s < a.GetSubMeshCount(); ++s)
        EXPECT_EQ(a.GetSubMesh(s).indexCount, b.GetSubMesh(s).indexCount);
    const int floatChannels[] = {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTexCoord0,
                                 kShaderChannelTexCoord1, kShaderChannelTangent};
    // Component counts, matched by position with floatChannels: three for positions and normals,
    // two for each texture coordinate set, four for tangents. A channel added to one list needs
    // its entry in the other and a new loop bound.
    const int dims[] = {3, 3, 2, 2, 4};
    for (int c = 0; c < 5; ++c)
    {
        const StridedPointer pa = a.GetChannelBegin(floatChannels[c]);
        const StridedPointer pb = b.GetChannelBegin(floatChannels[c]);
        // A channel must be present in both meshes or in neither. If it is missing from both, the
        // loop below ends at once through its pa.data test and no null pointer is read.
        ASSERT_EQ(pa.data != nullptr, pb.data != nullptr);
        for (uint32_t v = 0; pa.data && v < a.GetVertexCount(); ++v)
            for (int d = 0; d < dims[c]; ++d)
                EXPECT_NEAR((&pa.At<float>(v))[d], (&pb.At<float>(v))[d], tolerance) << "channel " << floatChannels[c];
    }
    std::vector<ColorRGBA32> ca(a.GetVertexCount()), cb(b.GetVertexCount());
    a.GetColors32(ca.data());
    b.GetColors32(cb.data());
    // Colours are compared byte for byte whatever the tolerance, so they have to survive every
    // compression level unchanged.
    EXPECT_EQ(0, std::memcmp(ca.data(), cb.data(), ca.size() * 4));
    ASSERT_EQ(a.GetSkin().size(), b.GetSkin().size());
    for (size_t v = 0; v < a.GetSkin().size(); ++v)
        for (int j = 0; j < 4; ++j)
        {
            // Weights need more room than the other channels because the last one takes up the
            // rounding of the rest. Four weights of 0.25 come back as 7/31 three times and 10/31
            // once; the last is off by about 0.073, which fits 4 * 0.02 = 0.08 but not 0.02.
            EXPECT_NEAR(a.GetSkin()[v].weight[j], b.GetSkin()[v].weight[j], tolerance * 4);
            // The bone of an unused slot has no meaning, and the compressed form doesn't store it,
            // so a difference there is no error.
            if (a.GetSkin()[v].weight[j] != 0)
            {
                EXPECT_EQ(a.GetSkin()[v].boneIndex[j], b.GetSkin()[v].boneIndex[j]);
            }
        }
    ASSERT_EQ(a.GetBindposes().size(), b.GetBindposes().size());
    for (size_t i = 0; i < a.GetBindposes().size(); ++i)
        EXPECT_EQ(0, std::memcmp(&a.GetBindposes()[i], &b.GetBindposes()[i], sizeof(Matrix4x4f)));
}
} // namespace

TEST_F(MeshSerializationTest, EveryLayoutRoundTripsInBothByteOrders)
{
    Mesh* original = MakeFull();
    Mesh* plain = Make();
    ReadObject(*plain, WriteMesh(*original));
    ExpectSameGeometry(*original, *plain, 0.0f);
    Mesh* swapped = Make();
    ReadMeshSwapped(*swapped, WriteMesh<true>(*original));
    ExpectSameGeometry(*original, *swapped, 0.0f);

    // Compressed: the plain blocks are empty and the geometry travels quantised.
    for (int level = 1; level <= 3; ++level)
    {
        // The level is a setting of the source mesh; its own geometry stays exact. That is why the
        // same original can serve as the reference for all three levels.
        original->SetMeshCompression(level);
        const ByteVector bytes = WriteMesh(*original);
        Mesh* read = Make();
        ReadObject(*read, bytes);
        ExpectSameGeometry(*original, *read, level == 3 ? 0.05f : 0.02f);
        Mesh* readSwapped = Make();
        ReadMeshSwapped(*readSwapped, WriteMesh<true>(*original));
        // Both sides were decoded from the same quantised values, so here byte order must make no
        // difference at all, although each of them differs from the original.
        ExpectSameGeometry(*read, *readSwapped, 0.0f);
    }

    // An in-memory copy never takes the lossy form.
    original->SetMeshCompression(2);
    Mesh* copy = Make();
    CopySerialized(*original, *copy);
    ExpectSameGeometry(*original, *copy, 0.0f);
    EXPECT_FALSE(LogContains("damaged"));
}

TEST_F(MeshSerializationTest, SettingBytesAndIndexBufferArePaddedToFourBytes)
{
    StoredMesh stored;
    stored.name = "";
    stored.subMeshes.resize(1);
    stored.subMeshes[0].indexCount = 3;
    stored.indexBuffer = Indices({0, 1, 2});
    stored.keepIndices = true;
    stored.skin.resize(3);
    // Written without a vertex block, since this first part looks only at the bytes and never
    // loads them.
    const ByteVector bytes = WriteValue(stored);
    // name 4, one sub-mesh 4 + 44, four empty shape vectors 16, bind poses 4, hashes 4, root 4.
    const size_t settings = 80;
    EXPECT_EQ(bytes[settings + 4], 1); // m_KeepIndices
    EXPECT_EQ(bytes[settings + 5] | bytes[settings + 6] | bytes[settings + 7], 0);
    // The stored count is in bytes, not indices: three indices of two bytes give 6.
    EXPECT_EQ(WordAt(bytes, settings + 8), 6u);
    EXPECT_EQ(WordAt(bytes, settings + 20), 3u); // skin count after 6 bytes and 2 of padding

    VertexData vertices;
    vertices.Resize(3, 1, kDefaultStreamsLayout, kDefaultChannelsLayout);
    std::memset(vertices.GetDataPtr(), 0, vertices.GetDataSize());
    // The three indices and three skin entries can only be loaded with three vertices to refer to,
    // so the block is attached before the record is read.
    stored.vertexData = &vertices;
    Mesh* written = Make();
    ReadObject(*written, WriteValue(stored));
    EXPECT_EQ(written->GetVertexCount(), 3u);
    // The same offsets hold for the engine's own output, because the loaded mesh also has an empty
    // name, one sub-mesh and no shapes, poses or bone hashes. The padding must be written as
    // zeros, not as leftover memory.
    const ByteVector again = WriteMesh(*written);
    EXPECT_EQ(again[settings + 5] | again[settings + 6] | again[settings + 7], 0);
    EXPECT_EQ(WordAt(again, settings + 8), 6u);
    EXPECT_EQ(again[settings + 18] | again[settings + 19], 0);
}

TEST_F(MeshSerializationTest, BindPosesAreStoredRowByRow)
{
    StoredMesh stored;
    stored.bindPoses.resize(1);
    ByteVector bytes = WriteValue(stored);
    // name "stored" 4 + 8, no sub-meshes 4, shapes 16, then the pose count and its floats.
    const size_t floats = 12 + 4 + 16 + 4;
    // Overwrites the pose in the raw bytes with 1 to 16, going around the matrix transfer. Writing
    // the numbers through Matrix4x4f would hide a wrong order, as writing and reading would cancel
    // each other out.
    for (int i = 0; i < 16; ++i)
    {
        const float value = static_cast<float>(i + 1);
        std::memcpy(bytes.data() + floats + 4 * i, &value, 4);
    }
    Mesh* mesh = Make();
    ReadObject(*mesh, bytes);
    ASSERT_EQ(mesh->GetBindposes().size(), 1u);
    const Matrix4x4f& pose = mesh->GetBindposes()[0];
    EXPECT_EQ(pose.Get(0, 0), 1.0f);
    // The fifth float is the first of the second row, so column 0 reads 1, 5, 9, 13. Stored column
    // by column it would read 1, 2, 3, 4.
    EXPECT_EQ(pose.Get(1, 0), 5.0f);
    EXPECT_EQ(pose.Get(2, 0), 9.0f);
    EXPECT_EQ(pose.Get(3, 0), 13.0f);
}

TEST_F(MeshSerializationTest, CompressedChannelsFollowTheLevelTables)
{
    Mesh* mesh = Make();
    const Vector3f positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
    mesh->SetVertices(positions, 3);
    BoneInfluence skin[3];
    skin[0].weight[0] = 1;
    skin[0].boneIndex[0] = 5;
    skin[1].weight[0] = skin[1].weight[1] = 0.5f;
    skin[1].boneIndex[1] = 1;
    for (int j = 0; j < 4; ++j)
    {
        skin[2].weight[j] = 0.25f;
        skin[2].boneIndex[j] = j + 1;
    }
    ASSERT_TRUE(mesh->SetBoneWeights(skin, 3));
    CompressedMesh compressed;
    compressed.CompressMesh(*mesh, 1);
    // Three vertices give nine separate values. Start and range are shared by x, y and z: the
    // smallest value is 0 and the largest 2, although x alone only reaches 1.
    EXPECT_EQ(compressed.m_Vertices.m_NumItems, 9u);
    EXPECT_EQ(compressed.m_Vertices.m_Start, 0.0f);
    EXPECT_EQ(compressed.m_Vertices.m_Range, 2.0f);
    EXPECT_EQ(compressed.m_Vertices.m_BitSize, 20);

    std::vector<uint32_t> weights(compressed.m_Weights.m_NumItems), bones(compressed.m_BoneIndices.m_NumItems);
    compressed.m_Weights.UnpackInts(weights.data());
    compressed.m_BoneIndices.UnpackInts(bones.data());
    // Weights are stored in units of 1/31 and stop once a vertex reaches 31. The first vertex
    // needs only 31, the second 15 and 16. The third stores 7, 7, 7 and leaves out the fourth,
    // which is 31 - 21 = 10.
    EXPECT_EQ(weights, (std::vector<uint32_t>{31, 15, 16, 7, 7, 7}));
    // Bones follow the same cut: one for the first vertex (5), two for the second (0, 1), and all
    // four for the third (1 to 4), whose last bone is stored even though its weight is not.
    EXPECT_EQ(bones, (std::vector<uint32_t>{5, 0, 1, 1, 2, 3, 4}));

    Mesh* back = Make();
    const char* reason = nullptr;
    ASSERT_TRUE(compressed.DecompressMesh(*back, &reason));
    std::vector<Vector3f> decoded(3);
    back->GetVertices(decoded.data());
    for (int i = 0; i < 3; ++i)
    {
        // Twenty bits give 1048575 steps over the range of 2, so the allowed error is one step.
        EXPECT_NEAR(decoded[i].x, positions[i].x, 2.0f / 1048575.0f);
        EXPECT_NEAR(decoded[i].y, positions[i].y, 2.0f / 1048575.0f);
    }
    const BoneInfluence& quarter = back->GetSkin()[2];
    EXPECT_FLOAT_EQ(quarter.weight[0], 7.0f / 31.0f);
    EXPECT_FLOAT_EQ(quarter.weight[3], 10.0f / 31.0f);
    EXPECT_EQ(quarter.boneIndex[3], 4);
    EXPECT_EQ(back->GetSkin()[0].boneIndex[0], 5);
    EXPECT_EQ(back->GetSkin()[0].weight[1], 0.0f);

    // Normals: (0, 0, -1) keeps its sign; uv1 without uv0 is dropped with the error.
    const Vector3f normals[] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}};
    mesh->SetNormals(normals, 3);
    const Vector2f uv[] = {{0, 0}, {1, 1}, {2, 2}};
    mesh->SetUv(1, uv, 3);
    CompressedMesh withNormals;
    withNormals.CompressMesh(*mesh, 2);
    EXPECT_EQ(withNormals.m_UV.m_NumItems, 0u);
    EXPECT_TRUE(LogContains("Mesh compression doesn't work on Meshes wich only have a UV1 channel but no UV0 channel."));
    // Decodes into the mesh filled by the first half of the test, so the new content has to
    // replace the old. Dropping uv1 must not make the rest of the record unreadable.
    ASSERT_TRUE(withNormals.DecompressMesh(*back, &reason));
    std::vector<Vector3f> decodedNormals(3);
    back->GetNormals(decodedNormals.data());
    EXPECT_EQ(decodedNormals[0].z, -1.0f);
    EXPECT_EQ(decodedNormals[1].z, 1.0f);
    EXPECT_NEAR(decodedNormals[2].x, 1.0f, 0.01f);
}

TEST_F(MeshSerializationTest, DamagedRecordsLoadEmptyAndTheReaderStaysInStep)
{
    VertexData vertices;
    vertices.Resize(3, 1, kDefaultStreamsLayout, kDefaultChannelsLayout);
    std::memset(vertices.GetDataPtr(), 0, vertices.GetDataSize());
    // Builds a fresh valid record for each case, so the damage of one case can't reach the next.
    // The vertex block is shared through the pointer, so a damage function must not write to it.
    const auto base = [&]() {
        StoredMesh stored;
        stored.subMeshes.resize(1);
        stored.subMeshes[0].indexCount = 3;
        stored.indexBuffer = Indices({0, 1, 2});
        stored.vertexData = &vertices;
        return stored;
    };
    // The same triangle in compressed form. The plain index buffer and vertex block are emptied,
    // so whatever loads can only have come from the packed data.
    const auto compressedBase = [&]() {
        StoredMesh stored = base();
        stored.compression = 1;
        stored.indexBuffer.clear();
        stored.vertexData = nullptr;
        const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        stored.compressed.m_Vertices.PackFloats(positions, 3, 12, 3, 16, false);
        const uint16_t triangles[] = {0, 1, 2};
        stored.compressed.m_Triangles.PackInts(triangles, 3);
        return stored;
    };
    // One way to break a valid record. The compressed flag picks the base record to break, and the
    // text names the case in failure output.
    struct Case
    {
        const char* what;
        std::function<void(StoredMesh&)> damage;
        bool compressed;
    };
    // Each case breaks one rule and keeps the others. Four indices need 8 bytes where 6 exist. The
    // start 0x7FFFFFFE is even, so only its distance is wrong, and adding the 6 bytes of the range
    // leaves the signed 32-bit range. The odd start with two indices ends at byte 5, inside the
    // buffer, so only its alignment is at fault.
    const Case cases[] = {
        {"range past the index buffer", [](StoredMesh& s) { s.subMeshes[0].indexCount = 4; }, false},
        {"range start past the buffer", [](StoredMesh& s) { s.subMeshes[0].firstByte = 0x7FFFFFFE; }, false},
        {"odd first byte", [](StoredMesh& s) { s.subMeshes[0].firstByte = 1; s.subMeshes[0].indexCount = 2; }, false},
        {"index at the vertex count", [](StoredMesh& s) { s.indexBuffer = Indices({0, 1, 3}); }, false},
        {"skin of another length", [](StoredMesh& s) { s.skin.resize(2); }, false},
        {"blend shape vertex at the vertex count",
         [](StoredMesh& s) {
             s.shapes.vertices.resize(1);
             // The frame itself is valid, covering the one stored vertex; only the index 3 is out
             // of range for a mesh with vertices 0 to 2.
             s.shapes.vertices[0].index = 3;
             s.shapes.shapes = {MeshBlendShape{0, 1, false, false}};
         },
         false},
        {"blend shape frame past its vertices",
         [](StoredMesh& s) {
             s.shapes.vertices.resize(1);
             // The frame asks for two vertices from a list of one.
             s.shapes.shapes = {MeshBlendShape{0, 2, false, false}};
         },
         false},
        {"bit size 33", [](StoredMesh& s) { s.compressed.m_Triangles.m_BitSize = 33; }, true},
        {"short m_Data", [](StoredMesh& s) { s.compressed.m_Vertices.m_Data.pop_back(); }, true},
        {"count near 2^31", [](StoredMesh& s) { s.compressed.m_Vertices.m_NumItems = 0x7FFFFFFE; }, true},
        {"zero-width count near 2^31",
         [](StoredMesh& s) {
             // Values of zero bits need no data, so comparing the count with the length of m_Data
             // can't refuse this one. The count has to be limited in its own right before memory
             // is set aside for it.
             s.compressed.m_Triangles.m_NumItems = 0x7FFFFFFF;
             s.compressed.m_Triangles.m_BitSize = 0;
         },
         true},
        {"normals for other vertices", [](StoredMesh& s) { s.compressed.m_Normals.m_NumItems = 4; }, true},
        {"compressed index at the vertex count",
         [](StoredMesh& s) {
             const uint16_t triangles[] = {0, 1, 3};
             s.compressed.m_Triangles.PackInts(triangles, 3);
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StoredMesh stored = c.compressed ? compressedBase() : base();
        {
            // The undamaged record loads.
            Mesh* good = Make();
            // Loads the record before damaging it. Without this a mistake in the base record would
            // make every case pass for the wrong reason.
            ReadObject(*good, WriteValue(stored));
            EXPECT_EQ(good->GetVertexCount(), 3u);
            EXPECT_EQ(good->GetIndexBuffer().size(), 6u);
        }
        c.damage(stored);
        ByteVector bytes = WriteValue(stored);
        const size_t recordEnd = bytes.size();
        // Stands for whatever follows the record in a file. The reader must end exactly at
        // recordEnd even though it rejects the content: stopping early or running into the marker
        // would put the next object out of step.
        const uint32_t marker = 0xC0FFEE;
        bytes.resize(recordEnd + 4);
        std::memcpy(bytes.data() + recordEnd, &marker, 4);
        StartLogCapture();
        Mesh* mesh = Make();
        EXPECT_EQ(ReadMeshWithFlags(*mesh, bytes, kReadWriteFromSerializedFile), recordEnd);
        EXPECT_TRUE(LogContains("Mesh 'stored' has a damaged record"));
        // A rejected record leaves nothing behind, not even the parts that were valid, so later
        // code never meets indices without their vertices.
        EXPECT_EQ(mesh->GetVertexCount(), 0u);
        EXPECT_EQ(mesh->GetSubMeshCount(), 0u);
        EXPECT_TRUE(mesh->GetIndexBuffer().empty());
        mesh->FinishLoading(kDefaultAwakeFromLoad); // nothing left to read outside
    }
}

namespace
{
// Older stored layouts, as the checked reader meets them through their type trees.
Mesh* ReadOld(StoredMesh& stored, Mesh* mesh)
{
    // The tree is built from the same StoredMesh that is written, so it describes just the fields
    // this version has. The reader gets its knowledge of the old layout from there and not from
    // the current Mesh.
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "Mesh");
    ByteVector bytes(kMemTempAlloc);
    WriteValueInto(stored, bytes);
    ReadObjectSafe(*mesh, tree, bytes);
    return mesh;
}
} // namespace

TEST_F(MeshSerializationTest, OlderVersionsAreUpgradedOnLoad)
{
    VertexData vertices;
    vertices.Resize(10, 1, kDefaultStreamsLayout, kDefaultChannelsLayout);
    for (uint32_t v = 0; v < 10; ++v)
    {
        const float p[3] = {static_cast<float>(v), 0, 0};
        // The block holds positions only, so vertex v starts at byte 12 * v.
        std::memcpy(vertices.GetDataPtr() + 12 * v, p, 12);
    }

    // Version 7: a strip sub-mesh becomes a list.
    StoredMesh v7;
    v7.version = 7;
    v7.vertexData = &vertices;
    v7.subMeshes.resize(2);
    v7.subMeshes[0].indexCount = 4;
    v7.subMeshes[0].topology = kPrimitiveTriangleStripDeprecated;
    v7.subMeshes[1].firstByte = 8;
    v7.subMeshes[1].indexCount = 3;
    v7.indexBuffer = Indices({0, 1, 2, 3, 4, 5, 6});
    Mesh* mesh = ReadOld(v7, Make());
    ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
    EXPECT_EQ(mesh->GetSubMesh(0).topology, kPrimitiveTriangles);
    EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 6u);
    // The strip 0, 1, 2, 3 becomes the triangles 0, 1, 2 and 2, 1, 3, the second one turned to
    // keep its facing. Its 4 indices grow to 6, so the next sub-mesh moves from byte 8 to byte 12.
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 12u);
    std::vector<uint32_t> indices;
    mesh->GetTriangles(indices);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6}));

    // Version 4: the vertex range comes from the indices.
    StoredMesh v4 = v7;
    v4.version = 4;
    v4.subMeshes.resize(1);
    v4.subMeshes[0] = StoredSubMesh();
    v4.subMeshes[0].indexCount = 3;
    v4.indexBuffer = Indices({7, 3, 9});
    v4.positions.resize(10);
    for (uint32_t v = 0; v < 10; ++v)
        v4.positions[v] = Vector3f(static_cast<float>(v), 0, 0);
    mesh = ReadOld(v4, Make());
    EXPECT_EQ(mesh->GetSubMesh(0).firstVertex, 3u);
    // Indices 7, 3 and 9 span vertices 3 to 9, which makes 9 - 3 + 1 = 7. The bounds cover the
    // same span in x, so their centre is at 6.
    EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 7u);
    EXPECT_FLOAT_EQ(mesh->GetSubMesh(0).localAABB.GetCenter().x, 6.0f);

    // Version 5: per-channel arrays; colours only where stored.
    StoredMesh v5;
    v5.version = 5;
    v5.positions = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    // Two colours for four vertices: the short array must be accepted and must not reduce the
    // vertex count. Only a stored colour is checked below.
    v5.colors = {{10, 20, 30, 40}, {50, 60, 70, 80}};
    mesh = ReadOld(v5, Make());
    EXPECT_EQ(mesh->GetVertexCount(), 4u);
    EXPECT_EQ(mesh->GetAvailableChannels(), (1u << kShaderChannelVertex) | (1u << kShaderChannelColor));
    std::vector<ColorRGBA32> colors(4);
    mesh->GetColors32(colors.data());
    EXPECT_EQ(colors[1].b, 70);
    std::vector<Vector3f> positions(4);
    mesh->GetVertices(positions.data());
    EXPECT_EQ(positions[3].x, 4.0f);
}

// Version 1 keeps its triangles per level of detail (faces or strips) and, like
// version 2, its normals and tangents in a list of their own.
TEST_F(MeshSerializationTest, VersionsOneAndTwoTakeTheirTrianglesAndTangentsFromTheirOwnRecords)
{
    StoredMesh v1;
    v1.version = 1;
    v1.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    v1.lods.resize(2);
    v1.lods[0].meshData.resize(2);
    v1.lods[0].meshData[0].faces = {{0, 1, 2}};
    v1.lods[0].meshData[1].strips = {0, 1, 2, 3};
    // A second level of detail that must leave no trace: the mesh ends up with the two sub-meshes
    // of the first level.
    v1.lods[1].meshData.resize(1);
    v1.lods[1].meshData[0].faces = {{3, 2, 1}};
    // Each entry holds a normal, a tangent and its sign. The values depend on v, so a shifted
    // entry is noticed, and they are not of unit length, so the load must pass them on without
    // normalising them.
    for (int v = 0; v < 4; ++v)
        v1.tangentSpace.push_back({Vector3f(0, 0, float(v)), Vector3f(float(v), 0, 0), v % 2 ? -1.0f : 1.0f});
    Mesh* mesh = ReadOld(v1, Make());
    ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
    std::vector<uint32_t> indices;
    mesh->GetIndices(indices, 0);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2}));
    mesh->GetIndices(indices, 1);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(mesh->GetSubMesh(1).topology, kPrimitiveTriangles);
    EXPECT_EQ(mesh->GetSubMesh(1).vertexCount, 4u);
    const uint32_t wanted = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent);
    EXPECT_EQ(mesh->GetAvailableChannels(), wanted);
    std::vector<Vector3f> normals(4), positions(4);
    mesh->GetNormals(normals.data());
    mesh->GetVertices(positions.data());
    EXPECT_EQ(normals[3].z, 3.0f);
    EXPECT_EQ(positions[2].y, 1.0f);
    const StridedPointer tangents = mesh->GetTangentBegin();
    ASSERT_NE(tangents.data, nullptr);
    EXPECT_EQ(tangents.At<Vector4f>(2).x, 2.0f);
    EXPECT_EQ(tangents.At<Vector4f>(1).w, -1.0f);

    // Version 2 has sub-meshes of its own; an empty tangent list keeps the vertices.
    StoredMesh v2 = v1;
    v2.version = 2;
    v2.subMeshes.resize(1);
    v2.subMeshes[0].indexCount = 3;
    v2.indexBuffer = Indices({1, 2, 3});
    // An empty list means there are no normals or tangents, not that there are no vertices. Only
    // the position channel may remain. The lods copied from v1 are not written for version 2, so
    // the triangles come from the index buffer.
    v2.tangentSpace.clear();
    mesh = ReadOld(v2, Make());
    EXPECT_EQ(mesh->GetVertexCount(), 4u);
    EXPECT_EQ(mesh->GetAvailableChannels(), 1u << kShaderChannelVertex);
    mesh->GetIndices(indices, 0);
    EXPECT_EQ(indices, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(MeshSerializationTest, OldestVersionsWithTrianglesPastTheirVerticesLoadWithoutThem)
{
    StartLogCapture();
    // A face past the four vertices: that sub-mesh is refused, the other stays.
    StoredMesh v1;
    v1.version = 1;
    v1.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    v1.lods.resize(1);
    v1.lods[0].meshData.resize(2);
    v1.lods[0].meshData[0].faces = {{0, 1, 9}};
    v1.lods[0].meshData[1].faces = {{0, 1, 2}};
    Mesh* mesh = ReadOld(v1, Make());
    EXPECT_TRUE(LogContains("Some indices are referencing out of bounds vertices"));
    ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
    // The refused sub-mesh keeps its slot with no indices, so the one after it stays at index 1.
    EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 0u);
    EXPECT_EQ(mesh->GetSubMesh(1).indexCount, 3u);

    // Two tangents for a mesh whose triangles reach vertex 3: the load leaves it empty.
    StoredMesh v2;
    v2.version = 2;
    v2.positions = v1.positions;
    v2.subMeshes.resize(1);
    v2.subMeshes[0].indexCount = 3;
    v2.indexBuffer = Indices({1, 2, 3});
    // Indices 1, 2 and 3 would fit the four positions. They fail because a tangent list that isn't
    // empty sets the vertex count, here to 2.
    v2.tangentSpace.resize(2);
    mesh = ReadOld(v2, Make());
    EXPECT_TRUE(LogContains("Mesh 'stored' has a damaged record (an index is not below the vertex count)"));
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(mesh->GetSubMeshCount(), 0u);
}

namespace
{
// Files of version "3.5.0f5": fewer settings, bind poses inside the plain part.
struct Stored350
{
    // One sub-mesh as raw bytes: six 4-byte words followed by 24 bytes for the bounds. The old
    // field order differs from StoredSubMesh, so that type can't be used here.
    std::vector<uint8_t> subMesh = std::vector<uint8_t>(48, 0);
    uint8_t compression = 1;
    std::vector<Matrix4x4f> bindPoses;
    CompressedMesh compressed;

    static const char* GetTypeString() { return "Mesh"; }
    template <class T>
    void Transfer(T& t)
    {
        EngineString name = "old";
        t.Transfer(name, "m_Name");
        uint32_t one = 1;
        t.Transfer(one, "count");
        // Written byte by byte because a vector would add a count of its own, and the count above
        // already says how many sub-meshes follow.
        for (uint8_t& b : subMesh)
            t.Transfer(b, "b");
        t.Transfer(compression, "m_MeshCompression");
        t.Align();
        // Index buffer, vertices and skin are stored empty, so the geometry has to come from the
        // compressed mesh.
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> empty;
        t.Transfer(bytes, "m_IndexBuffer");
        t.Transfer(empty, "m_Vertices");
        t.Transfer(empty, "m_Skin");
        t.Transfer(bindPoses, "m_BindPose");
        for (int i = 0; i < 5; ++i)
            t.Transfer(empty, "skipped");
        t.Align();
        t.Transfer(compressed, "m_CompressedMesh");
        AABB bounds;
        t.Transfer(bounds, "m_LocalAABB");
        int usage = 0;
        t.Transfer(usage, "m_MeshUsageFlags");
    }
};
} // namespace

TEST_F(MeshSerializationTest, Layout350ReadsItsCompressedMeshAndKeepsBindPoses)
{
    Stored350 stored;
    // Sub-mesh: 3 indices as a strip ("isTriStrip" 1), 3 vertices.
    const uint32_t words[] = {0, 3, 1, 1, 0, 3};
    std::memcpy(stored.subMesh.data(), words, sizeof(words));
    stored.bindPoses.resize(2);
    // Marks the second pose, so the test can tell that the poses read from the plain part are
    // still there after the compressed mesh has been unpacked.
    stored.bindPoses[1].m_Data[12] = 7;
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    stored.compressed.m_Vertices.PackFloats(positions, 3, 12, 3, 16, false);
    const uint16_t strip[] = {0, 1, 2};
    stored.compressed.m_Triangles.PackInts(strip, 3);
    const ByteVector bytes = WriteValue(stored);

    ConsoleCapture console;
    Mesh* mesh = Make();
    // There is no type tree here: the extra flag alone tells the reader which layout to expect.
    // Ending at the full size shows that the old fields were walked through correctly.
    EXPECT_EQ(ReadMeshWithFlags(*mesh, bytes, kReadWriteFromSerializedFile | kSerializedFileFrom350f5), bytes.size());
    const std::string text = console.Stop();
    for (const CapturedLogEntry& e : CapturedLog())
        ADD_FAILURE() << e.text;
    // The first and last match are the same when the line was printed once, but also when it is
    // absent and both searches return npos. The next check rules that out.
    EXPECT_EQ(text.find("Reading compressed mesh...\n"), text.rfind("Reading compressed mesh...\n"));
    EXPECT_NE(text.find("Reading compressed mesh...\n"), std::string::npos);
    EXPECT_EQ(mesh->GetVertexCount(), 3u);
    ASSERT_EQ(mesh->GetBindposes().size(), 2u);
    EXPECT_EQ(mesh->GetBindposes()[1].m_Data[12], 7.0f);
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    EXPECT_EQ(mesh->GetSubMesh(0).topology, kPrimitiveTriangles);
    // A strip of three indices is a single triangle, so the conversion to a list leaves the count
    // at 3 and changes only the topology.
    EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 3u);
}
