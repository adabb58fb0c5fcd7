// A stand-in runtime library for the loader's failure paths: it exports every
// entry point name as a function that does nothing and returns 0, so its root
// domain is never created. FakeMonoRuntimeRecorder.c replaces a few of them.
#define MONO_FUNCTION(ret, name, params) \
    __attribute__((weak, visibility("default"))) long name(void) { return 0; }
#include "Runtime/Mono/MonoFunctionList.h"
