/*
 * Drives the fixed-function side of the OpenGL device: lights, material, fog, texture units and
 * texture combiners. Most setters compare the wanted value with a copy in m_Shadow and call GL
 * only when they differ, so a GL call that goes round the shadow leaves later calls wrongly
 * skipped. Combiner records are checked and packed at creation; applying one walks the units,
 * binding the texture, loading its matrix, and then translating a colour and an alpha word into
 * texture environment calls. Texture calls act on the selected unit, so SelectUnit has to come
 * before them. Some light and ambient values also go to m_BuiltinParamValues, where GPU programs
 * read them.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace
{
// Compares bits, not numbers: 0.0 and -0.0 count as different, which costs one redundant GL call,
// while a NaN with the same bits counts as equal and is not sent again and again.
bool Differs(const float* a, const float* b)
{
    return std::memcmp(a, b, 4 * sizeof(float)) != 0;
}

void Copy4(float* to, const float* from)
{
    std::memcpy(to, from, 4 * sizeof(float));
}

// Marks a shadow colour as unknown so that the next Differs reports a change. This holds as long
// as no caller passes four components of exactly -1.
void Invalidate4(float* values)
{
    std::fill(values, values + 4, -1.0f);
}

// The unit shadows store the dimension number, not the GL enum, and come through here to be turned
// back. Zero means there is no such target, and callers test for it.
GLenum TargetOf(int dimension)
{
    switch (dimension)
    {
    case 1: return GL_TEXTURE_1D;
    case 2: return GL_TEXTURE_2D;
    case 3: return GL_TEXTURE_3D;
    case 4: return GL_TEXTURE_CUBE_MAP;
    default: return 0;
    }
}

// An infinite or NaN bias means "leave the bias as it is".
bool IsFiniteBias(float bias)
{
    // Only infinities and NaN have all exponent bits set: 0.5f is 0x3F000000 and passes, infinity
    // is 0x7F800000 and fails. Reading the bits also holds up under fast-math options, which may
    // fold away a float test for NaN.
    uint32_t bits;
    std::memcpy(&bits, &bias, sizeof(bits));
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// Indexed by the two low bits of a source byte, so the order is part of the combiner word format.
constexpr GLenum kCombinerSources[] = {GL_PREVIOUS, GL_TEXTURE, GL_CONSTANT, GL_PRIMARY_COLOR};
// Indexed by bits 2 and 3 of a source byte. Each colour operand sits right before its alpha form,
// and ApplyCombinerWord relies on that when it adds one.
constexpr GLenum kCombinerOperands[] = {GL_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA};
// Indexed by the three low bits of an operation byte whose top bit is clear.
constexpr GLenum kTwoOperandOperations[] = {GL_REPLACE,  GL_MODULATE,    GL_ADD,      GL_ADD_SIGNED,
                                            GL_SUBTRACT, GL_INTERPOLATE, GL_DOT3_RGB, GL_DOT3_RGBA};
// Indexed by CombinerKind, so both must keep the same order.
constexpr GLenum kThreeOperandATI[] = {GL_INTERPOLATE, GL_MODULATE_ADD_ATI, GL_MODULATE_SIGNED_ADD_ATI,
                                       GL_MODULATE_SUBTRACT_ATI};

// The value of bits 5 and 6 of an operation byte whose top bit is set.
enum CombinerKind
{
    kCombineLerp = 0,
    kCombineMultiplyAdd = 1,
    kCombineMultiplyAddSigned = 2,
    kCombineMultiplySubtract = 3,
};

// The GL names for one half of a combiner, so that the same code can set up colour and alpha. Slot
// 3 is used only by the four-operand NV path.
struct CombinerNames
{
    GLenum combine, source[4], operand[4], scale;
};
constexpr CombinerNames kColorNames = {GL_COMBINE_RGB,
                                       {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB, GL_SOURCE3_RGB_NV},
                                       {GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_OPERAND2_RGB, GL_OPERAND3_RGB_NV},
                                       GL_RGB_SCALE};
constexpr CombinerNames kAlphaNames = {GL_COMBINE_ALPHA,
                                       {GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA, GL_SOURCE3_ALPHA_NV},
                                       {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA, GL_OPERAND3_ALPHA_NV},
                                       GL_ALPHA_SCALE};

// The device's combiners: each stage's words, and what a draw looks up for it.
struct GLTextureCombiners
{
    // One entry per stage, in the order of stages; its size is the stage count handed to the apply
    // step.
    std::vector<GLCombinerStage> words;
    std::vector<TextureCombinerStage> stages;
};
} // namespace

// With a single unit, or without the entry point, there is nothing to switch and later calls reach
// the only unit there is.
void GfxDeviceGL::SelectUnit(int unit)
{
    if (GetGraphicsCaps().maxTexImageUnits > 1 && g_GL.ActiveTextureARB)
        g_GL.ActiveTextureARB(GL_TEXTURE0 + unit);
}

// The three settings are shadowed separately, so changing one sends nothing for the others. A
// colorMaterialMode of 0 turns tracking off, 1 tracks emission, and other values track ambient and
// diffuse.
void GfxDeviceGL::SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode)
{
    const int lighting = on ? 1 : 0;
    if (lighting != m_Shadow.lighting)
    {
        if (on)
            g_GL.Enable(GL_LIGHTING);
        else
            g_GL.Disable(GL_LIGHTING);
        m_Shadow.lighting = lighting;
    }
    const int separate = separateSpecular ? 1 : 0;
    if (separate != m_Shadow.separateSpecular)
    {
        // The light model setting splits specular out while GL does the lighting; GL_COLOR_SUM
        // governs adding the secondary colour when a vertex program or unlit vertices supply it.
        // Both therefore change together.
        g_GL.LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, separate ? GL_SEPARATE_SPECULAR_COLOR : GL_SINGLE_COLOR);
        if (separate)
            g_GL.Enable(GL_COLOR_SUM);
        else
            g_GL.Disable(GL_COLOR_SUM);
        m_Shadow.separateSpecular = separate;
    }
    if (colorMaterialMode != m_Shadow.colorMaterial)
    {
        if (colorMaterialMode != 0)
        {
            // The tracked parameter is chosen before tracking is enabled: from the moment of
            // enabling, GL writes the current colour into whichever parameter is selected, which
            // would overwrite the wrong one.
            g_GL.ColorMaterial(GL_FRONT_AND_BACK, colorMaterialMode == 1 ? GL_EMISSION : GL_AMBIENT_AND_DIFFUSE);
            g_GL.Enable(GL_COLOR_MATERIAL);
        }
        else
        {
            g_GL.Disable(GL_COLOR_MATERIAL);
            // While tracking, the driver changed the material behind the shadow.
            for (float* colour : m_Shadow.material)
                Invalidate4(colour);
        }
        m_Shadow.colorMaterial = colorMaterialMode;
    }
}

void GfxDeviceGL::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                              const float emissive[4], float shininess)
{
    // The order ambient, diffuse, specular, emissive is also the index order of m_Shadow.material,
    // which the invalidation at the end of this method depends on.
    const float* colours[4] = {ambient, diffuse, specular, emissive};
    const GLenum names[4] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
    for (int i = 0; i < 4; ++i)
        if (Differs(colours[i], m_Shadow.material[i]))
        {
            g_GL.Materialfv(GL_FRONT, names[i], colours[i]);
            Copy4(m_Shadow.material[i], colours[i]);
        }
    if (shininess != m_Shadow.shininess)
    {
        // Maps 0..1 to GL's exponent range of 0..128, so 0.5 becomes 64; GL rejects larger
        // exponents, hence the clamp. The shadow keeps the unclamped input, since that is what the
        // next call compares.
        g_GL.Materialf(GL_FRONT, GL_SHININESS, std::clamp(shininess, 0.0f, 1.0f) * 128.0f);
        m_Shadow.shininess = shininess;
    }
    // Colour material overrides these, so the shadow cannot know them.
    if (m_Shadow.colorMaterial == 1)
        Invalidate4(m_Shadow.material[3]);
    else if (m_Shadow.colorMaterial == 2)
    {
        Invalidate4(m_Shadow.material[0]);
        Invalidate4(m_Shadow.material[1]);
    }
}

void GfxDeviceGL::SetColor(const float color[4])
{
    // The current colour has no shadow entry, so each call goes to GL.
    g_GL.Color4fv(color);
}

void GfxDeviceGL::DisableLights(int startLight)
{
    const int maxLights = std::min(GetGraphicsCaps().maxLights, kGLMaxLights);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // A negative start counts as 0, and a start at or past the light limit does nothing.
    for (int i = std::max(startLight, 0); i < maxLights; ++i)
    {
        // Any value other than 0 gets through, so a light whose state is not known is switched off
        // too.
        if (m_Shadow.lights[i].enabled != 0)
        {
            g_GL.Lightfv(GL_LIGHT0 + i, GL_DIFFUSE, black);
            g_GL.Disable(GL_LIGHT0 + i);
            m_Shadow.lights[i].enabled = 0;
        }
        // Written even for lights that were already off, because programs read the light colours
        // from here and not from GL. The colour parameters must be numbered consecutively for the
        // addition to work.
        m_BuiltinParamValues.SetVectorParam(static_cast<BuiltinShaderVectorParam>(kShaderVecLightColor0 + i),
                                            Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    }
}

// An index outside the device's light range is ignored entirely, including the built-in parameters
// written at the end.
void GfxDeviceGL::SetLight(int index, const GfxVertexLight& light)
{
    if (index < 0 || index >= std::min(GetGraphicsCaps().maxLights, kGLMaxLights))
        return;
    Light& shadow = m_Shadow.lights[index];
    const GLenum name = GL_LIGHT0 + index;
    if (shadow.enabled != 1)
    {
        g_GL.Enable(name);
        shadow.enabled = 1;
    }
    float position[4];
    Copy4(position, light.position);
    // GL lights shine from their position; a direction is where light goes.
    if (position[3] == 0.0f)
        for (int i = 0; i < 3; ++i)
            position[i] = -position[i];
    // Sent on every call, with no shadow: GL transforms the position by the modelview matrix
    // current at this moment, so equal input can mean a different light. The matrix must be in
    // place before this call; the same goes for the spot direction.
    g_GL.Lightfv(name, GL_POSITION, position);
    const bool spot = light.spotAngle != -1.0f && light.spotAngle > 0.0f;
    if (spot)
        g_GL.Lightfv(name, GL_SPOT_DIRECTION, light.spotDirection);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    g_GL.Lightfv(name, GL_DIFFUSE, light.color);
    g_GL.Lightfv(name, GL_SPECULAR, light.color);
    g_GL.Lightfv(name, GL_AMBIENT, black);
    // The constant term shares the shadow of the quadratic one and is sent only along with it.
    if (light.quadAtten != shadow.quadAtten)
    {
        g_GL.Lightf(name, GL_CONSTANT_ATTENUATION, 1.0f);
        g_GL.Lightf(name, GL_QUADRATIC_ATTENUATION, light.quadAtten);
        shadow.quadAtten = light.quadAtten;
    }
    if (light.spotAngle != shadow.spotAngle)
    {
        if (spot)
        {
            // The angle is the full cone while GL wants the half angle from the axis. An angle of
            // 60 gives a cutoff of 30 and an exponent of 18 - 6 = 12, so wider cones fall off more
            // softly towards the edge.
            g_GL.Lightf(name, GL_SPOT_CUTOFF, light.spotAngle * 0.5f);
            g_GL.Lightf(name, GL_SPOT_EXPONENT, 18.0f - light.spotAngle * 0.1f);
        }
        else
            g_GL.Lightf(name, GL_SPOT_CUTOFF, 180.0f);
        shadow.spotAngle = light.spotAngle;
    }
    // Gives programs the same light that the fixed-function state has just received.
    SetupVertexLightParams(m_BuiltinParamValues, index, light);
}

void GfxDeviceGL::SetAmbient(const float ambient[4])
{
    // Programs read the ambient as a built-in value, not from the fixed-function state.
    m_BuiltinParamValues.SetVectorParam(kShaderVecLightModelAmbient,
                                        Vector4f(ambient[0], ambient[1], ambient[2], ambient[3]));
    // Only the GL call may be skipped; the built-in value above has to be written either way.
    if (!Differs(ambient, m_Shadow.ambient))
        return;
    g_GL.LightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    Copy4(m_Shadow.ambient, ambient);
}

void GfxDeviceGL::EnableFog(const GfxFogParams& fog)
{
    // Indexed by fog.mode, so the order must follow the fog mode values. The leading 0 fills the
    // slot of disabled fog, which returns before the lookup.
    static constexpr GLint kModes[] = {0, GL_LINEAR, GL_EXP, GL_EXP2};
    if (fog.mode <= kFogDisabled || fog.mode > kFogExp2)
    {
        DisableFog();
        return;
    }
    // The shadow written here does more than save calls: GetProgramFog copies it to hand the fog
    // to GPU programs, so every field has to be kept up to date.
    if (fog.mode != m_Shadow.fogMode)
    {
        g_GL.Fogi(GL_FOG_MODE, kModes[fog.mode]);
        g_GL.Enable(GL_FOG);
        m_Shadow.fogMode = fog.mode;
    }
    if (fog.start != m_Shadow.fogStart)
    {
        g_GL.Fogf(GL_FOG_START, fog.start);
        m_Shadow.fogStart = fog.start;
    }
    if (fog.end != m_Shadow.fogEnd)
    {
        g_GL.Fogf(GL_FOG_END, fog.end);
        m_Shadow.fogEnd = fog.end;
    }
    if (fog.density != m_Shadow.fogDensity)
    {
        g_GL.Fogf(GL_FOG_DENSITY, fog.density);
        m_Shadow.fogDensity = fog.density;
    }
    if (Differs(fog.color, m_Shadow.fogColor))
    {
        g_GL.Fogfv(GL_FOG_COLOR, fog.color);
        Copy4(m_Shadow.fogColor, fog.color);
    }
}

void GfxDeviceGL::DisableFog()
{
    if (m_Shadow.fogMode == 0)
        return;
    g_GL.Fogf(GL_FOG_DENSITY, 0.0f);
    g_GL.Disable(GL_FOG);
    // With the shadow density at 0, the next EnableFog sends its density again if it is not 0.
    // Colour, start and end keep their shadows, as GL still holds those values.
    m_Shadow.fogDensity = 0.0f;
    m_Shadow.fogMode = 0;
}

void GfxDeviceGL::SetTexture(ShaderType, int unit, int, TextureID texture, int dimension, float mipBias)
{
    const intptr_t name = TextureHandleTable::GetNativeTexture(texture);
    const GLenum target = TargetOf(dimension);
    // A texture without a GL name, an unknown dimension or a unit out of range leaves the unit
    // exactly as it was, including the texture bound before. Note that the unit is then not
    // selected either.
    if (name == 0 || target == 0 || unit < 0 || unit >= kGLMaxTextureUnits)
        return;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    SelectUnit(unit);
    TextureUnit& shadow = m_Shadow.units[unit];
    // Units past the fixed-function ones only feed programs: they have no
    // target to enable (the driver refuses it).
    if (IsShaderActive(kShaderFragment) || unit >= caps.maxTexUnits)
        shadow.target = -1;
    else
    {
        // A target of -1 means the enables are unknown, for instance after a fragment program used
        // the unit. All other targets are switched off, since GL samples the enabled target of
        // highest rank: a leftover cube map would win over a 2D texture.
        if (shadow.target == -1)
        {
            const GLenum all[] = {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D};
            for (GLenum other : all)
                if (other != target && (other != GL_TEXTURE_3D || caps.has3DTextures))
                    g_GL.Disable(other);
            g_GL.Enable(target);
        }
        else if (shadow.target == 0)
            g_GL.Enable(target);
        else if (shadow.target != dimension)
        {
            g_GL.Disable(TargetOf(shadow.target));
            g_GL.Enable(target);
        }
        shadow.target = dimension;
    }
    // Comparing the name alone is enough, because a GL texture name stays tied to the target it
    // was first bound to.
    if (shadow.name != static_cast<int>(name))
    {
        g_GL.BindTexture(target, static_cast<GLuint>(name));
        shadow.name = static_cast<int>(name);
    }
    // This bias belongs to the texture unit, not to the texture, so it is shadowed per unit and
    // survives a change of texture. An infinite bias fails the first test and keeps the current
    // one.
    if (IsFiniteBias(mipBias) && mipBias != shadow.mipBias && caps.hasMipLevelBias)
    {
        g_GL.TexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, mipBias);
        shadow.mipBias = mipBias;
    }
}

void GfxDeviceGL::SetTextureTransform(int unit, int, int texGenMode, bool, const float matrix[16])
{
    if (unit < 0 || unit >= std::min(GetGraphicsCaps().maxTexUnits, kGLMaxTextureUnits))
        return;
    SelectUnit(unit);
    // The mode goes back to GL_MODELVIEW straight away so that later matrix loads do not land in
    // the texture matrix.
    g_GL.MatrixMode(GL_TEXTURE);
    g_GL.LoadMatrixf(matrix);
    g_GL.MatrixMode(GL_MODELVIEW);

    // A vertex program writes its own texture coordinates, so generation is treated as off while
    // one is active.
    if (IsShaderActive(kShaderVertex))
        texGenMode = 0;
    TextureUnit& shadow = m_Shadow.units[unit];
    if (texGenMode == shadow.texGen)
        return;
    // Sets the mode before enabling each coordinate. R is switched off when unused, as it may
    // still be on from the previous mode; sphere mapping only produces S and T.
    auto generate = [](GLint mode, bool withR) {
        g_GL.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
        g_GL.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
        if (withR)
            g_GL.TexGeni(GL_R, GL_TEXTURE_GEN_MODE, mode);
        g_GL.Enable(GL_TEXTURE_GEN_S);
        g_GL.Enable(GL_TEXTURE_GEN_T);
        if (withR)
            g_GL.Enable(GL_TEXTURE_GEN_R);
        else
            g_GL.Disable(GL_TEXTURE_GEN_R);
    };
    switch (texGenMode)
    {
    case 1: generate(GL_SPHERE_MAP, false); break;
    case 2:
    {
        // GL's default R plane is all zeros, which would make r always 0. This plane makes r the
        // object-space z, completing the default S and T planes, which give x and y.
        const float rPlane[4] = {0.0f, 0.0f, 1.0f, 0.0f};
        g_GL.TexGenfv(GL_R, GL_OBJECT_PLANE, rPlane);
        generate(GL_OBJECT_LINEAR, true);
        break;
    }
    case 3: generate(GL_EYE_LINEAR, true); break;
    case 4: generate(GL_REFLECTION_MAP, true); break;
    case 5: generate(GL_NORMAL_MAP, true); break;
    default:
        // An unknown mode is stored as 0, so the shadow matches the disabled state that was really
        // set.
        texGenMode = 0;
        g_GL.Disable(GL_TEXTURE_GEN_S);
        g_GL.Disable(GL_TEXTURE_GEN_T);
        g_GL.Disable(GL_TEXTURE_GEN_R);
        break;
    }
    shadow.texGen = texGenMode;
}

void GfxDeviceGL::DisableTextureUnit(int unit)
{
    if (unit < 0 || unit >= kGLMaxTextureUnits)
        return;
    TextureUnit& shadow = m_Shadow.units[unit];
    if (shadow.target == 0)
        return;
    // The fixed-function enables have no say here, so GL is not called; the unit is marked unknown
    // and sorted out when it next serves fixed-function texturing.
    if (IsShaderActive(kShaderFragment) || unit >= GetGraphicsCaps().maxTexUnits)
    {
        shadow.target = -1;
        return;
    }
    SelectUnit(unit);
    if (shadow.target == -1)
    {
        g_GL.Disable(GL_TEXTURE_2D);
        g_GL.Disable(GL_TEXTURE_1D);
        g_GL.Disable(GL_TEXTURE_CUBE_MAP);
        if (GetGraphicsCaps().has3DTextures)
            g_GL.Disable(GL_TEXTURE_3D);
    }
    else if (const GLenum target = TargetOf(shadow.target))
        g_GL.Disable(target);
    // The texture stays bound and shadow.name stays valid, so using the same texture on this unit
    // again only needs the enable.
    shadow.target = 0;
}

// Looks at the operation byte, bits 8 to 15. Without its top bit it is a two-operand operation,
// which needs no extension check.
bool GfxDeviceGL::IsCombineModeSupported(uint32_t colorWord) const
{
    const uint32_t operation = (colorWord >> 8) & 0xFF;
    if (!(operation & 0x80))
        return true;
    // For an operation byte of 0xA0 this gives 5 & 3 = 1, a multiply-add. Interpolation passes
    // without an extension; of the others, the NV path covers all but the subtraction.
    const int kind = (operation >> 5) & 3;
    if (kind == kCombineLerp)
        return true;
    const GLCapabilities& gl = GetGLCaps();
    return gl.hasTextureEnvCombine3ATI || (gl.hasTextureEnvCombine4NV && kind != kCombineMultiplySubtract);
}

TextureCombinersHandle GfxDeviceGL::CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                           uint32_t)
{
    const int units = std::min(GetGraphicsCaps().maxTexUnits, kGLMaxTextureUnits);
    if (stageCount < 0 || stageCount > units || (stageCount > 0 && !stages))
        return TextureCombinersHandle();
    // All stages are checked before anything is allocated, so one unsupported stage rejects the
    // whole set with an empty handle and nothing to free.
    for (int i = 0; i < stageCount; ++i)
    {
        if (!IsCombineModeSupported(stages[i].colorCombiner))
            return TextureCombinersHandle();
        if (stages[i].textureDimension == kTexDim3D && !GetGraphicsCaps().has3DTextures)
            return TextureCombinersHandle();
    }
    GLTextureCombiners* combiners = ZARVO_NEW(GLTextureCombiners, kMemGfxDevice)();
    combiners->stages.assign(stages, stages + stageCount);
    for (int i = 0; i < stageCount; ++i)
        combiners->words.push_back({stages[i].colorCombiner, stages[i].alphaCombiner});
    TextureCombinersHandle handle;
    // The handle carries the only pointer to the record, which lives until DeleteTextureCombiners.
    handle.object = combiners;
    return handle;
}

void GfxDeviceGL::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    GLTextureCombiners* object = static_cast<GLTextureCombiners*>(combiners.object);
    ZARVO_DELETE(object, kMemGfxDevice);
    // Clears the caller's own handle, which the Set methods then treat as a no-op. Other copies of
    // the handle keep the old pointer and must not be used.
    combiners.object = nullptr;
}

void GfxDeviceGL::SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source)
{
    const auto* record = static_cast<const GLTextureCombiners*>(combiners.object);
    if (record)
        SetTextureCombinersFromSource(*this, combiners, source, record->stages.size());
}

void GfxDeviceGL::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                const float (*colors)[4])
{
    const auto* record = static_cast<const GLTextureCombiners*>(combiners.object);
    if (!record)
        return;
    SetTextureCombinersThreadable(static_cast<int>(record->words.size()), record->words.data(), bindings, colors);
}

bool GfxDeviceGL::IsCombinerStageSupported(uint32_t colorCombiner) const
{
    return IsCombineModeSupported(colorCombiner);
}

// Splits a word into scale, source A, operation and source B, from the top byte down. For the
// colour word 0x02010104 that is scale 2, texture colour, modulate and previous alpha: twice
// texture colour times previous alpha. The unit must be selected already.
void GfxDeviceGL::ApplyCombinerWord(int unit, uint32_t word, bool alpha)
{
    TextureUnit& shadow = m_Shadow.units[unit];
    // The cache is 64 bits wide, so it can hold a value that no 32-bit word equals and thereby
    // force an update.
    int64_t& cached = alpha ? shadow.alphaWord : shadow.colorWord;
    if (cached == static_cast<int64_t>(word))
        return;
    const CombinerNames& names = alpha ? kAlphaNames : kColorNames;
    auto operand = [alpha](uint32_t sourceByte) {
        uint32_t index = (sourceByte >> 2) & 3;
        // The alpha combiner reads alpha only: colour operands become their alpha forms.
        if (alpha && (index == 0 || index == 2))
            index += 1;
        return kCombinerOperands[index];
    };
    auto setSource = [&](int slot, uint32_t sourceByte) {
        g_GL.TexEnvi(GL_TEXTURE_ENV, names.source[slot], kCombinerSources[sourceByte & 3]);
        g_GL.TexEnvi(GL_TEXTURE_ENV, names.operand[slot], operand(sourceByte));
    };
    const uint32_t sourceA = (word >> 16) & 0xFF;
    const uint32_t sourceB = word & 0xFF;
    const uint32_t operation = (word >> 8) & 0xFF;
    const float scale = static_cast<float>((word >> 24) & 0xFF);

    // The environment mode belongs to the whole unit, so the colour half sets it; the caller
    // applies colour before alpha.
    if (!alpha)
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    if (!(operation & 0x80))
    {
        uint32_t index = operation & 7;
        if (alpha && index == 6)
            index = 0; // dot3 has no alpha form: source A alone
        g_GL.TexEnvi(GL_TEXTURE_ENV, names.combine, kTwoOperandOperations[index]);
        setSource(0, sourceA);
        setSource(1, sourceB);
    }
    else
    {
        const int kind = (operation >> 5) & 3;
        // In a three-operand byte, bits 0 and 1 pick the third source and bit 3 inverts its alpha.
        // 0xA9 is a multiply-add whose third operand is one minus the texture alpha.
        const GLenum third = kCombinerSources[operation & 3];
        const GLenum thirdOperand = (operation & 8) ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
        if (kind == kCombineLerp || GetGLCaps().hasTextureEnvCombine3ATI)
        {
            setSource(0, sourceA);
            setSource(1, sourceB);
            g_GL.TexEnvi(GL_TEXTURE_ENV, names.combine, kThreeOperandATI[kind]);
            g_GL.TexEnvi(GL_TEXTURE_ENV, names.source[2], third);
            g_GL.TexEnvi(GL_TEXTURE_ENV, names.operand[2], thirdOperand);
        }
        else
        {
            // combine4 computes A × third + B × 1: the fourth operand is a constant one.
            g_GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE4_NV);
            // GL_COMBINE4_NV multiplies slots 0 and 1, multiplies slots 2 and 3, and adds the
            // products. That is why B goes to slot 2 here and the third operand to slot 1.
            setSource(0, sourceA);
            setSource(2, sourceB);
            g_GL.TexEnvi(GL_TEXTURE_ENV, names.combine, kind == kCombineMultiplyAddSigned ? GL_ADD_SIGNED : GL_ADD);
            g_GL.TexEnvi(GL_TEXTURE_ENV, names.source[1], third);
            g_GL.TexEnvi(GL_TEXTURE_ENV, names.operand[1], thirdOperand);
            // A zero source read through a one-minus operand yields 1 - 0 = 1.
            g_GL.TexEnvi(GL_TEXTURE_ENV, names.source[3], GL_ZERO);
            g_GL.TexEnvi(GL_TEXTURE_ENV, names.operand[3], alpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_SRC_COLOR);
        }
    }
    g_GL.TexEnvf(GL_TEXTURE_ENV, names.scale, scale);
    cached = word;
}

void GfxDeviceGL::SetTextureCombinersThreadable(int stageCount, const GLCombinerStage* stages,
                                                const TexEnvData* bindings, const float (*colors)[4])
{
    const int units = std::min(GetGraphicsCaps().maxTexUnits, kGLMaxTextureUnits);
    for (int unit = 0; unit < units; ++unit)
    {
        // Every unit past the last stage is turned off, or a texture left by an earlier set would
        // still be blended in.
        if (unit >= stageCount)
        {
            // Most units past the stages are off already: no call to find that out.
            if (m_Shadow.units[unit].target != 0)
                DisableTextureUnit(unit);
            continue;
        }
        const TexEnvData& binding = bindings[unit];
        SetTexture(kShaderFragment, unit, unit, binding.textureID, binding.GetDimension(), binding.mipBias);
        if (unit < 8)
            SetTextureTransform(unit, binding.GetDimension(), binding.GetTexGen(), binding.IsIdentityMatrix(),
                                binding.matrix);
        // Selected again because SetTexture returns early, without selecting, when the texture has
        // no GL name; the calls below would then change another unit.
        SelectUnit(unit);
        Copy4(m_Shadow.units[unit].color, colors[unit]);
        g_GL.TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colors[unit]);
        ApplyCombinerWord(unit, stages[unit].colorWord, false);
        ApplyCombinerWord(unit, stages[unit].alphaWord, true);
    }
    // Leaves unit 0 selected, whichever unit the loop touched last.
    SelectUnit(0);
}
