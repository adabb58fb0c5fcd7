/*
 * Fills the process-wide table of GL and WGL function pointers from the current context, and can
 * reroute its GL part through counting stubs. Loading tries every name even after a miss; just the
 * OpenGL 1.1 names decide the result. A counter copies the table, swaps a stub in for each loaded
 * GL function, and puts the copy back when it goes, so the table has to be loaded before a counter
 * is made.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"

#include "Platform/WGL/WinGL.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

GLEntryPoints g_GL;

// The loader casts whatever wglGetProcAddress returns, which would hide a wrong signature. This
// compares the types spelled out in the header with the real WGL declarations at compile time.
#define ZARVO_WGL_CHECK_TYPE(name, type)                                                                              \
    static_assert(std::is_same_v<decltype(GLEntryPoints::name), decltype(&::name)>, #name " keeps its WGL type");
ZARVO_WGL_ENTRY_POINTS(ZARVO_WGL_CHECK_TYPE)
#undef ZARVO_WGL_CHECK_TYPE

namespace
{
GLEntryPoints s_Counted;
int s_CallCount = 0;

template <auto Member, typename Function>
struct CountingThunk;

// The member pointer is part of the type, so two functions with the same signature still get
// separate stubs, each forwarding to its own slot.
template <auto Member, typename Result, typename... Arguments>
struct CountingThunk<Member, Result (*)(Arguments...)>
{
    static Result Call(Arguments... arguments)
    {
        ++s_CallCount;
        return (s_Counted.*Member)(arguments...);
    }
};
} // namespace

bool LoadGLEntryPoints()
{
    bool complete = true;
    // OpenGL 1.1 is in every driver: a missing one means no context was current.
    auto core = [&complete](const char* name) {
        PROC proc = wglGetProcAddress(name);
        if (!proc)
        {
            ErrorString(Format("GL: missing entry point %s", name));
            complete = false;
        }
        return proc;
    };
#define ZARVO_GL_LOAD_CORE(name) g_GL.name = reinterpret_cast<decltype(g_GL.name)>(core("gl" #name));
#define ZARVO_GL_LOAD(name) g_GL.name = reinterpret_cast<decltype(g_GL.name)>(wglGetProcAddress("gl" #name));
    ZARVO_GL_CORE_ENTRY_POINTS(ZARVO_GL_LOAD_CORE)
    ZARVO_GL_EXTENSION_ENTRY_POINTS(ZARVO_GL_LOAD)
#define ZARVO_WGL_LOAD(name, type) g_GL.name = reinterpret_cast<decltype(g_GL.name)>(wglGetProcAddress(#name));
    ZARVO_WGL_ENTRY_POINTS(ZARVO_WGL_LOAD)
#undef ZARVO_WGL_LOAD
#undef ZARVO_GL_LOAD
#undef ZARVO_GL_LOAD_CORE
    if (!g_GL.BlendColor)
        g_GL.BlendColor = reinterpret_cast<decltype(g_GL.BlendColor)>(wglGetProcAddress("glBlendColorEXT"));
    if (!g_GL.TexImage3D)
        g_GL.TexImage3D = reinterpret_cast<decltype(g_GL.TexImage3D)>(wglGetProcAddress("glTexImage3DEXT"));
    return complete;
}

GLCallCounter::GLCallCounter()
{
    // The copy comes before the stubs go in: they call through it, and a copy taken later would
    // make each stub call itself.
    s_Counted = g_GL;
    s_CallCount = 0;
// Null entries stay null, so a test for a missing function gives the same answer while counting.
// The WGL entries are not in this list and are not counted.
#define ZARVO_GL_COUNT(name)                                                                                          \
    if (g_GL.name)                                                                                                    \
        g_GL.name = &CountingThunk<&GLEntryPoints::name, decltype(g_GL.name)>::Call;
    ZARVO_GL_ENTRY_POINTS(ZARVO_GL_COUNT)
#undef ZARVO_GL_COUNT
}

GLCallCounter::~GLCallCounter()
{
    g_GL = s_Counted;
}

int GLCallCounter::Calls() const
{
    return s_CallCount;
}

void GLCallCounter::Reset()
{
    s_CallCount = 0;
}
