#pragma once
// The GLX side of the context calls (WglContexts.cpp): one X connection of
// its own, so the window layer may close its connection when its last window
// goes, and one framebuffer config, the one matching the screen's default
// visual that every top-level window is created with, so that every context
// can be made current on every window.
//
// Kept apart from WglContexts.cpp because the X headers' macros clash with
// the Windows types.

#include <cstdint>
#include <vector>

namespace wglglx
{
// True when DISPLAY names a server with GLX and a fitting config. The
// connection is opened on the first call and kept for the process's life:
// closing it unloads the driver, which leaves its allocations behind.
bool Open();

void* CreateContext(void* share);
void DestroyContext(void* context);
// A null context releases the thread's current one.
bool MakeCurrent(unsigned long drawable, void* context);
bool Swap(unsigned long drawable);
bool SwapInterval(unsigned long drawable, int interval);
void* GetProcAddress(const char* name);

struct Config
{
    int samples;
};
// The configs with 8-bit colour, depth 24 and stencil 8 and 0 or 4 samples
// on the default visual.
std::vector<Config> Configs();
} // namespace wglglx
