#pragma once
// GUIElement: a screen-space element (GUIText, GUITexture) placed by its
// Transform in viewport coordinates and drawn in front of every camera that
// has an enabled GUILayer. All live elements, whatever their game object, sit
// in one registry; joining and leaving it is queued and takes effect at the
// next layer render, so a hit test made earlier sees the set as it was.
//
//   GUIElement* under = layer->HitTest(Vector2f(mouseX, mouseY));  // topmost by Transform z, or null

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"

#include <set>
#include <utility>
#include <vector>

class GUIElement : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUIElement, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUIElement(MemoryLabel label, ObjectCreationMode mode);

    void AddToManager() override;
    void RemoveFromManager() override;

    // Draws the element for a camera whose screen viewport is cameraRect (pixels).
    virtual void RenderGUIElement(const Rectf& cameraRect) = 0;
    // The pixels the element covers (origin bottom left) for that camera.
    virtual Rectf GetScreenRect(const Rectf& cameraRect) = 0;

    // The point lies in GetScreenRect (left and bottom edges inside, right and top outside).
    bool HitTest(const Vector2f& screenPoint, const Rectf& cameraRect);

protected:
    ~GUIElement() override;
};

// The set of live elements by instance ID, with the joins and leaves queued since the last render.
class GUIElementRegistry
{
public:
    void QueueAdd(InstanceID id) { m_Pending.emplace_back(true, id); }
    void QueueRemove(InstanceID id) { m_Pending.emplace_back(false, id); }
    // Applies the queue in order and empties it.
    void ApplyPendingChanges();
    const std::set<InstanceID>& GetElements() const { return m_Elements; }

private:
    std::set<InstanceID> m_Elements;
    std::vector<std::pair<bool, InstanceID>> m_Pending;
};

// Made when the GUILayer class starts, gone at its clean-up; null outside.
GUIElementRegistry* GetGUIElementRegistry();
void CreateGUIElementRegistry();
void DestroyGUIElementRegistry();
