/*
 * Turns a hashed binding into a typed address inside a live object, then reads and writes animated
 * values through that address. The two bind calls clear the result and look at the custom type
 * first, then at the class ID; plain fields are found in tables of name hashes and offsets, made
 * from an object's type tree on first use. Component tables stay as long as the registry, script
 * tables until the animation event callback drops them. The free get and set functions need the
 * bound value alone, whose bound type tells them how to treat the address.
 */
#include "Runtime/AnimationClips/Generic/AnimationBindingRegistry.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/Meshes/Components/RendererAnimationBinding.h"
#include "Runtime/Mono/Behaviours/EnabledAnimationBinding.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cstring>

namespace
{
// Still null while the registry's constructor runs, since the assignment follows it;
// ClearRegistryScriptTables therefore tests it.
AnimationBindingRegistry* s_Registry = nullptr;

constexpr int kAnimatorClassID = 95;

// Sorts a node by its serialized type name. The flag test comes first, so even a float or bool
// node that carries kMetaFlagClassBit23 is not bindable.
int BoundTypeOfNode(const TypeTree& node)
{
    if ((node.m_MetaFlag & kMetaFlagClassBit23) != 0)
        return kBoundNone;
    if (node.m_Type == "float")
        return kBoundFloat;
    if (node.m_Type == "bool")
        return kBoundBool;
    // A UInt8 may be a number or a flag, and the meta flag decides; without it the byte is not
    // bindable.
    if (node.m_Type == "UInt8" && (node.m_MetaFlag & kMetaFlagClassBit8) != 0)
        return kBoundBool;
    return kBoundNone;
}

// Appends one path step to an unfinished CRC, so children carry on from the parent's value without
// hashing the whole path again. For y inside a top-level x, the first call adds "x" and the second
// adds "." and "y", which gives the hash of "x.y".
uint32_t ExtendHash(uint32_t running, const TypeTree& node, bool topLevel)
{
    if (!topLevel)
        running = Crc32Update(running, ".", 1);
    return Crc32Update(running, node.m_Name.data(), node.m_Name.size());
}

// What a table is made from: the object, and for scripts its managed instance.
struct TableSource
{
    Object* object = nullptr;
    // Null for built-in components; CollectFields then takes offsets from the tree instead of from
    // data pointers.
    ScriptingObjectPtr instance = nullptr;
    ScriptingClassPtr scriptClass = nullptr;
    // Upper bound for field offsets: a field has to lie within this many bytes from the start of
    // the instance.
    int32_t instanceSize = 0;
};

// Looks the field up by name in the managed class and takes its offset from there. The hash passed
// in must already be finished, as it goes into the table unchanged. A field that fails a check is
// left out without a message.
void AddScriptReferenceField(const TableSource& source, const TypeTree& node, uint32_t hash,
                             dynamic_array<BindableField>& fields)
{
    ScriptingFieldPtr field = Scripting::GetFieldFromName(source.scriptClass, node.m_Name.c_str());
    if (!field)
        return;
    // The bound slot is read and written as one object pointer, which a value type field does not
    // hold.
    ScriptingClassPtr fieldClass = Scripting::ClassFromType(Scripting::GetFieldType(field));
    if (!fieldClass || Scripting::IsValueType(fieldClass))
        return;
    // BindField returns this ID as its result, where -1 means failure, so a field without a usable
    // class ID must not enter the table. References to scripts are left out as well.
    const int classID = Scripting::GetClassIDFromScriptingClass(fieldClass);
    if (classID == 0 || classID == -1 || classID == ClassID(MonoBehaviour))
        return;
    // The whole pointer has to fit. With 8-byte pointers and an instance of 40 bytes, offset 32
    // passes (32 + 8 = 40) and offset 36 is refused.
    const uint32_t offset = Scripting::GetFieldOffset(field);
    if (offset + sizeof(void*) > static_cast<uint32_t>(source.instanceSize))
        return;
    fields.push_back({hash, static_cast<int32_t>(offset), kBoundObjectReference, classID});
}

// Walks the tree depth first and appends bindable fields in tree order; BuildTable sorts them
// afterwards. The parent's hash comes in unfinished so that names below can extend it.
void CollectFields(const TableSource& source, const TypeTree& parent, uint32_t parentHash, bool topLevel,
                   dynamic_array<BindableField>& fields)
{
    for (const TypeTree& node : parent.children)
    {
        // Kept unfinished for the recursion below; each use as a table key goes through
        // Crc32Finish.
        const uint32_t hash = ExtendHash(parentHash, node, topLevel);
        const int type = BoundTypeOfNode(node);
        if (!source.instance)
        {
            // A negative byte offset gives no place inside the component, so such a node is
            // skipped.
            if (type != kBoundNone && node.byteOffset >= 0)
                fields.push_back({Crc32Finish(hash), node.byteOffset, type, 0});
        }
        else if (type != kBoundNone)
        {
            // A script field counts only where it lies in the instance itself
            // (fields of nested objects live elsewhere).
            const char* base = reinterpret_cast<const char*>(source.instance);
            // The tree holds absolute addresses from the object it was made from. Subtracting the
            // instance's start turns them into offsets that fit other instances of the class.
            const char* field = static_cast<const char*>(node.dataPointer);
            if (field && field >= base && field < base + source.instanceSize)
                fields.push_back({Crc32Finish(hash), static_cast<int32_t>(field - base), type, 0});
        }
        else if (topLevel && std::strncmp(node.m_Type.c_str(), "PPtr<", 5) == 0)
        {
            // Taken at the top level alone, because the lookup by name searches the script class
            // itself and not the types nested in it.
            AddScriptReferenceField(source, node, Crc32Finish(hash), fields);
        }
        // Goes into nested structures but not into arrays. Passing false for topLevel puts the dot
        // before the names below.
        if (!node.children.empty() && node.m_IsArray == 0)
            CollectFields(source, node, hash, false, fields);
    }
}

// Makes the table from one live object, so the caller must have a component, and for scripts a
// managed instance, at hand.
std::unique_ptr<BindableFieldTable> BuildTable(const TableSource& source, int classID)
{
    auto table = std::make_unique<BindableFieldTable>();
    table->classID = classID;
    table->scriptClass = source.scriptClass;
    // May be a class derived from classID; ClassTableFor compares against it before it reuses the
    // offsets for another object.
    table->builtFromClassID = source.object->GetClassID();
    TypeTree tree;
    GenerateTypeTree(*source.object, tree, kNoTransferInstructionFlags);
    CollectFields(source, tree, Crc32Start(), true, table->fields);
    // Find does a binary search and depends on this order. The stable sort keeps tree order among
    // equal hashes, so if two names collide the one earlier in the tree is found.
    std::stable_sort(table->fields.begin(), table->fields.end(),
                     [](const BindableField& a, const BindableField& b) { return a.attribute < b.attribute; });
    return table;
}

// The result of a looked-up field for the kind of curve; fills bound when it fits.
int BindField(const BindableField* field, const GenericBinding& binding, Object& target, char* base,
              GenericBoundValue& bound)
{
    if (!field)
        return kBindingResultNone;
    int result = kBindingResultNone;
    // Float curves fit bool and float fields, reference curves fit object references. A mismatch
    // leaves the result at none and bound untouched.
    if (!binding.isPPtrCurve)
    {
        if (field->boundType == kBoundBool)
            result = kBindingResultBool;
        else if (field->boundType == kBoundFloat)
            result = kBindingResultFloat;
    }
    else if (field->boundType == kBoundObjectReference)
    {
        result = field->referenceClassID;
    }
    if (result == kBindingResultNone)
        return result;
    bound.targetObject = &target;
    // A raw address into the component or managed instance, so the bound value must not be used
    // after that object is gone.
    bound.targetValue = reinterpret_cast<uintptr_t>(base + field->offset);
    bound.boundType = field->boundType;
    bound.referenceClassID = field->referenceClassID;
    return result;
}

// ClassTableFor indexes its arrays without a check of its own, so IDs pass through here first. The
// range test also covers IDs that are negative.
bool IsKnownClass(int classID)
{
    return classID >= 0 && classID < AnimationBindingRegistry::kClassTableSize &&
           ClassRegistry::FindClassInfo(classID) != nullptr;
}

// A plain function, since the callback list is given a function pointer; it reaches the registry
// through s_Registry.
void ClearRegistryScriptTables()
{
    if (s_Registry)
        s_Registry->ClearScriptFieldTables();
}

// Reads the ID straight out of the wrapper's memory at a fixed offset, with no lookup of the
// native object. A null wrapper gives 0, the ID for none.
InstanceID WrapperInstanceID(ScriptingObjectPtr wrapper)
{
    return wrapper ? ManagedLayout::FieldAt<InstanceID>(wrapper, ManagedLayout::kWrapperInstanceIDOffset) : 0;
}
} // namespace

// Needs fields sorted by hash. With hashes 10, 20 and 30, a search for 25 lands on 30, and the
// equality test turns that into null. The returned pointer goes stale once fields changes.
const BindableField* BindableFieldTable::Find(uint32_t attribute) const
{
    auto found = std::lower_bound(fields.begin(), fields.end(), attribute,
                                  [](const BindableField& field, uint32_t value) { return field.attribute < value; });
    return found != fields.end() && found->attribute == attribute ? &*found : nullptr;
}

// Runs two passes so that a behaviour with exactly this script wins over an earlier component that
// merely shares its class.
MonoBehaviour* FindBehaviourWithScript(const GameObject& gameObject, InstanceID script)
{
    // ID 0 stands for no script and could otherwise match a behaviour whose script is unset.
    if (script == 0)
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (auto* behaviour = dynamic_object_cast<MonoBehaviour>(gameObject.GetComponentPtrAtIndex(i)))
            if (behaviour->GetScript().GetInstanceID() == script)
                return behaviour;
    // A script a running game names by class (a curve a script added) may be
    // another script object of the same class than the one a stored behaviour
    // references: the class decides then.
    auto* wanted = dynamic_object_cast<MonoScript>(Object::IDToPointer(script));
    ScriptingClassPtr klass = wanted ? wanted->GetClass() : nullptr;
    // Without a class there is nothing to compare; a null here could match behaviours that have no
    // class either.
    if (!klass)
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (auto* behaviour = dynamic_object_cast<MonoBehaviour>(gameObject.GetComponentPtrAtIndex(i)))
            if (behaviour->GetClass() == klass)
                return behaviour;
    return nullptr;
}

// Hashes the active flag's name once, so that game object bindings are told apart by an integer
// compare.
AnimationBindingRegistry::AnimationBindingRegistry() : m_IsActiveHash(ComputeCRC32String("m_IsActive"))
{
    RegisterCustomBinding(ClassID(SkinnedMeshRenderer), kCustomBindingBlendShape, GetBlendShapeAnimationBinding());
    RegisterCustomBinding(ClassID(Renderer), kCustomBindingMaterialReference, GetMaterialReferenceAnimationBinding());
    RegisterCustomBinding(ClassID(Renderer), kCustomBindingMaterialProperty, GetMaterialPropertyAnimationBinding());
    RegisterCustomBinding(ClassID(SpriteRenderer), kCustomBindingSprite, GetSpriteAnimationBinding());
    RegisterCustomBinding(ClassID(MonoBehaviour), kCustomBindingBehaviourEnabled, GetEnabledAnimationBinding());
    GetGlobalCallbacks().animationEvents.Register(&ClearRegistryScriptTables);
}

AnimationBindingRegistry::~AnimationBindingRegistry()
{
    GetGlobalCallbacks().animationEvents.Unregister(&ClearRegistryScriptTables);
}

// The slot depends on the custom type alone, so a later registration of the same type replaces the
// earlier handler. Type 0 is refused because the bind calls read it as "not custom". The registry
// keeps the pointer without owning it.
void AnimationBindingRegistry::RegisterCustomBinding(int classID, int customType, CustomAnimationBinding* binding)
{
    if (customType <= 0 || customType >= kCustomBindingSlotCount)
        return;
    m_Registrations.push_back({classID, customType});
    m_CustomBindings[static_cast<size_t>(customType)] = binding;
}

CustomAnimationBinding* AnimationBindingRegistry::GetCustomBinding(int customType) const
{
    return customType > 0 && customType < kCustomBindingSlotCount ? m_CustomBindings[static_cast<size_t>(customType)]
                                                                   : nullptr;
}

// Finds the target component first and leaves the rest to the handler, whose answer becomes the
// result.
int AnimationBindingRegistry::BindCustom(const GenericBinding& binding, GameObject& gameObject,
                                         GenericBoundValue& bound)
{
    Object* target = nullptr;
    // The class ID is the same for all scripts, so the script reference has to pick the behaviour.
    if (binding.classID == ClassID(MonoBehaviour))
        target = FindBehaviourWithScript(gameObject, binding.script.GetInstanceID());
    else if (IsKnownClass(binding.classID))
        target = gameObject.FindComponentDerivedFrom(binding.classID);
    CustomAnimationBinding* handler = GetCustomBinding(binding.customType);
    if (!target || !handler)
        return kBindingResultNone;
    // Filled in before the call because the handler receives bound and may change it. The custom
    // type as bound type sends the get and set functions to their default branch, so it must not
    // equal a kBound value they test earlier.
    bound.targetValue = 0;
    bound.boundType = binding.customType;
    bound.customBinding = handler;
    bound.targetObject = target;
    const int result = handler->BindValue(*target, binding, bound);
    // The fields set above, and whatever the handler wrote, must not survive a failure.
    if (result == kBindingResultNone)
        bound = GenericBoundValue();
    return result;
}

// Goes from script to behaviour to managed instance, and picks the table by the instance's actual
// class.
int AnimationBindingRegistry::BindScriptField(const GenericBinding& binding, GameObject& gameObject,
                                              GenericBoundValue& bound)
{
    // The script object must be present under this ID, even where comparing IDs alone would find
    // the behaviour.
    if (!dynamic_object_cast<MonoScript>(Object::IDToPointer(binding.script.GetInstanceID())))
        return kBindingResultNone;
    MonoBehaviour* behaviour = FindBehaviourWithScript(gameObject, binding.script.GetInstanceID());
    ScriptingObjectPtr instance = behaviour ? behaviour->GetInstance() : nullptr;
    ScriptingClassPtr klass = instance ? Scripting::GetObjectClass(instance) : nullptr;
    if (!klass)
        return kBindingResultNone;
    const BindableFieldTable* table = nullptr;
    for (const auto& candidate : m_ScriptTables)
        if (candidate->scriptClass == klass)
            table = candidate.get();
    if (!table)
    {
        // Made from the first instance bound; later instances of the class share its field
        // offsets.
        TableSource source{behaviour, instance, klass, Scripting::GetClassInstanceSize(klass)};
        m_ScriptTables.push_back(BuildTable(source, ClassID(MonoBehaviour)));
        // Points at the heap object and not at the vector's slot, so it stays valid when the
        // vector grows.
        table = m_ScriptTables.back().get();
    }
    // The offsets count from the managed instance, while the target object is the native
    // behaviour.
    return BindField(table->Find(binding.attribute), binding, *behaviour, reinterpret_cast<char*>(instance), bound);
}

// Both classID and the component's own class ID must be in table range. If the Renderer table was
// made from a SkinnedMeshRenderer, another SkinnedMeshRenderer reuses it, while a SpriteRenderer
// fails the derived test and gets a table under its own ID.
const BindableFieldTable& AnimationBindingRegistry::ClassTableFor(Object& component, int classID)
{
    std::unique_ptr<BindableFieldTable>& table = m_ClassTables[static_cast<size_t>(classID)];
    if (!table)
        table = BuildTable(TableSource{&component}, classID);
    if (component.IsDerivedFrom(table->builtFromClassID))
        return *table;
    // The offsets of a sibling class's own fields do not hold here: this
    // object's class gets a table of its own.
    const int ownClassID = component.GetClassID();
    std::unique_ptr<BindableFieldTable>& own = m_OwnClassTables[static_cast<size_t>(ownClassID)];
    if (!own)
        own = BuildTable(TableSource{&component}, ownClassID);
    return *own;
}

int AnimationBindingRegistry::BindComponentField(const GenericBinding& binding, GameObject& gameObject,
                                                 GenericBoundValue& bound)
{
    if (!IsKnownClass(binding.classID))
        return kBindingResultNone;
    Component* component = gameObject.FindComponentDerivedFrom(binding.classID);
    // The component's own class may differ from the one asked for, and ClassTableFor may index by
    // it, so it is checked too.
    if (!component || !IsKnownClass(component->GetClassID()))
        return kBindingResultNone;
    const BindableFieldTable& table = ClassTableFor(*component, binding.classID);
    return BindField(table.Find(binding.attribute), binding, *component, reinterpret_cast<char*>(component), bound);
}

// The order of the cases matters: a custom type wins over the class ID, so a custom binding on a
// script reaches its handler and not the field table.
int AnimationBindingRegistry::BindFloatValue(const GenericBinding& binding, Transform& transform,
                                             GenericBoundValue& bound)
{
    bound = GenericBoundValue();
    GameObject* gameObject = transform.GetGameObjectPtr();
    if (!gameObject)
        return kBindingResultNone;
    if (binding.customType != 0)
        return BindCustom(binding, *gameObject, bound);
    if (binding.classID == ClassID(GameObject))
    {
        // The animated root's own game object is never switched by its clips.
        if (binding.attribute != m_IsActiveHash || binding.path == 0)
            return kBindingResultNone;
        // There is no plain byte to write here: the get and set functions call the game object, so
        // that a change goes through SetActive.
        bound.boundType = kBoundGameObjectActive;
        bound.targetObject = gameObject;
        bound.targetValue = reinterpret_cast<uintptr_t>(gameObject);
        return kBindingResultBool;
    }
    // Reports a float but leaves the value unbound, so GetBoundFloatValue gives 0 for it and
    // SetBoundFloatValue does nothing.
    if (binding.classID == kAnimatorClassID)
        return kBindingResultFloat;
    if (binding.classID == ClassID(MonoBehaviour))
        return BindScriptField(binding, *gameObject, bound);
    return BindComponentField(binding, *gameObject, bound);
}

// References bind through custom handlers or script fields. Built-in components end in failure, as
// their tables hold just float and bool fields.
int AnimationBindingRegistry::BindPPtrValue(const GenericBinding& binding, Transform& transform,
                                            GenericBoundValue& bound)
{
    bound = GenericBoundValue();
    GameObject* gameObject = transform.GetGameObjectPtr();
    if (!gameObject)
        return kBindingResultNone;
    if (binding.customType != 0)
        return BindCustom(binding, *gameObject, bound);
    if (binding.classID == ClassID(MonoBehaviour))
        return BindScriptField(binding, *gameObject, bound);
    return kBindingResultNone;
}

// The next script binding builds its table afresh. Values bound earlier hold addresses and not
// table pointers, so this does not change them.
void AnimationBindingRegistry::ClearScriptFieldTables()
{
    m_ScriptTables.clear();
}

// Adds up both arrays, so a sibling class with a table of its own counts separately.
int AnimationBindingRegistry::GetClassFieldTableCount() const
{
    int count = 0;
    for (const auto& table : m_ClassTables)
        count += table ? 1 : 0;
    for (const auto& table : m_OwnClassTables)
        count += table ? 1 : 0;
    return count;
}

AnimationBindingRegistry* GetAnimationBindingRegistry()
{
    return s_Registry;
}

// A repeated call keeps the existing registry and its tables.
void CreateAnimationBindingRegistry()
{
    if (!s_Registry)
        s_Registry = new AnimationBindingRegistry();
}

void DestroyAnimationBindingRegistry()
{
    // The destructor unregisters the callback before the pointer is cleared; deleting null does
    // nothing.
    delete s_Registry;
    s_Registry = nullptr;
}

float GetBoundFloatValue(const GenericBoundValue& bound)
{
    switch (bound.boundType)
    {
    case kBoundNone:
        return 0.0f;
    case kBoundFloat:
        return *bound.Address<float>();
    case kBoundBool:
        return *bound.Address<uint8_t>() != 0 ? 1.0f : 0.0f;
    case kBoundGameObjectActive:
        return static_cast<GameObject*>(bound.targetObject)->IsSelfActive() ? 1.0f : 0.0f;
    default:
        // Reached by custom types and by object references; the latter have no handler and read as
        // 0.
        return bound.customBinding ? bound.customBinding->GetFloatValue(bound) : 0.0f;
    }
}

// The result covers plain float and bool fields. The active flag and custom values give false even
// if the call changed something.
bool SetBoundFloatValue(const GenericBoundValue& bound, float value)
{
    // Blended values need not land on exact zero, so anything within 0.001 of it is off: 0.0005 is
    // off, 0.25 and -1 are on.
    const bool on = value > 0.001f || value < -0.001f;
    switch (bound.boundType)
    {
    case kBoundNone:
        return false;
    case kBoundFloat:
    {
        float& stored = *bound.Address<float>();
        const bool changed = stored != value;
        stored = value;
        return changed;
    }
    case kBoundBool:
    {
        // Written as 0 or 1. A stored 2 reads as true, yet writing "on" reports a change because
        // the byte becomes 1.
        uint8_t& stored = *bound.Address<uint8_t>();
        const bool changed = stored != static_cast<uint8_t>(on);
        stored = static_cast<uint8_t>(on);
        return changed;
    }
    case kBoundGameObjectActive:
        // May deactivate the very object whose animation is blending; Animation::Deactivate allows
        // for that.
        static_cast<GameObject*>(bound.targetObject)->SetActive(on);
        return false;
    default:
        if (bound.customBinding)
            bound.customBinding->SetFloatValue(bound, value);
        return false;
    }
}

int GetBoundPPtrValue(const GenericBoundValue& bound)
{
    if (bound.boundType == kBoundObjectReference)
        return WrapperInstanceID(*bound.Address<ScriptingObjectPtr>());
    if (bound.boundType != kBoundNone && bound.customBinding)
        return bound.customBinding->GetPPtrValue(bound);
    return 0;
}

bool SetBoundPPtrValue(const GenericBoundValue& bound, int instanceID)
{
    if (bound.boundType == kBoundObjectReference)
    {
        // Only an object of the field's class may go into it; anything else is none.
        Object* object = instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
        if (object && !object->IsDerivedFrom(bound.referenceClassID))
            object = nullptr;
        // The field holds the managed wrapper and not the native object; no object means a null
        // reference.
        ScriptingObjectPtr wrapper = object ? Scripting::ScriptingWrapperFor(object) : nullptr;
        void* slot = bound.Address<void>();
        const bool changed = *static_cast<ScriptingObjectPtr*>(slot) != wrapper;
        // A store into managed memory goes through the write barrier, or the garbage collector
        // could miss the new reference.
        mono_gc_wbarrier_generic_store(slot, wrapper);
        return changed;
    }
    if (bound.boundType != kBoundNone && bound.customBinding)
        bound.customBinding->SetPPtrValue(bound, instanceID);
    return false;
}
