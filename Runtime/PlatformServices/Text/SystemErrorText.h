#pragma once
// The system's text for a Windows error code (GetLastError), as the system
// words it (with its closing line break), or "Unknown error [code]".

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstdint>

EngineString GetSystemErrorText(uint32_t errorCode);
