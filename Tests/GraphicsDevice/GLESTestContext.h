#pragma once
// A headless OpenGL ES context on Mesa's surfaceless platform, made through
// the loaded entry-point table (loaded here for the context's kind when no
// test loaded it yet), current while the helper lives.
//
// Mesa keeps the first MESA_GLES_VERSION_OVERRIDE it reads for the whole
// process, so OpenGL ES 2.0 and 3.0 contexts need processes of their own: the
// suites of each version are separate (CTest runs each suite in a process of
// its own), and a context of the other version than the process's first is
// not Ready().
//
//   GLESTestContext context(2);
//   ASSERT_TRUE(context.Ready()) << context.Problem();

#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <cstring>
#include <string>

class GLESTestContext
{
public:
    explicit GLESTestContext(int clientVersion, int width = 8, int height = 8)
    {
        using namespace gles;
        if (GetLoadedGLESLibraryKind() == 0)
        {
            ConsoleCapture quiet;  // a line per entry point
            if (!LoadGLESEntryPoints(clientVersion >= 3))
            {
                m_Problem = "the OpenGL ES libraries could not be loaded";
                return;
            }
        }
        auto getPlatformDisplay = eglGetProcAddress ? reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
                                                          eglGetProcAddress("eglGetPlatformDisplayEXT"))
                                                    : nullptr;
        m_Display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                                       : EGL_NO_DISPLAY;
        EGLint major = 0, minor = 0;
        if (m_Display == EGL_NO_DISPLAY || !eglInitialize(m_Display, &major, &minor) ||
            !eglBindAPI(EGL_OPENGL_ES_API))
        {
            m_Problem = "no surfaceless EGL display";
            return;
        }
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                     EGL_DEPTH_SIZE, 16, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(m_Display, attributes, &config, 1, &count) || count < 1)
        {
            m_Problem = "no EGL config";
            return;
        }
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        m_Surface = eglCreatePbufferSurface(m_Display, config, size);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, clientVersion, EGL_NONE};
        m_Context = eglCreateContext(m_Display, config, EGL_NO_CONTEXT, version);
        if (m_Surface == EGL_NO_SURFACE || m_Context == EGL_NO_CONTEXT ||
            !eglMakeCurrent(m_Display, m_Surface, m_Surface, m_Context))
        {
            m_Problem = "an OpenGL ES " + std::to_string(clientVersion) +
                        " context cannot be made in a process whose first context had another version";
            return;
        }
        const char* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        m_Version = text ? text : "";
        const char* wanted = clientVersion >= 3 ? "OpenGL ES 3" : "OpenGL ES 2.0";
        if (m_Version.compare(0, std::strlen(wanted), wanted) != 0)
        {
            m_Problem = "asked for OpenGL ES " + std::to_string(clientVersion) + ", got " + m_Version +
                        " (Mesa keeps the process's first version override)";
            return;
        }
        m_Ready = true;
    }
    ~GLESTestContext()
    {
        using namespace gles;
        if (m_Display == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_Context != EGL_NO_CONTEXT)
            eglDestroyContext(m_Display, m_Context);
        if (m_Surface != EGL_NO_SURFACE)
            eglDestroySurface(m_Display, m_Surface);
    }
    GLESTestContext(const GLESTestContext&) = delete;
    GLESTestContext& operator=(const GLESTestContext&) = delete;

    bool Ready() const { return m_Ready; }
    const std::string& Problem() const { return m_Problem; }
    const std::string& Version() const { return m_Version; }

private:
    EGLDisplay m_Display = EGL_NO_DISPLAY;
    EGLSurface m_Surface = EGL_NO_SURFACE;
    EGLContext m_Context = EGL_NO_CONTEXT;
    bool m_Ready = false;
    std::string m_Problem;
    std::string m_Version;
};
