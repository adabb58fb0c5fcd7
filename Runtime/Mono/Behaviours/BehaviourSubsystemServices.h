#pragma once
// What script components need of the subsystems above the scripting bridge:
// the cameras' image filters and the immediate-mode GUI's state. Each is
// installed by its subsystem; without it a script's "OnRenderImage" is never
// registered and "OnGUI" is not called, which the first use logs.

#include "Runtime/CoreServices/Modules/Service.h"

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

class Component;
class GUIBehaviour;
class Object;
struct MessageData;

// The camera calls this for each of its script filters after it rendered.
typedef void RenderImageFilterFunction(Object* behaviour, Object* source, Object* destination);

class CameraImageFilterService : public Service<CameraImageFilterService>
{
public:
    static constexpr const char* kServiceName = "Cameras";
    static constexpr const char* kMissingText =
        "Image effects are not built into this program: a script's OnRenderImage is never called";
    virtual ~CameraImageFilterService() = default;

    // camera is a component of class Camera; the filter runs after the camera rendered.
    virtual void AddImageFilter(Component& /*camera*/, Object* /*behaviour*/, RenderImageFilterFunction* /*filter*/,
                                bool /*transformsToLDR*/, bool /*opaque*/)
    {
        ReportMissing("OnRenderImage");
    }
    virtual void RemoveImageFilter(Component& /*camera*/, Object* /*behaviour*/, RenderImageFilterFunction* /*filter*/)
    {
    }
};

// The render manager keeps the behaviours whose script has "OnRenderObject" and
// calls them after each camera rendered. Without it the call never comes.
class RenderObjectService : public Service<RenderObjectService>
{
public:
    static constexpr const char* kServiceName = "The render manager";
    static constexpr const char* kMissingText =
        "The render manager is not built into this program: a script's OnRenderObject is never called";
    virtual ~RenderObjectService() = default;

    // behaviour is a MonoBehaviour entering or leaving its managers.
    virtual void AddRenderObjectBehaviour(Object& /*behaviour*/) { ReportMissing("OnRenderObject"); }
    virtual void RemoveRenderObjectBehaviour(Object& /*behaviour*/) {}
};

class ScriptGUIStateService : public Service<ScriptGUIStateService>
{
public:
    static constexpr const char* kServiceName = "The immediate-mode GUI";
    static constexpr const char* kMissingText =
        "The immediate-mode GUI is not built into this program: a script's OnGUI is never called";
    virtual ~ScriptGUIStateService() = default;

    // Saves the GUI state and makes the behaviour's own current (made in
    // objectState on first use). False without a GUI: OnGUI is not called.
    virtual bool BeginBehaviourGUI(void*& /*objectState*/)
    {
        ReportMissing("OnGUI");
        return false;
    }
    // Restores the state saved by BeginBehaviourGUI.
    virtual void EndBehaviourGUI() {}
    virtual void DestroyObjectGUIState(void* /*objectState*/) {}
    // Whether the event being handled was used (its type is 12).
    virtual bool CurrentEventWasUsed() { return false; }
    // A behaviour whose script has OnGUI joins the GUI's list when it is
    // added to its managers; it leaves by unlinking its node.
    virtual void AddGUIBehaviour(GUIBehaviour& /*behaviour*/) { ReportMissing("OnGUI"); }
};

// The physics modules turn the records their collision messages carry into
// the managed objects scripts receive (a collision message's parameter kind
// names the record). Without the module the message is not delivered.
class CollisionMessageService : public Service<CollisionMessageService>
{
public:
    static constexpr const char* kServiceName = "The 2D physics module";
    static constexpr const char* kMissingText =
        "2D physics is not built into this player: scripts receive no 2D collision messages";
    virtual ~CollisionMessageService() = default;

    // The managed "Collision2D" of the record (parameter kind 100007), for the receiving side the record says.
    virtual ScriptingObjectPtr CreateCollision2D(const MessageData& /*data*/)
    {
        ReportMissing("OnCollisionEnter2D, OnCollisionStay2D and OnCollisionExit2D");
        return nullptr;
    }
};
