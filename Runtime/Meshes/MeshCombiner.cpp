#include "Runtime/Meshes/MeshCombiner.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Meshes/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t Bit(int channel)
{
    return 1u << channel;
}

bool IsIdentityScaleOffset(const Vector4f& v)
{
    return v.x == 1.0f && v.y == 1.0f && v.z == 0.0f && v.w == 0.0f;
}

bool HasChannel(const Mesh& mesh, int channel)
{
    return (mesh.GetAvailableChannels() & Bit(channel)) != 0 && mesh.GetChannelBegin(channel).data;
}

// A source channel read as floats: the mesh's own bytes when they are floats,
// else a widened copy (meshes stored with half or byte channels).
class FloatChannel
{
public:
    FloatChannel(const Mesh& mesh, int channel, int dimension)
    {
        if (!HasChannel(mesh, channel))
            return;
        const ChannelInfo& info = mesh.GetVertexData().GetChannel(channel);
        const StridedPointer p = mesh.GetChannelBegin(channel);
        if (info.format == kChannelFormatFloat && info.dimension >= dimension)
        {
            m_Pointer = p;
            return;
        }
        if (info.format != kChannelFormatFloat16 && info.format != kChannelFormatByte)
            return;
        m_Widened.resize(size_t(mesh.GetVertexCount()) * dimension);
        ConvertVertexFormat(mesh.GetVertexCount(), info.format, p.data, p.stride, info.dimension,
                            reinterpret_cast<uint8_t*>(m_Widened.data()), dimension * 4, kChannelFormatFloat,
                            dimension);
        m_Pointer.data = reinterpret_cast<uint8_t*>(m_Widened.data());
        m_Pointer.stride = dimension * 4;
    }
    bool Present() const { return m_Pointer.data != nullptr; }
    template <class T>
    const T& At(size_t v) const
    {
        return m_Pointer.At<T>(v);
    }

private:
    StridedPointer m_Pointer;
    std::vector<float> m_Widened;
};

struct NormalMatrix
{
    Matrix4x4f matrix;
    bool nonUniform = false;
};

NormalMatrix ComputeNormalMatrix(const Matrix4x4f& transform)
{
    NormalMatrix out;
    float scale = 1.0f;
    if (ClassifyMatrixScale(transform, scale, 0.00001f) == kNonUniformScaleTransform)
    {
        Matrix4x4f inverse;
        InvertAffineMatrix(transform, inverse);
        TransposeMatrix4x4(inverse, out.matrix);
        out.nonUniform = true;
    }
    else
    {
        out.matrix = transform;
        const float inverseScale = scale != 0.0f ? 1.0f / scale : 1.0f;
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 3; ++row)
                out.matrix.Get(row, column) *= inverseScale;
    }
    return out;
}

Vector3f Normalized(const Vector3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.00001f ? v / length : Vector3f(0, 0, 0);
}

float UpperDeterminant(const Matrix4x4f& m)
{
    return m.Get(0, 0) * (m.Get(1, 1) * m.Get(2, 2) - m.Get(1, 2) * m.Get(2, 1)) -
           m.Get(0, 1) * (m.Get(1, 0) * m.Get(2, 2) - m.Get(1, 2) * m.Get(2, 0)) +
           m.Get(0, 2) * (m.Get(1, 0) * m.Get(2, 1) - m.Get(1, 1) * m.Get(2, 0));
}

} // namespace

bool IsUsableCombineInstance(const CombineInstance& instance)
{
    return instance.mesh && instance.mesh->GetVertexData().GetDataPtr() && instance.subMeshIndex >= 0 &&
           uint32_t(instance.subMeshIndex) < instance.mesh->GetSubMeshCount();
}

bool CombineMeshes(const CombineInstances& instances, Mesh& target, bool mergeSubMeshes, bool useMatrices)
{
    if (!target.GetIsReadable())
    {
        ErrorStringObject(Format("Cannot combine into mesh that does not allow access: %s", target.GetName()),
                          target.GetInstanceID());
        return false;
    }
    uint64_t total = 0;
    for (size_t i = 0; i < instances.size(); ++i)
    {
        const CombineInstance& instance = instances[i];
        if (!instance.mesh)
        {
            WarningStringObject(Format("Combine mesh instance %zu is null.", i), target.GetInstanceID());
            continue;
        }
        if (instance.mesh == &target)
        {
            ErrorStringObject(
                Format("Cannot combine into a mesh that is also in the CombineInstances input: %s", target.GetName()),
                target.GetInstanceID());
            return false;
        }
        if (instance.subMeshIndex < 0 || uint32_t(instance.subMeshIndex) >= instance.mesh->GetSubMeshCount())
        {
            WarningStringObject(
                Format("Submesh index %d is invalid for mesh %s.", instance.subMeshIndex, instance.mesh->GetName()),
                instance.mesh->GetInstanceID());
            continue;
        }
        if (!instance.mesh->GetIsReadable())
        {
            ErrorStringObject(
                Format("Cannot combine mesh that does not allow access: %s", instance.mesh->GetName()),
                instance.mesh->GetInstanceID());
            return false;
        }
        if (IsUsableCombineInstance(instance))
            total += instance.mesh->GetVertexCount();
    }
    if (total > kMaxCombinedVertexCount)
    {
        ErrorStringObject(Format("Cannot combine into mesh %s: the inputs hold %llu vertices, more than the %u that "
                                 "16-bit indices can reach.",
                                 target.GetName(), static_cast<unsigned long long>(total), kMaxCombinedVertexCount),
                          target.GetInstanceID());
        return false;
    }
    const std::string name = target.GetName();
    CombineMeshVertices(instances, name.c_str(), target, useMatrices);
    CombineMeshIndices(instances, target, mergeSubMeshes, false);
    target.RecalculateBounds();
    target.ResizeVertices(target.GetVertexCount(), target.GetAvailableChannels());
    target.SwizzleVertexColorsIfRequired();
    target.SetBounds(target.GetBounds());
    return true;
}

void CombineMeshVertices(const CombineInstances& instances, const char* name, Mesh& target, bool useMatrices)
{
    uint32_t vertexTotal = 0;
    uint32_t channels = Bit(kShaderChannelVertex);
    bool skin = false;
    size_t bindPoseTotal = 0;
    for (const CombineInstance& instance : instances)
    {
        if (!IsUsableCombineInstance(instance))
            continue;
        const Mesh& mesh = *instance.mesh;
        vertexTotal += mesh.GetVertexCount();
        for (int c : {kShaderChannelNormal, kShaderChannelTangent, kShaderChannelTexCoord0, kShaderChannelColor})
            if (HasChannel(mesh, c))
                channels |= Bit(c);
        if (HasChannel(mesh, kShaderChannelTexCoord1) || !IsIdentityScaleOffset(instance.lightmapScaleOffset))
            channels |= Bit(kShaderChannelTexCoord1);
        if (!mesh.GetSkin().empty() && !mesh.GetBindposes().empty())
            skin = true;
        bindPoseTotal += mesh.GetBindposes().size();
    }

    target.Clear(true);
    // Floats and 4-byte colours: the passes below write those.
    target.SetStreamCompression(0);
    if (skin)
    {
        target.m_Skin.assign(vertexTotal, BoneInfluence());
        target.m_BindPose.assign(bindPoseTotal, Matrix4x4f::identity);
        target.m_BoneNameHashes.assign(bindPoseTotal, 0);
    }
    target.ResizeVertices(vertexTotal, channels, target.GetStreamsLayout(), kDefaultChannelsLayout);
    target.SetName(name);
    // Colours are written in their plain byte order.
    target.SetColorsSwizzled(false);

    const bool needNormalMatrices = useMatrices && (channels & (Bit(kShaderChannelNormal) | Bit(kShaderChannelTangent)));
    std::vector<NormalMatrix> normalMatrices(needNormalMatrices ? instances.size() : 0);
    for (size_t i = 0; needNormalMatrices && i < instances.size(); ++i)
        if (IsUsableCombineInstance(instances[i]))
            normalMatrices[i] = ComputeNormalMatrix(instances[i].transform);

    const StridedPointer positions = target.GetChannelBegin(kShaderChannelVertex);
    const StridedPointer normals = target.GetChannelBegin(kShaderChannelNormal);
    const StridedPointer tangents = target.GetChannelBegin(kShaderChannelTangent);
    const StridedPointer uv0 = target.GetChannelBegin(kShaderChannelTexCoord0);
    const StridedPointer uv1 = target.GetChannelBegin(kShaderChannelTexCoord1);
    const StridedPointer colors = target.GetChannelBegin(kShaderChannelColor);

    // Each channel in its own pass over the instances' target ranges.
    uint32_t base = 0;
    for (const CombineInstance& instance : instances)
    {
        if (!IsUsableCombineInstance(instance))
            continue;
        const uint32_t n = instance.mesh->GetVertexCount();
        const FloatChannel source(*instance.mesh, kShaderChannelVertex, 3);
        for (uint32_t v = 0; v < n; ++v)
        {
            const Vector3f p = source.Present() ? source.At<Vector3f>(v) : Vector3f(0, 0, 0);
            positions.At<Vector3f>(base + v) = useMatrices ? instance.transform.MultiplyPoint3(p) : p;
        }
        base += n;
    }
    if (normals.data)
    {
        base = 0;
        for (size_t i = 0; i < instances.size(); ++i)
        {
            const CombineInstance& instance = instances[i];
            if (!IsUsableCombineInstance(instance))
                continue;
            const uint32_t n = instance.mesh->GetVertexCount();
            const FloatChannel source(*instance.mesh, kShaderChannelNormal, 3);
            for (uint32_t v = 0; v < n; ++v)
            {
                Vector3f normal = source.Present() ? source.At<Vector3f>(v) : Vector3f(0, 1, 0);
                if (source.Present() && useMatrices)
                {
                    normal = normalMatrices[i].matrix.MultiplyVector3(normal);
                    if (normalMatrices[i].nonUniform)
                        normal = Normalized(normal);
                }
                normals.At<Vector3f>(base + v) = normal;
            }
            base += n;
        }
    }
    if (tangents.data)
    {
        base = 0;
        for (size_t i = 0; i < instances.size(); ++i)
        {
            const CombineInstance& instance = instances[i];
            if (!IsUsableCombineInstance(instance))
                continue;
            const uint32_t n = instance.mesh->GetVertexCount();
            const FloatChannel source(*instance.mesh, kShaderChannelTangent, 4);
            for (uint32_t v = 0; v < n; ++v)
            {
                Vector4f tangent = source.Present() ? source.At<Vector4f>(v) : Vector4f(1, 0, 0, 1);
                if (source.Present() && useMatrices)
                {
                    Vector3f xyz = normalMatrices[i].matrix.MultiplyVector3(Vector3f(tangent.x, tangent.y, tangent.z));
                    if (normalMatrices[i].nonUniform)
                        xyz = Normalized(xyz);
                    tangent = Vector4f(xyz.x, xyz.y, xyz.z, tangent.w);
                }
                tangents.At<Vector4f>(base + v) = tangent;
            }
            base += n;
        }
    }
    if (uv0.data)
    {
        base = 0;
        for (const CombineInstance& instance : instances)
        {
            if (!IsUsableCombineInstance(instance))
                continue;
            const uint32_t n = instance.mesh->GetVertexCount();
            const FloatChannel source(*instance.mesh, kShaderChannelTexCoord0, 2);
            for (uint32_t v = 0; v < n; ++v)
                uv0.At<Vector2f>(base + v) = source.Present() ? source.At<Vector2f>(v) : Vector2f(0, 0);
            base += n;
        }
    }
    if (uv1.data)
    {
        base = 0;
        for (const CombineInstance& instance : instances)
        {
            if (!IsUsableCombineInstance(instance))
                continue;
            const uint32_t n = instance.mesh->GetVertexCount();
            const int from = HasChannel(*instance.mesh, kShaderChannelTexCoord1) ? kShaderChannelTexCoord1
                                                                                   : kShaderChannelTexCoord0;
            const FloatChannel source(*instance.mesh, from, 2);
            const Vector4f& so = instance.lightmapScaleOffset;
            const bool plain = IsIdentityScaleOffset(so);
            for (uint32_t v = 0; v < n; ++v)
            {
                const Vector2f uv = source.Present() ? source.At<Vector2f>(v) : Vector2f(0, 0);
                uv1.At<Vector2f>(base + v) = plain ? uv : Vector2f(uv.x * so.x + so.z, uv.y * so.y + so.w);
            }
            base += n;
        }
    }
    if (colors.data)
    {
        base = 0;
        for (const CombineInstance& instance : instances)
        {
            if (!IsUsableCombineInstance(instance))
                continue;
            const Mesh& mesh = *instance.mesh;
            const uint32_t n = mesh.GetVertexCount();
            const bool present = HasChannel(mesh, kShaderChannelColor) &&
                                 mesh.GetVertexData().GetChannel(kShaderChannelColor).format == kChannelFormatColor;
            const StridedPointer source = mesh.GetColorBegin();
            const bool swapped = mesh.AreColorsSwizzled();
            for (uint32_t v = 0; v < n; ++v)
            {
                ColorRGBA32 color(255, 255, 255, 255);
                if (present)
                {
                    color = source.At<ColorRGBA32>(v);
                    if (swapped)
                        color = ColorRGBA32(color.b, color.g, color.r, color.a);
                }
                colors.At<ColorRGBA32>(base + v) = color;
            }
            base += n;
        }
    }
    if (skin)
        CombineBoneWeightsAndBindposes(instances, target);
    target.SetChannelsDirty(target.GetAvailableChannels(), false);
}

void CombineBoneWeightsAndBindposes(const CombineInstances& instances, Mesh& target)
{
    uint32_t vertexBase = 0;
    uint32_t bindPoseBase = 0;
    bool rootSet = false;
    target.m_RootBoneNameHash = 0;
    for (const CombineInstance& instance : instances)
    {
        if (!IsUsableCombineInstance(instance))
            continue;
        const Mesh& mesh = *instance.mesh;
        if (!rootSet)
        {
            target.m_RootBoneNameHash = mesh.m_RootBoneNameHash;
            rootSet = true;
        }
        const uint32_t n = mesh.GetVertexCount();
        const std::vector<BoneInfluence>& skin = mesh.GetSkin();
        for (uint32_t v = 0; v < n && vertexBase + v < target.m_Skin.size(); ++v)
        {
            BoneInfluence influence;
            if (v < skin.size())
            {
                influence = skin[v];
                for (int k = 0; k < 4; ++k)
                    influence.boneIndex[k] += int(bindPoseBase);
            }
            target.m_Skin[vertexBase + v] = influence;
        }
        const std::vector<Matrix4x4f>& poses = mesh.GetBindposes();
        const bool hashes = mesh.m_BoneNameHashes.size() == poses.size();
        for (size_t p = 0; p < poses.size() && bindPoseBase + p < target.m_BindPose.size(); ++p)
        {
            target.m_BindPose[bindPoseBase + p] = poses[p];
            target.m_BoneNameHashes[bindPoseBase + p] = hashes ? mesh.m_BoneNameHashes[p] : 0;
        }
        vertexBase += n;
        bindPoseBase += uint32_t(poses.size());
    }
    target.ClearSkinCaches();
}

size_t CombineInstanceIndices(const CombineInstance& instance, bool useVertexOffsets, uint32_t& runningOffset,
                              uint16_t* out)
{
    uint32_t offset = runningOffset;
    if (useVertexOffsets)
        offset = uint32_t(std::max(instance.vertexOffset, 0));
    else
        runningOffset += instance.mesh->GetVertexCount();
    const Mesh& mesh = *instance.mesh;
    const uint32_t subMesh = uint32_t(instance.subMeshIndex);
    // Triangle lists are read in place; other topologies expand first.
    std::vector<uint32_t> expanded;
    const uint16_t* narrow = nullptr;
    size_t n = 0;
    if (mesh.GetSubMesh(subMesh).topology == kPrimitiveTriangles)
    {
        narrow = mesh.GetSubMeshIndexPointer(subMesh);
        n = narrow ? mesh.GetSubMeshStoredIndexCount(subMesh) / 3 * 3 : 0;
    }
    else
    {
        mesh.GetTriangles(expanded, subMesh);
        n = expanded.size();
    }
    // A mirroring transform turns every triangle over: reversing the list turns them back.
    const bool reverse = UpperDeterminant(instance.transform) < 0.0f;
    uint32_t largest = 0;
    const auto write = [&](const auto* in) {
        for (size_t i = 0; i < n; ++i)
        {
            const uint32_t value = offset + uint32_t(in[reverse ? n - 1 - i : i]);
            largest = std::max(largest, value);
            out[i] = uint16_t(value);
        }
    };
    if (narrow)
        write(narrow);
    else
        write(expanded.data());
    // What 16 bits cannot hold is left out rather than wrapped onto other vertices.
    if (n != 0 && largest > 0xFFFFu)
    {
        ErrorStringObject(Format("Cannot combine the indices of mesh %s at vertex %u: they reach past what 16-bit "
                                 "indices can address.",
                                 mesh.GetName(), offset),
                          mesh.GetInstanceID());
        return 0;
    }
    return n;
}

namespace
{
// The indices an instance gives, for the budget.
size_t InstanceIndexCount(const CombineInstance& instance)
{
    const Mesh& mesh = *instance.mesh;
    const uint32_t subMesh = uint32_t(instance.subMeshIndex);
    if (mesh.GetSubMesh(subMesh).topology == kPrimitiveTriangles)
        return mesh.GetSubMeshStoredIndexCount(subMesh) / 3 * 3;
    std::vector<uint32_t> triangles;
    mesh.GetTriangles(triangles, subMesh);
    return triangles.size();
}

// Sub-mesh bounds come once, from the final RecalculateBounds.
constexpr int kCombinedIndexFlags = kMeshIndices16Bit | kMeshIndicesDontRecalculateBounds;
} // namespace

void CombineMeshIndices(const CombineInstances& instances, Mesh& target, bool mergeSubMeshes, bool useVertexOffsets)
{
    size_t budget = 0;
    for (const CombineInstance& instance : instances)
        if (IsUsableCombineInstance(instance))
        {
            const size_t count = InstanceIndexCount(instance);
            budget = mergeSubMeshes ? budget + count : std::max(budget, count);
        }
    std::vector<uint16_t> indices(budget + 1);
    uint32_t running = 0;
    if (mergeSubMeshes)
    {
        target.SetSubMeshCount(1, false);
        size_t count = 0;
        for (const CombineInstance& instance : instances)
            if (IsUsableCombineInstance(instance))
                count += CombineInstanceIndices(instance, useVertexOffsets, running, indices.data() + count);
        target.SetIndices(indices.data(), uint32_t(count), 0, kPrimitiveTriangles, kCombinedIndexFlags);
        return;
    }
    target.SetSubMeshCount(0, false);
    target.SetSubMeshCount(uint32_t(instances.size()), false);
    for (size_t i = 0; i < instances.size(); ++i)
    {
        if (!IsUsableCombineInstance(instances[i]))
            continue;
        const size_t count = CombineInstanceIndices(instances[i], useVertexOffsets, running, indices.data());
        target.SetIndices(indices.data(), uint32_t(count), uint32_t(i), kPrimitiveTriangles, kCombinedIndexFlags);
    }
}

void CombineVerticesForStaticBatching(const CombineInstances& instances, const char* name, Mesh& target)
{
    CombineMeshVertices(instances, name, target, true);
    target.RecalculateBounds();
}

void CombineIndicesForStaticBatching(const CombineInstances& instances, Mesh& target)
{
    CombineMeshIndices(instances, target, false, true);
    target.RecalculateBounds();
    target.SetBounds(target.GetBounds());
}
