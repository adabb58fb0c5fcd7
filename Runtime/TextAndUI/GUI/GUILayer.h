#pragma once
// GUILayer: the component that makes its camera draw the GUI elements (after
// the scene, through the camera's GUI-layer service) and answers which element
// lies under a screen point.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"

class Camera;
class GUIElement;

class GUILayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUILayer, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUILayer(MemoryLabel label, ObjectCreationMode mode);

    // The element registry lives with the class; the camera's service is installed here too.
    static void InitializeClass();
    static void CleanupClass();

    void AddToManager() override {}
    void RemoveFromManager() override {}

    // Every registered element its camera's culling mask admits, by Transform z ascending.
    void RenderGUILayer();
    // The element of largest Transform z under the point (screen pixels), layer 2 never; null when none.
    GUIElement* HitTest(const Vector2f& screenPosition);

protected:
    ~GUILayer() override;

private:
    Camera* GetCamera() const;
};
