/*
 * Keeps a mesh's vertex channels, 16-bit indices, sub-mesh ranges and skin on the CPU, and a
 * shared device buffer in step with them. Geometry setters wait for the CPU fence, rewrite the
 * data, raise a dirty flag and notify linked users; GetSharedVBO reads the flags and has
 * CreateSharedBuffer upload what changed. ResizeVertices may lay the vertex data out anew, so
 * channel pointers must be fetched after it, not before. Colours can be stored with red and blue
 * swapped for the device, and m_ColorsSwizzled tells which order is in memory. Skin-derived data
 * is built on demand and dropped by ClearSkinCaches.
 */
#include "Runtime/Meshes/Mesh.h"

#include "Runtime/Meshes/TriangleStrips.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <xmmintrin.h>

IMPLEMENT_CLASS(Mesh)

namespace
{
constexpr uint32_t kPositionBit = 1u << kShaderChannelVertex;
constexpr uint32_t kColorBit = 1u << kShaderChannelColor;
constexpr uint32_t kUv0Bit = 1u << kShaderChannelTexCoord0;
constexpr uint32_t kUv1Bit = 1u << kShaderChannelTexCoord1;
constexpr size_t kMaxBonesWithoutBindPose = 1024;

// Small process-wide mesh numbers; 0 means none. Main thread only.
class MeshIDPool
{
public:
    uint32_t Allocate()
    {
        if (!m_Free.empty())
        {
            const uint32_t id = m_Free.back();
            m_Free.pop_back();
            return id;
        }
        // Yields the value before the increment, so the first id is 1 and 0 stays free to mean
        // none. A fresh pool gives 1, then 2; after Release(1) the next call gives 1 again.
        return ++m_Next - 1;
    }
    void Release(uint32_t id) { m_Free.push_back(id); }

private:
    uint32_t m_Next = 1;
    std::vector<uint32_t> m_Free;
};

MeshIDPool& GetMeshIDPool()
{
    static MeshIDPool pool;
    return pool;
}

// Swapping twice gives the colour back, so the same function serves for storing device order and
// for undoing it.
ColorRGBA32 SwapColorRedBlue(ColorRGBA32 c)
{
    return ColorRGBA32(c.b, c.g, c.r, c.a);
}

bool DeviceSwizzlesColors()
{
    return GetGraphicsCaps().needsToSwizzleVertexColors;
}

struct IndexRange
{
    uint32_t smallest = UINT32_MAX;
    uint32_t largest = 0;
};

// The kMeshIndices16Bit flag alone tells the element width, so it must match the array. Indices 4,
// 7, 5 give smallest 4 and largest 7; with a count of 0, smallest stays above largest.
IndexRange GetIndexRange(const void* indices, int flags, uint32_t count)
{
    IndexRange range;
    if (flags & kMeshIndices16Bit)
    {
        const uint16_t* narrow = static_cast<const uint16_t*>(indices);
        for (uint32_t i = 0; i < count; ++i)
        {
            range.smallest = std::min<uint32_t>(range.smallest, narrow[i]);
            range.largest = std::max<uint32_t>(range.largest, narrow[i]);
        }
    }
    else
    {
        const uint32_t* wide = static_cast<const uint32_t*>(indices);
        for (uint32_t i = 0; i < count; ++i)
        {
            range.smallest = std::min(range.smallest, wide[i]);
            range.largest = std::max(range.largest, wide[i]);
        }
    }
    return range;
}

uint8_t ColorComponentToByte(float c)
{
    // Adding 0.5 before the cast rounds to nearest instead of down: 0.5 becomes 127.5 + 0.5 = 128.
    // After the clamp, 1.0 gives 255.5, which the cast cuts to 255.
    return static_cast<uint8_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f);
}
} // namespace

ColorRGBA32 ConvertColorToBytes(const ColorRGBAf& c)
{
    return ColorRGBA32(ColorComponentToByte(c.r), ColorComponentToByte(c.g), ColorComponentToByte(c.b),
                       ColorComponentToByte(c.a));
}

// Each normal is copied to a local, transformed and copied out, so neither array needs Vector3f
// alignment, and source and destination may be the same array with the same stride. The caller
// picks the matrix; CopyTransformed passes the inverse transpose.
void TransformNormalsStrided(const Matrix4x4f& matrix, const uint8_t* source, int sourceStride, uint32_t count,
                             uint8_t* destination, int destinationStride)
{
    for (uint32_t i = 0; i < count; ++i, source += sourceStride, destination += destinationStride)
    {
        Vector3f n;
        std::memcpy(&n, source, sizeof(n));
        n = NormalizeOrDefault(matrix.MultiplyVector3(n), Vector3f(0, 0, 0));
        std::memcpy(destination, &n, sizeof(n));
    }
}

// Treats x, y and z as TransformNormalsStrided does. By convention w is the sign of the bitangent,
// so it passes through without being transformed or normalized.
void TransformTangentsStrided(const Matrix4x4f& matrix, const uint8_t* source, int sourceStride, uint32_t count,
                              uint8_t* destination, int destinationStride)
{
    for (uint32_t i = 0; i < count; ++i, source += sourceStride, destination += destinationStride)
    {
        Vector4f t;
        std::memcpy(&t, source, sizeof(t));
        const Vector3f xyz = NormalizeOrDefault(matrix.MultiplyVector3(Vector3f(t.x, t.y, t.z)), Vector3f(0, 0, 0));
        const Vector4f out(xyz.x, xyz.y, xyz.z, t.w);
        std::memcpy(destination, &out, sizeof(out));
    }
}

Mesh::Mesh(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    // One empty sub-mesh from the start lets SetIndices on sub-mesh 0 pass its bounds check
    // without a SetSubMeshCount call first.
    m_SubMeshes.emplace_back();
}

Mesh::~Mesh()
{
    Mesh::ReleaseMainThreadResources();
    // Users keep their nodes; they are left detached.
    m_ObjectUsers.clear();
}

// The destructor calls this too, so it may run twice on one mesh. Nulling m_SharedVBO and zeroing
// m_MeshID make the second run skip them; otherwise the buffer would be deleted twice and the id
// handed to two meshes.
bool Mesh::ReleaseMainThreadResources()
{
    WaitForCPUFence();
    NotifyUsers(kOnDidModifyMeshDelete);
    m_IntermediateUsers.Notify(kAssetUserDeleted);
    m_CollisionMesh.Release();
    if (m_SharedVBO)
    {
        if (IsGfxDevice())
            GetGfxDevice().DeleteVBO(m_SharedVBO);
        m_SharedVBO = nullptr;
    }
    if (m_MeshID != 0)
    {
        GetMeshIDPool().Release(m_MeshID);
        m_MeshID = 0;
    }
    return true;
}

void Mesh::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    m_CollisionMesh.FinishLoading(loadMode);
    // This may free the vertex and index arrays, so a step that reads them has to come before it.
    UploadMeshData(!m_IsReadable);
    if (m_MeshID == 0)
        m_MeshID = GetMeshIDPool().Allocate();
}

void Mesh::FinishLoadingOnLoaderThread()
{
    Super::FinishLoadingOnLoaderThread();
    m_CollisionMesh.PrepareOnLoadingThread(*this, m_MeshUsageFlags);
}

void Mesh::AddObjectUser(UserNode& node)
{
    // The list head is a node as well; unlinking it would cut the list off from the mesh.
    if (&node == &m_ObjectUsers.GetHead())
        return;
    // A node leaves its old list before it joins this one, so adding a node twice just moves it to
    // the front.
    node.RemoveFromList();
    m_ObjectUsers.push_front(node);
}

void Mesh::NotifyUsers(const ScriptMessage& message)
{
    MessageDispatchTable* table = GetMessageDispatchTablePtr();
    if (!table)
        return;
    UserNode* head = &m_ObjectUsers.GetHead();
    for (UserNode* node = head->GetNext(); node && node != head;)
    {
        // A user may unlink itself while handling the message.
        UserNode* next = node->GetNext();
        if (Object* user = node->GetOwner())
        {
            MessageData data;
            data.SetObject(this, ClassID(Mesh));
            table->SendToObject(*user, message, data);
        }
        node = next;
    }
}

// Waits at most once per raised flag, as clearing it turns later calls into a plain test. Methods
// that resize or rewrite vertex or index data call this first, so that work covered by the fence
// has finished with the old contents.
void Mesh::WaitForCPUFence()
{
    if (!m_WaitOnCPUFence)
        return;
    if (IsGfxDevice())
        GetGfxDevice().WaitOnCPUFence(m_CurrentCPUFence);
    m_WaitOnCPUFence = false;
}

// changedChannels is a mask of 1u << channel bits, and 0 leaves the vertex flag as it is.
// Positions and indices define the surface, so a change to either also drops the bone boxes and
// marks the collision mesh; new normals or colours do neither. Nothing is uploaded here, the flags
// only record that it is due.
void Mesh::SetChannelsDirty(uint32_t changedChannels, bool indicesChanged)
{
    if (changedChannels != 0)
        m_VerticesDirty = true;
    if (indicesChanged)
        m_IndicesDirty = true;
    if ((changedChannels & kPositionBit) || indicesChanged)
    {
        m_CachedBonesAABB.clear();
        m_CollisionMesh.MarkDirty();
    }
    NotifyUsers(kOnDidModifyMesh);
}

void Mesh::VerticesChanged(uint32_t channelBit)
{
    SetChannelsDirty(channelBit, false);
}

// m_LocalAABB must hold its new value before this call, since a user may read it while handling
// the message.
void Mesh::BoundsChanged()
{
    NotifyUsers(kOnDidModifyMeshBounds);
    m_IntermediateUsers.Notify(kAssetUserBoundsChanged);
}

// The order matters: the layout is settled first, then colours are put in device order, and only
// then is the buffer filled. Passing false does not make an unreadable mesh readable again.
void Mesh::UploadMeshData(bool markNoLongerReadable)
{
    if (markNoLongerReadable)
        m_IsReadable = false;
    ClearSkinCaches();
    ResizeVertices(GetVertexCount(), GetAvailableChannels());
    SwizzleVertexColorsIfRequired();
    // The skinned renderer uploads its own copy, skinned from these vertices.
    if (!m_Skin.empty() || !m_Shapes.channels.empty())
        return;
    // Colours are asked for in advance when the vertices are about to be freed.
    // AddColorChannelIfRequested needs the CPU data to add them, and GetSharedVBO will later hand
    // out the buffer as it is.
    uint32_t wanted = GetAvailableChannels();
    if (!m_IsReadable && !m_KeepVertices)
        wanted |= kColorBit;
    CreateSharedBuffer(wanted);
    // Without a device buffer, as when the mesh has no indices, the CPU arrays are the only copy
    // and have to stay.
    if (m_IsReadable || !m_SharedVBO)
        return;
    // The device buffer in main keeps its own copy of what it was given.
    if (!m_KeepVertices)
        m_VertexData.Deallocate();
    if (!m_KeepIndices)
    {
        m_IndexBuffer.clear();
        m_IndexBuffer.shrink_to_fit();
    }
}

// ---------------------------------------------------------------------------
// Layouts and channels

VertexStreamsLayout Mesh::GetStreamsLayout() const
{
    // The answer changes with the skin and the shapes, so code that sets or removes either must
    // call ResizeVertices afterwards for the data to follow, as SetBoneWeights does.
    return (!m_Skin.empty() || !m_Shapes.channels.empty()) ? kSkinnedStreamsLayout : kDefaultStreamsLayout;
}

VertexChannelsLayout Mesh::GetChannelsLayout() const
{
    // Compression takes effect only where the device reads 16-bit float vertices. Elsewhere, and
    // for settings other than 1 and 2, the default layout is used.
    if (GetGraphicsCaps().has16BitFloatVertex)
    {
        if (m_StreamCompression == 1)
            return kHalfChannelsLayout;
        if (m_StreamCompression == 2)
            return kByteChannelsLayout;
    }
    return kDefaultChannelsLayout;
}

// Returns the mask of channels that were added, or 0 when count, channels and both layouts already
// fit and nothing is done. Going from positions to positions plus normals returns just the normal
// bit. Giving the added vertices and channels their values is up to the caller.
uint32_t Mesh::ResizeVertices(uint32_t vertexCount, uint32_t channelMask, const VertexStreamsLayout& streams,
                              const VertexChannelsLayout& channels)
{
    const uint32_t oldMask = GetAvailableChannels();
    if (vertexCount == GetVertexCount() && channelMask == oldMask && m_VertexData.ConformsToStreamsLayout(streams) &&
        m_VertexData.ConformsToChannelsLayout(channels))
        return 0;
    WaitForCPUFence();
    m_VertexData.Resize(vertexCount, channelMask, streams, channels);
    // The skin holds one influence per vertex, so it follows the count. An empty skin means
    // unskinned and must stay empty.
    if (!m_Skin.empty())
        m_Skin.resize(vertexCount);
    return GetAvailableChannels() & ~oldMask;
}

uint32_t Mesh::ResizeVertices(uint32_t vertexCount, uint32_t channelMask)
{
    return ResizeVertices(vertexCount, channelMask, GetStreamsLayout(), GetChannelsLayout());
}

// Writes defaults into the channels that are both named in channelMask and present, with the end
// held to the vertex count. Growing from 4 to 6 vertices passes 4 and 2, which fills vertices 4
// and 5.
void Mesh::InitializeNewVertices(uint32_t firstVertex, uint32_t count, uint32_t channelMask)
{
    const uint32_t end = std::min(firstVertex + count, GetVertexCount());
    const uint32_t mask = channelMask & GetAvailableChannels();
    const auto fill = [&](int channel, const void* value, size_t bytes) {
        if (!(mask & (1u << channel)))
            return;
        const StridedPointer p = GetChannelBegin(channel);
        if (!p.data)
            return;
        for (uint32_t v = firstVertex; v < end; ++v)
            std::memcpy(&p.At<uint8_t>(v), value, bytes);
    };
    const float zero[4] = {0, 0, 0, 0};
    // White is the same with red and blue swapped, so the stored colour order need not be looked
    // at.
    const ColorRGBA32 white(255, 255, 255, 255);
    fill(kShaderChannelVertex, zero, sizeof(Vector3f));
    fill(kShaderChannelNormal, zero, sizeof(Vector3f));
    fill(kShaderChannelColor, &white, sizeof(white));
    fill(kShaderChannelTexCoord0, zero, sizeof(Vector2f));
    fill(kShaderChannelTangent, zero, sizeof(Vector4f));
    // The second UV set copies the first, so it has to come after the first is filled.
    // GetVertexBufferData does the like when it points a missing second set at the first.
    if (mask & kUv1Bit)
    {
        const StridedPointer uv0 = GetUvBegin(0);
        const StridedPointer uv1 = GetUvBegin(1);
        if (uv1.data)
            for (uint32_t v = firstVertex; v < end; ++v)
                uv1.At<Vector2f>(v) = uv0.data ? uv0.At<Vector2f>(v) : Vector2f(0, 0);
    }
}

// The flag records the order in memory, so repeated calls do not swap the colours back. It is
// updated even when the mesh has no colours, which keeps it right for a channel added later.
void Mesh::SwizzleVertexColorsIfRequired()
{
    const bool required = DeviceSwizzlesColors();
    if (m_ColorsSwizzled == required)
        return;
    const StridedPointer colors = GetColorBegin();
    for (uint32_t v = 0; colors.data && v < GetVertexCount(); ++v)
        colors.At<ColorRGBA32>(v) = SwapColorRedBlue(colors.At<ColorRGBA32>(v));
    m_ColorsSwizzled = required;
}

// Steps by the stride because channels may be interleaved. The out array needs room for
// GetVertexCount elements and is left untouched when the channel is absent; the other vertex
// getters below follow the same rules.
void Mesh::GetVertices(Vector3f* out) const
{
    const StridedPointer p = GetVertexBegin();
    for (uint32_t v = 0; p.data && v < GetVertexCount(); ++v)
        out[v] = p.At<Vector3f>(v);
}

void Mesh::GetNormals(Vector3f* out) const
{
    const StridedPointer p = GetNormalBegin();
    for (uint32_t v = 0; p.data && v < GetVertexCount(); ++v)
        out[v] = p.At<Vector3f>(v);
}

void Mesh::CopyUvChannel(int uvIndex, Vector2f* out) const
{
    const StridedPointer p = GetUvBegin(uvIndex);
    for (uint32_t v = 0; p.data && v < GetVertexCount(); ++v)
        out[v] = p.At<Vector2f>(v);
}

// Undoes the device order on the way out, so callers get red first whatever is in memory.
void Mesh::GetColors32(ColorRGBA32* out) const
{
    const StridedPointer p = GetColorBegin();
    for (uint32_t v = 0; p.data && v < GetVertexCount(); ++v)
        out[v] = m_ColorsSwizzled ? SwapColorRedBlue(p.At<ColorRGBA32>(v)) : p.At<ColorRGBA32>(v);
}

void Mesh::GetColors(ColorRGBAf* out) const
{
    const StridedPointer p = GetColorBegin();
    for (uint32_t v = 0; p.data && v < GetVertexCount(); ++v)
    {
        const ColorRGBA32 c = m_ColorsSwizzled ? SwapColorRedBlue(p.At<ColorRGBA32>(v)) : p.At<ColorRGBA32>(v);
        out[v] = ColorRGBAf(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
    }
}

void Mesh::SetBindposes(const Matrix4x4f* matrices, int count)
{
    m_BindPose.assign(matrices, matrices + std::max(count, 0));
}

void Mesh::ByteSwapIndices()
{
    ByteSwapArray(m_IndexBuffer.data(), 2, m_IndexBuffer.size() / 2);
}

// ---------------------------------------------------------------------------
// Geometry

void Mesh::SetVertices(const Vector3f* positions, uint32_t count)
{
    // The typed writes further down expect uncompressed channels, so a compressed mesh is left
    // alone; PrepareChannel does the same for the other channels.
    if (m_StreamCompression != 0)
        return;
    if (count > kMaxMeshVertexCount)
    {
        ErrorString("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.");
        return;
    }
    const uint32_t oldCount = GetVertexCount();
    // Fewer vertices are accepted only if no index points past the new end. The scan runs before
    // anything is changed, so a refused call leaves the mesh as it was. With indices 0, 1, 2, 3 a
    // count of 3 is refused because of index 3.
    if (count < oldCount)
    {
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(m_IndexBuffer.data());
        for (size_t i = 0; i < m_IndexBuffer.size() / 2; ++i)
            if (indices[i] >= count)
            {
                ErrorString("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                            "referenced by the triangles array.");
                return;
            }
    }
    WaitForCPUFence();
    const bool countChanged = count != oldCount;
    if (countChanged)
    {
        const uint32_t oldMask = GetAvailableChannels();
        ResizeVertices(count, oldMask | kPositionBit);
        // Also from zero vertices (a mesh cleared with its layout kept): the
        // other channels would otherwise reach the device uninitialised.
        if (count > oldCount && (oldMask & ~kPositionBit))
            InitializeNewVertices(oldCount, count - oldCount, oldMask & ~kPositionBit);
    }
    const StridedPointer p = GetVertexBegin();
    // A single memcpy works only when positions lie back to back; with other channels in between,
    // each vertex has to be reached by the stride.
    if (p.data && positions && p.stride == int(sizeof(Vector3f)))
        std::memcpy(p.data, positions, size_t(count) * sizeof(Vector3f));
    else
        for (uint32_t v = 0; p.data && positions && v < count; ++v)
            p.At<Vector3f>(v) = positions[v];
    VerticesChanged(kPositionBit);
    // Bounds are refreshed here only when the vertex count changes. After moving the same number
    // of vertices, the caller has to ask for RecalculateBounds.
    if (countChanged)
    {
        RecalculateBounds();
        BoundsChanged();
    }
}

// Returns true only when the caller should go on to write count values. Null or empty data removes
// the channel, and users are told here because SetChannel stops on false. Positions set the vertex
// count, so they have to be supplied before the other channels.
bool Mesh::PrepareChannel(int channel, bool hasData, uint32_t count, const char* name)
{
    if (m_StreamCompression != 0)
        return false;
    WaitForCPUFence();
    const uint32_t bit = 1u << channel;
    if (count == 0 || !hasData)
    {
        ResizeVertices(GetVertexCount(), GetAvailableChannels() & ~bit);
        m_VerticesDirty = true;
        NotifyUsers(kOnDidModifyMesh);
        return false;
    }
    if (count != GetVertexCount())
    {
        ErrorString(Format("Mesh.%s is out of bounds. The supplied array needs to be the same size as the "
                           "Mesh.vertices array.",
                           name));
        return false;
    }
    if (!(GetAvailableChannels() & bit))
        ResizeVertices(GetVertexCount(), GetAvailableChannels() | bit);
    // Every colour is about to be overwritten, so the order can change to the device's without
    // converting the old values.
    if (channel == kShaderChannelColor)
        m_ColorsSwizzled = DeviceSwizzlesColors();
    return true;
}

// Stored is the type in the vertex data and T the caller's type, with convert leading from T to
// Stored; SetColors takes floats and stores bytes this way. The channel pointer is fetched after
// PrepareChannel, which may have laid the data out anew.
template <class Stored, class T, class Convert>
void Mesh::SetChannel(int channel, const T* data, uint32_t count, const char* name, Convert convert)
{
    if (!PrepareChannel(channel, data != nullptr, count, name))
        return;
    const StridedPointer p = GetChannelBegin(channel);
    for (uint32_t v = 0; p.data && v < count; ++v)
        p.At<Stored>(v) = convert(data[v]);
    VerticesChanged(1u << channel);
}

void Mesh::SetNormals(const Vector3f* normals, uint32_t count)
{
    SetChannel<Vector3f>(kShaderChannelNormal, normals, count, "normals", [](const Vector3f& n) { return n; });
}

void Mesh::SetTangents(const Vector4f* tangents, uint32_t count)
{
    SetChannel<Vector4f>(kShaderChannelTangent, tangents, count, "tangents", [](const Vector4f& t) { return t; });
}

void Mesh::SetUv(int uvIndex, const Vector2f* uv, uint32_t count)
{
    SetChannel<Vector2f>(uvIndex ? kShaderChannelTexCoord1 : kShaderChannelTexCoord0, uv, count, uvIndex ? "uv2" : "uv",
                         [](const Vector2f& t) { return t; });
}

void Mesh::SetColors32(const ColorRGBA32* colors, uint32_t count)
{
    // Captures this, not the flag's value: the lambda runs after PrepareChannel has set
    // m_ColorsSwizzled, and a copy taken here could be out of date.
    SetChannel<ColorRGBA32>(kShaderChannelColor, colors, count, "colors", [this](const ColorRGBA32& c) {
        return m_ColorsSwizzled ? SwapColorRedBlue(c) : c;
    });
}

void Mesh::SetColors(const ColorRGBAf* colors, uint32_t count)
{
    SetChannel<ColorRGBA32>(kShaderChannelColor, colors, count, "colors", [this](const ColorRGBAf& c) {
        const ColorRGBA32 bytes = ConvertColorToBytes(c);
        return m_ColorsSwizzled ? SwapColorRedBlue(bytes) : bytes;
    });
}

// The input is checked in full before the mesh is changed, so a call that returns false keeps the
// old indices. With kMeshIndicesSizeOnly only the room is made, and no index values are read or
// checked.
bool Mesh::SetIndices(const void* indices, uint32_t count, uint32_t subMesh, int topology, int flags)
{
    WaitForCPUFence();
    const bool sizeOnly = flags & kMeshIndicesSizeOnly;
    if (!indices && count != 0 && !sizeOnly)
    {
        ErrorString("failed setting triangles. triangles is NULL");
        return false;
    }
    if (subMesh >= GetSubMeshCount())
    {
        ErrorString("Failed setting triangles. Submesh index is out of bounds.");
        return false;
    }
    if (topology == kPrimitiveTriangles && count % 3 != 0)
    {
        ErrorString("Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.");
        return false;
    }
    // One pass both checks the indices and gives the sub-mesh's vertex range.
    const bool checked = !sizeOnly && count != 0;
    const IndexRange range = checked ? GetIndexRange(indices, flags, count) : IndexRange();
    // The largest index speaks for all of them: with 4 vertices, a largest of 3 passes and 4
    // fails.
    if (checked && range.largest >= GetVertexCount())
    {
        ErrorString("Failed setting triangles. Some indices are referencing out of bounds vertices.");
        return false;
    }
    ReplaceSubMeshIndices(subMesh, count, indices, topology, flags);
    // This flag says the indices cover the whole mesh, so sub-mesh 0 takes the full vertex range
    // and the mesh's own box without a scan.
    if (flags & kMeshIndicesWholeMesh)
    {
        SubMesh& first = m_SubMeshes[0];
        first.firstVertex = 0;
        first.vertexCount = GetVertexCount();
        first.localAABB = m_LocalAABB;
    }
    else
    {
        // Reuses the range found by the check: indices 4, 7, 5 give firstVertex 4 and vertexCount
        // 7 - 4 + 1 = 4. In the other cases the range is read back from the stored indices, which
        // also handles an empty sub-mesh.
        if (checked && (flags & kMeshIndices16Bit))
        {
            m_SubMeshes[subMesh].firstVertex = range.smallest;
            m_SubMeshes[subMesh].vertexCount = range.largest - range.smallest + 1;
        }
        else
            RecalculateSubMeshVertexRange(subMesh);
        if (!(flags & kMeshIndicesDontRecalculateBounds))
        {
            RecalculateSubMeshBounds(subMesh);
            BoundsChanged();
        }
    }
    SetChannelsDirty(0, true);
    return true;
}

// Resizes one sub-mesh's slice of the common index buffer, then shifts the later sub-meshes to
// match. Offsets are in bytes, two per index. Going from 3 to 6 indices at byte 0 inserts 6 bytes
// at byte 6, and a next sub-mesh that began at byte 6 now begins at byte 12.
void Mesh::ReplaceSubMeshIndices(uint32_t subMesh, uint32_t count, const void* indices, int topology, int flags)
{
    SubMesh& target = m_SubMeshes[subMesh];
    const int64_t delta = 2 * static_cast<int64_t>(count) - 2 * static_cast<int64_t>(target.indexCount);
    // A sub-mesh whose range lies (partly) outside the buffer is clamped to it.
    const size_t start = std::min<size_t>(target.firstByte, m_IndexBuffer.size());
    const size_t oldEnd = std::min<size_t>(start + 2 * static_cast<size_t>(target.indexCount), m_IndexBuffer.size());
    if (delta > 0)
        m_IndexBuffer.insert(m_IndexBuffer.begin() + oldEnd, static_cast<size_t>(delta), 0);
    else if (delta < 0)
        m_IndexBuffer.erase(m_IndexBuffer.begin() + start,
                            m_IndexBuffer.begin() + std::min<size_t>(start + static_cast<size_t>(-delta), m_IndexBuffer.size()));
    target.indexCount = count;
    target.topology = topology;
    // Runs upwards because each start is worked out from the one just before it. This keeps later
    // sub-meshes back to back in order, which SetSubMeshCount relies on when it cuts the buffer.
    for (size_t s = subMesh + 1; s < m_SubMeshes.size(); ++s)
        m_SubMeshes[s].firstByte = m_SubMeshes[s - 1].firstByte + 2 * m_SubMeshes[s - 1].indexCount;
    // An empty buffer has no address to copy nothing to.
    if ((flags & kMeshIndicesSizeOnly) || !indices || count == 0)
        return;
    // When the old slice was clamped, adding delta can leave too few bytes for the copy. With 6
    // indices claimed but 3 stored and 9 wanted, the buffer has 12 bytes where 18 are needed.
    if (m_IndexBuffer.size() < start + 2 * static_cast<size_t>(count))
        m_IndexBuffer.resize(start + 2 * static_cast<size_t>(count), 0);
    uint16_t* dst = reinterpret_cast<uint16_t*>(m_IndexBuffer.data() + start);
    // Wide indices are narrowed to 16 bits. SetIndices has already checked them against the vertex
    // count, which SetVertices keeps within kMaxMeshVertexCount.
    if (flags & kMeshIndices16Bit)
        std::memmove(dst, indices, 2 * static_cast<size_t>(count));
    else
        for (uint32_t i = 0; i < count; ++i)
            dst[i] = static_cast<uint16_t>(static_cast<const uint32_t*>(indices)[i]);
}

// Adds to out without clearing it, so that GetTriangles can join several sub-meshes. Lines and
// points have no triangles to give: they report an error and add nothing.
void Mesh::AppendTriangles(std::vector<uint32_t>& out, uint32_t subMesh) const
{
    if (subMesh >= GetSubMeshCount())
    {
        ErrorString("Failed getting triangles. Submesh index is out of bounds.");
        return;
    }
    const SubMesh& sm = m_SubMeshes[subMesh];
    const uint16_t* indices = GetSubMeshIndexPointer(subMesh);
    const uint32_t count = GetSubMeshStoredIndexCount(subMesh);
    switch (sm.topology)
    {
    case kPrimitiveTriangles:
        if (indices)
            out.insert(out.end(), indices, indices + count);
        break;
    case kPrimitiveQuads:
        for (uint32_t q = 0; indices && q + 4 <= count; q += 4)
        {
            const uint16_t* i = indices + q;
            // Splits the quad along one diagonal and keeps its winding: corners 0, 1, 2, 3 give
            // triangles 0, 1, 2 and 0, 2, 3. The loop condition drops an incomplete quad at the
            // end.
            out.insert(out.end(), {i[0], i[1], i[2], i[0], i[2], i[3]});
        }
        break;
    case kPrimitiveTriangleStripDeprecated:
        if (indices)
            AppendDestripified(indices, static_cast<int>(count), out);
        break;
    default:
        ErrorString("Failed getting triangles. Submesh topology is lines or points.");
        break;
    }
}

void Mesh::GetTriangles(std::vector<uint32_t>& out) const
{
    out.clear();
    for (uint32_t s = 0; s < GetSubMeshCount(); ++s)
        AppendTriangles(out, s);
}

void Mesh::GetTriangles(std::vector<uint32_t>& out, uint32_t subMesh) const
{
    out.clear();
    AppendTriangles(out, subMesh);
}

// Gives the indices as stored, without turning quads or strips into triangles. A sub-mesh without
// stored indices gives an empty list and no error.
void Mesh::GetIndices(std::vector<uint32_t>& out, uint32_t subMesh) const
{
    out.clear();
    if (subMesh >= GetSubMeshCount())
    {
        ErrorString("Failed getting indices. Submesh index is out of bounds.");
        return;
    }
    if (const uint16_t* indices = GetSubMeshIndexPointer(subMesh))
        out.assign(indices, indices + GetSubMeshStoredIndexCount(subMesh));
}

// Triangles are numbered across the sub-meshes in order, after conversion to a list. That list is
// built anew on each call, so a loop over many triangles does better with one GetTriangles.
bool Mesh::GetTriangle(uint32_t triangle, uint32_t out[3]) const
{
    std::vector<uint32_t> all;
    GetTriangles(all);
    // The 3ull makes the sum 64-bit, so a huge triangle number cannot wrap round to a small one
    // and pass.
    if (3ull * triangle + 3 > all.size())
        return false;
    std::copy_n(all.begin() + 3 * triangle, 3, out);
    return true;
}

void Mesh::SetSubMeshCount(uint32_t count, bool recalculateBounds)
{
    WaitForCPUFence();
    // With no sub-mesh left, SetIndices refuses its input until the count is raised again.
    if (count == 0)
    {
        m_IndexBuffer.clear();
        m_SubMeshes.clear();
        return;
    }
    if (count < GetSubMeshCount())
    {
        // Cuts the buffer where the first dropped sub-mesh starts. With starts at bytes 0, 12 and
        // 24, a new count of 1 leaves 12 bytes.
        m_IndexBuffer.resize(std::min<size_t>(m_SubMeshes[count].firstByte, m_IndexBuffer.size()));
        m_SubMeshes.resize(count);
    }
    else if (count > GetSubMeshCount())
    {
        // New sub-meshes all start at the end of the buffer. Their starts move apart as
        // ReplaceSubMeshIndices gives the earlier ones their indices.
        SubMesh added;
        added.firstByte = static_cast<uint32_t>(m_IndexBuffer.size());
        m_SubMeshes.resize(count, added);
        if (recalculateBounds)
        {
            RecalculateBounds();
            BoundsChanged();
        }
    }
}

// Goes back to one empty sub-mesh without vertices, skin or shapes. With keepVertexLayout the
// channel set survives at zero vertices, and a later SetVertices fills the kept channels with
// defaults.
void Mesh::Clear(bool keepVertexLayout)
{
    WaitForCPUFence();
    m_SubMeshes.clear();
    m_SubMeshes.emplace_back();
    m_Shapes.Clear();
    m_IndexBuffer.clear();
    const bool hadChannels = GetAvailableChannels() != 0;
    if (GetVertexCount() != 0)
    {
        if (keepVertexLayout)
            ResizeVertices(0, GetAvailableChannels());
        else
        {
            VertexData empty;
            m_VertexData.Swap(empty);
        }
    }
    m_Skin.clear();
    m_ColorsSwizzled = false;
    ClearSkinCaches();
    if (hadChannels)
        m_VerticesDirty = true;
    SetChannelsDirty(0, true);
}

// The skin decides the streams layout, so the vertex data is laid out again once it is set or
// removed. Null or a zero count removes the skin; a count that differs from the vertex count is
// refused and the old skin stays.
bool Mesh::SetBoneWeights(const BoneInfluence* influences, uint32_t count)
{
    WaitForCPUFence();
    ClearSkinCaches();
    if (count == 0 || !influences)
        m_Skin.clear();
    else if (count != GetVertexCount())
    {
        ErrorString("Mesh.boneWeights is out of bounds. The supplied array needs to be the same size as the "
                    "Mesh.vertices array.");
        return false;
    }
    else
    {
        m_Skin.assign(influences, influences + count);
        NotifyUsers(kOnDidModifyMesh);
    }
    ResizeVertices(GetVertexCount(), GetAvailableChannels());
    SwizzleVertexColorsIfRequired();
    return true;
}

// Sums the face normals around each vertex, then normalizes. The cross product keeps its length,
// twice the triangle's area, so large triangles weigh more: edges (1,0,0) and (0,1,0) add (0,0,1),
// edges twice as long add (0,0,4). Vertices at one place with different indices are not joined, so
// an edge split that way stays hard.
void Mesh::RecalculateNormals()
{
    if (m_StreamCompression != 0)
        return;
    WaitForCPUFence();
    const uint32_t count = GetVertexCount();
    if (count != 0 && GetVertexBegin().data)
    {
        ResizeVertices(count, GetAvailableChannels() | (1u << kShaderChannelNormal));
        std::vector<uint32_t> triangles;
        GetTriangles(triangles);
        // Fetched only now, because adding the normals may have moved the positions.
        const StridedPointer positions = GetVertexBegin();
        const StridedPointer normals = GetNormalBegin();
        for (uint32_t v = 0; v < count; ++v)
            normals.At<Vector3f>(v) = Vector3f(0, 0, 0);
        for (size_t t = 0; t + 3 <= triangles.size(); t += 3)
        {
            const uint32_t i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
            if (i0 >= count || i1 >= count || i2 >= count)
                continue;
            const Vector3f& p0 = positions.At<Vector3f>(i0);
            const Vector3f n = Cross(positions.At<Vector3f>(i1) - p0, positions.At<Vector3f>(i2) - p0);
            normals.At<Vector3f>(i0) += n;
            normals.At<Vector3f>(i1) += n;
            normals.At<Vector3f>(i2) += n;
        }
        for (uint32_t v = 0; v < count; ++v)
        {
            Vector3f& n = normals.At<Vector3f>(v);
            const float sqr = SqrMagnitude(n);
            // A vertex that no triangle uses, or whose faces cancel out, keeps a zero normal
            // instead of being divided by zero.
            if (sqr != 0.0f)
                n = n / std::sqrt(sqr);
        }
    }
    m_VerticesDirty = true;
    NotifyUsers(kOnDidModifyMesh);
}

void Mesh::CopyTransformed(const Mesh& source, const Matrix4x4f& matrix)
{
    WaitForCPUFence();
    const uint32_t count = source.GetVertexCount();
    ResizeVertices(count, source.GetAvailableChannels());
    Matrix4x4f inverse;
    // Normals need the inverse transpose to stay at right angles to the surface under uneven
    // scaling. With a scale of 2 along x, the surface direction (1,1,0) becomes (2,1,0) and its
    // normal (1,-1,0) becomes (0.5,-1,0) before normalizing; their dot product is still 0.
    InvertMatrix4x4Full(matrix, inverse);
    Matrix4x4f normalMatrix;
    TransposeMatrix4x4(inverse, normalMatrix);
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const StridedPointer src = source.GetChannelBegin(c);
        const StridedPointer dst = GetChannelBegin(c);
        if (!src.data || !dst.data)
            continue;
        if (c == kShaderChannelVertex)
            for (uint32_t v = 0; v < count; ++v)
                dst.At<Vector3f>(v) = matrix.MultiplyPoint3(src.At<Vector3f>(v));
        else if (c == kShaderChannelNormal)
            TransformNormalsStrided(normalMatrix, src.data, src.stride, count, dst.data, dst.stride);
        else if (c == kShaderChannelTangent)
            TransformTangentsStrided(normalMatrix, src.data, src.stride, count, dst.data, dst.stride);
        else
        {
            const ChannelInfo& info = source.GetVertexData().GetChannel(c);
            const size_t bytes = static_cast<size_t>(info.dimension) * GetVertexFormatSize(info.format);
            for (uint32_t v = 0; v < count; ++v)
                std::memcpy(&dst.At<uint8_t>(v), &src.At<uint8_t>(v), bytes);
        }
    }
    m_IndexBuffer = source.m_IndexBuffer;
    m_SubMeshes = source.m_SubMeshes;
    m_Skin = source.m_Skin;
    m_ColorsSwizzled = source.m_ColorsSwizzled;
    m_LocalAABB = source.m_LocalAABB;
    // The vertex flag is raised by hand since the next call passes no channels. Its index argument
    // is enough to drop the bone boxes and mark the collision mesh.
    if (GetAvailableChannels() != 0)
        m_VerticesDirty = true;
    SetChannelsDirty(0, true);
    ClearSkinCaches();
}

// Copies the channels that the source keeps outside stream 0, and leaves this mesh's other
// channels as they are. A channel whose format or dimension differs between the two is passed
// over, and no more vertices are copied than both meshes have. It neither raises the dirty flags
// nor notifies users.
void Mesh::CopyUnskinnedDataFrom(const Mesh& source)
{
    const uint32_t count = std::min(source.GetVertexCount(), GetVertexCount());
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& info = source.GetVertexData().GetChannel(c);
        if (info.stream == 0)
            continue;
        const StridedPointer src = source.GetChannelBegin(c);
        const StridedPointer dst = GetChannelBegin(c);
        if (!src.data || !dst.data || GetVertexData().GetChannel(c).format != info.format ||
            GetVertexData().GetChannel(c).dimension != info.dimension)
            continue;
        const size_t bytes = static_cast<size_t>(info.dimension) * GetVertexFormatSize(info.format);
        for (uint32_t v = 0; v < count; ++v)
            std::memcpy(&dst.At<uint8_t>(v), &src.At<uint8_t>(v), bytes);
    }
    m_IndexBuffer = source.m_IndexBuffer;
    m_SubMeshes = source.m_SubMeshes;
    m_ColorsSwizzled = source.m_ColorsSwizzled;
}

// ---------------------------------------------------------------------------
// Bounds and skin caches

void Mesh::RecalculateBounds()
{
    MinMaxAABB box;
    const StridedPointer positions = GetVertexBegin();
    const uint32_t count = positions.data ? GetVertexCount() : 0;
    for (uint32_t v = 0; v < count; ++v)
        box.Encapsulate(positions.At<Vector3f>(v));
    // Each blend shape vertex joins the mesh box at its full offset, one shape at a time. The
    // sub-mesh boxes below come from the base positions alone.
    for (const BlendShapeVertex& shape : m_Shapes.vertices)
        if (shape.index < count)
            box.Encapsulate(positions.At<Vector3f>(shape.index) + shape.vertex);
    // Without positions there is nothing to bound: zero, not the empty sentinel.
    m_LocalAABB = count != 0 ? AABB(box) : AABB();
    for (uint32_t s = 0; s < GetSubMeshCount(); ++s)
        RecalculateSubMeshBounds(s);
}

// Works from the indices that are really stored and passes over those beyond the vertex count.
// Shared vertices are visited more than once, which does not change the box.
void Mesh::RecalculateSubMeshBounds(uint32_t subMesh)
{
    SubMesh& sm = m_SubMeshes[subMesh];
    const uint16_t* indices = GetSubMeshIndexPointer(subMesh);
    const StridedPointer positions = GetVertexBegin();
    const uint32_t vertexCount = GetVertexCount();
    const size_t n = positions.data ? GetSubMeshStoredIndexCount(subMesh) : 0;
    // Two packed boxes side by side, so that an index does not wait for the
    // one before it; a NaN coordinate is passed over, never taken in.
    const __m128 empty = _mm_set1_ps(kInfinity);
    __m128 low0 = empty, low1 = empty;
    __m128 high0 = _mm_sub_ps(_mm_setzero_ps(), empty), high1 = high0;
    bool any = false;
    const auto point = [&positions](uint32_t index) {
        // Loads three floats and no more, as a four-float load at the last vertex could read past
        // the end of the data.
        const float* p = &positions.At<float>(index);
        return _mm_setr_ps(p[0], p[1], p[2], 0.0f);
    };
    size_t i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const uint32_t a = indices[i], b = indices[i + 1];
        if (a < vertexCount)
        {
            const __m128 v = point(a);
            // The operand order matters: _mm_min_ps and _mm_max_ps return the second operand when
            // either one is NaN, so the box built so far has to come second.
            low0 = _mm_min_ps(v, low0);
            high0 = _mm_max_ps(v, high0);
            any = true;
        }
        if (b < vertexCount)
        {
            const __m128 v = point(b);
            low1 = _mm_min_ps(v, low1);
            high1 = _mm_max_ps(v, high1);
            any = true;
        }
    }
    if (i < n && indices[i] < vertexCount)
    {
        const __m128 v = point(indices[i]);
        low0 = _mm_min_ps(v, low0);
        high0 = _mm_max_ps(v, high0);
        any = true;
    }
    alignas(16) float lo[4], hi[4];
    _mm_store_ps(lo, _mm_min_ps(low0, low1));
    _mm_store_ps(hi, _mm_max_ps(high0, high1));
    // If no index led to an existing vertex, the packed boxes still hold their infinite starting
    // values, so a zero box is stored instead.
    sm.localAABB = any ? AABB(MinMaxAABB(Vector3f(lo[0], lo[1], lo[2]), Vector3f(hi[0], hi[1], hi[2]))) : AABB();
}

// vertexCount is the width of the span, not the number of different vertices: indices 2, 9, 9 give
// firstVertex 2 and vertexCount 8. A sub-mesh without stored indices gets 0 for both.
void Mesh::RecalculateSubMeshVertexRange(uint32_t subMesh)
{
    SubMesh& sm = m_SubMeshes[subMesh];
    const uint16_t* indices = GetSubMeshIndexPointer(subMesh);
    if (!indices || sm.indexCount == 0)
    {
        sm.firstVertex = sm.vertexCount = 0;
        return;
    }
    const size_t n = GetSubMeshStoredIndexCount(subMesh);
    uint32_t smallest = 65535, largest = 0;
    for (size_t i = 0; i < n; ++i)
    {
        smallest = std::min<uint32_t>(smallest, indices[i]);
        largest = std::max<uint32_t>(largest, indices[i]);
    }
    sm.firstVertex = n ? smallest : 0;
    sm.vertexCount = n ? largest - smallest + 1 : 0;
}

void Mesh::SetBounds(const AABB& bounds)
{
    m_LocalAABB = bounds;
    BoundsChanged();
}

// Holds the claimed count to what the buffer has left: with firstByte 4 in a 10-byte buffer, a
// claim of 6 gives (10 - 4) / 2 = 3. The pointer test comes first because it shows that firstByte
// is below the size, so the subtraction cannot wrap.
uint32_t Mesh::GetSubMeshStoredIndexCount(uint32_t subMesh) const
{
    if (!GetSubMeshIndexPointer(subMesh))
        return 0;
    const SubMesh& sm = m_SubMeshes[subMesh];
    return static_cast<uint32_t>(std::min<size_t>(sm.indexCount, (m_IndexBuffer.size() - sm.firstByte) / 2));
}

// Null stands for an unknown sub-mesh, an empty buffer or a start at or past its end. The pointer
// leads into m_IndexBuffer and must not be kept across a change of the indices.
const uint16_t* Mesh::GetSubMeshIndexPointer(uint32_t subMesh) const
{
    if (subMesh >= GetSubMeshCount() || m_IndexBuffer.empty() || m_SubMeshes[subMesh].firstByte >= m_IndexBuffer.size())
        return nullptr;
    return reinterpret_cast<const uint16_t*>(m_IndexBuffer.data() + m_SubMeshes[subMesh].firstByte);
}

// A quad counts as two triangles: 10 indices hold 2 whole quads, so 10 / 4 * 2 = 4. The tests on
// the strips keep a very short one from wrapping below zero.
uint32_t Mesh::GetPrimitiveCount() const
{
    uint32_t total = 0;
    for (const SubMesh& sm : m_SubMeshes)
    {
        const uint32_t n = sm.indexCount;
        switch (sm.topology)
        {
        case kPrimitiveTriangles: total += n / 3; break;
        case kPrimitiveTriangleStripDeprecated: total += n >= 2 ? n - 2 : 0; break;
        case kPrimitiveQuads: total += n / 4 * 2; break;
        case kPrimitiveLines: total += n / 2; break;
        case kPrimitiveLineStrip: total += n >= 1 ? n - 1 : 0; break;
        case kPrimitivePoints: total += n; break;
        default: break;
        }
    }
    return total;
}

// Hands out a pointer into the mesh, not a copy, so it has to be used before the indices change.
// The count is in indices, half the number of bytes.
void Mesh::GetIndexBufferSource(IndexBufferData& out) const
{
    out.indices = m_IndexBuffer.empty() ? nullptr : m_IndexBuffer.data();
    out.count = static_cast<int>(m_IndexBuffer.size() / 2);
    out.hasTopologies = 0;
}

void Mesh::GetIndexBufferDescription(IndexBufferData& out) const
{
    GetIndexBufferSource(out);
    // Sets one bit for each topology in use. The test keeps the shift below 32, beyond which its
    // result is undefined.
    for (const SubMesh& sm : m_SubMeshes)
        if (sm.topology >= 0 && sm.topology < 32)
            out.hasTopologies |= 1u << sm.topology;
}

const std::vector<MinMaxAABB>& Mesh::GetBoneBounds()
{
    // Bones the skin names beyond the bind poses get a box too, in the mesh's
    // own space; a damaged skin's absurd bone numbers must not size the cache.
    const size_t namedBones = m_Skin.empty() ? 0 : static_cast<size_t>(GetMaxBoneIndex()) + 1;
    // The cap applies to bones named by the skin, not to bind poses. With 20 bind poses and a
    // largest bone index of 24 there are 25 boxes, and the last 5 use the identity matrix.
    const size_t boneCount = std::max(m_BindPose.size(), std::min(namedBones, kMaxBonesWithoutBindPose));
    // The size alone marks the cache as current, so whatever makes the boxes stale has to empty
    // it, as ClearSkinCaches and SetChannelsDirty do.
    if (m_CachedBonesAABB.size() == boneCount)
        return m_CachedBonesAABB;
    m_CachedBonesAABB.assign(boneCount, MinMaxAABB());
    Matrix4x4f identity;
    identity.SetIdentity();
    const StridedPointer positions = GetVertexBegin();
    const uint32_t count = positions.data ? std::min<uint32_t>(GetVertexCount(), static_cast<uint32_t>(m_Skin.size())) : 0;
    std::vector<Vector3f> smallest, largest;
    // With blend shapes, each vertex gets its own extent over the base position and each shape's
    // offset, and the boxes are built from that. Without shapes both arrays stay empty, which the
    // loop below takes as the sign to use the base position.
    if (!m_Shapes.vertices.empty())
    {
        smallest.resize(count);
        for (uint32_t v = 0; v < count; ++v)
            smallest[v] = positions.At<Vector3f>(v);
        largest = smallest;
        for (const BlendShapeVertex& shape : m_Shapes.vertices)
            if (shape.index < count)
            {
                const Vector3f moved = positions.At<Vector3f>(shape.index) + shape.vertex;
                smallest[shape.index] = MinPerComponent(smallest[shape.index], moved);
                largest[shape.index] = MaxPerComponent(largest[shape.index], moved);
            }
    }
    for (uint32_t v = 0; v < count; ++v)
        for (int j = 0; j < 4; ++j)
        {
            const int bone = m_Skin[v].boneIndex[j];
            // The sign is tested before the cast, which would turn -1 into a huge number.
            if (m_Skin[v].weight[j] <= 0 || bone < 0 || static_cast<size_t>(bone) >= boneCount)
                continue;
            const Matrix4x4f& pose = static_cast<size_t>(bone) < m_BindPose.size() ? m_BindPose[bone] : identity;
            if (smallest.empty())
                m_CachedBonesAABB[bone].Encapsulate(pose.MultiplyPoint3(positions.At<Vector3f>(v)));
            else
            {
                m_CachedBonesAABB[bone].Encapsulate(pose.MultiplyPoint3(smallest[v]));
                m_CachedBonesAABB[bone].Encapsulate(pose.MultiplyPoint3(largest[v]));
            }
        }
    return m_CachedBonesAABB;
}

// A value of -1 means not yet worked out. Both searches start at 0, so the stored result cannot be
// mistaken for it, and an empty skin gives 0. The same pass notes whether a negative bone number
// occurs.
int Mesh::GetMaxBoneIndex()
{
    if (m_MaxBoneIndex == -1)
    {
        int largest = 0;
        int smallest = 0;
        for (const BoneInfluence& influence : m_Skin)
            for (int bone : influence.boneIndex)
            {
                largest = std::max(largest, bone);
                smallest = std::min(smallest, bone);
            }
        m_MaxBoneIndex = largest;
        m_SkinHasNegativeBone = smallest < 0;
    }
    return m_MaxBoneIndex;
}

bool Mesh::SkinNamesOnlyBonesBelow(int boneCount)
{
    // Has to come first, as this call also brings m_SkinHasNegativeBone up to date. A skin using
    // bones 0 to 3 passes with a boneCount of 4 and fails with 3.
    const int largest = GetMaxBoneIndex();
    return largest < boneCount && !m_SkinHasNegativeBone;
}

// Builds the one-bone and two-bone forms on first use and keeps them. The pointer leads into the
// mesh's own arrays, so it must not be held across a change of the skin or a ClearSkinCaches. Null
// means there is no skin or the kind is unknown.
const void* Mesh::GetSkinCache(int kind)
{
    if (m_Skin.empty())
        return nullptr;
    switch (kind)
    {
    case kSkinCacheOneBone:
        if (m_CachedSkin1.empty())
        {
            m_CachedSkin1.resize(m_Skin.size());
            for (size_t v = 0; v < m_Skin.size(); ++v)
                m_CachedSkin1[v] = m_Skin[v].boneIndex[0];
        }
        return m_CachedSkin1.data();
    case kSkinCacheTwoBones:
        if (m_CachedSkin2.empty())
        {
            m_CachedSkin2.resize(m_Skin.size());
            for (size_t v = 0; v < m_Skin.size(); ++v)
            {
                const BoneInfluence& in = m_Skin[v];
                BoneInfluence2& out = m_CachedSkin2[v];
                const float sum = in.weight[0] + in.weight[1];
                // Two zero weights would divide by zero: share the vertex evenly.
                if (sum == 0.0f)
                    out.weight[0] = out.weight[1] = 0.5f;
                else
                {
                    // Leaving out the third and fourth influences can make the sum fall short of
                    // 1, so the two that remain are scaled up: 0.5 and 0.25 become 2/3 and 1/3.
                    const float reciprocal = 1.0f / sum;
                    out.weight[0] = in.weight[0] * reciprocal;
                    out.weight[1] = in.weight[1] * reciprocal;
                }
                out.boneIndex[0] = in.boneIndex[0];
                out.boneIndex[1] = in.boneIndex[1];
            }
        }
        return m_CachedSkin2.data();
    case kSkinCacheFull: return m_Skin.data();
    default: return nullptr;
    }
}

// Needed whenever the skin changes, since the reduced forms hold copies of its values.
// m_SkinHasNegativeBone needs no reset, because the next GetMaxBoneIndex sets it again.
void Mesh::ClearSkinCaches()
{
    m_CachedBonesAABB.clear();
    m_CachedSkin1.clear();
    m_CachedSkin2.clear();
    m_MaxBoneIndex = -1;
}

// ---------------------------------------------------------------------------
// Device buffer

VBO* Mesh::GetSharedVBO(uint32_t wantedChannels)
{
    if (wantedChannels == 0)
        wantedChannels = kPositionBit;
    // The CPU vertices of such a mesh are freed after the upload, so the buffer cannot be refilled
    // and is handed out whatever channels are wanted.
    if (!m_IsReadable && !m_KeepVertices && m_SharedVBO)
        return m_SharedVBO;
    // A dynamic buffer can lose its contents on the device; raising the flag has the vertices
    // uploaded again just below.
    if (m_IsDynamic && m_SharedVBO && m_SharedVBO->IsVertexBufferLost())
        m_VerticesDirty = true;
    if ((wantedChannels & ~m_SharedVBOChannels) || m_VerticesDirty || m_IndicesDirty)
        CreateSharedBuffer(wantedChannels);
    return m_SharedVBO;
}

// Adds the colours to the mesh itself, not just to the upload, so the colour getters see white
// afterwards. Without vertex data on the CPU there is nothing to extend.
void Mesh::AddColorChannelIfRequested(uint32_t wantedChannels)
{
    if (!m_VertexData.GetDataPtr() || !(wantedChannels & kColorBit) || (GetAvailableChannels() & kColorBit))
        return;
    ResizeVertices(GetVertexCount(), GetAvailableChannels() | kColorBit);
    InitializeNewVertices(0, GetVertexCount(), kColorBit);
}

void Mesh::GetVertexBufferData(VertexBufferData& out, uint32_t wantedChannels)
{
    // Comes before the tables are copied, as adding a channel lays the data out anew and would
    // leave the copies out of date.
    AddColorChannelIfRequested(wantedChannels);
    std::copy_n(m_VertexData.GetChannels(), kShaderChannelCount, out.channels);
    std::copy_n(m_VertexData.GetStreams(), kMaxVertexStreams, out.streams);
    const uint32_t mask = GetAvailableChannels();
    // A missing second UV set reads the bytes of the first, which costs no memory. Only the copies
    // in out are altered, so the mesh itself still reports one set.
    if ((mask & kUv0Bit) && !(mask & kUv1Bit))
    {
        out.channels[kShaderChannelTexCoord1] = out.channels[kShaderChannelTexCoord0];
        out.streams[out.channels[kShaderChannelTexCoord0].stream].channelMask |= kUv1Bit;
    }
    out.buffer = m_VertexData.GetDataPtr();
    out.bufferSize = out.buffer ? m_VertexData.GetDataSize() : 0;
    out.vertexCount = static_cast<int>(GetVertexCount());
}

// Sends vertices and indices to the caller's buffer whatever the dirty flags say, and leaves the
// flags up for the shared buffer. Returns false, with the target untouched, when there are no
// indices.
bool Mesh::CopyToVBO(uint32_t wantedChannels, VBO& target)
{
    if (m_IndexBuffer.empty())
        return false;
    VertexBufferData vertices;
    GetVertexBufferData(vertices, wantedChannels);
    target.UpdateVertexData(vertices);
    IndexBufferData indices;
    GetIndexBufferDescription(indices);
    target.UpdateIndexData(indices);
    return true;
}

// Count and channels stay the same, so work is done only if the wanted layout or the device's
// colour order has changed.
void Mesh::RefreshVertexLayout()
{
    ResizeVertices(GetVertexCount(), GetAvailableChannels());
    SwizzleVertexColorsIfRequired();
}

void Mesh::CreateSharedBuffer(uint32_t wantedChannels)
{
    if (m_IndexBuffer.empty())
    {
        if (m_SharedVBO && IsGfxDevice())
            GetGfxDevice().DeleteVBO(m_SharedVBO);
        m_SharedVBO = nullptr;
        return;
    }
    // Returning here leaves the dirty flags as they are, so a later call with a device still
    // uploads what is due.
    if (!IsGfxDevice())
        return;
    if (!m_SharedVBO)
        m_SharedVBO = GetGfxDevice().CreateVBO();
    if (!m_SharedVBO)
        return;
    // Channels add up over time, so users wanting different sets do not make the buffer be
    // refilled in turns. A buffer with positions and normals that is asked for colours is refilled
    // with all three.
    const uint32_t channels = m_SharedVBOChannels | wantedChannels;
    if (m_VerticesDirty || channels != m_SharedVBOChannels)
    {
        if (m_IsDynamic)
            m_SharedVBO->SetVertexStreamMode(0, kStreamModeDynamic);
        VertexBufferData vertices;
        GetVertexBufferData(vertices, channels);
        m_SharedVBO->UpdateVertexData(vertices);
    }
    if (m_IndicesDirty)
    {
        if (m_IsDynamic)
            m_SharedVBO->SetIndicesDynamic(true);
        IndexBufferData indices;
        GetIndexBufferDescription(indices);
        m_SharedVBO->UpdateIndexData(indices);
    }
    // Recorded after the updates, so that the next GetSharedVBO asking for these channels or fewer
    // finds nothing to do.
    m_SharedVBOChannels = channels;
    m_VerticesDirty = false;
    m_IndicesDirty = false;
}
