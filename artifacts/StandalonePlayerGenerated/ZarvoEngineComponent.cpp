#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

namespace
{
// Object

ScriptingStringPtr Object_get_name(ScriptingObjectPtr self)
{
    return Scripting::CreateString(Scripting::GetEngineObjectOrRaise(self)->GetName());
}

void Object_set_name(ScriptingObjectPtr self, ScriptingStringArg name)
{
    Object* object = Scripting::GetEngineObjectOrRaise(self);
    char* text = Scripting::StringToUTF8Copy(name.string);
    object->SetName(text);
    Scripting::FreeUTF8Copy(text);
}

// Component

ScriptingObjectPtr Component_get_transform(ScriptingObjectPtr self)
{
    GameObject* gameObject = Scripting::GetEngineObjectOrRaise<Component>(self)->GetGameObjectPtr();
    return gameObject ? Scripting::ScriptingWrapperFor(gameObject->GetTransformPtr()) : nullptr;
}

ScriptingObjectPtr Component_get_gameObject(ScriptingObjectPtr self)
{
    return Scripting::ScriptingWrapperFor(Scripting::GetEngineObjectOrRaise<Component>(self)->GetGameObjectPtr());
}

// Transform

void Transform_INTERNAL_get_localPosition(ScriptingObjectPtr self, Vector3f* value)
{
    *value = Scripting::GetEngineObjectOrRaise<Transform>(self)->GetLocalPosition();
}

void Transform_INTERNAL_set_localPosition(ScriptingObjectPtr self, const Vector3f* value)
{
    Scripting::GetEngineObjectOrRaise<Transform>(self)->SetLocalPositionWithoutNotification(*value);
}

const char* const s_ComponentNames[] = {
    "ZarvoEngine.Object::get_name",
    "ZarvoEngine.Object::set_name",
    "ZarvoEngine.Component::get_transform",
    "ZarvoEngine.Component::get_gameObject",
    "ZarvoEngine.Transform::INTERNAL_get_localPosition",
    "ZarvoEngine.Transform::INTERNAL_set_localPosition",
    nullptr,
};

const void* const s_ComponentFunctions[] = {
    NativeFunction(Object_get_name),
    NativeFunction(Object_set_name),
    NativeFunction(Component_get_transform),
    NativeFunction(Component_get_gameObject),
    NativeFunction(Transform_INTERNAL_get_localPosition),
    NativeFunction(Transform_INTERNAL_set_localPosition),
};

static_assert(sizeof(s_ComponentNames) / sizeof(s_ComponentNames[0]) ==
              sizeof(s_ComponentFunctions) / sizeof(s_ComponentFunctions[0]) + 1);
} // namespace

void RegisterComponentBindings()
{
    RegisterInternalCallTable(s_ComponentNames, s_ComponentFunctions);
}
