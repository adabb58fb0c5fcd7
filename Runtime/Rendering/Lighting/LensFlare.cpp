/*
 * Connects a lens flare component to an entry of the flare manager, and a flare layer to the
 * manager's per-camera fades. AddToManager takes an entry, UpdateFlare copies the whole set of
 * settings into it, and later changes to the transform, the loaded data or a property with a
 * setter here repeat that copy. The handle is -1 while no entry is held, so changes made before
 * registration are only stored and reach the manager with AddToManager.
 */
#include "Runtime/Rendering/Lighting/LensFlare.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Lighting/FlareManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"

IMPLEMENT_CLASS_HAS_INIT(LensFlare)
IMPLEMENT_OBJECT_SERIALIZE(LensFlare)
IMPLEMENT_CLASS(FlareLayer)

namespace
{
// Binary 110, so layers 1 and 2 do not occlude the flare.
constexpr uint32_t kDefaultIgnoreLayers = 6;
}

LensFlare::LensFlare(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    m_IgnoreLayers.m_Bits = kDefaultIgnoreLayers;
}

LensFlare::~LensFlare() = default;

void LensFlare::InitializeClass()
{
    RegisterMessageCallback(GetClassIDStatic(), kOnTransformChanged, &LensFlare::HandleTransformChanged,
                            kIntMessageParameter);
}

// Moving or turning the object changes the position or direction stored in the entry, so the entry
// is written again while one is held.
void LensFlare::HandleTransformChanged(Object* receiver, int, MessageData&)
{
    LensFlare* flare = static_cast<LensFlare*>(receiver);
    if (flare->m_Handle != -1)
        flare->UpdateFlare();
}

template <class TransferFunction>
void LensFlare::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Flare, "m_Flare", kMetaFlagClassBit11);
    transfer.Transfer(m_Color, "m_Color", kMetaFlagClassBit11);
    transfer.Transfer(m_Brightness, "m_Brightness");
    transfer.Transfer(m_FadeSpeed, "m_FadeSpeed");
    transfer.Transfer(m_IgnoreLayers, "m_IgnoreLayers");
    transfer.Transfer(m_Directional, "m_Directional");
}

// Restores the settings only. The handle is left alone, so a registered flare keeps its entry.
void LensFlare::Reset()
{
    Super::Reset();
    m_Flare = nullptr;
    m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 0.0f);
    m_Brightness = 1.0f;
    m_FadeSpeed = 3.0f;
    m_IgnoreLayers.m_Bits = kDefaultIgnoreLayers;
    m_Directional = false;
}

void LensFlare::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    if ((loadMode & kDidLoadFromDisk) == 0 && m_Handle != -1)
        UpdateFlare();
}

void LensFlare::AddToManager()
{
    m_Handle = GetFlareManager().AddFlare();
    UpdateFlare();
}

// No test is needed for a handle of -1, since DeleteFlare ignores handles outside its table.
void LensFlare::RemoveFromManager()
{
    GetFlareManager().DeleteFlare(m_Handle);
    m_Handle = -1;
}

void LensFlare::UpdateFlare()
{
    GameObject* go = GetGameObjectPtr();
    Transform* transform = go ? go->GetTransformPtr() : nullptr;
    if (!transform || m_Handle == -1)
        return;
    // A directional flare passes the object's forward axis in world space instead of a point; the
    // manager negates it to find where the light comes from.
    const Vector3f position = m_Directional ? transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f))
                                            : transform->GetPosition();
    GetFlareManager().UpdateFlare(m_Handle, m_Flare.GetInstanceID(), position, m_Directional, m_Brightness, m_Color,
                                  m_FadeSpeed, go->GetLayerMask(), m_IgnoreLayers.m_Bits);
}

// The entry holds the flare's instance ID, so the new reference must be stored before the copy is
// made.
void LensFlare::SetFlare(Flare* flare)
{
    m_Flare = flare;
    if (m_Handle != -1)
        UpdateFlare();
}

void LensFlare::SetBrightness(float brightness)
{
    m_Brightness = brightness;
    if (m_Handle != -1)
        UpdateFlare();
}

void LensFlare::SetFadeSpeed(float speed)
{
    m_FadeSpeed = speed;
    if (m_Handle != -1)
        UpdateFlare();
}

void LensFlare::SetColor(const ColorRGBAf& color)
{
    m_Color = color;
    if (m_Handle != -1)
        UpdateFlare();
}

FlareLayer::~FlareLayer() = default;

// The camera is looked up on the same game object; without one the layer does nothing.
// Registration gives the camera fades of 0, so flares fade in from there.
void FlareLayer::AddToManager()
{
    GameObject* go = GetGameObjectPtr();
    if (Camera* camera = go ? go->QueryComponent<Camera>() : nullptr)
        GetFlareManager().AddCamera(*camera);
}

// Dropping the camera's fades is what stops its flares, because the manager skips cameras that
// have none.
void FlareLayer::RemoveFromManager()
{
    GameObject* go = GetGameObjectPtr();
    if (Camera* camera = go ? go->QueryComponent<Camera>() : nullptr)
        GetFlareManager().RemoveCamera(*camera);
}
