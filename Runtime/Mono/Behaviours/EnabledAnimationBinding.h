#pragma once
// Animation curves that switch a script component on and off: a curve bound to
// "m_Enabled" of a MonoBehaviour drives Behaviour::SetEnabled.
//
// The animation system sits above the scripting bridge: its binding registry
// takes this handler (class 114, binding type 24) from
// GetEnabledAnimationBinding when it starts.

#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"

// The binding of a behaviour's enabled flag. It holds no state.
class EnabledAnimationBinding : public CustomAnimationBinding
{
public:
    float GetFloatValue(const GenericBoundValue& bound) override;
    // Enabled when the value is outside [-0.001, 0.001].
    void SetFloatValue(const GenericBoundValue& bound, float value) override;
    void SetPPtrValue(const GenericBoundValue&, int) override {}
    int GetPPtrValue(const GenericBoundValue&) override { return 0; }
    // Only "m_Enabled" (exactly) on a float curve.
    bool GenerateGenericBinding(const EngineString& attribute, bool isPPtrCurve, GenericBinding& out) override;
    // A bool on a behaviour; -1 for any other attribute or object.
    int BindValue(Object& target, const GenericBinding& binding, GenericBoundValue& bound) override;
    EngineString PropertyPathToAttribute(Object&, const EngineString&) override { return EngineString(); }
    EngineString AttributeToPropertyPath(const GenericBinding&) override { return EngineString(); }
};

// The one handler; it lives as long as the process.
CustomAnimationBinding* GetEnabledAnimationBinding();
