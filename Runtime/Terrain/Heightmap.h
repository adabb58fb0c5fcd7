#pragma once
// Heightmap: the height field of a TerrainData. Samples are 16-bit heights
// from 0 to 32766, sample (x, z) at x * height + z (columns of constant x
// first); world height = sample * scale.y / 32766. Above the samples stands a
// hierarchy of 17 x 17-sample patches (level 0 finest, level m_Levels one
// patch over everything), each with its largest error against the full
// resolution and its height range: the terrain's level of detail.
//
//   Heightmap& heights = data->GetHeightmap();
//   heights.SetResolution(129);                 // 129 x 129 zero samples
//   heights.SetSize(Vector3f(200, 30, 200));
//   float h = heights.GetInterpolatedHeight(0.5f, 0.5f);
//
// The physics height field is made on first demand through the physics
// module; the terrain colliders built on it are listed here and rebuilt when
// the heights, the size or the physic material change. Main thread only.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>
#include <vector>

class NxHeightField;
class NxHeightFieldDesc;
class PhysicMaterial;
class TerrainData;

// The heightmaps of the terrains that meet this one's edges (null where none):
// -x, +x, -z and +z. One of another resolution is not read across.
struct HeightmapNeighbors
{
    const class Heightmap* left = nullptr;
    const class Heightmap* right = nullptr;
    const class Heightmap* bottom = nullptr;
    const class Heightmap* top = nullptr;
};

class Heightmap
{
public:
    static constexpr float kMaxSample = 32766.0f;
    // 16 x 2^8 + 1: beyond it a request is brought down (32 MiB of samples).
    static constexpr int kMaxResolution = 4097;

    explicit Heightmap(TerrainData* owner);
    ~Heightmap();
    Heightmap(const Heightmap&) = delete;
    Heightmap& operator=(const Heightmap&) = delete;

    static const char* GetTypeString() { return "Heightmap"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Heights, "m_Heights");
        transfer.Align();
        transfer.Transfer(m_PrecomputedError, "m_PrecomputedError");
        transfer.Transfer(m_MinMaxPatchHeights, "m_MinMaxPatchHeights");
        transfer.Transfer(m_DefaultPhysicMaterial, "m_DefaultPhysicMaterial");
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_Levels, "m_Levels");
        transfer.Transfer(m_Scale, "m_Scale");
        if constexpr (TransferFunction::IsReading())
            ValidateAfterRead();
    }

    // The resolution SetResolution would choose: 16 x 2^levels + 1, at least 33.
    static int GetAdjustedSize(int requested);
    // Every sample 0, every patch 0; above 4097 a request becomes 4097, with a warning.
    void SetResolution(int requested);
    int GetResolution() const { return m_Width; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetLevels() const { return m_Levels; }
    const Vector3f& GetScale() const { return m_Scale; }
    // ((width - 1) * scale.x, scale.y, (height - 1) * scale.z).
    Vector3f GetSize() const;
    void SetSize(const Vector3f& size);

    // World height of the sample, x and z clamped into the field.
    float GetHeight(int x, int z) const;
    // World height of sample (x, z), read from the neighbour's field when x or
    // z lies past an edge that has one (their edge rows are the same place);
    // clamped into the field it ends on.
    float GetHeightRespectingNeighbors(int x, int z, const HeightmapNeighbors& neighbors) const;
    // Normalised heights of the block, out[j * countX + i] = sample (x0 + i, z0 + j);
    // the caller keeps the block inside the field.
    void GetHeights(int x0, int z0, int countX, int countZ, float* out) const;
    // Normalised values in, clamped to 0..1; delayLOD only marks the patches' errors.
    void SetHeights(int x0, int z0, int countX, int countZ, const float* in, bool delayLOD);
    // nx, nz normalised; the cell is split along its diagonal.
    float GetInterpolatedHeight(float nx, float nz) const;
    Vector3f CalculateNormalSobel(int x, int z) const;
    // The same, reading the samples past an edge from the neighbour there, so
    // that the normals of two terrains side by side meet.
    Vector3f CalculateNormalSobelRespectingNeighbors(int x, int z, const HeightmapNeighbors& neighbors) const;
    Vector3f GetInterpolatedNormal(float nx, float nz) const;
    // The same, reading the samples' normals of a block from a cache that
    // computes each once: many points over a small area (detail objects)
    // share their work. PrepareNormalCache sizes it over [nx0, nx1] x [nz0, nz1];
    // points outside the block are computed as without it.
    struct NormalCache
    {
        int x0 = 0, z0 = 0, width = 0, height = 0;
        std::vector<Vector3f> normals;
        std::vector<std::uint8_t> known;
    };
    void PrepareNormalCache(float nx0, float nz0, float nx1, float nz1, NormalCache& cache) const;
    Vector3f GetInterpolatedNormal(float nx, float nz, NormalCache& cache) const;
    // Degrees from vertical.
    float GetSteepness(float nx, float nz) const;

    int GetPatchCount() const { return PatchCountFor(m_Levels); }
    int GetPatchIndex(int i, int j, int level) const;
    float GetMaximumHeightError(int i, int j, int level) const;
    AABB GetPatchBounds(int i, int j, int level) const;
    // Recomputes every patch whose error is pending (+infinity) and lists their indices.
    void RecomputeInvalidPatches(std::vector<int>& out);

    PPtr<PhysicMaterial> GetPhysicMaterial() const { return m_DefaultPhysicMaterial; }
    void SetPhysicMaterial(PPtr<PhysicMaterial> material);
    // The physics height field, made on first call; null without the physics module.
    NxHeightField* GetPhysicsShape();
    // The material's physics index; 0 without one.
    int GetMaterialIndex() const;
    // After loading: checks the stored arrays, rebuilds the physics field and the colliders.
    void FinishLoading();

    // The terrain colliders built on the field (instance IDs; not owned).
    void AddShape(InstanceID collider);
    void RemoveShape(InstanceID collider);
    const std::vector<InstanceID>& GetShapes() const { return m_Shapes; }

    const std::vector<std::int16_t>& GetSamples() const { return m_Heights; }
    const std::vector<float>& GetPrecomputedError() const { return m_PrecomputedError; }
    const std::vector<float>& GetMinMaxPatchHeights() const { return m_MinMaxPatchHeights; }

    // The physics sample of a stored height: material in bits 16-22 and 24-30, tessellation bit 23.
    static std::uint32_t PhysicsSample(std::int16_t height, int materialIndex);
    // The 17 x 17 world heights of a patch, row r, column c at [r * 17 + c].
    void GetPatchSamples(int i, int j, int level, float* out289) const;
    float ComputeMaximumHeightError(int i, int j, int level) const;

private:
    // The sample cell under a normalised point and the fractions across it.
    struct CellPosition
    {
        int ix, iz;
        float tx, tz;
    };
    CellPosition CellAt(float nx, float nz) const;
    static int PatchCountFor(int levels) { return ((1 << (2 * (levels + 1))) - 1) / 3; }
    int Sample(int x, int z) const;
    // A stored heightmap whose arrays disagree with its sizes is logged and reset to 33 x 33.
    void ValidateAfterRead();
    // Whether the stored arrays agree with the stored sizes; else they are reset.
    bool IsConsistent() const;
    void ResetToMinimum();
    void RecomputeRegion(int x0, int z0, int w, int h, bool delayLOD);
    void RecomputePatch(int i, int j, int level, bool error);
    // The field columns (z) of a patch's 17 samples, clamped into the field.
    void PatchColumns(int j, int level, int* columns) const;
    void BuildPhysicsSamples(std::vector<std::uint32_t>& out) const;
    // The kit's description of the whole field over samples (which it points into).
    void DescribePhysicsShape(std::vector<std::uint32_t>& samples, NxHeightFieldDesc& desc) const;
    void ReloadPhysicsShape();
    void RebuildShapes();
    void ReleasePhysicsShape();
    void Notify(int flags);

    TerrainData* m_Owner;
    std::vector<std::int16_t> m_Heights;
    std::vector<float> m_PrecomputedError;
    std::vector<float> m_MinMaxPatchHeights;
    PPtr<PhysicMaterial> m_DefaultPhysicMaterial;
    int m_Width;
    int m_Height;
    int m_Levels;
    Vector3f m_Scale;
    NxHeightField* m_PhysicsShape;
    std::vector<InstanceID> m_Shapes;
};
