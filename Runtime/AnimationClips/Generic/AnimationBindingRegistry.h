#pragma once
// Resolves bindings that name their value by hashes (GenericBinding) against
// the game object a transform path led to: a game object's active flag,
// animator parameters, float and bool fields of built-in components and of
// scripts, object-reference fields of scripts, and the custom values that
// classes register handlers for.
//
//   GenericBoundValue value;
//   const int kind = GetAnimationBindingRegistry()->BindFloatValue(binding, transform, value);
//   if (kind != kBindingResultNone)
//       SetBoundFloatValue(value, 1.0f);
//
// Field tables are built once per class and once per script class (from the
// first object bound) and searched by hash; nothing is logged, every failure
// is -1 with an unbound value. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class GameObject;
class MonoBehaviour;
class Object;
class Transform;

// One bindable field: its dotted-name hash, where it lies, what it is.
struct BindableField
{
    uint32_t attribute = 0;
    int32_t offset = 0;
    int32_t boundType = kBoundNone;
    int32_t referenceClassID = 0;  // object-reference fields: the referenced engine class
};

// The bindable fields of one class (scripts: of one managed class), by hash.
struct BindableFieldTable
{
    ScriptingClassPtr scriptClass = nullptr;
    int classID = 0;
    // The class of the object the table was made from: its offsets hold for
    // that class and the classes derived from it.
    int builtFromClassID = 0;
    dynamic_array<BindableField> fields;

    const BindableField* Find(uint32_t attribute) const;
};

class AnimationBindingRegistry
{
public:
    // Class IDs the per-class tables cover (0 to 235).
    static constexpr int kClassTableSize = 236;

    AnimationBindingRegistry();
    ~AnimationBindingRegistry();
    AnimationBindingRegistry(const AnimationBindingRegistry&) = delete;
    AnimationBindingRegistry& operator=(const AnimationBindingRegistry&) = delete;

    void RegisterCustomBinding(int classID, int customType, CustomAnimationBinding* binding);
    CustomAnimationBinding* GetCustomBinding(int customType) const;

    // kBindingResultFloat or kBindingResultBool, or -1.
    int BindFloatValue(const GenericBinding& binding, Transform& transform, GenericBoundValue& bound);
    // The referenced object's class ID, or -1.
    int BindPPtrValue(const GenericBinding& binding, Transform& transform, GenericBoundValue& bound);

    // Drops the script classes' tables (their classes may go with a reload).
    void ClearScriptFieldTables();
    int GetClassFieldTableCount() const;
    int GetScriptFieldTableCount() const { return static_cast<int>(m_ScriptTables.size()); }

private:
    int BindCustom(const GenericBinding& binding, GameObject& gameObject, GenericBoundValue& bound);
    int BindScriptField(const GenericBinding& binding, GameObject& gameObject, GenericBoundValue& bound);
    int BindComponentField(const GenericBinding& binding, GameObject& gameObject, GenericBoundValue& bound);
    const BindableFieldTable& ClassTableFor(Object& component, int classID);

    struct Registration
    {
        int classID;
        int customType;
    };
    std::vector<Registration> m_Registrations;
    std::array<CustomAnimationBinding*, kCustomBindingSlotCount> m_CustomBindings{};
    std::array<std::unique_ptr<BindableFieldTable>, kClassTableSize> m_ClassTables;
    // Tables of objects whose class derives from the table's class but not from
    // the class its table was made from (siblings): each from its own class.
    std::array<std::unique_ptr<BindableFieldTable>, kClassTableSize> m_OwnClassTables;
    std::vector<std::unique_ptr<BindableFieldTable>> m_ScriptTables;
    uint32_t m_IsActiveHash = 0;
};

// Created and dropped with the animation module; null outside it.
AnimationBindingRegistry* GetAnimationBindingRegistry();
void CreateAnimationBindingRegistry();
void DestroyAnimationBindingRegistry();

// The behaviour of the game object that runs the script; null when none does.
MonoBehaviour* FindBehaviourWithScript(const GameObject& gameObject, InstanceID script);

float GetBoundFloatValue(const GenericBoundValue& bound);
// True when the stored value changed (plain fields only).
bool SetBoundFloatValue(const GenericBoundValue& bound, float value);
// The instance ID of the referenced object; 0 for none.
int GetBoundPPtrValue(const GenericBoundValue& bound);
// True when the stored reference changed (script fields only).
bool SetBoundPPtrValue(const GenericBoundValue& bound, int instanceID);
