#include "Runtime/Mono/Behaviours/EnabledAnimationBinding.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"

namespace
{
EnabledAnimationBinding* s_Binding = nullptr;
} // namespace

float EnabledAnimationBinding::GetFloatValue(Object& target)
{
    return static_cast<Behaviour&>(target).GetEnabled() ? 1.0f : 0.0f;
}

void EnabledAnimationBinding::SetFloatValue(Object& target, float value)
{
    static_cast<Behaviour&>(target).SetEnabled(value > 0.001f || value < -0.001f);
}

int EnabledAnimationBinding::BindAttribute(const EngineString& attribute, bool isPPtrCurve)
{
    return attribute == "m_Enabled" && !isPPtrCurve ? 1 : 0;
}

void CreateEnabledAnimationBinding()
{
    if (!s_Binding)
        s_Binding = ZARVO_NEW(EnabledAnimationBinding, kMemManager)();
}

void DestroyEnabledAnimationBinding()
{
    if (s_Binding)
        ZARVO_DELETE(s_Binding, kMemManager);
    s_Binding = nullptr;
}

CustomAnimationBinding* GetEnabledAnimationBinding()
{
    return s_Binding;
}
