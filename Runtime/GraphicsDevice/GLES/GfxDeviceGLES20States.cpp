// The OpenGL ES 2.0 device's render state: state objects, clears, viewport
// and scissor, texture binding and sampler state, vertex attributes and
// immediate mode. Every setter compares with the shadow first.

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES20.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace gles;

namespace
{
// Only valid for state objects this device made as GLESBlendState: the cast is static and checks
// nothing at run time.
const GLESBlendState* AsBlend(const DeviceBlendState* state)
{
    return static_cast<const GLESBlendState*>(state);
}

// Zero stands for a dimension with no bind target here. SetTexture then skips its bind, and
// SetTextureParams returns before it touches GL.
GLenum TargetOfDimension(int dimension)
{
    return dimension == kTexDim2D ? GL_TEXTURE_2D : dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : 0;
}

// Min and max equations come from an extension, so SetBlendState must ask this before it hands an
// equation to GL.
bool IsMinMax(GLenum equation)
{
    return equation == GL_MIN_EXT || equation == GL_MAX_EXT;
}

// A client pointer, or with a null base the offset into the bound buffer.
const void* AttributeAddress(const uint8_t* base, size_t offset)
{
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset);
}
} // namespace

// ---- State objects

void GfxDeviceGLES20::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    // The alpha reference is part of the key because it arrives separately from the state object:
    // the same object with a new reference still has to reach the alpha test below.
    if (m_State.blendKnown && m_State.blend == state && m_State.alphaReference == alphaRef)
        return;
    m_State.blend = state;
    m_State.blendKnown = true;
    // A null state is remembered as current but changes nothing in GL, so the mask, factors and
    // equations of the previous state stay in force.
    if (!state)
        return;
    const GLESBlendState& blend = *AsBlend(state);
    // Source ONE with destination ZERO just writes the source, so blending can be off. The alpha
    // factors must match the colour ones: ONE, ZERO for colour with ONE, ONE for alpha still
    // blends, since alpha is then added up.
    const bool blending = !(blend.srcFactor == GL_ONE && blend.dstFactor == GL_ZERO &&
                            blend.srcFactorAlpha == blend.srcFactor && blend.dstFactorAlpha == blend.dstFactor);

    // The mask is compared by value and not by state object, because a depth-only colour target
    // turns the same object's mask into 0.
    int mask = blend.sourceState.renderTargetWriteMask;
    if (IsDepthOnlyColorTarget())
        mask = 0;
    if (mask != m_State.colorMask)
    {
        glColorMask((mask & kColorWriteR) != 0, (mask & kColorWriteG) != 0, (mask & kColorWriteB) != 0,
                    (mask & kColorWriteA) != 0);
        m_State.colorMask = mask;
    }

    // Factors and equations are sent only while blending is on. An opaque state leaves both GL and
    // the shadow alone, so they still agree when a later blended state compares with them.
    if (blending)
    {
        // Widened to 64 bits so that the four values have the same layout as the shadow and one
        // memcmp covers them all.
        const int64_t factors[4] = {blend.srcFactor, blend.dstFactor, blend.srcFactorAlpha, blend.dstFactorAlpha};
        if (std::memcmp(factors, m_State.blendFactors, sizeof(factors)) != 0)
        {
            glBlendFuncSeparate(blend.srcFactor, blend.dstFactor, blend.srcFactorAlpha, blend.dstFactorAlpha);
            std::memcpy(m_State.blendFactors, factors, sizeof(factors));
        }
        if (blend.equation != m_State.blendEquations[0] || blend.equationAlpha != m_State.blendEquations[1])
        {
            // Without the extension the previous equations stay.
            if (GetGraphicsCaps().hasBlendMinMax || (!IsMinMax(blend.equation) && !IsMinMax(blend.equationAlpha)))
            {
                // The shadow is written only together with the GL call. When the call is left out
                // the mismatch remains, and the next blended state tries again.
                glBlendEquationSeparate(blend.equation, blend.equationAlpha);
                m_State.blendEquations[0] = blend.equation;
                m_State.blendEquations[1] = blend.equationAlpha;
            }
        }
        if (m_State.blending != 1)
        {
            glEnable(GL_BLEND);
            m_State.blending = 1;
        }
    }
    else if (m_State.blending != 0)
    {
        glDisable(GL_BLEND);
        m_State.blending = 0;
    }

    // Function 0 means no alpha test. Core OpenGL ES 2.0 has no such test, so only the QCOM
    // extension below can carry it out.
    int function = blend.sourceState.alphaTest;
    // These GPUs' alpha cut-off at 0.01 passes everything: the test is left out.
    if (GetGLESCaps().alphaTestCutoffWorkaround && function == 5 && alphaRef <= 0.01f)
        function = 0;
    if (GetGLESCaps().hasQCOMAlphaTest && (function != m_State.alphaFunction || alphaRef != m_State.alphaReference))
    {
        const GLESExtensionFunctions& f = GetGLESExtensionFunctions();
        if (function != 0 && f.glAlphaFuncQCOM)
        {
            // The GL enum comes from the state object, while the on or off decision uses the
            // function after the workaround, which may have become 0.
            f.glAlphaFuncQCOM(blend.alphaFunc, alphaRef);
            glEnable(GL_ALPHA_TEST_QCOM);
        }
        else if (function == 0)
            glDisable(GL_ALPHA_TEST_QCOM);
    }
    // Stored after the workaround and even without the extension: the early return at the top
    // relies on this alpha reference, and the next comparison needs the function that was really
    // applied.
    m_State.alphaFunction = function;
    m_State.alphaReference = alphaRef;
}

// Sets culling and polygon offset. Unlike the blend and depth setters it has no early return for
// the same object; each value is compared with the shadow, so repeating a state costs a few
// comparisons and no GL calls.
void GfxDeviceGLES20::SetRasterState(const DeviceRasterState* state)
{
    m_State.raster = state;
    m_State.rasterKnown = true;
    if (!state)
        return;
    const GfxRasterState& raster = state->sourceState;
    if (raster.cullMode != m_State.cullMode)
    {
        if (raster.cullMode == 0)
            glDisable(GL_CULL_FACE);
        else
        {
            // Mode 0 has been dealt with, 1 culls front faces, and the remaining values cull back
            // faces.
            glCullFace(raster.cullMode == 1 ? GL_FRONT : GL_BACK);
            glEnable(GL_CULL_FACE);
        }
        m_State.cullMode = raster.cullMode;
    }
    const float units = static_cast<float>(raster.depthBias);
    const float slope = raster.slopeScaledDepthBias;
    // Slope and units travel in one GL call, so a change in either sends both. For example, going
    // from 0, 0 to slope 0 with units 1 sets the offset and enables it; going back to 0, 0
    // disables it.
    if (slope != m_State.offsetFactor || units != m_State.offsetUnits)
    {
        glPolygonOffset(slope, units);
        if (slope != 0.0f || units != 0.0f)
            glEnable(GL_POLYGON_OFFSET_FILL);
        else
            glDisable(GL_POLYGON_OFFSET_FILL);
        m_State.offsetFactor = slope;
        m_State.offsetUnits = units;
    }
}

// Applies the depth test and depth writes. Function 0 means the test is off; other values enable
// it and select the GL comparison stored in the state object.
void GfxDeviceGLES20::SetDepthState(const DeviceDepthState* state)
{
    if (m_State.depthKnown && m_State.depth == state)
        return;
    m_State.depth = state;
    m_State.depthKnown = true;
    if (!state)
        return;
    const GLESDepthState& depth = static_cast<const GLESDepthState&>(*state);
    const int function = depth.sourceState.depthFunc;
    if (function != m_State.depthFunction)
    {
        if (function != 0)
        {
            // A shadow of 0 or below means the test is off or its state is not known, so it has to
            // be enabled. Between two non-zero functions it is already on, and only the comparison
            // changes.
            if (m_State.depthFunction <= 0)
                glEnable(GL_DEPTH_TEST);
            glDepthFunc(depth.depthFunc);
        }
        else
            glDisable(GL_DEPTH_TEST);
        m_State.depthFunction = function;
    }
    const int write = depth.sourceState.depthWrite ? 1 : 0;
    if (write != m_State.depthWrite)
    {
        // Kept apart from the function because the mask also governs depth clears, which Clear
        // depends on.
        glDepthMask(write ? GL_TRUE : GL_FALSE);
        m_State.depthWrite = write;
    }
}

// Applies the stencil state as a whole. Only the object and the reference are compared; once
// either differs, the enable, functions, operations and write mask are all sent again.
void GfxDeviceGLES20::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    // GL takes the reference in the same call as the comparison function, so a new reference with
    // an unchanged object must go through the full path.
    if (m_State.stencilKnown && m_State.stencil == state && m_State.stencilRef == stencilRef)
        return;
    m_State.stencil = state;
    m_State.stencilKnown = true;
    if (!state)
        return;
    const GLESStencilState& stencil = static_cast<const GLESStencilState&>(*state);
    const GfxStencilState& s = stencil.sourceState;
    if (s.stencilEnable)
        glEnable(GL_STENCIL_TEST);
    else
        glDisable(GL_STENCIL_TEST);
    // Eight GL values in two groups of four, front face then back face. Each group holds the
    // comparison function, then the operations for stencil fail, depth fail and pass.
    const unsigned* v = stencil.values;
    if (GetGraphicsCaps().hasTwoSidedStencil)
    {
        glStencilFuncSeparate(GL_FRONT, v[0], stencilRef, s.readMask);
        glStencilOpSeparate(GL_FRONT, v[1], v[2], v[3]);
        glStencilFuncSeparate(GL_BACK, v[4], stencilRef, s.readMask);
        glStencilOpSeparate(GL_BACK, v[5], v[6], v[7]);
    }
    else
    {
        // Without two-sided stencil the front group serves both faces, and values 4 to 7 are not
        // used.
        glStencilFunc(v[0], stencilRef, s.readMask);
        glStencilOp(v[1], v[2], v[3]);
    }
    glStencilMask(s.writeMask);
    m_State.stencilRef = stencilRef;
}

// ---- Clears, viewport and scissor

void GfxDeviceGLES20::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    // Setup and the render target come first, because glClear acts on the framebuffer that is
    // bound at that moment.
    FirstUseSetup();
    ApplyRenderTarget();
    // A depth-only target has no colour to clear, so the flag is dropped before it can change the
    // colour mask.
    if (IsDepthOnlyColorTarget())
        clearFlags &= ~uint32_t(kGfxClearColor);
    GLbitfield bits = 0;
    if (clearFlags & kGfxClearColor)
    {
        // glClear obeys the colour mask. If the last draw wrote only red, the other channels would
        // keep their old contents, so all four are opened first.
        if (m_State.colorMask != kColorWriteAll)
        {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            m_State.colorMask = kColorWriteAll;
            // The next blend state sets its own mask again.
            m_State.blendKnown = false;
        }
        glClearColor(color[0], color[1], color[2], color[3]);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearDepth)
    {
        // glClear obeys the depth mask too, so writes must be on. The shadow is rewritten to match
        // the GL calls: test off, writes on. The next state with a comparison function therefore
        // finds 0 in the shadow and enables the test again.
        GfxDepthState writeAlways;
        writeAlways.depthWrite = 1;
        m_State.depth = CreateDepthState(writeAlways);
        m_State.depthKnown = true;
        m_State.depthFunction = 0;
        m_State.depthWrite = 1;
        glDepthFunc(GL_NEVER);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glClearDepthf(depth);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearStencil)
    {
        // The stencil shadow is thrown away instead of updated, so the next SetStencilState cannot
        // return early and sends everything again, including the write mask changed here.
        m_State.stencil = nullptr;
        m_State.stencilKnown = false;
        m_State.stencilRef = -1;
        glDisable(GL_STENCIL_TEST);
        // Stencil clears go through the write mask; a narrower mask from the last state would
        // leave some bits uncleared.
        glStencilMask(0xFF);
        glClearStencil(stencil);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    // With no flags left, for example a colour-only clear on a depth-only target, glClear is not
    // called.
    if (bits)
        glClear(bits);
}

// The rectangle is stored each time but reaches GL only while a render target is applied; until
// then the shadow holds the only copy.
void GfxDeviceGLES20::SetViewport(int x, int y, int width, int height)
{
    const int rect[4] = {x, y, width, height};
    std::memcpy(m_State.viewport, rect, sizeof(rect));
    if (m_TargetApplied)
        glViewport(x, y, width, height);
}

void GfxDeviceGLES20::SetScissorRect(int x, int y, int width, int height)
{
    // The test is switched on at once, whether or not a target is applied; only the rectangle
    // below waits for one.
    if (m_State.scissor != 1)
    {
        glEnable(GL_SCISSOR_TEST);
        m_State.scissor = 1;
    }
    const int rect[4] = {x, y, width, height};
    std::memcpy(m_State.scissorRect, rect, sizeof(rect));
    if (m_TargetApplied)
        glScissor(x, y, width, height);
}

void GfxDeviceGLES20::DisableScissor()
{
    if (m_State.scissor != 0)
    {
        glDisable(GL_SCISSOR_TEST);
        m_State.scissor = 0;
    }
}

// ---- Textures

unsigned GfxDeviceGLES20::GetOrCreateTextureName(TextureID texture)
{
    // Generates a GL name on first use and records it in the handle table, so later lookups of the
    // same ID find it. ID 0 never gets a name. A generated name becomes a texture object only when
    // it is first bound.
    GLuint name = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(texture));
    if (name == 0 && texture != 0)
    {
        glGenTextures(1, &name);
        TextureHandleTable::UpdateTexture(texture, static_cast<intptr_t>(name));
    }
    return name;
}

// Binds by looking the name up and does not create one, so an ID without a name binds 0. Upload
// code calls GetOrCreateTextureName first for that reason.
void GfxDeviceGLES20::SetTexture(ShaderType, int unit, int, TextureID texture, int dimension, float)
{
    if (unit < 0 || unit >= kGLESMaxTextureUnits)
        return;
    const GLuint name = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(texture));
    // The unit is selected before the early return below. BeginTextureUpload relies on this: its
    // following uploads go to the active unit even when the texture was already bound there.
    SelectTextureUnit(unit);
    GLESTextureUnit& record = m_State.units[unit];
    // A record counts only below activeUnits; a unit beyond that is bound even if its stored name
    // happens to match.
    if (unit < m_State.activeUnits && record.textureName == int64_t(name))
        return;
    if (const GLenum target = TargetOfDimension(dimension))
        glBindTexture(target, name);
    RecordUnitTexture(unit, name, dimension);
}

void GfxDeviceGLES20::RecordUnitTexture(int unit, unsigned name, int dimension)
{
    GLESTextureUnit& record = m_State.units[unit];
    // Grows to cover the unit and never shrinks here: with 2 active units, recording unit 4 makes
    // it 5.
    m_State.activeUnits = std::max(m_State.activeUnits, unit + 1);
    record.textureName = name;
    record.dimension = dimension;
    // A negative texgen means the unit has none set yet, so it gets mode 0 before the masks are
    // worked out from the record.
    if (record.texGen < 0)
        SetTextureUnitTexGen(record, 0);
    m_State.UpdateTexGenMasks(unit);
}

void GfxDeviceGLES20::SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                                       bool hasMipMap, int)
{
    const GLenum target = TargetOfDimension(dimension);
    if (!target)
        return;
    const GLuint name = GetOrCreateTextureName(texture);
    // Sampler state belongs to the bound texture object, so the texture must be bound to be
    // changed. Unit 0 serves as the work place.
    SelectTextureUnit(0);
    glBindTexture(target, name);
    // This bind bypasses SetTexture. The value -1 equals no GL name, as the record is wider than a
    // GLuint, so the next SetTexture on unit 0 is sure to bind.
    m_State.units[0].textureName = -1;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // The level is kept between 1 and the GPU's limit: 0 becomes 1, and 16 on a GPU that allows 8
    // becomes 8.
    if (caps.hasAnisoFilter)
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(std::min(caps.maxAnisoLevel, std::max(anisoLevel, 1))));
    const GLint wrap = wrapMode == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    if (!hasMipMap && filterMode == 2)
        filterMode = 1;
    const GLint magnification = filterMode == 0 ? GL_NEAREST : GL_LINEAR;
    static const GLint kMipFilters[] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
    // A mipmap minification filter on a texture without mipmaps makes it incomplete in GL, and it
    // would sample as black. Such a texture therefore takes the magnification filter, while others
    // pick by filter mode, with out-of-range modes clamped.
    const GLint minification = hasMipMap ? kMipFilters[std::clamp(filterMode, 0, 2)] : magnification;
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magnification);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minification);
    // Unit 0 is left as the record says: nothing bound.
    glBindTexture(target, 0);
}

// ---- Vertex attributes

void GfxDeviceGLES20::SetupVertexAttributes(const VertexChannelBinding& binding, const ChannelInfo* channels,
                                           const StreamInfo* streams, const uint8_t* base, uint32_t channelMask)
{
    // Works in two passes: first collect which channel feeds which attribute, then enable exactly
    // that set and point each attribute at its data. Collecting first lets texgen replace a feed
    // before any pointer is set.
    const GLESCapabilities& glesCaps = GetGLESCaps();
    uint32_t enabled = 0;
    struct Feed
    {
        int attribute;
        int channel;
    };
    // Sixteen entries are enough, because attributes stay below 16 and each has at most one feed.
    Feed feeds[16];
    int feedCount = 0;
    const uint32_t targets = binding.GetTargetMask();
    for (int slot = 1; slot <= 12; ++slot)
    {
        if (slot == 4 || !(targets & (1u << slot)))
            continue;
        const int channel = binding.GetSourceForSlot(slot);
        if (channel < 0 || channel >= kShaderChannelCount || !(channelMask & (1u << channel)) ||
            channels[channel].dimension == 0)
            continue;
        // Slot 4 has no attribute, so the slots after it close the gap: slots 1, 2 and 3 become
        // attributes 0, 1 and 2, slot 5 becomes 3, and slot 12 becomes 10.
        const int attribute = slot == 1 ? 0 : slot == 2 ? 1 : slot == 3 ? 2 : slot - 2;
        if (attribute >= glesCaps.maxVertexAttributes || attribute >= 16)
            continue;
        feeds[feedCount++] = {attribute, channel};
        enabled |= 1u << attribute;
    }
    // Texgen on the generated program's units reads the position or the normal.
    const int maxUnits = std::min(GetGraphicsCaps().maxTexImageUnits, kGLESMaxFixedFunctionUnits);
    if (GLESQueryA() || GLESQueryB())
        for (int unit = 0; unit < maxUnits; ++unit)
        {
            // Texture units start at attribute 3, the same place slot 5 maps to, so texgen on unit
            // 0 competes with that slot's own feed.
            const int attribute = 3 + unit;
            if (attribute >= glesCaps.maxVertexAttributes || attribute >= 16)
                break;
            int channel = -1;
            if (GLESQueryAForIndex(unit))
                channel = kShaderChannelVertex;
            else if (GLESQueryBForIndex(unit))
                channel = kShaderChannelNormal;
            // When the position or normal is absent from the mesh, the feed found in the first
            // pass is left in place.
            if (channel < 0 || !(channelMask & (1u << channel)) || channels[channel].dimension == 0)
                continue;
            enabled &= ~(1u << attribute);
            // The old feed is removed by moving the last one into its place. Order does not
            // matter, and since attributes are unique the moved entry need not be checked again.
            for (int i = 0; i < feedCount; ++i)
                if (feeds[i].attribute == attribute)
                    feeds[i] = feeds[--feedCount];
            feeds[feedCount++] = {attribute, channel};
            enabled |= 1u << attribute;
        }
    SetEnabledAttributes(enabled);
    for (int i = 0; i < feedCount; ++i)
    {
        const ChannelInfo& channel = channels[feeds[i].channel];
        // A stream number out of range reads stream 0 instead of running past the array.
        const StreamInfo& stream = streams[channel.stream < kMaxVertexStreams ? channel.stream : 0];
        GLenum type = GL_FLOAT;
        int components = channel.dimension;
        switch (channel.format)
        {
        case kChannelFormatFloat: type = GL_FLOAT; break;
        // The half-float enum differs between OpenGL ES 2.0's extension and 3.0, so it comes from
        // the capabilities.
        case kChannelFormatFloat16: type = GLenum(GetGLESCaps().halfFloatTextureType); break;
        case kChannelFormatColor:
            type = GL_UNSIGNED_BYTE;
            // A packed colour is four bytes whatever dimension its channel states.
            components = 4;
            break;
        case kChannelFormatByte: type = GL_BYTE; break;
        default:
            ErrorString("Vertex channel has invalid type for GLES");
            continue;
        }
        const int attribute = feeds[i].attribute;
        // The 3.0 device normalises by type: a colour of floats is taken as it is.
        const bool normalized = GetRenderer() == kGfxRendererOpenGLES30
                                    ? attribute != 0 && (type == GL_UNSIGNED_BYTE || type == GL_BYTE)
                                    : attribute == 1 || (attribute != 0 && type == GL_BYTE);
        // A GL buffer's offsets come with a null base: the sum is the offset itself.
        const uintptr_t address = reinterpret_cast<uintptr_t>(base) + stream.offset + channel.offset;
        // Normalising maps a colour byte of 255 to 1.0 and a signed byte of 127 to 1.0. Attribute
        // 0, the position, is never normalised, so a byte of 127 stays 127.0.
        glVertexAttribPointer(GLuint(attribute), components, type, normalized ? GL_TRUE : GL_FALSE, stream.stride,
                              reinterpret_cast<const void*>(address));
    }
    m_State.vertexColorPresent = (targets & (1u << 2)) && binding.GetSourceForSlot(2) == kShaderChannelColor &&
                                 (channelMask & (1u << kShaderChannelColor)) != 0;
}

unsigned GfxDeviceGLES20::GetQuadIndexBuffer(int quads)
{
    // One buffer serves all quad draws: the index pattern does not depend on the vertices, so a
    // buffer made for more quads also fits fewer.
    if (m_QuadIndexBuffer && m_QuadIndexBufferQuads >= quads)
        return m_QuadIndexBuffer;
    // At least 1024 quads are built, which spares small batches from rebuilding the buffer as they
    // grow.
    const int count = std::max(quads, 1024);
    std::vector<uint16_t> indices(size_t(count) * 6);
    for (int quad = 0; quad < count; ++quad)
    {
        // Each quad becomes two triangles sharing the diagonal from its first to its third corner.
        // Quad 2 starts at vertex 8 and gives 8, 9, 10 and 8, 10, 11. Quad 16383 is the last whose
        // corners, 65532 to 65535, fit 16 bits.
        const uint16_t first = static_cast<uint16_t>(quad * 4);
        uint16_t* out = &indices[size_t(quad) * 6];
        out[0] = first, out[1] = uint16_t(first + 1), out[2] = uint16_t(first + 2);
        out[3] = first, out[4] = uint16_t(first + 2), out[5] = uint16_t(first + 3);
    }
    if (!m_QuadIndexBuffer)
        glGenBuffers(1, &m_QuadIndexBuffer);
    // Growing refills the same buffer name, so a name returned earlier stays valid. The binding is
    // reset afterwards, and the caller has to bind the buffer before it draws.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_QuadIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_QuadIndexBufferQuads = count;
    return m_QuadIndexBuffer;
}

// ---- Immediate mode

void GfxDeviceGLES20::DrawImmediateBatch(const uint8_t* base, int stride, int count, unsigned quadIndexBuffer)
{
    const GLESCapabilities& glesCaps = GetGLESCaps();
    // Position, colour and normal are always fed. Each texture unit adds one attribute from 3
    // upwards, as far as the GPU has attributes.
    uint32_t enabled = (1u << 0) | (1u << 1) | (1u << 2);
    const int units = std::min(GetGraphicsCaps().maxTexUnits, kGLESMaxFixedFunctionUnits);
    for (int unit = 0; unit < units; ++unit)
        if (3 + unit < glesCaps.maxVertexAttributes)
            enabled |= 1u << (3 + unit);
    SetEnabledAttributes(enabled);
    // The offsets must match GLESImmediateVertex: position at 0, normal at 12, colour in four
    // bytes at 24, then 12 bytes of coordinates per unit from 28, so unit 2 starts at 52.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, AttributeAddress(base, 0));
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, AttributeAddress(base, 12));
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, AttributeAddress(base, 24));
    for (int unit = 0; unit < units; ++unit)
        if (3 + unit < glesCaps.maxVertexAttributes)
            glVertexAttribPointer(GLuint(3 + unit), 3, GL_FLOAT, GL_FALSE, stride, AttributeAddress(base, 28 + 12 * size_t(unit)));
    // Set ahead of BeforeDrawCall, so that whatever it derives from the shadow belongs to this
    // batch and not to the previous draw. Strips and quads count as triangles here.
    m_State.vertexColorPresent = true;
    m_State.primitiveType = m_State.immediateType == kPrimitiveLines ? kPrimitiveLines : kPrimitiveTriangles;
    BeforeDrawCall(true);

    int primitives = 0;
    switch (m_State.immediateType)
    {
    case kPrimitiveTriangles:
        glDrawArrays(GL_TRIANGLES, 0, count);
        primitives = count / 3;
        break;
    case kPrimitiveTriangleStripDeprecated:
        glDrawArrays(GL_TRIANGLE_STRIP, 0, count);
        primitives = std::max(count - 2, 0);
        break;
    case kPrimitiveQuads:
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndexBuffer);
        // Four vertices use six indices and a quad is two triangles: 8 vertices draw 12 indices
        // and count as 4 primitives.
        glDrawElements(GL_TRIANGLES, (count / 4) * 6, GL_UNSIGNED_SHORT, nullptr);
        primitives = count / 2;
        break;
    case kPrimitiveLines:
        glDrawArrays(GL_LINES, 0, count);
        primitives = count / 2;
        break;
    default: break;
    }
    if (m_State.immediateType <= kPrimitiveLines)
        m_Stats.AddDrawCall(primitives, count);
}

void GfxDeviceGLES20::ImmediateEnd()
{
    std::vector<GLESImmediateVertex>& vertices = m_State.immediateVertices;
    if (vertices.empty())
        return;
    SetEnabledAttributes(0);
    const size_t bytes = vertices.size() * sizeof(GLESImmediateVertex);
    // A chunk of the streaming buffer: a ring buffer the GPU is not reading,
    // or client memory on GPUs that read it well.
    StreamingVertexBufferGLES20& stream = static_cast<StreamingVertexBufferGLES20&>(GetDynamicVBO());
    void* chunk = stream.AcquireDynamicChunk(false, bytes, false);
    if (!chunk)
    {
        // With no memory to stream from, the batch is dropped. Clearing it keeps these vertices
        // from turning up in the next one.
        vertices.clear();
        return;
    }
    std::memcpy(chunk, vertices.data(), bytes);
    const unsigned buffer = stream.CommitDynamicChunk(false, bytes, false);
    // Buffer 0 means the chunk is client memory, and the attributes then need its real address.
    // Otherwise the base is null and only offsets are passed.
    const uint8_t* base = buffer ? nullptr : static_cast<const uint8_t*>(chunk);
    // Must come before the attribute pointers, since glVertexAttribPointer takes the buffer bound
    // at that moment. Binding 0 makes GL read the pointers as client addresses.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const int count = static_cast<int>(vertices.size());
    DrawImmediateBatch(base, sizeof(GLESImmediateVertex), count,
                       m_State.immediateType == kPrimitiveQuads ? GetQuadIndexBuffer(count / 4) : 0);
    // A buffer left bound would make a later client pointer count as an offset into it. The
    // attributes are switched off as well, so no later draw reads this chunk through them.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    SetEnabledAttributes(0);
    vertices.clear();
}
