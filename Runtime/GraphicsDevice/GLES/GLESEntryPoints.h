/*
 * Builds the declarations of a run-time function table from lists of name and type pairs. Each
 * list is a macro that applies its argument X to every pair, so one list can produce declarations
 * here and definitions, lookup rows and name strings in the source file, all in step. The
 * prototype switches come before the EGL and OpenGL ES headers, which then supply the pointer
 * types without declaring functions of the same names. The lists are joined in a fixed order and
 * expanded inside namespace gles. Code that includes this can compile calls at once, but an entry
 * may be called only after a load has filled it.
 */
#pragma once
// Every EGL and OpenGL ES function the OpenGL ES devices may call, as one
// process-wide table. Nothing links an EGL or OpenGL ES library: the loader
// opens Mesa's libEGL and libGLESv2 at run time, once, while the command line
// is read (or when the device order first reaches an OpenGL ES kind), and
// fills the table by name. The entries carry the standard names inside
// namespace gles, so code that says `using namespace gles` calls them as the
// standard headers spell them, while the desktop device's library exports of
// the same names never meet them.
//
//   if (LoadGLES20EntryPoints()) ...
//   using namespace gles;
//   glClear(GL_COLOR_BUFFER_BIT);
//
// An entry the libraries lack stays null: callers decide what is optional
// (FindMissingGLESEntryPoints for what a device calls unconditionally).
// Written on the main thread before any device exists, read-only afterwards.

#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#ifndef EGL_EGL_PROTOTYPES
// Has to be set before the EGL headers below, as its OpenGL ES counterpart has to come before
// theirs. With prototypes on, the headers would declare global functions such as ::eglSwapBuffers,
// and an unqualified call under a global "using namespace gles" would then be ambiguous between
// the function and the pointer. The guards keep a value set earlier, and the headers' own include
// guards mean that a file which includes them before this one gets whatever setting was in force
// then.
#define EGL_EGL_PROTOTYPES 0
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include "Runtime/GraphicsDevice/GLES/GLESLibraryLoader.h"

// The names in the order they are resolved (which is the order of the log
// lines): EGL 1.4 without eglGetProcAddress, the OpenGL ES 2.0 core,
// GL_OES_mapbuffer, and what OpenGL ES 3.0 adds. Both device kinds resolve all of them.
#define ZARVO_GLES_EGL_ENTRY_POINTS(X)                                                                               \
    X(eglGetError, PFNEGLGETERRORPROC) X(eglGetDisplay, PFNEGLGETDISPLAYPROC) X(eglInitialize, PFNEGLINITIALIZEPROC) \
    X(eglTerminate, PFNEGLTERMINATEPROC) X(eglQueryString, PFNEGLQUERYSTRINGPROC)                                    \
    X(eglGetConfigs, PFNEGLGETCONFIGSPROC) X(eglChooseConfig, PFNEGLCHOOSECONFIGPROC)                                \
    X(eglGetConfigAttrib, PFNEGLGETCONFIGATTRIBPROC) X(eglCreateWindowSurface, PFNEGLCREATEWINDOWSURFACEPROC)        \
    X(eglCreatePbufferSurface, PFNEGLCREATEPBUFFERSURFACEPROC)                                                       \
    X(eglCreatePixmapSurface, PFNEGLCREATEPIXMAPSURFACEPROC) X(eglDestroySurface, PFNEGLDESTROYSURFACEPROC)          \
    X(eglQuerySurface, PFNEGLQUERYSURFACEPROC) X(eglBindAPI, PFNEGLBINDAPIPROC) X(eglQueryAPI, PFNEGLQUERYAPIPROC)   \
    X(eglWaitClient, PFNEGLWAITCLIENTPROC) X(eglReleaseThread, PFNEGLRELEASETHREADPROC)                              \
    X(eglCreatePbufferFromClientBuffer, PFNEGLCREATEPBUFFERFROMCLIENTBUFFERPROC)                                     \
    X(eglSurfaceAttrib, PFNEGLSURFACEATTRIBPROC) X(eglBindTexImage, PFNEGLBINDTEXIMAGEPROC)                          \
    X(eglReleaseTexImage, PFNEGLRELEASETEXIMAGEPROC) X(eglSwapInterval, PFNEGLSWAPINTERVALPROC)                      \
    X(eglCreateContext, PFNEGLCREATECONTEXTPROC) X(eglDestroyContext, PFNEGLDESTROYCONTEXTPROC)                      \
    X(eglMakeCurrent, PFNEGLMAKECURRENTPROC) X(eglGetCurrentContext, PFNEGLGETCURRENTCONTEXTPROC)                    \
    X(eglGetCurrentSurface, PFNEGLGETCURRENTSURFACEPROC) X(eglGetCurrentDisplay, PFNEGLGETCURRENTDISPLAYPROC)        \
    X(eglQueryContext, PFNEGLQUERYCONTEXTPROC) X(eglWaitGL, PFNEGLWAITGLPROC) X(eglWaitNative, PFNEGLWAITNATIVEPROC) \
    X(eglSwapBuffers, PFNEGLSWAPBUFFERSPROC) X(eglCopyBuffers, PFNEGLCOPYBUFFERSPROC)

// Has a second use beside the full table: the source file expands it alone into the names that
// GetGLES20CoreEntryPointNames returns. A name added here therefore joins the set a caller can
// hand to FindMissingGLESEntryPoints as required, so an optional function belongs in another list.
// To add an entry, write one X(name, type) pair; its declaration, definition and lookup row follow
// from that. The type has to be the header's pointer type for that very function, since the
// address is cast to it without any check.
#define ZARVO_GLES_20_ENTRY_POINTS(X)                                                                                \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC) X(glBindBuffer, PFNGLBINDBUFFERPROC)                                  \
    X(glBindTexture, PFNGLBINDTEXTUREPROC) X(glBlendFunc, PFNGLBLENDFUNCPROC) X(glBufferData, PFNGLBUFFERDATAPROC)   \
    X(glBufferSubData, PFNGLBUFFERSUBDATAPROC) X(glClearColor, PFNGLCLEARCOLORPROC) X(glClear, PFNGLCLEARPROC)       \
    X(glClearDepthf, PFNGLCLEARDEPTHFPROC) X(glClearStencil, PFNGLCLEARSTENCILPROC)                                  \
    X(glColorMask, PFNGLCOLORMASKPROC) X(glCompressedTexImage2D, PFNGLCOMPRESSEDTEXIMAGE2DPROC)                      \
    X(glCompressedTexSubImage2D, PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC) X(glCopyTexImage2D, PFNGLCOPYTEXIMAGE2DPROC)      \
    X(glCopyTexSubImage2D, PFNGLCOPYTEXSUBIMAGE2DPROC) X(glCullFace, PFNGLCULLFACEPROC)                              \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC) X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                          \
    X(glDepthFunc, PFNGLDEPTHFUNCPROC) X(glDepthMask, PFNGLDEPTHMASKPROC) X(glDepthRangef, PFNGLDEPTHRANGEFPROC)     \
    X(glDisable, PFNGLDISABLEPROC) X(glDrawArrays, PFNGLDRAWARRAYSPROC) X(glDrawElements, PFNGLDRAWELEMENTSPROC)     \
    X(glEnable, PFNGLENABLEPROC) X(glGenBuffers, PFNGLGENBUFFERSPROC) X(glGenTextures, PFNGLGENTEXTURESPROC)         \
    X(glGetBooleanv, PFNGLGETBOOLEANVPROC) X(glGetBufferParameteriv, PFNGLGETBUFFERPARAMETERIVPROC)                  \
    X(glGetError, PFNGLGETERRORPROC) X(glGetFloatv, PFNGLGETFLOATVPROC) X(glGetIntegerv, PFNGLGETINTEGERVPROC)       \
    X(glGetString, PFNGLGETSTRINGPROC) X(glGetTexParameterfv, PFNGLGETTEXPARAMETERFVPROC)                            \
    X(glGetTexParameteriv, PFNGLGETTEXPARAMETERIVPROC) X(glFinish, PFNGLFINISHPROC) X(glFlush, PFNGLFLUSHPROC)       \
    X(glFrontFace, PFNGLFRONTFACEPROC) X(glHint, PFNGLHINTPROC) X(glIsBuffer, PFNGLISBUFFERPROC)                     \
    X(glIsEnabled, PFNGLISENABLEDPROC) X(glIsTexture, PFNGLISTEXTUREPROC) X(glLineWidth, PFNGLLINEWIDTHPROC)         \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC) X(glPolygonOffset, PFNGLPOLYGONOFFSETPROC)                                \
    X(glReadPixels, PFNGLREADPIXELSPROC) X(glSampleCoverage, PFNGLSAMPLECOVERAGEPROC) X(glScissor, PFNGLSCISSORPROC) \
    X(glStencilFunc, PFNGLSTENCILFUNCPROC) X(glStencilMask, PFNGLSTENCILMASKPROC) X(glStencilOp, PFNGLSTENCILOPPROC) \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC) X(glTexParameterf, PFNGLTEXPARAMETERFPROC)                                  \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC) X(glTexParameterfv, PFNGLTEXPARAMETERFVPROC)                          \
    X(glTexParameteriv, PFNGLTEXPARAMETERIVPROC) X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                          \
    X(glViewport, PFNGLVIEWPORTPROC) X(glAttachShader, PFNGLATTACHSHADERPROC)                                        \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC) X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)              \
    X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC) X(glBlendColor, PFNGLBLENDCOLORPROC)                            \
    X(glBlendEquation, PFNGLBLENDEQUATIONPROC) X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC)            \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC) X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)  \
    X(glCompileShader, PFNGLCOMPILESHADERPROC) X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                            \
    X(glCreateShader, PFNGLCREATESHADERPROC) X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                    \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)                \
    X(glDeleteShader, PFNGLDELETESHADERPROC) X(glDetachShader, PFNGLDETACHSHADERPROC)                                \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC)                                                 \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                                   \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)                                                   \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC) X(glGenerateMipmap, PFNGLGENERATEMIPMAPPROC)            \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC) X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                  \
    X(glGetActiveAttrib, PFNGLGETACTIVEATTRIBPROC) X(glGetActiveUniform, PFNGLGETACTIVEUNIFORMPROC)                  \
    X(glGetAttachedShaders, PFNGLGETATTACHEDSHADERSPROC) X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC)          \
    X(glGetFramebufferAttachmentParameteriv, PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC)                           \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                      \
    X(glGetRenderbufferParameteriv, PFNGLGETRENDERBUFFERPARAMETERIVPROC) X(glGetShaderiv, PFNGLGETSHADERIVPROC)      \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                                                                 \
    X(glGetShaderPrecisionFormat, PFNGLGETSHADERPRECISIONFORMATPROC) X(glGetShaderSource, PFNGLGETSHADERSOURCEPROC)  \
    X(glGetUniformfv, PFNGLGETUNIFORMFVPROC) X(glGetUniformiv, PFNGLGETUNIFORMIVPROC)                                \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) X(glGetVertexAttribfv, PFNGLGETVERTEXATTRIBFVPROC)          \
    X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC)                                                               \
    X(glGetVertexAttribPointerv, PFNGLGETVERTEXATTRIBPOINTERVPROC) X(glIsFramebuffer, PFNGLISFRAMEBUFFERPROC)        \
    X(glIsProgram, PFNGLISPROGRAMPROC) X(glIsRenderbuffer, PFNGLISRENDERBUFFERPROC) X(glIsShader, PFNGLISSHADERPROC) \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC) X(glReleaseShaderCompiler, PFNGLRELEASESHADERCOMPILERPROC)                \
    X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC) X(glShaderBinary, PFNGLSHADERBINARYPROC)                  \
    X(glShaderSource, PFNGLSHADERSOURCEPROC) X(glStencilFuncSeparate, PFNGLSTENCILFUNCSEPARATEPROC)                  \
    X(glStencilMaskSeparate, PFNGLSTENCILMASKSEPARATEPROC) X(glStencilOpSeparate, PFNGLSTENCILOPSEPARATEPROC)        \
    X(glUniform1f, PFNGLUNIFORM1FPROC) X(glUniform1fv, PFNGLUNIFORM1FVPROC) X(glUniform1i, PFNGLUNIFORM1IPROC)       \
    X(glUniform1iv, PFNGLUNIFORM1IVPROC) X(glUniform2f, PFNGLUNIFORM2FPROC) X(glUniform2fv, PFNGLUNIFORM2FVPROC)     \
    X(glUniform2i, PFNGLUNIFORM2IPROC) X(glUniform2iv, PFNGLUNIFORM2IVPROC) X(glUniform3f, PFNGLUNIFORM3FPROC)       \
    X(glUniform3fv, PFNGLUNIFORM3FVPROC) X(glUniform3i, PFNGLUNIFORM3IPROC) X(glUniform3iv, PFNGLUNIFORM3IVPROC)     \
    X(glUniform4f, PFNGLUNIFORM4FPROC) X(glUniform4fv, PFNGLUNIFORM4FVPROC) X(glUniform4i, PFNGLUNIFORM4IPROC)       \
    X(glUniform4iv, PFNGLUNIFORM4IVPROC) X(glUniformMatrix2fv, PFNGLUNIFORMMATRIX2FVPROC)                            \
    X(glUniformMatrix3fv, PFNGLUNIFORMMATRIX3FVPROC) X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                \
    X(glUseProgram, PFNGLUSEPROGRAMPROC) X(glValidateProgram, PFNGLVALIDATEPROGRAMPROC)                              \
    X(glVertexAttrib1f, PFNGLVERTEXATTRIB1FPROC) X(glVertexAttrib1fv, PFNGLVERTEXATTRIB1FVPROC)                      \
    X(glVertexAttrib2f, PFNGLVERTEXATTRIB2FPROC) X(glVertexAttrib2fv, PFNGLVERTEXATTRIB2FVPROC)                      \
    X(glVertexAttrib3f, PFNGLVERTEXATTRIB3FPROC) X(glVertexAttrib3fv, PFNGLVERTEXATTRIB3FVPROC)                      \
    X(glVertexAttrib4f, PFNGLVERTEXATTRIB4FPROC) X(glVertexAttrib4fv, PFNGLVERTEXATTRIB4FVPROC)                      \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)

// Kept apart from the 2.0 core because these belong to an extension, so a library without them is
// not reported as lacking a core function. The OES suffix is part of the symbol: glUnmapBufferOES
// here and glUnmapBuffer in the 3.0 list are separate entries, and one can be null while the other
// is set. The loader looks for them only among the library's exported symbols, and a filled entry
// does not show that the current context offers the extension; that is for the context's extension
// string to say.
#define ZARVO_GLES_MAPBUFFER_ENTRY_POINTS(X)                                                                         \
    X(glMapBufferOES, PFNGLMAPBUFFEROESPROC) X(glUnmapBufferOES, PFNGLUNMAPBUFFEROESPROC)                            \
    X(glGetBufferPointervOES, PFNGLGETBUFFERPOINTERVOESPROC)

// A filled entry here does not mean that the context is OpenGL ES 3.0. By default both kinds open
// the same library, so after LoadGLES20EntryPoints a pointer such as glDrawBuffers may well be set
// although the context is 2.0; decide by the device kind or the context's version, not by testing
// the pointer. When editing any of these lists, end each line but the last with a backslash and
// put no line comment inside: lines are joined before comments are removed, so the comment would
// swallow the rest of the list.
#define ZARVO_GLES_30_ENTRY_POINTS(X)                                                                                \
    X(glReadBuffer, PFNGLREADBUFFERPROC) X(glDrawRangeElements, PFNGLDRAWRANGEELEMENTSPROC)                          \
    X(glTexImage3D, PFNGLTEXIMAGE3DPROC) X(glTexSubImage3D, PFNGLTEXSUBIMAGE3DPROC)                                  \
    X(glCopyTexSubImage3D, PFNGLCOPYTEXSUBIMAGE3DPROC) X(glCompressedTexImage3D, PFNGLCOMPRESSEDTEXIMAGE3DPROC)      \
    X(glCompressedTexSubImage3D, PFNGLCOMPRESSEDTEXSUBIMAGE3DPROC) X(glGenQueries, PFNGLGENQUERIESPROC)              \
    X(glDeleteQueries, PFNGLDELETEQUERIESPROC) X(glIsQuery, PFNGLISQUERYPROC) X(glBeginQuery, PFNGLBEGINQUERYPROC)   \
    X(glEndQuery, PFNGLENDQUERYPROC) X(glGetQueryiv, PFNGLGETQUERYIVPROC)                                            \
    X(glGetQueryObjectuiv, PFNGLGETQUERYOBJECTUIVPROC) X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC)                        \
    X(glGetBufferPointerv, PFNGLGETBUFFERPOINTERVPROC) X(glDrawBuffers, PFNGLDRAWBUFFERSPROC)                        \
    X(glUniformMatrix2x3fv, PFNGLUNIFORMMATRIX2X3FVPROC) X(glUniformMatrix3x2fv, PFNGLUNIFORMMATRIX3X2FVPROC)        \
    X(glUniformMatrix2x4fv, PFNGLUNIFORMMATRIX2X4FVPROC) X(glUniformMatrix4x2fv, PFNGLUNIFORMMATRIX4X2FVPROC)        \
    X(glUniformMatrix3x4fv, PFNGLUNIFORMMATRIX3X4FVPROC) X(glUniformMatrix4x3fv, PFNGLUNIFORMMATRIX4X3FVPROC)        \
    X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                                                                   \
    X(glRenderbufferStorageMultisample, PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC)                                     \
    X(glFramebufferTextureLayer, PFNGLFRAMEBUFFERTEXTURELAYERPROC) X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC)      \
    X(glFlushMappedBufferRange, PFNGLFLUSHMAPPEDBUFFERRANGEPROC) X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)      \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)              \
    X(glIsVertexArray, PFNGLISVERTEXARRAYPROC) X(glGetIntegeri_v, PFNGLGETINTEGERI_VPROC)                            \
    X(glBeginTransformFeedback, PFNGLBEGINTRANSFORMFEEDBACKPROC)                                                     \
    X(glEndTransformFeedback, PFNGLENDTRANSFORMFEEDBACKPROC) X(glBindBufferRange, PFNGLBINDBUFFERRANGEPROC)          \
    X(glBindBufferBase, PFNGLBINDBUFFERBASEPROC) X(glTransformFeedbackVaryings, PFNGLTRANSFORMFEEDBACKVARYINGSPROC)  \
    X(glGetTransformFeedbackVarying, PFNGLGETTRANSFORMFEEDBACKVARYINGPROC)                                           \
    X(glVertexAttribIPointer, PFNGLVERTEXATTRIBIPOINTERPROC) X(glGetVertexAttribIiv, PFNGLGETVERTEXATTRIBIIVPROC)    \
    X(glGetVertexAttribIuiv, PFNGLGETVERTEXATTRIBIUIVPROC) X(glVertexAttribI4i, PFNGLVERTEXATTRIBI4IPROC)            \
    X(glVertexAttribI4ui, PFNGLVERTEXATTRIBI4UIPROC) X(glVertexAttribI4iv, PFNGLVERTEXATTRIBI4IVPROC)                \
    X(glVertexAttribI4uiv, PFNGLVERTEXATTRIBI4UIVPROC) X(glGetUniformuiv, PFNGLGETUNIFORMUIVPROC)                    \
    X(glGetFragDataLocation, PFNGLGETFRAGDATALOCATIONPROC) X(glUniform1ui, PFNGLUNIFORM1UIPROC)                      \
    X(glUniform2ui, PFNGLUNIFORM2UIPROC) X(glUniform3ui, PFNGLUNIFORM3UIPROC) X(glUniform4ui, PFNGLUNIFORM4UIPROC)   \
    X(glUniform1uiv, PFNGLUNIFORM1UIVPROC) X(glUniform2uiv, PFNGLUNIFORM2UIVPROC)                                    \
    X(glUniform3uiv, PFNGLUNIFORM3UIVPROC) X(glUniform4uiv, PFNGLUNIFORM4UIVPROC)                                    \
    X(glClearBufferiv, PFNGLCLEARBUFFERIVPROC) X(glClearBufferuiv, PFNGLCLEARBUFFERUIVPROC)                          \
    X(glClearBufferfv, PFNGLCLEARBUFFERFVPROC) X(glClearBufferfi, PFNGLCLEARBUFFERFIPROC)                            \
    X(glGetStringi, PFNGLGETSTRINGIPROC) X(glCopyBufferSubData, PFNGLCOPYBUFFERSUBDATAPROC)                          \
    X(glGetUniformIndices, PFNGLGETUNIFORMINDICESPROC) X(glGetActiveUniformsiv, PFNGLGETACTIVEUNIFORMSIVPROC)        \
    X(glGetUniformBlockIndex, PFNGLGETUNIFORMBLOCKINDEXPROC)                                                         \
    X(glGetActiveUniformBlockiv, PFNGLGETACTIVEUNIFORMBLOCKIVPROC)                                                   \
    X(glGetActiveUniformBlockName, PFNGLGETACTIVEUNIFORMBLOCKNAMEPROC)                                               \
    X(glUniformBlockBinding, PFNGLUNIFORMBLOCKBINDINGPROC) X(glDrawArraysInstanced, PFNGLDRAWARRAYSINSTANCEDPROC)    \
    X(glDrawElementsInstanced, PFNGLDRAWELEMENTSINSTANCEDPROC) X(glFenceSync, PFNGLFENCESYNCPROC)                    \
    X(glIsSync, PFNGLISSYNCPROC) X(glDeleteSync, PFNGLDELETESYNCPROC) X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC)   \
    X(glWaitSync, PFNGLWAITSYNCPROC) X(glGetInteger64v, PFNGLGETINTEGER64VPROC) X(glGetSynciv, PFNGLGETSYNCIVPROC)   \
    X(glGetInteger64i_v, PFNGLGETINTEGER64I_VPROC) X(glGetBufferParameteri64v, PFNGLGETBUFFERPARAMETERI64VPROC)      \
    X(glGenSamplers, PFNGLGENSAMPLERSPROC) X(glDeleteSamplers, PFNGLDELETESAMPLERSPROC)                              \
    X(glIsSampler, PFNGLISSAMPLERPROC) X(glBindSampler, PFNGLBINDSAMPLERPROC)                                        \
    X(glSamplerParameteri, PFNGLSAMPLERPARAMETERIPROC) X(glSamplerParameteriv, PFNGLSAMPLERPARAMETERIVPROC)          \
    X(glSamplerParameterf, PFNGLSAMPLERPARAMETERFPROC) X(glSamplerParameterfv, PFNGLSAMPLERPARAMETERFVPROC)          \
    X(glGetSamplerParameteriv, PFNGLGETSAMPLERPARAMETERIVPROC)                                                       \
    X(glGetSamplerParameterfv, PFNGLGETSAMPLERPARAMETERFVPROC)                                                       \
    X(glVertexAttribDivisor, PFNGLVERTEXATTRIBDIVISORPROC)                                                           \
    X(glBindTransformFeedback, PFNGLBINDTRANSFORMFEEDBACKPROC)                                                       \
    X(glDeleteTransformFeedbacks, PFNGLDELETETRANSFORMFEEDBACKSPROC)                                                 \
    X(glGenTransformFeedbacks, PFNGLGENTRANSFORMFEEDBACKSPROC)                                                       \
    X(glIsTransformFeedback, PFNGLISTRANSFORMFEEDBACKPROC)                                                           \
    X(glPauseTransformFeedback, PFNGLPAUSETRANSFORMFEEDBACKPROC)                                                     \
    X(glResumeTransformFeedback, PFNGLRESUMETRANSFORMFEEDBACKPROC) X(glGetProgramBinary, PFNGLGETPROGRAMBINARYPROC)  \
    X(glProgramBinary, PFNGLPROGRAMBINARYPROC) X(glProgramParameteri, PFNGLPROGRAMPARAMETERIPROC)                    \
    X(glInvalidateFramebuffer, PFNGLINVALIDATEFRAMEBUFFERPROC)                                                       \
    X(glInvalidateSubFramebuffer, PFNGLINVALIDATESUBFRAMEBUFFERPROC) X(glTexStorage2D, PFNGLTEXSTORAGE2DPROC)        \
    X(glTexStorage3D, PFNGLTEXSTORAGE3DPROC) X(glGetInternalformativ, PFNGLGETINTERNALFORMATIVPROC)

// The one list that declares, defines and looks up the entries, so a new group of functions has to
// be added here to exist at all. A name may appear in only one of the groups, because a repeat
// would define the same variable twice in the source file. Each library is searched for the whole
// list, not just for its own group, which is why the groups need no mark saying which library they
// come from. The list macros stay defined after this header, since the source file expands them
// again.
#define ZARVO_GLES_ENTRY_POINTS(X)                                                                                    \
    ZARVO_GLES_EGL_ENTRY_POINTS(X)                                                                                    \
    ZARVO_GLES_20_ENTRY_POINTS(X) ZARVO_GLES_MAPBUFFER_ENTRY_POINTS(X) ZARVO_GLES_30_ENTRY_POINTS(X)

namespace gles
{
// Turns X(glClear, PFNGLCLEARPROC) into "extern PFNGLCLEARPROC glClear;". The semicolon is part of
// the macro because the lists put nothing between their pairs. It is undefined straight after use,
// so only the list macros are left behind for including files.
#define ZARVO_GLES_DECLARE_ENTRY_POINT(name, type) extern type name;
// Expanded inside the namespace, so the variables are gles::glClear and so on, and they do not
// clash with global functions of the same names. A call such as glClear(mask) looks like a plain
// function call but goes through the pointer, so it is undefined behaviour while the entry is
// null: before a load, after ResetGLESEntryPoints, or when neither library had the symbol.
ZARVO_GLES_ENTRY_POINTS(ZARVO_GLES_DECLARE_ENTRY_POINT)
#undef ZARVO_GLES_DECLARE_ENTRY_POINT
// Not a table name: taken quietly from the EGL library, for the optional
// extension entry points and EGL's platform displays.
extern PFNEGLGETPROCADDRESSPROC eglGetProcAddress;
} // namespace gles

// Loading the table (and the tests' library names) is GLESLibraryLoader.h's.
