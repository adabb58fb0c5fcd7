// Calls of script methods by name and the delivery of engine messages to scripts.

#include "Runtime/Mono/Behaviours/MonoBehaviourMessages.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/MonoScript/ScriptMessageTable.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cstring>

namespace
{
// ECMA-335 element types of method parameters.
constexpr int kElementTypeBoolean = 0x02;
// Upper end of the primitive range: ArgumentFor sends every element type from kElementTypeBoolean
// (0x02) through this one to ConvertPrimitive, including those with no constant here.
constexpr int kElementTypeR8 = 0x0d;
constexpr int kElementTypeI4 = 0x08;
constexpr int kElementTypeR4 = 0x0c;
constexpr int kElementTypeString = 0x0e;
constexpr int kElementTypeValueType = 0x11;
constexpr int kElementTypeClass = 0x12;
constexpr int kElementTypeObject = 0x1c;

// The script's argument for a primitive parameter: the value itself when its
// type is the parameter's, else a conversion between int, float and double
// into storage; null when neither applies.
void* ConvertPrimitive(ScriptingObjectPtr value, int parameterType, double& storage)
{
    MonoClass* valueClass = mono_object_get_class(value);
    const int valueType = mono_type_get_type(mono_class_get_type(valueClass));
    // A boxed primitive's value lies right after the object header.
    void* unboxed = &ManagedLayout::FieldAt<char>(value, ManagedLayout::kBoxedValueOffset);
    if (valueType == parameterType)
        return unboxed;
    double number = 0;
    if (valueType == kElementTypeI4)
        number = *static_cast<int32_t*>(unboxed);
    else if (valueType == kElementTypeR4)
        number = *static_cast<float*>(unboxed);
    else if (valueType == kElementTypeR8)
        number = *static_cast<double*>(unboxed);
    else
        return nullptr;
    // The runtime reads the argument through the pointer: no box is needed.
    if (parameterType == kElementTypeI4)
    {
        const int32_t converted = static_cast<int32_t>(number);
        std::memcpy(&storage, &converted, sizeof(converted));
        return &storage;
    }
    if (parameterType == kElementTypeR4)
    {
        const float converted = static_cast<float>(number);
        std::memcpy(&storage, &converted, sizeof(converted));
        return &storage;
    }
    if (parameterType == kElementTypeR8)
    {
        storage = number;
        return &storage;
    }
    return nullptr;
}

// The argument pointer for a one-parameter method, or null when the value does not fit.
void* ArgumentFor(ScriptingObjectPtr value, MonoType* parameter, int parameterType, double& storage)
{
    if (parameterType >= kElementTypeBoolean && parameterType <= kElementTypeR8)
        return ConvertPrimitive(value, parameterType, storage);
    MonoClass* parameterClass = mono_class_from_mono_type(parameter);
    MonoClass* valueClass = mono_object_get_class(value);
    switch (parameterType)
    {
        case kElementTypeValueType:
            return valueClass == parameterClass ? mono_object_unbox(value) : nullptr;
        case kElementTypeClass:
            return Scripting::IsSubclassOf(valueClass, parameterClass) ? value : nullptr;
        case kElementTypeString:
            return valueClass == mono_get_string_class() ? value : nullptr;
        case kElementTypeObject:
            return value;
        default:
            return nullptr;
    }
}
} // namespace

const ScriptMethodByName* MonoBehaviour::FindMethodByName(const char* name, ScriptMethodByName& storage) const
{
    if (!GetInstance() || !name)
        return nullptr;
    if (m_ScriptCache && m_ScriptCache->klass == GetClass())
        return m_ScriptCache->FindMethodByName(name);
    storage = ScriptMethodByName::Of(Scripting::FindMethodInHierarchy(GetClass(), name, kMethodFilterNoStatic));
    return storage.method ? &storage : nullptr;
}

// Gives the null pair when there is no instance, even if the class has such a method. The name
// alone decides, so the result may take any number of parameters; InvokeMethodChecked sorts that
// out.
ScriptingMethodPtr MonoBehaviour::FindMethod(const char* name) const
{
    if (!GetInstance() || !name)
        return ScriptingMethodPtr();
    // The class's instance methods were gathered by name once, with the
    // same hiding rule as the walk up the hierarchy.
    if (m_ScriptCache && m_ScriptCache->klass == GetClass())
        return m_ScriptCache->FindMethod(name);
    // Reached without a script cache or when the cache belongs to another class than the
    // instance's. Static methods are filtered out, as the call needs an instance as its target.
    return Scripting::FindMethodInHierarchy(GetClass(), name, kMethodFilterNoStatic);
}

bool MonoBehaviour::CallMethodByName(const char* name)
{
    if (!GetInstance() || !name)
        return false;
    // The filter accepts only a method without parameters, so one of that name that takes an
    // argument counts as not found.
    ScriptingMethodPtr method = Scripting::FindMethodInHierarchy(GetClass(), name, kMethodFilterNoArguments);
    if (!method)
        return false;
    // The outcome is ignored on purpose of the contract: true means that the method existed, even
    // if it raised. The behaviour may be gone after this call, so no member is touched any more.
    CallMethod(method);
    return true;
}

ScriptingObjectPtr MonoBehaviour::InvokeMethodChecked(const ScriptingMethodPtr& method, ScriptingObjectPtr value,
                                                     ScriptingObjectPtr* exception)
{
    return InvokeMethodChecked(ScriptMethodByName::Of(method), value, exception);
}

ScriptingObjectPtr MonoBehaviour::InvokeMethodChecked(const ScriptMethodByName& found, ScriptingObjectPtr value,
                                                     ScriptingObjectPtr* exception)
{
    const ScriptingMethodPtr& method = found.method;
    *exception = nullptr;
    ScriptingObjectPtr instance = GetInstance();
    if (!instance || !method)
        return nullptr;

    const int parameterCount = method.parameterCount;
    if (parameterCount < 0)
        return nullptr;
    if (parameterCount == 0)
        return Scripting::RuntimeInvokeChecked(method.method, instance, nullptr, exception);

    const char* methodName = mono_method_get_name(method.method);
    // Made only for an error: a message by name is sent every frame by some games.
    auto failure = [&] {
        return Format("Failed to call function %s of class %s\n", methodName, GetScriptClassName().c_str());
    };
    if (!value)
    {
        ErrorStringObject(failure() + Format("Calling function %s with no parameters but the function requires %d.",
                                           methodName, parameterCount),
                          GetInstanceID());
        return nullptr;
    }
    if (parameterCount > 1)
    {
        ErrorStringObject(failure() + Format("Calling function %s with 1 parameter but the function requires %d.",
                                           methodName, parameterCount),
                          GetInstanceID());
        return nullptr;
    }
    double converted = 0;
    void* arguments[1] = {found.parameter ? ArgumentFor(value, found.parameter, found.parameterType, converted)
                                          : nullptr};
    if (arguments[0])
        return Scripting::RuntimeInvokeChecked(method.method, instance, arguments, exception);

    if (!Scripting::GetCommonClasses().invokeMember)
    {
        ErrorStringObject(failure() + Format("The value passed to %s does not match its parameter.", methodName),
                          GetInstanceID());
        return nullptr;
    }
    // The managed binder finds a conversion the engine does not know (a
    // derived value type, an implicit operator) or raises the script's error.
    ManagedCall byName(Scripting::GetCommonClasses().invokeMember);
    byName.logExceptions = false;
    byName.arguments.AddObject(instance);
    byName.arguments.AddString(methodName);
    byName.arguments.AddObject(value);
    return byName.InvokeWithException(exception);
}

Coroutine* MonoBehaviour::InvokeMethodOrCoroutineChecked(const ScriptingMethodPtr& method, ScriptingObjectPtr value)
{
    return InvokeMethodOrCoroutineChecked(ScriptMethodByName::Of(method), value);
}

Coroutine* MonoBehaviour::InvokeMethodOrCoroutineChecked(const ScriptMethodByName& found, ScriptingObjectPtr value)
{
    const ScriptingMethodPtr& method = found.method;
    ScriptingObjectPtr instance = GetInstance();
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = InvokeMethodChecked(found, value, &exception);
    if (exception)
    {
        Scripting::LogException(exception, Scripting::GetInstanceIDField(instance), EngineString());
        return nullptr;
    }
    if (!result || !InstanceAlive(instance))
        return nullptr;
    // Only a declared enumerator becomes a coroutine; other results are dropped.
    ScriptingClassPtr returnClass = Scripting::ClassFromType(Scripting::GetMethodReturnType(method.method));
    if (!returnClass || strcmp(Scripting::GetClassName(returnClass), "IEnumerator") != 0)
        return nullptr;
    return StartCoroutineManaged2(method, result);
}

// ---- Messages by method name.

bool SendMessageToScripts(GameObject& gameObject, const char* name, ScriptingObjectPtr value)
{
    if (!name || !gameObject.IsActiveInHierarchy())
        return false;
    const InstanceID gameObjectID = gameObject.GetInstanceID();
    bool called = false;
    // Receivers may add or remove components: the size is read again each step.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (gameObject.GetComponentClassIDAtIndex(i) != ClassID(MonoBehaviour))
            continue;
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(gameObject.GetComponentPtrAtIndex(i));
        if (!behaviour || !behaviour->GetInstance())
            continue;
        ScriptMethodByName storage;
        const ScriptMethodByName* method = behaviour->FindMethodByName(name, storage);
        if (!method)
            continue;
        behaviour->InvokeMethodOrCoroutineChecked(*method, value);
        called = true;
        // A receiver that destroyed its game object ends the walk.
        if (!Object::IDToPointer(gameObjectID))
            return true;
    }
    return called;
}

// Depth first, parent before children: the object's own scripts run, then each child is handled by
// the same function. True when at least one script in the subtree had the method.
bool BroadcastMessageToScripts(GameObject& gameObject, const char* name, ScriptingObjectPtr value)
{
    const InstanceID gameObjectID = gameObject.GetInstanceID();
    bool called = SendMessageToScripts(gameObject, name, value);
    // The object's own receivers have already run and may have destroyed it, so it is fetched anew
    // by ID before its transform is read.
    GameObject* self = dynamic_object_cast<GameObject>(Object::IDToPointer(gameObjectID));
    Transform* transform = self ? self->GetTransformPtr() : nullptr;
    if (!transform)
        return called;
    // The receivers may change the hierarchy: the children as they were, each looked up again.
    dynamic_array<InstanceID> children;
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
        if (Transform* child = transform->GetChild(i))
            if (GameObject* childObject = child->GetGameObjectPtr())
                children.push_back(childObject->GetInstanceID());
    // A child destroyed by an earlier sibling's receiver no longer resolves and is skipped. The
    // recursive call stands left of the || so that it runs even when called is already true.
    for (InstanceID childID : children)
        if (GameObject* child = dynamic_object_cast<GameObject>(PPtr<Object>::Dereference(childID)))
            called = BroadcastMessageToScripts(*child, name, value) || called;
    return called;
}

// Delivers from the object itself up to the root. For C under B under A the chain is C, B, A, and
// this order holds even if a receiver in C moves it to another parent.
bool SendMessageUpwardsToScripts(GameObject& gameObject, const char* name, ScriptingObjectPtr value)
{
    // The chain as it was before any receiver ran.
    dynamic_array<InstanceID> chain;
    chain.push_back(gameObject.GetInstanceID());
    Transform* transform = gameObject.GetTransformPtr();
    for (Transform* parent = transform ? transform->GetParent() : nullptr; parent; parent = parent->GetParent())
        if (GameObject* owner = parent->GetGameObjectPtr())
            chain.push_back(owner->GetInstanceID());
    bool called = false;
    // Objects destroyed in the meantime are skipped, but the ones above them still get the
    // message.
    for (InstanceID id : chain)
        if (GameObject* target = dynamic_object_cast<GameObject>(Object::IDToPointer(id)))
            called = SendMessageToScripts(*target, name, value) || called;
    return called;
}

// ---- Engine messages.

namespace
{
// The slot of a dispatch-table message in the script's method table.
int MessageSlot(int messageID)
{
    // Message methods follow the fixed slots in table order: the message at index 2 has slot
    // kScriptMethodFixedSlotCount + 2. An unknown message or a missing table gives -1.
    ScriptMessageTable* table = GetScriptMessageTable();
    if (!table)
        return -1;
    for (int index = 0; index < table->GetMessageCount(); ++index)
        if (table->GetMessage(index).messageID == messageID)
            return kScriptMethodFixedSlotCount + index;
    return -1;
}

const ScriptMessageRecord* MessageRecord(int slot)
{
    ScriptMessageTable* table = GetScriptMessageTable();
    // Inverse of MessageSlot. A fixed slot or the -1 of an unknown message gives a negative index
    // and so a null record.
    const int index = slot - kScriptMethodFixedSlotCount;
    return table && index >= 0 && index < table->GetMessageCount() ? &table->GetMessage(index) : nullptr;
}
} // namespace

// Asks only whether the script has the method. The enabled flag is not looked at, so HandleMessage
// may still drop a message for which this returned true.
bool MonoBehaviour::CanHandleMessage(Object* receiver, int messageID, MessageData&)
{
    MonoBehaviour* behaviour = CastToMonoBehaviour(receiver);
    return behaviour && behaviour->GetInstance() && behaviour->GetMethod(MessageSlot(messageID));
}

// Finds the script's method through the message's slot, turns the engine's parameter into a
// managed argument by data.type, and calls it. Each early return drops the message for this
// receiver only.
void MonoBehaviour::HandleMessage(Object* receiver, int messageID, MessageData& data)
{
    MonoBehaviour* behaviour = CastToMonoBehaviour(receiver);
    if (!behaviour || !behaviour->GetInstance())
        return;
    const int slot = MessageSlot(messageID);
    ScriptingMethodPtr method = behaviour->GetMethod(slot);
    const ScriptMessageRecord* record = MessageRecord(slot);
    if (!method || !record)
        return;
    // Disabled behaviours still get messages by default; only those whose record carries this
    // option are withheld.
    if (!behaviour->GetEnabled() && (record->options & kScriptMessageNotToDisabled))
        return;

    ManagedCall call(method);
    call.target = behaviour->GetInstance();
    call.context = behaviour->GetInstanceID();
    switch (data.type)
    {
        case kNoMessageParameter:
            break;
        case kIntMessageParameter:
            call.arguments.AddValue(data.GetInt());
            break;
        case kBoolMessageParameter:
            call.arguments.AddBool(data.GetBool());
            break;
        case kFloatMessageParameter:
            // The sender stores the float's bits (MessageData::SetFloat): read them as a float.
            call.arguments.AddFloat(data.GetFloat());
            break;
        case kManagedObjectMessageParameter:
        {
            // A null object skips the type check and is passed on as a null argument.
            ScriptingObjectPtr object = static_cast<ScriptingObjectPtr>(data.GetPointer());
            if (object)
            {
                MonoMethodSignature* signature = mono_method_signature(method.method);
                void* iterator = nullptr;
                MonoType* parameter = signature ? mono_signature_get_params(signature, &iterator) : nullptr;
                MonoClass* parameterClass = parameter ? mono_class_from_mono_type(parameter) : nullptr;
                MonoClass* objectClass = mono_object_get_class(object);
                // The script declares the parameter type freely, and the invoke does not check
                // references. An object of an unrelated class is therefore refused here with an
                // error instead of reaching the method under a wrong type.
                if (parameterClass && !Scripting::IsSubclassOf(objectClass, parameterClass))
                {
                    ErrorStringObject(Format("%s couldn't be called because the expected parameter %s doesn't match "
                                             "%s.",
                                             mono_method_get_name(method.method),
                                             Scripting::GetClassName(parameterClass),
                                             Scripting::GetClassName(objectClass)),
                                      behaviour->GetInstanceID());
                    return;
                }
            }
            call.arguments.AddObject(object);
            break;
        }
        case kCollisionMessageParameter:
        {
            // Physics makes the managed Collision of its record; without physics there is none to send.
            PhysicsModuleInterface* physics = GetPhysicsInterface();
            ScriptingObjectPtr collision = physics ? physics->ConvertCollisionToScripting(data.GetPointer()) : nullptr;
            // Without a managed collision the call is dropped, so the script never receives null
            // in its place.
            if (!collision)
                return;
            call.arguments.AddObject(collision);
            break;
        }
        case kCollision2DMessageParameter:
        {
            ScriptingObjectPtr collision = CollisionMessageService::Get().CreateCollision2D(data);
            if (!collision)
                return;
            call.arguments.AddObject(collision);
            break;
        }
        default:
            // Remaining types carry an engine object, which scripts can only see through its
            // managed wrapper.
            call.arguments.AddObject(Scripting::ScriptingWrapperFor(data.GetObject()));
            break;
    }
    call.AdjustArgumentCount();
    ScriptingObjectPtr result = call.Invoke();
    // The return type is not tested here, because StartCoroutineManaged2 takes the result only
    // from a method declared to return IEnumerator.
    if (!call.exception && result)
        behaviour->StartCoroutineManaged2(method, result);
}
