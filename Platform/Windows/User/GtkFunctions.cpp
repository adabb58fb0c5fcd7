/*
 * Looks up each listed GTK function in libgtk-3 at run time and stores its address in
 * g_GtkFunctions. OpenGtkLibrary triggers the look-up, which leaves the table either complete or
 * entirely null. gtk.h comes first because the slot types are taken from its declarations.
 */
#include <gtk/gtk.h>

#define ZARVO_GTK_FUNCTIONS_DEFINITION
#include "Platform/Windows/User/GtkFunctions.h"

#include "Platform/Posix/PosixSharedLibrary.h"

#include <cstdio>

GtkFunctions g_GtkFunctions = {};

namespace
{
template <typename Function>
bool FindFunction(void* library, const char* name, Function& slot)
{
    if (FindSharedLibraryFunction(library, name, slot))
        return true;
    std::fprintf(stderr, "GTK lacks the function %s; dialogs run without the display\n", name);
    return false;
}

bool Open()
{
    // Never closed: GTK cannot be unloaded once started.
    const char* reason = nullptr;
    void* library = OpenSharedLibrary("libgtk-3.so.0", kSharedLibraryResolveNow | kSharedLibraryKeepMapped, &reason);
    if (!library)
    {
        std::fprintf(stderr, "Could not open GTK (%s); dialogs run without the display\n", reason);
        return false;
    }
    bool complete = true;
// The look-up stands before && so that it runs even after a failure: each missing function is
// reported, not just the first.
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
    // C++ runs this initialiser once, even when several threads arrive together.
    static const bool opened = Open();
    return opened;
}
