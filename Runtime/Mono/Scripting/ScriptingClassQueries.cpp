/*
 * Answers questions about managed classes, fields, methods and attributes for engine code, mostly
 * by forwarding to one Mono call, and maps managed classes to native class IDs. Lookups by name go
 * through the scripting manager, and their GetRequired variants add a log entry on failure.
 * GetClassIDFromScriptingClass joins both worlds: it climbs the managed base classes and tests
 * each name against the native class registry. The liveness functions share a state object that
 * LivenessCalculationBegin returns, the two walks take, and LivenessCalculationEnd finishes.
 */
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"

#include <cstring>

namespace Scripting
{
ScriptingGCHandle NewGCHandle(ScriptingObjectPtr object)
{
    // The 1 asks for a pinned handle, so the object's address stays valid for native code. The
    // object cannot be collected until the handle is passed to FreeGCHandle.
    return object ? mono_gchandle_new(object, 1) : 0;
}

void FreeGCHandle(ScriptingGCHandle handle)
{
    if (handle)
        mono_gchandle_free(handle);
}

ScriptingObjectPtr GetGCHandleTarget(ScriptingGCHandle handle)
{
    return handle ? mono_gchandle_get_target(handle) : nullptr;
}

const char* GetClassName(ScriptingClassPtr klass)
{
    // The text belongs to the runtime's metadata and must not be freed, unlike the name that
    // GetTypeName receives.
    return mono_class_get_name(klass);
}

const char* GetClassNamespace(ScriptingClassPtr klass)
{
    return mono_class_get_namespace(klass);
}

MonoImage* GetClassImage(ScriptingClassPtr klass)
{
    return mono_class_get_image(klass);
}

const char* GetClassImageName(ScriptingClassPtr klass)
{
    return mono_image_get_name(mono_class_get_image(klass));
}

bool IsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    // The final 1 includes interfaces in the test. A null on either side gives false, so the
    // result of a failed class lookup can be passed in directly.
    return klass && base && mono_class_is_subclass_of(klass, base, 1);
}

ScriptingClassPtr GetParentClass(ScriptingClassPtr klass)
{
    // Null for a class without a base, such as System.Object, which is what ends a climb through
    // the bases.
    return mono_class_get_parent(klass);
}

uint32_t GetClassFlags(ScriptingClassPtr klass)
{
    return mono_class_get_flags(klass);
}

int32_t GetClassInstanceSize(ScriptingClassPtr klass)
{
    // Mono counts the object header in this size, for value types as well, so it is larger than
    // the unboxed data.
    return mono_class_instance_size(klass);
}

bool IsValueType(ScriptingClassPtr klass)
{
    return mono_class_is_valuetype(klass);
}

bool IsEnum(ScriptingClassPtr klass)
{
    return mono_class_is_enum(klass);
}

ScriptingTypePtr GetEnumBaseType(ScriptingClassPtr klass)
{
    return mono_class_enum_basetype(klass);
}

bool IsInterface(ScriptingClassPtr klass)
{
    return mono_zarvo_class_is_interface(klass);
}

bool IsAbstract(ScriptingClassPtr klass)
{
    return mono_zarvo_class_is_abstract(klass);
}

bool IsGenericClass(ScriptingClassPtr klass)
{
    return mono_class_is_generic(klass);
}

ScriptingClassPtr GetClassFromName(MonoImage* image, const char* nameSpace, const char* className)
{
    return image ? mono_class_from_name(image, nameSpace, className) : nullptr;
}

ScriptingFieldPtr GetFieldFromName(ScriptingClassPtr klass, const char* name)
{
    return mono_class_get_field_from_name(klass, name);
}

uint32_t GetFieldOffset(ScriptingFieldPtr field)
{
    // Counted from the start of the object, header included, even for fields of a value type. With
    // a header of two pointers on a 64-bit platform the first field is at 16, so unboxed data
    // needs the header size subtracted.
    return mono_field_get_offset(field);
}

const char* GetFieldName(ScriptingFieldPtr field)
{
    return mono_field_get_name(field);
}

ScriptingTypePtr GetFieldType(ScriptingFieldPtr field)
{
    return mono_field_get_type(field);
}

uint32_t GetFieldFlags(ScriptingFieldPtr field)
{
    return mono_field_get_flags(field);
}

ScriptingClassPtr GetFieldParent(ScriptingFieldPtr field)
{
    return mono_field_get_parent(field);
}

ScriptingTypePtr GetClassType(ScriptingClassPtr klass)
{
    return mono_class_get_type(klass);
}

int GetTypeKind(ScriptingTypePtr type)
{
    return mono_type_get_type(type);
}

EngineString GetTypeName(ScriptingTypePtr type)
{
    // mono_type_get_name allocates the text for the caller, hence the g_free below. A null type,
    // or one the runtime cannot name, gives an empty string.
    char* name = type ? mono_type_get_name(type) : nullptr;
    if (!name)
        return EngineString();
    EngineString result(name);
    g_free(name);
    return result;
}

ScriptingClassPtr ClassFromType(ScriptingTypePtr type)
{
    return mono_class_from_mono_type(type);
}

ScriptingClassPtr ClassFromSystemType(ScriptingObjectPtr systemType)
{
    if (!systemType)
        return nullptr;
    // A System.Type keeps the runtime's type handle as its first field.
    MonoType* type = ManagedLayout::FieldAt<MonoType*>(systemType, ManagedLayout::kFirstFieldOffset);
    return type ? mono_class_from_mono_type(type) : nullptr;
}

ScriptingObjectPtr GetTypeObjectOfClass(ScriptingClassPtr klass)
{
    return GetTypeObject(klass);
}

ScriptingClassPtr GetObjectClass(ScriptingObjectPtr object)
{
    return mono_object_get_class(object);
}

ScriptingObjectPtr InstantiateObject(ScriptingClassPtr klass)
{
    // The fields hold zeros until a constructor runs. RunDefaultConstructor can follow directly,
    // as it accepts the null returned here for a null class.
    return klass ? mono_object_new(mono_domain_get(), klass) : nullptr;
}

const char* GetMethodName(MonoMethod* method)
{
    return mono_method_get_name(method);
}

int GetMethodParameterCount(MonoMethod* method)
{
    MonoMethodSignature* signature = mono_method_signature(method);
    // -1 keeps an unreadable signature apart from a method that takes no parameters, which gives
    // 0.
    return signature ? static_cast<int>(mono_signature_get_param_count(signature)) : -1;
}

ScriptingTypePtr GetMethodReturnType(MonoMethod* method)
{
    MonoMethodSignature* signature = mono_method_signature(method);
    return signature ? mono_signature_get_return_type(signature) : nullptr;
}

ScriptingTypePtr GetMethodParameterType(MonoMethod* method, int index)
{
    MonoMethodSignature* signature = mono_method_signature(method);
    if (!signature || index < 0)
        return nullptr;
    // Parameters can only be reached in order, so index 2 takes three steps of the iterator. The
    // runtime returns null after the last one, which ends the loop early for an index that is too
    // large.
    void* iterator = nullptr;
    MonoType* type = nullptr;
    for (int i = 0; i <= index; ++i)
        if (!(type = mono_signature_get_params(signature, &iterator)))
            return nullptr;
    return type;
}

ScriptingClassPtr GetMethodClass(MonoMethod* method)
{
    return mono_method_get_class(method);
}

namespace
{
// Takes over the attribute info and frees it, so callers pass the fresh result of a
// mono_custom_attrs_from call and must not use it afterwards. Null info means that there are no
// attributes to search.
bool HasAttribute(MonoCustomAttrInfo* attributes, ScriptingClassPtr attributeClass)
{
    if (!attributes)
        return false;
    // The answer is taken before the info is freed, because the query reads from it.
    const bool has = mono_custom_attrs_has_attr(attributes, attributeClass);
    mono_custom_attrs_free(attributes);
    return has;
}
} // namespace

bool ClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass)
{
    // attributeClass is tested first, so that nothing is fetched, and nothing needs freeing, when
    // the attribute's class could not be found.
    return attributeClass && HasAttribute(mono_custom_attrs_from_class(klass), attributeClass);
}

bool MethodHasAttribute(MonoMethod* method, ScriptingClassPtr attributeClass)
{
    return attributeClass && HasAttribute(mono_custom_attrs_from_method(method), attributeClass);
}

bool FieldHasAttribute(ScriptingClassPtr klass, ScriptingFieldPtr field, ScriptingClassPtr attributeClass)
{
    // The runtime finds a field's attributes through its class, so klass should be the class that
    // declares the field.
    return attributeClass && HasAttribute(mono_custom_attrs_from_field(klass, field), attributeClass);
}

MonoDomain* GetCurrentDomain()
{
    return mono_domain_get();
}

MonoImage* GetCoreLibrary()
{
    return mono_get_corlib();
}

MonoLivenessState* LivenessCalculationBegin(ScriptingClassPtr filter, uint32_t maxCount,
                                            MonoLivenessReportCallback callback, void* userData)
{
    return mono_zarvo_liveness_calculation_begin(filter, maxCount, callback, userData);
}

void LivenessCalculationEnd(MonoLivenessState* state)
{
    mono_zarvo_liveness_calculation_end(state);
}

void LivenessCalculationFromRoot(ScriptingObjectPtr root, MonoLivenessState* state)
{
    mono_zarvo_liveness_calculation_from_root(root, state);
}

void LivenessCalculationFromStatics(MonoLivenessState* state)
{
    mono_zarvo_liveness_calculation_from_statics(state);
}

ScriptingClassPtr GetScriptingClass(const char* assemblyName, const char* nameSpace, const char* className)
{
    MonoManager* manager = GetScriptingManager();
    // GetMonoClass takes the class name first and the assembly last, the reverse of this function.
    // All three are plain strings, so a swapped pair would still compile and merely find nothing.
    return manager ? manager->GetMonoClass(className, nameSpace, assemblyName) : nullptr;
}

ScriptingClassPtr GetRequiredScriptingClass(const char* className, const char* assemblyName, const char* nameSpace)
{
    // The parameter order differs here too: this function takes class, assembly, namespace, while
    // GetScriptingClass takes assembly, namespace, class.
    ScriptingClassPtr klass = GetScriptingClass(assemblyName, nameSpace, className);
    if (!klass)
        ErrorString(Format("Unable to find type [%s]%s.%s", assemblyName, nameSpace, className));
    return klass;
}

ScriptingMethodPtr GetRequiredMethod(const char* methodName, const char* className, const char* nameSpace,
                                     const char* assemblyName)
{
    // The names are reordered again, from the smallest unit first to assembly, namespace, class,
    // method.
    ScriptingMethodPtr method = FindMethodByClassName(assemblyName, nameSpace, className, methodName);
    if (!method)
        ErrorString(Format("Unable to find method %s in [%s]%s.%s", methodName, assemblyName, nameSpace, className));
    return method;
}

// Climbs from klass towards its bases until a name is registered natively and both sides agree on
// being a script. A class Enemy derived from MonoBehaviour, with no native class called Enemy,
// fails at its own name, moves to its parent and returns the ID of MonoBehaviour.
int GetClassIDFromScriptingClass(ScriptingClassPtr klass)
{
    const CommonScriptingClasses& common = GetCommonClasses();
    for (; klass; klass = mono_class_get_parent(klass))
    {
        // Tested at every step, not just the first: once the climb passes the engine's base object
        // class, it stops here instead of comparing names of classes above it. It also gives -1
        // when common.object is null.
        if (!IsSubclassOf(klass, common.object))
            return -1;
        const char* name = mono_class_get_name(klass);
        // Script objects of both kinds are MonoBehaviour objects natively.
        if (strcmp(name, "ScriptableObject") == 0 && strcmp(mono_class_get_namespace(klass), "ZarvoEngine") == 0)
            name = "MonoBehaviour";
        // The registry is searched by bare name, without the namespace, so a hit may be a
        // coincidence and needs the comparison below.
        const int classID = ClassRegistry::FindClassID(name);
        if (classID == -1)
            continue;
        // A game class named like an engine class does not make it that class.
        const bool managedIsScript =
            IsSubclassOf(klass, common.monoBehaviour) || IsSubclassOf(klass, common.scriptableObject);
        const bool nativeIsScript = ClassRegistry::IsDerivedFrom(classID, ClassID(MonoBehaviour));
        // Suppose Camera is a registered native class that is no script, and a game declares its
        // own Camera derived from MonoBehaviour. The managed side is then a script and the native
        // side is not, so the hit is dropped and the climb goes on to MonoBehaviour, where both
        // agree. A ScriptableObject agrees as well, because its name was replaced above.
        if (managedIsScript == nativeIsScript)
            return classID;
    }
    // A null klass skips the loop and ends here.
    return -1;
}

EngineString FormatUnsupportedEnumTypeMessage(ScriptingFieldPtr field)
{
    ScriptingClassPtr enumClass = mono_class_from_mono_type(mono_field_get_type(field));
    // The first name is the enum's underlying type, such as System.Int64, not the enum itself; it
    // stays empty when no class was found. The temporary string from GetTypeName lives until the
    // whole expression ends, so its c_str() is valid throughout the Format call.
    return Format("Unsupported enum type '%s' used for field '%s' in class '%s'",
                  GetTypeName(enumClass ? mono_class_enum_basetype(enumClass) : nullptr).c_str(),
                  mono_field_get_name(field), mono_class_get_name(mono_field_get_parent(field)));
}
} // namespace Scripting
