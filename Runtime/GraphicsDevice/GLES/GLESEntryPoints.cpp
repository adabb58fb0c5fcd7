/*
 * Defines the storage behind the EGL and OpenGL ES function pointers and fills it from two shared
 * libraries opened at run time. One expansion of the entry point list makes the pointers and a
 * second makes a parallel array of rows, which the load, query and reset functions walk so that
 * none of them names an entry by hand. A load opens both libraries before it assigns anything,
 * then resolves the rows against EGL first and OpenGL ES second. The outcome is remembered in one
 * shared state, so later loads return it until a reset. Library names have to be set before the
 * first load, or between a reset and the next one.
 */
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace gles
{
// The null initialiser is a constant, so an entry already reads as null in code that runs during
// static initialisation, before any load.
#define ZARVO_GLES_DEFINE_ENTRY_POINT(name, type) type name = nullptr;
ZARVO_GLES_ENTRY_POINTS(ZARVO_GLES_DEFINE_ENTRY_POINT)
#undef ZARVO_GLES_DEFINE_ENTRY_POINT
PFNEGLGETPROCADDRESSPROC eglGetProcAddress = nullptr;
} // namespace gles

namespace
{
// One row per table entry: its name and how to fill, test and clear it.
struct EntryPointSlot
{
    // Doubles as the symbol looked up in the library and as the key FindMissingGLESEntryPoints
    // compares, so it has to be the exact exported spelling.
    const char* name;
    // Also takes null, which is how ResetGLESEntryPoints clears the entry.
    void (*assign)(void* address);
    // Reads the pointer at the time of the call, so the answer follows later loads and resets.
    bool (*present)();
};

// X(glClear, PFNGLCLEARPROC) becomes the row {"glClear", a setter of gles::glClear, a test of
// gles::glClear}. The lambdas capture nothing, which lets them convert to the plain function
// pointers of EntryPointSlot. The cast accepts whatever type the list gives, so a wrong type
// beside a name compiles here and goes wrong at the call.
#define ZARVO_GLES_SLOT(name, type)                                                                                  \
    {#name, [](void* address) { gles::name = reinterpret_cast<type>(address); },                                   \
     [] { return gles::name != nullptr; }},
// The rows keep the list's order, and ResolveFrom prints its lines in that order.
const EntryPointSlot kSlots[] = {ZARVO_GLES_ENTRY_POINTS(ZARVO_GLES_SLOT)};
#undef ZARVO_GLES_SLOT

#define ZARVO_GLES_NAME(name, type) #name,
// Built from the OpenGL ES 2.0 list alone, so EGL, map-buffer and 3.0 names are not among those a
// caller gets as the core set.
const char* const kGLES20CoreNames[] = {ZARVO_GLES_20_ENTRY_POINTS(ZARVO_GLES_NAME)};
#undef ZARVO_GLES_NAME

// Both kinds start from this name, because the 3.0 functions are exported by the same libGLESv2
// library as the 2.0 ones.
constexpr const char* kDefaultGLESLibrary = "libGLESv2.so.2";
constexpr const char* kDefaultEGLLibrary = "libEGL.so.1";

// The library names are inputs that survive a reset; the other three fields record the outcome of
// the one load attempt.
struct LoaderState
{
    // By kind: [0] OpenGL ES 2.0 ("gles2"), [1] OpenGL ES 3.0 ("gles3").
    std::string glesLibrary[2] = {kDefaultGLESLibrary, kDefaultGLESLibrary};
    std::string eglLibrary[2] = {kDefaultEGLLibrary, kDefaultEGLLibrary};
    // Tells "not tried yet" from "tried and failed", which both leave result false.
    bool attempted = false;
    bool result = false;
    // 0 until a load succeeds, then 20 or 30 after the kind that was asked for.
    int loadedKind = 0;
};

// A function-local static is built on first use, so the strings exist even when a caller runs
// during another file's static initialisation.
LoaderState& State()
{
    static LoaderState state;
    return state;
}

void* OpenLibrary(const std::string& name)
{
    // Kept mapped for the life of the process: the table points into it.
    return OpenSharedLibrary(name.c_str(), kSharedLibraryLazy | kSharedLibraryKeepMapped, nullptr);
}

// A symbol that is not found leaves its entry as it was, so the second pass does not wipe what the
// first one filled. A name found in both libraries ends with the address from the later pass.
void ResolveFrom(void* library, const char* label)
{
    for (const EntryPointSlot& slot : kSlots)
        if (void* address = FindSharedLibrarySymbol(library, slot.name))
        {
            PrintConsole("  loaded %s: %s\n", label, slot.name);
            slot.assign(address);
        }
}

// Mesa gives its highest version for any request unless told otherwise, and a
// game that asked for OpenGL ES 2.0 must not see a 3.2 context.
void AskForTrueGLES20Context()
{
    const char* current = std::getenv("MESA_GLES_VERSION_OVERRIDE");
    // A value the user has set wins; unset and empty are treated alike. The last argument has to
    // be 1, because an empty variable still exists and setenv would otherwise leave it alone.
    if (!current || !*current)
        setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
}
} // namespace

// Returns true once both libraries are open and the rows have been tried, even if some entries
// stayed null. The first call decides for the process, whichever kind a later call asks for.
bool LoadGLESEntryPoints(bool useGLES30)
{
    LoaderState& state = State();
    // After a successful 2.0 load, a 3.0 request returns true here and GetLoadedGLESLibraryKind
    // still says 20; ResetGLESEntryPoints has to come between them to change kind.
    if (state.attempted)
        return state.result;
    // Set before the libraries are opened, so the early returns below are remembered as failures
    // and not retried.
    state.attempted = true;
    const int kind = useGLES30 ? 1 : 0;
    // Done before the libraries are opened, so the variable is already in the environment when
    // Mesa's code comes to read it.
    if (!useGLES30)
        AskForTrueGLES20Context();

    void* gles = OpenLibrary(state.glesLibrary[kind]);
    if (!gles)
    {
        PrintConsole("Can't find libGLESv2.dll\n");
        return false;
    }
    void* egl = OpenLibrary(state.eglLibrary[kind]);
    // Nothing has been assigned yet at this point, so a failure to open either library leaves the
    // table untouched.
    if (!egl)
    {
        PrintConsole("Can't find libEGL.dll\n");
        return false;
    }
    ResolveFrom(egl, "EGL");
    // Both device kinds say "GLES2" here.
    ResolveFrom(gles, "GLES2");
    // Resolved by hand because it has no row in kSlots. For the same reason it prints no "loaded"
    // line, and FindMissingGLESEntryPoints would report its name as missing.
    gles::eglGetProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(FindSharedLibrarySymbol(egl, "eglGetProcAddress"));
    state.result = true;
    state.loadedKind = useGLES30 ? 30 : 20;
    return true;
}

bool LoadGLES20EntryPoints()
{
    return LoadGLESEntryPoints(false);
}

bool LoadGLES30EntryPoints()
{
    return LoadGLESEntryPoints(true);
}

// Gives 0 before a load, after a failed one and after a reset. It reports the kind requested, not
// the version of any context.
int GetLoadedGLESLibraryKind()
{
    return State().loadedKind;
}

// Returns the absent names in the order given and logs an error for each; a name listed twice is
// reported twice, and a count of 0 gives an empty list. Before a load the entries are null, so the
// names asked for come back as missing.
std::vector<std::string> FindMissingGLESEntryPoints(const char* const* names, int count)
{
    std::vector<std::string> missing;
    for (int i = 0; i < count; ++i)
    {
        // Stays false when no row carries the name, so a misspelt or unlisted name counts as
        // missing too.
        bool present = false;
        for (const EntryPointSlot& slot : kSlots)
            if (std::strcmp(slot.name, names[i]) == 0)
            {
                present = slot.present();
                break;
            }
        if (!present)
        {
            ErrorString(Format("OpenGL ES entry point %s is missing from the system's libraries", names[i]));
            missing.push_back(names[i]);
        }
    }
    return missing;
}

// The array has no null terminator, so a caller that walks it needs the count; count may be null
// when only the pointer is wanted. The array is static and stays valid for the life of the
// process.
const char* const* GetGLES20CoreEntryPointNames(int* count)
{
    if (count)
        *count = static_cast<int>(sizeof(kGLES20CoreNames) / sizeof(kGLES20CoreNames[0]));
    return kGLES20CoreNames;
}

// Null for either name restores that default, and the other kind's names are not touched. The
// strings are copied, so the caller's buffers may go away. An attempt already made is not
// repeated, so new names take effect only at the next load after a reset.
void SetGLESLibraryNames(bool gles30, const char* glesLibrary, const char* eglLibrary)
{
    LoaderState& state = State();
    const int kind = gles30 ? 1 : 0;
    state.glesLibrary[kind] = glesLibrary ? glesLibrary : kDefaultGLESLibrary;
    state.eglLibrary[kind] = eglLibrary ? eglLibrary : kDefaultEGLLibrary;
}

void ResetGLESEntryPoints()
{
    for (const EntryPointSlot& slot : kSlots)
        slot.assign(nullptr);
    gles::eglGetProcAddress = nullptr;
    LoaderState& state = State();
    state.attempted = false;
    state.result = false;
    state.loadedKind = 0;
}
