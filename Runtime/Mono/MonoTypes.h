#pragma once
// The scripting runtime's types as the engine sees them. The runtime is reached
// only through the entry points the loader resolves (MonoFunctions.h), so its
// handles stay opaque here; the few enumerations and callback shapes the engine
// passes across are declared with the runtime's own values.

#include "Runtime/Mono/MonoAssemblyNameSize.h"

#include <cstdint>

struct MonoDomain;
struct MonoAssembly;
struct MonoAssemblyName;
struct MonoImage;
struct MonoClass;
struct MonoClassField;
struct MonoMethod;
struct MonoMethodSignature;
struct MonoProperty;
struct MonoType;
struct MonoVTable;
// A managed object. The engine below the scripting bridge knows it as the
// opaque ScriptingObject (Runtime/ObjectModel/Scripting/ScriptingTypes.h); both
// names are one type, so handles pass between them without casts.
struct ScriptingObject;
typedef ScriptingObject MonoObject;
struct MonoString;
struct MonoArray;
struct MonoException;
struct MonoThread;
struct MonoReflectionType;
struct MonoReflectionMethod;
struct MonoReflectionAssembly;
struct MonoCustomAttrInfo;
struct MonoJitInfo;
struct MonoDebugSourceLocation;
struct MonoDlFallbackHandler;
struct MonoError;
struct MonoLoaderError;
// The state of one heap-liveness walk (the runtime shim's).
struct MonoLivenessState;

typedef int32_t mono_bool;
typedef uint8_t mono_byte;
typedef char16_t mono_unichar2;

typedef void (*MonoFunc)(void* data, void* userData);
typedef mono_bool (*MonoStackWalk)(MonoMethod* method, int32_t nativeOffset, int32_t ilOffset, mono_bool managed,
                                   void* data);
typedef void* (*MonoDlFallbackLoad)(const char* name, int flags, char** error, void* userData);
typedef void* (*MonoDlFallbackSymbol)(void* handle, const char* name, char** error, void* userData);
typedef void* (*MonoDlFallbackClose)(void* handle, void* userData);
// Told of every assembly the runtime loads, on the thread that loads it.
typedef void (*MonoAssemblyLoadFunc)(MonoAssembly* assembly, void* userData);
// Answers whether the assembly at the path is a platform assembly.
typedef mono_bool (*MonoCoreClrPlatformCB)(const char* imageName);
// Maps the library name of a managed import to the path to load.
typedef const char* (*MonoFindPluginCallback)(const char* libraryName);
// Receives the reachable objects of the walk's class, a batch at a time.
typedef void (*MonoLivenessReportCallback)(MonoObject** objects, int count, void* userData);

enum MonoImageOpenStatus
{
    MONO_IMAGE_OK,
    MONO_IMAGE_ERROR_ERRNO,
    MONO_IMAGE_MISSING_ASSEMBLYREF,
    MONO_IMAGE_IMAGE_INVALID
};

enum MonoDebugFormat
{
    MONO_DEBUG_FORMAT_NONE,
    MONO_DEBUG_FORMAT_MONO,
    MONO_DEBUG_FORMAT_DEBUGGER
};

// Element type codes of MonoType (mono_type_get_type).
enum MonoTypeEnum
{
    MONO_TYPE_END = 0x00,
    MONO_TYPE_VOID = 0x01,
    MONO_TYPE_BOOLEAN = 0x02,
    MONO_TYPE_CHAR = 0x03,
    MONO_TYPE_I1 = 0x04,
    MONO_TYPE_U1 = 0x05,
    MONO_TYPE_I2 = 0x06,
    MONO_TYPE_U2 = 0x07,
    MONO_TYPE_I4 = 0x08,
    MONO_TYPE_U4 = 0x09,
    MONO_TYPE_I8 = 0x0a,
    MONO_TYPE_U8 = 0x0b,
    MONO_TYPE_R4 = 0x0c,
    MONO_TYPE_R8 = 0x0d,
    MONO_TYPE_STRING = 0x0e,
    MONO_TYPE_PTR = 0x0f,
    MONO_TYPE_BYREF = 0x10,
    MONO_TYPE_VALUETYPE = 0x11,
    MONO_TYPE_CLASS = 0x12,
    MONO_TYPE_VAR = 0x13,
    MONO_TYPE_ARRAY = 0x14,
    MONO_TYPE_GENERICINST = 0x15,
    MONO_TYPE_TYPEDBYREF = 0x16,
    MONO_TYPE_I = 0x18,
    MONO_TYPE_U = 0x19,
    MONO_TYPE_FNPTR = 0x1b,
    MONO_TYPE_OBJECT = 0x1c,
    MONO_TYPE_SZARRAY = 0x1d,
    MONO_TYPE_MVAR = 0x1e,
    MONO_TYPE_ENUM = 0x55
};

// Field attribute bits (mono_field_get_flags).
enum
{
    MONO_FIELD_ATTR_FIELD_ACCESS_MASK = 0x0007,
    MONO_FIELD_ATTR_PUBLIC = 0x0006,
    MONO_FIELD_ATTR_STATIC = 0x0010,
    MONO_FIELD_ATTR_INIT_ONLY = 0x0020,
    MONO_FIELD_ATTR_LITERAL = 0x0040,
};

// Type attribute bits (mono_class_get_flags).
enum
{
    MONO_TYPE_ATTR_INTERFACE = 0x00000020,
    MONO_TYPE_ATTR_ABSTRACT = 0x00000080,
    MONO_TYPE_ATTR_SEALED = 0x00000100,
};

// Unhandled-exception policies (mono_runtime_unhandled_exception_policy_set):
// with the legacy one an exception nobody catches on a script's own thread
// ends that thread, not the process.
enum
{
    MONO_UNHANDLED_POLICY_LEGACY = 0,
    MONO_UNHANDLED_POLICY_CURRENT = 1,
};
