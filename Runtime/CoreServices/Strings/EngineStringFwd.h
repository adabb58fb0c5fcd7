#pragma once
// The engine's string types, named without pulling in <string>:
//   EngineString: the standard string whose blocks carry the label "String";
//   TempString:   the same with "TempAlloc", for short-lived strings (taken from
//                 the calling thread's temporary stack).
// Their growth and layout are the standard library's. Include
// "Runtime/CoreServices/Strings/EngineString.h" to use them.

#include "Runtime/CoreServices/Containers/STLAllocatorFwd.h"

#include <iosfwd>  // declares std::basic_string and std::char_traits

typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, kMemString>> EngineString;
typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, kMemTempAlloc>> TempString;
