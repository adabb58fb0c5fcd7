// A detail patch's objects as one mesh per render kind. Placement re-seeds
// the generator from each cell's coordinates, so a patch rebuilt later (after
// it was dropped, or other patches were built) comes out the same.

#include "Runtime/Terrain/DetailDatabase.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/PerlinNoise.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>
#include <cmath>

namespace
{
// The transpose of the 8 x 8 ordered-dither matrix, plus 1: [x mod 8][y mod 8].
constexpr unsigned char kDetailDither[8][8] = {
    {1, 49, 13, 61, 4, 52, 16, 64},  {33, 17, 45, 29, 36, 20, 48, 32}, {9, 57, 5, 53, 12, 60, 8, 56},
    {41, 25, 37, 21, 44, 28, 40, 24}, {3, 51, 15, 63, 2, 50, 14, 62},  {35, 19, 47, 31, 34, 18, 46, 30},
    {11, 59, 7, 55, 10, 58, 6, 54},  {43, 27, 39, 23, 42, 26, 38, 22},
};

// The channels filled for all render kinds; GeneratePatchMesh adds tangents for billboards, which
// carry the quad corners there.
constexpr uint32_t kDetailChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                                     (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) |
                                     (1u << kShaderChannelTexCoord1);

std::uint8_t ColorByte(float value)
{
    // The clamp comes before the cast because the blend of two colours can leave 0..1, and
    // converting a float outside the byte's range is undefined. Adding 0.5 rounds to nearest: 0.5
    // becomes 128.
    return std::uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}

ColorRGBA32 Modulate(const ColorRGBA32& colour, const ColorRGBA32& templ)
{
    // Adding 1 makes full brightness exact without a division: 255 gives (256 x t) >> 8 = t, 0
    // gives 0, and 127 with a template value of 200 gives 100.
    return ColorRGBA32(std::uint8_t(((colour.r + 1) * templ.r) >> 8), std::uint8_t(((colour.g + 1) * templ.g) >> 8),
                       std::uint8_t(((colour.b + 1) * templ.b) >> 8), std::uint8_t(((colour.a + 1) * templ.a) >> 8));
}
} // namespace

int DetailDatabase::CellObjectCount(int x, int y, int n, float density)
{
    if (n == 0)
        return 0;
    const float dither = float(kDetailDither[x & 7][y & 7]);
    // The dither adds an offset between 0 and 1 before the fraction is cut off. With n = 1 and
    // density 0.5, entry 32 gives 0.99 and no object, entry 33 gives 1.01 and one, so half of the
    // 64 cells keep theirs. At density 1 the offset changes nothing and the result is n.
    return int((dither - 0.5f) / 64.0f + float(n) * density);
}

// Sets all four words from the seed, so the numbers that follow depend on nothing drawn earlier.
// The added 1 keeps seed 0 from giving an all-zero state, which the generator could not leave.
void DetailDatabase::SeedRandom(std::uint32_t seed)
{
    m_Random[0] = seed;
    for (int i = 1; i < 4; ++i)
        m_Random[i] = m_Random[i - 1] * 1812433253u + 1u;
}

float DetailDatabase::RandomUnit()
{
    // One xorshift step: t has to be taken from the oldest word before the shift below overwrites
    // it.
    const std::uint32_t t = m_Random[0] ^ (m_Random[0] << 11);
    m_Random[0] = m_Random[1];
    m_Random[1] = m_Random[2];
    m_Random[2] = m_Random[3];
    m_Random[3] = m_Random[3] ^ (m_Random[3] >> 19) ^ t ^ (t >> 8);
    // The low 23 bits, which a float holds exactly, scaled by about 1 / 2^23: the result runs from
    // 0 to about 1.
    return float(m_Random[3] & 0x7FFFFFu) * 1.192093e-7f;
}

const DetailPrototype* DetailDatabase::UsablePrototype(int layer, int renderKind) const
{
    // Layers past a shortened prototype list stay in the data and draw nothing.
    if (layer < 0 || size_t(layer) >= m_DetailPrototypes.size())
        return nullptr;
    const DetailPrototype& prototype = m_DetailPrototypes[size_t(layer)];
    // A layer appears just in the mesh of its own render kind. An empty template must be refused
    // here because both callers divide by its vertex count.
    if (prototype.renderMode != renderKind || prototype.templateVertices.empty())
        return nullptr;
    return &prototype;
}

// The counting pass: it has to skip layers and count objects by the same rules as
// GeneratePatchMesh, which sizes its buffers from these results.
void DetailDatabase::ComputePatchMeshSize(const DetailPatch& patch, int renderKind, float density, int& vertexCount,
                                          int& indexCount) const
{
    vertexCount = 0;
    indexCount = 0;
    if (!HasMap())
        return;
    const int S = m_PatchSamples;
    const size_t cells = size_t(S) * size_t(S);
    for (size_t i = 0; i < patch.layerIndices.size(); ++i)
    {
        const DetailPrototype* prototype = UsablePrototype(patch.layerIndices[i], renderKind);
        // A stored patch whose counts fall short of its layers has nothing for the missing ones.
        if (!prototype || patch.numberOfObjects.size() < (i + 1) * cells)
            continue;
        const std::uint8_t* counts = patch.numberOfObjects.data() + i * cells;
        // 64 bits wide, as a patch can have a million cells of up to 255 objects each.
        long long total = 0;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x)
                total += CellObjectCount(x, y, counts[size_t(y) * S + x], density);
        const int L = int(prototype->templateVertices.size());
        // Layers earlier in the patch's list use up the shared budget first. With L = 4 the first
        // may have 12500 objects; if it takes 12000, that is 48000 vertices and the next
        // four-vertex layer gets at most 500. The lower bound of 0 below covers a negative
        // density.
        const long long cap = (kDetailPatchMaxVertices - vertexCount) / L;
        const int k = int(std::max(0LL, std::min(total, cap)));
        indexCount += k * int(prototype->templateTriangles.size());
        vertexCount += k * L;
    }
}

Mesh* DetailDatabase::BuildPatchMesh(int patchX, int patchY, const Vector3f& terrainSize, int /*lightmapIndex*/,
                                     int renderKind, float density)
{
    const DetailPatch* patch = PatchAt(patchX, patchY);
    if (!patch || !HasMap())
        return nullptr;
    int vertexCount = 0, indexCount = 0;
    ComputePatchMeshSize(*patch, renderKind, density, vertexCount, indexCount);
    // Tested before the mesh is created, so an empty patch costs no object. A template with
    // vertices but no triangles also ends here.
    if (vertexCount == 0 || indexCount == 0)
        return nullptr;
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    if (!mesh)
        return nullptr;
    mesh->Reset();
    mesh->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    mesh->SetHideFlags(kHideAndDontSave);
    GeneratePatchMesh(*mesh, patchX, patchY, terrainSize, renderKind, density, vertexCount, indexCount);
    return mesh;
}

// The two counts have to come from ComputePatchMeshSize for the same patch, render kind and
// density. The first pass sizes the buffers; this one fills them layer by layer and cell by cell,
// with w and t as the next free vertex and index.
void DetailDatabase::GeneratePatchMesh(Mesh& mesh, int patchX, int patchY, const Vector3f& size, int renderKind,
                                       float density, int vertexCount, int indexCount)
{
    // Done before the checks, so that an early return leaves an empty mesh and not the previous
    // contents.
    mesh.Clear(false);
    const DetailPatch* patch = PatchAt(patchX, patchY);
    if (!patch || !HasMap() || vertexCount <= 0 || indexCount <= 0)
        return;
    const bool billboard = renderKind == kDetailBillboard;
    const uint32_t channels = kDetailChannels | (billboard ? (1u << kShaderChannelTangent) : 0u);
    // Comes before the channel pointers are fetched, since they point into the storage made here.
    // For the same reason they must not be used after the resize near the end.
    mesh.ResizeVertices(uint32_t(vertexCount), channels);
    const bool swizzle = GetGraphicsCaps().needsToSwizzleVertexColors;
    mesh.SetColorsSwizzled(swizzle);
    const StridedPointer positions = mesh.GetVertexBegin();
    const StridedPointer normalChannel = mesh.GetNormalBegin();
    const StridedPointer colors = mesh.GetColorBegin();
    const StridedPointer uv0 = mesh.GetUvBegin(0);
    const StridedPointer uv1 = mesh.GetUvBegin(1);
    const StridedPointer tangents = mesh.GetTangentBegin();
    dynamic_array<std::uint16_t> indices(kMemTempAlloc);
    // Left unfilled because each object writes its own T entries and just the first t are handed
    // to the mesh.
    indices.resize_uninitialized(size_t(indexCount));

    const Heightmap& heights = m_Owner.GetHeightmap();
    Heightmap::NormalCache normals;
    const int S = m_PatchSamples, P = m_PatchCount;
    const size_t cells = size_t(S) * size_t(S);
    // The side of one cell in terrain coordinates, where the whole terrain is 0 to 1: 32 patches
    // of 16 cells give 1 / 512.
    const float cell = 1.0f / float(P * S);
    int w = 0, t = 0;
    float widestHalfWidth = 0, tallest = 0;
    // Prepared once for this patch's area, then passed to every normal lookup below.
    heights.PrepareNormalCache(float(patchX) / float(P), float(patchY) / float(P), float(patchX + 1) / float(P),
                               float(patchY + 1) / float(P), normals);

    for (size_t i = 0; i < patch->layerIndices.size(); ++i)
    {
        const DetailPrototype* prototype = UsablePrototype(patch->layerIndices[i], renderKind);
        if (!prototype || patch->numberOfObjects.size() < (i + 1) * cells)
            continue;
        const std::uint8_t* counts = patch->numberOfObjects.data() + i * cells;
        const int L = int(prototype->templateVertices.size());
        const int T = int(prototype->templateTriangles.size());
        // What the counting pass allotted this layer: never emit more.
        long long total = 0;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x)
                total += CellObjectCount(x, y, counts[size_t(y) * S + x], density);
        // The smaller of what the layer wants and what is left in the vertex and index buffers.
        // Together with the reduction per cell below it keeps w and t within the counts passed in;
        // the max guards against dividing by 0 for a template without triangles.
        int allotted = int(std::min<long long>(total, (vertexCount - w) / L));
        allotted = std::min(allotted, (indexCount - t) / std::max(T, 1));

        const float halfMinWidth = prototype->minWidth * 0.5f;
        const float halfWidthRange = (prototype->maxWidth - prototype->minWidth) * 0.5f;
        const float heightRange = prototype->maxHeight - prototype->minHeight;
        // Normals of another length than the vertices are not used; the lit mesh then takes
        // straight up for each vertex.
        const bool hasNormals = prototype->templateNormals.size() == size_t(L);

        for (int y = 0; y < S && allotted > 0; ++y)
            for (int x = 0; x < S && allotted > 0; ++x)
            {
                // Includes the layer's block offset, so two layers sharing a cell get different
                // seeds and their objects do not land on the same spots.
                const size_t ci = i * cells + size_t(y) * S + x;
                const int n = counts[size_t(y) * S + x];
                if (n == 0)
                    continue;
                // Seeding per cell makes placement independent of the cells before it. Objects
                // draw in sequence from here, so a lower density drops the last ones of a cell
                // while those that remain keep their places.
                SeedRandom(std::uint32_t((patchX * P + patchY) * 1013) + std::uint32_t(ci));
                // The cell's lower corner in terrain coordinates: with 32 patches of 16 cells,
                // cell 8 of patch 1 is 8 / 512 + 1 / 32 = 0.046875.
                const float uc = float(x) / float(P * S) + float(patchX) / float(P);
                const float vc = float(y) / float(P * S) + float(patchY) / float(P);
                // Lowers the stored count to what the vertex budget still holds before the density
                // is applied: at w = 49990 with L = 4, at most 2. Fewer objects than allotted can
                // come out, which the resize after the loops takes up.
                const int m = std::min(n, (kDetailPatchMaxVertices - w) / L);
                const int k = std::min(CellObjectCount(x, y, m, density), allotted);
                if (k <= 0)
                    continue;
                allotted -= k;
                for (int object = 0; object < k; ++object)
                {
                    // The order of the draws is part of the result: u, then v, then the angle for
                    // meshes. Another draw in between would move everything placed after it.
                    const float u = RandomUnit() * cell + uc;
                    const float v = RandomUnit() * cell + vc;
                    const Vector3f ground(size.x * u, heights.GetInterpolatedHeight(u, v), size.z * v);
                    // One smooth noise value drives colour and size together, so neighbouring
                    // objects look alike: noise -0.69 gives R = 0, the dry colour and smallest
                    // size, and 0.793 gives R = 1, the healthy colour and largest size. ColorByte
                    // clamps the colour, but the size follows R even outside 0..1.
                    const float R = (PerlinNoise2D(size.x * u * prototype->noiseSpread,
                                                   size.z * v * prototype->noiseSpread) +
                                     0.69f) /
                                    1.483f;
                    const ColorRGBAf& healthy = prototype->healthyColor;
                    const ColorRGBAf& dry = prototype->dryColor;
                    ColorRGBA32 colour(ColorByte(healthy.r * R + dry.r * (1 - R)),
                                       ColorByte(healthy.g * R + dry.g * (1 - R)),
                                       ColorByte(healthy.b * R + dry.b * (1 - R)),
                                       ColorByte(healthy.a * R + dry.a * (1 - R)));
                    if (swizzle)
                        std::swap(colour.r, colour.b);
                    const Vector2f ground2(u, v);
                    if (billboard)
                    {
                        const float hw = halfMinWidth + R * halfWidthRange;
                        const float h = prototype->minHeight + R * heightRange;
                        // Kept for the bounds at the end, since the vertex positions say nothing
                        // about how far the quads reach.
                        widestHalfWidth = std::max(widestHalfWidth, hw);
                        tallest = std::max(tallest, h);
                        // Corners for the first four vertices; a longer template's rest stay at the ground point.
                        const Vector4f corners[4] = {Vector4f(-hw, 0, 0, 0), Vector4f(-hw, h, 0, 0),
                                                     Vector4f(hw, h, 0, 0), Vector4f(hw, 0, 0, 0)};
                        const Vector3f normal = heights.GetInterpolatedNormal(u, v, normals);
                        for (int j = 0; j < L; ++j)
                        {
                            const uint32_t index = uint32_t(w + j);
                            // All vertices of a billboard share the ground point; their corner
                            // offsets travel in the tangents for the shader to apply.
                            positions.At<Vector3f>(index) = ground;
                            uv0.At<Vector2f>(index) = prototype->templateUVs[size_t(j)];
                            uv1.At<Vector2f>(index) = ground2;
                            tangents.At<Vector4f>(index) = j < 4 ? corners[j] : Vector4f(0, 0, 0, 0);
                            colors.At<ColorRGBA32>(index) = Modulate(colour, prototype->templateColors[size_t(j)]);
                            normalChannel.At<Vector3f>(index) = normal;
                        }
                    }
                    else
                    {
                        const float angle = RandomUnit() * 6.283185f;
                        // A turn about the vertical axis, written with half the angle as
                        // quaternions need: half a turn gives (0, 1, 0, 0).
                        const Quaternionf rotation(0, std::sin(angle * 0.5f), 0, std::cos(angle * 0.5f));
                        const float width = prototype->maxWidth * R + prototype->minWidth * (1 - R);
                        const float height = prototype->maxHeight * R + prototype->minHeight * (1 - R);
                        Matrix4x4f matrix;
                        // Width is used for both horizontal axes, so the template keeps its
                        // proportions seen from above.
                        matrix.SetTRS(ground, rotation, Vector3f(width, height, width));
                        const Vector3f groundNormal = heights.GetInterpolatedNormal(u, v, normals);
                        for (int j = 0; j < L; ++j)
                        {
                            const uint32_t index = uint32_t(w + j);
                            positions.At<Vector3f>(index) =
                                matrix.MultiplyPoint3(prototype->templateVertices[size_t(j)]);
                            uv0.At<Vector2f>(index) = prototype->templateUVs[size_t(j)];
                            uv1.At<Vector2f>(index) = ground2;
                            colors.At<ColorRGBA32>(index) = Modulate(colour, prototype->templateColors[size_t(j)]);
                            // A waving mesh takes the terrain's normal for all its vertices and so
                            // is lit like the ground below it. A lit mesh turns its own normals
                            // with the same rotation as its vertices.
                            if (renderKind == kDetailWavingMesh)
                                normalChannel.At<Vector3f>(index) = groundNormal;
                            else
                                normalChannel.At<Vector3f>(index) = RotateVectorByQuat(
                                    rotation, hasNormals ? prototype->templateNormals[size_t(j)] : Vector3f(0, 1, 0));
                        }
                    }
                    // Template indices count from 0 and are moved to this object's first vertex:
                    // index 2 of the second quad becomes 6. This must run before w advances. The
                    // vertex budget of 50000 keeps the sums within 16 bits when the template's
                    // indices stay below L.
                    for (int j = 0; j < T; ++j)
                        indices[size_t(t + j)] = std::uint16_t(prototype->templateTriangles[size_t(j)] + w);
                    w += L;
                    t += T;
                }
            }
    }

    // Near the budget the per-cell check may have emitted fewer objects than counted.
    if (uint32_t(w) != mesh.GetVertexCount())
        mesh.ResizeVertices(uint32_t(w), channels);
    mesh.SetSubMeshCount(1, false);
    if (t > 0)
        mesh.SetIndices(indices.data(), uint32_t(t), 0, kPrimitiveTriangles, kMeshIndices16Bit);
    mesh.SetChannelsDirty(channels, true);
    // Has to follow the writing of positions and indices. For billboards it encloses just the
    // ground points, hence the growth below.
    mesh.RecalculateBounds();
    if (billboard)
    {
        // The quads turn to the camera: the bounds hold them whichever way they face.
        AABB bounds = mesh.GetBounds();
        Vector3f centre = bounds.GetCenter(), extent = bounds.GetExtent();
        const float grow = std::max(widestHalfWidth, tallest);
        // Raising centre and half-height by the same amount leaves the bottom where it was and
        // lifts the top by the tallest quad: ground from 2 to 3 with a quad of height 1 gives
        // bounds from 2 to 4.
        centre.y += tallest * 0.5f;
        extent.y += tallest * 0.5f;
        extent.x += grow;
        extent.z += grow;
        mesh.SetBounds(AABB(centre, extent));
    }
}
