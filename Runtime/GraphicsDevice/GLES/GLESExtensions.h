#pragma once
// The OpenGL ES context's extension string, and the optional entry points
// that live outside the loaded table: extension functions the devices look up
// (and the OpenGL ES 3.0 core functions that take their place on 3.0).
//
//   if (QueryGLESExtension("GL_OES_mapbuffer") && GetGLESExtensionFunctions().glMapBufferOES) ...

#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"

// Whole-token test on the current OpenGL ES context's GL_EXTENSIONS, read
// once through the loaded glGetString and kept; false while it cannot be had.
bool QueryGLESExtension(const char* name);
// Answers from this string from now on; null reads it again from the current
// context at the next query (a device does so when its context is new).
void ResetGLESExtensionString(const char* extensions);

// The optional entry points. Each may be null; a capability that needs one is
// off without it.
struct GLESExtensionFunctions
{
    // Debug markers.
    PFNGLINSERTEVENTMARKEREXTPROC glInsertEventMarkerEXT = nullptr;
    PFNGLPUSHGROUPMARKEREXTPROC glPushGroupMarkerEXT = nullptr;
    // Queries.
    PFNGLGENQUERIESPROC glGenQueries = nullptr;
    PFNGLDELETEQUERIESPROC glDeleteQueries = nullptr;
    PFNGLBEGINQUERYPROC glBeginQuery = nullptr;
    PFNGLENDQUERYPROC glEndQuery = nullptr;
    PFNGLGETQUERYOBJECTUIVPROC glGetQueryObjectuiv = nullptr;
    // Program binaries (the OES functions on 2.0, the core ones on 3.0).
    PFNGLGETPROGRAMBINARYOESPROC glGetProgramBinary = nullptr;
    PFNGLPROGRAMBINARYOESPROC glProgramBinary = nullptr;
    // Uniform blocks (OpenGL ES 3.0 only).
    PFNGLGETACTIVEUNIFORMBLOCKIVPROC glGetActiveUniformBlockiv = nullptr;
    PFNGLGETACTIVEUNIFORMBLOCKNAMEPROC glGetActiveUniformBlockName = nullptr;
    PFNGLUNIFORMBLOCKBINDINGPROC glUniformBlockBinding = nullptr;
    PFNGLGETACTIVEUNIFORMSIVPROC glGetActiveUniformsiv = nullptr;
    PFNGLBINDBUFFERBASEPROC glBindBufferBase = nullptr;
    // Buffer mapping.
    PFNGLMAPBUFFERRANGEPROC glMapBufferRange = nullptr;
    PFNGLUNMAPBUFFERPROC glUnmapBuffer = nullptr;
    PFNGLFLUSHMAPPEDBUFFERRANGEPROC glFlushMappedBufferRange = nullptr;
    // Multisampled renderbuffer storage (APPLE, IMG or EXT; core on 3.0).
    PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC glRenderbufferStorageMultisample = nullptr;
    // Never filled by these devices: the capabilities that need them stay off.
    PFNGLALPHAFUNCQCOMPROC glAlphaFuncQCOM = nullptr;
    PFNGLDEBUGMESSAGECONTROLKHRPROC glDebugMessageControlKHR = nullptr;
    PFNGLDEBUGMESSAGECALLBACKKHRPROC glDebugMessageCallbackKHR = nullptr;
    PFNGLPUSHDEBUGGROUPKHRPROC glPushDebugGroupKHR = nullptr;
    PFNGLPOPDEBUGGROUPKHRPROC glPopDebugGroupKHR = nullptr;

    // The five further optional entry points of the OpenGL ES 2.0 device.
    PFNGLDISCARDFRAMEBUFFEREXTPROC glDiscardFramebufferEXT = nullptr;
    PFNGLMAPBUFFEROESPROC glMapBufferOES = nullptr;
    PFNGLDRAWBUFFERSNVPROC glDrawBuffersNV = nullptr;
    PFNGLRESOLVEMULTISAMPLEFRAMEBUFFERAPPLEPROC glResolveMultisampleFramebufferAPPLE = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC glFramebufferTexture2DMultisample = nullptr;
};

// The table the shared OpenGL ES code reads.
GLESExtensionFunctions& GetGLESExtensionFunctions();

// Clears the entries no device of this player fills (debug markers, the QCOM
// alpha function, the KHR debug calls).
void ClearGLESSharedExtensionEntries(GLESExtensionFunctions& functions);

// OpenGL ES 3.0: empties the table and fills it with the loaded core
// functions that stand for the extensions (queries, program binaries,
// uniform blocks, buffer mapping, multisampled storage).
void InstallGLES30EntryPoints();
