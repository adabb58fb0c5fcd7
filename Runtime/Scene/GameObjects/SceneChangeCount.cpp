/*
 * Defines the two counters behind the cache stamp, constant-initialised before any constructor
 * runs.
 */
#include "Runtime/Scene/GameObjects/SceneChangeCount.h"

std::atomic<uint64_t> SceneChangeCount::g_MainThreadCount{0};
std::atomic<uint64_t> SceneChangeCount::g_Count{1};
