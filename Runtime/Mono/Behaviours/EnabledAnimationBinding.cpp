/*
 * Lets a float animation curve drive a behaviour's enabled flag. GenerateGenericBinding turns the
 * attribute name into a hash, BindValue accepts a target whose binding carries that hash, and the
 * get and set methods then convert between the flag and a float on the bound object.
 */
#include "Runtime/Mono/Behaviours/EnabledAnimationBinding.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"

namespace
{
uint32_t EnabledHash()
{
    static const uint32_t hash = ComputeCRC32String("m_Enabled");
    return hash;
}

Behaviour* BoundBehaviour(const GenericBoundValue& bound)
{
    return dynamic_object_cast<Behaviour>(bound.targetObject);
}
} // namespace

float EnabledAnimationBinding::GetFloatValue(const GenericBoundValue& bound)
{
    const Behaviour* behaviour = BoundBehaviour(bound);
    // A target that is not a Behaviour reads as 0, the same as a disabled one.
    return behaviour && behaviour->GetEnabled() ? 1.0f : 0.0f;
}

void EnabledAnimationBinding::SetFloatValue(const GenericBoundValue& bound, float value)
{
    // A curve rising from 0 to 1 enables the behaviour almost at once: 0.0005 still counts as off,
    // 0.002 as on.
    if (Behaviour* behaviour = BoundBehaviour(bound))
        behaviour->SetEnabled(value > 0.001f || value < -0.001f);
}

bool EnabledAnimationBinding::GenerateGenericBinding(const EngineString& attribute, bool isPPtrCurve,
                                                     GenericBinding& out)
{
    if (attribute != "m_Enabled" || isPPtrCurve)
        return false;
    out.attribute = EnabledHash();
    out.classID = ClassID(MonoBehaviour);
    out.customType = kCustomBindingBehaviourEnabled;
    out.isPPtrCurve = 0;
    return true;
}

int EnabledAnimationBinding::BindValue(Object& target, const GenericBinding& binding, GenericBoundValue&)
{
    if (binding.attribute != EnabledHash() || binding.isPPtrCurve || !dynamic_object_cast<Behaviour>(&target))
        return kBindingResultNone;
    return kBindingResultBool;
}

CustomAnimationBinding* GetEnabledAnimationBinding()
{
    static EnabledAnimationBinding binding;
    return &binding;
}
