#include <gtk/gtk.h>

#define ZARVO_GTK_FUNCTIONS_DEFINITION
#include "Platform/Windows/User/GtkFunctions.h"

#include <cstdio>
#include <dlfcn.h>

GtkFunctions g_GtkFunctions = {};

namespace
{
template <typename Function>
bool FindFunction(void* library, const char* name, Function& slot)
{
    slot = reinterpret_cast<Function>(dlsym(library, name));
    if (!slot)
        std::fprintf(stderr, "GTK lacks the function %s; dialogs run without the display\n", name);
    return slot != nullptr;
}

bool Open()
{
    // Never closed: GTK cannot be unloaded once started.
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        std::fprintf(stderr, "Could not open GTK (%s); dialogs run without the display\n", dlerror());
        return false;
    }
    bool complete = true;
#define ZARVO_GTK_FIND(name) complete = FindFunction(library, #name, g_GtkFunctions.name) && complete;
    ZARVO_GTK_FUNCTIONS(ZARVO_GTK_FIND)
#undef ZARVO_GTK_FIND
    if (!complete)
        g_GtkFunctions = {};
    return complete;
}
} // namespace

bool OpenGtkLibrary()
{
    static const bool opened = Open();
    return opened;
}
