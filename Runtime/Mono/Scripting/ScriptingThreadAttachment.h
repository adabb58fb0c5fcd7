#pragma once
// Engine threads that run scripts (the audio mixer's, for its script filters)
// attach themselves to the runtime first, and detach when done. Attachments
// are counted per thread; at most kMaxAttachedThreads threads hold one at a
// time, besides the main thread and threads the runtime made itself.
//
//   if (Scripting::AttachCurrentThread(mono_get_root_domain()) == 0)
//       return;   // the table is full: no script runs on this thread
//   ... managed calls ...
//   Scripting::DetachCurrentThread();

#include "Runtime/Mono/MonoTypes.h"

#include <cstdint>

namespace Scripting
{
constexpr int kMaxAttachedThreads = 4;

// The calling thread's ID once attached (again); 0 when all entries are taken
// by other threads, and nothing is attached then.
uint32_t AttachCurrentThread(MonoDomain* domain);
// Releases one attachment of the calling thread, detaching it from the runtime
// at the last; false when the thread holds none.
bool DetachCurrentThread();

// The runtime's own attach and detach, uncounted.
MonoThread* ThreadAttach(MonoDomain* domain);
void ThreadDetach(MonoThread* thread);
} // namespace Scripting
