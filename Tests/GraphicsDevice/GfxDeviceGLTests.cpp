// The OpenGL device on a real headless llvmpipe context: what each setter
// leaves in the context is read back with glGet*, and GLCallCounter shows the
// calls the state shadow saves.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"
#include "Runtime/GraphicsDevice/OpenGL/GlslUniforms.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Tests/GraphicsDevice/PreparedCombinerStages.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Each test gets a device of its own. The capability records it shares with the device are globals
// that the tests overwrite to play a weaker driver, so the fixture copies them first and writes
// the copies back afterwards.
class GfxDeviceGLTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both records are copied by value before the device exists, so whatever device creation
        // or a test writes into them is undone in TearDown.
        m_SavedCaps = GetGraphicsCaps();
        m_SavedGLCaps = GetGLCaps();
        m_Device.reset(static_cast<GfxDeviceGL*>(CreateGfxDeviceGL()));
        ASSERT_NE(m_Device, nullptr);
        // glGetError keeps a raised error until it is asked. One left over from creation would
        // otherwise fail a later check in the test body and point at the wrong call.
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    void TearDown() override
    {
        // The device goes first, so that it is destroyed under the same capabilities it ran with.
        m_Device.reset();
        GetGraphicsCaps() = m_SavedCaps;
        GetGLCaps() = m_SavedGLCaps;
    }

    static GLint Integer(GLenum name)
    {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }
    static GLfloat Float(GLenum name)
    {
        GLfloat value = 0;
        glGetFloatv(name, &value);
        return value;
    }

    // Uses the same factors and operation for colour and alpha, and mask 15 (all four bits) so
    // that every channel is written. Equal arguments give the same record pointer, which the tests
    // rely on when they compare pointers or count calls.
    const DeviceBlendState* Blend(int src, int dst, int op, int alphaTest = 0)
    {
        GfxBlendState state;
        state.srcBlend = state.srcBlendAlpha = src;
        state.dstBlend = state.dstBlendAlpha = dst;
        state.blendOp = state.blendOpAlpha = op;
        state.renderTargetWriteMask = 15;
        state.alphaTest = alphaTest;
        return m_Device->CreateBlendState(state);
    }
    const DeviceDepthState* Depth(int func, bool write)
    {
        GfxDepthState state;
        state.depthFunc = func;
        state.depthWrite = write ? 1 : 0;
        return m_Device->CreateDepthState(state);
    }
    // CreateTextureID hands out only an id. The GL name appears with the first SetTextureParams,
    // so this helper makes both calls for tests that need something to bind.
    TextureID NamedTexture(int dimension)
    {
        const TextureID id = m_Device->CreateTextureID();
        m_Device->SetTextureParams(id, dimension, 1, 0, 1, false, 0);
        return id;
    }

    std::unique_ptr<GfxDeviceGL> m_Device;
    DeviceCapabilities m_SavedCaps;
    GLCapabilities m_SavedGLCaps;
};

// These are the engine's numbers, not GL enums. The device translates them: 5 is read back as
// GL_SRC_ALPHA and 10 as GL_ONE_MINUS_SRC_ALPHA.
constexpr int kOne = 1, kZero = 0, kSrcAlpha = 5, kOneMinusSrcAlpha = 10;
constexpr int kAdd = 0, kMin = 3, kMax = 4;
// Comparison numbers, used for depth and stencil alike: 2 becomes GL_LESS, 4 GL_LEQUAL and 8
// GL_ALWAYS. As a depth function, 0 turns the test off.
constexpr int kLess = 2, kLessEqual = 4, kAlways = 8;
} // namespace

TEST_F(GfxDeviceGLTest, CreationProbesTheSixteenBitRenderTextureFormats)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    EXPECT_TRUE(caps.SupportsRenderTextureFormat(4));
    EXPECT_TRUE(caps.SupportsRenderTextureFormat(5));
    EXPECT_TRUE(caps.SupportsRenderTextureFormat(6));
    EXPECT_EQ(CheckGPURequirements(kGfxRendererOpenGL, caps, GetGLCaps()), "") << "llvmpipe runs the player";
    EXPECT_EQ(m_Device->GetRenderer(), kGfxRendererOpenGL);
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0) << "the probe leaves the window's framebuffer bound";
}

TEST_F(GfxDeviceGLTest, EveryEntryPointButTheSparseTextureOneLoadsOnThisDriver)
{
    std::vector<std::string> missing;
// ZARVO_GL_ENTRY_POINTS applies the macro to every name in its list, so an entry point added to
// that list is checked here without touching the test. A null pointer in g_GL puts the name's text
// into the vector.
#define ZARVO_GL_CHECK(name)                                                                                          \
    if (!g_GL.name)                                                                                                   \
        missing.push_back(#name);
    ZARVO_GL_ENTRY_POINTS(ZARVO_GL_CHECK)
#undef ZARVO_GL_CHECK
    EXPECT_EQ(missing, std::vector<std::string>{"TexPageCommitmentARB"});
    // The flag has to agree with the missing pointer, since code that trusted a set flag would
    // call through null.
    EXPECT_EQ(GetGLCaps().hasSparseTextures, 0);
}

TEST_F(GfxDeviceGLTest, EqualDescriptionsShareOneRecordAndBadValuesStayInTheTables)
{
    // Pointers are compared here, not contents: equal descriptions must give the very same record,
    // and a different operation another one.
    EXPECT_EQ(Blend(kSrcAlpha, kOneMinusSrcAlpha, kAdd), Blend(kSrcAlpha, kOneMinusSrcAlpha, kAdd));
    EXPECT_NE(Blend(kSrcAlpha, kOneMinusSrcAlpha, kAdd), Blend(kSrcAlpha, kOneMinusSrcAlpha, kMax));
    // Values from damaged data take the tables' first entries rather than reading past them.
    m_Device->SetBlendState(Blend(99, -4, 77, 1000), 0.5f);
    m_Device->SetDepthState(Depth(-1, true));
    // A number passed on untranslated would raise GL_INVALID_ENUM, so the absence of an error
    // shows that each bad value was replaced by an enum GL knows.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxDeviceGLTest, OneZeroBlendingIsOffWhateverItsOperationAndMissingEquationsKeepThePreviousOne)
{
    // Starts from real blending, so that the switch to off below is a visible change and not just
    // the context's initial state.
    m_Device->SetBlendState(Blend(kSrcAlpha, kOneMinusSrcAlpha, kAdd), 0.0f);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(Integer(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
    // GL_MAX itself ignores the factors, yet the pair one and zero alone decides that blending is
    // off.
    m_Device->SetBlendState(Blend(kOne, kZero, kMax), 0.0f);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    GetGraphicsCaps().hasBlendMinMax = false;
    // The destination factor differs from that of the kMin state made after the flag is set again.
    // Equal descriptions share one record, so using the same one twice could test a record made
    // under the other flag.
    m_Device->SetBlendState(Blend(kSrcAlpha, kOne, kMin), 0.0f);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(Integer(GL_BLEND_DST_RGB), GL_ONE);
    // GL_FUNC_ADD is what the first state left. It also shows that the one/zero state with kMax
    // did not leave its equation behind.
    EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD) << "GL_MIN needs the capability";
    GetGraphicsCaps().hasBlendMinMax = true;
    m_Device->SetBlendState(Blend(kSrcAlpha, kOneMinusSrcAlpha, kMin), 0.0f);
    EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_MIN);
}

TEST_F(GfxDeviceGLTest, RepeatedBlendStatesCostNoCallsAndANewAlphaReferenceOnlyTheAlphaTest)
{
    constexpr int kGreater = 5;
    const DeviceBlendState* state = Blend(kSrcAlpha, kOneMinusSrcAlpha, kAdd, kGreater);
    // Built after the record is created, so only the calls made by SetBlendState are counted.
    GLCallCounter counter;
    m_Device->SetBlendState(state, 0.25f);
    EXPECT_GT(counter.Calls(), 2);
    counter.Reset();
    m_Device->SetBlendState(state, 0.25f);
    EXPECT_EQ(counter.Calls(), 0);
    // The reference value is an argument and not part of the record. The same pointer with a new
    // reference must therefore not be skipped, but the blend factors and the mask need not be sent
    // again.
    m_Device->SetBlendState(state, 0.75f);
    EXPECT_EQ(counter.Calls(), 2) << "glAlphaFunc and glEnable (GL_ALPHA_TEST)";
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_EQ(Integer(GL_ALPHA_TEST_FUNC), GL_GREATER);
    EXPECT_FLOAT_EQ(Float(GL_ALPHA_TEST_REF), 0.75f);
}

TEST_F(GfxDeviceGLTest, ClearsAndInvalidationMakeTheCurrentDepthStateGoOutAgain)
{
    const DeviceDepthState* readOnly = Depth(kLessEqual, false);
    m_Device->SetDepthState(readOnly);
    EXPECT_FALSE(Integer(GL_DEPTH_WRITEMASK));

    const float black[4] = {0, 0, 0, 0};
    // glClear obeys the depth mask, so the device opens it for the clear. It must also forget the
    // current depth state, or the next SetDepthState with the same record would be skipped and
    // depth writes would stay on.
    m_Device->Clear(kGfxClearDepth, black, 1.0f, 0);
    EXPECT_TRUE(Integer(GL_DEPTH_WRITEMASK)) << "depth clears need the mask";
    // The same pointer as before the clear. The mask closes only if the clear really dropped the
    // shadowed state.
    m_Device->SetDepthState(readOnly);
    EXPECT_FALSE(Integer(GL_DEPTH_WRITEMASK));

    // Changed behind the device's back, as another context user would.
    glDepthFunc(GL_ALWAYS);
    glDisable(GL_DEPTH_TEST);
    m_Device->SetDepthState(readOnly);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_ALWAYS) << "the shadow still believes its own value";
    // After this call the shadow no longer vouches for any value, so the same record goes out in
    // full: both the function and the enable changed above are repaired.
    m_Device->InvalidateState();
    m_Device->SetDepthState(readOnly);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    // Function 0 means no depth test at all: GL_DEPTH_TEST is turned off, even though this state
    // asks for depth writes.
    m_Device->SetDepthState(Depth(0, true));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(GfxDeviceGLTest, ClearingColourRestoresTheMaskAndTheNextBlendStateBringsItsOwnBack)
{
    GfxBlendState redOnly;
    redOnly.srcBlend = redOnly.srcBlendAlpha = kOne;
    // The mask's bits run from alpha at the low end to red at the high end: 8 is bit 3, so only
    // the first entry of GL_COLOR_WRITEMASK, red, is true.
    redOnly.renderTargetWriteMask = 8;
    const DeviceBlendState* state = m_Device->CreateBlendState(redOnly);
    m_Device->SetBlendState(state, 0.0f);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0]);
    EXPECT_FALSE(mask[1]);

    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // glClear obeys the colour mask too. With only red writable the green byte would keep its old
    // value, so reading 0.5 * 255, about 128, in green proves that the mask was opened for the
    // clear.
    m_Device->Clear(kGfxClearColor, grey, 1.0f, 0);
    unsigned char pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_NEAR(pixel[1], 128, 1);
    // Same record as before the clear. It is sent again only because the clear made the device
    // forget it, and green is closed once more.
    m_Device->SetBlendState(state, 0.0f);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[1]);
}

TEST_F(GfxDeviceGLTest, StencilAndRasterStatesReachTheContext)
{
    GfxStencilState stencil;
    stencil.stencilEnable = 1;
    // The read and write masks differ, as do the front and back functions, so a mix-up between any
    // two of them shows in the readback.
    stencil.readMask = 0x0F;
    stencil.writeMask = 0xF0;
    stencil.stencilFuncFront = kLess;
    stencil.stencilPassOpFront = 2; // replace
    stencil.stencilFuncBack = kAlways;
    stencil.stencilFailOpBack = 5;  // invert
    // The reference value 3 is given when the state is set, so one record can serve draws with
    // different references.
    m_Device->SetStencilState(m_Device->CreateStencilState(stencil), 3);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(Integer(GL_STENCIL_FUNC), GL_LESS);
    EXPECT_EQ(Integer(GL_STENCIL_REF), 3);
    EXPECT_EQ(Integer(GL_STENCIL_VALUE_MASK), 0x0F);
    EXPECT_EQ(Integer(GL_STENCIL_WRITEMASK), 0xF0);
    EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_PASS), GL_REPLACE);
    EXPECT_EQ(Integer(GL_STENCIL_BACK_FUNC), GL_ALWAYS);
    EXPECT_EQ(Integer(GL_STENCIL_BACK_FAIL), GL_INVERT);

    GfxRasterState raster;
    raster.cullMode = 1;
    raster.depthBias = 2;
    raster.slopeScaledDepthBias = 1.5f;
    // The slope-scaled bias becomes the factor of glPolygonOffset and the constant bias its units.
    // The values 1.5 and 2 differ so that a swap would be noticed.
    m_Device->SetRasterState(m_Device->CreateRasterState(raster));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_FRONT);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_FLOAT_EQ(Float(GL_POLYGON_OFFSET_FACTOR), 1.5f);
    EXPECT_FLOAT_EQ(Float(GL_POLYGON_OFFSET_UNITS), 2.0f);
    // A description left at its defaults has neither culling nor bias, so both enables must go off
    // again and not linger from the state before.
    m_Device->SetRasterState(m_Device->CreateRasterState(GfxRasterState()));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
}

TEST_F(GfxDeviceGLTest, FrontFaceFollowsTheUserAndTheInvertedCullingFlags)
{
    m_Device->SetUserBackfaceMode(true);
    EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CCW);
    // Normalization mode 2 selects full GL_NORMALIZE and leaves GL_RESCALE_NORMAL off. The second
    // argument is the inverted-culling flag, which turns the winding round from GL_CCW to GL_CW.
    m_Device->SetNormalizationBackface(2, true);
    EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CW);
    EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
    EXPECT_FALSE(glIsEnabled(GL_RESCALE_NORMAL));
    // The inverted flag is still set from the call above, so dropping the user flag turns the
    // winding round a second time. The two flags are combined; neither simply overrides the other.
    m_Device->SetUserBackfaceMode(false);
    EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CCW);
}

TEST_F(GfxDeviceGLTest, MatricesAreLoadedAsGivenAndTheWorldMultipliesTheView)
{
    float projection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, -1, -1, 0, 0, -0.2f, 0};
    m_Device->SetProjectionMatrix(projection);
    // Compared without a tolerance, because the device must hand back exactly what it was given,
    // with no adjustment of the depth range.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m_Device->GetDeviceProjectionMatrix()[i], projection[i]) << i;
    float read[16];
    glGetFloatv(GL_PROJECTION_MATRIX, read);
    EXPECT_EQ(read[5], 3.0f);
    // Loading a projection switches the matrix mode. It has to end at GL_MODELVIEW, or the next
    // modelview load would overwrite the projection.
    EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);

    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
    const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1};
    m_Device->SetViewMatrix(view);
    m_Device->SetWorldMatrix(world);
    // The result is view × world: the world offset (1, 0, 0) moves by the view to (1, 0, -5). In
    // the opposite order the world scale would apply to the view's offset, and element 14 would
    // read 2 * -5 = -10.
    m_Device->GetWorldViewMatrix(read);
    EXPECT_EQ(read[0], 2.0f);
    EXPECT_EQ(read[12], 1.0f);
    EXPECT_EQ(read[14], -5.0f);
    const Matrix4x4f& viewProjection = m_Device->GetBuiltinParamValues().GetMatrixParam(kShaderMatViewProj);
    // Element 14 is the projection's third row (0, 0, -1, -0.2) times the view's last column (0,
    // 0, -5, 1): 5 - 0.2 = 4.8.
    EXPECT_FLOAT_EQ(viewProjection.GetPtr()[14], 5.0f * 1.0f - 0.2f) << "projection × view";

    m_Device->SetViewport(1, 2, 30, 40);
    m_Device->SetScissorRect(3, 4, 5, 6);
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_EQ(box[2], 30);
    // Setting a rectangle also turns the scissor test on; there is no separate call to enable it.
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[3], 6);
    m_Device->DisableScissor();
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

TEST_F(GfxDeviceGLTest, LightsAreSentInGLTermsAndShininessIsScaledAndClamped)
{
    GfxVertexLight sun;
    sun.position[1] = 1.0f;
    sun.color[0] = sun.color[3] = 1.0f;
    sun.spotAngle = -1.0f;
    m_Device->SetLight(0, sun);
    float position[4];
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);
    // With w = 0 the light is directional, and GL takes the vector as pointing towards the light.
    // The engine's (0, 1, 0) therefore goes out negated.
    EXPECT_EQ(position[1], -1.0f);
    EXPECT_EQ(position[3], 0.0f);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));

    GfxVertexLight spot;
    spot.position[3] = 1.0f;
    spot.spotDirection[2] = 1.0f;
    spot.spotAngle = 60.0f;
    m_Device->SetLight(1, spot);
    float value = 0;
    glGetLightfv(GL_LIGHT1, GL_SPOT_CUTOFF, &value);
    // GL measures the cutoff from the axis to the edge of the cone, so the full angle of 60
    // degrees is sent as 30.
    EXPECT_FLOAT_EQ(value, 30.0f);
    glGetLightfv(GL_LIGHT1, GL_SPOT_EXPONENT, &value);
    EXPECT_FLOAT_EQ(value, 12.0f);

    // The argument is the first light to turn off: light 0 stays on and light 1 goes.
    m_Device->DisableLights(1);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));

    const float white[4] = {1, 1, 1, 1};
    // Shininess is scaled from 0..1 to GL's 0..128. GL rejects values outside that range, so 2.0
    // has to end at 128 and -0.5 at 0.
    m_Device->SetMaterial(white, white, white, white, 2.0f);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &value);
    EXPECT_FLOAT_EQ(value, 128.0f);
    m_Device->SetMaterial(white, white, white, white, -0.5f);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &value);
    EXPECT_FLOAT_EQ(value, 0.0f);

    // Tracking colour changes the material behind the shadow: turning it off resends all four.
    m_Device->SetFFLighting(true, false, 2);
    m_Device->SetFFLighting(true, false, 0);
    GLCallCounter counter;
    // These are exactly the values of the last SetMaterial, which an intact shadow would skip.
    // Calls counted here come from the shadow having been dropped.
    m_Device->SetMaterial(white, white, white, white, -0.5f);
    EXPECT_EQ(counter.Calls(), 4);
}

TEST_F(GfxDeviceGLTest, FogFollowsItsModeAndValues)
{
    GfxFogParams fog;
    fog.mode = kFogLinear;
    fog.start = 2.0f;
    // Differs from GL's initial fog end of 1, so the readback below cannot pass on an untouched
    // context.
    fog.end = 20.0f;
    fog.color[1] = 1.0f;
    m_Device->EnableFog(fog);
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    EXPECT_EQ(Integer(GL_FOG_MODE), GL_LINEAR);
    EXPECT_FLOAT_EQ(Float(GL_FOG_END), 20.0f);
    m_Device->DisableFog();
    EXPECT_FALSE(glIsEnabled(GL_FOG));
}

TEST_F(GfxDeviceGLTest, TexturesWithoutANameAreSkippedAndAnInfiniteBiasKeepsThePreviousOne)
{
    // No parameters and no upload follow, so the table has no GL name for this id.
    const TextureID unnamed = m_Device->CreateTextureID();
    {
        GLCallCounter counter;
        m_Device->SetTexture(kShaderFragment, 1, 1, unnamed, kTexDim2D, 0.0f);
        EXPECT_EQ(counter.Calls(), 0) << "not even the unit selection";
    }

    const TextureID texture = NamedTexture(kTexDim2D);
    m_Device->SetTexture(kShaderFragment, 0, 0, texture, kTexDim2D, 0.5f);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(TextureHandleTable::GetNativeTexture(texture)));
    // An infinite bias stands for "leave the bias alone". Sent as it is, it would replace the 0.5
    // of the call before.
    m_Device->SetTexture(kShaderFragment, 0, 0, texture, kTexDim2D, std::numeric_limits<float>::infinity());
    float bias = 0;
    glGetTexEnvfv(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, &bias);
    EXPECT_FLOAT_EQ(bias, 0.5f);

    // A cube map on the same unit replaces the 2D target.
    const TextureID cube = NamedTexture(kTexDimCUBE);
    m_Device->SetTexture(kShaderFragment, 0, 0, cube, kTexDimCUBE, 0.5f);
    // When several targets are enabled on one fixed-function unit, GL picks one by a fixed order
    // of its own. The device turns the old target off so that only the bound kind is enabled.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
    m_Device->DisableTextureUnit(0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP));

    // Units past the fixed-function ones take the texture without a target to enable.
    const int programUnit = GetGraphicsCaps().maxTexUnits;
    // The check below needs an image unit beyond the fixed-function ones. Unit maxTexUnits is the
    // first such unit, since units count from 0.
    ASSERT_LT(programUnit, GetGraphicsCaps().maxTexImageUnits);
    m_Device->SetTexture(kShaderFragment, programUnit, programUnit, texture, kTexDim2D, 0.0f);
    // GL answers for the active unit, so this also shows that the device selected programUnit
    // before it bound the texture.
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(TextureHandleTable::GetNativeTexture(texture)));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    m_Device->DeleteTexture(texture);
    // The id outlives the GL texture, but its table entry goes back to 0, so later uses are
    // treated like those of an unnamed texture.
    EXPECT_EQ(TextureHandleTable::GetNativeTexture(texture), 0);
}

TEST_F(GfxDeviceGLTest, TextureGenerationIsOffWhileAVertexProgramIsBound)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GpuProgramCreateResult result;
    GpuProgram* vertex = m_Device->CreateGpuProgram(
        EngineString("!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n"), result);
    ASSERT_NE(vertex, nullptr);
    ProgramParameterLayout layout;
    // The arrays are indexed by shader type. The vertex program sits at index 1, which is
    // kShaderVertex, and the stages left out are null.
    GpuProgram* programs[kShaderTypeCount] = {nullptr, vertex};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {nullptr, &layout};
    const uint8_t* buffers[kShaderTypeCount] = {};
    m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    // The same call is made again below with the same arguments, so the bound vertex program is
    // the only difference between the two results.
    m_Device->SetTextureTransform(0, kTexDim2D, 4, true, identity);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));

    programs[kShaderVertex] = nullptr;
    // The program is unbound before it is destroyed, so the device is not left with a pointer to a
    // deleted one.
    m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    m_Device->DestroyGpuProgram(vertex);
    m_Device->SetTextureTransform(0, kTexDim2D, 4, true, identity);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_R));
    GLint mode = 0;
    glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &mode);
    EXPECT_EQ(mode, GL_REFLECTION_MAP);
}

TEST_F(GfxDeviceGLTest, APassesTextureStagesAreKeptOnlyWhenTheDriverCanRunThem)
{
    // A multiply-subtract stage needs one of the three-operand extensions.
    constexpr uint32_t kMultiplySubtract = (1u << 24) | (1u << 16) | ((0x80u | (3u << 5)) << 8);
    GetGLCaps().hasTextureEnvCombine3ATI = false;
    GetGLCaps().hasTextureEnvCombine4NV = true;
    GetGraphicsCaps().maxTexUnits = 2;
    struct Case
    {
        const char* label;
        int count;
        uint32_t word;
        bool kept;
    };
    const Case cases[] = {
        {"no stages", 0, 0, true},
        {"two plain stages", 2, 0x01000101u, true},
        {"more stages than units", 3, 0x01000101u, false},
        {"a mode the driver lacks", 1, kMultiplySubtract, false},
    };
    for (const Case& c : cases)
    {
        // Holds at least one stage, so that data() points at a real element in the case with no
        // stages.
        std::vector<TextureCombinerStage> stages(size_t(std::max(c.count, 1)));
        for (TextureCombinerStage& stage : stages)
            stage.colorCombiner = stage.alphaCombiner = c.word;
        // A count of 0 still gives a valid handle; only stages the driver cannot run, or more of
        // them than the two units set above, give an invalid one.
        TextureCombinersHandle handle = m_Device->CreateTextureCombiners(c.count, stages.data(), 0);
        EXPECT_EQ(handle.IsValid(), c.kept) << c.label;
        // Kept stages bind with empty bindings: nothing set samples nothing.
        PreparedCombinerStages prepared;
        prepared.values.Reset(size_t(c.count));
        // Runs for the refused cases too, so setting an invalid handle must not raise a GL error
        // either.
        m_Device->SetTextureCombiners(handle, prepared);
        if (c.kept && c.count > 0)
        {
            // Values for fewer stages than the combiners have are refused, never read past.
            StartLogCapture();
            // In the two-stage case this leaves values for one stage only.
            prepared.values.Reset(size_t(c.count - 1));
            m_Device->SetTextureCombiners(handle, prepared);
            EXPECT_EQ(CountLogEntries(LogType_Error, "the values do not cover the combiners' stages"), 1) << c.label;
        }
        // Also called with handles that were never valid. It takes the handle by reference and
        // leaves it invalid.
        m_Device->DeleteTextureCombiners(handle);
        EXPECT_FALSE(handle.IsValid());
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxDeviceGLTest, CombinerStagesBecomeCombineEnvironments)
{
    // A lerp of texture and previous by the texture's alpha, at scale 1.
    constexpr uint32_t kTexture = 1, kPrevious = 0;
    // The word comes to 0x01018100. Bit 0x80 in the second byte with kind 0 makes it an
    // interpolation, which needs no extension.
    constexpr uint32_t lerpByTextureAlpha = (1u << 24) | (kTexture << 16) | ((0x80u | kTexture) << 8) | kPrevious;
    // The first word is for colour and the second for alpha. The second, 0x01010100, lacks the
    // 0x80 bit and so becomes a plain GL_MODULATE.
    const GLCombinerStage stage{lerpByTextureAlpha, (1u << 24) | (kTexture << 16) | (1u << 8) | kPrevious};
    TexEnvData binding;
    binding.textureID = NamedTexture(kTexDim2D);
    binding.SetPacked(kTexDim2D, 0, true);
    binding.matrix[0] = binding.matrix[5] = binding.matrix[10] = binding.matrix[15] = 1.0f;
    const float colors[1][4] = {{0.25f, 0.5f, 0.75f, 1.0f}};
    m_Device->SetTextureCombinersThreadable(1, &stage, &binding, colors);

    GLint value = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
    EXPECT_EQ(value, GL_COMBINE);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB, &value);
    EXPECT_EQ(value, GL_INTERPOLATE);
    // GL_INTERPOLATE computes arg0 * arg2 + arg1 * (1 - arg2). The lerp weight, here the texture's
    // alpha, must therefore land in source 2 and its operand.
    glGetTexEnviv(GL_TEXTURE_ENV, GL_SOURCE2_RGB, &value);
    EXPECT_EQ(value, GL_TEXTURE);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_OPERAND2_RGB, &value);
    EXPECT_EQ(value, GL_SRC_ALPHA);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, &value);
    EXPECT_EQ(value, GL_MODULATE);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, &value);
    EXPECT_EQ(value, GL_SRC_ALPHA) << "alpha combiners read alpha";
    float colour[4];
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
    // The four components all differ, so 0.5 in green also rules out a reordered colour.
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
}

TEST_F(GfxDeviceGLTest, ThreeOperandCombinersNeedTheirExtension)
{
    // Builds just the three-operand mark and the kind, for example kind 1 as 0xA000; the other
    // bytes play no part in the answer.
    auto word = [](int kind) { return static_cast<uint32_t>((0x80 | (kind << 5)) << 8); };
    struct Case
    {
        bool ati, nv;
        int kind;
        bool supported;
    } cases[] = {
        {false, false, 0, true},  {false, false, 1, false}, {true, false, 3, true},
        {false, true, 1, true},   {false, true, 3, false},  {false, true, 2, true},
    };
    for (const Case& c : cases)
    {
        GetGLCaps().hasTextureEnvCombine3ATI = c.ati;
        GetGLCaps().hasTextureEnvCombine4NV = c.nv;
        EXPECT_EQ(m_Device->IsCombineModeSupported(word(c.kind)), c.supported)
            << "ATI " << c.ati << " NV " << c.nv << " kind " << c.kind;
    }
    EXPECT_TRUE(m_Device->IsCombineModeSupported(0x0102)) << "two-operand words always work";
}

TEST_F(GfxDeviceGLTest, SamplerStateNamesTheTextureAndFollowsFilterWrapAndAnisotropy)
{
    const TextureID id = m_Device->CreateTextureID();
    ASSERT_EQ(TextureHandleTable::GetNativeTexture(id), 0);
    GetGraphicsCaps().maxAnisoLevel = 8;
    // Asks for filter 2, wrap 1 and anisotropy 16 without mip maps. The anisotropy is cut to the
    // limit of 8 set above.
    m_Device->SetTextureParams(id, kTexDim2D, 2, 1, 16, false, 0);
    const GLuint name = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(id));
    ASSERT_NE(name, 0u);
    EXPECT_TRUE(glIsTexture(name));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(name));
    GLint value = 0;
    // A minifying filter that reads mip maps would make a texture with a single level incomplete,
    // and GL would not sample it.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR) << "trilinear without mip maps is bilinear";
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
    float anisotropy = 0;
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    EXPECT_FLOAT_EQ(anisotropy, 8.0f);

    // The same filter number now gives a trilinear minifying filter, because this time mip maps
    // are announced. Magnification has no mip variants and stays GL_LINEAR.
    m_Device->SetTextureParams(id, kTexDim2D, 2, 0, 1, true, 0);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR_MIPMAP_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);

    const TextureID volume = m_Device->CreateTextureID();
    m_Device->SetTextureParams(volume, kTexDim3D, 0, 1, 16, false, 0);
    glGetTexParameterfv(GL_TEXTURE_3D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    EXPECT_FLOAT_EQ(anisotropy, 1.0f) << "3D textures get no anisotropy";
    // A 3D texture has a third axis, which must get the wrap mode as well.
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
}

TEST(GlslUniforms, ArraysRegisterOneNamedElementPerLocation)
{
    char name[16] = "B";
    std::vector<std::pair<int, std::string>> added;
    auto add = [&](int location, const char* element) { added.emplace_back(location, element); };
    // The second argument points just past the base name, where the function writes the index.
    // Element i gets location 40 + i, so the twelfth, B11, is at 51.
    RegisterGlslUniformElements(name, name + 1, 12, 40, add);
    ASSERT_EQ(added.size(), 12u);
    EXPECT_EQ(added[0], std::make_pair(40, std::string("B0")));
    EXPECT_EQ(added[11], std::make_pair(51, std::string("B11")));

    added.clear();
    // A fresh buffer, because the call above wrote digits into the other one. A uniform with one
    // element keeps its bare name.
    char single[16] = "B";
    RegisterGlslUniformElements(single, single + 1, 1, 7, add);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].second, "B");

    added.clear();
    // The digits left from the first call do no harm, since writing starts again at name + 1.
    // Elements past 99 are dropped, so the index never needs a third digit: the last is B98.
    RegisterGlslUniformElements(name, name + 1, 500, 0, add);
    EXPECT_EQ(added.size(), 99u) << "cut at 99";
    EXPECT_EQ(added.back().second, "B98");
}
