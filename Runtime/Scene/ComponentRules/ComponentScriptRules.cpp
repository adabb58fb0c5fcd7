/*
 * Gives the fallback answers of a player whose scripting bridge is not installed: lookups return
 * null, queries a neutral value, and operations leave their arguments untouched. Lookups and
 * operations call ReportMissing first, while the compile-state, editor, name, comparison and
 * being-destroyed queries answer silently. An installed bridge overrides these methods, so callers
 * need no separate path for a player without scripts.
 */
#include "Runtime/Scene/ComponentRules/ComponentScriptRules.h"

ComponentScriptRules::~ComponentScriptRules() = default;

Object* ComponentScriptRules::FindRuntimeScript(const char*)
{
    ReportMissing("FindRuntimeScript");
    return nullptr;
}

Object* ComponentScriptRules::FindRuntimeScriptByClass(ScriptClassHandle)
{
    ReportMissing("FindRuntimeScriptByClass");
    return nullptr;
}

ScriptClassHandle ComponentScriptRules::GetScriptClass(Object&)
{
    ReportMissing("GetScriptClass");
    return nullptr;
}

int ComponentScriptRules::GetScriptCompileState(Object&)
{
    // Not 0, which would say that the script compiled fine.
    return -1;
}

bool ComponentScriptRules::IsEditorScript(Object&)
{
    return false;
}

ScriptClassHandle ComponentScriptRules::GetBehaviourScriptClass(Component&)
{
    ReportMissing("GetBehaviourScriptClass");
    return nullptr;
}

ScriptClassHandle ComponentScriptRules::GetManagedClassForClassID(int)
{
    ReportMissing("GetManagedClassForClassID");
    return nullptr;
}

bool ComponentScriptRules::IsSameOrSubclass(ScriptClassHandle klass, ScriptClassHandle base)
{
    // There is no class hierarchy to walk here, so only identity counts; the null test keeps two
    // null handles from matching.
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
    ReportMissing("GetRequiredComponentClasses");
}

ScriptClassHandle ComponentScriptRules::GetParentTypeDisallowingMultipleInclusion(ScriptClassHandle)
{
    ReportMissing("GetParentTypeDisallowingMultipleInclusion");
    return nullptr;
}

void ComponentScriptRules::SetBehaviourScript(Component&, Object*, ScriptClassHandle)
{
    ReportMissing("SetBehaviourScript");
}

bool ComponentScriptRules::IsBehaviourBeingDestroyed(Component&)
{
    // False lets DestroyComponent go on to its other checks; true would stop it with the
    // destroyed-twice error.
    return false;
}

void ComponentScriptRules::TakeOverScriptForCopy(Object&, Object&)
{
    ReportMissing("TakeOverScriptForCopy");
}
