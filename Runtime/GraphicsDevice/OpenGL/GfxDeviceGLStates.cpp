/*
 * Turns the engine's blend, depth, stencil and raster settings into GL values and applies them
 * with as few GL calls as it can. The create functions translate once through lookup tables and
 * keep the result in a state object. The set functions compare that object with m_Shadow, the
 * record of what GL was last given, and send the differences. The known flags in m_Shadow tell
 * whether a whole state may be skipped; Clear and SetRenderTargets drop them after changing
 * something behind a state's back. Any new code that changes GL state directly has to update
 * m_Shadow too.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"

#include <iterator>

namespace
{
// Engine values outside a table come from data, not from the engine: they
// get the table's first entry rather than reading past it.
template <std::size_t Count>
GLenum Lookup(const GLenum (&table)[Count], int value)
{
    // The sign is tested before the cast, because a negative value would turn into a huge unsigned
    // one. An unknown compare function such as 42 becomes GL_NEVER.
    return value >= 0 && static_cast<std::size_t>(value) < Count ? table[value] : table[0];
}

// The position in the table is the engine's number, so the order must not change: 5 gives
// GL_SRC_ALPHA and 10 gives GL_ONE_MINUS_SRC_ALPHA, the usual pair for transparency.
constexpr GLenum kBlendFactors[] = {GL_ZERO,
                                    GL_ONE,
                                    GL_DST_COLOR,
                                    GL_SRC_COLOR,
                                    GL_ONE_MINUS_DST_COLOR,
                                    GL_SRC_ALPHA,
                                    GL_ONE_MINUS_SRC_COLOR,
                                    GL_DST_ALPHA,
                                    GL_ONE_MINUS_DST_ALPHA,
                                    GL_SRC_ALPHA_SATURATE,
                                    GL_ONE_MINUS_SRC_ALPHA};
// Entry 0 means the test is off. The depth and alpha setters check for 0 themselves and disable
// the test, so its GL_NEVER is not sent by them.
constexpr GLenum kCompareFunctions[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                        GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
constexpr GLenum kStencilOperations[] = {GL_KEEP, GL_ZERO,      GL_REPLACE,  GL_INCR,
                                         GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
constexpr GLenum kBlendEquations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};

// Tells whether the driver can take an equation. The 0 that CreateBlendState stores for an unknown
// operation ends in the default case, so it is never sent.
bool IsEquationAvailable(GLenum equation, const DeviceCapabilities& caps)
{
    switch (equation)
    {
    case GL_FUNC_ADD: return true;
    case GL_FUNC_SUBTRACT:
    case GL_FUNC_REVERSE_SUBTRACT: return caps.hasBlendSub;
    case GL_MIN:
    case GL_MAX: return caps.hasBlendMinMax;
    default: return false;
    }
}
} // namespace

// The callback adds the GL values to a record that already holds the engine's settings in
// sourceState. The setters later cast the returned pointer back to the GL type, so objects from
// elsewhere must not be passed to them.
const DeviceBlendState* GfxDeviceGL::CreateBlendState(const GfxBlendState& state)
{
    return m_StateObjects.CreateBlendState(state, [](GLBlendState& record) {
        const GfxBlendState& s = record.sourceState;
        record.srcFactor = Lookup(kBlendFactors, s.srcBlend);
        record.dstFactor = Lookup(kBlendFactors, s.dstBlend);
        record.srcFactorAlpha = Lookup(kBlendFactors, s.srcBlendAlpha);
        record.dstFactorAlpha = Lookup(kBlendFactors, s.dstBlendAlpha);
        // Operations beyond the table never pass the blend-state check without the
        // capability; should one arrive it is an operation no driver call takes.
        record.equation = s.blendOp >= 0 && s.blendOp < 5 ? kBlendEquations[s.blendOp] : 0;
        record.equationAlpha = s.blendOpAlpha >= 0 && s.blendOpAlpha < 5 ? kBlendEquations[s.blendOpAlpha] : 0;
        record.alphaFunc = Lookup(kCompareFunctions, s.alphaTest);
    });
}

const DeviceDepthState* GfxDeviceGL::CreateDepthState(const GfxDepthState& state)
{
    return m_StateObjects.CreateDepthState(
        state, [](GLDepthState& record) { record.depthFunc = Lookup(kCompareFunctions, record.sourceState.depthFunc); });
}

const DeviceStencilState* GfxDeviceGL::CreateStencilState(const GfxStencilState& state)
{
    return m_StateObjects.CreateStencilState(state, [](GLStencilState& record) {
        const GfxStencilState& s = record.sourceState;
        const int values[8] = {s.stencilFuncFront,   s.stencilFailOpFront, s.stencilZFailOpFront,
                               s.stencilPassOpFront, s.stencilFuncBack,    s.stencilFailOpBack,
                               s.stencilZFailOpBack, s.stencilPassOpBack};
        // Each face takes four entries: compare function, stencil fail, depth fail and pass.
        // Indices 0 and 4 are therefore the compare functions, and the rest are operations.
        for (int i = 0; i < 8; ++i)
            record.values[i] = i % 4 == 0 ? Lookup(kCompareFunctions, values[i]) : Lookup(kStencilOperations, values[i]);
    });
}

const DeviceRasterState* GfxDeviceGL::CreateRasterState(const GfxRasterState& state)
{
    // Raster settings need no translation table; SetRasterState reads them straight from
    // sourceState.
    return m_StateObjects.CreateRasterState(state, [](GLRasterState&) {});
}

// Applies colour mask, blending and alpha test, each compared with m_Shadow on its own. A null
// state is remembered as current but leaves GL as it is.
void GfxDeviceGL::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    if (m_Shadow.blendKnown && state == m_Shadow.blend && alphaRef == m_Shadow.alphaRef)
        return;
    m_Shadow.blend = state;
    m_Shadow.blendKnown = true;
    if (!state)
        return;
    const GLBlendState& blend = *static_cast<const GLBlendState*>(state);
    const DeviceCapabilities& caps = GetGraphicsCaps();

    // A depth render texture has no colour to write.
    const int mask = ColorWritesSuppressed() ? 0 : blend.sourceState.renderTargetWriteMask;
    // The mask depends on the render target as well as on the state, which is why the same state
    // object may need a different mask after a target change.
    if (mask != m_Shadow.colorMask)
    {
        // Red is the highest bit and alpha the lowest. A mask of 14, binary 1110, writes red,
        // green and blue and leaves alpha alone.
        g_GL.ColorMask((mask >> 3) & 1, (mask >> 2) & 1, (mask >> 1) & 1, mask & 1);
        m_Shadow.colorMask = mask;
    }

    // Source times one plus destination times zero is just the source, so blending can be off. The
    // shadowed factors and equations are kept, since GL keeps them too while blending is disabled.
    if (blend.srcFactor == GL_ONE && blend.dstFactor == GL_ZERO && blend.srcFactorAlpha == blend.srcFactor &&
        blend.dstFactorAlpha == blend.dstFactor)
    {
        if (m_Shadow.blending != 0)
        {
            g_GL.Disable(GL_BLEND);
            m_Shadow.blending = 0;
        }
    }
    else
    {
        int64_t* factors = m_Shadow.blendFactors;
        if (factors[0] != blend.srcFactor || factors[1] != blend.dstFactor || factors[2] != blend.srcFactorAlpha ||
            factors[3] != blend.dstFactorAlpha)
        {
            // Without separate alpha support the colour factors also apply to alpha. All four
            // wanted factors are still recorded, so the same request is not sent again.
            if (caps.hasSeparateAlphaBlend && g_GL.BlendFuncSeparateEXT)
                g_GL.BlendFuncSeparateEXT(blend.srcFactor, blend.dstFactor, blend.srcFactorAlpha, blend.dstFactorAlpha);
            else
                g_GL.BlendFunc(blend.srcFactor, blend.dstFactor);
            factors[0] = blend.srcFactor;
            factors[1] = blend.dstFactor;
            factors[2] = blend.srcFactorAlpha;
            factors[3] = blend.dstFactorAlpha;
        }
        int64_t* equations = m_Shadow.blendEquations;
        // If the driver lacks either equation, nothing is sent and the shadow is left unchanged,
        // so the previous equation stays in force.
        if ((equations[0] != blend.equation || equations[1] != blend.equationAlpha) &&
            IsEquationAvailable(blend.equation, caps) && IsEquationAvailable(blend.equationAlpha, caps))
        {
            if (caps.hasSeparateAlphaBlend && g_GL.BlendEquationSeparateEXT)
                g_GL.BlendEquationSeparateEXT(blend.equation, blend.equationAlpha);
            else if (g_GL.BlendEquation)
                g_GL.BlendEquation(blend.equation);
            equations[0] = blend.equation;
            equations[1] = blend.equationAlpha;
        }
        if (m_Shadow.blending != 1)
        {
            g_GL.Enable(GL_BLEND);
            m_Shadow.blending = 1;
        }
    }

    const int alphaTest = blend.sourceState.alphaTest;
    // The reference value counts as well: the same compare function with a new alphaRef must be
    // sent again.
    if (alphaTest == m_Shadow.alphaFunc && alphaRef == m_Shadow.alphaRef)
        return;
    if (alphaTest == 0)
        g_GL.Disable(GL_ALPHA_TEST);
    else
    {
        g_GL.AlphaFunc(blend.alphaFunc, alphaRef);
        g_GL.Enable(GL_ALPHA_TEST);
    }
    m_Shadow.alphaFunc = alphaTest;
    m_Shadow.alphaRef = alphaRef;
}

// Compares the function and the write flag separately, so two state objects that differ in one
// setting cost one change.
void GfxDeviceGL::SetDepthState(const DeviceDepthState* state)
{
    if (m_Shadow.depthKnown && state == m_Shadow.depth)
        return;
    m_Shadow.depth = state;
    m_Shadow.depthKnown = true;
    if (!state)
        return;
    const GLDepthState& depth = *static_cast<const GLDepthState*>(state);
    const int compare = depth.sourceState.depthFunc;
    if (compare != m_Shadow.depthFunc)
    {
        // With the depth test disabled GL writes no depth either, whatever the depth mask says.
        if (compare == 0)
            g_GL.Disable(GL_DEPTH_TEST);
        else
        {
            g_GL.DepthFunc(depth.depthFunc);
            g_GL.Enable(GL_DEPTH_TEST);
        }
        m_Shadow.depthFunc = compare;
    }
    const int write = depth.sourceState.depthWrite ? 1 : 0;
    if (write != m_Shadow.depthWrite)
    {
        g_GL.DepthMask(write ? GL_TRUE : GL_FALSE);
        m_Shadow.depthWrite = write;
    }
}

// Unlike the other setters, this one sends the whole state whenever the object or the reference
// value changes, without comparing single fields.
void GfxDeviceGL::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    if (m_Shadow.stencilKnown && state == m_Shadow.stencil && stencilRef == m_Shadow.stencilRef)
        return;
    m_Shadow.stencil = state;
    m_Shadow.stencilKnown = true;
    if (!state)
        return;
    const GLStencilState& stencil = *static_cast<const GLStencilState*>(state);
    const GfxStencilState& s = stencil.sourceState;
    const unsigned* v = stencil.values;
    if (s.stencilEnable)
        g_GL.Enable(GL_STENCIL_TEST);
    else
        g_GL.Disable(GL_STENCIL_TEST);
    // Entries 0 to 3 go to front faces and 4 to 7 to back faces. Without two-sided support the
    // front settings apply to both.
    if (GetGraphicsCaps().hasTwoSidedStencil && g_GL.StencilFuncSeparate && g_GL.StencilOpSeparate)
    {
        g_GL.StencilFuncSeparate(GL_FRONT, v[0], stencilRef, s.readMask);
        g_GL.StencilOpSeparate(GL_FRONT, v[1], v[2], v[3]);
        g_GL.StencilFuncSeparate(GL_BACK, v[4], stencilRef, s.readMask);
        g_GL.StencilOpSeparate(GL_BACK, v[5], v[6], v[7]);
    }
    else
    {
        g_GL.StencilFunc(v[0], stencilRef, s.readMask);
        g_GL.StencilOp(v[1], v[2], v[3]);
    }
    g_GL.StencilMask(s.writeMask);
    m_Shadow.stencilRef = stencilRef;
}

// Tells whether draws may be reordered without changing the picture. It judges by m_Shadow alone,
// so it answers false until blend, depth and stencil states have all been set, and whenever
// blending is not known to be off.
bool GfxDeviceGL::DrawOrderIsFree() const
{
    // These are positions in kCompareFunctions and must follow its order.
    constexpr int kCompareLess = 2, kCompareEqual = 3, kCompareLessEqual = 4;
    const Shadow& shadow = m_Shadow;
    if (!shadow.blendKnown || !shadow.depthKnown || !shadow.stencilKnown || !shadow.stencil || shadow.blending != 0)
        return false;
    // Each pixel keeps its nearest fragment: by writing depth, or because the
    // nearest depth is there already and only fragments that reach it pass.
    const int func = shadow.depthFunc;
    // Without depth writes, an earlier depth pass must have stored the nearest depth. Less is
    // missing from that case because a fragment exactly at the stored depth would fail it.
    // SetRenderTargets and a depth clear cancel the depth pass.
    const bool nearestWins = shadow.depthWrite == 1 ? func == kCompareLess || func == kCompareLessEqual
                                                    : m_DepthPrepassed && (func == kCompareLessEqual || func == kCompareEqual);
    if (!nearestWins)
        return false;
    const GLStencilState& stencil = *static_cast<const GLStencilState*>(shadow.stencil);
    if (!stencil.sourceState.stencilEnable)
        return true;
    // Every fragment that reaches a pixel leaves the same stencil value, so the
    // last one to do so does not matter; a depth-fail operation would make it
    // depend on which fragments came before.
    for (int face = 0; face < 2; ++face)
    {
        // Face 0 reads entries 0 to 3 and face 1 entries 4 to 7, the layout made by
        // CreateStencilState. An increment as pass operation fails the test, since its result
        // depends on how many fragments pass.
        const unsigned* v = stencil.values + face * 4;
        if (v[0] != GL_ALWAYS || v[1] != GL_KEEP || v[2] != GL_KEEP ||
            (v[3] != GL_KEEP && v[3] != GL_ZERO && v[3] != GL_REPLACE))
            return false;
    }
    return true;
}

// There is no known flag here; the cull mode and the depth offset are compared on each call. Cull
// mode 1 removes front faces, 2 removes back faces, and any other value turns culling off.
void GfxDeviceGL::SetRasterState(const DeviceRasterState* state)
{
    m_Shadow.raster = state;
    if (!state)
        return;
    const GfxRasterState& raster = state->sourceState;
    if (raster.cullMode != m_Shadow.cullMode)
    {
        if (raster.cullMode == 1 || raster.cullMode == 2)
        {
            g_GL.CullFace(raster.cullMode == 1 ? GL_FRONT : GL_BACK);
            g_GL.Enable(GL_CULL_FACE);
        }
        else
            g_GL.Disable(GL_CULL_FACE);
        m_Shadow.cullMode = raster.cullMode;
    }
    const float factor = raster.slopeScaledDepthBias;
    const float units = static_cast<float>(raster.depthBias);
    if (factor != m_Shadow.offsetFactor || units != m_Shadow.offsetUnits)
    {
        g_GL.PolygonOffset(factor, units);
        // The offset stays enabled if either part is nonzero, so a constant bias works without a
        // slope bias and the reverse.
        if (factor != 0.0f || units != 0.0f)
            g_GL.Enable(GL_POLYGON_OFFSET_FILL);
        else
            g_GL.Disable(GL_POLYGON_OFFSET_FILL);
        m_Shadow.offsetFactor = factor;
        m_Shadow.offsetUnits = units;
    }
}

// Clears the buffers named by the flags. GL clears obey the colour and depth write masks, so these
// are opened first and the shadow is told about it.
void GfxDeviceGL::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    GLbitfield mask = 0;
    if (clearFlags & kGfxClearColor)
    {
        // 15 means all four channels are writable. With a narrower mask the clear would leave some
        // channels with their old contents.
        if (m_Shadow.colorMask != 15)
        {
            g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            m_Shadow.colorMask = 15;
            // The next blend state must bring its own mask back.
            m_Shadow.blendKnown = false;
        }
        g_GL.ClearColor(color[0], color[1], color[2], color[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearDepth)
    {
        // The depth laid down by an earlier pass is about to be erased, so DrawOrderIsFree must
        // not count on it.
        m_DepthPrepassed = false;
        g_GL.DepthMask(GL_TRUE);
        m_Shadow.depthWrite = 1;
        // Setting the same depth state again would otherwise return early and leave depth writes
        // on. With the flag dropped, SetDepthState compares the write flag with 1 and turns
        // writing off again where the state asks for that.
        m_Shadow.depthKnown = false;
        g_GL.ClearDepth(depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearStencil)
    {
        g_GL.ClearStencil(stencil);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    g_GL.Clear(mask);
}
