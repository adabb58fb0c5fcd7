/*
 * Stores a terrain's heights as 16-bit samples and keeps the data derived from them in step: a
 * quadtree of 17 x 17 sample patches, each with a height error and a height range, and the physics
 * height field used by colliders. Queries read the sample array directly, clamping positions at
 * the edges, and interpolate heights or Sobel normals from it. Edits write the samples first, then
 * bring the physics shape, the registered colliders and the patch data up to date, and notify the
 * owner's users last, so that listeners read finished data. Patch errors can be put off during an
 * edit: they are then marked pending until RecomputeInvalidPatches works them out.
 */
#include "Runtime/Terrain/Heightmap.h"

#include "Platform/PhysicsKit/NxHeightField.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Components/PhysicMaterial.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>

namespace
{
// A patch is 16 cells a side, so it has 17 samples a side; its last row and column are also the
// first of the next patch.
constexpr int kPatchSize = 17;
constexpr int kPatchSamples = kPatchSize * kPatchSize;
constexpr int kMinLevels = 1;
constexpr int kMaxLevels = 8;
// Marks a patch error that is still to be computed. RecomputeInvalidPatches finds such patches by
// exact comparison with this value, and until then GetMaximumHeightError returns infinity for
// them.
constexpr float kPending = std::numeric_limits<float>::infinity();

// Each level doubles the cells a side, and the extra sample closes the last cell: 1 level gives
// 33, 3 levels give 129, 5 levels give 513.
int ResolutionForLevels(int levels)
{
    return 16 * (1 << levels) + 1;
}

// Divides by 17, rounds up to a power of two and takes its exponent as the level count. A request
// of 513 gives 30, then 32, so 5 levels and 513 again; 100 gives 5, then 8, so 3 levels and 129.
// The result can also be below the request: 50 gives 2, so 1 level and 33.
int LevelsForRequest(int requested)
{
    requested = std::min(requested, Heightmap::kMaxResolution);
    const int q = requested / 17;
    // Requests below 17, zero and negative ones included, get the smallest field.
    if (q <= 0)
        return kMinLevels;
    int p = 1;
    while (p < q)
        p <<= 1;
    int levels = 0;
    while ((1 << (levels + 1)) <= p)
        ++levels;
    return std::clamp(levels, kMinLevels, kMaxLevels);
}

// A float coordinate brought into a range an int holds; NaN counts as 0.
float SafeCoordinate(float f, int limit)
{
    if (!(f == f))
        return 0;
    // Converting an out-of-range float to int is undefined, so huge and infinite values are cut
    // here. The two cells of slack keep positions outside the field outside it; Sample then clamps
    // them to the edge.
    return std::clamp(f, -2.0f, float(limit) + 2.0f);
}
} // namespace

Heightmap::Heightmap(TerrainData* owner)
    : m_Owner(owner), m_Width(0), m_Height(0),
      m_Levels(0), m_Scale(1, 1, 1), m_PhysicsShape(nullptr)
{
    // Never without samples: every query may read at once.
    ResetToMinimum();
}

Heightmap::~Heightmap()
{
    ReleasePhysicsShape();
    m_Shapes.clear();
}

void Heightmap::ValidateAfterRead()
{
    // Every query indexes the arrays by the sizes: stored sizes that disagree
    // with the arrays would read past them.
    if (IsConsistent())
        return;
    ErrorString(Format("The terrain heightmap's stored samples (%zu), errors (%zu) and height ranges (%zu) "
                       "do not fit its size %d x %d with %d levels: it loads as 33 x 33 zero samples",
                       m_Heights.size(), m_PrecomputedError.size(), m_MinMaxPatchHeights.size(), m_Width, m_Height,
                       m_Levels)
                    .c_str());
    ResetToMinimum();
}

// Tests the level count first, because the resolution and the patch count are both computed by
// shifting with it. With L levels there are 4^L + ... + 4 + 1 patches, each with one error and two
// range values; 1 level gives 5 errors and 10 range values.
bool Heightmap::IsConsistent() const
{
    if (m_Levels < kMinLevels || m_Levels > kMaxLevels || m_Width != ResolutionForLevels(m_Levels) || m_Height != m_Width)
        return false;
    const size_t patches = size_t(PatchCountFor(m_Levels));
    return m_Heights.size() == size_t(m_Width) * size_t(m_Height) && m_PrecomputedError.size() == patches &&
           m_MinMaxPatchHeights.size() == 2 * patches;
}

// Resets only the arrays and their sizes. The scale, the physics shape and the users are not
// touched, so it can run in the constructor and right after a read.
void Heightmap::ResetToMinimum()
{
    m_Levels = kMinLevels;
    m_Width = m_Height = ResolutionForLevels(m_Levels);
    m_Heights.assign(size_t(m_Width) * m_Height, 0);
    m_PrecomputedError.assign(size_t(PatchCountFor(m_Levels)), 0.0f);
    m_MinMaxPatchHeights.assign(size_t(PatchCountFor(m_Levels)) * 2, 0.0f);
}

// Tells a caller which size SetResolution would pick for a request, without changing the field.
int Heightmap::GetAdjustedSize(int requested)
{
    return ResolutionForLevels(LevelsForRequest(requested));
}

// Discards all heights. The spacing between samples stays as it was, so the world size changes
// with the resolution: going from 33 to 65 samples doubles the width until SetSize is called.
void Heightmap::SetResolution(int requested)
{
    if (requested > kMaxResolution)
    {
        WarningString(Format("Heightmap resolution %d is above the largest, %d: it is set to %d", requested,
                             kMaxResolution, kMaxResolution)
                          .c_str());
        requested = kMaxResolution;
    }
    m_Levels = LevelsForRequest(requested);
    m_Width = m_Height = ResolutionForLevels(m_Levels);
    m_Heights.assign(size_t(m_Width) * m_Height, 0);
    // A flat field has zero error and a zero range in every patch, so filling with zeros stands in
    // for a full recompute.
    m_PrecomputedError.assign(size_t(GetPatchCount()), 0.0f);
    m_MinMaxPatchHeights.assign(size_t(GetPatchCount()) * 2, 0.0f);
    ReloadPhysicsShape();
    RebuildShapes();
    Notify(HeightsChanged);
}

Vector3f Heightmap::GetSize() const
{
    // The extent counts cells, not samples: 33 samples spaced 2 units apart span 64 units. The
    // vertical scale is already the full height.
    return Vector3f(float(m_Width - 1) * m_Scale.x, m_Scale.y, float(m_Height - 1) * m_Scale.z);
}

void Heightmap::SetSize(const Vector3f& size)
{
    // The inverse of GetSize. The divisors cannot be zero, because the field is never smaller than
    // 33 x 33.
    m_Scale = Vector3f(size.x / float(m_Width - 1), size.y, size.z / float(m_Height - 1));
    // Patch errors are kept in world units and so depend on the vertical scale; they have to be
    // computed again even though no sample changed.
    RecomputeRegion(0, 0, m_Width, m_Height, false);
    ReloadPhysicsShape();
    RebuildShapes();
    Notify(HeightsChanged);
}

// Samples lie x-major: all z values of x = 0 come first, then those of x = 1. In a 33 x 33 field,
// (2, 5) is at 2 * 33 + 5 = 71. Positions outside the field read the nearest edge sample.
int Heightmap::Sample(int x, int z) const
{
    x = std::clamp(x, 0, m_Width - 1);
    z = std::clamp(z, 0, m_Height - 1);
    return m_Heights[size_t(x) * size_t(m_Height) + size_t(z)];
}

float Heightmap::GetHeight(int x, int z) const
{
    return float(Sample(x, z)) * m_Scale.y / kMaxSample;
}

// Neighbouring terrains repeat each other's edge samples, so a step past this edge must skip the
// shared one. With 33 samples a side, x = -1 becomes 31 on the left neighbour and x = 33 becomes 1
// on the right one. Where there is no neighbour, GetHeight clamps to this field's edge.
float Heightmap::GetHeightRespectingNeighbors(int x, int z, const HeightmapNeighbors& neighbors) const
{
    const Heightmap* field = this;
    if (x < 0 && neighbors.left)
    {
        field = neighbors.left;
        x += field->m_Width - 1;
    }
    else if (x >= m_Width && neighbors.right)
    {
        x += 1 - m_Width;
        field = neighbors.right;
    }
    if (z < 0 && neighbors.bottom)
    {
        field = neighbors.bottom;
        z += field->m_Height - 1;
    }
    else if (z >= field->m_Height && neighbors.top)
    {
        z += 1 - field->m_Height;
        field = neighbors.top;
    }
    return field->GetHeight(x, z);
}

// Gives heights as fractions of the full height, not in world units as GetHeight does. The output
// runs row by row along z with countX values a row, the transpose of the stored x-major order.
void Heightmap::GetHeights(int x0, int z0, int countX, int countZ, float* out) const
{
    const long long last = (long long)m_Heights.size() - 1;
    for (int j = 0; j < countZ; ++j)
        for (int i = 0; i < countX; ++i)
        {
            const long long index = std::clamp((long long)(x0 + i) * m_Height + (z0 + j), 0LL, last);
            out[size_t(j) * size_t(countX) + size_t(i)] = float(m_Heights[size_t(index)]) / kMaxSample;
        }
}

// Packs one physics sample: the height in the low 16 bits and the seven-bit material index twice,
// from bit 16 and from bit 24, with bit 23 set. Height 5 with material 3 gives 0x03830005. The
// cast to uint16_t keeps a negative height from spreading sign bits into the material.
std::uint32_t Heightmap::PhysicsSample(std::int16_t height, int materialIndex)
{
    return std::uint32_t(std::uint16_t(height)) + std::uint32_t(materialIndex & 0x7F) * 0x01010000u + 0x00800000u;
}

void Heightmap::SetHeights(int x0, int z0, int countX, int countZ, const float* in, bool delayLOD)
{
    // An empty rectangle changes nothing, and the users are not notified.
    if (countX <= 0 || countZ <= 0)
        return;
    const long long last = (long long)m_Heights.size() - 1;
    const int material = GetMaterialIndex();
    // Collects the same samples in the physics layout during the one pass over the input, so only
    // the edited region is sent to the shape.
    std::vector<std::uint32_t> physics(size_t(countX) * size_t(countZ));
    for (int j = 0; j < countZ; ++j)
        for (int i = 0; i < countX; ++i)
        {
            // Adding a half before the floor rounds to the nearest sample. Results at or above the
            // largest sample are stored as the largest, negative ones as 0.
            const float value = in[size_t(j) * size_t(countX) + size_t(i)] * kMaxSample + 0.5f;
            // NaN fails both tests and stores 0.
            const int v = value >= kMaxSample ? int(kMaxSample) : value >= 0 ? int(std::floor(value)) : 0;
            const long long index = std::clamp((long long)(x0 + i) * m_Height + (z0 + j), 0LL, last);
            m_Heights[size_t(index)] = std::int16_t(v);
            // The physics region is row-major by x, countZ samples a row.
            physics[size_t(i) * size_t(countZ) + size_t(j)] = PhysicsSample(std::int16_t(v), material);
        }
    if (m_PhysicsShape)
    {
        NxHeightFieldDesc region;
        region.nbRows = NxU32(countX);
        region.nbColumns = NxU32(countZ);
        region.sampleStride = sizeof(std::uint32_t);
        region.samples = physics.data();
        m_PhysicsShape->modifySamples(x0, z0, region);
        RebuildShapes();
    }
    // Ranges are always brought up to date here. With delayLOD the costly errors are only marked
    // pending, and the deferred flag tells the users so; RecomputeInvalidPatches has to follow
    // once the edit is done.
    RecomputeRegion(x0, z0, countX, countZ, delayLOD);
    Notify(delayLOD ? HeightsChangedLODDeferred : HeightsChanged);
}

// Splits a normalized position into a cell and the fraction within it. In a 33-wide field, nx =
// 0.7 gives 22.4: cell 22, fraction 0.4. At nx = 1 the cell is the last sample with fraction 0,
// and its missing far corner is clamped by Sample.
Heightmap::CellPosition Heightmap::CellAt(float nx, float nz) const
{
    const float fx = SafeCoordinate(nx * float(m_Width - 1), m_Width);
    const float fz = SafeCoordinate(nz * float(m_Height - 1), m_Height);
    CellPosition cell;
    cell.ix = int(fx);
    cell.iz = int(fz);
    cell.tx = fx - float(cell.ix);
    cell.tz = fz - float(cell.iz);
    return cell;
}

float Heightmap::GetInterpolatedHeight(float nx, float nz) const
{
    const CellPosition cell = CellAt(nx, nz);
    const int ix = cell.ix, iz = cell.iz;
    const float tx = cell.tx, tz = cell.tz;
    const float h00 = GetHeight(ix, iz);
    const float h10 = GetHeight(ix + 1, iz);
    const float h11 = GetHeight(ix + 1, iz + 1);
    const float h01 = GetHeight(ix, iz + 1);
    // Each cell is two triangles that meet along the diagonal from h00 to h11, and the height lies
    // on the plane of the triangle holding the point. With tx = 0.75 and tz = 0.25 the path goes
    // along x to h10, then along z towards h11. Both forms agree on the diagonal.
    if (tz < tx)
        return h00 + tx * (h10 - h00) + tz * (h11 - h10);
    return h00 + tz * (h01 - h00) + tx * (h11 - h01);
}

namespace
{
template <class HeightAt>
Vector3f SobelNormal(const HeightAt& h, int x, int z, const Vector3f& scale)
{
    const float dX = -h(x - 1, z - 1) - 2 * h(x - 1, z) - h(x - 1, z + 1) + h(x + 1, z - 1) + 2 * h(x + 1, z) +
                     h(x + 1, z + 1);
    const float dZ = -h(x - 1, z - 1) - 2 * h(x, z - 1) - h(x + 1, z - 1) + h(x - 1, z + 1) + 2 * h(x, z + 1) +
                     h(x + 1, z + 1);
    // A terrain of zero width has no slope to show.
    const float sx = scale.x != 0 ? -dX / scale.x : 0.0f;
    const float sz = scale.z != 0 ? -dZ / scale.z : 0.0f;
    // The Sobel weights on one side add up to 4 and the two sides are 2 cells apart, so the sums
    // are 8 times the rise per cell; the 8 in y balances that. A rise of 1 per cell at scale 1
    // gives (-8, 8, 0), a slope of 45 degrees.
    return NormalizeOrDefault(Vector3f(sx, 8, sz), Vector3f(0, 1, 0));
}
} // namespace

Vector3f Heightmap::CalculateNormalSobel(int x, int z) const
{
    return SobelNormal([this](int a, int b) { return GetHeight(a, b); }, x, z, m_Scale);
}

Vector3f Heightmap::CalculateNormalSobelRespectingNeighbors(int x, int z, const HeightmapNeighbors& neighbors) const
{
    // Neighbours share their edge samples: one step past this edge is one step inside theirs.
    auto across = [this](const Heightmap* other) {
        // A neighbour of another resolution is ignored, since its samples would not line up with
        // this field's; the edge is then clamped as if nothing were there.
        return other && other->m_Width == m_Width && other->m_Height == m_Height ? other : nullptr;
    };
    const Heightmap* left = across(neighbors.left);
    const Heightmap* right = across(neighbors.right);
    const Heightmap* bottom = across(neighbors.bottom);
    const Heightmap* top = across(neighbors.top);
    // x is tested before z, so a corner sample past both edges comes from the left or right
    // neighbour when there is one, with its z clamped there.
    auto h = [&](int a, int b) {
        if (a < 0 && left)
            return left->GetHeight(a + m_Width - 1, b);
        if (a >= m_Width && right)
            return right->GetHeight(a - m_Width + 1, b);
        if (b < 0 && bottom)
            return bottom->GetHeight(a, b + m_Height - 1);
        if (b >= m_Height && top)
            return top->GetHeight(a, b - m_Height + 1);
        return GetHeight(a, b);
    };
    return SobelNormal(h, x, z, m_Scale);
}

// Blends the normals of the cell's four corners bilinearly, unlike the height, which follows the
// two triangles. The blend is shorter than unit length wherever the corners differ, hence the
// final normalization.
Vector3f Heightmap::GetInterpolatedNormal(float nx, float nz) const
{
    const CellPosition cell = CellAt(nx, nz);
    const int ix = cell.ix, iz = cell.iz;
    const float tx = cell.tx, tz = cell.tz;
    const Vector3f n0 = Lerp(CalculateNormalSobel(ix, iz), CalculateNormalSobel(ix + 1, iz), tx);
    const Vector3f n1 = Lerp(CalculateNormalSobel(ix, iz + 1), CalculateNormalSobel(ix + 1, iz + 1), tx);
    return NormalizeOrDefault(Lerp(n0, n1, tz), Vector3f(0, 1, 0));
}

void Heightmap::PrepareNormalCache(float nx0, float nz0, float nx1, float nz1, NormalCache& cache) const
{
    const CellPosition low = CellAt(nx0, nz0), high = CellAt(nx1, nz1);
    cache.x0 = low.ix;
    cache.z0 = low.iz;
    // The extra 2 covers both end cells and the far corner of the last one: cells 3 to 5 need the
    // samples 3, 4, 5 and 6. A reversed rectangle ends up with an empty cache, and every lookup is
    // then computed directly.
    cache.width = std::max(high.ix - low.ix + 2, 0);
    cache.height = std::max(high.iz - low.iz + 2, 0);
    const size_t count = size_t(cache.width) * size_t(cache.height);
    cache.normals.resize(count);
    // Clearing the flags is what invalidates old entries; the normals themselves may keep stale
    // values. The cache does not notice height or scale changes, so it has to be prepared again
    // after either.
    cache.known.assign(count, 0);
}

// Gives the same result as the version without a cache, but computes each corner normal inside the
// prepared rectangle only once. Corners outside it are computed on each call and not stored. The
// cache is written during the lookup, so concurrent callers each need their own.
Vector3f Heightmap::GetInterpolatedNormal(float nx, float nz, NormalCache& cache) const
{
    const CellPosition cell = CellAt(nx, nz);
    auto normalAt = [&](int x, int z) {
        const int cx = x - cache.x0, cz = z - cache.z0;
        if (cx < 0 || cz < 0 || cx >= cache.width || cz >= cache.height)
            return CalculateNormalSobel(x, z);
        const size_t index = size_t(cz) * size_t(cache.width) + size_t(cx);
        if (!cache.known[index])
        {
            cache.normals[index] = CalculateNormalSobel(x, z);
            cache.known[index] = 1;
        }
        return cache.normals[index];
    };
    const Vector3f n0 = Lerp(normalAt(cell.ix, cell.iz), normalAt(cell.ix + 1, cell.iz), cell.tx);
    const Vector3f n1 = Lerp(normalAt(cell.ix, cell.iz + 1), normalAt(cell.ix + 1, cell.iz + 1), cell.tx);
    return NormalizeOrDefault(Lerp(n0, n1, cell.tz), Vector3f(0, 1, 0));
}

float Heightmap::GetSteepness(float nx, float nz) const
{
    const Vector3f n = GetInterpolatedNormal(nx, nz);
    // The angle from the vertical in degrees: 0 is flat, and a rise equal to the run gives 45. The
    // clamp keeps a dot product rounded to just above 1 from turning acos into NaN.
    return std::acos(std::clamp(Dot(n, Vector3f(0, 1, 0)), -1.0f, 1.0f)) * 0.5f / float(M_PI) * 360.0f;
}

// Patches are stored level by level, finest first, and row by row along j within a level. With 2
// levels, level 0 holds indices 0 to 15, level 1 holds 16 to 19 and level 2 holds 20; patch (1, 0)
// of level 1 is 16 + 0 * 2 + 1 = 17.
int Heightmap::GetPatchIndex(int i, int j, int level) const
{
    int offset = 0;
    for (int l = 0; l < level; ++l)
        offset += 1 << (2 * (m_Levels - l));
    const int n = 1 << (m_Levels - level);
    return offset + j * n + i;
}

float Heightmap::GetMaximumHeightError(int i, int j, int level) const
{
    return m_PrecomputedError[size_t(GetPatchIndex(i, j, level))];
}

// The box is relative to the terrain's corner, not in world space. A patch at a level covers 16 <<
// level cells, so patch 1 of level 1 starts at sample 32. The stored range is a fraction of the
// full height and is scaled here.
AABB Heightmap::GetPatchBounds(int i, int j, int level) const
{
    const int s = 1 << level;
    const size_t index = size_t(GetPatchIndex(i, j, level));
    const Vector3f lo(float(16 * s * i) * m_Scale.x, m_MinMaxPatchHeights[index * 2] * m_Scale.y,
                      float(16 * s * j) * m_Scale.z);
    const Vector3f hi(float(16 * s * (i + 1)) * m_Scale.x, m_MinMaxPatchHeights[index * 2 + 1] * m_Scale.y,
                      float(16 * s * (j + 1)) * m_Scale.z);
    return AABB((lo + hi) * 0.5f, (hi - lo) * 0.5f);
}

// Takes every (1 << level)-th sample, in world height, with r running along x and c along z. Row
// 16 of patch i is row 0 of patch i + 1, so neighbouring patches of one level meet without a gap.
void Heightmap::GetPatchSamples(int i, int j, int level, float* out) const
{
    int columns[kPatchSize];
    PatchColumns(j, level, columns);
    const int s = 1 << level;
    for (int r = 0; r < kPatchSize; ++r)
    {
        const int x = std::clamp(s * (16 * i + r), 0, m_Width - 1);
        const std::int16_t* row = m_Heights.data() + size_t(x) * size_t(m_Height);
        for (int c = 0; c < kPatchSize; ++c)
            out[r * kPatchSize + c] = float(row[columns[c]]) * m_Scale.y / kMaxSample;
    }
}

void Heightmap::PatchColumns(int j, int level, int* columns) const
{
    // The same on every row of the patch: clamped once.
    const int s = 1 << level;
    for (int c = 0; c < kPatchSize; ++c)
        columns[c] = std::clamp(s * (16 * j + c), 0, m_Height - 1);
}

namespace
{
// From this many columns a patch's error is taken four columns at a time (a
// quarter of a big terrain's recompute is at the finest level, whose patches
// are 33 columns wide and keep the per-cell loop).
constexpr int kWideErrorColumns = 64;

// The per-cell loop of ComputeMaximumHeightError, four columns at a time: each
// coarse row's near and far corner is spread over the fine columns once per
// patch, so that a fine row's interpolation runs with the same operations, in
// the same order, on the same operands as the per-cell form (no fused
// operations): every error is bit for bit the same.
float WideMaximumHeightError(const float* g, const std::int16_t* firstRow, size_t rowStride, int lastX, int lastZ,
                             float step, float toWorld, const float* weight, const int* runStart)
{
    const int columns = lastZ + 1;
    const int cells = kPatchSize;
    std::vector<float> spread(size_t(columns) * size_t(2 * cells));
    float* nearRows = spread.data();
    float* farRows = nearRows + size_t(columns) * size_t(cells);
    for (int k = 0; k < cells; ++k)
        for (int l = 0; l < cells; ++l)
        {
            const float near = g[k * cells + l];
            const float far = g[k * cells + std::min(l + 1, cells - 1)];
            // Columns sharing a coarse cell get the same pair of corners, so the row loop can load
            // four at once instead of looking up a cell for each. In the last cell the far corner
            // is the near one again, as there is no column 17.
            for (int b = runStart[l]; b < runStart[l + 1]; ++b)
            {
                nearRows[size_t(k) * size_t(columns) + size_t(b)] = near;
                farRows[size_t(k) * size_t(columns) + size_t(b)] = far;
            }
        }
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(toWorld);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 largest4 = _mm_setzero_ps();
    float largest = 0;
    for (int a = 0; a <= lastX; ++a)
    {
        // The same expression as in ComputeMaximumHeightError. Simplifying it in only one of the
        // two places could change the rounding and make the errors differ between them.
        const float u = float(a) * step * 17.0f;
        const int k = std::min(int(u), cells - 1);
        const int k1 = std::min(k + 1, cells - 1);
        const float fu = u - float(k);
        const float rest = 1 - fu;
        const float* nk = nearRows + size_t(k) * size_t(columns);
        const float* nk1 = nearRows + size_t(k1) * size_t(columns);
        const float* fk = farRows + size_t(k) * size_t(columns);
        const float* fk1 = farRows + size_t(k1) * size_t(columns);
        const std::int16_t* row = firstRow + size_t(a) * rowStride;
        const __m128 rest4 = _mm_set1_ps(rest);
        const __m128 fu4 = _mm_set1_ps(fu);
        int b = 0;
        for (; b + 4 <= columns; b += 4)
        {
            const __m128 near = _mm_add_ps(_mm_mul_ps(rest4, _mm_loadu_ps(nk + b)), _mm_mul_ps(fu4, _mm_loadu_ps(nk1 + b)));
            const __m128 far = _mm_add_ps(_mm_mul_ps(rest4, _mm_loadu_ps(fk + b)), _mm_mul_ps(fu4, _mm_loadu_ps(fk1 + b)));
            const __m128 fv = _mm_loadu_ps(weight + b);
            const __m128 coarse = _mm_add_ps(_mm_mul_ps(near, _mm_sub_ps(one, fv)), _mm_mul_ps(far, fv));
            const __m128i samples16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + b));
            // Widens four 16-bit samples to 32 bits with their sign: doubling puts each sample in
            // the upper half, and the arithmetic shift brings it back down. A sample of -2 becomes
            // 0xFFFEFFFE and then -2.
            const __m128i samples = _mm_srai_epi32(_mm_unpacklo_epi16(samples16, samples16), 16);
            const __m128 fine = _mm_mul_ps(_mm_cvtepi32_ps(samples), scale);
            // max(difference, largest) keeps largest where the difference is
            // not a number, as the comparison below does.
            largest4 = _mm_max_ps(_mm_and_ps(_mm_sub_ps(fine, coarse), magnitude), largest4);
        }
        // Takes the columns left after the groups of four. A patch has 16 * s + 1 columns, so one
        // remains: 65 columns make 16 groups and a tail of 1.
        for (; b < columns; ++b)
        {
            const float near = rest * nk[b] + fu * nk1[b];
            const float far = rest * fk[b] + fu * fk1[b];
            const float fv = weight[b];
            const float coarse = near * (1 - fv) + far * fv;
            const float difference = std::fabs(float(row[b]) * toWorld - coarse);
            if (difference > largest)
                largest = difference;
        }
    }
    float lanes[4];
    _mm_storeu_ps(lanes, largest4);
    for (const float lane : lanes)
        if (lane > largest)
            largest = lane;
    return largest;
}
} // namespace

// Finds the largest vertical distance, in world units, between the stored samples and the surface
// interpolated from the patch's 17 x 17 coarse samples. At level 0 the coarse samples are the
// stored ones, so there is no error.
float Heightmap::ComputeMaximumHeightError(int i, int j, int level) const
{
    if (level == 0)
        return 0;
    float g[kPatchSamples];
    GetPatchSamples(i, j, level, g);
    const int s = 1 << level;
    const int span = 16 * s;
    const int x0 = span * i;
    const int z0 = span * j;
    const float toWorld = m_Scale.y / kMaxSample;
    const float step = 1.0f / float(17 * s);
    // The patch lies inside the field, so its samples are read without clamping.
    const int lastX = std::min(span, m_Width - 1 - x0);
    const int lastZ = std::min(span, m_Height - 1 - z0);
    // Where a column falls in the coarse grid is the same on every row: found
    // once per patch, as the runs of columns that share a coarse cell (the
    // cell never decreases along the row). A whole terrain's recompute (a
    // resize, a height upload) visits every sample once per level, so this
    // loop is what it costs.
    std::vector<float> weight(size_t(lastZ) + 1);
    // Columns runStart[l] up to, but not including, runStart[l + 1] lie in coarse cell l. With two
    // fine columns per cell, cell 0 holds columns 0 and 1, cell 1 holds 2 and 3, and cell 16 holds
    // only column 32, apart from rounding at the borders.
    int runStart[kPatchSize + 1] = {};
    for (int b = 0, cell = 0; b <= lastZ; ++b)
    {
        const float v = float(b) * step * 17.0f;
        const int l = std::min(int(v), 16);
        while (cell < l)
            runStart[++cell] = b;
        weight[size_t(b)] = v - float(l);
        // The last column closes the runs still open, so that runStart[17] is the column count and
        // the loops over the runs visit every column.
        if (b == lastZ)
            while (cell < kPatchSize)
                runStart[++cell] = lastZ + 1;
    }
    // Level 1 patches have 33 columns and stay in the loop below; from level 2, with 65 columns,
    // the four-wide form takes over.
    if (lastZ + 1 >= kWideErrorColumns)
        return WideMaximumHeightError(g, m_Heights.data() + size_t(x0) * size_t(m_Height) + size_t(z0), size_t(m_Height),
                                      lastX, lastZ, step, toWorld, weight.data(), runStart);
    float blend[kPatchSize];
    float largest = 0;
    for (int a = 0; a <= lastX; ++a)
    {
        const float u = float(a) * step * 17.0f;
        const int k = std::min(int(u), 16);
        // On the patch's last row k is already 16, so the next coarse row is held there instead of
        // reading past the 17 rows of g.
        const int k1 = std::min(k + 1, 16);
        const float fu = u - float(k);
        const float* gk = g + k * kPatchSize;
        const float* gk1 = g + k1 * kPatchSize;
        // The row's blend between the two coarse rows, in the order the
        // bilinear interpolation takes it, so every error is bit for bit the
        // one a sample-by-sample interpolation gives.
        for (int c = 0; c < kPatchSize; ++c)
            blend[c] = (1 - fu) * gk[c] + fu * gk1[c];
        const std::int16_t* row = m_Heights.data() + size_t(x0 + a) * size_t(m_Height) + size_t(z0);
        for (int l = 0; l < kPatchSize; ++l)
        {
            const float near = blend[l];
            const float far = blend[std::min(l + 1, 16)];
            for (int b = runStart[l], end = runStart[l + 1]; b < end; ++b)
            {
                const float fv = weight[size_t(b)];
                const float coarse = near * (1 - fv) + far * fv;
                const float difference = std::fabs(float(row[b]) * toWorld - coarse);
                if (difference > largest)
                    largest = difference;
            }
        }
    }
    return largest;
}

// Always refreshes the height range, and the error only on request, since the error visits every
// fine sample while the range reads just the 17 x 17 samples of this level.
void Heightmap::RecomputePatch(int i, int j, int level, bool error)
{
    const size_t index = size_t(GetPatchIndex(i, j, level));
    if (error)
        m_PrecomputedError[index] = ComputeMaximumHeightError(i, j, level);
    const int s = 1 << level;
    // The range from the raw samples: the same as world height / scale.y, and
    // defined for a terrain of zero height too.
    int lo = std::numeric_limits<int>::max();
    int hi = std::numeric_limits<int>::min();
    int columns[kPatchSize];
    PatchColumns(j, level, columns);
    for (int r = 0; r < kPatchSize; ++r)
    {
        const int x = std::clamp(s * (16 * i + r), 0, m_Width - 1);
        const std::int16_t* row = m_Heights.data() + size_t(x) * size_t(m_Height);
        for (int c = 0; c < kPatchSize; ++c)
        {
            const int sample = row[columns[c]];
            lo = std::min(lo, sample);
            hi = std::max(hi, sample);
        }
    }
    // Stored as fractions of the full height, so the range does not depend on the scale;
    // GetPatchBounds applies it.
    m_MinMaxPatchHeights[index * 2] = float(lo) / kMaxSample;
    m_MinMaxPatchHeights[index * 2 + 1] = float(hi) / kMaxSample;
}

// Updates the patches on all levels that the rectangle touches, as a sample can belong to a patch
// of every level.
void Heightmap::RecomputeRegion(int x0, int z0, int w, int h, bool delayLOD)
{
    for (int level = 0; level <= m_Levels; ++level)
    {
        const int s = 1 << level;
        const int n = 1 << (m_Levels - level);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                // Deliberately a little wide: 17 * s reaches one coarse step past the patch's last
                // sample, and the comparisons include the borders. Patches that share an edge
                // sample with the rectangle are thus all updated; an extra one costs time but
                // changes no result.
                const bool affected = 16 * s * i + 17 * s >= x0 && 16 * s * i <= x0 + w && 16 * s * j + 17 * s >= z0 &&
                                      16 * s * j <= z0 + h;
                if (!affected)
                    continue;
                if (delayLOD)
                    m_PrecomputedError[size_t(GetPatchIndex(i, j, level))] = kPending;
                RecomputePatch(i, j, level, !delayLOD);
            }
    }
}

// Completes edits made with delayLOD and returns the indices of the patches whose error was
// computed, finest level first. Each pending mark is overwritten, so a second call without new
// edits returns an empty list.
void Heightmap::RecomputeInvalidPatches(std::vector<int>& out)
{
    out.clear();
    for (int level = 0; level <= m_Levels; ++level)
    {
        const int n = 1 << (m_Levels - level);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const int index = GetPatchIndex(i, j, level);
                if (m_PrecomputedError[size_t(index)] != kPending)
                    continue;
                RecomputePatch(i, j, level, true);
                out.push_back(index);
            }
    }
}

// The material index is packed into every physics sample, so a new material means reloading the
// whole field, not just setting a property.
void Heightmap::SetPhysicMaterial(PPtr<PhysicMaterial> material)
{
    m_DefaultPhysicMaterial = material;
    ReloadPhysicsShape();
    RebuildShapes();
}

int Heightmap::GetMaterialIndex() const
{
    const PhysicMaterial* material = m_DefaultPhysicMaterial;
    return material ? material->GetMaterialIndex() : 0;
}

void Heightmap::BuildPhysicsSamples(std::vector<std::uint32_t>& out) const
{
    const int material = GetMaterialIndex();
    out.resize(m_Heights.size());
    // PhysicsSample with the material's bits made once: the whole field passes
    // here whenever a script resizes the terrain.
    const std::uint32_t materialBits = PhysicsSample(0, material);
    const std::int16_t* heights = m_Heights.data();
    std::uint32_t* samples = out.data();
    // The low 16 bits of materialBits are zero, so the addition never carries and gives exactly
    // what PhysicsSample would.
    for (size_t i = 0, count = m_Heights.size(); i < count; ++i)
        samples[i] = std::uint32_t(std::uint16_t(heights[i])) + materialBits;
}

// Rows run along x and columns along z, matching the stored order, so samples are copied without
// transposing. The description points into the samples vector: the caller has to keep it alive and
// unresized until the description has been used.
void Heightmap::DescribePhysicsShape(std::vector<std::uint32_t>& samples, NxHeightFieldDesc& desc) const
{
    BuildPhysicsSamples(samples);
    desc.nbRows = NxU32(m_Width);
    desc.nbColumns = NxU32(m_Height);
    desc.format = NX_HF_S16_TM;
    desc.sampleStride = sizeof(std::uint32_t);
    desc.samples = samples.data();
    desc.verticalExtent = 0;
    desc.thickness = 0;
    desc.convexEdgeThreshold = 4.0f;
    desc.flags = 0;
}

// Creates the shape on first use from the current heights and keeps it for later calls. Returns
// null without a physics module; nothing is remembered then, so a later call tries again.
NxHeightField* Heightmap::GetPhysicsShape()
{
    if (m_PhysicsShape)
        return m_PhysicsShape;
    PhysicsModuleInterface* physics = GetPhysicsInterface();
    if (!physics)
        return nullptr;
    std::vector<std::uint32_t> samples;
    NxHeightFieldDesc desc;
    DescribePhysicsShape(samples, desc);
    m_PhysicsShape = static_cast<NxHeightField*>(physics->CreateHeightField(&desc));
    return m_PhysicsShape;
}

// Refills the existing shape in place, so the pointer from GetPhysicsShape stays the same. If no
// shape was made yet there is nothing to refresh, as creation reads the current samples.
void Heightmap::ReloadPhysicsShape()
{
    if (!m_PhysicsShape)
        return;
    std::vector<std::uint32_t> samples;
    NxHeightFieldDesc desc;
    DescribePhysicsShape(samples, desc);
    m_PhysicsShape->loadFromDesc(desc);
}

void Heightmap::ReleasePhysicsShape()
{
    if (m_PhysicsShape)
        if (PhysicsModuleInterface* physics = GetPhysicsInterface())
            physics->ReleaseHeightField(m_PhysicsShape);
    m_PhysicsShape = nullptr;
}

// A shape may already exist from before the samples were read, so it is refilled rather than kept
// as it is; the colliders are rebuilt only after it holds the loaded heights.
void Heightmap::FinishLoading()
{
    if (!GetPhysicsInterface())
        return;
    if (m_PhysicsShape)
        ReloadPhysicsShape();
    else
        GetPhysicsShape();
    RebuildShapes();
}

// Each collider is listed once however often it is added, so RebuildShapes recreates it once and a
// single RemoveShape takes it off.
void Heightmap::AddShape(InstanceID collider)
{
    if (std::find(m_Shapes.begin(), m_Shapes.end(), collider) == m_Shapes.end())
        m_Shapes.push_back(collider);
}

void Heightmap::RemoveShape(InstanceID collider)
{
    m_Shapes.erase(std::remove(m_Shapes.begin(), m_Shapes.end(), collider), m_Shapes.end());
}

void Heightmap::RebuildShapes()
{
    // A rebuild leaves the list and joins it again: walk a copy.
    const std::vector<InstanceID> shapes = m_Shapes;
    // The list holds ids rather than pointers; an id that no longer leads to a Collider is
    // skipped.
    for (InstanceID id : shapes)
        if (Collider* collider = dynamic_object_cast<Collider>(Object::IDToPointer(id)))
            collider->Create(nullptr);
}

void Heightmap::Notify(int flags)
{
    if (m_Owner)
        m_Owner->UpdateUsers(flags);
}
