// The OpenGL ES 3.0 device on Mesa: made on the worker thread behind the
// threaded client, its context moving with the device's ownership, frames
// drawn through the client, and a lost context recovered.

#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"
#include "Runtime/GraphicsDevice/GLES/TransformFeedbackSkinningGLES30.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES30.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/GraphicsDevice/GLES20DeviceTest.h"
#include "Tests/GraphicsDevice/GLES30DeviceTest.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using namespace gles;

namespace
{
// Render targets, read-back, block values and skinning programs: a process
// of their own under ctest, apart from the lost-context recovery.
class GLES30SurfaceTest : public GLES30DeviceTest
{
};
} // namespace

// Follows one device from creation to a last frame. The strings are checked first, then which
// thread holds the context, then pixels read first on the main thread and afterwards through the
// client. The order matters, because each ownership change must be complete before the next GL
// call or frame.
TEST_F(GLES30DeviceTest, IsMadeAndDrivenOnTheWorkerThread)
{
    CreateThroughClient(kGfxCreateThreaded);
    EXPECT_NE(m_Output.find("GfxDevice: creating device client; threaded=1\n"), std::string::npos) << m_Output;
    EXPECT_NE(m_Output.find("Creating OpenGL ES 3.0 graphics device\n"), std::string::npos) << m_Output;
    // Equal first and last positions mean the text occurs once. Two failed searches would also
    // compare equal, so this relies on the check before it, which proves that the line was
    // printed.
    EXPECT_EQ(m_Output.find("Creating OpenGL ES 3.0"), m_Output.rfind("Creating OpenGL ES 3.0"));
    auto* client = static_cast<GfxDeviceClient*>(m_Device);
    ASSERT_TRUE(client->IsThreaded());
    EXPECT_EQ(client->GetRenderer(), kGfxRendererOpenGLES30);
    // The client reports a renderer of its own, so the device it wraps is asked as well. A client
    // that forwarded to a different device would otherwise go unnoticed.
    EXPECT_EQ(client->GetRealDevice()->GetRenderer(), kGfxRendererOpenGLES30);
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // The compared prefix is 11 characters long and stops after the major version, so a driver
    // that reports 3.1 or 3.2 passes too.
    EXPECT_EQ(caps.driverVersionString.compare(0, 11, "OpenGL ES 3"), 0) << caps.driverVersionString.c_str();
    EXPECT_EQ(caps.maxMRTs, 4);
    EXPECT_TRUE(GetGLESCaps().usesUniformBlocks);

    // The worker holds the context: the main thread has none until it takes the device.
    EXPECT_FALSE(IsEGLContextCurrent());
    const float red[4] = {1, 0, 0, 1};
    ClearFrame(red);
    // glReadPixels acts on the context current on the calling thread, so this thread has to take
    // the device before it can read. The red frame was submitted through the client beforehand,
    // and finding it here shows that the worker's commands had run by the time ownership changed
    // hands.
    client->AcquireThreadOwnership();
    EXPECT_TRUE(IsEGLContextCurrent());
    EXPECT_TRUE(IsRealGfxDeviceThreadOwner());
    GLubyte pixel[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    // Ownership goes back before the next frame is submitted. The check after it shows that the
    // context leaves this thread together with the ownership, which leaves the worker free to make
    // it current again.
    client->ReleaseThreadOwnership();
    EXPECT_FALSE(IsEGLContextCurrent());

    // Frames go on through the worker after the main thread's section.
    const float green[4] = {0, 1, 0, 1};
    ClearFrame(green);
    const std::vector<uint8_t> pixels = Capture();
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255);
    m_Device->PresentFrame();
    // Waits for the queued work, so the test does not end while the worker still has this frame to
    // draw.
    m_Device->FinishRendering();
}

// Compares the pool's frame counter before and after three complete frames. The difference is
// tested and not the value, since the counter may already have moved on before the test starts.
TEST_F(GLES30DeviceTest, EachFrameEndAdvancesTheBufferPool)
{
    CreateThroughClient(kGfxCreateThreaded);
    const uint32_t first = GetBufferManagerGLES30().GetFrame();
    const float black[4] = {0, 0, 0, 1};
    for (int i = 0; i < 3; ++i)
        ClearFrame(black);
    // The frames run on the worker while this thread reads the counter. Without this wait the read
    // could come before the last frame ends and find, for example, first + 2.
    m_Device->FinishRendering();
    EXPECT_EQ(GetBufferManagerGLES30().GetFrame(), first + 3);
}

// Creation has to fail as a whole when the screen manager has no window: a null result, no current
// device left behind, and the reason in the log.
TEST_F(GLES30DeviceTest, WithoutAWindowNoDeviceIsMadeAndNoneIsCurrent)
{
    m_Screen.window = nullptr;
    ConsoleCapture console;
    GfxDevice* device = CreateClientGfxDevice(kGfxRendererOpenGLES30, kGfxCreateThreaded, 0, nullptr);
    console.Stop();
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(IsGfxDevice());
    EXPECT_TRUE(LogContains("gles20: Can't initialize because HWND not set up"));
}

// Puts one buffer in the pool, loses the context, and checks in turn that the loss is noticed,
// that recovery empties the pool and asks for the resources again, and that a new frame reaches
// the target. The steps depend on one another: the loss is raised before the present, and the
// state is tested before recovery is called.
TEST_F(GLES30DeviceTest, ALostContextRecoversAndTheNextFrameDraws)
{
    CreateThroughClient(0);  // the client without a worker: the test's thread drives the device
    auto* client = static_cast<GfxDeviceClient*>(m_Device);
    ASSERT_FALSE(client->IsThreaded());
    // Stands in for the engine's resource services and counts the reload requests, so recovery can
    // be checked without real textures or shaders.
    CountingResources reloads;
    GfxResourceServices::Install(&reloads);
    // A buffer that was used and then released stays with the pool. Its GL name belongs to the
    // context about to be lost, which makes it the witness that recovery throws old names away.
    DataBufferGLES30* pooled = GetBufferManagerGLES30().AcquireBuffer(256, kDataBufferStaticVertex);
    pooled->Upload(0, 256, std::vector<uint8_t>(256).data());
    GetBufferManagerGLES30().ReleaseBuffer(pooled);
    // Pending or free, depending on the frames the process has counted so far.
    auto pooledCount = [] {
        // A released buffer may still be waiting for the GPU or may already be reusable. Adding
        // both counts gives 1 in either case, so the test does not depend on how far the frame
        // counter has got.
        return GetBufferManagerGLES30().GetPendingCount() +
               GetBufferManagerGLES30().GetFreeCount(kDataBufferStaticVertex);
    };
    ASSERT_EQ(pooledCount(), 1u);

    LoseEGLContextForTesting();
    // The state is read as invalid after this present, so the present comes between losing the
    // context and asking the device about it.
    m_Device->PresentFrame();
    EXPECT_FALSE(m_Device->IsValidState());
    {
        ConsoleCapture console;
        EXPECT_TRUE(m_Device->HandleInvalidState());
        EXPECT_NE(console.Stop().find("GLES30: recovering from a lost context\n"), std::string::npos);
    }
    EXPECT_TRUE(m_Device->IsValidState());
    // Names from the lost context mean nothing in the new one. A buffer still pooled here could be
    // handed out later with a dead name.
    EXPECT_EQ(pooledCount(), 0u);
    EXPECT_EQ(reloads.textures, 1);
    EXPECT_EQ(reloads.shaders, 1);
    // A lower bound, unlike the two exact counts before it: more than one request for render
    // textures is accepted.
    EXPECT_GE(reloads.renderTextures, 1);

    const float blue[4] = {0, 0, 1, 1};
    ClearFrame(blue);
    const std::vector<uint8_t> pixels = Capture();
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[0], 0);
    // The installed object is a local of this test, so it is taken out before it goes out of scope
    // and leaves a dangling pointer behind.
    GfxResourceServices::Install(nullptr);
}

namespace
{
// One inner list for each call, so a test can check both how often the entry point was used and
// which attachments each call named.
std::vector<std::vector<GLenum>> s_Invalidations;
// Records and does not forward, so nothing is really discarded while it is installed. The list is
// copied because the caller's array need not outlive the call.
void GL_APIENTRY SpyInvalidate(GLenum, GLsizei count, const GLenum* attachments)
{
    s_Invalidations.emplace_back(attachments, attachments + count);
}
} // namespace

// Runs the same kind of frame twice, once on the back buffer and once on a render texture, and
// compares what the frame end discards. A render texture may be sampled later, so its depth must
// not be thrown away just because the frame is over.
TEST_F(GLES30SurfaceTest, TheFrameEndInvalidatesTheBackBuffersDepthButNoRenderTexture)
{
    CreateThroughClient(kGfxCreateDirect);
    ASSERT_EQ(m_Device->GetRenderer(), kGfxRendererOpenGLES30);
    // A reference to the shared table and not a copy, so replacing the pointer here changes what
    // the device calls.
    GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    const PFNGLDISCARDFRAMEBUFFEREXTPROC real = f.glDiscardFramebufferEXT;
    ASSERT_NE(real, nullptr);
    f.glDiscardFramebufferEXT = SpyInvalidate;
    s_Invalidations.clear();

    const float black[4] = {0, 0, 0, 1};
    ClearFrame(black);
    ASSERT_EQ(s_Invalidations.size(), 1u);
    // GL names the parts of the default framebuffer GL_DEPTH and GL_STENCIL, while framebuffer
    // objects use the attachment names. Colour is absent from the list, since the back buffer's
    // colour is still needed for presenting.
    EXPECT_EQ(s_Invalidations[0], (std::vector<GLenum>{GL_DEPTH, GL_STENCIL}));

    RenderSurfaceHandle color = ColorTexture(16);
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 16, 16, 1, kTexDim2D, 2, 0);
    // Drops whatever was recorded up to here, so the empty list expected below speaks for the
    // render-texture frame alone.
    s_Invalidations.clear();
    m_Device->BeginFrame();
    m_Device->SetRenderTargets(1, &color, depth, 0, -1);
    m_Device->Clear(kGfxClearAll, black, 1.0f, 0);
    m_Device->EndFrame();
    EXPECT_TRUE(s_Invalidations.empty());
    // The real entry point goes back before the surfaces are destroyed, so the clean-up runs
    // against GL itself.
    f.glDiscardFramebufferEXT = real;
    DestroyOnTheWindow({&color, &depth});
}

namespace
{
// Target and name of each bind in call order, which lets a test check the number of binds as well
// as their arguments.
std::vector<std::pair<GLenum, GLuint>> s_Binds;
int s_ActiveTextureCalls = 0;
PFNGLBINDTEXTUREPROC s_RealBindTexture = nullptr;
PFNGLACTIVETEXTUREPROC s_RealActiveTexture = nullptr;
// Forwards after recording, so GL's bindings stay in step with what the device believes it has
// bound. The saved pointer must be filled before this function is installed, or the forward would
// call null.
void GL_APIENTRY SpyBindTexture(GLenum target, GLuint name)
{
    s_Binds.emplace_back(target, name);
    s_RealBindTexture(target, name);
}
void GL_APIENTRY SpyActiveTexture(GLenum unit)
{
    ++s_ActiveTextureCalls;
    s_RealActiveTexture(unit);
}
} // namespace

// Covers three ways in which a bind is skipped (no GL target for the dimension, no texture,
// nothing changed) and one in which it is made. The spies forward, so the skipped repeat is judged
// against a real earlier bind.
TEST_F(GLES30DeviceTest, TexturesBindByDimensionAndOneWithoutATargetMakesNoCall)
{
    CreateThroughClient(kGfxCreateDirect);
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    const TextureID volume = device->CreateTextureID();
    const TextureID flat = device->CreateTextureID();
    const GLuint volumeName = device->GetOrCreateTextureName(volume);
    // Gives the flat texture a GL name in advance. When its bind is skipped below, the dimension
    // must be the cause and not a missing name.
    device->GetOrCreateTextureName(flat);
    s_RealBindTexture = glBindTexture;
    s_RealActiveTexture = glActiveTexture;
    glBindTexture = SpyBindTexture;
    glActiveTexture = SpyActiveTexture;
    s_Binds.clear();
    s_ActiveTextureCalls = 0;

    // Dimension 1 has no GL target. The active-unit counter is checked too, because switching
    // units for a bind that never follows would be a wasted call.
    device->SetTexture(kShaderFragment, 3, 3, flat, 1, 0.0f);
    EXPECT_TRUE(s_Binds.empty());
    EXPECT_EQ(s_ActiveTextureCalls, 0);
    device->SetTexture(kShaderFragment, 3, 3, TextureID(), kTexDim2D, 0.0f);
    EXPECT_TRUE(s_Binds.empty());
    EXPECT_EQ(s_ActiveTextureCalls, 0);

    device->SetTexture(kShaderFragment, 2, 2, volume, kTexDim3D, 0.5f);
    ASSERT_EQ(s_Binds.size(), 1u);
    // The target comes from the dimension passed to SetTexture, and the name must be the one the
    // device gave for this texture ID earlier.
    EXPECT_EQ(s_Binds[0], std::make_pair(GLenum(GL_TEXTURE_3D), volumeName));
    EXPECT_EQ(s_ActiveTextureCalls, 1);
    EXPECT_EQ(device->GetState().units[2].mipBias, 0.5f) << "the bias is recorded with the binding";
    // The same texture on the same unit again: nothing.
    device->SetTexture(kShaderFragment, 2, 2, volume, kTexDim3D, 0.0f);
    EXPECT_EQ(s_Binds.size(), 1u);
    // The repeated call passed a bias of 0 where the first passed 0.5 and still made no bind, so
    // the skip is decided by unit and texture and not by the bias.
    glBindTexture = s_RealBindTexture;
    glActiveTexture = s_RealActiveTexture;
}

namespace
{
std::vector<std::pair<GLenum, GLenum>> s_Equations;
// Does not forward, so GL keeps its own equation while the pair asked for is recorded.
void GL_APIENTRY SpyBlendEquationSeparate(GLenum color, GLenum alpha)
{
    s_Equations.emplace_back(color, alpha);
}
} // namespace

// Two independent checks share one device: how a blend operation becomes a pair of GL equations,
// and how the light values behave when lights are set, exceed the limit or are switched off.
TEST_F(GLES30DeviceTest, AMinimumBlendIsIssuedAndLightsPastTheFirstAreDark)
{
    CreateThroughClient(kGfxCreateDirect);
    const PFNGLBLENDEQUATIONSEPARATEPROC real = glBlendEquationSeparate;
    glBlendEquationSeparate = SpyBlendEquationSeparate;
    s_Equations.clear();
    GfxBlendState minimum;
    minimum.srcBlend = minimum.dstBlend = minimum.srcBlendAlpha = minimum.dstBlendAlpha = 1;
    minimum.blendOp = 3;  // minimum, colour only
    m_Device->SetBlendState(m_Device->CreateBlendState(minimum), 0.0f);
    // Restored before the assertions, so a failing one cannot leave the spy installed for a later
    // test.
    glBlendEquationSeparate = real;
    ASSERT_EQ(s_Equations.size(), 1u);
    // The operation was set for colour alone, so alpha keeps the addition it has by default. That
    // is why the separate form of the call is expected, with two different equations.
    EXPECT_EQ(s_Equations[0], std::make_pair(GLenum(GL_MIN), GLenum(GL_FUNC_ADD)));

    ASSERT_EQ(GetGraphicsCaps().maxLights, 4);
    GfxVertexLight light;
    light.type = kLightDirectional;
    light.position[2] = 1.0f;
    for (float& channel : light.color)
        channel = 1.0f;
    for (int index = 0; index < 4; ++index)
        m_Device->SetLight(index, light);
    m_Device->SetLight(4, light);  // beyond the four: ignored
    // Switches off light 2 and those after it, while lights 0 and 1 keep their colour. The checks
    // below read one light on the near side of this boundary and two on the far side.
    m_Device->DisableLights(2);
    // A reference to the device's live values, so the lambda sees the later DisableLights(0)
    // without fetching them again.
    const BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
    auto diffuse = [&](int index) {
        // Relies on the diffuse parameters of the lights having consecutive enum values: index 2
        // reads kShaderVecLight0Diffuse + 2.
        return values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Diffuse + index));
    };
    EXPECT_NE(diffuse(1).x, 0.0f);
    EXPECT_EQ(diffuse(2).x, 0.0f);
    EXPECT_EQ(diffuse(3).x, 0.0f);
    // Light 3 is dark but its position is still the one set above. Disabling clears the colour and
    // leaves the rest, which is enough to remove the light's contribution.
    EXPECT_EQ(values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Position + 3)).z, 1.0f);
    m_Device->DisableLights(0);
    EXPECT_EQ(diffuse(0).x, 0.0f);
}

namespace
{
// Shared by the three spies below and set to zero by the test just before it measures. Being
// globals, they would otherwise carry over from an earlier use.
int s_BindBufferBaseCalls = 0, s_UniformMatrixCalls = 0, s_BufferDataCalls = 0;
PFNGLBINDBUFFERBASEPROC s_RealBindBufferBase = nullptr;
PFNGLBUFFERDATAPROC s_RealBufferData = nullptr;
PFNGLUNIFORMMATRIX4FVPROC s_RealUniformMatrix = nullptr;
void GL_APIENTRY SpyBindBufferBase(GLenum target, GLuint index, GLuint buffer)
{
    ++s_BindBufferBaseCalls;
    s_RealBindBufferBase(target, index, buffer);
}
void GL_APIENTRY SpyBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    // Vertex and index data pass through the same entry point. Filtering by target keeps them out
    // of the count, which stands for uniform block uploads alone.
    if (target == GL_UNIFORM_BUFFER)
        ++s_BufferDataCalls;
    s_RealBufferData(target, size, data, usage);
}
void GL_APIENTRY SpyUniformMatrix(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value)
{
    ++s_UniformMatrixCalls;
    s_RealUniformMatrix(location, count, transpose, value);
}
} // namespace

// Draws twice with unchanged matrices and counts the GL calls, then draws a triangle with the same
// program. The counts show that the block is uploaded once, and the pixel shows that what was
// uploaded is the right matrix.
TEST_F(GLES30DeviceTest, AMatrixInAUniformBlockGoesThroughItsBufferOncePerChange)
{
    CreateThroughClient(kGfxCreateDirect);
    GpuProgramCreateResult result;
    // Both stages are in one text, separated by the VERTEX and FRAGMENT symbols, so a single
    // program object covers the two. The matrix is declared inside a block, which is what sends it
    // through a buffer instead of glUniformMatrix4fv.
    GpuProgram* program = m_Device->CreateGpuProgram(EngineString(
        "!!GLES3\n#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
        "uniform _Block { highp mat4 glstate_matrix_mvp; };\n"
        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nout lowp vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n"),
        result);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    // A constant buffer index of 0 places the matrix in the first uniform block. The call counts
    // below mean nothing unless this holds.
    ASSERT_EQ(result.GetParameters()->GetBuiltinParams().mat[kShaderInstanceMatMVP].cbID, 0);
    // One entry for each shader stage, all null at first. The combined program goes into the
    // vertex slot alone and the other slots stay null.
    GpuProgram* programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    programs[kShaderVertex] = program;
    layouts[kShaderVertex] = result.GetParameters();
    // The extra 16 bytes keep the vector from being empty when the layout has no values of its
    // own, since data() of an empty vector may be null.
    std::vector<uint8_t> values(size_t(result.GetParameters()->GetValuesSize()) + 16);
    buffers[kShaderVertex] = values.data();
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    IdentityTransforms();

    GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    s_RealBindBufferBase = f.glBindBufferBase;
    s_RealBufferData = glBufferData;
    s_RealUniformMatrix = glUniformMatrix4fv;
    f.glBindBufferBase = SpyBindBufferBase;
    glBufferData = SpyBufferData;
    glUniformMatrix4fv = SpyUniformMatrix;
    s_BindBufferBaseCalls = s_UniformMatrixCalls = s_BufferDataCalls = 0;
    // The step that brings uniforms up to date ahead of a draw, called directly so that its GL
    // calls can be counted without a draw of any kind.
    device->BeforeDrawCall(false);
    // Taken between the two calls to tell "one upload, then none" apart from "none, then one". The
    // total alone would be 1 in both cases.
    const int firstUploads = s_BufferDataCalls;
    device->BeforeDrawCall(false);
    f.glBindBufferBase = s_RealBindBufferBase;
    glBufferData = s_RealBufferData;
    glUniformMatrix4fv = s_RealUniformMatrix;

    EXPECT_EQ(s_UniformMatrixCalls, 0);
    EXPECT_EQ(firstUploads, 1);
    EXPECT_EQ(s_BufferDataCalls, 1);  // the same matrices again: the block stays clean
    // The bind is repeated for each draw even when the contents are unchanged: two calls, two
    // binds, but a single upload.
    EXPECT_EQ(s_BindBufferBaseCalls, 2);

    // The matrix reaches the shader: a full-target triangle covers the black clear.
    ClearTarget();
    DrawFullTargetTriangle();
    const std::vector<uint8_t> pixels = Capture();
    // Row 5, column 5, with four bytes to a pixel. A point near the corner is covered only if the
    // triangle really spans the target, and its red byte is 0 after the black clear but 255 from
    // the shader's white.
    EXPECT_EQ(pixels[(5 * kSize + 5) * 4], 255);

    GpuProgram* none[kShaderTypeCount] = {};
    const ProgramParameterLayout* noLayouts[kShaderTypeCount] = {};
    const uint8_t* noBuffers[kShaderTypeCount] = {};
    // The device is given empty slots before the program is destroyed, so it does not keep
    // pointers to a deleted program or to the local value buffer.
    device->SetShadersThreadable(nullptr, none, noLayouts, noBuffers);
    m_Device->DestroyGpuProgram(program);
}

// No program is set here, so the device has to generate one from the fixed-function state. The
// test then looks at what was generated as well as at the pixel it draws.
TEST_F(GLES30DeviceTest, AGeneratedProgramOfGLSLES300DrawsTheVertexColour)
{
    CreateThroughClient(kGfxCreateDirect);
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    IdentityTransforms();
    ClearTarget();
    // Green is told apart from both the black clear and a white default, so the pixel proves that
    // the vertex colour passed through the generated shaders.
    m_Device->ImmediateColor(0.0f, 1.0f, 0.0f, 1.0f);
    DrawFullTargetTriangle();
    ASSERT_NE(device->GetLastFixedFunctionProgram(), nullptr);
    ASSERT_NE(device->GetLastFixedFunctionProgram()->GetProgram(), 0u);
    // Its per-draw matrices live in the generated uniform blocks.
    EXPECT_FALSE(device->GetLastFixedFunctionProgram()->GetLayout().GetConstantBuffers().empty());
    const std::vector<uint8_t> pixels = Capture();
    const uint8_t* pixel = &pixels[(5 * kSize + 5) * 4];
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_FALSE(LogContains("GLSL")) << "a generated text failed to compile";
}

namespace
{
// Replaces three GL entry points for the life of a scope and notes how immediate geometry was fed.
// The members are static because a GL entry point is a plain function pointer with no room for an
// object, so one instance may exist at a time.
struct ImmediateDrawSpy
{
    static inline PFNGLVERTEXATTRIBPOINTERPROC realPointer = nullptr;
    static inline PFNGLBINDBUFFERPROC realBind = nullptr;
    static inline PFNGLDRAWELEMENTSPROC realDrawElements = nullptr;
    static inline int records = 0;  // attributes pointed at 412-byte records
    static inline bool clientMemory = false;
    static inline GLuint arrayBuffer = 0, elementBuffer = 0, drawnElementBuffer = 0;
    static inline GLsizei drawnIndices = 0;

    static void GL_APIENTRY Pointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                    const void* pointer)
    {
        // The stride identifies the immediate vertices. Attributes set up for other geometry have
        // a different record size and pass through uncounted.
        if (stride == GLsizei(sizeof(GLES30ImmediateVertex)))
        {
            ++records;
            // With no array buffer bound, GL reads the last argument as an address in client
            // memory. With one bound, it is an offset into that buffer. The binding is therefore
            // needed to interpret the pointer, and the last matching attribute decides the flag.
            clientMemory = arrayBuffer == 0 && pointer != nullptr;
        }
        realPointer(index, size, type, normalized, stride, pointer);
    }
    // Keeps the latest names so the other two spies can tell what was bound when they ran. It
    // writes before forwarding, though the order makes no difference to either side.
    static void GL_APIENTRY Bind(GLenum target, GLuint buffer)
    {
        (target == GL_ARRAY_BUFFER ? arrayBuffer : elementBuffer) = buffer;
        realBind(target, buffer);
    }
    static void GL_APIENTRY DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
    {
        // A snapshot taken at the draw, because the binding may change again before the test gets
        // to look at it.
        drawnElementBuffer = elementBuffer;
        drawnIndices = count;
        realDrawElements(mode, count, type, indices);
    }
    ImmediateDrawSpy()
    {
        // The real pointers are saved before the spies replace them, since each spy calls its real
        // function. The tracked buffers start at 0 whatever GL has bound, so a bind made before
        // this point is not known here.
        realPointer = glVertexAttribPointer;
        realBind = glBindBuffer;
        realDrawElements = glDrawElements;
        glVertexAttribPointer = Pointer;
        glBindBuffer = Bind;
        glDrawElements = DrawElements;
        records = 0;
        clientMemory = false;
        arrayBuffer = elementBuffer = drawnElementBuffer = 0;
        drawnIndices = 0;
    }
    ~ImmediateDrawSpy()
    {
        glVertexAttribPointer = realPointer;
        glBindBuffer = realBind;
        glDrawElements = realDrawElements;
    }
};
} // namespace

// Draws one quad and then two, which fall on either side of the client-memory limit, and checks
// where the vertices came from. Both draws should use the same index buffer, and each must land on
// its own half of the target.
TEST_F(GLES30DeviceTest, ImmediateQuadsDrawFromClientMemoryOrAPooledBufferWithThePooledIndices)
{
    CreateThroughClient(kGfxCreateDirect);
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    IdentityTransforms();
    ClearTarget();

    // Every coordinate the device has is set, and only the first eight are fed.
    GetGraphicsCaps().maxTexCoords = 16;
    // With the limit raised to 16, the call has to fill sets 0 to 15 and stop. Set 15 holds the
    // new value and set 16 is still zero, so the loop neither ends early nor runs over.
    m_Device->ImmediateTexCoordAll(0.25f, 0.5f, 0.75f);
    EXPECT_EQ(device->GetImmediateVertex().texCoords[15][1], 0.5f);
    EXPECT_EQ(device->GetImmediateVertex().texCoords[16][1], 0.0f);

    // Corners in order around the quad from the lower left, covering the full height between two x
    // positions. The quad indices depend on this order to split it into two triangles.
    auto quad = [&](float left, float right) {
        m_Device->ImmediateVertex(left, -1.0f, 0.0f);
        m_Device->ImmediateVertex(right, -1.0f, 0.0f);
        m_Device->ImmediateVertex(right, 1.0f, 0.0f);
        m_Device->ImmediateVertex(left, 1.0f, 0.0f);
    };
    {
        ImmediateDrawSpy spy;
        m_Device->ImmediateBegin(kPrimitiveQuads);
        m_Device->ImmediateColor(0.0f, 1.0f, 0.0f, 1.0f);
        quad(-1.0f, 0.0f);
        m_Device->ImmediateEnd();
        EXPECT_TRUE(ImmediateDrawSpy::clientMemory);
        // Eight of the sixteen coordinate sets are fed, beside three other attributes, so 11
        // attributes point at the record.
        EXPECT_EQ(ImmediateDrawSpy::records, 3 + 8);
        ASSERT_NE(device->GetImmediateQuadIndexBuffer(), nullptr);
        EXPECT_EQ(ImmediateDrawSpy::drawnElementBuffer, device->GetImmediateQuadIndexBuffer()->GetName());
        // GL ES has no quads, so the four vertices are drawn as two triangles: 4 / 4 * 6 = 6
        // indices.
        EXPECT_EQ(ImmediateDrawSpy::drawnIndices, 6);
    }
    {
        // Two quads are past the client-memory size: a pooled buffer, the same indices.
        const GLuint indices = device->GetImmediateQuadIndexBuffer()->GetName();
        ImmediateDrawSpy spy;
        // One quad is 4 * 412 = 1648 bytes and two are 3296, and the limit lies between them. The
        // index buffer's name was noted before this draw, so the later comparison shows that it
        // was reused and not rebuilt.
        m_Device->ImmediateBegin(kPrimitiveQuads);
        m_Device->ImmediateColor(0.0f, 0.0f, 1.0f, 1.0f);
        quad(0.0f, 0.5f);
        quad(0.5f, 1.0f);
        m_Device->ImmediateEnd();
        EXPECT_FALSE(ImmediateDrawSpy::clientMemory);
        EXPECT_EQ(ImmediateDrawSpy::drawnElementBuffer, indices);
        EXPECT_EQ(ImmediateDrawSpy::drawnIndices, 12);
    }
    // One vertex buffer was taken from the pool and released after its draw. The first quad used
    // client memory and the index buffer is kept by the device, so neither adds to this count.
    EXPECT_EQ(GetBufferManagerGLES30().GetPendingCount(), 1u) << "the vertex buffer waits for the GPU";
    const std::vector<uint8_t> pixels = Capture();
    // Both samples are on the middle row, 4 pixels in from either side. The first quad covers x
    // from -1 to 0 in green and the second draw covers 0 to 1 in blue, so a draw with the wrong
    // vertices shows up on one side.
    const uint8_t* left = &pixels[(kSize / 2 * kSize + 4) * 4];
    const uint8_t* right = &pixels[(kSize / 2 * kSize + kSize - 4) * 4];
    EXPECT_EQ(left[1], 255);
    EXPECT_EQ(right[2], 255);
    EXPECT_EQ(right[1], 0);
    EXPECT_FALSE(LogContains("GLSL")) << "a generated text failed to compile";
}

namespace
{
// What the texture uploads ask of GL.
struct TextureUploadSpy
{
    // One upload call as GL received it. The pixels are filled in for plain RGBA bytes alone and
    // stay empty for compressed data.
    struct Level
    {
        bool compressed;
        GLint level;
        GLenum internalFormat;
        GLsizei width, height;
        std::vector<uint8_t> pixels;  // the first row pairs, as GL would read them (uncompressed RGBA8 only)
    };
    static inline std::vector<Level> levels;
    static inline std::vector<std::pair<GLenum, GLint>> parameters;
    static inline PFNGLTEXIMAGE2DPROC realImage = nullptr;
    static inline PFNGLCOMPRESSEDTEXIMAGE2DPROC realCompressed = nullptr;
    static inline PFNGLTEXPARAMETERIPROC realParameter = nullptr;

    static void GL_APIENTRY Image(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height,
                                  GLint border, GLenum format, GLenum type, const void* pixels)
    {
        Level record{false, level, GLenum(internal), width, height, {}};
        // The size calculation holds for four bytes a pixel, so other formats are recorded without
        // contents. Rows of RGBA8 are multiples of 4 bytes, so GL's default row alignment adds no
        // padding and width * height * 4 bytes is exactly what it reads.
        if (pixels && format == GL_RGBA && type == GL_UNSIGNED_BYTE)
        {
            const auto* bytes = static_cast<const uint8_t*>(pixels);
            record.pixels.assign(bytes, bytes + size_t(width) * size_t(height) * 4);
        }
        levels.push_back(record);
        realImage(target, level, internal, width, height, border, format, type, pixels);
    }
    static void GL_APIENTRY Compressed(GLenum target, GLint level, GLenum internal, GLsizei width, GLsizei height,
                                       GLint border, GLsizei size, const void* data)
    {
        levels.push_back({true, level, internal, width, height, {}});
        realCompressed(target, level, internal, width, height, border, size, data);
    }
    static void GL_APIENTRY Parameter(GLenum target, GLenum name, GLint value)
    {
        parameters.emplace_back(name, value);
        realParameter(target, name, value);
    }
    static GLint Last(GLenum name)
    {
        // Searches from the end because a parameter may be set more than once and the last value
        // is the one in force. The result of -1 marks a parameter that was not set at all.
        for (auto it = parameters.rbegin(); it != parameters.rend(); ++it)
            if (it->first == name)
                return it->second;
        return -1;
    }
    TextureUploadSpy()
    {
        // The records are static and outlive the object, so each new scope empties them before it
        // starts to listen.
        levels.clear();
        parameters.clear();
        realImage = glTexImage2D;
        realCompressed = glCompressedTexImage2D;
        realParameter = glTexParameteri;
        glTexImage2D = Image;
        glCompressedTexImage2D = Compressed;
        glTexParameteri = Parameter;
    }
    ~TextureUploadSpy()
    {
        glTexImage2D = realImage;
        glCompressedTexImage2D = realCompressed;
        glTexParameteri = realParameter;
    }
};

// DXT1 blocks of one colour each (565, all indices 0).
std::vector<uint8_t> DXT1Blocks(const std::vector<uint16_t>& colors)
{
    std::vector<uint8_t> data;
    for (const uint16_t color : colors)
    {
        // A DXT1 block is two 565 colours, low byte first, followed by 32 bits of indices. Index 0
        // picks the first colour for all 16 pixels. Red, 0xF800, becomes the bytes 0x00 and 0xF8.
        const uint8_t block[8] = {uint8_t(color & 0xff), uint8_t(color >> 8), 0, 0, 0, 0, 0, 0};
        data.insert(data.end(), block, block + 8);
    }
    return data;
}
} // namespace

// Works through a table of formats, each forced to be supported or unsupported, and compares the
// GL uploads and the console text with the table. Three special cases follow: a size that is no
// multiple of a block, skipped levels, and a compressed volume.
TEST_F(GLES30DeviceTest, TexturesUploadAsTheFormatTableSaysWithSoftwareFallBacks)
{
    CreateThroughClient(kGfxCreateDirect);
    DeviceCapabilities& caps = GetGraphicsCaps();
    struct Case
    {
        const char* what;
        int format;
        bool supported;
        int width, height, mips, colorSpace;
        std::vector<uint8_t> data;
        const char* console;   // expected warning (empty: none)
        GLenum internalFormat; // of every level
        bool compressed;
    };
    const uint16_t red = 0xF800, green = 0x07E0;
    // A DXT5 block is 16 bytes for 4x4 pixels, and the 2x2 and 1x1 levels still take a whole block
    // each, hence 16 * 3. The first two bytes are the alpha end points. At 255 with indices of 0
    // they make each pixel opaque, over a colour of zero.
    std::vector<uint8_t> dxt5(16 * 3, 0);  // 4x4, 2x2, 1x1 of opaque black
    for (int block = 0; block < 3; ++block)
        dxt5[size_t(block) * 16] = dxt5[size_t(block) * 16 + 1] = 255;
    // Three levels at four bytes a pixel: 64 + 16 + 4 = 84 bytes.
    const std::vector<uint8_t> argb(4 * 4 * 4 + 2 * 2 * 4 + 4, 0x80);
    const Case cases[] = {
        {"ETC1 as ETC2", 34, true, 4, 4, 1, 0, std::vector<uint8_t>(8, 0), "", GL_COMPRESSED_RGB8_ETC2, true},
        {"DXT5 decoded", 12, false, 4, 4, 3, 0, dxt5, "WARNING: DXT compressed texture format not supported, decompressing!\n",
         GL_RGBA8, false},
        {"DXT5 decoded in sRGB", 12, false, 4, 4, 3, 1, dxt5,
         "WARNING: DXT compressed texture format not supported, decompressing!\n", GL_SRGB8_ALPHA8, false},
        {"ARGB32 converted", 5, true, 4, 4, 3, 0, argb, "WARNING: no native support for texture format 5, converting to 4!\n",
         GL_RGBA8, false},
        {"BGRA32 converted", 14, true, 4, 4, 3, 0, argb,
         "WARNING: no native support for texture format 14, converting to 4!\n", GL_RGBA8, false},
        {"ASTC undecodable", 48, false, 4, 4, 2, 0, std::vector<uint8_t>(32, 0x55),
         "WARNING: UNKNOWN compressed texture format not supported, decompressing!\n", GL_RGBA8, false},
    };
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Overrides what the driver reported, so each row takes its intended path on a machine
        // with or without the format.
        caps.supportsTextureFormat[c.format] = c.supported;
        const TextureID texture = device->CreateTextureID();
        StartLogCapture();
        ConsoleCapture console;
        {
            TextureUploadSpy spy;
            device->UploadTexture2D(texture, kTexDim2D, c.data.data(), int(c.data.size()), c.width, c.height, c.format,
                                    c.mips, 0, 0, 0, c.colorSpace);
            // An assertion and not an expectation, because the loop after it indexes the list by
            // level.
            ASSERT_EQ(TextureUploadSpy::levels.size(), size_t(c.mips));
            for (int level = 0; level < c.mips; ++level)
            {
                const TextureUploadSpy::Level& record = TextureUploadSpy::levels[size_t(level)];
                EXPECT_EQ(record.level, level);
                EXPECT_EQ(record.internalFormat, c.internalFormat) << level;
                EXPECT_EQ(record.compressed, c.compressed);
                // Each level halves the width and stops at 1. A 4-wide chain of three gives 4, 2
                // and 1.
                EXPECT_EQ(record.width, std::max(c.width >> level, 1));
            }
            // GL expects levels up to 1000 by default, and a texture whose chain stops short of
            // the last size counts as incomplete when it is sampled with mipmaps. Naming the last
            // level given, such as 2 for three levels, prevents that.
            EXPECT_EQ(TextureUploadSpy::Last(GL_TEXTURE_MAX_LEVEL), c.mips - 1);
            if (c.format == 12)
            {
                for (const TextureUploadSpy::Level& record : TextureUploadSpy::levels)
                {
                    // The small levels as their own opaque pixels, not skewed block rows.
                    ASSERT_EQ(record.pixels.size(), size_t(record.width) * record.height * 4);
                    // The last byte is the alpha of the bottom right pixel. For the 1x1 level that
                    // is byte 3 of 4, so a level still laid out as a 4-wide block would fail the
                    // size check before it.
                    EXPECT_EQ(record.pixels.back(), 255) << record.width;
                }
            }
            if (c.format == 48)
            {
                // Data that cannot be decoded is uploaded as zeros, so the texture still has its
                // levels and no uninitialised memory reaches GL.
                for (const TextureUploadSpy::Level& record : TextureUploadSpy::levels)
                    EXPECT_EQ(std::count(record.pixels.begin(), record.pixels.end(), 0), long(record.pixels.size()));
            }
        }
        // The one warning of the upload (the logged failures echo after it).
        const std::string printed = console.Stop();
        // For the undecodable format each failed level also prints, after the warning, so just the
        // start of the text is compared there. The other rows must match in full, which also
        // proves that a row with an empty expectation printed nothing.
        EXPECT_EQ(c.format == 48 ? printed.substr(0, std::strlen(c.console)) : printed, c.console);
        EXPECT_EQ(CountLogEntries(LogType_Error, "Decompressing level"), c.format == 48 ? c.mips : 0);
        device->DeleteTexture(texture);
    }

    // A 6x6 DXT1 level decodes in whole blocks and is given to GL cropped to 6x6.
    caps.supportsTextureFormat[10] = false;
    // Six pixels need two blocks in each direction, so there are four: red then green in the upper
    // row of blocks, and the same in the lower row. Together they decode to 8x8.
    const std::vector<uint8_t> dxt1 = DXT1Blocks({red, green, red, green});
    const TextureID texture = device->CreateTextureID();
    {
        ConsoleCapture console;
        TextureUploadSpy spy;
        device->UploadTexture2D(texture, kTexDim2D, dxt1.data(), int(dxt1.size()), 6, 6, 10, 1, 0, 0, 0, 0);
        ASSERT_EQ(TextureUploadSpy::levels.size(), 1u);
        const TextureUploadSpy::Level& level = TextureUploadSpy::levels[0];
        EXPECT_EQ(level.width, 6);
        EXPECT_EQ(level.height, 6);
        ASSERT_EQ(level.pixels.size(), 6u * 6 * 4);
        for (int y = 0; y < 6; ++y)
        {
            // A row is 6 * 4 = 24 bytes. Column 0 lies in the red block and column 5 in the green
            // one, which spans columns 4 to 7. Copying 8-pixel rows without cropping would shift
            // each following row by two pixels and break this pattern. The threshold of 200 leaves
            // room for how a decoder expands 5 and 6 bits.
            EXPECT_GT(level.pixels[size_t(y) * 24 + 0], 200) << "row " << y << " starts red";
            EXPECT_GT(level.pixels[size_t(y) * 24 + 5 * 4 + 1], 200) << "row " << y << " ends green";
        }
    }
    device->DeleteTexture(texture);

    // Skipping two levels of a 256x64 chain of nine.
    caps.supportsTextureFormat[4] = true;
    // Nine levels take 256 down to 1. The height gets there first, at level 6, so both sizes are
    // clamped to 1 to keep the last levels from counting as empty.
    size_t bytes = 0;
    for (int level = 0; level < 9; ++level)
        bytes += size_t(std::max(256 >> level, 1)) * size_t(std::max(64 >> level, 1)) * 4;
    const std::vector<uint8_t> chain(bytes, 0x40);
    const TextureID skipped = device->CreateTextureID();
    {
        TextureUploadSpy spy;
        device->UploadTexture2D(skipped, kTexDim2D, chain.data(), int(chain.size()), 256, 64, kTexFormatRGBA32, 9, 0, 2,
                                0, 0);
        // Two of nine levels are skipped, leaving seven. The first one uploaded is 256 >> 2 by 64
        // >> 2, or 64x16, and it becomes GL level 0, so the last level is 6 and not 8.
        ASSERT_EQ(TextureUploadSpy::levels.size(), 7u);
        EXPECT_EQ(TextureUploadSpy::levels[0].width, 64);
        EXPECT_EQ(TextureUploadSpy::levels[0].height, 16);
        EXPECT_EQ(TextureUploadSpy::Last(GL_TEXTURE_MAX_LEVEL), 6);
    }
    // Filters without mipmaps: point is nearest both ways, trilinear linear both ways.
    for (const auto& [filter, expected] : {std::pair<int, GLint>{0, GL_NEAREST}, {2, GL_LINEAR}})
    {
        TextureUploadSpy spy;
        // Without mipmaps the minifying filter must be one of the two plain ones. A mipmap filter
        // here would make GL look for levels that the texture is said not to have.
        device->SetTextureParams(skipped, kTexDim2D, filter, 0, 1, false, 0);
        EXPECT_EQ(TextureUploadSpy::Last(GL_TEXTURE_MAG_FILTER), expected);
        EXPECT_EQ(TextureUploadSpy::Last(GL_TEXTURE_MIN_FILTER), expected);
    }
    // A compressed volume has no ES 3.0 form.
    {
        // Capture starts afresh, so the message found below belongs to this upload.
        StartLogCapture();
        TextureUploadSpy spy;
        device->UploadTexture3D(device->CreateTextureID(), dxt1.data(), int(dxt1.size()), 4, 4, 2, 10, 1, 0);
        EXPECT_TRUE(LogContains("Compressed 3D textures are not supported!"));
    }
    device->DeleteTexture(skipped);
}

namespace
{
// Notes the index count of each draw and how attribute 1 was described. Both spies forward, so the
// meshes are really drawn and their pixels can be read back.
struct MeshDrawSpy
{
    static inline PFNGLDRAWELEMENTSPROC realDrawElements = nullptr;
    static inline PFNGLVERTEXATTRIBPOINTERPROC realPointer = nullptr;
    static inline std::vector<GLsizei> counts;
    static inline std::vector<std::pair<GLenum, GLboolean>> colorAttributes;  // attribute 1: type, normalised
    static void GL_APIENTRY DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
    {
        counts.push_back(count);
        realDrawElements(mode, count, type, indices);
    }
    static void GL_APIENTRY Pointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                    const void* pointer)
    {
        if (index == 1)
            colorAttributes.emplace_back(type, normalized);
        realPointer(index, size, type, normalized, stride, pointer);
    }
    MeshDrawSpy()
    {
        counts.clear();
        colorAttributes.clear();
        realDrawElements = glDrawElements;
        realPointer = glVertexAttribPointer;
        glDrawElements = DrawElements;
        glVertexAttribPointer = Pointer;
    }
    ~MeshDrawSpy()
    {
        glDrawElements = realDrawElements;
        glVertexAttribPointer = realPointer;
    }
};

// Two quads side by side covering the target.
const float kTwoQuadCorners[8][3] = {{-1, -1, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 1, 0},
                                     {0, -1, 0},  {1, -1, 0}, {1, 1, 0}, {0, 1, 0}};
} // namespace

// Takes one mesh through an indexed quad draw and two remaps of its dynamic stream, then tries a
// mesh without indices and one whose colour format changes between draws.
TEST_F(GLES30DeviceTest, MeshesDrawFromPooledBuffersAndDynamicStreamsMoveOnWhileInUse)
{
    CreateThroughClient(kGfxCreateDirect);
    IdentityTransforms();
    ClearTarget();

    std::vector<uint8_t> bytes;
    VertexBufferData data = GLESPositionData(bytes, 8);
    // The description was made for eight positions of three floats, which is the 96 bytes copied
    // here. The corners are written before the mesh takes the data.
    std::memcpy(bytes.data(), kTwoQuadCorners, sizeof(kTwoQuadCorners));
    const uint16_t quads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    auto* mesh = static_cast<VBOGLES30*>(m_Device->CreateVBO());
    // The mode is set before the first vertex data arrives, so the stream is dynamic from its
    // first buffer on.
    mesh->SetVertexStreamMode(0, kStreamModeDynamic);
    mesh->UpdateVertexData(data);
    IndexBufferData indices;
    indices.indices = quads;
    indices.count = 8;
    mesh->UpdateIndexData(indices);
    ASSERT_NE(mesh->GetCurrentVertexBuffer(), nullptr);
    ASSERT_NE(mesh->GetIndexBuffer(), nullptr);

    ChannelAssignments positions;
    positions.Bind(kShaderChannelVertex, 1);
    const float white[4] = {1, 1, 1, 1};
    m_Device->SetColor(white);
    {
        MeshDrawSpy spy;
        m_Device->BeginFrameStats();
        mesh->DrawVBO(positions, 0, 8, kPrimitiveQuads, 0, 8);
        // The eight quad indices become 8 / 4 * 6 = 12 triangle indices, and the statistics count
        // the 4 triangles that are drawn.
        EXPECT_EQ(MeshDrawSpy::counts, (std::vector<GLsizei>{12}));
        EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().tris, 4);
        m_Device->EndFrameStats();
    }
    const std::vector<uint8_t> pixels = Capture();
    // One sample near each of two opposite corners. The first lies in the left quad and the second
    // in the right one, so a draw that converted just the first quad would fail the second check.
    EXPECT_EQ(pixels[(5 * kSize + 5) * 4], 255);
    EXPECT_EQ(pixels[((kSize - 5) * kSize + kSize - 5) * 4], 255);

    // Mapped while the GPU reads the buffer: the second, then the third of the ring.
    const DataBufferGLES30* first = mesh->GetCurrentVertexBuffer();
    // The draw at the end of each round puts the new buffer in use as well, so the next map has to
    // move on again. Round 1 ends on buffer 1 and round 2 on buffer 2, while the buffer of the
    // first draw is left alone.
    for (int round = 1; round <= 2; ++round)
    {
        VertexStreamMapping mapping;
        ASSERT_TRUE(mesh->MapVertexStream(mapping, 0));
        EXPECT_EQ(mapping.vertexCount, 8);
        mesh->UnmapVertexStream(0);
        EXPECT_NE(mesh->GetCurrentVertexBuffer(), first) << round;
        EXPECT_EQ(mesh->GetCurrentVertexBuffer(), mesh->GetVertexBuffer(round));
        mesh->DrawVBO(positions, 0, 8, kPrimitiveQuads, 0, 8);
    }
    // Both rounds compared against the first buffer, so a ring that kept going back to one spare
    // would pass them. This check rules that out.
    EXPECT_NE(mesh->GetVertexBuffer(1), mesh->GetVertexBuffer(2));

    // A mesh without indices is skipped.
    auto* bare = static_cast<VBOGLES30*>(m_Device->CreateVBO());
    bare->UpdateVertexData(data);
    {
        MeshDrawSpy spy;
        bare->DrawVBO(positions, 0, 6, kPrimitiveTriangles, 0, 8);
        // With no index data the draw returns before it reaches GL, and the count of calls stays
        // at zero.
        EXPECT_TRUE(MeshDrawSpy::counts.empty());
    }

    // The colour attribute is normalised when it is bytes, not when it is floats.
    {
        std::vector<uint8_t> colored(size_t(3) * 28, 0);
        // The helper supplies the position channel. Colour is then added after its 12 bytes: four
        // floats make 16 more, so the stride is 28. The buffer pointer is replaced as well,
        // because the helper's bytes hold positions alone.
        VertexBufferData colors = GLESPositionData(bytes, 3);
        colors.channels[kShaderChannelColor].dimension = 4;
        colors.channels[kShaderChannelColor].format = kChannelFormatFloat;
        colors.channels[kShaderChannelColor].offset = 12;
        colors.streams[0].channelMask |= 1u << kShaderChannelColor;
        colors.streams[0].stride = 28;
        colors.buffer = colored.data();
        colors.bufferSize = colored.size();
        auto* colorMesh = static_cast<VBOGLES30*>(m_Device->CreateVBO());
        const uint16_t triangle[3] = {0, 1, 2};
        IndexBufferData triangleIndices;
        triangleIndices.indices = triangle;
        triangleIndices.count = 3;
        ChannelAssignments withColor = positions;
        withColor.Bind(kShaderChannelColor, 2);
        MeshDrawSpy spy;
        colorMesh->UpdateVertexData(colors);
        colorMesh->UpdateIndexData(triangleIndices);
        colorMesh->DrawVBO(withColor, 0, 3, kPrimitiveTriangles, 0, 3);
        // The same channel as packed bytes: one element of four bytes, so the stride falls to 12 +
        // 4 = 16 and three vertices take 48 bytes. The mesh is updated in place, which shows that
        // the attribute layout follows the new format and is not kept from the first draw.
        colors.channels[kShaderChannelColor].format = kChannelFormatColor;
        colors.channels[kShaderChannelColor].dimension = 1;
        colors.streams[0].stride = 16;
        colors.bufferSize = 48;
        colorMesh->UpdateVertexData(colors);
        colorMesh->DrawVBO(withColor, 0, 3, kPrimitiveTriangles, 0, 3);
        ASSERT_EQ(MeshDrawSpy::colorAttributes.size(), 2u);
        EXPECT_EQ(MeshDrawSpy::colorAttributes[0], std::make_pair(GLenum(GL_FLOAT), GLboolean(GL_FALSE)));
        // Bytes from 0 to 255 have to be scaled to the range 0 to 1, so normalising is on. Floats
        // are already in the shader's range and are passed as they are.
        EXPECT_EQ(MeshDrawSpy::colorAttributes[1], std::make_pair(GLenum(GL_UNSIGNED_BYTE), GLboolean(GL_TRUE)));
        m_Device->DeleteVBO(colorMesh);
    }
    m_Device->DeleteVBO(bare);
    m_Device->DeleteVBO(mesh);
    EXPECT_FALSE(LogContains("GLSL")) << "a generated text failed to compile";
}

// Goes through the streaming buffer's fixed order three times: get a chunk, fill it, release it
// with the counts really used, then draw it. The first two differ in size alone, and the third
// uses quads.
TEST_F(GLES30DeviceTest, StreamedChunksUseClientScratchWhenSmallAndPooledBuffersWhenNot)
{
    CreateThroughClient(kGfxCreateDirect);
    IdentityTransforms();
    auto& stream = static_cast<StreamingVertexBufferGLES30&>(m_Device->GetDynamicVBO());
    ChannelAssignments positions;
    positions.Bind(kShaderChannelVertex, 1);
    const uint32_t mask = 1u << kShaderChannelVertex;
    struct Case
    {
        int vertices;
        bool pooled;
    };
    // With 12 bytes a vertex the chunks are 120 and 1200 bytes, one on each side of the scratch
    // limit.
    for (const Case c : {Case{10, false}, Case{100, true}})
    {
        SCOPED_TRACE(c.vertices);
        void* vertices = nullptr;
        uint16_t* indices = nullptr;
        ASSERT_TRUE(stream.GetChunk(mask, c.vertices, c.vertices, kChunkIndexedTriangles, &vertices, &indices));
        ASSERT_NE(vertices, nullptr);
        // All vertices are at the origin, so the triangles have no area. These draws are made for
        // their call counts and leave no pixels.
        std::memset(vertices, 0, size_t(c.vertices) * 12);
        for (int i = 0; i < c.vertices - c.vertices % 3; ++i)
            indices[i] = uint16_t(i);
        // The release states what was used, which may be less than was asked for. Ten vertices
        // give 10 - 10 % 3 = 9 indices and a hundred give 99, both whole triangles.
        stream.ReleaseChunk(c.vertices, c.vertices - c.vertices % 3);
        // The chunk has a buffer of its own in the pooled case alone. A null here means that the
        // vertices stayed in client memory.
        EXPECT_EQ(stream.GetChunkVertexBuffer() != nullptr, c.pooled);
        MeshDrawSpy spy;
        stream.DrawChunk(positions);
        EXPECT_EQ(MeshDrawSpy::counts, (std::vector<GLsizei>{GLsizei(c.vertices - c.vertices % 3)}));
    }
    // Eight vertices of quads: twelve indices from the quad buffer, four primitives.
    void* vertices = nullptr;
    // A quad chunk asks for no indices and passes null for them, because the stream draws quads
    // from an index buffer it keeps.
    ASSERT_TRUE(stream.GetChunk(mask, 8, 0, kChunkQuads, &vertices, nullptr));
    std::memcpy(vertices, kTwoQuadCorners, sizeof(kTwoQuadCorners));
    stream.ReleaseChunk(8, 0);
    const float black[4] = {0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    m_Device->SetViewport(0, 0, kSize, kSize);
    m_Device->Clear(kGfxClearAll, black, 1.0f, 0);
    m_Device->SetColor(white);
    {
        MeshDrawSpy spy;
        m_Device->BeginFrameStats();
        stream.DrawChunk(positions);
        EXPECT_EQ(MeshDrawSpy::counts, (std::vector<GLsizei>{12}));
        EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().tris, 4);
        m_Device->EndFrameStats();
    }
    ASSERT_NE(stream.GetQuadIndexBuffer(), nullptr);
    // Twelve 16-bit indices take 24 bytes. The buffer may be larger, so this is a lower bound.
    EXPECT_GE(stream.GetQuadIndexBuffer()->GetSize(), 24);
    const std::vector<uint8_t> pixels = Capture();
    EXPECT_EQ(pixels[(5 * kSize + 5) * 4], 255);
    EXPECT_EQ(pixels[((kSize - 5) * kSize + kSize - 5) * 4], 255);
}

// A programmable pass behind the threaded client sets its combiners after its
// program (the client sees no fragment program beside the combined one): the
// program must still draw, with its values and its texture.
TEST_F(GLES30DeviceTest, AUserProgramDrawsItsValuesAndTextureThroughThePassCombiners)
{
    CreateThroughClient(kGfxCreateDirect);
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    GpuProgramCreateResult result;
    GpuProgram* program = m_Device->CreateGpuProgram(
        EngineString("!!GLES3\n#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
                     "uniform highp mat4 glstate_matrix_mvp;\n"
                     "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n#endif\n"
                     "#ifdef FRAGMENT\nout mediump vec4 _glesFragColor;\nuniform highp vec4 _Color;\n"
                     "uniform sampler2D _MainTex;\n"
                     "void main() { _glesFragColor = texture(_MainTex, vec2(0.5)) * _Color; }\n#endif\n"),
        result);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    const ProgramParameterLayout& layout = *result.GetParameters();
    // The matrix is a built-in parameter and is not listed among the values, which leaves _Color
    // alone here. The offsets used below depend on these two counts.
    ASSERT_EQ(layout.GetValueParams().size(), 1u);
    ASSERT_EQ(layout.GetTextureParams().size(), 1u);
    // The value buffer: _Color, then the texture's binding.
    const TextureID texture = device->CreateTextureID();
    const uint8_t green[4] = {0, 255, 0, 255};
    GetGraphicsCaps().supportsTextureFormat[kTexFormatRGBA32] = true;
    device->UploadTexture2D(texture, kTexDim2D, green, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    device->SetTextureParams(texture, kTexDim2D, 0, 0, 1, false, 0);
    std::vector<uint8_t> values(size_t(layout.GetValuesSize()), 0);
    const float color[4] = {1, 0.5f, 1, 1};
    // The buffer follows the layout's order. The colour is at offset 0 and the texture binding
    // comes one vector later, so a wrong offset would show as a wrong colour or a missing texture.
    std::memcpy(values.data(), color, sizeof(color));
    TexEnvData binding;
    binding.textureID = texture;
    binding.SetPacked(kTexDim2D, 0, true);
    std::memcpy(values.data() + ProgramParameterLayout::kVectorValueSize, &binding, sizeof(binding));
    GpuProgram* programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    programs[kShaderVertex] = program;
    layouts[kShaderVertex] = &layout;
    buffers[kShaderVertex] = values.data();
    device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    TextureCombinerStage stage;
    stage.colorCombiner = stage.alphaCombiner = 0x01010000u;
    TextureCombinersHandle combiners = m_Device->CreateTextureCombiners(1, &stage, 0);
    ASSERT_TRUE(combiners.IsValid());
    const float white[1][4] = {{1, 1, 1, 1}};
    // Comes after the program on purpose. Combiners normally select fixed-function drawing, and
    // here they must leave the user's fragment program in charge.
    device->SetTextureCombinersThreadable(combiners, &binding, white);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));

    IdentityTransforms();
    ClearTarget();
    DrawFullTargetTriangle();
    const std::vector<uint8_t> pixels = Capture();
    const uint8_t* pixel = &pixels[(5 * kSize + 5) * 4];
    EXPECT_EQ(pixel[0], 0);
    // The texture's green of 1 times the colour's 0.5 is 127.5 in bytes, and the tolerance covers
    // rounding either way. Combiners that took over, or a missing texture, would give another
    // value.
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(pixel[2], 0);

    GpuProgram* none[kShaderTypeCount] = {};
    const ProgramParameterLayout* noLayouts[kShaderTypeCount] = {};
    const uint8_t* noBuffers[kShaderTypeCount] = {};
    // The slots are emptied first, since the program, the combiners and the texture are all
    // deleted next.
    device->SetShadersThreadable(nullptr, none, noLayouts, noBuffers);
    m_Device->DeleteTextureCombiners(combiners);
    m_Device->DestroyGpuProgram(program);
    device->DeleteTexture(texture);
}

namespace
{
int s_CopyCalls = 0;
PFNGLCOPYTEXSUBIMAGE2DPROC s_RealCopySub = nullptr;
// Counts and forwards, so a grab that is allowed still fills its texture.
void GL_APIENTRY SpyCopyTexSubImage(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y,
                                    GLsizei width, GLsizei height)
{
    ++s_CopyCalls;
    s_RealCopySub(target, level, xoffset, yoffset, x, y, width, height);
}
} // namespace

// The active target is a colour surface whose format is depth, so there is no colour to copy. The
// grab must be turned down before any copy call reaches GL, with a message that says why.
TEST_F(GLES30SurfaceTest, AGrabFromADepthOnlyTargetIsRefusedAndChangesNothing)
{
    CreateThroughClient(kGfxCreateDirect);
    RenderSurfaceHandle depthOnly =
        m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 8, 8, 1, 0, kTexDim2D, kRTFormatDepth, 0);
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 1, 0);
    RenderSurfaceHandle grab = ColorTexture(8);  // ARGB32
    ASSERT_TRUE(depthOnly.IsValid());
    ASSERT_TRUE(grab.IsValid());
    m_Device->SetRenderTargets(1, &depthOnly, depth, 0, -1);
    StartLogCapture();
    s_RealCopySub = glCopyTexSubImage2D;
    glCopyTexSubImage2D = SpyCopyTexSubImage;
    s_CopyCalls = 0;
    m_Device->GrabIntoRenderTexture(grab, RenderSurfaceHandle(), 0, 0, 8, 8);
    // Taken out before the checks, so a failure cannot leave the spy in place.
    glCopyTexSubImage2D = s_RealCopySub;
    EXPECT_EQ(s_CopyCalls, 0);
    EXPECT_TRUE(LogContains("Grab refused: the active render target has no colour attachment"));
    DestroyOnTheWindow({&grab, &depthOnly, &depth});
}

// Tries the same call on two targets that differ in format alone. The second, successful one shows
// that the refusal comes from the half-float format and not from the size, the depth surface or
// the output buffer.
TEST_F(GLES30SurfaceTest, AScreenshotFromAHalfFloatTargetIsRefused)
{
    CreateThroughClient(kGfxCreateDirect);
    constexpr int kARGBHalf = 2;
    RenderSurfaceHandle half =
        m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 8, 8, 1, 0, kTexDim2D, kARGBHalf, 0);
    RenderSurfaceHandle bytes = ColorTexture(8);  // ARGB32
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 1, 0);
    ASSERT_TRUE(half.IsValid());
    ASSERT_TRUE(bytes.IsValid());
    std::vector<uint8_t> pixels(8 * 8 * 4);
    StartLogCapture();
    m_Device->SetRenderTargets(1, &half, depth, 0, -1);
    // GL ES 3.0 does not read a floating-point target as unsigned bytes, and the output here holds
    // four bytes a pixel, so the call has to report failure.
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 8, 8, pixels.data()));
    EXPECT_TRUE(LogContains("Active FBO is not compatible with screenshots"));
    m_Device->SetRenderTargets(1, &bytes, depth, 0, -1);
    EXPECT_TRUE(m_Device->CaptureScreenshot(0, 0, 8, 8, pixels.data()));
    DestroyOnTheWindow({&half, &bytes, &depth});
}

// The std140 layout pads each column of a mat3 to 16 bytes, so the matrix takes 48 bytes and not
// 36. The shader shows the three diagonal elements as a colour. With columns packed tightly the
// first would still be right, but the second and third would be read from the wrong places.
TEST_F(GLES30DeviceTest, ANormalMatrixInAUniformBlockTakesTheStd140Columns)
{
    CreateThroughClient(kGfxCreateDirect);
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    GpuProgramCreateResult result;
    GpuProgram* program = m_Device->CreateGpuProgram(
        EngineString("!!GLES3\n#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
                     "uniform _Block { highp mat4 glstate_matrix_mvp; highp mat3 _glesNormalMatrix; };\n"
                     "out lowp vec3 c;\n"
                     "void main() { c = vec3(_glesNormalMatrix[0][0], _glesNormalMatrix[1][1], "
                     "_glesNormalMatrix[2][2]);\n  gl_Position = glstate_matrix_mvp * _glesVertex; }\n#endif\n"
                     "#ifdef FRAGMENT\nin lowp vec3 c;\nout mediump vec4 _glesFragColor;\n"
                     "void main() { _glesFragColor = vec4(c, 1.0); }\n#endif\n"),
        result);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    ASSERT_GE(result.GetParameters()->GetBuiltinParams().mat[kShaderInstanceMatNormalMatrix].cbID, 0);
    GpuProgram* programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    programs[kShaderVertex] = program;
    layouts[kShaderVertex] = result.GetParameters();
    std::vector<uint8_t> values(size_t(result.GetParameters()->GetValuesSize()) + 16);
    buffers[kShaderVertex] = values.data();
    device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    IdentityTransforms();
    // Three different scales, so each column can be recognised in its own channel: 0.5 gives 128,
    // 0.25 gives 64 and 1 gives 255. The expected values are the scales themselves, whereas an
    // inverse would give 2 and 4, both clamped to 255.
    const float scaled[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m_Device->SetWorldMatrix(scaled);
    ClearTarget();
    DrawFullTargetTriangle();
    const std::vector<uint8_t> pixels = Capture();
    // The centre is sampled because the world matrix scales the triangle too, and a point near the
    // edge may no longer be covered.
    const uint8_t* pixel = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
    EXPECT_NEAR(pixel[0], 128, 2);
    EXPECT_NEAR(pixel[1], 64, 2);
    EXPECT_EQ(pixel[2], 255);

    GpuProgram* none[kShaderTypeCount] = {};
    const ProgramParameterLayout* noLayouts[kShaderTypeCount] = {};
    const uint8_t* noBuffers[kShaderTypeCount] = {};
    device->SetShadersThreadable(nullptr, none, noLayouts, noBuffers);
    m_Device->DestroyGpuProgram(program);
}

namespace
{
// Everything the surface spies record, kept in one struct so that a single assignment resets it.
struct SurfaceCalls
{
    std::vector<GLuint> framebufferBinds;  // to GL_FRAMEBUFFER
    std::vector<GLsizei> multisampleStorage;
    std::vector<std::vector<GLenum>> invalidations;
    int blits = 0;
};
SurfaceCalls s_Surface;
PFNGLBINDFRAMEBUFFERPROC s_RealBindFramebuffer = nullptr;
PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC s_RealStorageMultisample = nullptr;
PFNGLINVALIDATEFRAMEBUFFERPROC s_RealInvalidate = nullptr;
PFNGLBLITFRAMEBUFFERPROC s_RealBlit = nullptr;
void GL_APIENTRY SpyBindFramebuffer(GLenum target, GLuint name)
{
    // Blits bind the read and draw targets separately. Leaving those out keeps the list to binds
    // that set the whole framebuffer.
    if (target == GL_FRAMEBUFFER)
        s_Surface.framebufferBinds.push_back(name);
    s_RealBindFramebuffer(target, name);
}
void GL_APIENTRY SpyStorageMultisample(GLenum target, GLsizei samples, GLenum format, GLsizei width, GLsizei height)
{
    // The sample count GL is really asked for, which can be lower than the one passed to the
    // device.
    s_Surface.multisampleStorage.push_back(samples);
    s_RealStorageMultisample(target, samples, format, width, height);
}
void GL_APIENTRY SpyInvalidateFramebuffer(GLenum target, GLsizei count, const GLenum* attachments)
{
    s_Surface.invalidations.emplace_back(attachments, attachments + count);
    s_RealInvalidate(target, count, attachments);
}
void GL_APIENTRY SpyBlit(GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1,
                         GLbitfield mask, GLenum filter)
{
    ++s_Surface.blits;
    s_RealBlit(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter);
}

// The surface entry points watched for the scope's life.
struct SurfaceSpies
{
    SurfaceSpies()
    {
        // The reset comes first, so nothing recorded in an earlier scope counts in this one. Each
        // exchange installs a spy and returns the real pointer in one step.
        s_Surface = {};
        s_RealBindFramebuffer = std::exchange(glBindFramebuffer, SpyBindFramebuffer);
        s_RealStorageMultisample = std::exchange(glRenderbufferStorageMultisample, SpyStorageMultisample);
        s_RealInvalidate = std::exchange(glInvalidateFramebuffer, SpyInvalidateFramebuffer);
        s_RealBlit = std::exchange(glBlitFramebuffer, SpyBlit);
    }
    ~SurfaceSpies()
    {
        glBindFramebuffer = s_RealBindFramebuffer;
        glRenderbufferStorageMultisample = s_RealStorageMultisample;
        glInvalidateFramebuffer = s_RealInvalidate;
        glBlitFramebuffer = s_RealBlit;
    }
};

constexpr int kRTFormatARGB32 = 0;
constexpr int kDepth24 = 2;

// GL answers for the framebuffer bound at the time, so the back buffer has to be the current
// target when this is called.
bool BackBufferHasSamples()
{
    GLint sampleBuffers = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    return sampleBuffers > 0;
}

// Takes a pixel index and not a byte offset. The tolerance of 2 absorbs rounding in the target's
// format, and alpha is not compared.
void ExpectPixel(const std::vector<uint8_t>& pixels, size_t index, uint8_t r, uint8_t g, uint8_t b)
{
    EXPECT_NEAR(pixels[index * 4 + 0], r, 2) << "pixel " << index;
    EXPECT_NEAR(pixels[index * 4 + 1], g, 2) << "pixel " << index;
    EXPECT_NEAR(pixels[index * 4 + 2], b, 2) << "pixel " << index;
}
} // namespace

// Follows the device's framebuffer cache through its life: made on first use, reused for the same
// attachments, one more for each new combination, and removed when a surface it holds is
// destroyed.
TEST_F(GLES30SurfaceTest, TargetsBindOncePerAttachmentSetAndDyingSurfacesTakeTheirFramebuffers)
{
    CreateThroughClient(kGfxCreateDirect);
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    RenderSurfaceHandle color = ColorTexture(8);
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, kDepth24, 0);
    RenderSurfaceHandle cube = ColorTexture(8, kTexDimCUBE);
    RenderSurfaceHandle noDepth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 0, 0);
    ASSERT_TRUE(color.IsValid() && depth.IsValid() && cube.IsValid() && noDepth.IsValid());
    StartLogCapture();
    {
        SurfaceSpies spies;
        m_Device->SetRenderTargets(1, &color, depth, 0, -1);
        // The same surfaces again. The bind count below includes both calls, so a repeat that
        // bound once more would make it 4.
        m_Device->SetRenderTargets(1, &color, depth, 0, -1);
        ASSERT_EQ(s_Surface.framebufferBinds.size(), 3u);  // made (bound, back), then the one bind
        EXPECT_NE(s_Surface.framebufferBinds.back(), 0u);
        EXPECT_EQ(device->GetFramebufferCount(), 1u);
        EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, color.object);
        EXPECT_EQ(m_Device->GetActiveRenderDepthSurface().object, depth.object);

        // What is drawn lands in the render texture, not the window.
        const float red[4] = {1, 0, 0, 1};
        m_Device->SetViewport(0, 0, 8, 8);
        m_Device->Clear(kGfxClearAll, red, 1.0f, 0);
        std::vector<uint8_t> pixels(8 * 8 * 4);
        ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 8, 8, pixels.data()));
        // Pixel 27 of the 8x8 image is row 3, column 3, well away from the edges.
        ExpectPixel(pixels, 27, 255, 0, 0);
        // Read back into part of an RGB image: only the rectangle inside it changes.
        std::vector<uint8_t> rgb(4 * 4 * 3, 7);
        ImageReference image(4, 4, 4 * 3, kTexFormatRGB24, rgb.data());
        // The 8x8 rectangle is placed at (2, 1) in a 4x4 image, so columns 2 to 3 and rows 1 to 3
        // can be written. Pixel (0, 0) keeps its filler of 7. Pixel (2, 1) begins at byte 18 and
        // turns red. Byte 46 is the green of pixel (3, 3) and becomes 0.
        ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, 8, 8, 2, 1));
        EXPECT_EQ(rgb[0], 7);
        EXPECT_EQ(rgb[(1 * 4 + 2) * 3], 255);
        EXPECT_EQ(rgb[(3 * 4 + 3) * 3 + 1], 0);

        // Each cube face is a framebuffer of its own; depth format 0 attaches nothing.
        m_Device->SetRenderTargets(1, &cube, noDepth, 0, 0);
        m_Device->SetRenderTargets(1, &cube, noDepth, 0, 1);
        // The first pair of surfaces made one framebuffer and the two cube faces add one each. The
        // face is therefore part of what tells one framebuffer from another.
        EXPECT_EQ(device->GetFramebufferCount(), 3u);
        m_Device->SetRenderTargets(1, &color, noDepth, 0, -1);
        EXPECT_EQ(device->GetFramebufferCount(), 4u);
        EXPECT_FALSE(LogContains("Framebuffer is not complete"));

        // The active one's surface dies: the back buffer first, then every framebuffer holding it.
        s_Surface.framebufferBinds.clear();
        m_Device->DestroyRenderSurface(color);
        ASSERT_FALSE(s_Surface.framebufferBinds.empty());
        EXPECT_EQ(s_Surface.framebufferBinds.front(), 0u);
        // The destroyed colour surface was in two framebuffers, one with depth and one without, so
        // 4 - 2 leaves the two cube faces.
        EXPECT_EQ(device->GetFramebufferCount(), 2u);
        // The device has gone back to the window and no longer reports the dead surface as active.
        EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, nullptr);
    }
    // Destroying a surface also clears the caller's handle, so it cannot be used again by mistake.
    EXPECT_FALSE(color.IsValid());
    m_Device->DestroyRenderSurface(cube);
    // The destroyed cube held both remaining faces. The two depth surfaces go last, when no
    // framebuffer refers to them.
    EXPECT_EQ(device->GetFramebufferCount(), 0u);
    m_Device->DestroyRenderSurface(depth);
    m_Device->DestroyRenderSurface(noDepth);
}

// Asks for far more samples than usual and checks the count that reaches GL, then reads and
// resolves the surface. The blit counter shows the route taken and the pixels show that the
// contents survive it.
TEST_F(GLES30SurfaceTest, AntiAliasedTargetsAreCappedRenderbuffersReadAndResolvedByBlits)
{
    CreateThroughClient(kGfxCreateDirect);
    const int maxSamples = GetGLESCaps().maxSamples;
    // A limit below 2 means that the GL cannot multisample at all, so there would be nothing to
    // cap or resolve.
    if (maxSamples < 2)
        GTEST_SKIP() << "the GL reports no multisampling";
    SurfaceSpies spies;
    // A texture is given, yet anti-aliasing takes renderbuffer storage.
    RenderSurfaceHandle msaa =
        m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 8, 8, 64, 0, kTexDim2D, kRTFormatARGB32, 0);
    RenderSurfaceHandle msaaDepth = m_Device->CreateRenderDepthSurface(0, 8, 8, 64, kTexDim2D, kDepth24, 0);
    // One storage call for colour and one for depth, both at the same capped count. A framebuffer
    // whose attachments differ in sample count is incomplete.
    ASSERT_EQ(s_Surface.multisampleStorage, (std::vector<GLsizei>{maxSamples, maxSamples}));
    EXPECT_EQ(msaa.object->samples, maxSamples);
    RenderSurfaceHandle resolved = ColorTexture(8);
    RenderSurfaceHandle noDepth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 0, 0);

    const float green[4] = {0, 1, 0, 1};
    m_Device->SetRenderTargets(1, &msaa, msaaDepth, 0, -1);
    m_Device->SetViewport(0, 0, 8, 8);
    m_Device->Clear(kGfxClearAll, green, 1.0f, 0);
    std::vector<uint8_t> pixels(8 * 8 * 4);
    s_Surface.blits = 0;
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 8, 8, pixels.data()));
    // glReadPixels cannot read a multisampled framebuffer, so one blit into a single-sample
    // surface has to come first.
    EXPECT_EQ(s_Surface.blits, 1);  // through a single-sample copy
    ExpectPixel(pixels, 9, 0, 255, 0);

    m_Device->ResolveColorSurface(msaa, resolved);
    EXPECT_EQ(s_Surface.blits, 2);
    m_Device->SetRenderTargets(1, &resolved, noDepth, 0, -1);
    // The array still holds green from the read before. Without this the check could pass on old
    // data if nothing were written.
    std::fill(pixels.begin(), pixels.end(), 0);
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 8, 8, pixels.data()));
    ExpectPixel(pixels, 63, 0, 255, 0);

    DestroyOnTheWindow({&msaa, &msaaDepth, &resolved, &noDepth});
}

// Separates two times at which a discard can act. GL invalidates attachments of the bound
// framebuffer alone, so a surface that is not bound has to remember the request until it is.
TEST_F(GLES30SurfaceTest, DiscardsInvalidateAtOnceWhenBoundAndElseAtTheNextBind)
{
    CreateThroughClient(kGfxCreateDirect);
    RenderSurfaceHandle colors[2] = {ColorTexture(8), ColorTexture(8)};
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, kDepth24, 0);
    RenderSurfaceHandle other = ColorTexture(8);
    SurfaceSpies spies;
    m_Device->SetRenderTargets(2, colors, depth, 0, -1);
    m_Device->DiscardContents(colors[1]);
    m_Device->DiscardContents(depth);
    m_Device->DiscardContents(other);
    // Three surfaces are discarded but two calls are made. The third surface is not among the
    // bound targets and has to wait.
    ASSERT_EQ(s_Surface.invalidations.size(), 2u);
    EXPECT_EQ(s_Surface.invalidations[0], (std::vector<GLenum>{GL_COLOR_ATTACHMENT1}));
    // The depth surface carries stencil as well, so both are named by the one combined attachment.
    EXPECT_EQ(s_Surface.invalidations[1], (std::vector<GLenum>{GL_DEPTH_STENCIL_ATTACHMENT}));

    // The unbound one is dropped when it is next bound, and only then.
    s_Surface.invalidations.clear();
    // Binding the waiting surface carries out its discard. The attachment is slot 0, where it is
    // now, and the depth surface adds nothing because its own discard was done at once.
    m_Device->SetRenderTargets(1, &other, depth, 0, -1);
    ASSERT_EQ(s_Surface.invalidations.size(), 1u);
    EXPECT_EQ(s_Surface.invalidations[0], (std::vector<GLenum>{GL_COLOR_ATTACHMENT0}));
    m_Device->SetRenderTargets(2, colors, depth, 0, -1);
    // Leaves the surface and comes back to it. The count stays at 1, so the request was used up by
    // the first bind and later contents are not thrown away.
    m_Device->SetRenderTargets(1, &other, depth, 0, -1);
    EXPECT_EQ(s_Surface.invalidations.size(), 1u);

    DestroyOnTheWindow({&colors[0], &colors[1], &depth, &other});
}

// Takes a grab along each route in turn: a copy from the back buffer, one blit at the origin, two
// blits away from it, and a refusal for a multisampled destination. The blit count is running, so
// the expected values build on one another.
TEST_F(GLES30SurfaceTest, GrabsCopyFromTheBackBufferOrBlitThroughATemporaryOffTheOrigin)
{
    CreateThroughClient(kGfxCreateDirect);
    RenderSurfaceHandle source = ColorTexture(8);
    RenderSurfaceHandle noDepth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 0, 0);
    RenderSurfaceHandle grab = ColorTexture(4);
    RenderSurfaceHandle msaaGrab =
        m_Device->CreateRenderColorSurface(0, 4, 4, 4, 0, kTexDim2D, kRTFormatARGB32, 0);
    SurfaceSpies spies;
    s_RealCopySub = std::exchange(glCopyTexSubImage2D, SpyCopyTexSubImage);
    s_CopyCalls = 0;

    // From the single-sampled back buffer straight into the texture.
    const float blue[4] = {0, 0, 1, 1};
    m_Device->BeginFrame();
    m_Device->SetViewport(0, 0, kSize, kSize);
    m_Device->Clear(kGfxClearAll, blue, 1.0f, 0);
    // The direct copy needs a single-sampled source. On a window with samples this part is left
    // out and the rest of the test still runs.
    if (!BackBufferHasSamples())
    {
        m_Device->GrabIntoRenderTexture(grab, RenderSurfaceHandle(), 0, 0, 4, 4);
        EXPECT_EQ(s_CopyCalls, 1);
        EXPECT_EQ(s_Surface.blits, 0);
    }
    m_Device->EndFrame();

    // From a render texture: same format at the origin one blit, elsewhere through a copy.
    m_Device->SetRenderTargets(1, &source, noDepth, 0, -1);
    const float red[4] = {1, 0, 0, 1};
    m_Device->SetViewport(0, 0, 8, 8);
    m_Device->Clear(kGfxClearAll, red, 1.0f, 0);
    // The count starts again here. The grab at the origin brings it to 1, and the one at (2, 2)
    // adds two, into the temporary and out of it, for a total of 3.
    s_Surface.blits = 0;
    m_Device->GrabIntoRenderTexture(grab, RenderSurfaceHandle(), 0, 0, 4, 4);
    EXPECT_EQ(s_Surface.blits, 1);
    m_Device->GrabIntoRenderTexture(grab, RenderSurfaceHandle(), 2, 2, 4, 4);
    EXPECT_EQ(s_Surface.blits, 3);
    // The grabs bind framebuffers of their own, so the device has to return to the target that was
    // active before them.
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, source.object);

    StartLogCapture();
    m_Device->GrabIntoRenderTexture(msaaGrab, RenderSurfaceHandle(), 0, 0, 4, 4);
    // Still 3, so the refused grab was turned down before any blit.
    EXPECT_EQ(s_Surface.blits, 3);
    EXPECT_TRUE(LogContains("GrabIntoRenderTexture(): Grabbing to MSAA RenderSurfaces is not supported"));

    // What the grab holds is the source's colour.
    m_Device->SetRenderTargets(1, &grab, noDepth, 0, -1);
    // The grab was blue if the back-buffer copy ran and should now be red from the later blits.
    // Pixel 15 is the last of the 4x4 image, so the blit must have filled it to its far corner.
    std::vector<uint8_t> pixels(4 * 4 * 4);
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 4, 4, pixels.data()));
    ExpectPixel(pixels, 15, 255, 0, 0);

    glCopyTexSubImage2D = s_RealCopySub;
    DestroyOnTheWindow({&source, &noDepth, &grab, &msaaGrab});
}

// An incomplete framebuffer is reported but does not stop the device from making the surface
// current. The test builds one by putting a depth surface in a colour slot.
TEST_F(GLES30SurfaceTest, AnIncompleteFramebufferIsLoggedWithItsStatusAndStillUsed)
{
    CreateThroughClient(kGfxCreateDirect);
    // A depth surface in a colour slot cannot be a colour attachment.
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, kDepth24, 0);
    StartLogCapture();
    m_Device->SetRenderTargets(1, &depth, RenderSurfaceHandle(), 0, -1);
    EXPECT_TRUE(LogContains("Framebuffer is not complete: INCOMPLETE_ATTACHMENT"));
    // The active surface is the one asked for despite the log entry, so callers see the state they
    // set.
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, depth.object);
    m_Device->DestroyRenderSurface(depth);
    // Destroying the active surface clears the slot, as it does for a complete framebuffer.
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, nullptr);
}

// Feeds two members of one block by different routes, _Color from the pass's value buffer and
// _Tint from a property block, and lets the shader add them up. One pixel then shows whether both
// arrived.
TEST_F(GLES30SurfaceTest, MaterialAndPropertyValuesInAUniformBlockReachTheProgram)
{
    CreateThroughClient(kGfxCreateDirect);
    GpuProgramCreateResult result;
    GpuProgram* program = m_Device->CreateGpuProgram(EngineString(
        "!!GLES3\n#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
        "uniform _VS { highp mat4 glstate_matrix_mvp; };\n"
        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nuniform _FS { lowp float _Unused; lowp vec4 _Color; lowp vec4 _Tint; };\n"
        "out lowp vec4 color;\nvoid main() { color = _Color + _Tint + vec4(_Unused); }\n#endif\n"),
        result);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    const ProgramParameterLayout& layout = *result.GetParameters();
    // The pass's values: the block members' stand after the plain ones, in the layout's order.
    std::vector<uint8_t> values(size_t(layout.GetValuesSize()) + 16);
    // Walks the layout to find where a member's value is stored. The plain values are passed over
    // first, then the blocks are searched in order, and each value adds a vector or a matrix to
    // the offset according to its row count.
    size_t at = 0;
    for (const ProgramParameterLayout::ValueParameter& param : layout.GetValueParams())
        at += param.rowCount == 1 ? ProgramParameterLayout::kVectorValueSize : ProgramParameterLayout::kMatrixValueSize;
    const FastPropertyName colorName("_Color"), tintName("_Tint");
    bool sawColor = false;
    for (const ProgramParameterLayout::ConstantBuffer& block : layout.GetConstantBuffers())
        for (const ProgramParameterLayout::ValueParameter& param : block.values)
        {
            // Names are compared by their index and not by their text. The search goes on after a
            // match, which does no harm because nothing else is written.
            if (param.name.index == colorName.index)
            {
                const float red[4] = {1, 0, 0, 1};
                std::memcpy(values.data() + at, red, sizeof(red));
                sawColor = true;
            }
            // A single float also has a row count of 1 and takes a whole vector here. Counting
            // _Unused as four bytes would place _Color wrongly.
            at += param.rowCount == 1 ? ProgramParameterLayout::kVectorValueSize
                                      : ProgramParameterLayout::kMatrixValueSize;
        }
    // Without this a layout that lost the member would leave the value unwritten, and the failure
    // would appear later as a wrong colour.
    ASSERT_TRUE(sawColor);
    GpuProgram* programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    programs[kShaderVertex] = program;
    layouts[kShaderVertex] = &layout;
    buffers[kShaderVertex] = values.data();
    auto* device = static_cast<GfxDeviceGLES30*>(m_Device);
    device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    IdentityTransforms();

    // A renderer's own value for a member of the block.
    MaterialPropertyBlock properties;
    const float blue[4] = {0, 0, 1, 0};
    // The pass's buffer holds zeros for _Tint, so any blue in the result must come from this
    // property block.
    properties.AddVector(tintName.index, blue);
    m_Device->SetMaterialProperties(properties);
    ClearTarget();
    DrawFullTargetTriangle();
    const std::vector<uint8_t> pixels = Capture();
    // Red from the pass plus blue from the renderer is (255, 0, 255). A missing part would leave
    // plain red or plain blue.
    ExpectPixel(pixels, 5 * kSize + 5, 255, 0, 255);

    GpuProgram* none[kShaderTypeCount] = {};
    const ProgramParameterLayout* noLayouts[kShaderTypeCount] = {};
    const uint8_t* noBuffers[kShaderTypeCount] = {};
    device->SetShadersThreadable(nullptr, none, noLayouts, noBuffers);
    m_Device->DestroyGpuProgram(program);
}

// Plain functions with numbers in and out, so this uses no fixture and needs no GL context.
TEST(GLES30SkinningChoice, BoneCountsRoundToEightsAndStorageFollowsTheLimits)
{
    // Capacities go up in steps of eight and never below one step, so even zero bones give 8. This
    // lets programs be shared between meshes with similar bone counts.
    for (int bones = 0; bones <= 8; ++bones)
        EXPECT_EQ(RoundSkinningBoneCapacity(bones), 8) << bones;
    EXPECT_EQ(RoundSkinningBoneCapacity(9), 16);
    EXPECT_EQ(RoundSkinningBoneCapacity(16), 16);
    EXPECT_EQ(RoundSkinningBoneCapacity(17), 24);
    struct Case
    {
        int capacity;
        bool uniformBufferBones;
        int maxBlockSize;
        int kind;
    };
    // 1024 vertex uniform components leave (256 - 10) / 3 = 82 bones for an array.
    const Case cases[] = {
        {72, true, 16384, kBoneStorageUniformArray},
        {88, true, 88 * 48, kBoneStorageUniformBlock},
        {88, true, 88 * 48 - 1, kBoneStorageTexture},
        {88, false, 16384, kBoneStorageTexture},
    };
    // Each bone takes three vectors, so a capacity of 72 needs 216 of the 246 left and fits an
    // array, while 88 needs 264 and does not. In a block 88 bones take 88 * 48 = 4224 bytes. A
    // limit of exactly that is enough, one byte less sends them to a texture, and so does a device
    // without uniform-buffer bones.
    for (const Case& c : cases)
        EXPECT_EQ(ChooseBoneStorageKind(c.capacity, 1024, c.uniformBufferBones, c.maxBlockSize), c.kind)
            << c.capacity << " " << c.maxBlockSize;
    // The capacity is compiled into the shader as an array size, so two capacities must not share
    // a cache entry.
    EXPECT_NE(TransformFeedbackProgramKey(1, 1, 8, 0), TransformFeedbackProgramKey(1, 1, 16, 0));
    // Fixes the packing of the key: the channels in the low bits, then bones per vertex, storage
    // kind and capacity at bits 16, 19 and 25. Here that is 3 + 131072 + 524288 + 268435456.
    EXPECT_EQ(TransformFeedbackProgramKey(3, 2, 8, 1), 3u + (2u << 16) + (1u << 19) + (8u << 25));
}

// Looks first at the generated text and the program cache, then runs the two-bone shader for each
// storage kind over the same three vertices. The results are compared with a blend worked out on
// the processor, so all three kinds must agree with one reference.
TEST_F(GLES30SurfaceTest, SkinningProgramsBlendBonesIntoTheFeedbackBuffer)
{
    CreateThroughClient(kGfxCreateDirect);
    constexpr uint32_t kPosition = 1, kNormal = 2;
    // Position only: no normal in the shader or its varyings.
    const std::string positionOnly = GenerateSkinningVertexShader(kPosition, 1, 8, kBoneStorageUniformArray);
    EXPECT_EQ(positionOnly.find("in_normal"), std::string::npos);
    EXPECT_EQ(positionOnly.find("out_normal"), std::string::npos);
    const TransformFeedbackProgram* bare = GetTransformFeedbackProgram(kPosition, 1, 8, kBoneStorageUniformArray);
    ASSERT_NE(bare, nullptr);
    // GL gives the location -1 to an attribute that the program does not have, which is expected
    // for the normal here.
    EXPECT_EQ(bare->attributes[1], -1);
    // The same pointer comes back for the same key, so the second request is answered from the
    // cache without a new compile.
    EXPECT_EQ(GetTransformFeedbackProgram(kPosition, 1, 8, kBoneStorageUniformArray), bare);
    const size_t programs = GetTransformFeedbackProgramCount();

    // A shader that cannot compile: printed, nothing cached.
    {
        ConsoleCapture console;
        // A negative capacity becomes an invalid array size in the shader text, which makes the
        // compile fail without any special hook. The count taken before must not change, or a
        // later request could be given the failed program.
        EXPECT_EQ(GetTransformFeedbackProgram(kPosition, 1, -8, kBoneStorageUniformArray), nullptr);
        EXPECT_NE(console.Stop().find("ERROR: Unable to compile Transform Feedback vertex shader!\n Error log:\n"),
                  std::string::npos);
    }
    EXPECT_EQ(GetTransformFeedbackProgramCount(), programs);

    // Two bones a vertex, each storage kind: the feedback equals the blend on the processor.
    struct Source
    {
        // The record is 40 bytes with no padding. Normals start at 12, weights at 24 and indices
        // at 32, and the attribute pointers below repeat these offsets as numbers.
        float position[3];
        float normal[3];
        float weights[2];
        int32_t indices[2];
    };
    // The three cases are one bone with full weight, an even blend, and an uneven blend with the
    // bones in reverse order. The last would expose weights paired with the wrong index.
    const Source sources[3] = {{{1, 0, 0}, {1, 0, 0}, {1, 0}, {0, 1}},
                               {{0, 1, 0}, {0, 1, 0}, {0.5f, 0.5f}, {0, 1}},
                               {{1, 1, 1}, {0, 0, 1}, {0.25f, 0.75f}, {1, 0}}};
    // Bone 0 turns a quarter about z; bone 1 moves by (1, 2, 3). Column-major.
    const float bones[2][16] = {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}};
    // The shader takes three rows of four for each bone, so the column-major matrices are
    // transposed and their constant last row is dropped. Room is made for the full capacity of 8
    // bones, and the unused ones stay zero.
    float rows[8 * 12] = {};
    for (int b = 0; b < 2; ++b)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                rows[b * 12 + r * 4 + c] = bones[b][c * 4 + r];
    auto expected = [&](const Source& v, int component, bool normal) {
        float sum[3] = {};
        for (int k = 0; k < 2; ++k)
        {
            const float* m = bones[v.indices[k]];
            const float* in = normal ? v.normal : v.position;
            // For the second vertex, bone 0 turns (0, 1, 0) into (-1, 0, 0) and bone 1 moves it to
            // (1, 3, 3). Half of each adds up to (0, 1.5, 1.5). Normals leave out the translation,
            // since they are directions.
            for (int r = 0; r < 3; ++r)
                sum[r] += v.weights[k] * (m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + (normal ? 0 : m[12 + r]));
        }
        if (normal)
        {
            // Blended normals lose length. The second vertex gives (-0.5, 0.5, 0), which has to be
            // scaled back to about (-0.707, 0.707, 0), as the shader is expected to do.
            const float length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
            return sum[component] / length;
        }
        return sum[component];
    };

    for (int kind : {kBoneStorageUniformArray, kBoneStorageUniformBlock, kBoneStorageTexture})
    {
        SCOPED_TRACE(kind);
        const TransformFeedbackProgram* program = GetTransformFeedbackProgram(kPosition | kNormal, 2, 8, kind);
        ASSERT_NE(program, nullptr);
        GLuint buffers[3] = {}, vertexArray = 0, texture = 0;
        glGenBuffers(3, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof(sources), sources, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        // Room for three output vertices of six floats each, position then normal. The contents
        // are left undefined because the feedback pass writes them all.
        glBufferData(GL_ARRAY_BUFFER, 3 * 24, nullptr, GL_STATIC_READ);
        // Must come before the bone upload, because glUniform4fv writes to the program in use.
        glUseProgram(program->program);
        if (kind == kBoneStorageUniformArray)
            glUniform4fv(program->bonesLocation, 8 * 3, rows);
        else if (kind == kBoneStorageUniformBlock)
        {
            glBindBuffer(GL_UNIFORM_BUFFER, buffers[2]);
            glBufferData(GL_UNIFORM_BUFFER, sizeof(rows), rows, GL_DYNAMIC_DRAW);
            // The indexed bind matters here, because a uniform block reads from a numbered binding
            // point. The upload above it used the general target.
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffers[2]);
        }
        else
        {
            glGenTextures(1, &texture);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, texture);
            // Nearest filtering is required. The default minifying filter expects mipmaps, and
            // 32-bit float textures cannot be filtered in GL ES 3.0, so in either case the texture
            // would be incomplete and the bones would read as zero or garbage.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // Three texels wide and eight high: each line is a bone and each texel one of its
            // rows, in the same order as the float array.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 3, 8, 0, GL_RGBA, GL_FLOAT, rows);
        }
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        const int* at = program->attributes;
        // The attribute table is indexed by meaning: 0 is the position, 1 the normal, 3 the bone
        // indices and 4 the weights. The locations are taken from the linked program and not
        // assumed.
        glVertexAttribPointer(GLuint(at[0]), 3, GL_FLOAT, GL_FALSE, sizeof(Source), nullptr);
        glVertexAttribPointer(GLuint(at[1]), 3, GL_FLOAT, GL_FALSE, sizeof(Source), reinterpret_cast<void*>(12));
        glVertexAttribPointer(GLuint(at[4]), 2, GL_FLOAT, GL_FALSE, sizeof(Source), reinterpret_cast<void*>(24));
        // The integer form of the call. The ordinary one would convert the indices to floats,
        // which an integer input in the shader cannot take.
        glVertexAttribIPointer(GLuint(at[3]), 2, GL_INT, sizeof(Source), reinterpret_cast<void*>(32));
        for (int i : {0, 1, 3, 4})
            glEnableVertexAttribArray(GLuint(at[i]));
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffers[1]);
        // The pass is run for its vertex output alone, so nothing is rasterised and the render
        // target is left as it was.
        glEnable(GL_RASTERIZER_DISCARD);
        // Points give one output for each input vertex in order, so the results line up with the
        // source array. The draw's mode has to match the mode given here.
        glBeginTransformFeedback(GL_POINTS);
        glDrawArrays(GL_POINTS, 0, 3);
        glEndTransformFeedback();
        glDisable(GL_RASTERIZER_DISCARD);
        glBindVertexArray(0);
        // glBindBufferBase also set the general binding of this target, so the map finds the
        // feedback buffer. Mapping for reading waits until the GPU has written it.
        const float* out = static_cast<const float*>(
            glMapBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 3 * 24, GL_MAP_READ_BIT));
        ASSERT_NE(out, nullptr);
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c)
            {
                // Six floats to a vertex, so vertex 2 has its position at index 12 and its normal
                // at index 15.
                EXPECT_NEAR(out[v * 6 + c], expected(sources[v], c, false), 1e-5f) << "vertex " << v;
                EXPECT_NEAR(out[v * 6 + 3 + c], expected(sources[v], c, true), 1e-5f) << "normal " << v;
            }
        glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
        // The buffer is unmapped and taken off its binding point before it is deleted, so the next
        // storage kind starts with nothing left over.
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteBuffers(3, buffers);
        if (texture)
            glDeleteTextures(1, &texture);
    }
    // The raw GL calls above changed programs, buffers and textures without the device knowing.
    // Its record of the state no longer matches, and this makes it set everything again instead of
    // skipping calls it believes are redundant.
    m_Device->InvalidateState();
}
