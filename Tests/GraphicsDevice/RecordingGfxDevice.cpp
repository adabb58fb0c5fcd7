/*
 * Turns calls on the device into lines of text and counters that a test can read afterwards. State
 * objects come from the shared cache, and a state set is recorded when the cache says it has to be
 * applied. Matrices are kept in the transform state and the builtin parameter values, from which
 * the world-view matrix is computed on demand. Immediate drawing runs from ImmediateBegin through
 * the vertices to ImmediateEnd, which ends in Draw like any other draw.
 */
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"

#include "Runtime/CoreServices/Strings/StringFormat.h"

RecordingGfxDevice::RecordingGfxDevice()
{
    m_Renderer = kGfxRendererNull;
    // The transform state needs the builtin values here because the view and device projection
    // matrices are stored there.
    m_Transform.Invalidate(m_BuiltinParamValues);
}

int RecordingGfxDevice::CountCalls(const std::string& prefix) const
{
    int count = 0;
    for (const std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            ++count;
    return count;
}

void RecordingGfxDevice::InvalidateState()
{
    calls.push_back("InvalidateState");
    // Makes the cache forget what is applied, so that setting the same state again is recorded
    // again.
    m_States.InvalidateApplied();
}

const DeviceBlendState* RecordingGfxDevice::CreateBlendState(const GfxBlendState& state)
{
    return m_States.CreateBlendState(state, [this](BlendRecord& record) {
        // Counts runs of this callback, not calls of CreateBlendState, so a test can tell a state
        // that was built from one the cache already had.
        ++blendCreations;
        record.apiWriteMask = ColorWriteMaskRedFirst(record.sourceState.renderTargetWriteMask);
    });
}

const DeviceDepthState* RecordingGfxDevice::CreateDepthState(const GfxDepthState& state)
{
    return m_States.CreateDepthState(state, [](DeviceDepthState&) {});
}

const DeviceStencilState* RecordingGfxDevice::CreateStencilState(const GfxStencilState& state)
{
    return m_States.CreateStencilState(state, [](DeviceStencilState&) {});
}

const DeviceRasterState* RecordingGfxDevice::CreateRasterState(const GfxRasterState& state)
{
    return m_States.CreateRasterState(state, [](DeviceRasterState&) {});
}

void RecordingGfxDevice::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    // The alpha reference is compared along with the state, so the same state with another
    // reference can be recorded again. A set that the cache filters out leaves no line.
    if (m_States.ShouldApplyBlend(state, alphaRef))
        calls.push_back(Format("SetBlendState %g", alphaRef).c_str());
}

void RecordingGfxDevice::SetRasterState(const DeviceRasterState* state)
{
    if (m_States.ShouldApplyRaster(state))
        calls.push_back("SetRasterState");
}

void RecordingGfxDevice::SetDepthState(const DeviceDepthState* state)
{
    if (m_States.ShouldApplyDepth(state))
        calls.push_back("SetDepthState");
}

void RecordingGfxDevice::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    if (m_States.ShouldApplyStencil(state, stencilRef))
        calls.push_back(Format("SetStencilState %d", stencilRef).c_str());
}

void RecordingGfxDevice::SetWorldMatrix(const float matrix[16])
{
    // Recorded without a filter, even for an unchanged matrix. View and projection sets leave no
    // line.
    calls.push_back("SetWorldMatrix");
    m_Transform.SetWorldMatrix(matrix);
}

void RecordingGfxDevice::SetViewMatrix(const float matrix[16])
{
    m_Transform.SetViewMatrix(matrix, m_BuiltinParamValues);
}

void RecordingGfxDevice::SetProjectionMatrix(const float matrix[16])
{
    m_Transform.projectionMatrix = Matrix4x4f(matrix);
    Matrix4x4f& deviceProjection = m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatProj);
    // Two projections are kept: the one given, for GetProjectionMatrix, and this copy, which the
    // next call changes in place to suit the device. Converting the original would change what
    // callers read back.
    deviceProjection = m_Transform.projectionMatrix;
    CalculateDeviceProjectionMatrix(deviceProjection, m_UsesOpenGLTextureCoords, m_InvertProjectionMatrix);
}

void RecordingGfxDevice::GetWorldViewMatrix(float out[16])
{
    // The world and view setters leave this product stale, so it is brought up to date before it
    // is copied out.
    m_Transform.UpdateWorldViewMatrix(m_BuiltinParamValues);
    CopyMatrix4x4(m_Transform.worldViewMatrix.GetPtr(), out);
}

void RecordingGfxDevice::SetNormalizationBackface(int mode, bool backface)
{
    calls.push_back(Format("SetNormalizationBackface %d %s", mode, backface ? "true" : "false").c_str());
}

void RecordingGfxDevice::SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                                    float mipBias)
{
    calls.push_back(
        Format("SetTexture %d %d %d %d %d %g", stage, unit, samplerUnit, texture, dimension, mipBias).c_str());
}

void RecordingGfxDevice::SetTextureTransform(int unit, int dimension, int texGen, bool identity, const float matrix[16])
{
    // Of the matrix, element 12 alone is written, so changes elsewhere don't show in the line. It
    // is read for identity transforms too, so the matrix pointer must be valid in both cases.
    calls.push_back(Format("SetTextureTransform %d %d %d %s %g", unit, dimension, texGen,
                           identity ? "identity" : "matrix", matrix[12])
                        .c_str());
}

VBO* RecordingGfxDevice::CreateVBO()
{
    RecordingVBO* vbo = new RecordingVBO();
    // This pointer doesn't own the buffer. Use it only while the caller keeps the buffer alive.
    lastVBO = vbo;
    OnCreateVBO(vbo);
    return vbo;
}

void RecordingGfxDevice::SetRenderTargets(int count, RenderSurfaceHandle*, RenderSurfaceHandle, int mipLevel,
                                          int cubeFace)
{
    // Records the number of targets, the mip level and the face, but not which surfaces were
    // given.
    calls.push_back(Format("SetRenderTargets %d %d %d", count, mipLevel, cubeFace).c_str());
}

void RecordingGfxDevice::ImmediateVertex(float x, float y, float z)
{
    immediateVertices.insert(immediateVertices.end(), {x, y, z});
    ++m_ImmediateVertexCount;
}

void RecordingGfxDevice::ImmediateBegin(GfxPrimitiveType type)
{
    ++immediateBeginCount;
    m_ImmediateType = type;
    // The count restarts with each batch, but immediateVertices keeps growing: two batches of
    // three vertices leave 18 floats.
    m_ImmediateVertexCount = 0;
}

void RecordingGfxDevice::ImmediateEnd()
{
    Draw(m_ImmediateVertexCount, m_ImmediateType);
}

void RecordingGfxDevice::Draw(int vertexCount, GfxPrimitiveType type)
{
    // Comes before the count, as in a real draw path, so the matrices are current. Six vertices of
    // a triangle list then add one call, two triangles and six vertices.
    BeforeDrawCall(false);
    m_Stats.AddDrawCall(GetPrimitiveCount(vertexCount, type), vertexCount);
}
