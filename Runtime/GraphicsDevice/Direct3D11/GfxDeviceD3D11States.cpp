// Render state objects. The setters only record what was asked; the
// depth-stencil and rasterizer objects each combine several engine settings,
// so they are found or made at draw time, once after each change.

#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"

#include "Platform/Direct3D11/WinD3D11.h"

#include <cstdio>
#include <cstring>

namespace
{
// The key is the raw memory of the value, padding included, so two values share a key only when
// every byte matches. Types used here must be plain data, and keys built from locals need their
// padding cleared first.
template <class T>
std::string StateKeyBytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Engine compare function 0 means "disabled", which passes everything.
UINT CompareFuncD3D11(int func)
{
    // D3D11 numbers its comparisons 1 (never) to 8 (always), the same as engine values 1 to 8, so
    // those pass unchanged. Anything outside, 0 included, becomes 8.
    return func >= 1 && func <= 8 ? UINT(func) : 8u;
}

// Engine operations 0 to 7 sit one below the D3D11 values 1 to 8. A value out of range becomes 1,
// which keeps the stored stencil.
UINT StencilOpD3D11(int op)
{
    return op >= 0 && op <= 7 ? UINT(op + 1) : 1u;
}

// Engine factors 0-10; destination and source colour mean their alpha in the alpha column.
const UINT kColorBlendD3D11[11] = {1, 2, 9, 3, 10, 5, 4, 7, 8, 11, 6};
// D3D11 refuses colour factors in the alpha column, hence the second table. Engine factor 2 is 9
// (destination colour) in the table above but 7 (destination alpha) here.
const UINT kAlphaBlendD3D11[11] = {1, 2, 7, 5, 8, 5, 6, 7, 8, 11, 6};

// A factor outside the table becomes 2, the D3D11 factor one, so the index never leaves the array.
UINT ColorBlendD3D11(int factor)
{
    return factor >= 0 && factor <= 10 ? kColorBlendD3D11[factor] : 2u;
}

UINT AlphaBlendD3D11(int factor)
{
    return factor >= 0 && factor <= 10 ? kAlphaBlendD3D11[factor] : 2u;
}

// The sixteen values 5 to 20 follow the D3D11 logic operations in order, which is why
// CreateBlendState only subtracts 5.
bool IsLogicBlendOp(int op)
{
    return op >= 5 && op <= 20;
}

// Logical operations used as ordinary ones add.
UINT BlendOpD3D11(int op)
{
    // Values 0 to 4 become 1 to 5: add, subtract, reverse subtract, min and max.
    return op >= 0 && op <= 4 ? UINT(op + 1) : 1u;
}

// Gives the object a name that debugging tools can show. A null object is accepted, so callers
// need not test whether creation succeeded.
void NameStateObject(ID3D11DeviceChild* object, const char* format, int a, int b)
{
    if (!object)
        return;
    char name[64];
    // The returned length leaves out the terminator, and that is what the debug name wants. The
    // longest format used here with two full-width integers stays well under 64 characters.
    const int length = std::snprintf(name, sizeof(name), format, a, b);
    object->SetPrivateData(WKPDID_D3DDebugObjectName, UINT(length), name);
}
} // namespace

// Unlike the depth, stencil and raster variants, this makes the D3D11 object at once, because
// blending depends on no other setting. Equal state bytes give the same record, which lets
// SetBlendState compare addresses. Callers keep that address, so the container must not move its
// elements.
const DeviceBlendState* GfxDeviceD3D11::CreateBlendState(const GfxBlendState& state)
{
    auto found = m_BlendStates.find(StateKeyBytes(state));
    if (found != m_BlendStates.end())
        return &found->second;
    BlendStateD3D11& record = m_BlendStates[StateKeyBytes(state)];
    record.sourceState = state;
    // Without a device the record still exists and carries the source state, but its object stays
    // unset.
    ID3D11Device* device = GetD3D11Device();
    if (!device)
        return &record;
    // Alpha to coverage is only requested from feature level 10.0 upwards; below that the flag is
    // dropped silently.
    const bool alphaToCoverage = state.alphaToMask && GetD3D11Caps().featureLevelIndex >= kD3D11LevelIndex10_0;
    const UINT writeMask = ColorWriteMaskRedFirst(state.renderTargetWriteMask);
    ID3D11Device1* device1 = GetD3D11Device1();
    // A logic operation needs the capability and the 11.1 device interface as well. If either is
    // absent, control falls through to ordinary blending, where BlendOpD3D11 turns the operation
    // into add.
    if (IsLogicBlendOp(state.blendOp) && GetGraphicsCaps().hasBlendLogicOps && device1)
    {
        D3D11_BLEND_DESC1 desc{};
        desc.AlphaToCoverageEnable = alphaToCoverage;
        desc.RenderTarget[0].LogicOpEnable = TRUE;
        // Engine operation 5 becomes 0 (clear) and 20 becomes 15 (set).
        desc.RenderTarget[0].LogicOp = UINT(state.blendOp - 5);
        desc.RenderTarget[0].RenderTargetWriteMask = uint8_t(writeMask);
        // Starts as null so that a failed creation stores null in the record instead of an
        // undefined pointer.
        ID3D11BlendState1* object = nullptr;
        device1->CreateBlendState1(&desc, &object);
        record.object = object;
        NameStateObject(object, "BlendState-%d-%d", 0, 0);
        return &record;
    }
    D3D11_BLEND_DESC desc{};
    desc.AlphaToCoverageEnable = alphaToCoverage;
    D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
    // Blending is off only when all four factors say source one, destination zero. One differing
    // factor, even in the alpha column alone, switches it on.
    target.BlendEnable =
        !(state.srcBlend == 1 && state.dstBlend == 0 && state.srcBlendAlpha == 1 && state.dstBlendAlpha == 0);
    target.SrcBlend = ColorBlendD3D11(state.srcBlend);
    target.DestBlend = ColorBlendD3D11(state.dstBlend);
    target.BlendOp = BlendOpD3D11(state.blendOp);
    target.SrcBlendAlpha = AlphaBlendD3D11(state.srcBlendAlpha);
    target.DestBlendAlpha = AlphaBlendD3D11(state.dstBlendAlpha);
    target.BlendOpAlpha = BlendOpD3D11(state.blendOpAlpha);
    target.RenderTargetWriteMask = uint8_t(writeMask);
    device->CreateBlendState(&desc, &record.object);
    // The name shows D3D11 factor numbers, not engine ones: srcBlend 5 with dstBlend 10 is named
    // BlendState-5-6.
    NameStateObject(record.object, "BlendState-%d-%d", int(target.SrcBlend), int(target.DestBlend));
    return &record;
}

// Needs no device: the record only keeps the settings until ApplyDepthStencilStateD3D11 merges
// them with the stencil record. Asking again with the same bytes returns the same address and
// rewrites the same contents.
const DeviceDepthState* GfxDeviceD3D11::CreateDepthState(const GfxDepthState& state)
{
    DeviceDepthState& record = m_DepthStates[StateKeyBytes(state)];
    record.sourceState = state;
    return &record;
}

// D3D11 has one object for depth and stencil together, so nothing can be created from this half
// alone.
const DeviceStencilState* GfxDeviceD3D11::CreateStencilState(const GfxStencilState& state)
{
    DeviceStencilState& record = m_StencilStates[StateKeyBytes(state)];
    record.sourceState = state;
    return &record;
}

// The final object also depends on winding, wireframe and scissor, which can change after this
// call, so ApplyRasterizerStateD3D11 creates it.
const DeviceRasterState* GfxDeviceD3D11::CreateRasterState(const GfxRasterState& state)
{
    DeviceRasterState& record = m_RasterStates[StateKeyBytes(state)];
    record.sourceState = state;
    return &record;
}

// Blend state reaches the context here and not at draw time. The alpha test function and reference
// are refreshed on each call, even when the record is unchanged, because alphaRef is not part of
// the record.
void GfxDeviceD3D11::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    if (!state)
        return;
    // The downcast holds only for records handed out by CreateBlendState.
    const auto* record = static_cast<const BlendStateD3D11*>(state);
    if (record != m_CurrentBlend)
    {
        m_CurrentBlend = record;
        // A null blend factor means 1, 1, 1, 1, and the full mask lets every sample be written.
        if (ID3D11DeviceContext* context = GetD3D11Context())
            context->OMSetBlendState(record->object, nullptr, 0xFFFFFFFFu);
    }
    m_AlphaTestFunction = record->sourceState.alphaTest;
    m_BuiltinParamValues.SetVectorParam(kShaderVecAlphaTestReference, Vector4f(alphaRef, alphaRef, alphaRef, alphaRef));
}

// Comparing addresses is enough because CreateRasterState keeps one record per distinct state.
// Null is allowed and makes ApplyRasterizerStateD3D11 return without binding.
void GfxDeviceD3D11::SetRasterState(const DeviceRasterState* state)
{
    if (state == m_CurrentRaster)
        return;
    m_CurrentRaster = state;
    m_RasterizerObjectValid = false;
}

// Null is allowed and leaves the depth test disabled in the object built at the next draw.
void GfxDeviceD3D11::SetDepthState(const DeviceDepthState* state)
{
    if (state == m_CurrentDepth)
        return;
    m_CurrentDepth = state;
    m_DepthStencilObjectValid = false;
}

void GfxDeviceD3D11::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    if (state != m_CurrentStencil)
    {
        m_CurrentStencil = state;
        m_DepthStencilObjectValid = false;
    }
    // The reference value is an argument of the bind call and not part of the object, so a change
    // here does not invalidate the object. ApplyDepthStencilStateD3D11 compares it separately.
    m_StencilRef = stencilRef;
}

// One of three flags whose parity decides which winding counts as front; see
// ApplyRasterizerStateD3D11.
void GfxDeviceD3D11::SetUserBackfaceMode(bool enable)
{
    if (m_UserBackface == enable)
        return;
    m_UserBackface = enable;
    m_RasterizerObjectValid = false;
}

void GfxDeviceD3D11::SetWireframe(bool wire)
{
    if (m_Wireframe == wire)
        return;
    m_Wireframe = wire;
    m_RasterizerObjectValid = false;
}

// The change itself goes through the base class. The override exists because the flag also
// reverses the front-face winding, which is baked into the rasterizer object.
void GfxDeviceD3D11::SetInvertProjectionMatrix(bool invert)
{
    if (m_InvertProjectionMatrix == invert)
        return;
    GfxDevice::SetInvertProjectionMatrix(invert);
    m_RasterizerObjectValid = false;
}

void GfxDeviceD3D11::SetNormalizationBackface(int, bool backface)
{
    if (m_NormalizationBackface == backface)
        return;
    m_NormalizationBackface = backface;
    m_RasterizerObjectValid = false;
}

// Only the on/off switch lives in the rasterizer object, so moving an enabled rectangle costs no
// object lookup. The rectangle goes straight to the context.
void GfxDeviceD3D11::SetScissorRect(int x, int y, int width, int height)
{
    if (!m_ScissorEnabled)
    {
        m_ScissorEnabled = true;
        m_RasterizerObjectValid = false;
    }
    m_ScissorRect[0] = x;
    m_ScissorRect[1] = y;
    m_ScissorRect[2] = width;
    m_ScissorRect[3] = height;
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        // D3D11 wants edges, not sizes: x 10, y 20, width 100, height 50 become 10, 20, 110, 70.
        const D3D11_RECT rect{x, y, x + width, y + height};
        context->RSSetScissorRects(1, &rect);
    }
}

// The stored rectangle is kept, so GetScissorRect still reports the last one set.
void GfxDeviceD3D11::DisableScissor()
{
    if (!m_ScissorEnabled)
        return;
    m_ScissorEnabled = false;
    m_RasterizerObjectValid = false;
}

void GfxDeviceD3D11::GetScissorRect(int outRect[4]) const
{
    std::memcpy(outRect, m_ScissorRect, sizeof(m_ScissorRect));
}

// Works in two steps: find or create the object if a setter marked it stale, then bind it if the
// context holds something else. With no context the stale mark stays for a later draw.
void GfxDeviceD3D11::ApplyDepthStencilStateD3D11()
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!context)
        return;
    if (!m_DepthStencilObjectValid)
    {
        GfxDepthState depth;
        GfxStencilState stencil;
        std::memset(static_cast<void*>(&depth), 0, sizeof(depth));  // padding too: the key is the bytes
        std::memset(static_cast<void*>(&stencil), 0, sizeof(stencil));
        if (m_CurrentDepth)
            depth = m_CurrentDepth->sourceState;
        if (m_CurrentStencil)
            stencil = m_CurrentStencil->sourceState;
        // Both parts have a fixed size, so joining them cannot make two different pairs look
        // alike.
        const std::string key = StateKeyBytes(depth) + StateKeyBytes(stencil);
        auto found = m_DepthStencilObjects.find(key);
        if (found == m_DepthStencilObjects.end())
        {
            D3D11_DEPTH_STENCIL_DESC desc{};
            if (m_CurrentDepth)
            {
                // The test stays enabled even for function 0, since D3D11 writes no depth while it
                // is disabled. Function 0 becomes 8, so everything passes and depthWrite still
                // counts.
                desc.DepthEnable = TRUE;
                desc.DepthWriteMask = depth.depthWrite ? 1 : 0;
                desc.DepthFunc = CompareFuncD3D11(depth.depthFunc);
            }
            if (m_CurrentStencil)
            {
                desc.StencilEnable = stencil.stencilEnable;
                desc.StencilReadMask = stencil.readMask;
                desc.StencilWriteMask = stencil.writeMask;
                // The fields go in D3D11 order: stencil fail, depth fail, pass, then comparison.
                desc.FrontFace = {
                    StencilOpD3D11(stencil.stencilFailOpFront), StencilOpD3D11(stencil.stencilZFailOpFront),
                    StencilOpD3D11(stencil.stencilPassOpFront), CompareFuncD3D11(stencil.stencilFuncFront)};
                desc.BackFace = {StencilOpD3D11(stencil.stencilFailOpBack), StencilOpD3D11(stencil.stencilZFailOpBack),
                                 StencilOpD3D11(stencil.stencilPassOpBack), CompareFuncD3D11(stencil.stencilFuncBack)};
            }
            else
            {
                // Valid operations even when stencil is off: the runtime checks them regardless.
                desc.FrontFace = desc.BackFace = {1, 1, 1, 8};
            }
            ID3D11DepthStencilState* object = nullptr;
            if (ID3D11Device* device = GetD3D11Device())
                device->CreateDepthStencilState(&desc, &object);
            NameStateObject(object, "DepthStencilState-%d-%d", int(desc.DepthWriteMask), int(desc.DepthFunc));
            // A null from a failed creation is stored too, so the same combination is not tried
            // again at every draw.
            found = m_DepthStencilObjects.emplace(key, object).first;
        }
        m_BoundDepthStencilObject = found->second;
        m_DepthStencilObjectValid = true;
    }
    // Object and reference travel in one call, so a change in either one requires it.
    if (m_BoundDepthStencilObject != m_ContextDepthStencilObject || m_StencilRef != m_BoundStencilRef)
    {
        context->OMSetDepthStencilState(m_BoundDepthStencilObject, UINT(m_StencilRef < 0 ? 0 : m_StencilRef));
        m_ContextDepthStencilObject = m_BoundDepthStencilObject;
        m_BoundStencilRef = m_StencilRef;
    }
}

void GfxDeviceD3D11::ApplyRasterizerStateD3D11()
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!m_CurrentRaster || !context)
        return;
    if (!m_RasterizerObjectValid)
    {
        const GfxRasterState& raster = m_CurrentRaster->sourceState;
        // With culling on, front is counter-clockwise when an odd number of the three flags is
        // set: none gives clockwise, the inverted projection alone gives counter-clockwise, and
        // two flags cancel out. With culling off the winding is fixed, so fewer distinct objects
        // are needed.
        const bool frontCCW =
            raster.cullMode != 0 && m_InvertProjectionMatrix == (m_NormalizationBackface == m_UserBackface);
        // Holds the resulting winding instead of the three flags, so flag combinations with the
        // same outcome share one object. The last byte is named to fill the struct to 16 bytes.
        struct
        {
            int32_t cull, bias;
            float slope;
            uint8_t frontCCW, wireframe, scissor, padding;
        } key;
        std::memset(&key, 0, sizeof(key));
        key.cull = raster.cullMode;
        key.bias = raster.depthBias;
        key.slope = raster.slopeScaledDepthBias;
        key.frontCCW = frontCCW;
        key.wireframe = m_Wireframe;
        key.scissor = m_ScissorEnabled;
        const std::string keyBytes = StateKeyBytes(key);
        auto found = m_RasterizerObjects.find(keyBytes);
        if (found == m_RasterizerObjects.end())
        {
            D3D11_RASTERIZER_DESC desc{};
            // 2 is wireframe and 3 is solid in D3D11.
            desc.FillMode = m_Wireframe ? 2 : 3;
            // Engine modes 0, 1 and 2 become 1 (none), 2 (front) and 3 (back); other values cull
            // nothing.
            desc.CullMode = raster.cullMode >= 0 && raster.cullMode <= 2 ? UINT(raster.cullMode + 1) : 1u;
            desc.FrontCounterClockwise = frontCCW;
            desc.DepthBias = GetD3D11Caps().ignoreDepthBias ? 0 : raster.depthBias;
            desc.SlopeScaledDepthBias = raster.slopeScaledDepthBias;
            // The cleared description would turn depth clipping off, so it is set explicitly.
            desc.DepthClipEnable = TRUE;
            desc.ScissorEnable = m_ScissorEnabled;
            desc.MultisampleEnable = TRUE;
            ID3D11RasterizerState* object = nullptr;
            if (ID3D11Device* device = GetD3D11Device())
                device->CreateRasterizerState(&desc, &object);
            NameStateObject(object, "RasterizerState-%d-%d", frontCCW ? 1 : 0, int(desc.FillMode));
            found = m_RasterizerObjects.emplace(keyBytes, object).first;
        }
        m_BoundRasterizerObject = found->second;
        m_RasterizerObjectValid = true;
    }
    // A failed creation leaves the previous object in effect.
    if (m_BoundRasterizerObject && m_BoundRasterizerObject != m_ContextRasterizerObject)
    {
        context->RSSetState(m_BoundRasterizerObject);
        m_ContextRasterizerObject = m_BoundRasterizerObject;
    }
}

// Settling the state objects here means that several setter calls between two draws cost at most
// one lookup per object. The constant buffers go last so that whatever the earlier steps write
// into them belongs to this draw.
void GfxDeviceD3D11::BeforeDrawCall(bool)
{
    RebindIfSRGBChanged();
    ApplyDepthStencilStateD3D11();
    ApplyRasterizerStateD3D11();
    BindShadersForDraw();
    WritePerDrawValuesD3D11();
    ApplyMaterialPropertiesD3D11();
    m_ConstantBuffers.UpdateAndBindConstantBuffers();
}

int GfxDeviceD3D11::RegisterConstantBuffer(int nameID, int size)
{
    // The answer means nothing on this device; callers ignore it.
    m_ConstantBuffers.CreateConstantBuffer(nameID, size);
    return -1;
}

// Forgets the cached bindings without releasing anything. Clearing the current records matters
// because the setters skip a record they believe is already set; afterwards the same record goes
// through again.
void GfxDeviceD3D11::InvalidateState()
{
    if (m_Textures)
        m_Textures->ForgetBoundSamplers();
    // -1 stands for no reference yet; ApplyDepthStencilStateD3D11 sends a negative value as 0.
    m_StencilRef = -1;
    m_BoundStencilRef = -1;
    m_CurrentBlend = nullptr;
    m_CurrentDepth = nullptr;
    m_CurrentStencil = nullptr;
    m_CurrentRaster = nullptr;
    m_BoundDepthStencilObject = nullptr;
    m_DepthStencilObjectValid = false;
    m_ContextDepthStencilObject = nullptr;
    m_BoundRasterizerObject = nullptr;
    m_RasterizerObjectValid = false;
    m_ContextRasterizerObject = nullptr;
    m_ConstantBuffers.ClearConstantBufferBindings();
    m_Topology = 0;
    m_BoundLayout = nullptr;
    m_Transform.Invalidate(m_BuiltinParamValues);
    for (Matrix4x4f& matrix : m_TextureMatrices)
        matrix.SetIdentity();
    // Nothing is assumed of what the context holds: no stage keeps a shader.
    for (ID3D11DeviceChild*& shader : m_BoundShaders)
        shader = nullptr;
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        context->VSSetShader(nullptr, nullptr, 0);
        context->PSSetShader(nullptr, nullptr, 0);
        context->GSSetShader(nullptr, nullptr, 0);
        context->HSSetShader(nullptr, nullptr, 0);
        context->DSSetShader(nullptr, nullptr, 0);
    }
}

// Blend records are erased along with their objects, so pointers from CreateBlendState are dead
// afterwards and must be requested again. The depth, stencil and raster records hold no D3D11
// object and stay valid.
void GfxDeviceD3D11::ReleaseStateObjects()
{
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        // The context holds what is bound; let go of it before the objects.
        context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
        context->OMSetDepthStencilState(nullptr, 0);
        context->RSSetState(nullptr);
    }
    for (auto& entry : m_BlendStates)
        if (entry.second.object)
            entry.second.object->Release();
    for (auto& entry : m_DepthStencilObjects)
        if (entry.second)
            entry.second->Release();
    for (auto& entry : m_RasterizerObjects)
        if (entry.second)
            entry.second->Release();
    m_BlendStates.clear();
    m_DepthStencilObjects.clear();
    m_RasterizerObjects.clear();
    // Has to follow the releases: the cached pointers now refer to released objects, and a new
    // object at an old address would otherwise pass for already bound.
    InvalidateState();
}
