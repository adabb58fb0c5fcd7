/*
 * Joins the geometry of several meshes into one target, vertices first and indices second, because
 * the index pass measures the vertices already in place. The passes walk the instances in the same
 * order and skip the same unusable ones, so the vertex bases they count separately agree.
 * CombineMeshes checks its whole input before it changes the target. Static batching runs the same
 * two passes as separate calls, with the vertex offsets stored in the instances instead of a
 * running count.
 */
#include "Runtime/Meshes/MeshCombiner.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Meshes/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace
{
constexpr uint32_t Bit(int channel)
{
    return 1u << channel;
}

// Scale in x and y, offset in z and w. The comparison is exact, so a scale of 0.9999 already
// counts as a rescale and gives the target a second texture set.
bool IsIdentityScaleOffset(const Vector4f& v)
{
    return v.x == 1.0f && v.y == 1.0f && v.z == 0.0f && v.w == 0.0f;
}

// Asks for the mask bit and for a pointer, so a caller may read through the pointer once this
// holds.
bool HasChannel(const Mesh& mesh, int channel)
{
    return (mesh.GetAvailableChannels() & Bit(channel)) != 0 && mesh.GetChannelBegin(channel).data;
}

// A source channel read as floats: the mesh's own bytes when they are floats,
// else a widened copy (meshes stored with half or byte channels).
class FloatChannel
{
public:
    // Float data with enough components is used in place, half and byte data is widened, and
    // everything else leaves the pointer null. That last case includes a float channel with fewer
    // components than asked for. Present() is then false and the combining passes write their
    // default value.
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
        // Tightly packed, so three components give a stride of 12 bytes. m_Pointer refers into
        // this vector, so it must not be resized afterwards, and a copy of the object would still
        // point into the original's storage.
        m_Widened.resize(size_t(mesh.GetVertexCount()) * dimension);
        ConvertVertexFormat(mesh.GetVertexCount(), info.format, p.data, p.stride, info.dimension,
                            reinterpret_cast<uint8_t*>(m_Widened.data()), dimension * 4, kChannelFormatFloat,
                            dimension);
        m_Pointer.data = reinterpret_cast<uint8_t*>(m_Widened.data());
        m_Pointer.stride = dimension * 4;
    }
    bool Present() const { return m_Pointer.data != nullptr; }
    // Unchecked: call it only when Present() holds, with v below the vertex count and a T of no
    // more floats than the dimension given to the constructor.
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
    // With nonUniform set the matrix does not keep lengths, and whoever applies it must
    // renormalise the result.
    Matrix4x4f matrix;
    bool nonUniform = false;
};

// Under a uniform scale the transform is divided by that scale, so unit vectors stay unit length:
// a scale of 2 gives a factor of 0.5. Under a non-uniform one the inverse transpose keeps normals
// perpendicular to the stretched surface: scaling by (2, 1, 1) multiplies normals by (0.5, 1, 1),
// which changes their length and sets nonUniform.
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
        // A scale of zero has no inverse; the factor 1 keeps infinities and NaN out of the matrix.
        const float inverseScale = scale != 0.0f ? 1.0f / scale : 1.0f;
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 3; ++row)
                out.matrix.Get(row, column) *= inverseScale;
    }
    return out;
}

// A vector too short to have a dependable direction becomes zero instead of being blown up by the
// division.
Vector3f Normalized(const Vector3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.00001f ? v / length : Vector3f(0, 0, 0);
}

// Expanded along the first row. Only the sign matters to the index pass: a mirroring such as scale
// (-1, 1, 1) gives -1, a plain rotation gives 1.
float UpperDeterminant(const Matrix4x4f& m)
{
    return m.Get(0, 0) * (m.Get(1, 1) * m.Get(2, 2) - m.Get(1, 2) * m.Get(2, 1)) -
           m.Get(0, 1) * (m.Get(1, 0) * m.Get(2, 2) - m.Get(1, 2) * m.Get(2, 0)) +
           m.Get(0, 2) * (m.Get(1, 0) * m.Get(2, 1) - m.Get(1, 1) * m.Get(2, 0));
}

// Without matrices a source laid out exactly as the target (the same channels,
// formats, offsets and strides), whose colours are in plain order and whose
// second texture coordinates are not rescaled, gives its vertex bytes as they
// are: every channel pass would copy them unchanged.
bool CopiesVerticesWhole(const CombineInstance& instance, const Mesh& target, bool useMatrices)
{
    const Mesh& mesh = *instance.mesh;
    const VertexData& from = mesh.GetVertexData();
    const VertexData& to = target.GetVertexData();
    if (useMatrices || from.GetChannelMask() != to.GetChannelMask() || from.GetVertexCount() != mesh.GetVertexCount() ||
        !IsIdentityScaleOffset(instance.lightmapScaleOffset))
        return false;
    // The target's colours are declared to be in plain order, so swapped bytes copied as they are
    // would show red and blue exchanged.
    if (from.HasChannel(kShaderChannelColor) && mesh.AreColorsSwizzled())
        return false;
    // The masks are equal by now, so walking the source's channels covers the target's as well.
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if (!from.HasChannel(c))
            continue;
        const ChannelInfo& a = from.GetChannel(c);
        const ChannelInfo& b = to.GetChannel(c);
        if (a.stream != b.stream || a.offset != b.offset || a.format != b.format || a.dimension != b.dimension)
            return false;
    }
    // Stream offsets are left out of the comparison on purpose: they may differ between meshes of
    // different size, and CopyVerticesWhole uses each side's own.
    for (int s = 0; s < kMaxVertexStreams; ++s)
        if (from.GetStream(s).channelMask != to.GetStream(s).channelMask ||
            from.GetStream(s).stride != to.GetStream(s).stride)
            return false;
    return HasChannel(mesh, kShaderChannelVertex);
}

// Valid only for a pair that CopiesVerticesWhole accepted, because the source's stride is used for
// both sides. With base 100 and a stride of 32 the block lands 3200 bytes into the target's
// stream.
void CopyVerticesWhole(const Mesh& mesh, Mesh& target, uint32_t base)
{
    const VertexData& from = mesh.GetVertexData();
    const VertexData& to = target.GetVertexData();
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        const StreamInfo& stream = from.GetStream(s);
        if (stream.channelMask == 0 || stream.stride == 0)
            continue;
        std::memcpy(to.GetDataPtr() + to.GetStream(s).offset + size_t(base) * stream.stride,
                    from.GetDataPtr() + stream.offset, size_t(mesh.GetVertexCount()) * stream.stride);
    }
}
} // namespace

// The one filter shared by all passes. If a pass skipped other instances than the rest, its vertex
// or bone bases would fall out of step with theirs. A mesh without vertex data fails here, and
// CombineMeshes gives no message for it.
bool IsUsableCombineInstance(const CombineInstance& instance)
{
    return instance.mesh && instance.mesh->GetVertexData().GetDataPtr() && instance.subMeshIndex >= 0 &&
           uint32_t(instance.subMeshIndex) < instance.mesh->GetSubMeshCount();
}

// A false result leaves the target as it was, since every refusal comes before the first write.
// Null meshes and bad sub-mesh indices only cost their own instance, with a warning; an unreadable
// mesh, or the target among its own inputs, refuses the whole call.
bool CombineMeshes(const CombineInstances& instances, Mesh& target, bool mergeSubMeshes, bool useMatrices)
{
    if (!target.GetIsReadable())
    {
        ErrorStringObject(Format("Cannot combine into mesh that does not allow access: %s", target.GetName()),
                          target.GetInstanceID());
        return false;
    }
    // Summed in 64 bits so that many large sources cannot wrap round to a total below the limit.
    uint64_t total = 0;
    for (size_t i = 0; i < instances.size(); ++i)
    {
        const CombineInstance& instance = instances[i];
        if (!instance.mesh)
        {
            WarningStringObject(Format("Combine mesh instance %zu is null.", i), target.GetInstanceID());
            continue;
        }
        // The target is cleared before the sources are read, so as an input it would lose its own
        // vertices.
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
        // Reached only with a valid sub-mesh index: an unreadable mesh named with a bad index is
        // merely skipped.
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
    // Vertices count once per instance, not once per mesh, because each instance brings its own
    // copy. Two sub-meshes of one 40000-vertex mesh make 80000, which is too many.
    if (total > kMaxCombinedVertexCount)
    {
        ErrorStringObject(Format("Cannot combine into mesh %s: the inputs hold %llu vertices, more than the %u that "
                                 "16-bit indices can reach.",
                                 target.GetName(), static_cast<unsigned long long>(total), kMaxCombinedVertexCount),
                          target.GetInstanceID());
        return false;
    }
    // Held as a copy, so the pointer passed on stays valid while the target is cleared and
    // renamed.
    const std::string name = target.GetName();
    CombineMeshVertices(instances, name.c_str(), target, useMatrices);
    CombineMeshIndices(instances, target, mergeSubMeshes, false);
    // A merged combination measured its bounds as it went.
    if (!mergeSubMeshes)
        target.RecalculateBounds();
    target.ResizeVertices(target.GetVertexCount(), target.GetAvailableChannels());
    // Comes after the last colour write, because the passes write plain byte order and read
    // nothing back.
    target.SwizzleVertexColorsIfRequired();
    target.SetBounds(target.GetBounds());
    return true;
}

// The first walk sizes the target by the union of what the sources hold, the later ones fill it. A
// channel that a single source brings exists for all vertices, and sources without it supply a
// default: normal (0, 1, 0), tangent (1, 0, 0, 1), white, or zero coordinates.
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
        // A rescale calls for the second set even when no source has one, because the rescaled
        // coordinates are written there and the first set stays untouched.
        if (HasChannel(mesh, kShaderChannelTexCoord1) || !IsIdentityScaleOffset(instance.lightmapScaleOffset))
            channels |= Bit(kShaderChannelTexCoord1);
        // Weights without bind poses, or the reverse, do not make the target skinned. The poses of
        // every usable source are still counted, because the bone pass moves its base past all of
        // them.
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
    // Indexed by instance number like the instance list itself, so entries of unusable instances
    // exist but stay unread. Working the matrices out here saves an inversion per vertex.
    std::vector<NormalMatrix> normalMatrices(needNormalMatrices ? instances.size() : 0);
    for (size_t i = 0; needNormalMatrices && i < instances.size(); ++i)
        if (IsUsableCombineInstance(instances[i]))
            normalMatrices[i] = ComputeNormalMatrix(instances[i].transform);

    // These pointers are taken after the resize, as another resize could move the storage. A null
    // one means that no source brought the channel, and its pass is left out.
    const StridedPointer positions = target.GetChannelBegin(kShaderChannelVertex);
    const StridedPointer normals = target.GetChannelBegin(kShaderChannelNormal);
    const StridedPointer tangents = target.GetChannelBegin(kShaderChannelTangent);
    const StridedPointer uv0 = target.GetChannelBegin(kShaderChannelTexCoord0);
    const StridedPointer uv1 = target.GetChannelBegin(kShaderChannelTexCoord1);
    const StridedPointer colors = target.GetChannelBegin(kShaderChannelColor);

    // Sources laid out as the target come over whole; the others channel by
    // channel, each channel in its own pass over their target ranges.
    std::vector<uint32_t> bases(instances.size(), 0);
    std::vector<char> pending(instances.size(), 0);
    uint32_t base = 0;
    for (size_t i = 0; i < instances.size(); ++i)
    {
        const CombineInstance& instance = instances[i];
        if (!IsUsableCombineInstance(instance))
            continue;
        // Bases are given to block-copied and pending sources alike: sources of 100, 50 and 30
        // vertices start at 0, 100 and 150. The index pass reaches the same numbers with its
        // running offset.
        bases[i] = base;
        if (CopiesVerticesWhole(instance, target, useMatrices))
            CopyVerticesWhole(*instance.mesh, target, base);
        else
            pending[i] = 1;
        base += instance.mesh->GetVertexCount();
    }
    // Each pass writes all n vertices of its range, from the source or from a default, so nothing
    // in a pending range keeps what the resize left there.
    const auto eachPending = [&](const auto& pass) {
        for (size_t i = 0; i < instances.size(); ++i)
            if (pending[i])
                pass(i, instances[i], bases[i], instances[i].mesh->GetVertexCount());
    };

    eachPending([&](size_t, const CombineInstance& instance, uint32_t first, uint32_t n) {
        const FloatChannel source(*instance.mesh, kShaderChannelVertex, 3);
        for (uint32_t v = 0; v < n; ++v)
        {
            const Vector3f p = source.Present() ? source.At<Vector3f>(v) : Vector3f(0, 0, 0);
            // A missing position counts as the origin, so with matrices it ends up at the
            // transform's translation.
            positions.At<Vector3f>(first + v) = useMatrices ? instance.transform.MultiplyPoint3(p) : p;
        }
    });
    if (normals.data)
        eachPending([&](size_t i, const CombineInstance& instance, uint32_t first, uint32_t n) {
            const FloatChannel source(*instance.mesh, kShaderChannelNormal, 3);
            for (uint32_t v = 0; v < n; ++v)
            {
                Vector3f normal = source.Present() ? source.At<Vector3f>(v) : Vector3f(0, 1, 0);
                // Only stored normals are turned; the default one stays (0, 1, 0) in the target's
                // space. A uniform scale is already divided out of the matrix, which saves those
                // normals the square root.
                if (source.Present() && useMatrices)
                {
                    normal = normalMatrices[i].matrix.MultiplyVector3(normal);
                    if (normalMatrices[i].nonUniform)
                        normal = Normalized(normal);
                }
                normals.At<Vector3f>(first + v) = normal;
            }
        });
    if (tangents.data)
        eachPending([&](size_t i, const CombineInstance& instance, uint32_t first, uint32_t n) {
            const FloatChannel source(*instance.mesh, kShaderChannelTangent, 4);
            for (uint32_t v = 0; v < n; ++v)
            {
                Vector4f tangent = source.Present() ? source.At<Vector4f>(v) : Vector4f(1, 0, 0, 1);
                if (source.Present() && useMatrices)
                {
                    Vector3f xyz = normalMatrices[i].matrix.MultiplyVector3(Vector3f(tangent.x, tangent.y, tangent.z));
                    if (normalMatrices[i].nonUniform)
                        xyz = Normalized(xyz);
                    // Only the direction is turned; w comes over as stored.
                    tangent = Vector4f(xyz.x, xyz.y, xyz.z, tangent.w);
                }
                tangents.At<Vector4f>(first + v) = tangent;
            }
        });
    if (uv0.data)
        eachPending([&](size_t, const CombineInstance& instance, uint32_t first, uint32_t n) {
            const FloatChannel source(*instance.mesh, kShaderChannelTexCoord0, 2);
            for (uint32_t v = 0; v < n; ++v)
                uv0.At<Vector2f>(first + v) = source.Present() ? source.At<Vector2f>(v) : Vector2f(0, 0);
        });
    if (uv1.data)
        eachPending([&](size_t, const CombineInstance& instance, uint32_t first, uint32_t n) {
            // A source without a second set lends its first, so that a lightmap rescale has
            // coordinates to work on.
            const int from = HasChannel(*instance.mesh, kShaderChannelTexCoord1) ? kShaderChannelTexCoord1
                                                                                   : kShaderChannelTexCoord0;
            const FloatChannel source(*instance.mesh, from, 2);
            const Vector4f& so = instance.lightmapScaleOffset;
            const bool plain = IsIdentityScaleOffset(so);
            for (uint32_t v = 0; v < n; ++v)
            {
                const Vector2f uv = source.Present() ? source.At<Vector2f>(v) : Vector2f(0, 0);
                // Scale first, then offset: (0.5, 0.5) under (0.25, 0.25, 0.5, 0) becomes (0.625,
                // 0.125).
                uv1.At<Vector2f>(first + v) = plain ? uv : Vector2f(uv.x * so.x + so.z, uv.y * so.y + so.w);
            }
        });
    if (colors.data)
        eachPending([&](size_t, const CombineInstance& instance, uint32_t first, uint32_t n) {
            const Mesh& mesh = *instance.mesh;
            // Only the 4-byte colour format is read here; a colour channel in another format gives
            // white, just as a missing one does.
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
                    // Exchanging red and blue undoes the device order, because the target was
                    // marked as holding plain colours.
                    if (swapped)
                        color = ColorRGBA32(color.b, color.g, color.r, color.a);
                }
                colors.At<ColorRGBA32>(first + v) = color;
            }
        });
    if (skin)
        CombineBoneWeightsAndBindposes(instances, target);
    // Reports the vertex channels only; the indices are set by a separate call.
    target.SetChannelsDirty(target.GetAvailableChannels(), false);
}

// Lays the sources' skins and bind poses end to end, so bone indices move up by the number of
// poses before them: after a source with 20 poses, bone 3 of the next becomes 23. The target's
// tables must already have their size, as CombineMeshVertices arranges; the loops stop at their
// ends.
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
        // The first usable instance decides, even when its hash is 0, which is why a flag and not
        // the hash tells that the root was taken.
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
            // Vertices past the end of the source's skin keep the default influence: zero weights
            // and bone 0, not shifted.
            if (v < skin.size())
            {
                influence = skin[v];
                // A stored index past the int range's top stays past every bone
                // rather than wrapping round to a real one.
                for (int k = 0; k < 4; ++k)
                    influence.boneIndex[k] = int(std::min<int64_t>(int64_t(influence.boneIndex[k]) + bindPoseBase, INT32_MAX));
            }
            target.m_Skin[vertexBase + v] = influence;
        }
        const std::vector<Matrix4x4f>& poses = mesh.GetBindposes();
        // Hashes are matched to poses by position, so a list of another length cannot be used and
        // its poses get 0.
        const bool hashes = mesh.m_BoneNameHashes.size() == poses.size();
        for (size_t p = 0; p < poses.size() && bindPoseBase + p < target.m_BindPose.size(); ++p)
        {
            target.m_BindPose[bindPoseBase + p] = poses[p];
            target.m_BoneNameHashes[bindPoseBase + p] = hashes ? mesh.m_BoneNameHashes[p] : 0;
        }
        // Both bases advance by the source's full counts, skinned or not, to stay level with the
        // vertex ranges already written.
        vertexBase += n;
        bindPoseBase += uint32_t(poses.size());
    }
    // The skin was written directly into the member, so tables derived from an earlier skin have
    // to be dropped here.
    target.ClearSkinCaches();
}

namespace
{
// The range of vertices a merged index list names, measured as it is written.
struct UsedVertices
{
    // An empty list leaves smallest above largest, so the first name read replaces both.
    uint32_t smallest = UINT32_MAX;
    uint32_t largest = 0;
};

// out = in + shift in 16-bit lanes, eight at a time, with the smallest and
// largest name read (compared as signed lanes biased by 0x8000, which SSE2 has).
void WriteShifted(const uint16_t* in, size_t n, uint16_t shift, uint16_t* out, uint32_t& smallest, uint32_t& largest)
{
    // Flipping the top bit maps 0..65535 onto -32768..32767 in the same order: 0 becomes -32768
    // and 40000 becomes 7232.
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    const __m128i add = _mm_set1_epi16(int16_t(shift));
    // Lanes start at the opposite extremes, so with fewer than eight indices they decode to 65535
    // and 0 and do not disturb the tail loop. With n of 0 these values are the result, and the
    // caller must check n before it trusts them.
    __m128i lo = _mm_set1_epi16(0x7FFF), hi = _mm_set1_epi16(int16_t(0x8000));
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // The addition may wrap in 16 bits. The range is therefore taken from the unshifted names,
        // from which the caller can tell that it happened.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi16(v, add));
        const __m128i biased = _mm_xor_si128(v, bias);
        lo = _mm_min_epi16(lo, biased);
        hi = _mm_max_epi16(hi, biased);
    }
    alignas(16) int16_t los[8], his[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
    uint32_t low = UINT32_MAX, high = 0;
    for (int lane = 0; lane < 8; ++lane)
    {
        // The same flip takes the bias off again: 7232 is 40000 once more.
        low = std::min(low, uint32_t(uint16_t(los[lane] ^ int16_t(0x8000))));
        high = std::max(high, uint32_t(uint16_t(his[lane] ^ int16_t(0x8000))));
    }
    // The last n % 8 indices, six of them for a list of 30.
    for (; i < n; ++i)
    {
        low = std::min(low, uint32_t(in[i]));
        high = std::max(high, uint32_t(in[i]));
        out[i] = uint16_t(shift + in[i]);
    }
    smallest = low;
    largest = high;
}

// Writes one instance's triangle list and returns how many indices count, 0 when the list is
// refused. The caller must give out room for InstanceIndexCount indices, since nothing is checked
// here. With kMark the range of names is added to used, which may be null only without it.
template <bool kMark>
size_t WriteInstanceIndices(const CombineInstance& instance, bool useVertexOffsets, uint32_t& runningOffset,
                            uint16_t* out, UsedVertices* used)
{
    uint32_t offset = runningOffset;
    // Stored offsets leave the running one alone, and a negative one counts as 0. Otherwise the
    // running offset advances before the list is examined, so a list refused below does not shift
    // the instances after it away from their vertices.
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
        // Rounded down to whole triangles, 14 stored indices giving 12; InstanceIndexCount must
        // round the same way.
        n = narrow ? mesh.GetSubMeshStoredIndexCount(subMesh) / 3 * 3 : 0;
    }
    else
    {
        mesh.GetTriangles(expanded, subMesh);
        n = expanded.size();
    }
    // A mirroring transform turns every triangle over: reversing the list turns them back.
    const bool reverse = UpperDeterminant(instance.transform) < 0.0f;
    // Forward and reversed lists in loops of their own, each running straight
    // through in 16-bit lanes; the range is measured on the names read, so a
    // list that 16 bits cannot hold after the offset is still caught.
    uint32_t inSmallest = UINT32_MAX, inLargest = 0;
    const auto write = [&](const auto* in) {
        using Index = std::remove_const_t<std::remove_pointer_t<decltype(in)>>;
        // Start values for a minimum and a maximum; Index is 16-bit for lists read in place and
        // 32-bit for expanded ones.
        Index lo = std::numeric_limits<Index>::max(), hi = 0;
        const uint16_t shift = uint16_t(offset);
        if (!reverse)
            for (size_t i = 0; i < n; ++i)
            {
                const Index value = in[i];
                lo = std::min(lo, value);
                hi = std::max(hi, value);
                out[i] = uint16_t(shift + uint16_t(value));
            }
        else
            for (size_t i = 0; i < n; ++i)
            {
                // Reading from the end turns 0 1 2, 3 4 5 into 5 4 3, 2 1 0: each triangle changes
                // its winding, and the triangles come in reverse order too.
                const Index value = in[n - 1 - i];
                lo = std::min(lo, value);
                hi = std::max(hi, value);
                out[i] = uint16_t(shift + uint16_t(value));
            }
        inSmallest = uint32_t(lo);
        inLargest = uint32_t(hi);
    };
    // A triangle list with no stored indices has a null narrow and n of 0; it falls through to the
    // last branch, which then reads nothing.
    if (narrow && !reverse)
        WriteShifted(narrow, n, uint16_t(offset), out, inSmallest, inLargest);
    else if (narrow)
        write(narrow);
    else
        write(expanded.data());
    // Added in 64 bits, so the sum cannot wrap and hide an overflow. Offset 60000 with a largest
    // name of 6000 gives 66000, past 65535, and the list is refused.
    const uint64_t smallest = uint64_t(offset) + inSmallest, largest = uint64_t(offset) + inLargest;
    // What 16 bits cannot hold is left out rather than wrapped onto other vertices.
    if (n != 0 && largest > 0xFFFFu)
    {
        ErrorStringObject(Format("Cannot combine the indices of mesh %s at vertex %u: they reach past what 16-bit "
                                 "indices can address.",
                                 mesh.GetName(), offset),
                          mesh.GetInstanceID());
        // The shifted indices are already in out, but a count of 0 keeps them from being used, and
        // the next instance writes over them.
        return 0;
    }
    if constexpr (kMark)
    {
        if (n != 0)
        {
            used->smallest = std::min(used->smallest, uint32_t(smallest));
            used->largest = std::max(used->largest, uint32_t(largest));
        }
    }
    return n;
}

// Two packed boxes side by side, so that a point does not wait for the one
// before it. A NaN coordinate is passed over and noted: the mesh's own bounds
// pass takes it in, so the caller leaves such meshes to that pass.
struct PackedBounds
{
    // The boxes start inside out, so the first point of a lane sets both of its corners. The
    // fourth component is padding that Box() ignores.
    __m128 low[2] = {_mm_set1_ps(kInfinity), _mm_set1_ps(kInfinity)};
    __m128 high[2] = {_mm_set1_ps(-kInfinity), _mm_set1_ps(-kInfinity)};
    __m128 nan = _mm_setzero_ps();
    bool any = false;

    void Add(int lane, const float* p)
    {
        const __m128 v = _mm_setr_ps(p[0], p[1], p[2], 0.0f);
        // The operand order matters: when either value is NaN, SSE's min and max return the second
        // operand, which here is the box so far.
        low[lane] = _mm_min_ps(v, low[lane]);
        high[lane] = _mm_max_ps(v, high[lane]);
        // A value compares as unordered with itself only when it is NaN.
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
        any = true;
    }
    bool SawNaN() const { return _mm_movemask_ps(nan) != 0; }
    __m128 Low() const { return _mm_min_ps(low[0], low[1]); }
    __m128 High() const { return _mm_max_ps(high[0], high[1]); }
    AABB Box() const
    {
        // Without a point the corners are still infinite and inside out, so the default box is
        // returned instead.
        if (!any)
            return AABB();
        alignas(16) float lo[4], hi[4];
        _mm_store_ps(lo, _mm_min_ps(low[0], low[1]));
        _mm_store_ps(hi, _mm_max_ps(high[0], high[1]));
        return AABB(MinMaxAABB(Vector3f(lo[0], lo[1], lo[2]), Vector3f(hi[0], hi[1], hi[2])));
    }
};

// Reads three floats and sets the fourth lane to 0, because the bytes after a position may belong
// to another channel or lie past the end of the data.
__m128 LoadPoint(const StridedPointer& positions, uint32_t v)
{
    const float* p = &positions.At<float>(v);
    return _mm_setr_ps(p[0], p[1], p[2], 0.0f);
}

// The mesh's bounds as its own pass gives them; false when a coordinate is
// NaN (that pass takes NaN in, the packed one passes it over).
struct MeasuredBounds
{
    // Kept beside the raw faces because faces worked back out of an AABB could differ by rounding,
    // and ReachesEveryFace compares exactly.
    AABB box;
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();  // the box's faces as found
};

// Neighbouring vertices alternate between the two boxes, and an odd last one goes into the first.
// Positions must be stored as three floats, as CombineMeshVertices lays them out. On false nothing
// is written to whole.
bool MeasureBounds(const Mesh& target, MeasuredBounds& whole)
{
    const StridedPointer positions = target.GetVertexBegin();
    const uint32_t vertexCount = positions.data ? target.GetVertexCount() : 0;
    PackedBounds all;
    uint32_t v = 0;
    for (; v + 2 <= vertexCount; v += 2)
    {
        all.Add(0, &positions.At<float>(v));
        all.Add(1, &positions.At<float>(v + 1));
    }
    if (v < vertexCount)
        all.Add(0, &positions.At<float>(v));
    if (all.SawNaN())
        return false;
    whole.box = vertexCount != 0 ? all.Box() : AABB();
    whole.low = all.Low();
    whole.high = all.High();
    return true;
}

// Whether the vertices the list names (each below the vertex count) reach all
// six faces of the mesh's box, so that their box is the mesh's; the names are
// read only until each face is met.
bool ReachesEveryFace(const Mesh& target, const uint16_t* indices, size_t count, const MeasuredBounds& whole)
{
    const StridedPointer positions = target.GetVertexBegin();
    if (!positions.data)
        return false;
    const __m128 low = whole.low, high = whole.high;
    int faces = 0;
    for (size_t i = 0; i < count && faces != 0x3F; ++i)
    {
        const __m128 p = LoadPoint(positions, indices[i]);
        // Bits 0 to 2 stand for the low x, y and z faces, bits 3 to 5 for the high ones, and the 7
        // drops the padding lane. A point on low x and high y gives 1 | 16 = 17. Exact comparison
        // is right here, since the faces are coordinates of the vertices themselves. On a flat
        // axis one point meets both faces.
        faces |= (_mm_movemask_ps(_mm_cmpeq_ps(p, low)) & 7) | (_mm_movemask_ps(_mm_cmpeq_ps(p, high)) & 7) << 3;
    }
    return faces == 0x3F;
}
} // namespace

// Same work as the merging path, but without recording which vertices are named.
size_t CombineInstanceIndices(const CombineInstance& instance, bool useVertexOffsets, uint32_t& runningOffset,
                              uint16_t* out)
{
    return WriteInstanceIndices<false>(instance, useVertexOffsets, runningOffset, out, nullptr);
}

namespace
{
// The indices an instance gives, for the budget.
size_t InstanceIndexCount(const CombineInstance& instance)
{
    // Has to agree with the count WriteInstanceIndices writes, because the buffers are sized by
    // this number and filled without checks.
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

// Needs the target's vertices in place. Merging writes all lists into the target's own index
// buffer as a single sub-mesh; otherwise each list passes through one scratch buffer into a
// sub-mesh of its own.
void CombineMeshIndices(const CombineInstances& instances, Mesh& target, bool mergeSubMeshes, bool useVertexOffsets)
{
    size_t budget = 0;
    for (const CombineInstance& instance : instances)
        if (IsUsableCombineInstance(instance))
        {
            const size_t count = InstanceIndexCount(instance);
            // Merged lists lie one behind the other and need the sum, separate ones reuse the
            // buffer and need the largest: counts of 300, 120 and 60 ask for 480 or for 300.
            budget = mergeSubMeshes ? budget + count : std::max(budget, count);
        }
    uint32_t running = 0;
    if (mergeSubMeshes)
    {
        // The usual merge names every vertex, from the first to the last, and
        // reaches all six faces of the mesh's box: then the sub-mesh spans the
        // whole mesh, with its box. So the mesh's box is measured first, the
        // sub-mesh is sized as the whole mesh, and the indices are written in
        // place; anything else is set again through the mesh's own passes.
        target.SetSubMeshCount(1, false);
        const uint32_t vertexCount = target.GetVertexCount();
        MeasuredBounds whole;
        const bool measured = MeasureBounds(target, whole);
        // With a NaN coordinate the box is not set here, and the early return below is barred too,
        // so RecalculateBounds has the last word.
        if (measured)
            target.SetBounds(whole.box);
        const int inPlace = kMeshIndices16Bit | kMeshIndicesSizeOnly | kMeshIndicesWholeMesh;
        // Null indices go with the size-only flag: the call makes room, and the lists are written
        // into it afterwards.
        if (!target.SetIndices(nullptr, uint32_t(budget), 0, kPrimitiveTriangles, inPlace))
            return;
        // The mesh's own buffer, just sized for them.
        uint16_t* indices = const_cast<uint16_t*>(target.GetSubMeshIndexPointer(0));
        UsedVertices used;
        size_t count = 0;
        for (const CombineInstance& instance : instances)
            if (IsUsableCombineInstance(instance))
                count += WriteInstanceIndices<true>(instance, useVertexOffsets, running, indices + count, &used);
        // Knows only the ends of the range: vertices between them may be unnamed, which is why the
        // box is tested as well. A refused list shows up as a count below the budget.
        const bool spansAll = count != 0 && used.smallest == 0 && used.largest + 1 == vertexCount;
        if (measured && count == budget && spansAll && ReachesEveryFace(target, indices, count, whole))
            return;
        // Copied out first, because SetIndices would otherwise read from the buffer it is
        // rewriting.
        const std::vector<uint16_t> written(indices, indices + count);
        target.SetIndices(written.data(), uint32_t(count), 0, kPrimitiveTriangles, kCombinedIndexFlags);
        target.RecalculateBounds();
        return;
    }
    // The extra element keeps the vector from being empty, so data() is a real pointer even with a
    // budget of 0.
    std::vector<uint16_t> indices(budget + 1);
    // Going through zero drops the target's earlier sub-meshes, so none of them survives in the
    // slot of a skipped instance.
    target.SetSubMeshCount(0, false);
    target.SetSubMeshCount(uint32_t(instances.size()), false);
    for (size_t i = 0; i < instances.size(); ++i)
    {
        // A skipped instance keeps its slot, so sub-mesh i belongs to instance i.
        if (!IsUsableCombineInstance(instances[i]))
            continue;
        const size_t count = CombineInstanceIndices(instances[i], useVertexOffsets, running, indices.data());
        target.SetIndices(indices.data(), uint32_t(count), uint32_t(i), kPrimitiveTriangles, kCombinedIndexFlags);
    }
}

// The vertex half of static batching. Transforms are applied without exception, as the batch
// shares one space, and the bounds are measured at once because the indices come in a later call.
void CombineVerticesForStaticBatching(const CombineInstances& instances, const char* name, Mesh& target)
{
    CombineMeshVertices(instances, name, target, true);
    target.RecalculateBounds();
}

// Takes each instance's place from its vertexOffset, which must match where its vertices were laid
// down, and keeps one sub-mesh per instance. Call it after the vertices are in, since the final
// bounds are measured from them.
void CombineIndicesForStaticBatching(const CombineInstances& instances, Mesh& target)
{
    CombineMeshIndices(instances, target, false, true);
    target.RecalculateBounds();
    target.SetBounds(target.GetBounds());
}
