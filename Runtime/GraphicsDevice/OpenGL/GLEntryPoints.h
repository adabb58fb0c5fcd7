#pragma once
// Every OpenGL function the desktop device calls, OpenGL 1.1 included, as one
// process-wide table filled from the current context. Going through the table
// rather than the library's exports keeps the device on the entry points the
// context really offers (null when the driver lacks one) and lets a test count
// the calls a device operation makes.
//
//   LoadGLEntryPoints();            // a context is current
//   g_GL.Enable(GL_BLEND);
//
//   GLCallCounter counter;          // counts until it goes
//   device.SetBlendState(state, 0.5f);
//   EXPECT_EQ(counter.Calls(), 0);

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <type_traits>

// The table's members are the GL names without their "gl" prefix. First the
// OpenGL 1.1 functions every driver has, then the later and extension ones.
#define ZARVO_GL_ENTRY_POINTS(X) ZARVO_GL_CORE_ENTRY_POINTS(X) ZARVO_GL_EXTENSION_ENTRY_POINTS(X)
#define ZARVO_GL_CORE_ENTRY_POINTS(X)                                                                                \
    X(Enable) X(Disable) X(IsEnabled) X(GetError) X(GetString) X(GetIntegerv) X(GetFloatv) X(GetBooleanv)          \
    X(Finish) X(Flush) X(Hint) X(ColorMask) X(BlendFunc) X(AlphaFunc) X(DepthFunc) X(DepthMask) X(StencilFunc)      \
    X(StencilOp) X(StencilMask) X(CullFace) X(FrontFace) X(PolygonOffset) X(PolygonMode) X(ClearColor)            \
    X(ClearDepth) X(ClearStencil) X(Clear) X(MatrixMode) X(LoadMatrixf) X(MultMatrixf) X(LoadIdentity)             \
    X(Viewport) X(Scissor) X(LightModelf) X(LightModeli) X(LightModelfv) X(Lightf) X(Lightfv) X(Materialf)       \
    X(Materialfv) X(ColorMaterial) X(Color4fv) X(Color4f) X(Fogf) X(Fogi) X(Fogfv) X(TexGeni) X(TexGenfv)          \
    X(TexEnvi) X(TexEnvf) X(TexEnvfv) X(GenTextures) X(DeleteTextures) X(BindTexture) X(TexParameteri)             \
    X(TexImage2D) X(TexSubImage2D) X(PixelStorei) X(ReadPixels) X(Begin) X(End) X(Vertex3f) X(Normal3f)            \
    X(TexCoord3f) X(DrawBuffer) X(ReadBuffer) X(IsTexture) X(CopyTexSubImage2D)                                                \
    X(VertexPointer) X(ColorPointer) X(NormalPointer) X(TexCoordPointer) X(EnableClientState) X(DisableClientState) \
    X(DrawElements) X(DrawArrays)
#define ZARVO_GL_EXTENSION_ENTRY_POINTS(X)                                                                           \
    X(ActiveTextureARB) X(ClientActiveTextureARB) X(MultiTexCoord3fARB) X(MultiTexCoord4fARB)                    \
    X(MultiTexCoord3fvARB) X(MultiTexCoord4fvARB) X(BlendColor) X(BlendFuncSeparateEXT) X(BlendEquation)         \
    X(BlendEquationSeparateEXT) X(DeleteProgramsARB) X(GenProgramsARB) X(BindProgramARB)                         \
    X(ProgramLocalParameter4fvARB) X(ProgramEnvParameter4fvARB) X(ProgramLocalParameter4fARB)                    \
    X(ProgramEnvParameter4fARB) X(ProgramStringARB) X(GetProgramEnvParameterfvARB) X(CompressedTexImage2DARB)      \
    X(CompressedTexSubImage2DARB) X(TexImage3D) X(GenBuffersARB) X(DeleteBuffersARB) X(BufferDataARB)            \
    X(BindBufferARB) X(MapBufferARB) X(UnmapBufferARB) X(BufferSubDataARB) X(MapBufferRange) X(GetProgramivARB)  \
    X(VertexAttribPointerARB) X(EnableVertexAttribArrayARB) X(DisableVertexAttribArrayARB) X(GenQueriesARB)       \
    X(BeginQueryARB) X(EndQueryARB) X(GetQueryObjectivARB) X(GetQueryObjectuivARB) X(DeleteQueriesARB)            \
    X(GetQueryObjecti64vEXT) X(GetQueryObjectui64vEXT) X(FenceSync) X(DeleteSync) X(ClientWaitSync)               \
    X(CreateProgramObjectARB) X(CreateShaderObjectARB) X(ShaderSourceARB) X(CompileShaderARB) X(AttachObjectARB) \
    X(LinkProgramARB) X(UseProgramObjectARB) X(DeleteObjectARB) X(GetHandleARB) X(GetInfoLogARB)                  \
    X(GetActiveAttribARB) X(GetActiveUniformARB) X(GetUniformLocationARB) X(GetAttribLocationARB)                 \
    X(GetObjectParameterivARB) X(Uniform1fvARB) X(Uniform2fvARB) X(Uniform3fvARB) X(Uniform4fvARB)                \
    X(UniformMatrix4fvARB) X(Uniform1ivARB) X(Uniform2ivARB) X(Uniform3ivARB) X(Uniform4ivARB)                    \
    X(GenFramebuffersEXT) X(BindFramebufferEXT) X(GenRenderbuffersEXT) X(BindRenderbufferEXT)                    \
    X(RenderbufferStorageEXT) X(FramebufferRenderbufferEXT) X(FramebufferTexture2DEXT)                           \
    X(CheckFramebufferStatusEXT) X(DeleteFramebuffersEXT) X(DeleteRenderbuffersEXT) X(GenerateMipmapEXT)         \
    X(DrawBuffersARB) X(BlitFramebufferEXT) X(RenderbufferStorageMultisampleEXT) X(StencilFuncSeparate)          \
    X(StencilOpSeparate) X(TexStorage2D) X(TexPageCommitmentARB) X(GetInternalformativ)                           \
    X(DispatchCompute) X(MemoryBarrier) X(BindBufferBase) X(GetBufferSubData) X(CopyBufferSubData)                \
    X(BindImageTexture) X(GetTextureLevelParameteriv) X(DrawRangeElements)

struct HDC__;

// The WGL extension calls, loaded with the GL ones (null when the driver
// lacks one). Members keep their "wgl" prefix; the types are Platform/WGL's.
#define ZARVO_WGL_ENTRY_POINTS(X)                                                                                    \
    X(wglChoosePixelFormatARB, int (*)(HDC__*, const int*, const float*, unsigned, int*, unsigned*))              \
    X(wglGetPixelFormatAttribivARB, int (*)(HDC__*, int, int, unsigned, const int*, int*))                        \
    X(wglGetExtensionsStringARB, const char* (*)(HDC__*))                                                         \
    X(wglGetExtensionsStringEXT, const char* (*)())                                                               \
    X(wglSwapIntervalEXT, int (*)(int))

struct GLEntryPoints
{
#define ZARVO_GL_MEMBER(name) decltype(&::gl##name) name = nullptr;
    ZARVO_GL_ENTRY_POINTS(ZARVO_GL_MEMBER)
#undef ZARVO_GL_MEMBER
#define ZARVO_WGL_MEMBER(name, type) std::type_identity_t<type> name = nullptr;
    ZARVO_WGL_ENTRY_POINTS(ZARVO_WGL_MEMBER)
#undef ZARVO_WGL_MEMBER
};

extern GLEntryPoints g_GL;

// Fills the table from the current context through wglGetProcAddress; a
// missing "glBlendColor" or "glTexImage3D" takes its EXT name. False (logged)
// when an OpenGL 1.1 function is missing, which no usable driver lacks.
bool LoadGLEntryPoints();

// While one lives, every call through the table is counted (one counter at a time).
class GLCallCounter
{
public:
    GLCallCounter();
    ~GLCallCounter();
    GLCallCounter(const GLCallCounter&) = delete;
    GLCallCounter& operator=(const GLCallCounter&) = delete;

    int Calls() const;
    void Reset();
};
