/*
 * Exposes Transform to scripts: pose, hierarchy, space conversions and turning. A call arrives
 * with the script object, Self turns it into the native Transform or raises, and the work is then
 * forwarded to that Transform. Results that are objects go back through ScriptingWrapperFor.
 * Little logic lives here beyond argument checks, the string copy in Find and the fallback in
 * LookAt. Two parallel tables pair script names with these functions by position, and
 * RegisterTransformBindings passes them on.
 */
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cmath>

// Every call resolves its self first: raising leaves the frame without
// unwinding, so nothing with a destructor may be alive at that point.
namespace
{
// The shared entry check. Callers use the result without a null test, because a self that cannot
// be resolved raises and control does not come back to them.
Transform* Self(ScriptingObjectPtr self)
{
    return Scripting::GetEngineObjectOrRaise<Transform>(self);
}

// ---- Pose.

void Transform_INTERNAL_get_position(ScriptingObjectPtr self, Vector3f* value)
{
    *value = Self(self)->GetPosition();
}

// Accessors for vectors, quaternions and matrices take a pointer to the caller's storage: setters
// read through it and getters write through it. As self is resolved before a getter assigns, a
// call that raises leaves the caller's value untouched.
void Transform_INTERNAL_set_position(ScriptingObjectPtr self, const Vector3f* value)
{
    Self(self)->SetPosition(*value);
}

void Transform_INTERNAL_get_localPosition(ScriptingObjectPtr self, Vector3f* value)
{
    *value = Self(self)->GetLocalPosition();
}

void Transform_INTERNAL_set_localPosition(ScriptingObjectPtr self, const Vector3f* value)
{
    Self(self)->SetLocalPosition(*value);
}

void Transform_INTERNAL_get_localEulerAngles(ScriptingObjectPtr self, Vector3f* value)
{
    *value = Self(self)->GetLocalEulerAngles();
}

void Transform_INTERNAL_set_localEulerAngles(ScriptingObjectPtr self, const Vector3f* value)
{
    Self(self)->SetLocalEulerAngles(*value);
}

void Transform_INTERNAL_get_rotation(ScriptingObjectPtr self, Quaternionf* value)
{
    *value = Self(self)->GetRotation();
}

void Transform_INTERNAL_set_rotation(ScriptingObjectPtr self, const Quaternionf* value)
{
    Self(self)->SetRotation(*value);
}

void Transform_INTERNAL_get_localRotation(ScriptingObjectPtr self, Quaternionf* value)
{
    *value = Self(self)->GetLocalRotation();
}

void Transform_INTERNAL_set_localRotation(ScriptingObjectPtr self, const Quaternionf* value)
{
    Self(self)->SetLocalRotation(*value);
}

void Transform_INTERNAL_get_localScale(ScriptingObjectPtr self, Vector3f* value)
{
    *value = Self(self)->GetLocalScale();
}

void Transform_INTERNAL_set_localScale(ScriptingObjectPtr self, const Vector3f* value)
{
    Self(self)->SetLocalScale(*value);
}

// Read-only for scripts: the name table has no setter for this property, nor for the two matrices
// below.
void Transform_INTERNAL_get_lossyScale(ScriptingObjectPtr self, Vector3f* value)
{
    *value = Self(self)->GetLossyScale();
}

void Transform_INTERNAL_get_worldToLocalMatrix(ScriptingObjectPtr self, Matrix4x4f* value)
{
    *value = Self(self)->GetWorldToLocalMatrix();
}

void Transform_INTERNAL_get_localToWorldMatrix(ScriptingObjectPtr self, Matrix4x4f* value)
{
    // This getter fills the caller's matrix in place, while its world-to-local counterpart returns
    // a matrix that is then assigned.
    Self(self)->GetLocalToWorldMatrix(*value);
}

// ---- Hierarchy.

ScriptingObjectPtr Transform_get_parentInternal(ScriptingObjectPtr self)
{
    return Scripting::ScriptingWrapperFor(Self(self)->GetParent());
}

void Transform_set_parentInternal(ScriptingObjectPtr self, ScriptingObjectPtr parent)
{
    // Self is resolved in its own statement, so a bad self raises before the parent is looked at.
    Transform* transform = Self(self);
    // The parent goes through the lookup that does not raise, so one that resolves to null is
    // handed on to SetParent instead of ending the call. The mode is fixed, which makes this the
    // same as Transform_SetParent with worldPositionStays set.
    transform->SetParent(Scripting::GetEngineObject<Transform>(parent), Transform::kWorldPositionStays);
}

void Transform_SetParent(ScriptingObjectPtr self, ScriptingObjectPtr parent, ScriptingBool worldPositionStays)
{
    Transform* transform = Self(self);
    // Any nonzero worldPositionStays selects kWorldPositionStays and zero selects
    // kLocalPositionStays. As in the property setter, a parent that resolves to null is passed on.
    transform->SetParent(Scripting::GetEngineObject<Transform>(parent),
                         worldPositionStays ? Transform::kWorldPositionStays : Transform::kLocalPositionStays);
}

ScriptingObjectPtr Transform_get_root(ScriptingObjectPtr self)
{
    return Scripting::ScriptingWrapperFor(Self(self)->GetRoot());
}

void Transform_DetachChildren(ScriptingObjectPtr self)
{
    Self(self)->DetachChildren();
}

void Transform_SetAsFirstSibling(ScriptingObjectPtr self)
{
    Self(self)->SetAsFirstSibling();
}

void Transform_SetAsLastSibling(ScriptingObjectPtr self)
{
    Self(self)->SetAsLastSibling();
}

void Transform_SetSiblingIndex(ScriptingObjectPtr self, int index)
{
    Self(self)->SetSiblingIndex(index);
}

int Transform_GetSiblingIndex(ScriptingObjectPtr self)
{
    return Self(self)->GetSiblingIndex();
}

ScriptingObjectPtr Transform_Find(ScriptingObjectPtr self, ScriptingStringArg name)
{
    // Must come before the string copy: if self raised after it, the frame would be left without
    // reaching FreeUTF8Copy and the copy would leak.
    Transform* transform = Self(self);
    char* path = Scripting::StringToUTF8Copy(name.string);
    Transform* found = transform->FindChildByPath(path);
    // The copy belongs to this function and is needed only for the search. It is freed before the
    // wrapper is requested, so no allocation is held during that call.
    Scripting::FreeUTF8Copy(path);
    return Scripting::ScriptingWrapperFor(found);
}

ScriptingBool Transform_IsChildOf(ScriptingObjectPtr self, ScriptingObjectPtr parent)
{
    Transform* transform = Self(self);
    // The lookup that does not raise is used here so that the failure can be reported below
    // against the parent argument and not against self.
    Transform* ancestor = Scripting::GetEngineObject<Transform>(parent);
    // An ancestor that resolves to null is an error for the script, not a false answer. Raising
    // leaves the function, so the test below sees two valid transforms.
    if (ancestor == nullptr)
        Scripting::RaiseNullExceptionObject(parent);
    return IsChildOrSameTransform(transform, ancestor);
}

ScriptingObjectPtr Transform_GetChild(ScriptingObjectPtr self, int index)
{
    Transform* transform = Self(self);
    // Valid indices run from 0 to the child count minus 1. With three children, 0 to 2 pass while
    // -1 and 3 raise; without children every index raises. The check keeps GetChild from being
    // called with an index outside the list.
    if (index < 0 || index >= transform->GetChildrenCount())
        Scripting::RaiseZarvoException("Transform child out of bounds");
    return Scripting::ScriptingWrapperFor(transform->GetChild(index));
}

int Transform_get_childCount(ScriptingObjectPtr self)
{
    return Self(self)->GetChildrenCount();
}

ScriptingBool Transform_get_hasChanged(ScriptingObjectPtr self)
{
    return Self(self)->GetHasChanged();
}

void Transform_set_hasChanged(ScriptingObjectPtr self, ScriptingBool changed)
{
    // The comparison reduces the script's boolean to a plain true or false, so any nonzero value
    // counts as set.
    Self(self)->SetHasChanged(changed != 0);
}

// ---- Conversions between local and world space.

Vector3f Transform_INTERNAL_CALL_TransformDirection(ScriptingObjectPtr self, const Vector3f* value)
{
    // The conversions return their vector by value, unlike the property getters, which write
    // through a pointer. The function table is untyped, so changing one form into the other would
    // still compile while no longer matching its caller.
    return Self(self)->TransformDirection(*value);
}

Vector3f Transform_INTERNAL_CALL_InverseTransformDirection(ScriptingObjectPtr self, const Vector3f* value)
{
    return Self(self)->InverseTransformDirection(*value);
}

Vector3f Transform_INTERNAL_CALL_TransformVector(ScriptingObjectPtr self, const Vector3f* value)
{
    return Self(self)->TransformVector(*value);
}

Vector3f Transform_INTERNAL_CALL_InverseTransformVector(ScriptingObjectPtr self, const Vector3f* value)
{
    return Self(self)->InverseTransformVector(*value);
}

Vector3f Transform_INTERNAL_CALL_TransformPoint(ScriptingObjectPtr self, const Vector3f* value)
{
    return Self(self)->TransformPoint(*value);
}

Vector3f Transform_INTERNAL_CALL_InverseTransformPoint(ScriptingObjectPtr self, const Vector3f* value)
{
    return Self(self)->InverseTransformPoint(*value);
}

// ---- Turning.

void Transform_INTERNAL_CALL_LookAt(ScriptingObjectPtr self, const Vector3f* target, const Vector3f* up)
{
    // Faces +z along the line to the target. The look rotation built from forward and up is tried
    // first; if the two give none, the code below turns +z straight onto the target and ignores
    // up.
    Transform* transform = Self(self);
    const Vector3f forward = *target - transform->GetPosition();
    // Starts as identity and is applied only after one of the two conversions below has filled it.
    Quaternionf rotation(0.0f, 0.0f, 0.0f, 1.0f);
    if (LookRotationToQuaternion(forward, *up, rotation))
    {
        transform->SetRotation(rotation);
        return;
    }
    // No usable up: turn the shortest way from +z onto the target instead, so a
    // target straight above or below is still faced. At the target itself
    // there is no direction and the rotation stays.
    const float length = Magnitude(forward);
    // Written as a negated comparison so that a NaN length also returns: NaN >= 0.00001 is false,
    // and the negation makes it true. Together with the lower limit this keeps the division below
    // away from zero and NaN lengths.
    if (!(length >= 0.00001f))
        return;
    Matrix3x3f turn;
    // Both directions are passed with unit length. From the origin, a target at (0, 5, 0) gives
    // length 5 and direction (0, 1, 0), so the turn carries +z onto +y. The matrix is only a step
    // on the way to the quaternion that SetRotation takes.
    turn.SetFromToRotation(Vector3f(0.0f, 0.0f, 1.0f), forward / length);
    MatrixToQuaternion(turn, rotation);
    transform->SetRotation(rotation);
}

// Angle in radians.
void Transform_INTERNAL_CALL_RotateAround(ScriptingObjectPtr self, const Vector3f* axis, float angle)
{
    // Axis and angle are passed on unconverted, so a quarter turn has to arrive as about 1.5708
    // and not as 90.
    Self(self)->RotateAround(*axis, angle);
}

void Transform_INTERNAL_CALL_RotateAroundLocal(ScriptingObjectPtr self, const Vector3f* axis, float angle)
{
    Self(self)->RotateAroundLocal(*axis, angle);
}

// Order matters, not grouping: each name belongs to the function at the same index in
// s_TransformFunctions. The nullptr at the end has no counterpart there.
const char* const s_TransformNames[] = {
    "ZarvoEngine.Transform::INTERNAL_get_position",
    "ZarvoEngine.Transform::INTERNAL_set_position",
    "ZarvoEngine.Transform::INTERNAL_get_localPosition",
    "ZarvoEngine.Transform::INTERNAL_set_localPosition",
    "ZarvoEngine.Transform::INTERNAL_get_localEulerAngles",
    "ZarvoEngine.Transform::INTERNAL_set_localEulerAngles",
    "ZarvoEngine.Transform::INTERNAL_get_rotation",
    "ZarvoEngine.Transform::INTERNAL_set_rotation",
    "ZarvoEngine.Transform::INTERNAL_get_localRotation",
    "ZarvoEngine.Transform::INTERNAL_set_localRotation",
    "ZarvoEngine.Transform::INTERNAL_get_localScale",
    "ZarvoEngine.Transform::INTERNAL_set_localScale",
    "ZarvoEngine.Transform::get_parentInternal",
    "ZarvoEngine.Transform::set_parentInternal",
    "ZarvoEngine.Transform::SetParent",
    "ZarvoEngine.Transform::INTERNAL_get_worldToLocalMatrix",
    "ZarvoEngine.Transform::INTERNAL_get_localToWorldMatrix",
    "ZarvoEngine.Transform::INTERNAL_CALL_LookAt",
    "ZarvoEngine.Transform::INTERNAL_CALL_TransformDirection",
    "ZarvoEngine.Transform::INTERNAL_CALL_InverseTransformDirection",
    "ZarvoEngine.Transform::INTERNAL_CALL_TransformVector",
    "ZarvoEngine.Transform::INTERNAL_CALL_InverseTransformVector",
    "ZarvoEngine.Transform::INTERNAL_CALL_TransformPoint",
    "ZarvoEngine.Transform::INTERNAL_CALL_InverseTransformPoint",
    "ZarvoEngine.Transform::get_root",
    "ZarvoEngine.Transform::DetachChildren",
    "ZarvoEngine.Transform::SetAsFirstSibling",
    "ZarvoEngine.Transform::SetAsLastSibling",
    "ZarvoEngine.Transform::SetSiblingIndex",
    "ZarvoEngine.Transform::GetSiblingIndex",
    "ZarvoEngine.Transform::Find",
    "ZarvoEngine.Transform::INTERNAL_get_lossyScale",
    "ZarvoEngine.Transform::IsChildOf",
    "ZarvoEngine.Transform::get_hasChanged",
    "ZarvoEngine.Transform::set_hasChanged",
    "ZarvoEngine.Transform::INTERNAL_CALL_RotateAroundInternal",
    "ZarvoEngine.Transform::INTERNAL_CALL_RotateAround",
    "ZarvoEngine.Transform::INTERNAL_CALL_RotateAroundLocal",
    "ZarvoEngine.Transform::GetChild",
    "ZarvoEngine.Transform::get_childCount",
    "ZarvoEngine.Transform::GetChildCount",
    nullptr,
};

// Two functions appear twice on purpose of the name list: RotateAroundInternal and RotateAround
// share one, as do get_childCount and GetChildCount. Removing a repeated entry as a duplicate
// would shift every later function onto the wrong name.
const void* const s_TransformFunctions[] = {
    NativeFunction(Transform_INTERNAL_get_position),
    NativeFunction(Transform_INTERNAL_set_position),
    NativeFunction(Transform_INTERNAL_get_localPosition),
    NativeFunction(Transform_INTERNAL_set_localPosition),
    NativeFunction(Transform_INTERNAL_get_localEulerAngles),
    NativeFunction(Transform_INTERNAL_set_localEulerAngles),
    NativeFunction(Transform_INTERNAL_get_rotation),
    NativeFunction(Transform_INTERNAL_set_rotation),
    NativeFunction(Transform_INTERNAL_get_localRotation),
    NativeFunction(Transform_INTERNAL_set_localRotation),
    NativeFunction(Transform_INTERNAL_get_localScale),
    NativeFunction(Transform_INTERNAL_set_localScale),
    NativeFunction(Transform_get_parentInternal),
    NativeFunction(Transform_set_parentInternal),
    NativeFunction(Transform_SetParent),
    NativeFunction(Transform_INTERNAL_get_worldToLocalMatrix),
    NativeFunction(Transform_INTERNAL_get_localToWorldMatrix),
    NativeFunction(Transform_INTERNAL_CALL_LookAt),
    NativeFunction(Transform_INTERNAL_CALL_TransformDirection),
    NativeFunction(Transform_INTERNAL_CALL_InverseTransformDirection),
    NativeFunction(Transform_INTERNAL_CALL_TransformVector),
    NativeFunction(Transform_INTERNAL_CALL_InverseTransformVector),
    NativeFunction(Transform_INTERNAL_CALL_TransformPoint),
    NativeFunction(Transform_INTERNAL_CALL_InverseTransformPoint),
    NativeFunction(Transform_get_root),
    NativeFunction(Transform_DetachChildren),
    NativeFunction(Transform_SetAsFirstSibling),
    NativeFunction(Transform_SetAsLastSibling),
    NativeFunction(Transform_SetSiblingIndex),
    NativeFunction(Transform_GetSiblingIndex),
    NativeFunction(Transform_Find),
    NativeFunction(Transform_INTERNAL_get_lossyScale),
    NativeFunction(Transform_IsChildOf),
    NativeFunction(Transform_get_hasChanged),
    NativeFunction(Transform_set_hasChanged),
    NativeFunction(Transform_INTERNAL_CALL_RotateAround),
    NativeFunction(Transform_INTERNAL_CALL_RotateAround),
    NativeFunction(Transform_INTERNAL_CALL_RotateAroundLocal),
    NativeFunction(Transform_GetChild),
    NativeFunction(Transform_get_childCount),
    NativeFunction(Transform_get_childCount),
};

// Here 41 names plus the nullptr stand against 41 functions plus 1. Only the lengths are compared,
// so the pairing itself must be kept by hand.
static_assert(sizeof(s_TransformNames) / sizeof(s_TransformNames[0]) ==
              sizeof(s_TransformFunctions) / sizeof(s_TransformFunctions[0]) + 1);
} // namespace

void RegisterTransformBindings()
{
    RegisterInternalCallTable(s_TransformNames, s_TransformFunctions);
}
