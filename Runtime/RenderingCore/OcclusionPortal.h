#pragma once
// OcclusionPortal: a door of the level's baked visibility data. When the data
// is set up the renderer scene gives the portal its gate; opening or closing
// the portal (or deactivating its game object, which opens it) opens or
// closes that gate of the level's query:
//
//   portal->SetOpen(false);   // stored; the gate closes while the game object is active

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Scene/GameObjects/Component.h"

class OcclusionPortal : public Component
{
    REGISTER_DERIVED_CLASS(OcclusionPortal, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    OcclusionPortal(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;

    // The stored state while the game object is active in the hierarchy, else open.
    bool GetOpen() const;
    void SetOpen(bool open);
    bool GetStoredOpen() const { return m_Open; }
    // -1 while the portal is not part of the level's data.
    int GetPortalIndex() const { return m_PortalIndex; }
    void SetPortalIndex(int index) { m_PortalIndex = index; }

protected:
    ~OcclusionPortal() override = default;

private:
    bool m_Open;
    Vector3f m_Center;
    Vector3f m_Size;
    int m_PortalIndex;
};
