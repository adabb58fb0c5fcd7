// The Direct3D 9 device's render states, transforms, viewport and scissor,
// fog, lights and the fixed-function record: each setter compares with what
// it last sent and sends only the difference.

#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Combiners.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Marks a cached bias as not known. Zero cannot do that job, since it is a bias a caller may
// really ask for; a value this far out makes the first ordinary bias compare as different and go
// to the device.
constexpr float kUnknownMipBias = 1000000.0f;
// Marks a texture slot whose binding is not known or is empty, so that the next real ID differs
// from it and gets bound.
constexpr TextureID kNoTexture = TextureID(-1);

// Engine blend factor, compare function, blend operation, stencil operation, fog mode -> Direct3D.
constexpr int kD3D9BlendFactors[] = {1, 2, 9, 3, 10, 5, 4, 7, 8, 11, 6};
// Entries 0 and 8 both give D3DCMP_ALWAYS: a compare function of 0 means no test, which as a depth
// or stencil comparison has to pass.
constexpr int kD3D9CompareFunctions[] = {8, 1, 2, 3, 4, 5, 6, 7, 8};
// Engine value 0 is add, so each entry is the value plus one. Operations 2 and 3 (the
// subtractions) and 4 and 5 (minimum and maximum) depend on capabilities that SetBlendState
// checks.
constexpr int kD3D9BlendOps[] = {1, 2, 3, 4, 5};
constexpr int kD3D9StencilOps[] = {1, 2, 3, 4, 5, 6, 7, 8};
// The order differs from Direct3D's: engine mode 1 becomes 3, D3DFOG_LINEAR, while 2 and 3 become
// the exponential modes 1 and 2.
constexpr int kD3D9FogModes[] = {0, 3, 1, 2};

// Looks an engine value up with a bounds check on both sides, so a negative or too large value
// gives the caller's fallback and not a read outside the table. N comes from the array itself: a
// blend factor of 11 is one past the eleven entries and takes the fallback.
template <size_t N>
int TranslateD3D9(const int (&table)[N], int value, int fallback)
{
    return value >= 0 && size_t(value) < N ? table[value] : fallback;
}

// Render and sampler states travel as DWORDs, and the float ones expect the float's bit pattern,
// not its converted value: 1.0f must arrive as 0x3F800000, not as 1. memcpy copies the bits
// without breaking the aliasing rules.
DWORD FloatBitsD3D9(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Input is red, green, blue, alpha; Direct3D's packed colour has alpha in the top byte and blue in
// the lowest. Bytes 255, 0, 0, 255 for opaque red give 0xFFFF0000.
DWORD PackD3D9Color(const float color[4])
{
    return DWORD(FloatToByteClamped(color[3])) << 24 | DWORD(FloatToByteClamped(color[0])) << 16 |
           DWORD(FloatToByteClamped(color[1])) << 8 | DWORD(FloatToByteClamped(color[2]));
}

DWORD RasterCapsD3D9()
{
    return GetD3D9Caps().d3dCaps.RasterCaps;
}

} // namespace

// Does no comparing of its own; callers check their cache first. Without a device the value is
// dropped while callers still record it as sent, so the caches must go through ResetStateCaches
// before they can describe a device that appears later.
void GfxDeviceD3D9::SetRenderStateD3D(DWORD state, DWORD value)
{
    if (IDirect3DDevice9* d3d = GetD3DDevice())
        d3d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
}

// Makes the cache forget what the device holds, so that the setters send their values again. Call
// it when the device's states may no longer match the cache. The fills are needed on top of the
// default-constructed cache because textures and biases use their own markers for unknown.
void GfxDeviceD3D9::ResetStateCaches()
{
    const bool userBackface = m_States.userBackface;
    const bool transformBackface = m_States.transformBackface;
    m_States = D3D9StateCache();
    // The flips are the engine's settings, not device state: they survive.
    m_States.userBackface = userBackface;
    m_States.transformBackface = transformBackface;
    std::fill(std::begin(m_States.fragmentTextures), std::end(m_States.fragmentTextures), kNoTexture);
    std::fill(std::begin(m_States.fragmentMipBias), std::end(m_States.fragmentMipBias), kUnknownMipBias);
    std::fill(std::begin(m_States.vertexTextures), std::end(m_States.vertexTextures), kNoTexture);
    std::fill(std::begin(m_States.vertexMipBias), std::end(m_States.vertexMipBias), kUnknownMipBias);
    m_StateObjects.InvalidateApplied();
}

// Translates to Direct3D values once, when the record is filled, so that SetBlendState only
// compares and sends integers. SetBlendState casts its argument back to D3D9BlendRecord, so it
// must be given objects made here. The fallbacks are D3DBLEND_ONE for a source factor and
// D3DBLEND_ZERO for a target factor, which together replace the target's colour.
const DeviceBlendState* GfxDeviceD3D9::CreateBlendState(const GfxBlendState& state)
{
    return m_StateObjects.CreateBlendState(state, [](D3D9BlendRecord& record) {
        const GfxBlendState& s = record.sourceState;
        record.d3dSrc = TranslateD3D9(kD3D9BlendFactors, s.srcBlend, 2);
        record.d3dDst = TranslateD3D9(kD3D9BlendFactors, s.dstBlend, 1);
        record.d3dSrcAlpha = TranslateD3D9(kD3D9BlendFactors, s.srcBlendAlpha, 2);
        record.d3dDstAlpha = TranslateD3D9(kD3D9BlendFactors, s.dstBlendAlpha, 1);
        // Logical operations (above 4) are not this device's: they blend by adding.
        record.d3dOp = TranslateD3D9(kD3D9BlendOps, s.blendOp, 1);
        record.d3dOpAlpha = TranslateD3D9(kD3D9BlendOps, s.blendOpAlpha, 1);
        // D3DRS_COLORWRITEENABLE wants red in bit 0, so the engine's mask is reordered here and
        // can be sent as it is.
        record.d3dColorWriteMask = uint8_t(ColorWriteMaskRedFirst(s.renderTargetWriteMask));
        record.d3dAlphaFunc = TranslateD3D9(kD3D9CompareFunctions, s.alphaTest, 8);
    });
}

const DeviceDepthState* GfxDeviceD3D9::CreateDepthState(const GfxDepthState& state)
{
    return m_StateObjects.CreateDepthState(state, [](D3D9DepthRecord& record) {
        record.d3dDepthFunc = TranslateD3D9(kD3D9CompareFunctions, record.sourceState.depthFunc, 8);
    });
}

// Stores both faces as one flat array of eight, which ApplyStencilFaces walks by index.
const DeviceStencilState* GfxDeviceD3D9::CreateStencilState(const GfxStencilState& state)
{
    return m_StateObjects.CreateStencilState(state, [](D3D9StencilRecord& record) {
        const GfxStencilState& s = record.sourceState;
        // The order is a contract with kFront and kBack in ApplyStencilFaces: function, fail,
        // depth fail, pass, first for the front face and then for the back. Moving an entry here
        // without moving it there sends it to the wrong state.
        const DWORD faces[8] = {DWORD(TranslateD3D9(kD3D9CompareFunctions, s.stencilFuncFront, 8)),
                                DWORD(TranslateD3D9(kD3D9StencilOps, s.stencilFailOpFront, 1)),
                                DWORD(TranslateD3D9(kD3D9StencilOps, s.stencilZFailOpFront, 1)),
                                DWORD(TranslateD3D9(kD3D9StencilOps, s.stencilPassOpFront, 1)),
                                DWORD(TranslateD3D9(kD3D9CompareFunctions, s.stencilFuncBack, 8)),
                                DWORD(TranslateD3D9(kD3D9StencilOps, s.stencilFailOpBack, 1)),
                                DWORD(TranslateD3D9(kD3D9StencilOps, s.stencilZFailOpBack, 1)),
                                DWORD(TranslateD3D9(kD3D9StencilOps, s.stencilPassOpBack, 1))};
        std::memcpy(record.d3dFaces, faces, sizeof(faces));
    });
}

const DeviceRasterState* GfxDeviceD3D9::CreateRasterState(const GfxRasterState& state)
{
    // The fill step is empty because the raster values are used in their engine form;
    // SetRasterState and ApplyCullMode translate them when they are bound, as culling also depends
    // on flips that the object knows nothing of.
    return m_StateObjects.CreateRasterState(state, [](DeviceRasterState&) {});
}

// Works in two layers: the same object with the same reference returns at once, and a different
// object is compared field by field, so that two objects sharing most values cost few device
// calls. A null state is remembered but sends nothing.
void GfxDeviceD3D9::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    D3D9StateCache& c = m_States;
    // blendKnown is separate from the pointer because null is a valid thing to have been set, so a
    // null pointer alone cannot mean that nothing is known.
    if (c.blendKnown && state == c.blend && alphaRef == c.alphaRef)
        return;
    c.blendKnown = true;
    c.blend = state;
    c.alphaRef = alphaRef;
    if (!state)
        return;
    const D3D9BlendRecord& b = *static_cast<const D3D9BlendRecord*>(state);
    const DeviceCapabilities& caps = GetGraphicsCaps();
    const bool hasColor = ActiveColorSurfaceHasColor();
    // The mask depends on the current target as well as on the state object: a surface without
    // colour gets no colour writes. The early return above looks only at the object and the
    // reference, so a change of target has to clear blendKnown for the mask to be worked out
    // again.
    const int writeMask = hasColor ? b.d3dColorWriteMask : 0;
    if (writeMask != c.colorWriteMask)
    {
        SetRenderStateD3D(D3DRS_COLORWRITEENABLE, DWORD(writeMask));
        c.colorWriteMask = writeMask;
    }
    // One and zero for both colour and alpha count as blending off. Only the enable flag is then
    // touched; the cached factors stay, so going back to the factors used before sends little more
    // than the enable.
    const bool off = b.d3dSrc == 2 && b.d3dDst == 1 && b.d3dSrcAlpha == 2 && b.d3dDstAlpha == 1;
    // An operation the hardware lacks is not sent and not cached. The cache thus goes on holding
    // the operation the device really has, and a later supported one is still compared with the
    // truth.
    auto operationSupported = [&](int op) {
        return !((op == 2 || op == 3) && !caps.hasBlendSub) && !((op == 4 || op == 5) && !caps.hasBlendMinMax);
    };
    if (off)
    {
        if (c.alphaBlend == 1)
        {
            SetRenderStateD3D(D3DRS_ALPHABLENDENABLE, FALSE);
            c.alphaBlend = 0;
        }
    }
    else
    {
        if (b.d3dSrc != c.srcBlend || b.d3dDst != c.dstBlend)
        {
            SetRenderStateD3D(D3DRS_SRCBLEND, DWORD(b.d3dSrc));
            SetRenderStateD3D(D3DRS_DESTBLEND, DWORD(b.d3dDst));
            c.srcBlend = b.d3dSrc;
            c.dstBlend = b.d3dDst;
        }
        if (b.d3dOp != c.blendOp && operationSupported(b.d3dOp))
        {
            SetRenderStateD3D(D3DRS_BLENDOP, DWORD(b.d3dOp));
            c.blendOp = b.d3dOp;
        }
        if (caps.hasSeparateAlphaBlend &&
            (b.d3dSrcAlpha != c.srcBlendAlpha || b.d3dDstAlpha != c.dstBlendAlpha || b.d3dOpAlpha != c.blendOpAlpha))
        {
            const bool separate = !(b.d3dSrcAlpha == b.d3dSrc && b.d3dDstAlpha == b.d3dDst && b.d3dOpAlpha == b.d3dOp);
            SetRenderStateD3D(D3DRS_SEPARATEALPHABLENDENABLE, separate ? TRUE : FALSE);
            SetRenderStateD3D(D3DRS_SRCBLENDALPHA, DWORD(b.d3dSrcAlpha));
            SetRenderStateD3D(D3DRS_DESTBLENDALPHA, DWORD(b.d3dDstAlpha));
            c.srcBlendAlpha = b.d3dSrcAlpha;
            c.dstBlendAlpha = b.d3dDstAlpha;
            if (operationSupported(b.d3dOpAlpha))
            {
                SetRenderStateD3D(D3DRS_BLENDOPALPHA, DWORD(b.d3dOpAlpha));
                c.blendOpAlpha = b.d3dOpAlpha;
            }
        }
        if (c.alphaBlend != 1)
        {
            SetRenderStateD3D(D3DRS_ALPHABLENDENABLE, TRUE);
            c.alphaBlend = 1;
        }
    }
    const int alphaTest = b.sourceState.alphaTest;
    // From here on the alpha test is handled apart from blending. alphaFunc caches the engine's
    // function, not Direct3D's, since there 0 means the test is off.
    if (alphaTest == c.alphaFunc && alphaRef == c.alphaValue)
        return;
    // A new reference with the same function sends the reference alone.
    if (alphaTest == 0)
    {
        if (c.alphaFunc != 0)
            SetRenderStateD3D(D3DRS_ALPHATESTENABLE, FALSE);
    }
    else
    {
        if (alphaTest != c.alphaFunc)
        {
            // Zero is a test that was off and a negative value one not yet sent; both need the
            // enable. Going from one active function to another sends just the function.
            if (c.alphaFunc <= 0)
                SetRenderStateD3D(D3DRS_ALPHATESTENABLE, TRUE);
            SetRenderStateD3D(D3DRS_ALPHAFUNC, DWORD(b.d3dAlphaFunc));
        }
        // Truncated toward zero, and kept to a byte: a reference outside 0 to 1 is no value the test takes.
        const float scaled = std::isfinite(alphaRef) ? std::clamp(alphaRef * 255.0f, 0.0f, 255.0f) : 0.0f;
        // Compares the references as the bytes the device would get, not as floats. 0.5 scales to
        // 127.5 and 0.501 to 127.755; both truncate to 127, so moving between them sends nothing.
        const float previous = std::isfinite(c.alphaValue) ? std::clamp(c.alphaValue * 255.0f, 0.0f, 255.0f) : -1.0f;
        if (alphaTest != c.alphaFunc || c.alphaValue < 0.0f || DWORD(scaled) != DWORD(previous))
            SetRenderStateD3D(D3DRS_ALPHAREF, DWORD(scaled));
    }
    c.alphaFunc = alphaTest;
    c.alphaValue = alphaRef;
}

// Compares the function and the write flag on their own, so switching between two objects that
// differ only in depth writes sends one state. A null state clears the remembered object, and the
// next real one is compared again.
void GfxDeviceD3D9::SetDepthState(const DeviceDepthState* state)
{
    D3D9StateCache& c = m_States;
    if (state && state == c.depth)
        return;
    c.depth = state;
    if (!state)
        return;
    const D3D9DepthRecord& d = *static_cast<const D3D9DepthRecord*>(state);
    if (d.d3dDepthFunc != c.depthFunc)
    {
        SetRenderStateD3D(D3DRS_ZFUNC, DWORD(d.d3dDepthFunc));
        c.depthFunc = d.d3dDepthFunc;
    }
    const int write = d.sourceState.depthWrite ? 1 : 0;
    if (write != c.depthWrite)
    {
        SetRenderStateD3D(D3DRS_ZWRITEENABLE, DWORD(write));
        c.depthWrite = write;
    }
}

// Unlike the blend and depth setters this one sends the whole block whenever the object or the
// reference changes. Two-sided mode stays on even when both faces are alike, so that
// ApplyStencilFaces can write both sets of states without choosing.
void GfxDeviceD3D9::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    D3D9StateCache& c = m_States;
    if (state && state == c.stencil && stencilRef == c.stencilRef)
        return;
    c.stencil = state;
    if (!state)
        return;
    const D3D9StencilRecord& s = *static_cast<const D3D9StencilRecord*>(state);
    SetRenderStateD3D(D3DRS_STENCILENABLE, s.sourceState.stencilEnable ? TRUE : FALSE);
    SetRenderStateD3D(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    SetRenderStateD3D(D3DRS_STENCILMASK, s.sourceState.readMask);
    SetRenderStateD3D(D3DRS_STENCILWRITEMASK, s.sourceState.writeMask);
    SetRenderStateD3D(D3DRS_STENCILREF, DWORD(stencilRef));
    // The faces are kept in the cache so that SetInvertProjectionMatrix can send them again,
    // swapped, with no new stencil object. This copy and the assignment of c.stencil must come
    // before the call below, which reads both.
    std::memcpy(c.stencilFaces, s.d3dFaces, sizeof(c.stencilFaces));
    ApplyStencilFaces();
    c.stencilRef = stencilRef;
}

// With two-sided stencil on, the plain states govern clockwise faces and the CCW ones
// counter-clockwise faces. It runs on a stencil change and on a projection flip, and does nothing
// until a stencil object is set.
void GfxDeviceD3D9::ApplyStencilFaces()
{
    if (!m_States.stencil)
        return;
    static const DWORD kFront[4] = {D3DRS_STENCILFUNC, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS};
    static const DWORD kBack[4] = {D3DRS_CCW_STENCILFUNC, D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILZFAIL,
                                   D3DRS_CCW_STENCILPASS};
    // An inverted projection turns the faces around.
    const DWORD* front = m_InvertProjectionMatrix ? kBack : kFront;
    const DWORD* back = m_InvertProjectionMatrix ? kFront : kBack;
    for (int i = 0; i < 4; ++i)
    {
        SetRenderStateD3D(front[i], m_States.stencilFaces[i]);
        SetRenderStateD3D(back[i], m_States.stencilFaces[4 + i]);
    }
}

// Turns the engine's cull mode into a winding, sending it only if it differs from the last. It
// must run after a change to the mode or to one of the three flips, as the result depends on them
// all.
void GfxDeviceD3D9::ApplyCullMode()
{
    D3D9StateCache& c = m_States;
    // Each flip (inverted projection, user back faces, a mirroring transform)
    // turns the winding around; without any, front culling is clockwise.
    const bool frontIsCounterClockwise = m_InvertProjectionMatrix == (c.transformBackface == c.userBackface);
    const DWORD table[3] = {D3DCULL_NONE, frontIsCounterClockwise ? D3DCULL_CCW : D3DCULL_CW,
                            frontIsCounterClockwise ? D3DCULL_CW : D3DCULL_CCW};
    // Also catches a cull mode not yet set: a flip that changes before the first raster state is
    // only recorded, and counts when SetRasterState calls in.
    if (c.cullMode < 0 || c.cullMode > 2)
        return;
    const DWORD value = table[c.cullMode];
    if (value != c.d3dCull)
    {
        SetRenderStateD3D(D3DRS_CULLMODE, value);
        c.d3dCull = value;
    }
}

// Culling goes through ApplyCullMode because the flips take part in it; the biases are compared as
// a pair and sent directly.
void GfxDeviceD3D9::SetRasterState(const DeviceRasterState* state)
{
    D3D9StateCache& c = m_States;
    c.raster = state;
    if (!state)
        return;
    const GfxRasterState& r = state->sourceState;
    if (r.cullMode != c.cullMode)
    {
        c.cullMode = r.cullMode;
        ApplyCullMode();
    }
    const float bias = float(r.depthBias);
    if (bias == c.depthBias && r.slopeScaledDepthBias == c.slopeDepthBias)
        return;
    c.depthBias = bias;
    c.slopeDepthBias = r.slopeScaledDepthBias;
    // Each bias has its own capability bit, and an unsupported one is skipped although the cache
    // has taken it, so the same pair is not tried again on each bind.
    if (RasterCapsD3D9() & D3DPRASTERCAPS_DEPTHBIAS)
        SetRenderStateD3D(D3DRS_DEPTHBIAS, FloatBitsD3D9(bias * 0.00000144f));
    if ((RasterCapsD3D9() & D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS) && std::isfinite(r.slopeScaledDepthBias))
        SetRenderStateD3D(D3DRS_SLOPESCALEDEPTHBIAS, FloatBitsD3D9(r.slopeScaledDepthBias));
}

// Unlike the cached device values this flag survives ResetStateCaches, so callers need not set it
// again after a reset.
void GfxDeviceD3D9::SetUserBackfaceMode(bool enable)
{
    if (m_States.userBackface == enable)
        return;
    m_States.userBackface = enable;
    ApplyCullMode();
}

// Takes two results of the current transform: how normals are to be rescaled, which goes into the
// fixed-function record and its key, and whether the transform mirrors, which turns culling
// around.
void GfxDeviceD3D9::SetNormalizationBackface(int normalizationMode, bool backface)
{
    if (normalizationMode != m_States.normalizationMode)
    {
        m_States.normalizationMode = normalizationMode;
        m_FixedFunction.normalizationMode = normalizationMode;
        // Only mode 2 sets the key bit; the other modes share one key, and what tells them apart
        // is in the record.
        SetFFKeyBits(m_FFKey, 53, 1, normalizationMode == 2 ? 1 : 0);
    }
    if (backface != m_States.transformBackface)
    {
        m_States.transformBackface = backface;
        ApplyCullMode();
    }
}

// The flip reaches four places that must agree: culling, the stencil faces, the projection given
// to shaders and the fixed-function projection. The base class call comes first because the steps
// after it read m_InvertProjectionMatrix.
void GfxDeviceD3D9::SetInvertProjectionMatrix(bool invert)
{
    if (invert == m_InvertProjectionMatrix)
        return;
    GfxDevice::SetInvertProjectionMatrix(invert);
    ApplyCullMode();
    ApplyStencilFaces();
    // The device projection follows the flip.
    m_DeviceProjection = m_Transform.projectionMatrix;
    CalculateDeviceProjectionMatrix(m_DeviceProjection, m_UsesOpenGLTextureCoords, m_InvertProjectionMatrix);
    m_BuiltinParamValues.SetMatrixParam(kShaderMatProj, m_DeviceProjection);
    SetDeviceProjection();
}

void GfxDeviceD3D9::SetSRGBWrite(bool enable)
{
    SetRenderStateD3D(D3DRS_SRGBWRITEENABLE, enable ? TRUE : FALSE);
}

// Asks the device instead of a cache, since SetSRGBWrite keeps none. A missing device or a failed
// query reads as off.
bool GfxDeviceD3D9::GetSRGBWrite()
{
    DWORD value = 0;
    IDirect3DDevice9* d3d = GetD3DDevice();
    return d3d && SUCCEEDED(d3d->GetRenderState(D3DRS_SRGBWRITEENABLE, &value)) && value == 1;
}

void GfxDeviceD3D9::SetWireframe(bool enable)
{
    // 2 is D3DFILL_WIREFRAME and 3 is D3DFILL_SOLID.
    SetRenderStateD3D(D3DRS_FILLMODE, enable ? 2 : 3);
    m_Wireframe = enable;
}

void GfxDeviceD3D9::SetWorldMatrix(const float matrix[16])
{
    m_Transform.SetWorldMatrix(matrix);
}

void GfxDeviceD3D9::SetViewMatrix(const float matrix[16])
{
    m_Transform.SetViewMatrix(matrix, m_BuiltinParamValues);
}

// Keeps two matrices: the caller's own in m_Transform, from which SetInvertProjectionMatrix can
// start afresh, and the converted one for the device and shaders. Converting in place would apply
// the conversion twice on the next flip.
void GfxDeviceD3D9::SetProjectionMatrix(const float matrix[16])
{
    std::memcpy(m_Transform.projectionMatrix.GetPtr(), matrix, sizeof(float) * 16);
    m_DeviceProjection = m_Transform.projectionMatrix;
    CalculateDeviceProjectionMatrix(m_DeviceProjection, m_UsesOpenGLTextureCoords, m_InvertProjectionMatrix);
    m_BuiltinParamValues.SetMatrixParam(kShaderMatProj, m_DeviceProjection);
    SetDeviceProjection();
}

// Sends the fixed-function projection. On a lost device it sends nothing, but m_DeviceProjection
// keeps the value for a later call.
void GfxDeviceD3D9::SetDeviceProjection()
{
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d || m_DeviceLost)
        return;
    D3DMATRIX sent;
    float* values = &sent.m[0][0];
    std::memcpy(values, m_DeviceProjection.GetPtr(), sizeof(float) * 16);
    // Direct3D looks down +z.
    for (int i = 8; i < 12; ++i)
        values[i] = -values[i];
    d3d->SetTransform(D3DTS_PROJECTION, &sent);
}

// Brings the combined matrix up to date on request, so callers may set world and view in either
// order before asking.
void GfxDeviceD3D9::GetWorldViewMatrix(float outMatrix[16])
{
    m_Transform.UpdateWorldViewMatrix(m_BuiltinParamValues);
    std::memcpy(outMatrix, m_Transform.worldViewMatrix.GetPtr(), sizeof(float) * 16);
}

const float* GfxDeviceD3D9::GetWorldMatrix() const
{
    return m_Transform.worldMatrix.GetPtr();
}

// The view matrix lives in the built-in shader parameters, where SetViewMatrix has it stored, and
// SetLight reads the same copy.
const float* GfxDeviceD3D9::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatView).GetPtr();
}

// Returns the matrix as the caller set it, before the device conversion and flip;
// GetDeviceProjectionMatrix returns the converted one.
const float* GfxDeviceD3D9::GetProjectionMatrix() const
{
    return m_Transform.projectionMatrix.GetPtr();
}

const float* GfxDeviceD3D9::GetDeviceProjectionMatrix() const
{
    return m_DeviceProjection.GetPtr();
}

// Writes only key bits, no device state: 48 for lighting, 49 for separate specular and 40 to 42
// for the colour material mode. That mode is clamped to what three bits hold.
void GfxDeviceD3D9::SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode)
{
    SetFFKeyBits(m_FFKey, 48, 1, on ? 1 : 0);
    SetFFKeyBits(m_FFKey, 49, 1, separateSpecular ? 1 : 0);
    SetFFKeyBits(m_FFKey, 40, 3, uint64_t(std::clamp(colorMaterialMode, 0, 7)));
}

// Fills the record without touching the device. Shininess runs from 0 to 1 and is scaled to a
// specular power of up to 128: 0.25 becomes 32.
void GfxDeviceD3D9::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                const float emissive[4], float shininess)
{
    D3DMATERIAL9& m = m_FixedFunction.material;
    std::memcpy(&m.Diffuse, diffuse, sizeof(float) * 4);
    std::memcpy(&m.Ambient, ambient, sizeof(float) * 4);
    std::memcpy(&m.Specular, specular, sizeof(float) * 4);
    std::memcpy(&m.Emissive, emissive, sizeof(float) * 4);
    m.Power = std::clamp(shininess, 0.0f, 1.0f) * 128.0f;
}

// Keeps the rectangle as asked for, which GetViewport returns, and sends a clipped one. With x =
// -10 and width 100 on a 640 wide target, the device gets left 0 and width 90. The target's size
// must be current before the call.
void GfxDeviceD3D9::SetViewport(int x, int y, int width, int height)
{
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!d3d)
        return;
    // The device takes no negative corner or size: the rectangle is clipped to the target's.
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + width, std::max(m_CurrentTargetWidth, 0));
    const int bottom = std::min(y + height, std::max(m_CurrentTargetHeight, 0));
    const D3DVIEWPORT9 viewport{DWORD(left), DWORD(top), DWORD(std::max(right - left, 0)),
                                DWORD(std::max(bottom - top, 0)), 0.0f, 1.0f};
    d3d->SetViewport(&viewport);
}

void GfxDeviceD3D9::GetViewport(int outRect[4]) const
{
    std::copy(m_Viewport, m_Viewport + 4, outRect);
}

// The test is switched on only when the cache says it is not on already, but the rectangle is sent
// on each call. Without hardware support the rectangle is still recorded for GetScissorRect.
void GfxDeviceD3D9::SetScissorRect(int x, int y, int width, int height)
{
    const bool scissorTest = (RasterCapsD3D9() & D3DPRASTERCAPS_SCISSORTEST) != 0;
    if (m_States.scissor != 1)
    {
        if (scissorTest)
            SetRenderStateD3D(D3DRS_SCISSORTESTENABLE, TRUE);
        m_States.scissor = 1;
    }
    m_Scissor[0] = x;
    m_Scissor[1] = y;
    m_Scissor[2] = width;
    m_Scissor[3] = height;
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (d3d && scissorTest)
    {
        // A RECT holds edges, not a size: x = 10 and width 100 give a right edge of 110. A
        // negative size becomes an empty rectangle, not one with crossed edges.
        const RECT rect{LONG(x), LONG(y), LONG(x + std::max(width, 0)), LONG(y + std::max(height, 0))};
        d3d->SetScissorRect(&rect);
    }
}

void GfxDeviceD3D9::DisableScissor()
{
    if (m_States.scissor != 0)
    {
        if (RasterCapsD3D9() & D3DPRASTERCAPS_SCISSORTEST)
            SetRenderStateD3D(D3DRS_SCISSORTESTENABLE, FALSE);
        m_States.scissor = 0;
    }
}

void GfxDeviceD3D9::GetScissorRect(int outRect[4]) const
{
    std::copy(m_Scissor, m_Scissor + 4, outRect);
}

// Binds through m_Textures only when the slot's cached ID differs, and handles the mip bias on its
// own, so a new bias does not bind the texture again. Units beyond 32 for fragments or 4 for
// vertices are ignored.
void GfxDeviceD3D9::SetTexture(ShaderType stage, int unit, int, TextureID texture, int, float mipBias)
{
    if (unit >= 0 && unit < 8)
    {
        // Bits 43 to 46 of the key hold the number of texture units in use, and here it only
        // grows: unit 2 with a count of 1 makes it 3. SetTextureCombinersThreadable lowers it
        // again.
        const int used = int((m_FFKey >> 43) & 0xF);
        if (unit >= used)
            SetFFKeyBits(m_FFKey, 43, 4, uint64_t(unit + 1));
    }
    TextureID* textures = nullptr;
    float* biases = nullptr;
    if (stage == kShaderFragment && unit >= 0 && unit < 32)
    {
        textures = &m_States.fragmentTextures[unit];
        biases = &m_States.fragmentMipBias[unit];
    }
    else if (stage == kShaderVertex && unit >= 0 && unit < 4)
    {
        textures = &m_States.vertexTextures[unit];
        biases = &m_States.vertexMipBias[unit];
    }
    if (!textures)
        return;
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (*textures != texture)
    {
        // An ID without a record binds nothing and stays unknown, so that a later bind is not skipped.
        if (m_Textures.BindTexture(stage, unit, texture))
            *textures = texture;
        else
            *textures = kNoTexture;
    }
    // A bias that is not finite is left out, and the device keeps its earlier one. The cache
    // changes only when the value is really sent.
    if (std::isfinite(mipBias) && mipBias != *biases && stage == kShaderFragment && GetGraphicsCaps().hasMipLevelBias &&
        d3d)
    {
        d3d->SetSamplerState(DWORD(unit), D3DSAMP_MIPMAPLODBIAS, FloatBitsD3D9(mipBias));
        *biases = mipBias;
    }
}

void GfxDeviceD3D9::SetTextureParams(TextureID texture, int dimension, int filter, int wrap, int anisotropy,
                                     bool hasMips, int colorSpace)
{
    m_Textures.SetTextureParams(texture, dimension, filter, wrap, anisotropy, hasMips, colorSpace);
    // The new sampler states go out at the next bind.
    ForgetTextureBinding(texture);
}

// Clears each slot that remembers the ID, since one texture can sit in several at once. The
// device's binding is not touched; the next SetTexture for the slot simply no longer matches and
// binds again.
void GfxDeviceD3D9::ForgetTextureBinding(TextureID texture)
{
    for (int unit = 0; unit < 32; ++unit)
        if (m_States.fragmentTextures[unit] == texture)
        {
            m_States.fragmentTextures[unit] = kNoTexture;
            m_States.fragmentMipBias[unit] = kUnknownMipBias;
        }
    for (int unit = 0; unit < 4; ++unit)
        if (m_States.vertexTextures[unit] == texture)
        {
            m_States.vertexTextures[unit] = kNoTexture;
            m_States.vertexMipBias[unit] = kUnknownMipBias;
        }
}

// Stores the matrix and picks a transform mode for the key: 0 for none, 1 for two components, 2
// for three and 3 for projected. An affine matrix with elements 3, 7, 11 and 15 equal to 0, 0, 0,
// 1 is not projected; any other bottom row needs the divide.
void GfxDeviceD3D9::SetTextureTransform(int unit, int dimension, int texGen, bool identity, const float matrix[16])
{
    if (unit < 0 || unit >= 8)
        return;
    FixedFunctionStateD3D9& ff = m_FixedFunction;
    ff.softwareVertexProcessingRequested = false;
    float* stored = ff.textureMatrices[unit];
    std::memcpy(stored, matrix, sizeof(float) * 16);
    int mode = 0;
    bool projected = false;
    if (identity)
        mode = 0;
    else if (dimension == kTexDim3D || dimension == kTexDimCUBE)
        mode = 2;
    else
    {
        projected = !(matrix[3] == 0.0f && matrix[7] == 0.0f && matrix[11] == 0.0f && matrix[15] == 1.0f);
        if (projected)
            mode = 3;
        else if (texGen == 0 || texGen == 1)
        {
            mode = 1;
            // A two-component transform reads its translation where the third column is.
            std::memcpy(stored + 8, stored + 12, sizeof(float) * 4);
        }
        else
            mode = 2;
    }
    // Two bits per unit from bit 0 hold the mode, three bits per unit from bit 16 the coordinate
    // source. For unit 2 these start at bits 4 and 22, and the eight units end at bit 39, just
    // below the colour material bits.
    SetFFKeyBits(m_FFKey, 2 * unit, 2, uint64_t(mode));
    ff.projectedStages = uint8_t(projected ? ff.projectedStages | (1u << unit) : ff.projectedStages & ~(1u << unit));
    // Source code 1 is kept free for the second texture coordinate set, which
    // UpdateTexCoordSources writes, so generated modes move up by one: texGen 1 is stored as 2.
    SetFFKeyBits(m_FFKey, 16 + 3 * unit, 3, uint64_t(texGen == 0 ? 0 : texGen + 1));
    // A sphere map the hardware cannot generate runs on the CPU's vertex processing.
    if (texGen == 1 && !IsShaderActive(kShaderVertex) && IsD3D9MixedVertexProcessing() &&
        !(GetD3D9Caps().d3dCaps.VertexProcessingCaps & D3DVTXPCAPS_TEXGEN_SPHEREMAP))
        ff.softwareVertexProcessingRequested = true;
}

// Completes the key once the vertex channels are known, so it has to follow SetTextureTransform,
// which resets ungenerated units to code 0. With a vertex shader active the coordinate codes are
// left alone, but the vertex colour bit is still written.
void GfxDeviceD3D9::UpdateTexCoordSources(const ChannelAssignments& channels)
{
    // The program's inputs for texture unit u are slot 5 + u.
    constexpr int kFirstTexCoordSlot = 5;
    FixedFunctionKeyD3D9& key = m_FFKey;
    if (!IsShaderActive(kShaderVertex))
    {
        const int units = std::clamp(GetGraphicsCaps().maxTexCoords, 0, 8);
        for (int unit = 0; unit < units; ++unit)
        {
            const uint64_t code = (key >> (16 + 3 * unit)) & 7;
            // Codes above 1 are generated coordinates, which take nothing from the mesh's channels
            // and must not be overwritten.
            if (code > 1)
                continue;
            const int source = channels.GetSourceForSlot(kFirstTexCoordSlot + unit);
            if (source == kShaderChannelTexCoord0)
                SetFFKeyBits(key, 16 + 3 * unit, 3, 0);
            else if (source == kShaderChannelTexCoord1)
                SetFFKeyBits(key, 16 + 3 * unit, 3, 1);
        }
    }
    SetFFKeyBits(key, 47, 1, (channels.GetSourceMask() & (1u << kShaderChannelColor)) ? 1 : 0);
}

// Sets how many lights the fixed-function record counts; SetLight does not change that number. The
// lights from startLight on also get a black diffuse colour in the shader parameters, so that
// shaders looping over them add nothing.
void GfxDeviceD3D9::DisableLights(int startLight)
{
    m_FixedFunction.lightCount = std::clamp(startLight, 0, 8);
    const int maxLights = std::min(GetGraphicsCaps().maxLights, 8);
    for (int light = std::max(startLight, 0); light < maxLights; ++light)
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Diffuse + light),
                                            Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
}

// Stores the light in view space, using the view matrix as it is at the call, so the view has to
// be set first and a later change does not move the light. The shader parameters are filled from
// the untransformed data by SetupVertexLightParams.
void GfxDeviceD3D9::SetLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light >= 8)
        return;
    const float* view = m_BuiltinParamValues.GetMatrixParam(kShaderMatView).GetPtr();
    // Applies only the upper 3x3 part of the column-major view matrix: directions turn with the
    // camera but do not shift with it.
    auto rotate = [&](const float v[3], float out[4]) {
        for (int row = 0; row < 3; ++row)
            out[row] = view[row] * v[0] + view[4 + row] * v[1] + view[8 + row] * v[2];
        out[3] = 0.0f;
    };
    FixedFunctionLightD3D9& stored = m_FixedFunction.lights[light];
    float* position = stored.position;
    float* direction = stored.direction;
    std::copy(data.color, data.color + 4, stored.color);
    stored.range = data.range;
    stored.quadAtten = data.quadAtten;
    stored.spotAngle = data.spotAngle;
    // A type outside 0 to 2 is stored as unused, so the record never holds a kind it has no
    // meaning for.
    stored.kind = data.type >= 0 && data.type <= 2 ? data.type : kFFLightUnused;
    if (data.type == kLightDirectional)
    {
        std::fill(position, position + 4, 0.0f);
        // For a directional light, data.position carries a direction, so it is rotated without the
        // translation that the other types add below.
        rotate(data.position, direction);
    }
    else
    {
        for (int row = 0; row < 3; ++row)
            position[row] = view[row] * data.position[0] + view[4 + row] * data.position[1] +
                            view[8 + row] * data.position[2] + view[12 + row];
        position[3] = 1.0f;
        rotate(data.spotDirection, direction);
    }
    SetupVertexLightParams(m_BuiltinParamValues, light, data);
}

// The record keeps two versions: ambient as given, and shaderAmbient clamped to 0 to 1. The
// built-in parameter gets the unclamped one.
void GfxDeviceD3D9::SetAmbient(const float ambient[4])
{
    if (std::equal(ambient, ambient + 4, m_States.ambient))
        return;
    std::copy(ambient, ambient + 4, m_States.ambient);
    for (int i = 0; i < 4; ++i)
    {
        m_FixedFunction.ambient[i] = ambient[i];
        m_FixedFunction.shaderAmbient[i] = std::clamp(ambient[i], 0.0f, 1.0f);
    }
    m_BuiltinParamValues.SetVectorParam(kShaderVecLightModelAmbient, Vector4f(ambient[0], ambient[1], ambient[2], ambient[3]));
}

// Compares mode, distances and colour as three groups. DisableFog leaves the last two cached, so
// turning the same fog on again sends only the mode and the enable.
void GfxDeviceD3D9::EnableFog(const GfxFogParams& fog)
{
    D3D9StateCache& c = m_States;
    if (fog.mode != m_CurrentFogMode)
    {
        SetRenderStateD3D(D3DRS_FOGTABLEMODE, DWORD(TranslateD3D9(kD3D9FogModes, fog.mode, 0)));
        SetRenderStateD3D(D3DRS_FOGENABLE, TRUE);
        m_CurrentFogMode = fog.mode;
    }
    if (fog.start != c.fogStart || fog.end != c.fogEnd || fog.density != c.fogDensity)
    {
        // A value that is no number reaches no device.
        if (std::isfinite(fog.start))
            SetRenderStateD3D(D3DRS_FOGSTART, FloatBitsD3D9(fog.start));
        if (std::isfinite(fog.end))
            SetRenderStateD3D(D3DRS_FOGEND, FloatBitsD3D9(fog.end));
        if (std::isfinite(fog.density))
            SetRenderStateD3D(D3DRS_FOGDENSITY, FloatBitsD3D9(fog.density));
        // Values that were not sent are cached too. A NaN differs even from itself, so while one
        // is present the whole group is compared as changed on each call.
        c.fogStart = fog.start;
        c.fogEnd = fog.end;
        c.fogDensity = fog.density;
    }
    if (!std::equal(fog.color, fog.color + 4, c.fogColor))
    {
        SetRenderStateD3D(D3DRS_FOGCOLOR, PackD3D9Color(fog.color));
        std::copy(fog.color, fog.color + 4, c.fogColor);
    }
}

void GfxDeviceD3D9::DisableFog()
{
    if (m_CurrentFogMode != 0)
    {
        SetRenderStateD3D(D3DRS_FOGENABLE, FALSE);
        m_CurrentFogMode = 0;
    }
}

// Sends the colour by two routes: the texture factor for fixed-function stages, and pixel constant
// 4 for combiners that run as a pixel shader.
void GfxDeviceD3D9::SetColor(const float* color)
{
    // A pixel program's shader takes no constant colour; a combiner's does.
    if (m_CurrentPixelShader && m_BoundCombinerID == 0)
        return;
    SetRenderStateD3D(D3DRS_TEXTUREFACTOR, PackD3D9Color(color));
    m_PixelConstants.SetConstants(4, color, 1);
}

// Applies a combiner by one of two routes: its own pixel shader with the colours as constants, or
// fixed-function stage states. Textures are set first for both. The bindings and colours need an
// entry for each described stage that is used.
void GfxDeviceD3D9::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                  const float (*colors)[4])
{
    const auto* record = static_cast<const TextureCombinersD3D9*>(combiners.object);
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!record || !d3d)
        return;
    const int units = std::clamp(GetGraphicsCaps().maxTexUnits, 0, 8);
    const int described = int(record->stages.size());
    for (int unit = 0; unit < units; ++unit)
    {
        if (unit < described)
        {
            ApplyTexEnvData(unit, unit, bindings[unit]);
            continue;
        }
        // Lowers the key's unit count to the first undescribed unit. With a count of 4 and two
        // stages described, unit 2 makes it 2, and unit 3 then changes nothing.
        const int used = int((m_FFKey >> 43) & 0xF);
        if (unit < used)
            m_FFKey = (m_FFKey & ~(uint64_t(0xF) << 43)) | (uint64_t(unit) << 43);
        if (m_States.fragmentTextures[unit] != kNoTexture)
            d3d->SetTexture(DWORD(unit), nullptr);
        m_States.fragmentTextures[unit] = kNoTexture;
    }
    if (record->pixelShader)
    {
        for (int i = 0; i < record->count && i < described; ++i)
            m_PixelConstants.SetConstants(i, colors[i], 1);
        // The constants go out on each call because colours can change while the combiner stays
        // the same; the shader is set only when the ID differs. The stage states need no update
        // here, as a pixel shader takes the place of the texture stages.
        if (m_BoundCombinerID != record->id)
        {
            d3d->SetPixelShader(record->pixelShader);
            m_CurrentPixelShader = record->pixelShader;
            m_BoundCombinerID = record->id;
        }
        return;
    }
    // Direct3D has one texture factor for all stages, so the record names the single stage whose
    // colour goes there; a negative index means that none needs it.
    if (record->textureFactorStage >= 0 && record->textureFactorStage < described)
        SetRenderStateD3D(D3DRS_TEXTUREFACTOR, PackD3D9Color(colors[record->textureFactorStage]));
    // The order must match the columns of the record's stageStates, which are read with the same
    // index.
    static const D3DTEXTURESTAGESTATETYPE kStates[8] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                                        D3DTSS_COLORARG0, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1,
                                                        D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0};
    const int stages = std::min(record->stagesUsed, 8);
    for (int i = 0; i < stages; ++i)
        for (int s = 0; s < 8; ++s)
            d3d->SetTextureStageState(DWORD(i), kStates[s], record->stageStates[i][s]);
    // A disabled colour operation ends the chain of stages, so turning off the first one after the
    // last used is enough, whatever older states the later ones hold. With all eight in use there
    // is no stage left to turn off.
    if (stages < 8)
    {
        d3d->SetTextureStageState(DWORD(stages), D3DTSS_COLOROP, D3DTOP_DISABLE);
        d3d->SetTextureStageState(DWORD(stages), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    // Fixed-function stages take effect only with no pixel shader bound. Setting the ID to 0 makes
    // a later shader combiner bind again, even if it is the one used before.
    if (m_CurrentPixelShader)
        d3d->SetPixelShader(nullptr);
    m_CurrentPixelShader = nullptr;
    m_BoundCombinerID = 0;
}
