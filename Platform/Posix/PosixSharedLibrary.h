#pragma once
// Shared libraries loaded by path, with the loader's options the engine uses.
//
//   void* runtime = OpenSharedLibrary(path, kSharedLibraryResolveNow | kSharedLibraryGlobal, &error);

enum SharedLibraryFlags
{
    kSharedLibraryLazy = 0,          // functions resolved at their first call
    kSharedLibraryResolveNow = 1,    // every symbol resolved while loading
    kSharedLibraryGlobal = 2,        // its symbols serve libraries loaded later
    kSharedLibraryKeepMapped = 4,    // its code stays mapped after the last close
};

// Null on failure; *error (when given) then says why, valid until the next call.
void* OpenSharedLibrary(const char* path, int flags, const char** error);
void* FindSharedLibrarySymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);

// Fills a typed function slot from a library's symbol; false (and a null
// slot) when the library lacks it.
template <typename Function>
bool FindSharedLibraryFunction(void* library, const char* name, Function& slot)
{
    slot = reinterpret_cast<Function>(FindSharedLibrarySymbol(library, name));
    return slot != nullptr;
}
