#pragma once
// The GLX side of the context calls (WglContexts.cpp): one X connection of
// its own, so the window layer may close its connection when its last window
// goes. A window takes only the framebuffer configs of its own visual (every
// top-level window is created with the screen's default one); a context made
// without a chosen config takes the default visual's double-buffered one.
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

// config: one of Configs()'s handles, or null for the default config.
void* CreateContext(void* config, void* share);
void DestroyContext(void* context);
// A null context releases the thread's current one.
bool MakeCurrent(unsigned long drawable, void* context);
bool Swap(unsigned long drawable);
bool SwapInterval(unsigned long drawable, int interval);
void* GetProcAddress(const char* name);

// The visual of a window (the default visual when the server cannot say).
unsigned long WindowVisual(unsigned long drawable);

struct Config
{
    int alpha;
    int samples;
    bool doubleBuffer;
    bool stereo;
    void* handle; // a GLXFBConfig, valid while the connection lives
};
// The configs with 8-bit red, green and blue, depth 24, stencil 8 and 0 or 4
// samples on the visual, in the server's order.
std::vector<Config> Configs(unsigned long visual);
} // namespace wglglx
