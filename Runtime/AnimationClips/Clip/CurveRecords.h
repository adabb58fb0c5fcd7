#pragma once
// The records of a clip's stored curves, bindings and events. Rotation,
// position and scale curves (PathCurveTpl) live with the compressed rotation
// curve in the meshes' library.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Meshes/CompressedAnimationCurve.h"
#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>
#include <vector>

class MonoScript;
class AnimationState;
class Component;
class MonoBehaviour;
class ManagedCall;
struct ScriptingMethodPtr;

struct FloatCurve
{
    AnimationCurve curve;
    EngineString attribute;
    EngineString path;
    int classID = 0;
    PPtr<MonoScript> script;
    uint32_t hash = 0;  // not stored

    static const char* GetTypeString() { return "FloatCurve"; }
    static constexpr size_t MinimumStreamedSize() { return 32; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "curve");
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(path, "path");
        transfer.Transfer(classID, "classID");
        transfer.Transfer(script, "script");
    }
};

struct PPtrKeyframe
{
    float time = 0;
    PPtr<Object> value;

    static const char* GetTypeString() { return "PPtrKeyframe"; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        transfer.Transfer(value, "value");
    }
};

struct PPtrCurve
{
    std::vector<PPtrKeyframe> curve;
    EngineString attribute;
    EngineString path;
    int classID = 0;
    PPtr<MonoScript> script;

    static const char* GetTypeString() { return "PPtrCurve"; }
    static constexpr size_t MinimumStreamedSize() { return 24; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "curve");
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(path, "path");
        transfer.Transfer(classID, "classID");
        transfer.Transfer(script, "script");
    }
};

struct AnimationClipBindingConstant
{
    dynamic_array<GenericBinding> genericBindings;
    dynamic_array<PPtr<Object>> pptrCurveMapping;

    static const char* GetTypeString() { return "AnimationClipBindingConstant"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(genericBindings, "genericBindings");
        transfer.Transfer(pptrCurveMapping, "pptrCurveMapping");
    }
};

// A timed call of a script method, stored in a clip sorted by time.
struct AnimationEvent
{
    float time = 0;
    EngineString functionName;
    EngineString data;
    PPtr<Object> objectReferenceParameter;
    float floatParameter = 0;
    int intParameter = 0;
    int messageOptions = 0;
    // The state firing the event, only while it is dispatched; not stored.
    AnimationState* stateSender = nullptr;

    static const char* GetTypeString() { return "AnimationEvent"; }
    static constexpr size_t MinimumStreamedSize() { return 32; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Sends the event to every script component of the owner's game object,
    // in component order, enabled or not; false (nothing sent) when the game
    // object is inactive. (Legacy/AnimationEventDispatch.cpp.)
    static bool Fire(const AnimationEvent& event, AnimationState& state, Component* owner);
    // The same for a sender without state (an Animator's clips): state may be null.
    static bool FireToScripts(const AnimationEvent& event, AnimationState* state, Component* owner);
    // Calls the script's method named by the event; false when the script has no instance or no such method.
    static bool SendToScript(const AnimationEvent& event, MonoBehaviour& script, AnimationState* state);
    // The method's one argument from the event (none for none); false when the
    // parameters are not supported. madeEvent receives a script AnimationEvent made for it.
    static bool BuildArgument(ManagedCall& call, const AnimationEvent& event, const ScriptingMethodPtr& method,
                              void** madeEvent);
};

template <class TransferFunction>
void AnimationEvent::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(time, "time");
    transfer.Transfer(functionName, "functionName");
    transfer.Transfer(data, "data");
    transfer.Transfer(objectReferenceParameter, "objectReferenceParameter");
    transfer.Transfer(floatParameter, "floatParameter");
    transfer.Transfer(intParameter, "intParameter");
    transfer.Transfer(messageOptions, "messageOptions");
}
