#pragma once
// A script class's serialization hash: a CRC-32 over the layout of its stored
// fields (names, types, flags, versions, nesting), so two builds of a class
// hash alike exactly when their saved data reads alike. Asset bundles carry
// the hashes of the scripts they were built against and compare them with the
// running game's before they are handed out; the data builder hashes the
// field trees it stores the same way (HashTypeTreeLayout).

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstdint>

class MonoScript;

// The hash of the class's fields as the running scripts store them; 0 without a class.
std::uint32_t GetScriptSerializationHash(ScriptingClassPtr klass);
std::uint32_t GetScriptSerializationHash(const MonoScript& script);
