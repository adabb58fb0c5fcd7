#pragma once
// The runtime's public embedding headers, and the few types of the player's
// runtime interface that they do not define.

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/attrdefs.h>
#include <mono/metadata/class.h>
#include <mono/metadata/debug-helpers.h>
#include <mono/metadata/exception.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/mono-debug.h>
#include <mono/metadata/mono-gc.h>
#include <mono/metadata/object.h>
#include <mono/metadata/reflection.h>
#include <mono/metadata/row-indexes.h>
#include <mono/metadata/threads.h>
#include <mono/metadata/tokentype.h>
#include <mono/utils/mono-dl-fallback.h>
#include <mono/utils/mono-logger.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define ZARVO_SHIM_EXPORT __attribute__((visibility("default")))

typedef const char* (*MonoFindPluginCallback)(const char* libraryName);
struct MonoLoaderError;
struct MonoLivenessState;
typedef void (*MonoLivenessReportCallback)(MonoObject** objects, int count, void* userData);

#include "Runtime/Mono/MonoAssemblyNameSize.h"

// Whether the metadata of image gives the type or method definition token its own generic parameters.
bool ShimHasOwnGenericParameters(MonoImage* image, uint32_t token);
