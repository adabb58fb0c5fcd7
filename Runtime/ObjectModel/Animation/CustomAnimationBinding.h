#pragma once
// How animation names and drives a value by hashes: a GenericBinding names it
// (the CRC-32 of the transform path and of the attribute), a GenericBoundValue
// is the value once resolved against a game object, and a
// CustomAnimationBinding is the handler a class registers with the animation
// system for values that are no plain field (blend-shape weights, material
// values, a behaviour's enabled flag).
//
//   GenericBoundValue value;
//   if (registry.BindFloatValue(binding, transform, value) != -1)
//       SetBoundFloatValue(value, 0.5f);
//
// The types live this low so that the classes owning custom values can
// implement their handlers; the registry that resolves bindings is the
// animation system's (Runtime/AnimationClips/Generic).

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>

class Object;
class CustomAnimationBinding;

// One animated value of a generic or humanoid clip: for class 4 (Transform)
// attribute 1, 2, 3 is position, rotation, scale; otherwise the property's hash.
struct GenericBinding
{
    uint32_t path = 0;
    uint32_t attribute = 0;
    PPtr<Object> script;
    uint16_t classID = 0;
    uint8_t customType = 0;
    uint8_t isPPtrCurve = 0;

    static const char* GetTypeString() { return "GenericBinding"; }
    static constexpr size_t MinimumStreamedSize() { return 20; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(path, "path");
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(script, "script");
        transfer.Transfer(classID, "classID");
        transfer.Transfer(customType, "customType");
        transfer.Transfer(isPPtrCurve, "isPPtrCurve");
    }
};

// What a resolved value is: the kinds below, or a custom binding type.
enum GenericBoundType
{
    kBoundNone = 0,
    kBoundFloat = 5,
    kBoundBool = 6,
    kBoundGameObjectActive = 7,
    kBoundObjectReference = 9,
};

// The custom binding types (slots of the registry's table).
enum CustomBindingType
{
    kCustomBindingBlendShape = 20,
    kCustomBindingMaterialReference = 21,
    kCustomBindingMaterialProperty = 22,
    kCustomBindingSprite = 23,
    kCustomBindingBehaviourEnabled = 24,
    kCustomBindingSlotCount = 25,
};

// Results of binding: the value's kind (an object-reference curve answers the
// class ID of the referenced type instead).
constexpr int kBindingResultBool = 100001;
constexpr int kBindingResultFloat = 100002;
constexpr int kBindingResultNone = -1;

// One bound value. For plain fields targetValue is the field's address; a
// custom handler keeps there whatever it needs (a channel index, a slot). An
// unbound value has targetValue and boundType zero.
struct GenericBoundValue
{
    uintptr_t targetValue = 0;
    int boundType = kBoundNone;
    CustomAnimationBinding* customBinding = nullptr;
    Object* targetObject = nullptr;
    // Object-reference fields: the engine class the field holds, so that no
    // object of another class is ever stored into it.
    int referenceClassID = 0;

    template <class T>
    T* Address() const
    {
        return reinterpret_cast<T*>(targetValue);
    }
};

// A class's handler for values that are not plain fields. The player uses the
// value accessors and BindValue; the three name conversions serve authoring.
class CustomAnimationBinding
{
public:
    virtual ~CustomAnimationBinding() = default;
    virtual float GetFloatValue(const GenericBoundValue& bound) = 0;
    virtual void SetFloatValue(const GenericBoundValue& bound, float value) = 0;
    virtual void SetPPtrValue(const GenericBoundValue& bound, int instanceID) = 0;
    virtual int GetPPtrValue(const GenericBoundValue& bound) = 0;
    // The attribute text as the binding's attribute (and custom type); false when it names nothing.
    virtual bool GenerateGenericBinding(const EngineString& attribute, bool isPPtrCurve, GenericBinding& out) = 0;
    // Called with bound pre-filled (type, handler, target); a binding result.
    virtual int BindValue(Object& target, const GenericBinding& binding, GenericBoundValue& bound) = 0;
    virtual EngineString PropertyPathToAttribute(Object& target, const EngineString& path) = 0;
    virtual EngineString AttributeToPropertyPath(const GenericBinding& binding) = 0;
};
