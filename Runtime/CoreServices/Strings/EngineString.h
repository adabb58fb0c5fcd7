#pragma once
// The engine's string types (see EngineStringFwd.h), ready to use, and the
// array of engine strings that string helpers return.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <string>
#include <vector>

// Every standard container of engine strings is labelled "String" too.
typedef std::vector<EngineString, stl_allocator<EngineString, kMemString>> EngineStringArray;
