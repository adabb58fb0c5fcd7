/*
 * Wraps the Mono embedding calls that engine code uses to run managed methods, convert strings,
 * make and address arrays, and read type information. Invocations and constructor runs pass
 * through RuntimeInvokeChecked, which asks IsCurrentThreadAttached before it enters managed code.
 * String creation ends in NonNullString, while string, array and boxed value reads go straight to
 * fixed offsets from ManagedLayout. Those offsets must match the object layout of the runtime in
 * use, because the reads have no check of their own.
 */
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Threads/ScriptCallScope.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"

#include <cstring>

namespace
{
// Strings up to this many units are converted in a local buffer.
constexpr int32_t kLocalStringConversionLimit = 256;

ScriptingStringPtr EmptyString()
{
    return mono_string_new_len(mono_domain_get(), "", 0);
}

ScriptingStringPtr NonNullString(ScriptingStringPtr string)
{
    return string ? string : EmptyString();
}
} // namespace

bool IsAsciiUTF16(const char16_t* units, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (units[i] > 127)
            return false;
    return true;
}

bool CopyAsciiUTF16(char* destination, const char16_t* units, size_t count)
{
    // On false, the units before the rejected one are already in destination. No terminating zero
    // is written, so the caller must carry the length itself.
    for (size_t i = 0; i < count; ++i)
    {
        if (units[i] > 127)
            return false;
        destination[i] = static_cast<char>(units[i]);
    }
    return true;
}

namespace Scripting
{
bool IsCurrentThreadAttached()
{
    // The runtime's own answer takes its thread lock and a table lookup, and
    // every call into managed code asks. A thread keeps its domain while it is
    // attached and loses it when detached, so a positive answer holds as long
    // as the domain is the one it was given for.
    static thread_local MonoDomain* t_AttachedDomain = nullptr;
    // The current domain is kept per thread, so this is null on a thread that has none.
    MonoDomain* domain = mono_domain_get();
    if (!domain)
        return false;
    if (domain == t_AttachedDomain)
        return true;
    // A negative answer is not remembered, so a thread that is attached later is recognised at its
    // next call.
    if (!mono_thread_current())
        return false;
    t_AttachedDomain = domain;
    return true;
}

ScriptingObjectPtr RuntimeInvokeChecked(MonoMethod* method, ScriptingObjectPtr target, void** arguments,
                                        ScriptingObjectPtr* exception)
{
    if (!IsCurrentThreadAttached())
    {
        ErrorString("Thread is not attached to scripting runtime");
        return nullptr;
    }
    // Constructed only after the thread check has passed, and alive until either return below, so
    // its scope covers the whole invocation and, without a slot, the logging too.
    OutsideScriptCallBody outsideCallBody;
    // Without a slot the runtime would raise the exception into native code.
    if (!exception)
    {
        ScriptingObjectPtr thrown = nullptr;
        ScriptingObjectPtr result = mono_runtime_invoke(method, target, arguments, &thrown);
        if (thrown)
            LogException(thrown, 0, EngineString());
        return result;
    }
    return mono_runtime_invoke(method, target, arguments, exception);
}

void InvokeDefaultConstructor(ScriptingObjectPtr object, ScriptingObjectPtr* exception)
{
    MonoClass* klass = mono_object_get_class(object);
    void* iterator = nullptr;
    // The runtime advances the opaque iterator, which must start as null; the walk covers only
    // methods declared by klass itself.
    while (MonoMethod* method = mono_class_get_methods(klass, &iterator))
    {
        MonoMethodSignature* signature = mono_method_signature(method);
        if (!signature)
        {
            ErrorString(Format("Error looking up signature for method %s.%s", mono_class_get_name(klass),
                               mono_method_get_name(method)));
            // One unreadable signature does not end the search, since the wanted constructor may
            // still follow.
            continue;
        }
        if (strcmp(mono_method_get_name(method), ".ctor") == 0 && mono_signature_get_param_count(signature) == 0)
        {
            RuntimeInvokeChecked(method, object, nullptr, exception);
            return;
        }
    }
    // No matching constructor was found. Clearing the slot keeps the caller from taking an old
    // value in it for a new exception.
    if (exception)
        *exception = nullptr;
}

void RunDefaultConstructor(ScriptingObjectPtr object)
{
    if (!object)
        return;
    // Must start as null: on a thread that is not attached, RuntimeInvokeChecked returns without
    // touching the slot, and the test below would otherwise read an indeterminate pointer.
    ScriptingObjectPtr exception = nullptr;
    InvokeDefaultConstructor(object, &exception);
    if (exception)
        LogException(exception, 0, EngineString());
}

ScriptingStringPtr StringFromUTF8(const char* text)
{
    return NonNullString(text ? mono_string_new_wrapper(text) : nullptr);
}

ScriptingStringPtr StringFromUTF8Length(const char* text, size_t length)
{
    // The runtime takes a 32-bit length, so a larger one is refused before the cast could shorten
    // it: 4294967301 would turn into 5.
    if (!text || length > UINT32_MAX)
        return EmptyString();
    return NonNullString(mono_string_new_len(mono_domain_get(), text, static_cast<unsigned int>(length)));
}

ScriptingStringPtr StringFromEngineString(const EngineString& text)
{
    // Passing the size keeps text that follows an embedded zero byte, where StringFromUTF8 would
    // stop.
    return StringFromUTF8Length(text.data(), text.size());
}

ScriptingStringPtr StringFromUTF16(const char16_t* text)
{
    return NonNullString(text ? mono_string_from_utf16(const_cast<char16_t*>(text)) : nullptr);
}

int32_t GetStringLength(ScriptingStringPtr string)
{
    // Reads the object directly, so string must not be null.
    return ManagedLayout::FieldAt<int32_t>(string, ManagedLayout::kStringLengthOffset);
}

const char16_t* GetStringChars(ScriptingStringPtr string)
{
    return &ManagedLayout::FieldAt<char16_t>(string, ManagedLayout::kStringCharsOffset);
}

EngineString StringToEngineString(ScriptingStringPtr string)
{
    if (!string)
        return EngineString();
    const int32_t length = GetStringLength(string);
    // ASCII needs one byte for each unit, so a string of exactly 256 units still fits the buffer.
    // A longer string, or one with a unit such as 233, goes to the runtime's converter instead.
    if (length <= kLocalStringConversionLimit)
    {
        char buffer[kLocalStringConversionLimit];
        // The buffer has no terminating zero, which is why the length is handed over with it.
        if (CopyAsciiUTF16(buffer, GetStringChars(string), static_cast<size_t>(length)))
            return EngineString(buffer, static_cast<size_t>(length));
    }
    // The returned text belongs to the caller and comes from the runtime's allocator, so it is
    // released with g_free once result has been built.
    char* text = mono_string_to_utf8(string);
    if (!text)
        return EngineString();
    EngineString result(text);
    g_free(text);
    return result;
}

ScriptingArrayPtr NewArray2D(size_t length0, size_t length1, ScriptingClassPtr elementClass)
{
    // One length for each dimension; the count must equal the rank passed to mono_array_class_get,
    // because the runtime reads that many entries. Null lower bounds make both dimensions start at
    // index 0.
    uintptr_t lengths[2] = {length0, length1};
    return mono_array_new_full(mono_domain_get(), mono_array_class_get(elementClass, 2), lengths, nullptr);
}

ScriptingArrayPtr NewArray3D(size_t length0, size_t length1, size_t length2, ScriptingClassPtr elementClass)
{
    uintptr_t lengths[3] = {length0, length1, length2};
    return mono_array_new_full(mono_domain_get(), mono_array_class_get(elementClass, 3), lengths, nullptr);
}

uint32_t GetArrayLength(ScriptingArrayPtr array)
{
    return array ? GetArrayLengthNotNull(array) : 0;
}

uint32_t GetArrayLengthNotNull(ScriptingArrayPtr array)
{
    return ManagedLayout::FieldAt<uint32_t>(array, ManagedLayout::kArrayLengthOffset);
}

void* GetArrayElementAddress(ScriptingArrayPtr array, size_t elementSize, size_t index)
{
    // The char pointer makes the arithmetic count in bytes: with elementSize 4, index 3 lies 12
    // bytes after the first element. A wrong elementSize therefore gives an address inside some
    // other element or past the array.
    return reinterpret_cast<char*>(array) + ManagedLayout::kArrayElementsOffset + elementSize * index;
}

ScriptingObjectPtr GetTypeObject(ScriptingClassPtr klass)
{
    if (!klass)
        return nullptr;
    MonoType* type = mono_class_get_type(klass);
    if (!type)
        return nullptr;
    return reinterpret_cast<ScriptingObjectPtr>(mono_type_get_object(mono_domain_get(), type));
}

ScriptingClassPtr ClassOfType(ScriptingTypePtr type)
{
    return mono_type_get_class(type);
}

ScriptingClassPtr ClassOfField(ScriptingFieldPtr field)
{
    // mono_class_from_mono_type also yields a class for primitive and array types, so the field
    // may be of such a type.
    return mono_class_from_mono_type(mono_field_get_type(field));
}

bool IsPublicFieldFlags(uint32_t flags)
{
    // The access level is a number in the low bits, not a set of independent flags, so the masked
    // value is compared as a whole. A public static field has 0x16, which masks to 6, the public
    // level; family-or-assembly is 5 and fails.
    return (flags & 0xF) == MONO_FIELD_ATTR_PUBLIC;
}

bool IsBoxedTrue(ScriptingObjectPtr object)
{
    if (!object)
        return false;
    // The type is checked before the value is read, so a boxed int holding 1 gives false rather
    // than having its first byte taken for a bool.
    MonoType* type = mono_class_get_type(mono_object_get_class(object));
    if (!type || mono_type_get_type(type) != MONO_TYPE_BOOLEAN)
        return false;
    return ManagedLayout::FieldAt<uint8_t>(object, ManagedLayout::kBoxedValueOffset) != 0;
}

void SetCachedPtr(ScriptingObjectPtr wrapper, void* nativeObject)
{
    // The address is not a managed reference, so a plain store is enough and no write barrier is
    // involved. The wrapper must not be null.
    ManagedLayout::FieldAt<void*>(wrapper, ManagedLayout::kWrapperCachedPtrOffset) = nativeObject;
}
} // namespace Scripting
