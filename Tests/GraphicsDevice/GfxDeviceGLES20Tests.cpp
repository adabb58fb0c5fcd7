// The OpenGL ES 2.0 device on Mesa: creation and capabilities, render state,
// draw preparation with generated and user programs, lost contexts.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GlslGpuProgramGLES.h"
#include "Runtime/GraphicsDevice/GpuSubProgram.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Tests/GraphicsDevice/GLES20DeviceTest.h"

#include <cstring>

using namespace gles;

namespace
{
// Exercises the OpenGL ES 2.0 device through its own interface and checks the outcome in GL
// queries, pixels read back, device counters and captured log text. The fixture supplies the
// device as m_Device; a typical test sets state, draws or calls BeforeDrawCall, then looks at what
// reached GL. Tests that need other limits or entry points destroy the device, change the setting
// and create it again, because capabilities are settled at creation. Two GL entry points can be
// swapped for counting wrappers, and capabilities are global, so a test that alters them mid-run
// puts them back itself.
GfxBlendState Blend(int src, int dst, int srcAlpha, int dstAlpha, int mask = 15, int alphaTest = 0)
{
    GfxBlendState state;
    state.srcBlend = src;
    state.dstBlend = dst;
    state.srcBlendAlpha = srcAlpha;
    state.dstBlendAlpha = dstAlpha;
    state.renderTargetWriteMask = static_cast<uint8_t>(mask);
    state.alphaTest = alphaTest;
    return state;
}

// A full-target triangle in clip space, coloured.
void DrawColoredTriangle(GfxDevice& device, float r, float g, float b)
{
    // The corners lie on the lines x = -1, y = -1 and x + y = 2, so the square from -1 to 1 is
    // covered with (1, 1) just on the edge. This holds only while the current matrices leave
    // positions unchanged.
    device.ImmediateBegin(kPrimitiveTriangles);
    device.ImmediateColor(r, g, b, 1.0f);
    device.ImmediateVertex(-1.0f, -1.0f, 0.0f);
    device.ImmediateVertex(3.0f, -1.0f, 0.0f);
    device.ImmediateVertex(-1.0f, 3.0f, 0.0f);
    device.ImmediateEnd();
}

// Counter and saved entry point for CountColorMask. The test resets the counter and saves the real
// pointer before it swaps the wrapper in.
int s_ColorMaskCalls = 0;
PFNGLCOLORMASKPROC s_RealColorMask = nullptr;
// Stands in for glColorMask and forwards, so GL state still changes while calls are counted. It
// needs s_RealColorMask set first, or the forward goes through null, and GL_APIENTRY so that its
// calling convention matches the pointer it replaces.
void GL_APIENTRY CountColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a)
{
    ++s_ColorMaskCalls;
    s_RealColorMask(r, g, b, a);
}

int s_Matrix4Calls = 0;
PFNGLUNIFORMMATRIX4FVPROC s_RealMatrix4 = nullptr;
// Counts matrix uploads in the same way as CountColorMask: s_RealMatrix4 must hold the real
// function before this one is installed.
void GL_APIENTRY CountMatrix4(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value)
{
    ++s_Matrix4Calls;
    s_RealMatrix4(location, count, transpose, value);
}

// One combiner stage of the texture alone on unit 0, set as the render thread sets it.
TextureCombinersHandle UseOneTextureStage(GfxDevice& device)
{
    // The stage count of 1, the single binding and the one row of colours must agree. A valid
    // handle belongs to the caller, who deletes it; an invalid one is returned before anything is
    // set on the device.
    TextureCombinerStage stage;
    stage.colorCombiner = stage.alphaCombiner = 0x01010000u;
    TextureCombinersHandle combiners = device.CreateTextureCombiners(1, &stage, 0);
    if (!combiners.IsValid())
        return combiners;
    TexEnvData binding;
    binding.SetPacked(kTexDim2D, 0, true);
    const float colors[1][4] = {{1, 1, 1, 1}};
    // The threadable call is reached through a downcast, so the device passed in must really be a
    // GfxThreadableDevice.
    static_cast<GfxThreadableDevice&>(device).SetTextureCombinersThreadable(combiners, &binding, colors);
    return combiners;
}

// Texture 0's matrix applied to the position.
const char* const kTexture0Program =
    "!!GLES\n#ifdef VERTEX\nattribute highp vec4 _glesVertex;\nuniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp mat4 glstate_matrix_texture0;\nvarying highp vec4 uv;\n"
    "void main() { uv = glstate_matrix_texture0 * _glesVertex; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
    "#endif\n#ifdef FRAGMENT\nvarying highp vec4 uv;\nvoid main() { gl_FragColor = uv; }\n#endif\n";

} // namespace

TEST_F(GLES20DeviceTest, ATrueOpenGLES20ContextWithItsCapabilities)
{
    // The fixture has already created the device by now, so the creation message is looked up in
    // the output it kept.
    EXPECT_NE(m_CreationOutput.find("Creating OpenGLES2.0 graphics device\n"), std::string::npos);
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // Only the 13 characters of the prefix are compared, because the driver appends its own
    // version text after them.
    EXPECT_EQ(caps.driverVersionString.compare(0, 13, "OpenGL ES 2.0"), 0) << caps.driverVersionString.c_str();
    EXPECT_EQ(caps.fixedVersionString, caps.driverVersionString);
    EXPECT_EQ(GetGLESCaps().driverLibraryString.compare(0, 4, "Mesa"), 0);
    EXPECT_EQ(caps.shaderCaps, 30);
    EXPECT_EQ(caps.maxLights, 4);
    EXPECT_EQ(m_Device->GetRenderer(), kGfxRendererOpenGLES20);
    // Mesa's 2.0 context lists these and the entry points are there.
    EXPECT_TRUE(GetGLESCaps().hasMapBuffer);
    EXPECT_TRUE(GetGLESCaps().hasDiscardFramebuffer);
    EXPECT_EQ(caps.npot, kNPOTFull);
    EXPECT_TRUE(caps.supportsRenderTextureFormat[0]);
    EXPECT_TRUE(caps.supportsRenderTextureFormat[4]);  // the probe renders RGB565
}

TEST_F(GLES20DeviceTest, OptionalEntryPointsAbsentLeaveTheirCapabilitiesOff)
{
    DestroyDevice();
    // Refusal has to be set between destroying and creating, as the entry points are looked up
    // during creation. The extension strings stay listed, which the two ASSERTs confirm, so a
    // capability must depend on the function being found and not on the string alone.
    SetGLESExtensionEntryPointsRefused(true);
    CreateDevice();
    ASSERT_TRUE(QueryGLESExtension("GL_OES_mapbuffer"));
    ASSERT_TRUE(QueryGLESExtension("GL_EXT_discard_framebuffer"));
    EXPECT_FALSE(GetGLESCaps().hasMapBuffer);
    EXPECT_FALSE(GetGLESCaps().hasMapBufferRange);
    EXPECT_FALSE(GetGLESCaps().hasDiscardFramebuffer);
    EXPECT_FALSE(GetGLESCaps().hasNVDrawBuffers);
    EXPECT_FALSE(GetGLESCaps().hasProgramBinary);
    EXPECT_FALSE(GetGraphicsCaps().hasMultiSample);
    // One render target is the floor even when no draw-buffers entry point is available.
    EXPECT_EQ(GetGraphicsCaps().maxMRTs, 1);
}

TEST_F(GLES20DeviceTest, ImplementationLimitsAreClamped)
{
    const struct
    {
        int units;
        int expectedUnits;
        int drawBuffers;
        // Texture units are held to 1..32 and render targets to 1..4: 48 units become 32, 8 draw
        // buffers become 4, a reported 0 becomes 1 in both, and 8 units with 2 buffers pass
        // unchanged.
        int expectedTargets;
    } cases[] = {{48, 32, 8, 4}, {0, 1, 0, 1}, {8, 8, 2, 2}};
    for (const auto& c : cases)
    {
        // The old device goes first and the overrides are in place before the new one is made, so
        // each row is seen by a fresh capability query.
        DestroyDevice();
        GLES20LimitOverrides limits;
        limits.combinedTextureUnits = c.units;
        limits.maxDrawBuffers = c.drawBuffers;
        SetGLES20LimitOverrides(limits);
        CreateDevice();
        EXPECT_EQ(GetGraphicsCaps().maxTexImageUnits, c.expectedUnits) << c.units;
        EXPECT_EQ(GetGraphicsCaps().maxTexUnits, c.expectedUnits) << c.units;
        EXPECT_EQ(GetGraphicsCaps().maxMRTs, c.expectedTargets) << c.drawBuffers;
    }
}

TEST_F(GLES20DeviceTest, WithoutAWindowTheDeviceIsMadeWithoutAContext)
{
    DestroyDevice();
    // A null window makes context creation impossible, yet the device object must still exist and
    // name its renderer. The test therefore checks the log and the missing EGL context, and draws
    // nothing.
    m_Screen.window = nullptr;
    CreateDevice();
    EXPECT_TRUE(LogContains("gles20: Can't initialize because HWND not set up"));
    EXPECT_FALSE(HasEGLContext());
    EXPECT_EQ(m_Device->GetRenderer(), kGfxRendererOpenGLES20);
}

TEST_F(GLES20DeviceTest, AGeneratedProgramDrawsTheVertexColour)
{
    // The clear is blue and the triangle red, so a red pixel can come only from the draw and not
    // from the clear.
    const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    PrepareFrame(clear);
    DrawColoredTriangle(*m_Device, 1.0f, 0.0f, 0.0f);
    const std::vector<uint8_t> pixels = ReadBackBuffer();
    ExpectPixelNear(pixels, 10, 10, 255, 0, 0);
    EXPECT_EQ(m_Device->GetFixedFunctionProgramCount(), 1u);
    ASSERT_NE(m_Device->GetLastFixedFunctionProgram(), nullptr);
    // GL never gives a program object the name 0, so a non-zero name shows that a program object
    // was created.
    EXPECT_NE(m_Device->GetLastFixedFunctionProgram()->GetProgram(), 0u);
}

TEST_F(GLES20DeviceTest, BlendingIsOffOnlyForTheReplacingFactors)
{
    const float clear[4] = {0, 0, 0, 1};
    PrepareFrame(clear);
    // Factors 1 and 0 give source * 1 + destination * 0, which is the source itself, so blending
    // can be switched off without changing the result.
    m_Device->SetBlendState(m_Device->CreateBlendState(Blend(1, 0, 1, 0)), 0.0f);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    // Colour still replaces here, but alpha becomes source + destination. The alpha factors must
    // be examined too, or this state would wrongly count as replacing.
    m_Device->SetBlendState(m_Device->CreateBlendState(Blend(1, 0, 1, 1)), 0.0f);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    // An equal description is the same record.
    EXPECT_EQ(m_Device->CreateBlendState(Blend(1, 0, 1, 1)), m_Device->CreateBlendState(Blend(1, 0, 1, 1)));
}

TEST_F(GLES20DeviceTest, ADepthOnlyTargetMasksColourUntilTheNextColourTarget)
{
    // A surface of depth format is bound in the colour slot. That is what makes the target
    // depth-only for the mask logic.
    RenderSurfaceHandle depthOnly =
        m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 8, 8, 1, 0, kTexDim2D, kRTFormatDepth, 0);
    ASSERT_TRUE(depthOnly.IsValid());
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 1, 0);
    // Mask 15 has all four channel bits set, so the blend state itself asks for full colour writes
    // and any masking comes from the target.
    const DeviceBlendState* all = m_Device->CreateBlendState(Blend(1, 0, 1, 0, 15));
    // The real pointer is saved before the swap, and the counter is cleared after it, so the count
    // covers only the two target changes and blend calls below.
    s_RealColorMask = glColorMask;
    glColorMask = CountColorMask;
    s_ColorMaskCalls = 0;
    m_Device->SetRenderTargets(1, &depthOnly, depth, 0, -1);
    m_Device->SetBlendState(all, 0.0f);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);
    RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
    m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
    // The same record is set again on purpose. A check that skips equal records without looking at
    // the target would leave colour masked on the back buffer.
    m_Device->SetBlendState(all, 0.0f);
    // The real function goes back before the expectations, which may end up reported as failures
    // but do not leave the wrapper installed.
    glColorMask = s_RealColorMask;
    // One call turns every channel off for the depth-only target and one turns them on again. More
    // would mean redundant GL calls.
    EXPECT_EQ(s_ColorMaskCalls, 2);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    m_Device->DestroyRenderSurface(depthOnly);
    m_Device->DestroyRenderSurface(depth);
}

TEST_F(GLES20DeviceTest, TheAlphaCutoffWorkaroundDropsTheTestAtOneHundredth)
{
    const DeviceBlendState* greater = m_Device->CreateBlendState(Blend(1, 0, 1, 0, 15, 5));
    GetGLESCaps().alphaTestCutoffWorkaround = true;  // a PowerVR or Adreno renderer
    // With the workaround on, a cutoff of exactly 0.01 drops the test and the stored function
    // becomes 0, while 0.011 is just above the threshold and keeps function 5. With it off, 0.01
    // keeps the test as well.
    m_Device->SetBlendState(greater, 0.01f);
    EXPECT_EQ(m_Device->GetState().alphaFunction, 0);
    m_Device->SetBlendState(greater, 0.011f);
    EXPECT_EQ(m_Device->GetState().alphaFunction, 5);
    GetGLESCaps().alphaTestCutoffWorkaround = false;
    m_Device->SetBlendState(greater, 0.01f);
    EXPECT_EQ(m_Device->GetState().alphaFunction, 5);
}

TEST_F(GLES20DeviceTest, ANewViewLeavesTheWorldAtIdentity)
{
    // Scale 2 and translation (1, 2, 3) differ from identity in several elements, so a world
    // matrix left over from before the view change would show up.
    const float scaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
    m_Device->SetWorldMatrix(scaled);
    m_Device->SetViewMatrix(view);
    Matrix4x4f identity;
    identity.SetIdentity();
    // memcmp compares bits, so the world must be reset to an exact identity, and the product below
    // must equal the view without rounding.
    EXPECT_EQ(std::memcmp(m_Device->GetWorldMatrix(), identity.GetPtr(), sizeof(float) * 16), 0);
    float worldView[16];
    m_Device->GetWorldViewMatrix(worldView);
    EXPECT_EQ(std::memcmp(worldView, view, sizeof(worldView)), 0);
}

TEST_F(GLES20DeviceTest, ImmediateBatchesEndAtAWholePrimitive)
{
    const float clear[4] = {0, 0, 0, 1};
    PrepareFrame(clear);
    const struct
    {
        GfxPrimitiveType type;
        // The most vertices a batch holds without drawing. 2046 is 682 triangles and 2044 is 511
        // quads; strips and lines also stop at the even 2044. A batch cut elsewhere would split a
        // primitive between two draws.
        int flushAt;
    } cases[] = {{kPrimitiveTriangles, 2046},
                 {kPrimitiveQuads, 2044},
                 {kPrimitiveTriangleStripDeprecated, 2044},
                 {kPrimitiveLines, 2044}};
    m_Device->BeginFrameStats();
    for (const auto& c : cases)
    {
        m_Device->ImmediateBegin(c.type);
        // Read after ImmediateBegin, so a draw issued by the previous case's ImmediateEnd is not
        // counted against this one.
        const int before = m_Device->GetFrameStats().GetDrawStats().calls;
        for (int i = 0; i < c.flushAt; ++i)
            m_Device->ImmediateVertex(0.0f, 0.0f, 0.0f);
        EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().calls, before) << c.type;
        // The vertex past the limit triggers the draw of the full batch and is then stored itself,
        // which leaves exactly one vertex in the buffer.
        m_Device->ImmediateVertex(0.0f, 0.0f, 0.0f);
        EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().calls, before + 1) << c.type;
        EXPECT_EQ(m_Device->GetState().immediateVertices.size(), 1u) << c.type;
        m_Device->ImmediateEnd();
    }
    // Capture starts just before the call, so the message found must come from the out-of-range
    // unit 8.
    StartLogCapture();
    m_Device->ImmediateTexCoord(8, 0, 0, 0);
    EXPECT_TRUE(LogContains("Invalid unit for texcoord"));
}

TEST_F(GLES20DeviceTest, TexGenMasksFollowTheUnitsAndTheCombiners)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m_Device->SetTextureTransform(2, kTexDimCUBE, 4, true, identity);  // cube reflection needs normals
    // Each mask has one bit per texture unit: unit 2 gives 1 << 2 = 4 here, and unit 1 gives 1 <<
    // 1 = 2 below.
    EXPECT_EQ(m_Device->GetState().texGenNormalMask, 1u << 2);
    m_Device->SetTextureTransform(1, kTexDim2D, 3, true, identity);  // eye linear needs the position
    EXPECT_EQ(m_Device->GetState().texGenPositionMask, 1u << 1);

    // Only unit 0 is used by these combiners, so units 1 and 2 drop out of both masks although
    // their transforms are still set. Otherwise draws would be asked for normals and positions no
    // active unit reads.
    TextureCombinersHandle combiners = UseOneTextureStage(*m_Device);
    ASSERT_TRUE(combiners.IsValid());
    EXPECT_EQ(m_Device->GetState().texGenNormalMask, 0u);
    EXPECT_EQ(m_Device->GetState().texGenPositionMask, 0u);
    EXPECT_EQ(m_Device->GetState().activeUnits, 1);
    m_Device->DeleteTextureCombiners(combiners);

    // Too many stages for the attributes: no combiners.
    TextureCombinerStage stage;
    std::vector<TextureCombinerStage> many(size_t(GetGLESCaps().maxVertexAttributes), stage);
    // Stages share the vertex attributes with other inputs, so a count three below the limit is
    // already too many. With 16 attributes, for example, 13 stages are refused.
    EXPECT_FALSE(m_Device->CreateTextureCombiners(int(many.size()) - 3, many.data(), 0).IsValid());
}

TEST_F(GLES20DeviceTest, StatesDifferingInTheAlphaTestShareTheirVertexShader)
{
    const float clear[4] = {0, 0, 0, 1};
    PrepareFrame(clear);
    // The two blend states differ only in alphaTest, 0 and then 5, with the same reference value.
    // The test lives in the fragment shader, so the second draw adds a fragment shader and a
    // program but finds its vertex shader already made.
    m_Device->SetBlendState(m_Device->CreateBlendState(Blend(1, 0, 1, 0, 15, 0)), 0.5f);
    DrawColoredTriangle(*m_Device, 1, 1, 1);
    m_Device->SetBlendState(m_Device->CreateBlendState(Blend(1, 0, 1, 0, 15, 5)), 0.5f);
    DrawColoredTriangle(*m_Device, 1, 1, 1);
    EXPECT_EQ(m_Device->GetFixedFunctionVertexShaderCount(), 1u);
    EXPECT_EQ(m_Device->GetFixedFunctionFragmentShaderCount(), 2u);
    EXPECT_EQ(m_Device->GetFixedFunctionProgramCount(), 2u);
    // The same state again reuses the program.
    DrawColoredTriangle(*m_Device, 1, 1, 1);
    EXPECT_EQ(m_Device->GetFixedFunctionProgramCount(), 2u);
}

TEST_F(GLES20DeviceTest, LinearFogWithoutARangeHasNoScaleOrOffset)
{
    const float clear[4] = {0, 0, 0, 1};
    PrepareFrame(clear);
    GfxFogParams fog;
    fog.mode = kFogLinear;
    // Equal start and end would make the range 0 and the division by it infinite, so scale and
    // offset must both come out as 0.
    fog.start = fog.end = 20.0f;
    fog.density = 0.5f;
    m_Device->EnableFog(fog);
    // The parameters are read after a draw, since drawing is the step that brings them up to date.
    DrawColoredTriangle(*m_Device, 1, 1, 1);
    const Vector4f params = m_Device->GetBuiltinParamValues().GetVectorParam(kShaderVecFogParamsGLES);
    EXPECT_FLOAT_EQ(params.x, 0.5f * 1.2011224f);
    EXPECT_EQ(params.z, 0.0f);
    EXPECT_EQ(params.w, 0.0f);
    // Now the range is 20 - 10 = 10: scale is -1 / 10 = -0.1 and offset is 20 / 10 = 2. The factor
    // distance * z + w is then 1 at distance 10 and 0 at distance 20.
    fog.start = 10.0f;
    m_Device->EnableFog(fog);
    DrawColoredTriangle(*m_Device, 1, 1, 1);
    const Vector4f ranged = m_Device->GetBuiltinParamValues().GetVectorParam(kShaderVecFogParamsGLES);
    EXPECT_FLOAT_EQ(ranged.z, -0.1f);
    EXPECT_FLOAT_EQ(ranged.w, 2.0f);
}

namespace
{
// Adds a program built from source text to the device fixture. Build must run before Bind, which
// takes the program and its parameter layout from Build's results; BeforeDrawCall then uploads the
// matrices.
class GLES20UserProgramTest : public GLES20DeviceTest
{
protected:
    void SetUp() override
    {
        GLES20DeviceTest::SetUp();
    }
    void ReleaseDeviceObjects() override
    {
        // The device was given raw pointers to the program, its layout and the value buffer, so
        // they are replaced by nulls before the program is deleted.
        m_Device->SetShadersThreadable(nullptr, m_NoPrograms, m_NoLayouts, m_NoBuffers);
        m_Program.reset();
    }
    // Must return void, because GoogleTest's ASSERT macros leave the function with a plain return.
    // m_Program takes ownership of the new program.
    void Build(const char* text)
    {
        m_Program.reset(static_cast<GlslGpuProgramGLES*>(m_Device->CreateGpuProgram(text, m_Result)));
        ASSERT_NE(m_Program, nullptr);
        ASSERT_TRUE(m_Program->IsSupported());
    }
    void Bind()
    {
        GpuProgram* programs[kShaderTypeCount] = {};
        const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
        const uint8_t* buffers[kShaderTypeCount] = {};
        // The text holds both stages under VERTEX and FRAGMENT, so the one program object goes in
        // the vertex slot and the other slots stay null.
        programs[kShaderVertex] = m_Program.get();
        layouts[kShaderVertex] = m_Result.GetParameters();
        // Zero-filled and sized by the layout. The device receives a pointer into this vector, so
        // it is a member that outlives the call and must not be resized while bound.
        m_Values.assign(size_t(m_Result.GetParameters()->GetValuesSize()), 0);
        buffers[kShaderVertex] = m_Values.data();
        m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    }

    GpuProgramCreateResult m_Result;
    std::unique_ptr<GlslGpuProgramGLES> m_Program;
    std::vector<uint8_t> m_Values;
    GpuProgram* m_NoPrograms[kShaderTypeCount] = {};
    const ProgramParameterLayout* m_NoLayouts[kShaderTypeCount] = {};
    const uint8_t* m_NoBuffers[kShaderTypeCount] = {};
};
} // namespace

TEST_F(GLES20UserProgramTest, NormalisationTakesTheUniformScaleOutBeforeInverting)
{
    // The shader multiplies by the inverse transpose so that the linker keeps that uniform. An
    // unused one could be removed, and its location would then be -1.
    Build("!!GLES\n#ifdef VERTEX\nattribute highp vec4 _glesVertex;\nuniform highp mat4 glstate_matrix_mvp;\n"
          "uniform highp mat4 glstate_matrix_invtrans_modelview0;\n"
          "void main() { gl_Position = glstate_matrix_mvp * glstate_matrix_invtrans_modelview0 * _glesVertex; }\n"
          "#endif\n#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    Bind();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float scaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    m_Device->SetProjectionMatrix(identity);
    m_Device->SetViewMatrix(identity);
    m_Device->SetWorldMatrix(scaled);
    // 0.5 is the inverse of the world's uniform scale of 2. Multiplying it in first turns the
    // matrix back into identity, whose inverse transpose is identity too.
    m_Device->SetInverseScale(0.5f);
    m_Device->SetNormalizationBackface(1, false);
    m_Device->BeforeDrawCall(false);
    // The values are read back from the GL program itself, so this checks what was uploaded and
    // not just what the device computed.
    const unsigned program = m_Program->GetProgram(0);
    float uploaded[16] = {};
    glGetUniformfv(program, glGetUniformLocation(program, "glstate_matrix_invtrans_modelview0"), uploaded);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(uploaded[i], identity[i], 1e-6f) << i;
    // Without normalisation the scale stays in: the inverse halves.
    m_Device->SetNormalizationBackface(0, false);
    m_Device->BeforeDrawCall(false);
    glGetUniformfv(program, glGetUniformLocation(program, "glstate_matrix_invtrans_modelview0"), uploaded);
    // The inverse transpose of a scale by 2 is a scale by 0.5, so the first element shows that the
    // scale was left in.
    EXPECT_NEAR(uploaded[0], 0.5f, 1e-6f);
}

TEST_F(GLES20UserProgramTest, OnlyTheMatricesTheProgramDeclaresAreUploaded)
{
    Build(kTexture0Program);
    Bind();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Four texture matrices are set while the program declares only the first. Uploading them all
    // would give five calls with the projection product instead of two.
    for (int unit = 0; unit < 4; ++unit)
        m_Device->SetTextureTransform(unit, kTexDim2D, 0, true, identity);
    EXPECT_FALSE(m_Result.GetParameters()->GetBuiltinParams().IsUsed(BuiltinShaderInstanceParam(kShaderInstanceMatTexture0 + 3)));
    // The wrapper is in place only around BeforeDrawCall, so matrix uploads made while building or
    // binding are not counted.
    s_RealMatrix4 = glUniformMatrix4fv;
    glUniformMatrix4fv = CountMatrix4;
    s_Matrix4Calls = 0;
    m_Device->BeforeDrawCall(false);
    glUniformMatrix4fv = s_RealMatrix4;
    EXPECT_EQ(s_Matrix4Calls, 2);  // the projection product and texture 0
    EXPECT_EQ(GetCurrentGLESState().boundProgram, int64_t(m_Program->GetProgram(0)));
}

TEST_F(GLES20DeviceTest, ALostContextRecovers)
{
    CountingResources resources;
    // Installed before the context is lost, so that recovery has something to call for reloading.
    // The object is a local, hence the reset to null at the end of the test.
    GfxResourceServices::Install(&resources);
    VBO* vbo = m_Device->CreateVBO();
    VertexBufferData vertices;
    const float positions[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    vertices.channels[kShaderChannelVertex].dimension = 3;
    // One stream carries the position alone: three floats make a stride of 12 bytes, and three
    // vertices make 36 bytes in all.
    vertices.streams[0].channelMask = 1u << kShaderChannelVertex;
    vertices.streams[0].stride = 12;
    vertices.buffer = reinterpret_cast<uint8_t*>(const_cast<float*>(positions));
    vertices.bufferSize = sizeof(positions);
    vertices.vertexCount = 3;
    vbo->UpdateVertexData(vertices);
    const uint16_t indices[3] = {0, 1, 2};
    IndexBufferData indexData;
    indexData.indices = indices;
    indexData.count = 3;
    vbo->UpdateIndexData(indexData);

    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    ChannelAssignments channels;
    channels.Bind(kShaderChannelVertex, 1);
    PrepareFrame(blue);
    m_Device->SetColor(red);
    vbo->DrawVBO(channels, 0, 3, kPrimitiveTriangles, 0, 3);
    ExpectPixelNear(ReadBackBuffer(), 5, 5, 255, 0, 0);

    LoseEGLContextForTesting();
    // The loss comes to light when the frame is presented. Only after that does the state read as
    // invalid and HandleInvalidState have something to repair.
    m_Device->PresentFrame();
    EXPECT_FALSE(m_Device->IsValidState());
    EXPECT_TRUE(m_Device->HandleInvalidState());
    EXPECT_TRUE(m_Device->IsValidState());
    // Textures, shaders and render textures are each asked for once; a second request would mean
    // recovery did the work twice.
    EXPECT_EQ(resources.textures, 1);
    EXPECT_EQ(resources.shaders, 1);
    EXPECT_EQ(resources.renderTextures, 1);
    // Generated programs belonged to the lost context, so their cache must be empty, or the next
    // draw would use names that no longer exist.
    EXPECT_EQ(m_Device->GetFixedFunctionProgramCount(), 0u);

    // The next frame draws again: the buffer was made anew in the new context.
    const float green[4] = {0, 1, 0, 1};
    PrepareFrame(blue);
    m_Device->SetColor(green);
    // No vertex or index data is sent again after the loss. Green differs from both the first
    // draw's red and the blue clear, so an old image cannot pass.
    vbo->DrawVBO(channels, 0, 3, kPrimitiveTriangles, 0, 3);
    ExpectPixelNear(ReadBackBuffer(), 5, 5, 0, 255, 0);
    m_Device->DeleteVBO(vbo);
    GfxResourceServices::Install(nullptr);
}

TEST_F(GLES20UserProgramTest, AnUnknownTexGenModeIsLoggedAndLeavesTheIdentity)
{
    Build(kTexture0Program);
    TextureCombinersHandle combiners = UseOneTextureStage(*m_Device);
    ASSERT_TRUE(combiners.IsValid());
    Bind();
    const float scaled[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};
    const struct
    {
        int texGen;
        float expected;
    } cases[] = {{0, 3.0f}, {9, 1.0f}};
    for (const auto& c : cases)
    {
        // Capture restarts for each case, so the check below works both ways: the message must
        // appear for mode 9 and must be absent for mode 0.
        StartLogCapture();
        m_Device->SetTextureTransform(0, kTexDim2D, c.texGen, false, scaled);
        m_Device->BeforeDrawCall(false);
        const unsigned program = m_Program->GetProgram(0);
        float uploaded[16] = {};
        glGetUniformfv(program, glGetUniformLocation(program, "glstate_matrix_texture0"), uploaded);
        EXPECT_FLOAT_EQ(uploaded[0], c.expected) << c.texGen;
        EXPECT_FLOAT_EQ(uploaded[15], 1.0f) << c.texGen;
        EXPECT_EQ(LogContains("Unknown TexGen mode 9"), c.texGen == 9);
    }
    m_Device->DeleteTextureCombiners(combiners);
}
