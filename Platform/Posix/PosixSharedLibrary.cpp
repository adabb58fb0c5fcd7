/*
 * Translates the engine's loader flags to dlopen modes and puts load failures into words, either
 * through the caller's error pointer or on standard error.
 */
#include "Platform/Posix/PosixSharedLibrary.h"

#include <cstdio>
#include <dlfcn.h>

void* OpenSharedLibrary(const char* path, int flags, const char** error)
{
    int mode = (flags & kSharedLibraryResolveNow) ? RTLD_NOW : RTLD_LAZY;
    mode |= (flags & kSharedLibraryGlobal) ? RTLD_GLOBAL : RTLD_LOCAL;
    if (flags & kSharedLibraryKeepMapped)
        mode |= RTLD_NODELETE;
    void* library = dlopen(path, mode);
    if (!library && error)
    {
        const char* reason = dlerror();
        *error = reason ? reason : "unknown";
    }
    return library;
}

void* FindSharedLibrarySymbol(void* library, const char* name)
{
    // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the
    // libraries already loaded globally.
    return library && name ? dlsym(library, name) : nullptr;
}

void CloseSharedLibrary(void* library)
{
    if (library)
        dlclose(library);
}

void* OpenLibraryForTable(const char* soname, const char* consequence)
{
    const char* reason = nullptr;
    // Resolving now makes an unresolved function fail here rather than at its first call; keeping
    // the library mapped keeps the table's pointers valid.
    void* library = OpenSharedLibrary(soname, kSharedLibraryResolveNow | kSharedLibraryKeepMapped, &reason);
    if (!library)
        std::fprintf(stderr, "Could not open %s (%s); %s\n", soname, reason, consequence);
    return library;
}

void ReportMissingLibraryFunction(const char* soname, const char* function, const char* consequence)
{
    std::fprintf(stderr, "%s lacks the function %s; %s\n", soname, function, consequence);
}
