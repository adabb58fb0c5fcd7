#pragma once
// Mesa's software driver never frees the multisample buffers it makes when a
// multisampled surface is first made current (1 MB a surface, still held
// after the surface and its context are destroyed). The player never makes
// one current; a test that does wraps that first make-current in this scope,
// so the sanitizer still reports every other leak of the run.
//
//   {
//       MultisampleLeakScope driverKeepsBuffers;
//       wglMakeCurrent(dc, multisampledContext);
//   }

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

class MultisampleLeakScope
{
public:
    MultisampleLeakScope() { __lsan_disable(); }
    ~MultisampleLeakScope() { __lsan_enable(); }
    MultisampleLeakScope(const MultisampleLeakScope&) = delete;
    MultisampleLeakScope& operator=(const MultisampleLeakScope&) = delete;
};
#else
// Without the sanitizer nothing is checked; the scope only marks the place.
class MultisampleLeakScope
{
public:
    MultisampleLeakScope() {}
    ~MultisampleLeakScope() {}
    MultisampleLeakScope(const MultisampleLeakScope&) = delete;
    MultisampleLeakScope& operator=(const MultisampleLeakScope&) = delete;
};
#endif
