#pragma once
// UTF-16 text as the Windows interface takes it (char16_t units, never Linux's
// 4-byte wchar_t), in blocks labelled "UTF16String".

#include "Runtime/CoreServices/Containers/STLAllocator.h"

#include <string>

typedef std::basic_string<char16_t, std::char_traits<char16_t>, stl_allocator<char16_t, kMemUTF16String>> WideString;
