/*
 * Draws the registered screen elements for the camera on the layer's own game object and finds the
 * one under a point. The camera code reaches it through a service installed at class start.
 * Rendering first applies the registry's queued changes, then draws in ascending z. Hit tests read
 * the same set without applying the queue, and both respect the camera's culling mask.
 */
#include "Runtime/TextAndUI/GUI/GUILayer.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Camera/CameraGUILayerService.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/TextAndUI/GUI/GUIElement.h"

#include <algorithm>
#include <vector>

IMPLEMENT_CLASS_HAS_INIT(GUILayer)
IMPLEMENT_OBJECT_SERIALIZE(GUILayer)

namespace
{
class GUILayerDrawing : public CameraGUILayerService
{
public:
    void RenderGUILayer(Component& layer) override
    {
        if (GUILayer* guiLayer = dynamic_object_cast<GUILayer>(&layer))
            guiLayer->RenderGUILayer();
    }
};
GUILayerDrawing s_Drawing;

float LocalZ(const GUIElement& element)
{
    GameObject* gameObject = element.GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    // The local z is used, so a parent's depth does not count; an element without a transform
    // sorts at 0.
    return transform ? transform->GetLocalPosition().z : 0.0f;
}

bool InMask(const GUIElement& element, uint32_t mask)
{
    GameObject* gameObject = element.GetGameObjectPtr();
    // The layer number picks one bit: layer 5 is tested against 32.
    return gameObject && (mask & (1u << gameObject->GetLayer())) != 0;
}
} // namespace

GUILayer::GUILayer(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

GUILayer::~GUILayer() = default;

template <class TransferFunction>
void GUILayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void GUILayer::InitializeClass()
{
    CreateGUIElementRegistry();
    CameraGUILayerService::Install(&s_Drawing);
}

void GUILayer::CleanupClass()
{
    // The service is removed before the registry is destroyed, the reverse of the start.
    CameraGUILayerService::Install(nullptr);
    DestroyGUIElementRegistry();
}

Camera* GUILayer::GetCamera() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? gameObject->QueryComponent<Camera>() : nullptr;
}

void GUILayer::RenderGUILayer()
{
    GUIElementRegistry* registry = GetGUIElementRegistry();
    if (!registry)
        return;
    // Done before the early return, so the queue is emptied even when there is no camera.
    registry->ApplyPendingChanges();
    Camera* camera = GetCamera();
    if (registry->GetElements().empty() || !camera)
        return;
    std::vector<std::pair<float, GUIElement*>> elements;
    elements.reserve(registry->GetElements().size());
    // IDs that no longer resolve to an element are skipped.
    for (InstanceID id : registry->GetElements())
        if (GUIElement* element = dynamic_object_cast<GUIElement>(Object::IDToPointer(id)))
            elements.emplace_back(LocalZ(*element), element);
    // Higher z is drawn later and so ends on top; the order among equal z is not fixed.
    std::sort(elements.begin(), elements.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint32_t mask = camera->GetCullingMask();
    const Rectf rect = camera->GetScreenViewportRect(false);
    for (const auto& [z, element] : elements)
        if (InMask(*element, mask))
            element->RenderGUIElement(rect);
}

GUIElement* GUILayer::HitTest(const Vector2f& screenPosition)
{
    GUIElementRegistry* registry = GetGUIElementRegistry();
    Camera* camera = GetCamera();
    if (!registry || !camera)
        return nullptr;
    const Rectf rect = camera->GetScreenViewportRect(false);
    // Guards the divisions below against an empty viewport.
    if (rect.width <= 0.0f || rect.height <= 0.0f)
        return nullptr;
    const Vector2f viewport((screenPosition.x - rect.x) / rect.width, (screenPosition.y - rect.y) / rect.height);
    if (viewport.x < 0.0f || viewport.x >= 1.0f || viewport.y < 0.0f || viewport.y >= 1.0f)
        return nullptr;
    const Rectf window = RenderManagerServices::Get().GetWindowRect();
    // With a viewport at x 100, width 400, and a window 800 wide, screen x 300 gives 0.5 and then
    // 400.
    const Vector2f point(viewport.x * window.width, viewport.y * window.height);
    // Layer 2 draws but is never hit.
    const uint32_t mask = camera->GetCullingMask() & ~4u;
    GUIElement* best = nullptr;
    float bestZ = 0.0f;
    for (InstanceID id : registry->GetElements())
    {
        GUIElement* element = dynamic_object_cast<GUIElement>(PPtr<Object>::FromInstanceID(id).Get());
        if (!element || !InMask(*element, mask) || !element->HitTest(point, rect))
            continue;
        const float z = LocalZ(*element);
        // On equal z the element met first, with the lower ID, is kept.
        if (!best || z > bestZ)
            best = element, bestZ = z;
    }
    return best;
}
