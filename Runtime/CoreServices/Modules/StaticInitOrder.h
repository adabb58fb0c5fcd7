#pragma once
// The order in which the engine's static initialisers run, across translation
// units and whatever order the linker placed them in:
//
//   RegisterRuntimeInitializeAndCleanup s_MyTable ZARVO_STATIC_INIT_ORDER(kStaticInitOrderObjectModel)(Init, Cleanup);
//
// Initialisers given an order run before every initialiser without one, lower
// orders first (equal orders in link order); their destructors run in the
// reverse order at exit, after the engine's shutdown action (EngineRuntime.h).
// This order is what makes the registries deterministic: runtime initialisers
// run in the order they were registered, and shader property names and keyword
// indices are handed out in the order they are first seen, so nothing
// registered later (by a game's plug-in or a test) takes an index that the
// engine's own registrations expect.
//
// Code run this early must not rely on objects of other translation units
// that have no order (construct what it needs on first use).

// The memory manager's state: the external-allocation lock, the temp
// allocator's thread-local slot and the main thread's identifier. (The manager
// itself is built by the first allocation, whoever makes it.)
constexpr int kStaticInitOrderMemory = 1000;
// The object model: the first runtime initialisers (class tables and the
// instance-ID map, the event pool, the shared-string table, the serialization
// tables).
constexpr int kStaticInitOrderObjectModel = 2000;
// The rest of the core services: the memory-pool registry's runtime
// initialiser, the scripts' random seed.
constexpr int kStaticInitOrderCoreServices = 3000;

// Subsystem n above the object model (3 scene ... 26 script bindings): its
// registries, interned shader names and keywords.
constexpr int StaticInitOrderOfSubsystem(int subsystem)
{
    return 4000 + 100 * subsystem;
}

#define ZARVO_STATIC_INIT_ORDER(order) __attribute__((init_priority(order)))

// Calls a function while static initialisers run; the attribute only applies
// to objects of class type, so plain values are filled through one of these:
//
//   StaticInitCall s_TakeSlot ZARVO_STATIC_INIT_ORDER(kStaticInitOrderMemory)([] { TempAllocatorSlot(); });
struct StaticInitCall
{
    explicit StaticInitCall(void (*function)()) { function(); }
};
