#pragma once
// The argument rules of the script API, one function per kind of argument, so
// that every call that takes such an argument refuses it the same way, before
// it changes anything:
//
//   @set
//       const size_t count = Scripting::CountArgument(value, sizeof(Path), "pathCount");
//       Self(self)->SetPathCount(int(count));
//
// Each raises the script's exception and does not return on a refusal (the
// raise rule of ScriptingExceptions.h: call them before anything with a
// destructor is made). A call with a message or exception of its own for a
// case checks that first and leaves the rest to these.

#include "Runtime/CoreServices/Math/Vector2f.h"

#include <cstddef>
#include <cstdint>

namespace Scripting
{
// The most one block of the engine's allocators holds: what a script asks the
// engine to hold at once beyond this can never be allocated.
constexpr uint64_t kLargestScriptBlock = 0x7FFFFFFFu;

// A count of elements of elementSize bytes the engine is to hold: a negative
// count raises ArgumentException ("<what> can't be negative"), one whose
// elements no block can hold OutOfMemoryException. Returns the count.
size_t CountArgument(int64_t count, size_t elementSize, const char* what);

// count elements of stride bytes for a device buffer of at most largest
// bytes (0: the engine's largest block): a count or stride below 1 raises
// ArgumentException, a larger size OutOfMemoryException. Returns the bytes.
uint64_t BufferSizeArgument(int64_t count, int64_t stride, uint64_t largest, const char* what);

// Geometry made from script floats: NaN and the infinities make none.
bool IsFiniteArgument(float value);
bool IsFiniteArgument(const Vector2f& value);
} // namespace Scripting
