/*
 * Keeps the OpenGL ES extension string and the table of optional entry points that the devices
 * share. The string sits behind a mutex: a query fetches it from the context on first need and
 * keeps it, and a reset replaces it or makes the next query fetch again. The table is a plain
 * global without a lock, handed out by reference, so a change made through it is seen by each
 * later reader.
 */
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"

#include "Runtime/GraphicsDevice/OpenGL/GLExtensions.h"

#include <mutex>
#include <string>

namespace
{
struct ExtensionString
{
    std::mutex lock;
    std::string text;
    bool present = false;
};

ExtensionString& Extensions()
{
    // Never destroyed: an exit-time clean-up may still ask.
    static ExtensionString* extensions = new ExtensionString();
    return *extensions;
}

GLESExtensionFunctions s_Functions;
} // namespace

bool QueryGLESExtension(const char* name)
{
    ExtensionString& extensions = Extensions();
    std::lock_guard<std::mutex> guard(extensions.lock);
    // A failed fetch is not remembered: present stays false, this query answers false, and the
    // next one tries again.
    if (!extensions.present && gles::glGetString)
        if (const GLubyte* text = gles::glGetString(GL_EXTENSIONS))
        {
            extensions.text = reinterpret_cast<const char*>(text);
            extensions.present = true;
        }
    return extensions.present && HasExtensionToken(extensions.text.c_str(), name);
}

void ResetGLESExtensionString(const char* text)
{
    ExtensionString& extensions = Extensions();
    std::lock_guard<std::mutex> guard(extensions.lock);
    // Null clears present, which is what makes QueryGLESExtension read the context again; an empty
    // string counts as present and is not read again.
    extensions.present = text != nullptr;
    extensions.text = text ? text : "";
}

GLESExtensionFunctions& GetGLESExtensionFunctions()
{
    return s_Functions;
}

void ClearGLESSharedExtensionEntries(GLESExtensionFunctions& functions)
{
    functions.glInsertEventMarkerEXT = nullptr;
    functions.glPushGroupMarkerEXT = nullptr;
    functions.glAlphaFuncQCOM = nullptr;
    functions.glDebugMessageControlKHR = nullptr;
    functions.glDebugMessageCallbackKHR = nullptr;
    functions.glPushDebugGroupKHR = nullptr;
    functions.glPopDebugGroupKHR = nullptr;
}

void InstallGLES30EntryPoints()
{
    GLESExtensionFunctions& f = s_Functions;
    // Assigning a fresh table first nulls what an earlier device left, such as glMapBufferOES,
    // which nothing below fills.
    f = GLESExtensionFunctions();
    f.glGenQueries = gles::glGenQueries;
    f.glDeleteQueries = gles::glDeleteQueries;
    f.glBeginQuery = gles::glBeginQuery;
    f.glEndQuery = gles::glEndQuery;
    f.glGetQueryObjectuiv = gles::glGetQueryObjectuiv;
    f.glGetProgramBinary = gles::glGetProgramBinary;
    f.glProgramBinary = gles::glProgramBinary;
    f.glGetActiveUniformBlockiv = gles::glGetActiveUniformBlockiv;
    f.glGetActiveUniformBlockName = gles::glGetActiveUniformBlockName;
    f.glUniformBlockBinding = gles::glUniformBlockBinding;
    f.glGetActiveUniformsiv = gles::glGetActiveUniformsiv;
    f.glBindBufferBase = gles::glBindBufferBase;
    f.glMapBufferRange = gles::glMapBufferRange;
    f.glUnmapBuffer = gles::glUnmapBuffer;
    f.glFlushMappedBufferRange = gles::glFlushMappedBufferRange;
    f.glRenderbufferStorageMultisample = gles::glRenderbufferStorageMultisample;
}
