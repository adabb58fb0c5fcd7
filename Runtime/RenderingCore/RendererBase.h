#pragma once
// RendererBase: what culling and the render loops see of every renderer,
// component or not. It holds the per-renderer values the loops read directly
// (lightmap index and tiling, shadow flags, the property block and its hash,
// the sort key) and the transform information of the last refresh, and
// declares the operations through which the loops ask for materials, subsets
// and the draw.
//
//   class MyRenderer : public RendererBase
//   {
//       void UpdateTransformInfo() override { ... fill m_TransformInfo ... }
//       void Render(int subsetIndex, const ChannelAssignments& channels) override { ... }
//   };
//   renderer.m_TransformDirty = true;              // after a move
//   const AABB& box = renderer.GetWorldAABB();     // refreshes first
//
// Main thread only.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <cstddef>
#include <cstdint>

struct BatchInstanceData;
class ChannelAssignments;
class LODGroup;
class MaterialPropertyBlock;

// The value of a material slot: the material's instance ID (0 = none).
typedef InstanceID MaterialReference;

enum RendererType : uint8_t
{
    kRendererUnknown = 0,
    kRendererMesh = 1,
    kRendererSkinnedMesh = 2,
    kRendererSprite = 4,
    kRendererLegacyParticle = 5,
    kRendererTrail = 6,
    kRendererLine = 7,
    kRendererParticleSystem = 8,
    kRendererIntermediate = 9,
};

// A lightmap index that means "no lightmap".
constexpr uint8_t kNoLightmapIndex = 255;
// Lightmapped for shadow casting, but drawn without a lightmapped pass.
constexpr uint8_t kLightmapIndexNotForRendering = 254;

struct TransformInfo
{
    Matrix4x4f worldMatrix;
    AABB worldAABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    AABB localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    // 1 / the uniform scale taken out of worldMatrix; 1 without one.
    float invScale = 1.0f;
    // The Transform's shape bits (uniform 1, non-uniform 2, mirrored 4).
    int transformType = 0;
};

class RendererBase
{
public:
    explicit RendererBase(RendererType type);
    virtual ~RendererBase();

    // ---- What each renderer supplies.
    // Draws one subset of its geometry; the world matrix and pass are already set.
    virtual void Render(int subsetIndex, const ChannelAssignments& channels);
    // Draws a run of entries of this renderer's class with one pass set-up; each entry
    // carries its own world matrix. Classes that can merge draws override it; the base
    // draws each entry alone.
    virtual void RenderBatch(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels);
    // Fills m_TransformInfo from the renderer's transform and geometry.
    virtual void UpdateTransformInfo();
    virtual void RendererBecameVisible();
    virtual void RendererBecameInvisible();
    virtual int GetLayer() const;
    // Subtracted from the sort distance.
    virtual float GetSortingFudge() const;
    virtual int GetMaterialCount() const;
    virtual MaterialReference GetMaterial(int index) const;
    virtual int GetSubsetIndex(int materialIndex) const;
    // Non-zero when the geometry comes from a static batch.
    virtual int GetStaticBatchIndex() const;
    // Groups screen-space shadow collector draws of one mesh.
    virtual int GetMeshID() const;
    // Tie-break of equal sort distances.
    virtual int16_t GetDistanceSortingOrder() const;
    // The scene registry moved this renderer's node (components keep their handle).
    virtual void SetSceneHandle(int handle);
    // The renderer's node in the scene registry, -1 while it has none.
    virtual int GetSceneHandle() const;
    // Whether baked light probes light this renderer, and where they are sampled.
    virtual bool GetUseLightProbes() const;
    virtual Vector3f GetLightProbeInterpolationPosition(const Vector3f& boundsCenter);

    // ---- What the loops read.
    // The world bounds, refreshed first when the transform or bounds changed.
    const AABB& GetWorldAABB();
    const TransformInfo& GetTransformInfo();

    // -1 stores 255; 256 or more store 255 with an error.
    void SetLightmapIndex(int index);
    int GetLightmapIndexInt() const { return m_LightmapIndex == kNoLightmapIndex ? -1 : m_LightmapIndex; }
    uint8_t GetLightmapIndex() const { return m_LightmapIndex; }
    bool IsLightmapped() const { return m_LightmapIndex != kNoLightmapIndex; }
    bool IsLightmappedForRendering() const
    {
        return m_LightmapIndex != kNoLightmapIndex && m_LightmapIndex != kLightmapIndexNotForRendering;
    }
    const Vector4f& GetLightmapTilingOffset() const { return m_LightmapTilingOffset; }

    RendererType GetRendererType() const { return m_RendererType; }
    // The light-probe cell where the last walk ended, where the next starts; -1 for none.
    int GetLightProbeCellHint() const { return m_LightProbeCellHint; }
    void SetLightProbeCellHint(int cell) { m_LightProbeCellHint = cell; }
    bool GetCastShadows() const { return m_CastShadows; }
    void SetCastShadows(bool value) { m_CastShadows = value; }
    bool GetReceiveShadows() const { return m_ReceiveShadows; }
    void SetReceiveShadows(bool value) { m_ReceiveShadows = value; }
    bool IsVisibleInScene() const { return m_IsVisibleInScene; }
    bool GetNeedsForwardRendering() const { return m_NeedsForwardRendering; }
    void SetNeedsForwardRendering(bool value) { m_NeedsForwardRendering = value; }

    const MaterialPropertyBlock* GetCustomProperties() const { return m_CustomProperties; }
    uint32_t GetCustomPropertiesHash() const { return m_CustomPropertiesHash; }
    // MurmurHash2A over the block's float values; 0 without a block. Call after every change of the block.
    void UpdateCustomPropertiesHash();

    // Sorting order in the upper 16 bits, sorting-layer value in the lower.
    uint32_t GetSortKey() const { return m_SortKey; }
    void SetSortKey(int16_t sortingLayerValue, int16_t sortingOrder)
    {
        m_SortKey = (static_cast<uint32_t>(static_cast<uint16_t>(sortingOrder)) << 16) |
                    static_cast<uint16_t>(sortingLayerValue);
    }

    // The level-of-detail group that claimed the renderer, or null.
    LODGroup* GetLODGroup() const { return m_LODGroup; }
    void SetLODGroup(LODGroup* group) { m_LODGroup = group; }

protected:
    Vector4f m_LightmapTilingOffset;
    int m_LightProbeCellHint = -1;
    RendererType m_RendererType;
    uint8_t m_LightmapIndex;
    bool m_CastShadows;
    bool m_ReceiveShadows;
    bool m_IsVisibleInScene;
    bool m_TransformDirty;
    bool m_BoundsDirty;
    bool m_NeedsForwardRendering;
    TransformInfo m_TransformInfo;
    // Owned by the derived class.
    MaterialPropertyBlock* m_CustomProperties;
    uint32_t m_CustomPropertiesHash;
    uint32_t m_SortKey;
    LODGroup* m_LODGroup = nullptr;
};

// How many entries ahead the walks over renderers start loading one.
constexpr size_t kRendererPrefetchAhead = 8;

// Starts loading what the loops read of a renderer. The walks over thousands
// of renderers call it a few entries ahead, so that each renderer's cold
// lines arrive while earlier ones are worked on. The line past this part is
// the derived renderer's first fields (materials, subsets, light probe use),
// which the loops ask for through the virtual getters.
inline void PrefetchRendererBase(const RendererBase* renderer)
{
    const char* bytes = reinterpret_cast<const char*>(renderer);
    for (size_t offset = 0; offset < sizeof(RendererBase) + 64; offset += 64)
        __builtin_prefetch(bytes + offset);
}
