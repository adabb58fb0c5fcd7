#pragma once
// LODGroup: the renderers that draw one object at up to eight levels of
// detail, finest first, and the screen-relative height below which the next
// level takes over. While enabled on an active game object the group has a
// record in the LevelOfDetailRegistry and claims the renderers its levels
// list: each keeps a pointer to the group, and its scene node carries the
// group's index and the mask of the levels that list it.
//
//   group->SetLODArray(levels);    // stored, then the group registers again
//   group->ForceLOD(1);            // only level 1 draws until ForceLOD(-1)
//
// A disabled group stays in the registry's reserved slot 0, whose mask is
// always 0: every renderer it lists is hidden. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/Settings/TableClassReference.h"

#include <vector>

class RendererBase;

struct LODRenderer
{
    TableClassPPtr<ClassID(Renderer)> renderer;

    static const char* GetTypeString() { return "LODRenderer"; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(renderer, "renderer");
    }
};

struct LOD
{
    float screenRelativeHeight = 0.0f;
    std::vector<LODRenderer> renderers;

    static const char* GetTypeString() { return "LOD"; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
        transfer.Transfer(renderers, "renderers");
    }
};

class LODGroup : public Component
{
    REGISTER_DERIVED_CLASS(LODGroup, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::vector<LOD> LODArray;

    LODGroup(MemoryLabel label, ObjectCreationMode mode);

    // Registers the "OnTransformChanged" handler.
    static void InitializeClass();

    void Reset() override;
    // Three levels (0.6, 0.3, 0.1) without renderers, for a group added at run time.
    void ResetForNewInstance() override;
    // At most eight levels.
    void CheckConsistency() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;

    const Vector3f& GetLocalReferencePoint() const { return m_LocalReferencePoint; }
    void SetLocalReferencePoint(const Vector3f& point);
    float GetSize() const { return m_Size; }
    void SetSize(float size);
    float GetScreenRelativeTransitionHeight() const { return m_ScreenRelativeTransitionHeight; }
    void SetScreenRelativeTransitionHeight(float height);
    int GetLODCount() const { return int(m_LODs.size()); }
    const LOD& GetLOD(int index) const { return m_LODs[size_t(index)]; }
    // Stores the levels as they are, then registers again.
    void SetLODArray(const LODArray& levels);
    // The scripts' levels: at most eight are kept (with a warning), heights
    // are clamped to 0..1 and must fall from level to level (else an error and
    // nothing changes); then the bounds are recalculated.
    void SetLODs(LODArray levels);
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled);

    // The reference point and size from the world bounds of the listed renderers; registers again.
    void RecalculateBounds();
    // Only that level draws (a negative level stops forcing); refused beyond the levels or while not registered.
    void ForceLOD(int level);

    // -1 not registered, 0 registered as disabled, else the registry's slot.
    int GetLODGroupIndex() const { return m_LODGroupIndex; }
    void SetLODGroupIndex(int index) { m_LODGroupIndex = index; }
    // The registry moved the group's record: the claimed renderers' nodes follow.
    void NotifyLODGroupIndexChange(int index);

    // For a renderer entering the scene: the group's index and the levels that list it.
    void GetRendererLODInfo(const RendererBase& renderer, int& groupIndex, uint32_t& mask) const;
    // A claimed renderer is going away.
    void RemoveRenderer(RendererBase& renderer);

    // The world reference point and world size of the record.
    Vector3f GetWorldReferencePoint() const;
    float GetWorldSize() const;
    void TransformChanged(int changeMask);

protected:
    ~LODGroup() override;

private:
    void Register();
    void Unregister();
    void RegisterAgain();
    void ClaimRenderers();
    // Each listed renderer that resolves, with the level that lists it, finest first.
    template <class Visit>
    void ForEachListedRenderer(Visit visit) const;

    Vector3f m_LocalReferencePoint;
    float m_Size;
    float m_ScreenRelativeTransitionHeight;
    LODArray m_LODs;
    bool m_Enabled;
    int m_LODGroupIndex;
    dynamic_array<RendererBase*> m_CachedRenderers;
};
