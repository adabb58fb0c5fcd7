#pragma once
// Which thread is the main thread. It is recorded while static initialisers run
// (they run on the thread that will call main) and again at engine start.

#include <cstdint>

// Records the calling thread as the main thread.
void SetCurrentThreadAsMainThread();
bool CurrentThreadIsMainThread();
// The main thread's OS identifier (GetCurrentThreadId), 0 before it is recorded.
uint32_t GetMainThreadID();
