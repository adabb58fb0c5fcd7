// The stored record of a mesh and the checks and upgrades a load runs on it.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Skinning/BlendShapes.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Meshes/CompressedMesh.h"
#include "Runtime/Meshes/StoredMeshRecordsEarlier.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>
#include <cstring>

namespace
{
// Files of version "3.5.0f5" hold an earlier record; only the plain streamed reader meets them.
template <class TransferFunction>
bool UsesLayout350(const TransferFunction& transfer)
{
    // Indices and vertices in this layout are read without any byte swapping (see
    // TransferLayout350), so only files already in this machine's byte order may take that path.
    return TransferFunction::IsStreamedBinaryRead() && transfer.HasFlag(kSerializedFileFrom350f5) &&
           !transfer.ConvertEndianess();
}

// Exchanges bytes 0 and 2 of every stored colour, which makes it its own inverse: a second call
// undoes the first. The null test ends the loop at once when there is no colour channel.
void SwapStoredColors(VertexData& data)
{
    const StridedPointer colors = data.GetChannelBegin(kShaderChannelColor);
    for (uint32_t v = 0; colors.data && v < data.GetVertexCount(); ++v)
        std::swap(colors.At<uint8_t[4]>(v)[0], colors.At<uint8_t[4]>(v)[2]);
}

// A record whose element size is all the reader needs to step over it.
template <size_t kBytes>
struct SkippedEntry
{
    uint8_t bytes[kBytes];
    static const char* GetTypeString() { return "SkippedEntry"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return kBytes; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        for (uint8_t& b : bytes)
            transfer.Transfer(b, "b");
    }
};
} // namespace

template <class TransferFunction>
void SubMesh::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(firstByte, "firstByte");
    transfer.Transfer(indexCount, "indexCount");
    // Both older forms store a strip flag where the current one stores the topology; the 3.5.0f5
    // layout has one more field after it.
    if (UsesLayout350(transfer) || transfer.IsVersion(1))
    {
        uint32_t isTriStrip = 0;
        transfer.Transfer(isTriStrip, "isTriStrip");
        if (UsesLayout350(transfer))
        {
            // Read only to move past its bytes. Leaving it out would make firstVertex take the
            // triangle count's value.
            uint32_t triangleCount = 0;
            transfer.Transfer(triangleCount, "triangleCount");
        }
        // Mesh::Transfer later turns strips into lists, for the 3.5.0f5 layout and for versions up
        // to 7, after the indices have passed the check.
        topology = isTriStrip != 0 ? kPrimitiveTriangleStripDeprecated : kPrimitiveTriangles;
    }
    else
        transfer.Transfer(topology, "topology");
    transfer.Transfer(firstVertex, "firstVertex");
    transfer.Transfer(vertexCount, "vertexCount");
    transfer.Transfer(localAABB, "localAABB");
}

template <class TransferFunction>
void MeshBlendShapeChannel::Transfer(TransferFunction& transfer)
{
    EngineString text;
    if constexpr (!TransferFunction::IsReading())
        text = name.GetText() ? name.GetText() : "";
    transfer.Transfer(text, "name");
    if constexpr (TransferFunction::IsReading())
        name.Assign(text.c_str(), kMemGeometry);
    transfer.Transfer(nameHash, "nameHash");
    transfer.Transfer(frameIndex, "frameIndex");
    transfer.Transfer(frameCount, "frameCount");
}

// One routine serves readers, writers and passes that do neither. It puts colours into file order,
// transfers the fields, and then either checks and upgrades what was read or puts the colours
// back.
template <class TransferFunction>
void Mesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(8);
    // The wait comes first because the steps below overwrite the mesh's arrays.
    if constexpr (TransferFunction::IsReading())
        WaitForCPUFence();
    // Files hold colours in red, green, blue, alpha order whatever the device wants.
    const bool swizzled = m_ColorsSwizzled;
    if (swizzled)
    {
        // The live vertex data is changed even for a write and put back at the end, so nothing
        // else may use its colours in between. On a read the swap still matters: if the stored
        // record lacks the geometry, the old vertices stay and must match the cleared flag.
        SwapStoredColors(m_VertexData);
        m_ColorsSwizzled = false;
    }

    if constexpr (TransferFunction::IsStreamedBinaryRead())
    {
        if (UsesLayout350(transfer))
            TransferLayout350(transfer);
        else
            TransferCurrentLayout(transfer);
    }
    else
        TransferCurrentLayout(transfer);

    if constexpr (TransferFunction::IsReading())
    {
        // The finishing step brings colours into device order. Upgrades read
        // indices, so they run only on geometry that passed the checks.
        const char* reason = nullptr;
        if (!CheckLoadedGeometry(&reason))
            LeaveEmptyAfterRead(reason);
        else if constexpr (TransferFunction::IsSafeBinaryRead())
        {
            // The oldest versions bring indices and vertex counts of their own.
            UpgradeStoredVersion(transfer);
            // ReadTangentSpace can lower the vertex count: with 50 vertices and 40 entries, an
            // index of 45 passes the first check and fails this one.
            if (!CheckLoadedGeometry(&reason))
                LeaveEmptyAfterRead(reason);
        }
        else if (UsesLayout350(transfer))
            ConvertStripsToLists();
        ClearSkinCaches();
        m_VerticesDirty = m_IndicesDirty = true;
    }
    else if (swizzled)
    {
        SwapStoredColors(m_VertexData);
        m_ColorsSwizzled = true;
    }
}

template <class TransferFunction>
void Mesh::TransferCurrentLayout(TransferFunction& transfer)
{
    // A streamed reader finds fields by position, so this order is part of the file format and
    // moving a line would break existing files.
    transfer.Transfer(m_SubMeshes, "m_SubMeshes");
    transfer.Transfer(m_Shapes, "m_Shapes");
    transfer.Transfer(m_BindPose, "m_BindPose");
    transfer.Transfer(m_BoneNameHashes, "m_BoneNameHashes");
    transfer.Transfer(m_RootBoneNameHash, "m_RootBoneNameHash");
    transfer.Transfer(m_MeshCompression, "m_MeshCompression");
    transfer.Transfer(m_StreamCompression, "m_StreamCompression");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_KeepVertices, "m_KeepVertices");
    transfer.Transfer(m_KeepIndices, "m_KeepIndices");
    transfer.Align();

    // On a read m_MeshCompression has just been taken from the record, so this test must stay
    // below its transfer. An in-memory copy uses the raw blocks whatever the setting, so both ends
    // of the copy need the flag.
    const bool uncompressed = m_MeshCompression == 0 || transfer.HasFlag(kInMemoryCopy);
    const char* damaged = nullptr;
    if constexpr (!TransferFunction::IsReading())
    {
        CompressedMesh compressed;
        // A pass that neither reads nor writes visits the mesh's own arrays even when compression
        // is on; only a real write replaces them with the packed form.
        if (uncompressed || !TransferFunction::IsWriting())
        {
            // The raw blocks are in this machine's order; a writer of the other order turns them.
            const bool swap = transfer.ConvertEndianess() && TransferFunction::IsWriting();
            if (swap)
            {
                // The index buffer is a plain byte vector, so its type does not show that the
                // elements are two bytes wide. A copy is turned as 16-bit values, 12 bytes as 6
                // indices, and the mesh's own buffer stays untouched.
                std::vector<uint8_t> indices = m_IndexBuffer;
                ByteSwapArray(indices.data(), 2, indices.size() / 2);
                transfer.Transfer(indices, "m_IndexBuffer");
                transfer.Transfer(m_Skin, "m_Skin");
                // Vertices are turned in place, not copied, so the second call is needed to make
                // the mesh usable again.
                m_VertexData.SwapEndianness();
                transfer.Transfer(m_VertexData, "m_VertexData");
                m_VertexData.SwapEndianness();
            }
            else
            {
                transfer.Transfer(m_IndexBuffer, "m_IndexBuffer");
                transfer.Transfer(m_Skin, "m_Skin");
                transfer.Transfer(m_VertexData, "m_VertexData");
            }
        }
        else
        {
            // Empty blocks hold the places of the raw ones, so the record has the same fields in
            // the same order with or without compression.
            std::vector<uint8_t> noIndices;
            std::vector<BoneInfluence> noSkin;
            VertexData noVertices;
            transfer.Transfer(noIndices, "m_IndexBuffer");
            transfer.Transfer(noSkin, "m_Skin");
            transfer.Transfer(noVertices, "m_VertexData");
            compressed.CompressMesh(*this, m_MeshCompression);
        }
        transfer.Align();
        transfer.Transfer(compressed, "m_CompressedMesh");
    }
    else
    {
        if (uncompressed)
        {
            transfer.Transfer(m_IndexBuffer, "m_IndexBuffer");
            if (transfer.ConvertEndianess())
                ByteSwapIndices();
            transfer.Transfer(m_Skin, "m_Skin");
            if constexpr (TransferFunction::IsSafeBinaryRead())
            {
                if (transfer.IsVersionAtMost(5))
                    ReadPerChannelArrays(transfer);
                else
                {
                    transfer.Transfer(m_VertexData, "m_VertexData");
                    if (transfer.ConvertEndianess())
                        m_VertexData.SwapEndianness();
                }
            }
            else
            {
                transfer.Transfer(m_VertexData, "m_VertexData");
                if (transfer.ConvertEndianess())
                    m_VertexData.SwapEndianness();
            }
        }
        else
        {
            // The blocks are read into locals just to get past them; the geometry comes from the
            // compressed record below.
            std::vector<uint8_t> unusedIndices;
            std::vector<BoneInfluence> unusedSkin;
            VertexData unusedVertices;
            transfer.Transfer(unusedIndices, "m_IndexBuffer");
            transfer.Transfer(unusedSkin, "m_Skin");
            transfer.Transfer(unusedVertices, "m_VertexData");
        }
        transfer.Align();
        CompressedMesh compressed;
        // A stored tree without the record leaves this mark: the geometry then stays as it was.
        constexpr uint32_t kNotRead = 0xFFFFFFFFu;
        compressed.m_Vertices.m_NumItems = kNotRead;
        transfer.Transfer(compressed, "m_CompressedMesh");
        const bool found = !TransferFunction::IsSafeBinaryRead() || compressed.m_Vertices.m_NumItems != kNotRead;
        if (!found)
            compressed.m_Vertices.m_NumItems = 0;
        if (!uncompressed && found)
            compressed.DecompressMesh(*this, &damaged);
    }
    transfer.Transfer(m_LocalAABB, "m_LocalAABB");
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags");
    // Damage is acted on only after the last field: the transfer has to reach the end of the
    // record, and reading m_LocalAABB later would overwrite the reset bounds.
    if (damaged)
        LeaveEmptyAfterRead(damaged);
}

// Unlike the current layout, this one reads no blend shapes, bone name hashes or readability flag,
// and it has m_BindPose between the skin and the vertices.
template <class TransferFunction>
void Mesh::TransferLayout350(TransferFunction& transfer)
{
    transfer.Transfer(m_SubMeshes, "m_SubMeshes");
    transfer.Transfer(m_MeshCompression, "m_MeshCompression");
    transfer.Align();
    if (m_MeshCompression == 0)
    {
        transfer.Transfer(m_IndexBuffer, "m_IndexBuffer");
        transfer.Transfer(m_Skin, "m_Skin");
        transfer.Transfer(m_BindPose, "m_BindPose");
        transfer.Transfer(m_VertexData, "m_VertexData");
    }
    else
    {
        // With compression on, the raw arrays still have their places in the record, one per
        // channel. Only their element sizes matter, because a wrong size would shift everything
        // read after them; m_BindPose in the middle is the one kept.
        std::vector<uint8_t> bytes;
        std::vector<SkippedEntry<12>> entries12;
        std::vector<SkippedEntry<32>> entries32;
        std::vector<SkippedEntry<8>> entries8;
        std::vector<SkippedEntry<16>> entries16;
        std::vector<SkippedEntry<4>> entries4;
        transfer.Transfer(bytes, "m_IndexBuffer");
        transfer.Transfer(entries12, "m_Vertices");
        transfer.Transfer(entries32, "m_Skin");
        transfer.Transfer(m_BindPose, "m_BindPose");
        transfer.Transfer(entries8, "m_UV");
        transfer.Transfer(entries8, "m_UV1");
        transfer.Transfer(entries16, "m_Tangents");
        transfer.Transfer(entries12, "m_Normals");
        transfer.Transfer(entries4, "m_Colors");
    }
    transfer.Align();
    PrintConsole("Reading compressed mesh...\n");
    CompressedMesh compressed;
    transfer.Transfer(compressed, "m_CompressedMesh");
    const char* damaged = nullptr;
    if (m_MeshCompression != 0)
        compressed.DecompressMesh(*this, &damaged);
    transfer.Transfer(m_LocalAABB, "m_LocalAABB");
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags");
    if (damaged)
        LeaveEmptyAfterRead(damaged);
}

// Builds the vertex data from one array per channel: the positions give the vertex count, the
// non-empty arrays give the channel mask, and fill copies each array into place.
void Mesh::ReadPerChannelArrays(SafeBinaryRead& transfer)
{
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uv0, uv1;
    std::vector<Vector4f> tangents;
    std::vector<ColorRGBA32> colors;
    transfer.Transfer(positions, "m_Vertices");
    transfer.Transfer(uv0, "m_UV");
    transfer.Transfer(uv1, "m_UV1");
    transfer.Transfer(tangents, "m_Tangents");
    transfer.Transfer(normals, "m_Normals");
    transfer.Transfer(colors, "m_Colors");
    // The other arrays have no say in the count. With 100 positions, 80 normals fill the first 80
    // vertices, and the last 20 of 120 texture coordinates are dropped.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(positions.size(), kMaxMeshVertexCount));
    uint32_t mask = 0;
    if (!positions.empty())
        mask |= 1u << kShaderChannelVertex;
    if (!normals.empty())
        mask |= 1u << kShaderChannelNormal;
    if (!colors.empty())
        mask |= 1u << kShaderChannelColor;
    if (!uv0.empty())
        mask |= 1u << kShaderChannelTexCoord0;
    if (!uv1.empty())
        mask |= 1u << kShaderChannelTexCoord1;
    if (!tangents.empty())
        mask |= 1u << kShaderChannelTangent;
    if (count != GetVertexCount() || mask != GetAvailableChannels())
        ResizeVertices(count, mask, GetStreamsLayout(), kDefaultChannelsLayout);
    const auto fill = [&](int channel, const auto& values) {
        const StridedPointer p = GetChannelBegin(channel);
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(values.size()), count);
        for (uint32_t v = 0; p.data && v < n; ++v)
            std::memcpy(&p.At<uint8_t>(v), &values[v], sizeof(values[v]));
    };
    fill(kShaderChannelVertex, positions);
    fill(kShaderChannelNormal, normals);
    fill(kShaderChannelTexCoord0, uv0);
    fill(kShaderChannelTexCoord1, uv1);
    fill(kShaderChannelTangent, tangents);
    fill(kShaderChannelColor, colors);
}

// The steps add up with age: a version 1 record passes through all of them, while a version 4
// record gets only vertex ranges and list conversion. ReadLODData must come first, since the
// ranges are computed from the indices it supplies.
void Mesh::UpgradeStoredVersion(SafeBinaryRead& transfer)
{
    if (transfer.IsVersion(1))
        ReadLODData(transfer);
    if (transfer.IsVersionAtMost(4))
    {
        for (uint32_t s = 0; s < GetSubMeshCount(); ++s)
        {
            SubMesh& sub = m_SubMeshes[s];
            const uint16_t* indices = GetSubMeshIndexPointer(s);
            const uint32_t count = GetSubMeshStoredIndexCount(s);
            // For an empty range minmax_element returns the end, which must not be dereferenced,
            // so such a sub-mesh gets a zero range instead.
            if (sub.indexCount == 0 || !indices || count == 0)
            {
                sub.firstVertex = sub.vertexCount = 0;
                continue;
            }
            // Indices 4, 9, 6 give firstVertex 4 and vertexCount 9 - 4 + 1 = 6. The full span 0 to
            // 65535 gives 65536, which needs the 32-bit type.
            const auto [low, high] = std::minmax_element(indices, indices + count);
            sub.firstVertex = *low;
            sub.vertexCount = static_cast<uint32_t>(*high) - *low + 1;
        }
        for (uint32_t s = 0; s < GetSubMeshCount(); ++s)
            RecalculateSubMeshBounds(s);
    }
    if (transfer.IsVersionAtMost(2))
        ReadTangentSpace(transfer);
    if (transfer.IsVersionAtMost(7))
        ConvertStripsToLists();
}

void Mesh::ReadLODData(SafeBinaryRead& transfer)
{
    std::vector<StoredLOD> lods;
    transfer.Transfer(lods, "m_LODData");
    // The old indices and sub-meshes go even if no level was stored, so a record without levels
    // ends as a mesh with no sub-meshes.
    m_IndexBuffer.clear();
    m_SubMeshes.clear();
    // The first level is the mesh; the others were coarser copies of it.
    if (lods.empty() || lods[0].meshData.empty())
        return;
    const std::vector<StoredLODMesh>& parts = lods[0].meshData;
    SetSubMeshCount(static_cast<uint32_t>(parts.size()), false);
    std::vector<uint16_t> list;
    for (uint32_t s = 0; s < parts.size(); ++s)
    {
        list.clear();
        // Faces win over strips when a part has both. Faces (0, 1, 2) and (2, 1, 3) become the
        // list 0, 1, 2, 2, 1, 3; a part with neither passes on an empty list.
        if (!parts[s].faces.empty())
            for (const StoredFace& face : parts[s].faces)
                list.insert(list.end(), {face.v1, face.v2, face.v3});
        else if (!parts[s].strips.empty())
            AppendDestripified(parts[s].strips.data(), static_cast<int>(parts[s].strips.size()), list);
        // Indices past the vertices are refused with the setter's error; the sub-mesh stays empty.
        SetIndices(list.data(), static_cast<uint32_t>(list.size()), s, kPrimitiveTriangles, kMeshIndices16Bit);
    }
}

void Mesh::ReadTangentSpace(SafeBinaryRead& transfer)
{
    std::vector<StoredTangent> entries;
    transfer.Transfer(entries, "m_TangentSpace");
    // Without entries the vertices stay as they are rather than go.
    if (entries.empty())
        return;
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(entries.size(), kMaxMeshVertexCount));
    // Channels already present stay in the mask; normals and tangents are added, so vertices
    // without them gain both before the copy.
    const uint32_t mask =
        GetAvailableChannels() | (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent);
    if (count != GetVertexCount() || mask != GetAvailableChannels())
        ResizeVertices(count, mask, GetStreamsLayout(), kDefaultChannelsLayout);
    const StridedPointer normals = GetNormalBegin();
    const StridedPointer tangents = GetTangentBegin();
    for (uint32_t v = 0; normals.data && tangents.data && v < count; ++v)
    {
        const StoredTangent& entry = entries[v];
        std::memcpy(&normals.At<uint8_t>(v), &entry.normal, sizeof(Vector3f));
        const Vector4f tangent(entry.tangent.x, entry.tangent.y, entry.tangent.z, entry.handedness);
        std::memcpy(&tangents.At<uint8_t>(v), &tangent, sizeof(Vector4f));
    }
}

void Mesh::ConvertStripsToLists()
{
    if (m_IndexBuffer.empty() || m_SubMeshes.empty())
        return;
    for (uint32_t s = 0; s < GetSubMeshCount(); ++s)
    {
        // The pointer is fetched anew on each turn, and the indices are copied into a list before
        // the replacement, because they lie in the buffer that ReplaceSubMeshIndices changes.
        const uint16_t* indices = GetSubMeshIndexPointer(s);
        const uint32_t count = GetSubMeshStoredIndexCount(s);
        std::vector<uint16_t> list;
        // A strip of n indices describes up to n - 2 triangles, so 4 indices can grow to 6. Other
        // sub-meshes have their indices copied unchanged.
        if (m_SubMeshes[s].topology == kPrimitiveTriangleStripDeprecated)
        {
            if (indices)
                AppendDestripified(indices, static_cast<int>(count), list);
        }
        else if (indices)
            list.assign(indices, indices + count);
        ReplaceSubMeshIndices(s, static_cast<uint32_t>(list.size()), list.data(), kPrimitiveTriangles,
                              kMeshIndices16Bit);
    }
}

bool Mesh::CheckLoadedGeometry(const char** reason) const
{
    const uint32_t vertexCount = GetVertexCount();
    for (const SubMesh& sub : m_SubMeshes)
    {
        // An index takes two bytes. With a 12-byte buffer, firstByte 6 and indexCount 3 end at 12
        // and pass; indexCount 4 ends at 14 and fails. The sum is 64-bit because an indexCount of
        // 0x80000000 doubled would wrap to 0 in 32 bits.
        const uint64_t end = uint64_t(sub.firstByte) + 2 * uint64_t(sub.indexCount);
        if (sub.firstByte % 2 != 0 || end > m_IndexBuffer.size())
        {
            *reason = "a sub-mesh's index range lies outside the index buffer";
            return false;
        }
        // Formed only after the range test, so the loop below stays inside the buffer.
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(m_IndexBuffer.data() + sub.firstByte);
        for (uint32_t i = 0; i < sub.indexCount; ++i)
            if (indices[i] >= vertexCount)
            {
                *reason = "an index is not below the vertex count";
                return false;
            }
    }
    if (!m_Skin.empty() && m_Skin.size() != vertexCount)
    {
        *reason = "the skin does not have one entry per vertex";
        return false;
    }
    // Skinning adds each entry's offsets at its vertex: none may lie outside the vertices.
    if (!AreBlendShapesWithinMesh(m_Shapes, vertexCount, nullptr))
    {
        *reason = "its blend shapes reach past its vertices";
        return false;
    }
    return true;
}

// Needs a non-null reason for the message. Geometry, skin, shapes and bone data go together,
// because leaving one behind would give sizes that no longer agree; settings such as
// m_MeshCompression and m_IsReadable keep the values read.
void Mesh::LeaveEmptyAfterRead(const char* reason)
{
    ErrorStringObject(Format("Mesh '%s' has a damaged record (%s); it is left empty", GetName(), reason),
                      GetInstanceID());
    m_SubMeshes.clear();
    m_IndexBuffer.clear();
    VertexData empty;
    m_VertexData.Swap(empty);
    m_Skin.clear();
    m_Shapes.Clear();
    m_BindPose.clear();
    m_BoneNameHashes.clear();
    m_LocalAABB = AABB();
    ClearSkinCaches();
    m_VerticesDirty = m_IndicesDirty = true;
}

IMPLEMENT_OBJECT_SERIALIZE(Mesh)
// The data builder writes stored files of the other byte order too.
template void Mesh::Transfer(StreamedBinaryWrite<true>&);
