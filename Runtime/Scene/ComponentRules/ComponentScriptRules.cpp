#include "Runtime/Scene/ComponentRules/ComponentScriptRules.h"

#include <new>

ComponentScriptRules::~ComponentScriptRules() = default;

Object* ComponentScriptRules::FindRuntimeScript(const char*)
{
    return nullptr;
}

Object* ComponentScriptRules::FindRuntimeScriptByClass(ScriptClassHandle)
{
    return nullptr;
}

ScriptClassHandle ComponentScriptRules::GetScriptClass(Object&)
{
    return nullptr;
}

int ComponentScriptRules::GetScriptCompileState(Object&)
{
    return -1;
}

bool ComponentScriptRules::IsEditorScript(Object&)
{
    return false;
}

ScriptClassHandle ComponentScriptRules::GetBehaviourScriptClass(Component&)
{
    return nullptr;
}

ScriptClassHandle ComponentScriptRules::GetManagedClassForClassID(int)
{
    return nullptr;
}

bool ComponentScriptRules::IsSameOrSubclass(ScriptClassHandle klass, ScriptClassHandle base)
{
    return klass && klass == base;
}

const char* ComponentScriptRules::GetClassName(ScriptClassHandle)
{
    return "";
}

const char* ComponentScriptRules::GetClassNamespace(ScriptClassHandle)
{
    return "";
}

void ComponentScriptRules::GetRequiredComponentClasses(ScriptClassHandle, dynamic_array<ScriptClassHandle>&)
{
}

ScriptClassHandle ComponentScriptRules::GetParentTypeDisallowingMultipleInclusion(ScriptClassHandle)
{
    return nullptr;
}

void ComponentScriptRules::SetBehaviourScript(Component&, Object*, ScriptClassHandle)
{
}

bool ComponentScriptRules::IsBehaviourBeingDestroyed(Component&)
{
    return false;
}

void ComponentScriptRules::TakeOverScriptForCopy(Object&, Object&)
{
}

namespace
{
ComponentScriptRules* s_Installed = nullptr;

ComponentScriptRules& NoScriptRules()
{
    // Never destroyed: exit-time destruction may still ask.
    alignas(ComponentScriptRules) static unsigned char storage[sizeof(ComponentScriptRules)];
    static ComponentScriptRules* rules = new (storage) ComponentScriptRules();
    return *rules;
}
} // namespace

ComponentScriptRules& GetComponentScriptRules()
{
    return s_Installed ? *s_Installed : NoScriptRules();
}

void SetComponentScriptRules(ComponentScriptRules* rules)
{
    s_Installed = rules;
}
