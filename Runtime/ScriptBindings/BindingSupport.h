#pragma once
// What every generated binding source needs: the scripting types its
// functions take, the self and argument rules, the thread check and the
// guard every body runs in.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ScriptBindings/ScriptCallGuard.h"
#include "Runtime/ScriptBindings/ScriptingArguments.h"

#include <cstdint>

// Scripts run on the main thread, and the engine state the calls touch is not
// locked: a call from another thread is a bug in whoever made it. Checked in
// debug builds only, the calls being the scripts' hottest path.
#ifndef NDEBUG
#define ZARVO_SCRIPT_CALL_ON_MAIN_THREAD(name)                                                                     \
    do                                                                                                             \
    {                                                                                                              \
        if (!CurrentThreadIsMainThread())                                                                          \
            AssertString("Script call " name " made off the main thread");                                        \
    } while (0)
#else
#define ZARVO_SCRIPT_CALL_ON_MAIN_THREAD(name) ((void)0)
#endif
