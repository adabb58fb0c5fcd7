#pragma once
// SHA-1 digests as text: the 40 lowercase hexadecimal digits that name the
// bundle cache's folders and make the device identifier. Computed with the
// system's cryptographic provider; any thread may call it.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstddef>

// The SHA-1 of the bytes as 40 lowercase hexadecimal digits; on a failure a
// console line "GenerateHash: failed to ..., err=%x" and an empty text.
EngineString GenerateHash(const void* bytes, size_t length);
