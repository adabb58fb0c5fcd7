#pragma once
// OffMeshLink (class 191): a way across what agents cannot walk (a jump, a
// ladder, a door) between the positions of two transforms. A link baked into
// the level's mesh knows its stored connection ("m_DtPolyRef") and steers it;
// any other, or one that follows its transforms, adds a run-time link to the
// mesh while it is active and builds it again when it must:
//
//   link->SetStartTransform(ledge);  link->SetEndTransform(floor);
//   link->SetAutoUpdatePositions(true);   // the manager rebuilds it when an end moves off
//   link->SetActivated(false);            // agents no longer cross it
//
// Its activation, cost and area reach the connection it stands for (the baked
// one when there is one, else its run-time link). Main thread only.

#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>

class Transform;

class OffMeshLink : public Behaviour
{
    REGISTER_DERIVED_CLASS(OffMeshLink, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    OffMeshLink(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Builds the run-time link again from the transforms (the baked connection
    // switched off): false unless the link is enabled on a game object active
    // in the hierarchy.
    bool Refresh();
    // The manager's per-frame refresh: when dirty, or with auto-update when an end moved off.
    void RefreshIfNeeded();
    // The mesh dropped every run-time link (a new crowd, carving): forget ours...
    void ForgetRuntimeLink() { m_LinkRef = 0; }
    // Takes its run-time link off the mesh (tiles were rebuilt under it).
    void RemoveRuntimeLinkFromMesh() { RemoveRuntimeLink(false); }
    // ...and build it again at the next refresh.
    void MarkForReadd()
    {
        m_LinkRef = 0;
        m_Dirty = true;
    }

    // The connection the link stands for: the baked one, else the run-time link (0: none).
    PolyRef GetConnectionRef() const { return m_DtPolyRef != 0 ? PolyRef(m_DtPolyRef) : m_LinkRef; }
    PolyRef GetRuntimeLinkRef() const { return m_LinkRef; }
    bool IsDirty() const { return m_Dirty; }

    bool GetActivated() const { return m_Activated; }
    void SetActivated(bool activated);
    // False without a crowd; else whether an agent is crossing the connection.
    bool GetOccupied() const;
    float GetCostOverride() const { return m_CostOverride; }
    void SetCostOverride(float cost);
    bool GetBiDirectional() const { return m_BiDirectional; }
    // Takes effect when the link is next built.
    void SetBiDirectional(bool bidirectional) { m_BiDirectional = bidirectional; }
    std::uint32_t GetNavMeshLayer() const { return m_NavMeshLayer; }
    void SetNavMeshLayer(std::uint32_t layer);
    bool GetAutoUpdatePositions() const { return m_AutoUpdatePositions; }
    void SetAutoUpdatePositions(bool autoUpdate) { m_AutoUpdatePositions = autoUpdate; }
    Transform* GetStartTransform() const;
    void SetStartTransform(Transform* transform);
    Transform* GetEndTransform() const;
    void SetEndTransform(Transform* transform);
    // The stored connection the link was baked into (0: none); the baker records it.
    std::uint32_t GetStoredPolyRef() const { return m_DtPolyRef; }
    void SetStoredPolyRef(std::uint32_t ref) { m_DtPolyRef = ref; }

    int GetRegistryIndex() const { return m_ManagerIndex; }
    void SetRegistryIndex(int index) { m_ManagerIndex = index; }

protected:
    // Leaves the manager and takes its run-time link off the mesh.
    ~OffMeshLink() override;

private:
    void AddRuntimeLink();
    void RemoveRuntimeLink(bool unregister);
    bool EndpointsMoved() const;
    bool IsRegistered() const { return m_ManagerIndex >= 0; }
    void Register();
    void Unregister();

    std::uint32_t m_NavMeshLayer;
    PPtr<Transform> m_Start;
    PPtr<Transform> m_End;
    std::uint32_t m_DtPolyRef;
    float m_CostOverride;
    bool m_BiDirectional;
    bool m_Activated;
    bool m_AutoUpdatePositions;

    bool m_Dirty;
    PolyRef m_LinkRef;
    int m_ManagerIndex;
};
