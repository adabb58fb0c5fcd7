#pragma once
// Mesh: vertices in a device-ready layout, one 16-bit index buffer shared by
// an ordered list of sub-meshes, skinning data and bounds. Derived data (skin
// tables, per-bone boxes, the device buffer) is built on first use and dropped
// on change. Users (renderers, colliders) link a node into the mesh and hear
// "OnDidModifyMesh", "OnDidModifyMeshBounds" and "OnDidModifyMeshDelete".

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Containers/ObjectUserList.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/MeshCollisionCache.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"

#include <cstdint>
#include <utility>
#include <vector>

class VBO;
struct CombineInstance;
class ScriptMessage;

// The most vertices 16-bit indices can reach.
constexpr uint32_t kMaxMeshVertexCount = 65535;


enum MeshIndexFlags
{
    kMeshIndices16Bit = 1,
    kMeshIndicesSizeOnly = 8,
    kMeshIndicesWholeMesh = 16,
    kMeshIndicesDontRecalculateBounds = 32,
};

struct SubMesh
{
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    int topology = kPrimitiveTriangles;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    AABB localAABB;

    static const char* GetTypeString() { return "SubMesh"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 44; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct BoneInfluence
{
    float weight[4] = {0, 0, 0, 0};
    int boneIndex[4] = {0, 0, 0, 0};

    static const char* GetTypeString() { return "BoneInfluence"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 32; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kWeights[4] = {"weight[0]", "weight[1]", "weight[2]", "weight[3]"};
        static const char* const kBones[4] = {"boneIndex[0]", "boneIndex[1]", "boneIndex[2]", "boneIndex[3]"};
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(weight[i], kWeights[i]);
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(boneIndex[i], kBones[i]);
    }
};

struct BoneInfluence2
{
    float weight[2] = {0, 0};
    int boneIndex[2] = {0, 0};
};

struct BlendShapeVertex
{
    Vector3f vertex;
    Vector3f normal;
    Vector3f tangent;
    uint32_t index = 0;

    static const char* GetTypeString() { return "BlendShapeVertex"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 40; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vertex, "vertex");
        transfer.Transfer(normal, "normal");
        transfer.Transfer(tangent, "tangent");
        transfer.Transfer(index, "index");
    }
};

struct MeshBlendShape
{
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    bool hasNormals = false;
    bool hasTangents = false;

    static const char* GetTypeString() { return "MeshBlendShape"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(hasNormals, "hasNormals");
        transfer.Transfer(hasTangents, "hasTangents");
        transfer.Align();
    }
};

struct MeshBlendShapeChannel
{
    SharedString name;
    uint32_t nameHash = 0;
    int frameIndex = 0;
    int frameCount = 0;

    static const char* GetTypeString() { return "MeshBlendShapeChannel"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct BlendShapeData
{
    std::vector<BlendShapeVertex> vertices;
    std::vector<MeshBlendShape> shapes;
    std::vector<MeshBlendShapeChannel> channels;
    std::vector<float> fullWeights;

    static const char* GetTypeString() { return "BlendShapeData"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(shapes, "shapes");
        transfer.Transfer(channels, "channels");
        transfer.Transfer(fullWeights, "fullWeights");
    }

    void Clear()
    {
        vertices.clear();
        shapes.clear();
        channels.clear();
        fullWeights.clear();
    }
};

enum SkinCacheKind
{
    kSkinCacheOneBone = 1,
    kSkinCacheTwoBones = 2,
    kSkinCacheFull = 4,
};

// Each component clamped to [0, 1], scaled to 255 and rounded half up.
ColorRGBA32 ConvertColorToBytes(const ColorRGBAf& color);

// Directions through the matrix's upper 3x3, renormalised; a result of length
// up to 0.00001 becomes zero. Tangents keep their w.
void TransformNormalsStrided(const Matrix4x4f& matrix, const uint8_t* source, int sourceStride, uint32_t count,
                             uint8_t* destination, int destinationStride);
void TransformTangentsStrided(const Matrix4x4f& matrix, const uint8_t* source, int sourceStride, uint32_t count,
                              uint8_t* destination, int destinationStride);

class Mesh : public NamedObject
{
    REGISTER_DERIVED_CLASS(Mesh, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
    friend class CompressedMesh;
    // Combining writes the skin, bind poses and bone hashes it assembles.
    friend void CombineMeshVertices(const std::vector<CombineInstance>&, const char*, Mesh&, bool);
    friend void CombineBoneWeightsAndBindposes(const std::vector<CombineInstance>&, Mesh&);
public:
    typedef IntrusiveListNode<Object> UserNode;

    Mesh(MemoryLabel label, ObjectCreationMode mode);

    // Object interface.
    bool ReleaseMainThreadResources() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void FinishLoadingOnLoaderThread() override;
    bool QueryClassTrait() const override { return true; }

    // Users and change bookkeeping.
    void AddObjectUser(UserNode& node);
    // Users that are not objects: told when the mesh releases its data and
    // when its bounds change.
    void AddIntermediateUser(ObjectUserList::Node& node) { m_IntermediateUsers.Add(node); }
    void NotifyUsers(const ScriptMessage& message);
    void WaitForCPUFence();
    // A render-thread reader hands the mesh's CPU data over: changes wait for the fence.
    void SetCurrentCPUFence(uint32_t fence)
    {
        m_CurrentCPUFence = fence;
        m_WaitOnCPUFence = true;
    }
    void MarkDynamic() { m_IsDynamic = true; }
    void SetChannelsDirty(uint32_t changedChannels, bool indicesChanged);
    void UploadMeshData(bool markNoLongerReadable);

    // Layouts and channels.
    VertexStreamsLayout GetStreamsLayout() const;
    VertexChannelsLayout GetChannelsLayout() const;
    uint32_t ResizeVertices(uint32_t vertexCount, uint32_t channelMask, const VertexStreamsLayout& streams,
                            const VertexChannelsLayout& channels);
    uint32_t ResizeVertices(uint32_t vertexCount, uint32_t channelMask);
    void InitializeNewVertices(uint32_t firstVertex, uint32_t count, uint32_t channelMask);
    void SwizzleVertexColorsIfRequired();

    StridedPointer GetChannelBegin(int channel) const { return m_VertexData.GetChannelBegin(channel); }
    StridedPointer GetVertexBegin() const { return GetChannelBegin(kShaderChannelVertex); }
    StridedPointer GetNormalBegin() const { return GetChannelBegin(kShaderChannelNormal); }
    StridedPointer GetColorBegin() const { return GetChannelBegin(kShaderChannelColor); }
    StridedPointer GetUvBegin(int uvIndex) const { return GetChannelBegin(kShaderChannelTexCoord0 + (uvIndex ? 1 : 0)); }
    StridedPointer GetTangentBegin() const { return GetChannelBegin(kShaderChannelTangent); }

    void GetVertices(Vector3f* out) const;
    void GetNormals(Vector3f* out) const;
    void CopyUvChannel(int uvIndex, Vector2f* out) const;
    void GetColors(ColorRGBAf* out) const;
    void GetColors32(ColorRGBA32* out) const;
    void SetBindposes(const Matrix4x4f* matrices, int count);
    // For indices read from a stream of the other byte order.
    void ByteSwapIndices();
    // Vertex components in the other byte order (for tools writing such files).
    void ByteSwapVertices() { m_VertexData.SwapEndianness(); }

    // Geometry.
    void SetVertices(const Vector3f* positions, uint32_t count);
    void SetNormals(const Vector3f* normals, uint32_t count);
    void SetTangents(const Vector4f* tangents, uint32_t count);
    void SetUv(int uvIndex, const Vector2f* uv, uint32_t count);
    void SetColors(const ColorRGBAf* colors, uint32_t count);
    void SetColors32(const ColorRGBA32* colors, uint32_t count);
    // indices are 16-bit with kMeshIndices16Bit, else 32-bit.
    bool SetIndices(const void* indices, uint32_t count, uint32_t subMesh, int topology, int flags);
    bool SetTriangles(const uint32_t* indices, uint32_t count, uint32_t subMesh, int topology = kPrimitiveTriangles)
    {
        return SetIndices(indices, count, subMesh, topology, 0);
    }
    void ReplaceSubMeshIndices(uint32_t subMesh, uint32_t count, const void* indices, int topology, int flags);
    void GetTriangles(std::vector<uint32_t>& out) const;
    void GetTriangles(std::vector<uint32_t>& out, uint32_t subMesh) const;
    void GetIndices(std::vector<uint32_t>& out, uint32_t subMesh) const;
    bool GetTriangle(uint32_t triangle, uint32_t out[3]) const;
    void SetSubMeshCount(uint32_t count, bool recalculateBounds);
    void Clear(bool keepVertexLayout);
    bool SetBoneWeights(const BoneInfluence* influences, uint32_t count);
    void RecalculateNormals();
    void CopyTransformed(const Mesh& source, const Matrix4x4f& matrix);
    // After a skin job wrote the first stream: the channels of the other
    // streams, the indices, sub-meshes and colour byte order of source.
    void CopyUnskinnedDataFrom(const Mesh& source);
    // Bounds computed elsewhere (from bones); no message goes out.
    void SetLocalAABBQuietly(const AABB& bounds) { m_LocalAABB = bounds; }

    // Bounds and skin caches.
    void RecalculateBounds();
    void RecalculateSubMeshBounds(uint32_t subMesh);
    void RecalculateSubMeshVertexRange(uint32_t subMesh);
    int GetMeshCompression() const { return m_MeshCompression; }
    void SetMeshCompression(int level) { m_MeshCompression = static_cast<uint8_t>(level); }
    int GetMeshUsageFlags() const { return m_MeshUsageFlags; }
    void SetMeshUsageFlags(int flags) { m_MeshUsageFlags = flags; }
    void SetBounds(const AABB& bounds);
    uint32_t GetSubMeshCount() const { return static_cast<uint32_t>(m_SubMeshes.size()); }
    const SubMesh& GetSubMesh(uint32_t index) const { return m_SubMeshes[index]; }
    const uint16_t* GetSubMeshIndexPointer(uint32_t subMesh) const;
    // The sub-mesh's indices that lie inside the index buffer.
    uint32_t GetSubMeshStoredIndexCount(uint32_t subMesh) const;
    uint32_t GetPrimitiveCount() const;
    void GetIndexBufferDescription(IndexBufferData& out) const;
    // The indices and their count only, hasTopologies left empty: for copying
    // index ranges (batching), which never reads the mask that a walk over
    // every sub-mesh builds.
    void GetIndexBufferSource(IndexBufferData& out) const;
    const std::vector<MinMaxAABB>& GetBoneBounds();
    int GetMaxBoneIndex();
    // Whether every bone index of the skin lies in [0, boneCount): a stored skin may name any.
    bool SkinNamesOnlyBonesBelow(int boneCount);
    const void* GetSkinCache(int kind);
    void ClearSkinCaches();

    // Device buffer.
    VBO* GetSharedVBO(uint32_t wantedChannels);
    void CreateSharedBuffer(uint32_t wantedChannels);
    void AddColorChannelIfRequested(uint32_t wantedChannels);
    // What a device buffer gets: colour added to the mesh when wanted, and
    // TEXCOORD1 reading TEXCOORD when the mesh has only the first set.
    void GetVertexBufferData(VertexBufferData& out, uint32_t wantedChannels);
    // Uploads into a buffer someone else owns (the skinned renderer's); false without indices.
    bool CopyToVBO(uint32_t wantedChannels, VBO& target);
    // The layouts again (after the device or the skin changed), colours in device order.
    void RefreshVertexLayout();

    // The physics forms colliders share; null without physics.
    void* GetSharedTriangleMesh() { return m_CollisionMesh.GetTriangleMesh(*this); }
    void* GetSharedConvexMesh() { return m_CollisionMesh.GetConvexMesh(*this); }
    bool IsSharedCollisionMeshDirty() const { return m_CollisionMesh.IsDirty(); }

    // Plain state.
    const VertexData& GetVertexData() const { return m_VertexData; }
    uint32_t GetVertexCount() const { return m_VertexData.GetVertexCount(); }
    uint32_t GetAvailableChannels() const { return m_VertexData.GetChannelMask(); }
    const std::vector<uint8_t>& GetIndexBuffer() const { return m_IndexBuffer; }
    const AABB& GetBounds() const { return m_LocalAABB; }
    const std::vector<BoneInfluence>& GetSkin() const { return m_Skin; }
    const std::vector<Matrix4x4f>& GetBindposes() const { return m_BindPose; }
    // One name hash per bind pose: how an Animator's skeleton finds the bones.
    const std::vector<uint32_t>& GetBoneNameHashes() const { return m_BoneNameHashes; }
    void SetBoneNameHashes(std::vector<uint32_t> hashes) { m_BoneNameHashes = std::move(hashes); }
    uint32_t GetRootBoneNameHash() const { return m_RootBoneNameHash; }
    void SetRootBoneNameHash(uint32_t hash) { m_RootBoneNameHash = hash; }
    BlendShapeData& GetBlendShapeData() { return m_Shapes; }
    const BlendShapeData& GetBlendShapeData() const { return m_Shapes; }
    int GetBlendShapeChannelCount() const { return static_cast<int>(m_Shapes.channels.size()); }
    // The first channel of exactly that name, or -1.
    int FindBlendShapeChannel(const char* name) const;
    uint32_t GetMeshID() const { return m_MeshID; }
    bool GetIsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    void SetKeepVertices(bool keep) { m_KeepVertices = keep; }
    void SetKeepIndices(bool keep) { m_KeepIndices = keep; }
    int GetStreamCompression() const { return m_StreamCompression; }
    void SetStreamCompression(int compression) { m_StreamCompression = static_cast<uint8_t>(compression); }
    bool AreVerticesDirty() const { return m_VerticesDirty; }
    bool AreIndicesDirty() const { return m_IndicesDirty; }
    bool AreColorsSwizzled() const { return m_ColorsSwizzled; }
    // For colours written straight into the vertex data in the device's order (text layout).
    void SetColorsSwizzled(bool swizzled) { m_ColorsSwizzled = swizzled; }
    VBO* GetExistingSharedVBO() const { return m_SharedVBO; }
    uint32_t GetSharedVBOChannels() const { return m_SharedVBOChannels; }

    // MeshFilter.mesh: the owner's own copy of mesh (made on first use; a new
    // empty mesh named after the owner when mesh is null or has no vertices).
    static Mesh* GetInstantiatedMesh(Mesh* mesh, Object& owner);
    InstanceID GetInstanceOwnerID() const { return m_InstanceOwnerID; }

protected:
    ~Mesh() override;

private:
    void VerticesChanged(uint32_t channelBit);
    void BoundsChanged();
    // The common start of the channel setters; false when the caller stops there.
    bool PrepareChannel(int channel, bool hasData, uint32_t count, const char* name);
    template <class Stored, class T, class Convert>
    void SetChannel(int channel, const T* data, uint32_t count, const char* name, Convert convert);
    void AppendTriangles(std::vector<uint32_t>& out, uint32_t subMesh) const;
    // Load-time steps of the stored record.
    template <class TransferFunction>
    void TransferCurrentLayout(TransferFunction& transfer);
    template <class TransferFunction>
    void TransferLayout350(TransferFunction& transfer);
    void ReadPerChannelArrays(SafeBinaryRead& transfer);
    void UpgradeStoredVersion(SafeBinaryRead& transfer);
    // Version 1 kept its triangles in level-of-detail records, versions 1
    // and 2 their normals and tangents in a list of their own.
    void ReadLODData(SafeBinaryRead& transfer);
    void ReadTangentSpace(SafeBinaryRead& transfer);
    void ConvertStripsToLists();
    // Stored data comes from outside: ranges, indices and skin must fit, or the mesh is emptied.
    bool CheckLoadedGeometry(const char** reason) const;
    void LeaveEmptyAfterRead(const char* reason);

    VertexData m_VertexData;
    uint8_t m_MeshCompression = 0;
    uint8_t m_StreamCompression = 0;
    bool m_IsReadable = true;
    bool m_KeepVertices = false;
    bool m_KeepIndices = false;
    uint32_t m_MeshID = 0;
    int m_MeshUsageFlags = 0;
    std::vector<uint8_t> m_IndexBuffer;
    std::vector<SubMesh> m_SubMeshes;
    std::vector<Matrix4x4f> m_BindPose;
    BlendShapeData m_Shapes;
    std::vector<uint32_t> m_BoneNameHashes;
    uint32_t m_RootBoneNameHash = 0;
    std::vector<MinMaxAABB> m_CachedBonesAABB;
    std::vector<BoneInfluence> m_Skin;
    std::vector<BoneInfluence2> m_CachedSkin2;
    std::vector<int> m_CachedSkin1;
    int m_MaxBoneIndex = -1;
    bool m_SkinHasNegativeBone = false;  // with m_MaxBoneIndex
    AABB m_LocalAABB;
    IntrusiveList<Object> m_ObjectUsers;
    ObjectUserList m_IntermediateUsers;
    uint32_t m_CurrentCPUFence = 0;
    bool m_WaitOnCPUFence = false;
    VBO* m_SharedVBO = nullptr;
    uint32_t m_SharedVBOChannels = 0;
    bool m_VerticesDirty = true;
    bool m_IndicesDirty = true;
    bool m_IsDynamic = false;
    bool m_ColorsSwizzled = false;
    MeshCollisionCache m_CollisionMesh;
    InstanceID m_InstanceOwnerID = 0;
};
