/*
 * Quantises a mesh's vertex channels, indices and skin into packed bit vectors and rebuilds a mesh
 * from them. Whatever can be derived is not stored in full: the z of normals and tangents is kept
 * as a sign, and the weights of a vertex are 31sts that add up to 31, which marks where the vertex
 * ends and implies a fourth weight. Decoding checks the counts against each other and decodes the
 * skin into a local list before it writes to the mesh, then sizes the vertex buffer from the
 * channels present and fills them. The two directions share these layouts without any version
 * mark, so they must change together.
 */
#include "Runtime/Meshes/CompressedMesh.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Bits spent on each stored float, by channel.
struct LevelBits
{
    int positions, uvs, normals, tangents;
};

// Indexed by level minus one. A position takes 60 bits at level 1 and 30 at level 3.
const LevelBits kLevelBits[3] = {{20, 16, 8, 8}, {16, 10, 8, 8}, {10, 8, 6, 6}};

// Zero-width vectors hold any count in no bytes; these keep what a damaged
// record can make the reader allocate in proportion to a real mesh.
constexpr uint32_t kMaxStoredIndices = 64u << 20;
constexpr uint32_t kMaxStoredBindPoses = 65536;

// Pairs of floats (x, y) with a sign list rebuilt into unit vectors.
void DecodeDirection(float x, float y, bool positive, float* out)
{
    // On a unit vector z squared is what x and y leave over: (0.6, 0) gives 0.8. Quantising can
    // push the pair just outside the unit circle; z is then 0 and the pair is scaled back onto the
    // circle. The length is above 1 in that case, so the division cannot meet a zero.
    const float rest = 1.0f - x * x - y * y;
    float z = 0.0f;
    if (rest >= 0.0f)
        z = std::sqrt(rest);
    else
    {
        const float length = std::sqrt(x * x + y * y);
        x /= length;
        y /= length;
    }
    out[0] = x;
    out[1] = y;
    out[2] = positive ? z : -z;
}
} // namespace

// Levels below 1 compress as 1. A channel the mesh lacks leaves its vector untouched, so start
// from a fresh object or old data stays in it.
void CompressedMesh::CompressMesh(const Mesh& mesh, int level)
{
    const LevelBits bits = kLevelBits[std::clamp(level, 1, 3) - 1];
    const int n = static_cast<int>(mesh.GetVertexCount());

    const StridedPointer positions = mesh.GetVertexBegin();
    if (positions.data)
        m_Vertices.PackFloats(reinterpret_cast<const float*>(positions.data), 3, positions.stride, n,
                              bits.positions, false);

    // Indices are 16 bits wide, hence half as many items as bytes.
    const std::vector<uint8_t>& indexBytes = mesh.GetIndexBuffer();
    m_Triangles.PackInts(reinterpret_cast<const uint16_t*>(indexBytes.data()),
                         static_cast<uint32_t>(indexBytes.size() / 2));

    const StridedPointer uv0 = mesh.GetChannelBegin(kShaderChannelTexCoord0);
    const StridedPointer uv1 = mesh.GetChannelBegin(kShaderChannelTexCoord1);
    if (uv0.data && uv1.data)
    {
        // All uv0 pairs come first, then all uv1 pairs: with 3 vertices uv0 fills floats 0 to 5
        // and uv1 floats 6 to 11. DecompressMesh recognises the second set by the doubled count.
        std::vector<float> both(4 * static_cast<size_t>(n));
        for (int v = 0; v < n; ++v)
        {
            std::memcpy(&both[2 * v], &uv0.At<float>(v), 8);
            std::memcpy(&both[2 * (n + v)], &uv1.At<float>(v), 8);
        }
        m_UV.PackFloats(both.data(), 2, 8, 2 * n, bits.uvs, true);
    }
    else if (uv0.data)
        m_UV.PackFloats(reinterpret_cast<const float*>(uv0.data), 2, uv0.stride, n, bits.uvs, true);
    else if (uv1.data)
        ErrorString("Mesh compression doesn't work on Meshes wich only have a UV1 channel but no UV0 channel. "
                    "UVs will be dropped.");

    // Keeps x and y, plus one flag for the sign of z; tangents add a second flag for w,
    // interleaved as z, w, z, w. The rebuild assumes unit length, so a vector of another length
    // comes back with a different z.
    const auto packDirections = [&](const StridedPointer& channel, bool tangent, FloatPackedBitVector& pairs,
                                    IntPackedBitVector& signs, int bitSize) {
        std::vector<float> xy(2 * static_cast<size_t>(n));
        std::vector<uint32_t> signList;
        signList.reserve(static_cast<size_t>(n) * (tangent ? 2 : 1));
        for (int v = 0; v < n; ++v)
        {
            const float* d = &channel.At<float>(v);
            xy[2 * v] = d[0];
            xy[2 * v + 1] = d[1];
            signList.push_back(d[2] > 0.0f ? 1u : 0u);
            if (tangent)
                signList.push_back(d[3] > 0.0f ? 1u : 0u);
        }
        pairs.PackFloats(xy.data(), 2, 8, n, bitSize, false);
        signs.PackInts(signList.data(), static_cast<uint32_t>(signList.size()));
    };
    if (const StridedPointer normals = mesh.GetNormalBegin(); normals.data)
        packDirections(normals, false, m_Normals, m_NormalSigns, bits.normals);
    if (const StridedPointer tangents = mesh.GetTangentBegin(); tangents.data)
        packDirections(tangents, true, m_Tangents, m_TangentSigns, bits.tangents);

    if (const StridedPointer colors = mesh.GetColorBegin(); colors.data)
    {
        std::vector<uint32_t> words(static_cast<size_t>(n));
        // Copying the four bytes as they lie, here and when decoding, keeps their order whatever
        // the byte order of a word.
        for (int v = 0; v < n; ++v)
            std::memcpy(&words[v], &colors.At<uint8_t>(v), 4);
        m_Colors.PackInts(words.data(), static_cast<uint32_t>(n));
    }

    const std::vector<BoneInfluence>& skin = mesh.GetSkin();
    if (!skin.empty())
    {
        std::vector<uint32_t> weights, bones;
        for (const BoneInfluence& influence : skin)
        {
            // The last slot with a weight decides how many are stored; zero weights before it are
            // stored too, because slots are told apart by position.
            int last = 0;
            for (int j = 1; j < 4; ++j)
                if (influence.weight[j] != 0.0f)
                    last = j;
            uint32_t sum = 0;
            // Weights are cut down to whole 31sts. At most three are written, and none once the
            // sum reaches 31, since the reader moves to the next vertex at that point.
            for (int j = 0; j < 3 && j <= last && sum < 31; ++j)
            {
                const uint32_t q = static_cast<uint32_t>(std::max(0.0f, influence.weight[j] * 31.0f));
                weights.push_back(q);
                bones.push_back(static_cast<uint32_t>(influence.boneIndex[j]));
                sum += q;
            }
            if (last < 3)
            {
                // Rounding loss goes to the last weight so that the sum reaches 31: 0.5 and 0.5
                // become 15 and 15, then 15 and 16. The first slot is always written, so back()
                // belongs to this vertex; one with no weights at all ends up wholly on its first
                // bone.
                if (sum < 31)
                    weights.back() += 31 - sum;
            }
            else if (sum < 31)
                bones.push_back(static_cast<uint32_t>(influence.boneIndex[3]));
        }
        m_Weights.PackInts(weights.data(), static_cast<uint32_t>(weights.size()));
        m_BoneIndices.PackInts(bones.data(), static_cast<uint32_t>(bones.size()));
    }
}

bool CompressedMesh::DecompressMesh(Mesh& mesh, const char** reason) const
{
    const auto fail = [&](const char* why) {
        *reason = why;
        return false;
    };
    // Has to come first: the later checks and the unpacking rely on the item counts.
    if (!m_Vertices.IsConsistent() || !m_UV.IsConsistent() || !m_BindPoses.IsConsistent() ||
        !m_Normals.IsConsistent() || !m_Tangents.IsConsistent() || !m_Weights.IsConsistent() ||
        !m_NormalSigns.IsConsistent() || !m_TangentSigns.IsConsistent() || !m_BoneIndices.IsConsistent() ||
        !m_Triangles.IsConsistent() || !m_Colors.IsConsistent())
        return fail("a packed vector's bit size or byte count does not fit its items");
    if (m_Vertices.m_NumItems % 3 != 0 || m_Vertices.m_NumItems / 3 > kMaxMeshVertexCount)
        return fail("the compressed position count");
    const uint32_t n = m_Vertices.m_NumItems / 3;
    const uint64_t n64 = n;
    if (m_UV.m_NumItems != 0 && m_UV.m_NumItems != 2 * n64 && m_UV.m_NumItems != 4 * n64)
        return fail("the compressed uv count does not match the vertices");
    if (m_Normals.m_NumItems != 0 && (m_Normals.m_NumItems != 2 * n64 || m_NormalSigns.m_NumItems != n64))
        return fail("the compressed normal count does not match the vertices");
    if (m_Tangents.m_NumItems != 0 && (m_Tangents.m_NumItems != 2 * n64 || m_TangentSigns.m_NumItems != 2 * n64))
        return fail("the compressed tangent count does not match the vertices");
    if (m_Colors.m_NumItems != 0 && m_Colors.m_NumItems != n64)
        return fail("the compressed colour count does not match the vertices");
    if (m_BindPoses.m_NumItems % 16 != 0 || m_BindPoses.m_NumItems / 16 > kMaxStoredBindPoses)
        return fail("the compressed bind pose count");
    if (m_Triangles.m_NumItems > kMaxStoredIndices)
        return fail("the compressed index count");
    // A vertex takes one to three weights and one to four bones, so the exact lengths are unknown
    // before decoding and only an upper limit can be tested.
    if (m_Weights.m_NumItems > 4 * n64 || m_BoneIndices.m_NumItems > 4 * n64)
        return fail("the compressed skin is longer than the vertices");

    // Skin first: the vertex layout depends on whether the mesh is skinned.
    std::vector<BoneInfluence> skin;
    if (m_Weights.m_NumItems != 0)
    {
        std::vector<uint32_t> weights(m_Weights.m_NumItems), bones(m_BoneIndices.m_NumItems);
        m_Weights.UnpackInts(weights.data());
        m_BoneIndices.UnpackInts(bones.data());
        // Vertices the weight list does not reach keep the default influence.
        skin.assign(n, BoneInfluence());
        size_t bone = 0;
        uint32_t v = 0, sum = 0;
        int j = 0;
        // Bone 0 stands in when the bone list runs out before the weights do.
        const auto nextBone = [&]() { return bone < bones.size() ? static_cast<int>(bones[bone++]) : 0; };
        for (size_t w = 0; w < weights.size() && v < n; ++w)
        {
            // Holding a stored value to 31 keeps the weight at 1 or less.
            const uint32_t q = std::min<uint32_t>(weights[w], 31);
            skin[v].weight[j] = static_cast<float>(q) / 31.0f;
            skin[v].boneIndex[j] = nextBone();
            sum += q;
            ++j;
            // A full sum ends the vertex, so 15 and 16 use two slots and the next weight belongs
            // to the following vertex.
            if (sum >= 31)
            {
                ++v;
                j = 0;
                sum = 0;
            }
            else if (j == 3)
            {
                // Three weights short of 31 imply a fourth: after 7, 7, 7 it is 10/31, and its
                // bone is the next in the list.
                skin[v].weight[3] = static_cast<float>(31 - sum) / 31.0f;
                skin[v].boneIndex[3] = nextBone();
                ++v;
                j = 0;
                sum = 0;
            }
        }
    }

    // The mesh is first changed below this point; every failure has returned by now. The wait must
    // stay ahead of the buffer writes.
    mesh.WaitForCPUFence();
    mesh.m_IndexBuffer.assign(2 * static_cast<size_t>(m_Triangles.m_NumItems), 0);
    m_Triangles.UnpackInts(reinterpret_cast<uint16_t*>(mesh.m_IndexBuffer.data()));
    // A record without weights leaves the mesh's present skin in place.
    if (!skin.empty())
        mesh.m_Skin.swap(skin);

    uint32_t mask = 0;
    if (m_Vertices.m_NumItems != 0)
        mask |= 1u << kShaderChannelVertex;
    if (m_Normals.m_NumItems != 0)
        mask |= 1u << kShaderChannelNormal;
    if (m_UV.m_NumItems != 0)
        mask |= 1u << kShaderChannelTexCoord0;
    // With no vertices, 0 equals 4 * 0, so without the test on n an empty mesh would claim a
    // second uv set.
    if (n != 0 && m_UV.m_NumItems == 4 * n64)
        mask |= 1u << kShaderChannelTexCoord1;
    if (m_Tangents.m_NumItems != 0)
        mask |= 1u << kShaderChannelTangent;
    if (m_Colors.m_NumItems != 0)
        mask |= 1u << kShaderChannelColor;
    // Decoded values are floats; the finishing step lays them out for the device.
    mesh.ResizeVertices(n, mask, mesh.GetStreamsLayout(), kDefaultChannelsLayout);
    if (n == 0)
        return true;

    if (const StridedPointer p = mesh.GetVertexBegin(); p.data)
        m_Vertices.UnpackFloats(reinterpret_cast<float*>(p.data), 3, p.stride);
    if (m_UV.m_NumItems != 0)
    {
        const StridedPointer uv0 = mesh.GetChannelBegin(kShaderChannelTexCoord0);
        m_UV.UnpackFloats(reinterpret_cast<float*>(uv0.data), 2, uv0.stride, 0, static_cast<int>(n));
        if (m_UV.m_NumItems == 4 * n64)
        {
            const StridedPointer uv1 = mesh.GetChannelBegin(kShaderChannelTexCoord1);
            // The second set starts at float 2n, right behind the n pairs of the first.
            m_UV.UnpackFloats(reinterpret_cast<float*>(uv1.data), 2, uv1.stride, static_cast<int>(2 * n),
                              static_cast<int>(n));
        }
    }
    if (m_BindPoses.m_NumItems != 0)
    {
        // The count is a nonzero multiple of 16 here, so element 0 exists and the floats fill
        // whole matrices.
        mesh.m_BindPose.assign(m_BindPoses.m_NumItems / 16, Matrix4x4f());
        m_BindPoses.UnpackFloats(mesh.m_BindPose[0].m_Data, 16, sizeof(Matrix4x4f));
    }
    // Reads the flags as packDirections laid them out: a normal has one at v, while a tangent has
    // z at 2v and w at 2v + 1, so tangent 3 reads flags 6 and 7. Only the sign of w survives, as 1
    // or -1.
    const auto unpackDirections = [&](const FloatPackedBitVector& pairs, const IntPackedBitVector& signs,
                                      const StridedPointer& channel, bool tangent) {
        std::vector<float> xy(pairs.m_NumItems);
        std::vector<uint32_t> signList(signs.m_NumItems);
        pairs.UnpackFloats(xy.data(), 2, 8);
        signs.UnpackInts(signList.data());
        for (uint32_t v = 0; v < n; ++v)
        {
            float* d = &channel.At<float>(v);
            DecodeDirection(xy[2 * v], xy[2 * v + 1], signList[tangent ? 2 * v : v] != 0, d);
            if (tangent)
                d[3] = signList[2 * v + 1] != 0 ? 1.0f : -1.0f;
        }
    };
    if (m_Normals.m_NumItems != 0)
        unpackDirections(m_Normals, m_NormalSigns, mesh.GetNormalBegin(), false);
    if (m_Tangents.m_NumItems != 0)
        unpackDirections(m_Tangents, m_TangentSigns, mesh.GetTangentBegin(), true);
    if (m_Colors.m_NumItems != 0)
    {
        std::vector<uint32_t> words(n);
        m_Colors.UnpackInts(words.data());
        const StridedPointer colors = mesh.GetColorBegin();
        for (uint32_t v = 0; v < n; ++v)
            std::memcpy(&colors.At<uint8_t>(v), &words[v], 4);
    }
    return true;
}
