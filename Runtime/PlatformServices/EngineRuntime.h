#pragma once
// Engine start and shut-down of the core runtime.
//
// StartEngineRuntime runs once, on the main thread, before anything else of
// the engine: it records the main thread, builds the labelled heaps and the
// main thread's temp memory, runs the runtime initialisers, and registers
// ShutdownEngineRuntime to run at process exit (before the static destructors).

void StartEngineRuntime();
// Runs the runtime cleanups, the final allocator maintenance and the heap
// teardown; only the first call does anything.
void ShutdownEngineRuntime();
