/*
 * Holds the stored state of two occlusion components. The area only keeps and streams its box and
 * flag, while the portal also passes its open state to the renderer scene. Each such push needs a
 * portal index other than -1 and an existing scene; without them only the stored value changes.
 */
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/OcclusionArea.h"
#include "Runtime/RenderingCore/OcclusionPortal.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

IMPLEMENT_CLASS(OcclusionArea)
IMPLEMENT_CLASS(OcclusionPortal)

OcclusionArea::OcclusionArea(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_Size(1.0f, 1.0f, 1.0f), m_Center(0.0f, 0.0f, 0.0f), m_IsViewVolume(true)
{
}

// Restores the same defaults as the constructor.
void OcclusionArea::Reset()
{
    Super::Reset();
    m_Size = Vector3f(1.0f, 1.0f, 1.0f);
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    m_IsViewVolume = true;
}

template <class TransferFunction>
void OcclusionArea::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_IsViewVolume, "m_IsViewVolume");
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(OcclusionArea)

OcclusionPortal::OcclusionPortal(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_Open(true), m_Center(0.0f, 0.0f, 0.0f), m_Size(1.0f, 1.0f, 1.0f), m_PortalIndex(-1)
{
}

template <class TransferFunction>
void OcclusionPortal::Transfer(TransferFunction& transfer)
{
    // The portal index is left out because it belongs to the running scene, not to the stored
    // component.
    Super::Transfer(transfer);
    transfer.Transfer(m_Open, "m_Open");
    transfer.Align();
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Size, "m_Size");
}

IMPLEMENT_OBJECT_SERIALIZE(OcclusionPortal)

bool OcclusionPortal::GetOpen() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy() ? m_Open : true;
}

void OcclusionPortal::SetOpen(bool open)
{
    m_Open = open;
    // Sends GetOpen() rather than the argument: closing a portal on an inactive game object stores
    // false but still reports open.
    if (m_PortalIndex != -1)
        if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
            scene->SetPortalState(m_PortalIndex, GetOpen());
}

void OcclusionPortal::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Loading may have changed m_Open, so the scene is told again.
    if (m_PortalIndex != -1)
        if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
            scene->SetPortalState(m_PortalIndex, GetOpen());
}

void OcclusionPortal::Deactivate(DeactivationMode mode)
{
    // The constant true below leaves m_Open untouched, so the stored state survives deactivation.
    Super::Deactivate(mode);
    // A portal whose game object is inactive never blocks visibility.
    if (m_PortalIndex != -1)
        if (SceneRendererRegistry* scene = GetSceneRendererRegistryPtr())
            scene->SetPortalState(m_PortalIndex, true);
}
