#pragma once
// Animation curves that switch a script component on and off: a curve bound to
// "m_Enabled" of a MonoBehaviour drives Behaviour::SetEnabled.
//
// The animation system reads and writes custom properties of a class through
// a CustomAnimationBinding object. It sits above the scripting bridge, so it
// takes MonoBehaviour's binding (class 114, binding type 24) from
// GetEnabledAnimationBinding when it starts.

#include "Runtime/CoreServices/Strings/EngineString.h"

class Object;

// One custom property of a class, as the animation system reads and writes it.
class CustomAnimationBinding
{
public:
    virtual ~CustomAnimationBinding() = default;
    virtual float GetFloatValue(Object& target) = 0;
    virtual void SetFloatValue(Object& target, float value) = 0;
    virtual void SetPPtrValue(Object& target, int instanceID) = 0;
    virtual int GetPPtrValue(Object& target) = 0;
    // A binding number for the attribute; 0 when it is not bound.
    virtual int BindAttribute(const EngineString& attribute, bool isPPtrCurve) = 0;
    // The class ID (or pseudo class ID) of the bound value.
    virtual int GetValueType(int binding) = 0;
    virtual EngineString GetAttributeName(int binding) = 0;
    virtual EngineString GetPropertyDisplayName(int binding) = 0;
};

// The binding of a behaviour's enabled flag.
class EnabledAnimationBinding : public CustomAnimationBinding
{
public:
    // The bool pseudo class ID of the message table.
    static constexpr int kBoolValueType = 100001;

    float GetFloatValue(Object& target) override;
    // Enabled when the value is outside [-0.001, 0.001].
    void SetFloatValue(Object& target, float value) override;
    void SetPPtrValue(Object&, int) override {}
    int GetPPtrValue(Object&) override { return 0; }
    int BindAttribute(const EngineString& attribute, bool isPPtrCurve) override;
    int GetValueType(int) override { return kBoolValueType; }
    EngineString GetAttributeName(int) override { return EngineString(); }
    EngineString GetPropertyDisplayName(int) override { return EngineString(); }
};

constexpr int kMonoBehaviourEnabledBindingType = 24;

// MonoBehaviour's class start-up and shutdown.
void CreateEnabledAnimationBinding();
void DestroyEnabledAnimationBinding();
// The binding object while MonoBehaviour's class is started; null otherwise.
CustomAnimationBinding* GetEnabledAnimationBinding();
