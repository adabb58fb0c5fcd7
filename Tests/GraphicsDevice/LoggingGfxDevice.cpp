/*
 * A graphics device that draws nothing and writes the calls it gets as text lines, so that tests
 * can compare two runs or check one against expected lines. Large data such as textures, vertices
 * and constants goes into a line as a checksum, and objects appear by the ids the device gave
 * them. It keeps just the state that callers read back: matrices, viewport, fog, active surfaces
 * and the frame flag. Buffers and streaming chunks hold real memory, because callers write into it
 * between two calls. Handles point to small records that the create methods allocate and the
 * matching delete methods free.
 */
#include "Tests/GraphicsDevice/LoggingGfxDevice.h"

#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/GPUSkinningInfo.h"
#include "Runtime/GraphicsDevice/GpuProgramValues.h"
#include "Runtime/GraphicsDevice/GpuSubProgram.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// The attribute lets the compiler check the arguments of each call against its format.
std::string F(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf ends the text with a zero and cuts it at 511 characters. Lines of variable length are
// therefore mostly put together from several calls.
std::string F(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Prints values with six significant digits, separated by commas: 0.25, 0.5, 0.75, 1 gives
// "0.25,0.5,0.75,1". Two floats that differ beyond those digits look the same in the log. A count
// of 0 gives an empty string.
std::string Floats(const float* values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += F(i ? ",%g" : "%g", values[i]);
    return text;
}

// Sums the first 40 bytes of the record, so the reference must have at least that many readable
// bytes behind it.
uint32_t ChannelsChecksum(const ChannelAssignments& channels)
{
    return LogChecksum(&channels, 40);
}
} // namespace

// 32-bit FNV-1a: each byte is XORed in, then the sum is multiplied and wraps modulo 2^32. The
// order of the bytes matters, so swapped data gives another sum. With size 0 the data is not
// touched and the result is the start value, 811c9dc5 in hex.
uint32_t LogChecksum(const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

LoggingVBO::~LoggingVBO()
{
    // Writes to the device, which must therefore outlive its buffers.
    m_Device.Log(F("VBO%d deleted", m_Id));
}

// Logs the upload and keeps a copy of the first stream for MapVertexStream. The copy is stride
// times vertex count, so 4 vertices of 24 bytes keep 96, while the checksum covers the full
// bufferSize. A negative count is taken as 0.
void LoggingVBO::UpdateVertexData(const VertexBufferData& data)
{
    m_Stride = data.streams[0].stride;
    const size_t bytes = static_cast<size_t>(m_Stride) * (data.vertexCount > 0 ? data.vertexCount : 0);
    // A null buffer gives an empty range, which leaves no stream to map; its checksum is logged as
    // 0.
    m_Stream.assign(data.buffer, data.buffer ? data.buffer + bytes : data.buffer);
    m_Device.Log(F("VBO%d UpdateVertexData %d vertices stride %d sum %08x", m_Id, data.vertexCount, m_Stride,
                   data.buffer ? LogChecksum(data.buffer, data.bufferSize) : 0u));
}

void LoggingVBO::UpdateIndexData(const IndexBufferData& data)
{
    // Indices are 16 bits wide, hence two bytes for each in the checksum.
    m_Device.Log(F("VBO%d UpdateIndexData %d sum %08x", m_Id, data.count,
                   data.indices ? LogChecksum(data.indices, data.count * 2u) : 0u));
}

void LoggingVBO::DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                         GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount)
{
    m_Device.Log(F("VBO%d DrawVBO %08x %u %u %d %u %u", m_Id, ChannelsChecksum(channels), firstIndexByte, indexCount,
                   topology, firstVertex, vertexCount));
}

// The indices come from the caller, not from the buffer, so their contents go into the line as a
// sum.
void LoggingVBO::DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                   GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                                   uint32_t drawVertexCount)
{
    m_Device.Log(F("VBO%d DrawCustomIndexed %08x %u sum %08x %d %u %u %u", m_Id, ChannelsChecksum(channels),
                   indexCount, LogChecksum(indices, indexCount * 2u), topology, vertexRangeBegin, vertexRangeEnd,
                   drawVertexCount));
}

// Lends the copy kept by UpdateVertexData. It fails for a stream other than 0, when nothing has
// been uploaded, or when a test sets failMapping to try the caller's error path. The pointer holds
// until the next update replaces the copy.
bool LoggingVBO::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (failMapping || stream != 0 || m_Stream.empty())
        return false;
    out.data = m_Stream.data();
    out.stride = m_Stride;
    // Worked back from the bytes kept: 96 bytes at stride 24 are 4 vertices. A stride of 0 gives 0
    // instead of a division by zero.
    out.vertexCount = m_Stride ? static_cast<int>(m_Stream.size()) / m_Stride : 0;
    return true;
}

void LoggingVBO::UnmapVertexStream(int stream)
{
    // Taken over the whole stream at unmap time, so the line shows what the caller wrote while it
    // was mapped.
    m_Device.Log(F("VBO%d Unmap %d sum %08x", m_Id, stream, LogChecksum(m_Stream.data(), m_Stream.size())));
}

void LoggingVBO::SetVertexStreamMode(int stream, int mode)
{
    // The base class still gets the mode; the log line is an addition, not a replacement.
    VBO::SetVertexStreamMode(stream, mode);
    m_Device.Log(F("VBO%d StreamMode %d %d", m_Id, stream, mode));
}

void LoggingVBO::ReservedOperation()
{
    m_Device.Log(F("VBO%d ReservedOperation", m_Id));
}

void LoggingVBO::ReleaseDynamicStreams()
{
    m_Device.Log(F("VBO%d ReleaseDynamicStreams", m_Id));
}

void LoggingVBO::UseAsStreamOutput()
{
    m_Device.Log(F("VBO%d UseAsStreamOutput", m_Id));
}

// Lends memory for the caller to fill before ReleaseChunk. The stride follows from the channel
// mask and is kept, because ReleaseChunk needs it to turn a vertex count into bytes. The lent
// pointers hold until the next GetChunk, which may reallocate both arrays.
bool LoggingStreamingBuffer::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode,
                                      void** outVertices, uint16_t** outIndices)
{
    m_Device.Log(F("GetChunk %x %d %d %d", channelMask, maxVertices, maxIndices, renderMode));
    m_ChunkLent = true;
    m_ChunkChannels = channelMask;
    m_ChunkStride = GetDefaultVertexStride(channelMask);
    m_ChunkRenderMode = renderMode;
    // Zeroed on each call, so bytes the caller leaves unwritten add the same to the checksum in
    // each run.
    m_Vertices.assign(static_cast<size_t>(maxVertices) * m_ChunkStride, 0);
    m_Indices.assign(static_cast<size_t>(maxIndices), 0);
    *outVertices = m_Vertices.data();
    // A caller that draws without indices may pass null here.
    if (outIndices)
        *outIndices = m_Indices.data();
    return true;
}

// Ends the loan and sums just the part that was used: 4 vertices at stride 24 are 96 bytes, 6
// indices are 12. The counts must not exceed the maximums given to GetChunk, or the sums would
// read past the arrays.
void LoggingStreamingBuffer::ReleaseChunk(int actualVertices, int actualIndices)
{
    m_ChunkLent = false;
    m_ChunkVertices = actualVertices;
    m_ChunkIndices = actualIndices;
    m_Device.Log(F("ReleaseChunk %d %d sum %08x %08x", actualVertices, actualIndices,
                   LogChecksum(m_Vertices.data(), static_cast<size_t>(actualVertices) * m_ChunkStride),
                   LogChecksum(m_Indices.data(), static_cast<size_t>(actualIndices) * 2u)));
}

void LoggingStreamingBuffer::DrawChunk(const ChannelAssignments& channels)
{
    m_Device.Log(F("DrawChunk %08x", ChannelsChecksum(channels)));
}

// The two back buffer surfaces are members of the device. They are active from the start, so code
// that asks for the current target before setting one gets a valid handle.
LoggingGfxDevice::LoggingGfxDevice() : m_Streaming(*this)
{
    m_Renderer = kGfxRendererOpenGL;
    m_BackColor.colorSurface = true;
    m_BackColor.backBuffer = true;
    m_BackDepth.backBuffer = true;
    SetBackBufferColorSurface(&m_BackColor);
    SetBackBufferDepthSurface(&m_BackDepth);
    m_ActiveColor = RenderSurfaceHandle(&m_BackColor);
    m_ActiveDepth = RenderSurfaceHandle(&m_BackDepth);
}

LoggingGfxDevice::~LoggingGfxDevice() = default;

void LoggingGfxDevice::ActivateOnCurrentThread(bool)
{
    // Counted and not logged, so switching threads adds no line that a direct run would lack.
    ++activations;
}

void LoggingGfxDevice::InvalidateState()
{
    Log("InvalidateState");
}

void LoggingGfxDevice::SetMaxBufferedFrames(int frames)
{
    // The base call comes first so that the value is stored and can be read back as on another
    // device.
    GfxDevice::SetMaxBufferedFrames(frames);
    Log(F("SetMaxBufferedFrames %d", frames));
}

void LoggingGfxDevice::SetInvertProjectionMatrix(bool invert)
{
    GfxDevice::SetInvertProjectionMatrix(invert);
    Log(F("SetInvertProjectionMatrix %d", invert));
}

void LoggingGfxDevice::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    Log(F("Clear %u %s %g %d", clearFlags, Floats(color, 4).c_str(), depth, stencil));
}

const DeviceBlendState* LoggingGfxDevice::CreateBlendState(const GfxBlendState& state)
{
    // m_States holds the records, and the callback gives a record its id. The line is written on
    // each call, whichever record comes back. Its checksum covers the raw bytes of the
    // description.
    const BlendRecord* record = m_States.CreateBlendState(state, [this](BlendRecord& r) { r.id = NextObjectId(); });
    Log(F("CreateBlendState %08x -> %d", LogChecksum(&state, sizeof(state)), record->id));
    return record;
}

const DeviceDepthState* LoggingGfxDevice::CreateDepthState(const GfxDepthState& state)
{
    // Ids come from the same counter as those of the other objects, so the order of creation
    // affects the numbers in the log.
    const DepthRecord* record = m_States.CreateDepthState(state, [this](DepthRecord& r) { r.id = NextObjectId(); });
    Log(F("CreateDepthState %08x -> %d", LogChecksum(&state, sizeof(state)), record->id));
    return record;
}

const DeviceStencilState* LoggingGfxDevice::CreateStencilState(const GfxStencilState& state)
{
    const StencilRecord* record =
        m_States.CreateStencilState(state, [this](StencilRecord& r) { r.id = NextObjectId(); });
    Log(F("CreateStencilState %08x -> %d", LogChecksum(&state, sizeof(state)), record->id));
    return record;
}

const DeviceRasterState* LoggingGfxDevice::CreateRasterState(const GfxRasterState& state)
{
    const RasterRecord* record =
        m_States.CreateRasterState(state, [this](RasterRecord& r) { r.id = NextObjectId(); });
    Log(F("CreateRasterState %08x -> %d", LogChecksum(&state, sizeof(state)), record->id));
    return record;
}

void LoggingGfxDevice::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    // A null state is logged as 0. Any other must have been made by this device, since the cast
    // relies on its own record type.
    Log(F("SetBlendState %d %g", state ? static_cast<const BlendRecord*>(state)->id : 0, alphaRef));
}

void LoggingGfxDevice::SetRasterState(const DeviceRasterState* state)
{
    Log(F("SetRasterState %d", state ? static_cast<const RasterRecord*>(state)->id : 0));
}

void LoggingGfxDevice::SetDepthState(const DeviceDepthState* state)
{
    Log(F("SetDepthState %d", state ? static_cast<const DepthRecord*>(state)->id : 0));
}

void LoggingGfxDevice::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    Log(F("SetStencilState %d %d", state ? static_cast<const StencilRecord*>(state)->id : 0, stencilRef));
}

void LoggingGfxDevice::SetSRGBWrite(bool enable)
{
    // Kept as well as logged, unlike the backface mode below, which leaves just its line.
    m_SRGB = enable;
    Log(F("SetSRGBWrite %d", enable));
}

void LoggingGfxDevice::SetUserBackfaceMode(bool enable)
{
    Log(F("SetUserBackfaceMode %d", enable));
}

void LoggingGfxDevice::SetWireframe(bool enable)
{
    m_Wireframe = enable;
    Log(F("SetWireframe %d", enable));
}

void LoggingGfxDevice::SetDepthPrepassed(bool prepassed)
{
    GfxDevice::SetDepthPrepassed(prepassed);
    Log(F("SetDepthPrepassed %d", prepassed));
}

void LoggingGfxDevice::SetWorldMatrixAndType(const float matrix[16], int transformType)
{
    // Shares m_World with SetWorldMatrix, so whichever was called last determines what
    // GetWorldViewMatrix returns.
    std::memcpy(m_World, matrix, sizeof(m_World));
    Log(F("SetWorldMatrixAndType %s %d", Floats(matrix, 16).c_str(), transformType));
}

void LoggingGfxDevice::SetWorldMatrix(const float matrix[16])
{
    std::memcpy(m_World, matrix, sizeof(m_World));
    Log(F("SetWorldMatrix %s", Floats(matrix, 16).c_str()));
}

void LoggingGfxDevice::SetViewMatrix(const float matrix[16])
{
    std::memcpy(m_View, matrix, sizeof(m_View));
    Log(F("SetViewMatrix %s", Floats(matrix, 16).c_str()));
}

void LoggingGfxDevice::SetProjectionMatrix(const float matrix[16])
{
    std::memcpy(m_Projection, matrix, sizeof(m_Projection));
    Log(F("SetProjectionMatrix %s", Floats(matrix, 16).c_str()));
}

// Hands back the stored world matrix alone; the view matrix is not multiplied in.
void LoggingGfxDevice::GetWorldViewMatrix(float outMatrix[16])
{
    std::memcpy(outMatrix, m_World, sizeof(m_World));
}

void LoggingGfxDevice::SetNormalizationBackface(int normalizationMode, bool backface)
{
    Log(F("SetNormalizationBackface %d %d", normalizationMode, backface));
}

void LoggingGfxDevice::SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode)
{
    Log(F("SetFFLighting %d %d %d", on, separateSpecular, colorMaterialMode));
}

void LoggingGfxDevice::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                   const float emissive[4], float shininess)
{
    // Each temporary string lives until the end of the full expression, so the c_str pointers are
    // still valid while F formats them.
    Log(F("SetMaterial %s %s %s %s %g", Floats(ambient, 4).c_str(), Floats(diffuse, 4).c_str(),
          Floats(specular, 4).c_str(), Floats(emissive, 4).c_str(), shininess));
}

namespace
{
// The logging device's combiners: their stages.
struct LoggedCombiners
{
    std::vector<TextureCombinerStage> stages;
};
} // namespace

// Copies the stages, so the caller's array may go away afterwards. The record belongs to the
// handle until DeleteTextureCombiners frees it.
TextureCombinersHandle LoggingGfxDevice::CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                                uint32_t flags)
{
    Log(F("CreateTextureCombiners %d %u", stageCount, flags));
    auto* combiners = new LoggedCombiners;
    combiners->stages.assign(stages, stages + stageCount);
    TextureCombinersHandle handle;
    handle.object = combiners;
    return handle;
}

void LoggingGfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    auto* record = static_cast<LoggedCombiners*>(combiners.object);
    // The count is read before the record is deleted. An empty handle is logged as -1, and
    // deleting null does nothing.
    Log(F("DeleteTextureCombiners %d", record ? static_cast<int>(record->stages.size()) : -1));
    delete record;
    // The handle comes by reference and is cleared, so the caller is not left with a pointer to
    // the freed record.
    combiners = TextureCombinersHandle();
}

// Works out the bindings and colours from the source, then hands them to the threadable form,
// which writes the line. Both ways in therefore log the same text for the same values.
void LoggingGfxDevice::SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source)
{
    const auto* record = static_cast<const LoggedCombiners*>(combiners.object);
    if (!record)
        return;
    CombinerStageValues values;
    source.PrepareStageValues(values);
    // The threadable form reads one binding and one colour for each stage. Fewer values than
    // stages would make it read past the arrays, so nothing is set or logged then.
    if (values.GetStageCount() < record->stages.size())
        return;
    SetTextureCombinersThreadable(combiners, values.bindings.data(), values.ColorRows());
}

void LoggingGfxDevice::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                     const float (*colors)[4])
{
    const auto* record = static_cast<const LoggedCombiners*>(combiners.object);
    std::string text = F("SetTextureCombiners %d", record ? static_cast<int>(record->stages.size()) : -1);
    // Each stage adds name, texture id and colour, as in " 3:7:1,1,1,1". With no record the loop
    // ends at once and the line holds just -1.
    for (size_t i = 0; record && i < record->stages.size(); ++i)
        text += F(" %d:%d:%s", bindings[i].textureName, bindings[i].textureID, Floats(colors[i], 4).c_str());
    Log(text);
}

void LoggingGfxDevice::SetColor(const float color[4])
{
    Log(F("SetColor %s", Floats(color, 4).c_str()));
}

void LoggingGfxDevice::SetViewport(int x, int y, int width, int height)
{
    // Stored for GetViewport, which returns these four numbers unchanged.
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
    Log(F("SetViewport %d %d %d %d", x, y, width, height));
}

void LoggingGfxDevice::GetViewport(int outRect[4]) const
{
    std::memcpy(outRect, m_Viewport, sizeof(m_Viewport));
}

void LoggingGfxDevice::SetScissorRect(int x, int y, int width, int height)
{
    Log(F("SetScissorRect %d %d %d %d", x, y, width, height));
}

void LoggingGfxDevice::DisableScissor()
{
    Log("DisableScissor");
}

void LoggingGfxDevice::GetScissorRect(int outRect[4]) const
{
    // The rectangle from SetScissorRect is logged but not stored, so a caller reads zeros here.
    outRect[0] = outRect[1] = outRect[2] = outRect[3] = 0;
}

void LoggingGfxDevice::SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                                  float mipBias)
{
    Log(F("SetTexture %d %d %d %d %d %g", stage, unit, samplerUnit, texture, dimension, mipBias));
}

void LoggingGfxDevice::SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode,
                                        int anisoLevel, bool hasMipMap, int colorSpace)
{
    Log(F("SetTextureParams %d %d %d %d %d %d %d", texture, dimension, filterMode, wrapMode, anisoLevel, hasMipMap,
          colorSpace));
}

void LoggingGfxDevice::SetTextureTransform(int unit, int dimension, int texGenMode, bool identity,
                                           const float matrix[16])
{
    Log(F("SetTextureTransform %d %d %d %d %s", unit, dimension, texGenMode, identity, Floats(matrix, 16).c_str()));
}

void LoggingGfxDevice::SetTextureName(TextureID texture, const char* name)
{
    Log(F("SetTextureName %d %s", texture, name));
}

// Writes the layout of each property first and then the block's floats, so two blocks with equal
// values but different layouts give different lines. Each piece is formatted on its own, which
// keeps a long block clear of the length limit in F.
void LoggingGfxDevice::SetMaterialProperties(const MaterialPropertyBlock& block)
{
    std::string line = "SetMaterialProperties";
    for (const MaterialPropertyBlock::Property* p = block.GetPropertiesBegin(); p != block.GetPropertiesEnd(); ++p)
        line += F(" [%d %dx%d tex%d at %d]", p->nameIndex, p->rows, p->cols, p->textureDimension, p->offset);
    for (size_t i = 0; i < block.GetBufferSize(); ++i)
        line += F(" %g", block.GetBufferBegin()[i]);
    Log(line);
    // Passed on after the line is written, so anything the base class logs in turn comes after it.
    GfxDevice::SetMaterialProperties(block);
}

// As a real device does: the values for the current fog mode's layout, then the threadable binding.
void LoggingGfxDevice::SetShadersMainThread(GpuSubProgram** programs, const GpuProgramValues* source)
{
    // EnableFog and DisableFog set this mode, so the fog must be set before the shaders for the
    // right layout to be chosen.
    const int fogMode = GpuSubProgram::FogModeIndex(m_BuiltinParamValues.GetFogParams().mode);
    GpuProgram* gpuPrograms[kShaderTypeCount] = {};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    // Own the bytes that buffers points to, and so must live until SetShadersThreadable has
    // returned.
    std::vector<uint8_t> values[kShaderTypeCount];
    // A null programs array skips the loop, leaves all stages null and logs "SetShaders" with
    // nothing after it.
    for (int stage = 0; programs && stage < kShaderTypeCount; ++stage)
    {
        GpuSubProgram* variant = programs[stage];
        // A stage with no variant, program or layout for this fog mode is left null and gets no
        // entry in the line.
        if (!variant || !variant->gpuProgram || !variant->GetParameters(fogMode))
            continue;
        CreateShaderParameters(variant, fogMode);
        // Fetched after CreateShaderParameters, which may add a value to the layout and so change
        // the size taken in the next step.
        ProgramParameterLayout* layout = variant->GetParameters(fogMode);
        // Zero filled, so the checksum is the same in each run even without a source or where the
        // source writes nothing.
        values[stage].assign(size_t(std::max(layout->GetValuesSize(), 0)), 0);
        if (!values[stage].empty() && source)
            source->PrepareValues(*layout, values[stage].data());
        gpuPrograms[stage] = variant->gpuProgram;
        layouts[stage] = layout;
        buffers[stage] = values[stage].data();
    }
    SetShadersThreadable(nullptr, gpuPrograms, layouts, buffers);
}

void LoggingGfxDevice::SetShadersThreadable(const VertexChannelBinding*, GpuProgram* const programs[kShaderTypeCount],
                                            const ProgramParameterLayout* const layouts[kShaderTypeCount],
                                            const uint8_t* const buffers[kShaderTypeCount])
{
    // Each stage with a program adds stage, size and checksum. With no layout or no values the
    // size and sum are 0 and the buffer is not read.
    std::string text = "SetShaders";
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
        if (programs[stage])
        {
            const int size = layouts[stage] ? layouts[stage]->GetValuesSize() : 0;
            text += F(" %d:%d:%08x", stage, size, size > 0 ? LogChecksum(buffers[stage], size_t(size)) : 0u);
        }
    Log(text);
}

void LoggingGfxDevice::CreateShaderParameters(GpuSubProgram* variant, int fogMode)
{
    // Stands for building the fog mode's program once: its own layout gains
    // what that program reads, one value here.
    ProgramParameterLayout* layout = variant->parameters[fogMode];
    // Fills a layout once: after the first call it is no longer empty. The layout at index 0 is
    // left alone, also when a fog mode shares it, since a value added there would show up in the
    // unfogged program.
    if (layout && layout != variant->parameters[0] && layout->GetValueParams().empty())
    {
        // Lets a test check how many layouts were built, and so that a second use of a fog mode
        // builds none.
        ++fogLayoutsFilled;
        layout->AddVectorParam(0, 0, 4, "_LoggingFogValue", -1, nullptr);
    }
}

void LoggingGfxDevice::DisableLights(int startLight)
{
    Log(F("DisableLights %d", startLight));
}

void LoggingGfxDevice::SetLight(int light, const GfxVertexLight& data)
{
    // Just the colour and the type are written; lights that differ in another field give the same
    // line.
    Log(F("SetLight %d %s %d", light, Floats(data.color, 4).c_str(), data.type));
}

void LoggingGfxDevice::SetAmbient(const float ambient[4])
{
    Log(F("SetAmbient %s", Floats(ambient, 4).c_str()));
}

void LoggingGfxDevice::EnableFog(const GfxFogParams& fog)
{
    // Stored because SetShadersMainThread picks the layout by this mode.
    m_BuiltinParamValues.GetWritableFogParams() = fog;
    Log(F("EnableFog %d %s %g %g %g", fog.mode, Floats(fog.color, 4).c_str(), fog.start, fog.end, fog.density));
}

void LoggingGfxDevice::DisableFog()
{
    // Changes the mode alone; colour and distances keep their last values.
    m_BuiltinParamValues.GetWritableFogParams().mode = kFogDisabled;
    Log("DisableFog");
}

VBO* LoggingGfxDevice::CreateVBO()
{
    const int id = NextObjectId();
    // Logged before the object exists, so this line comes ahead of any that the new buffer writes.
    Log(F("CreateVBO -> VBO%d", id));
    VBO* vbo = new LoggingVBO(*this, id);
    // Tells the base class about the buffer; DeleteVBO goes through the base class in turn.
    OnCreateVBO(vbo);
    return vbo;
}

void LoggingGfxDevice::DeleteVBO(VBO* vbo)
{
    // Writes no line itself, because the buffer's destructor logs the deletion.
    GfxDevice::DeleteVBO(vbo);
}

// The caller owns the new surface through the handle and gives it back with DestroyRenderSurface.
// The id at the end of the line, such as S5, is the name later lines use for it.
RenderSurfaceHandle LoggingGfxDevice::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                               int depth, int dimension, int format,
                                                               uint32_t createFlags)
{
    Surface* surface = new Surface();
    surface->id = NextObjectId();
    surface->colorSurface = true;
    surface->width = width;
    surface->height = height;
    Log(F("CreateRenderColorSurface %d %d %d %d %d %d %d %u -> S%d", texture, width, height, samples, depth,
          dimension, format, createFlags, surface->id));
    return RenderSurfaceHandle(surface);
}

RenderSurfaceHandle LoggingGfxDevice::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                               int dimension, int depthFormat, uint32_t createFlags)
{
    Surface* surface = new Surface();
    // The colour flag is left as the Surface constructor sets it, which is the one difference in
    // the record from a colour surface.
    surface->id = NextObjectId();
    surface->width = width;
    surface->height = height;
    Log(F("CreateRenderDepthSurface %d %d %d %d %d %d %u -> S%d", texture, width, height, samples, dimension,
          depthFormat, createFlags, surface->id));
    return RenderSurfaceHandle(surface);
}

// Gives the name used in log lines: "none" for an invalid handle, "bb" for either back buffer,
// otherwise S and the id. Colour and depth back buffer share a name, so their place in the line
// tells them apart.
std::string LoggingGfxDevice::SurfaceName(RenderSurfaceHandle surface) const
{
    if (!surface.IsValid())
        return "none";
    if (surface.object == &m_BackColor || surface.object == &m_BackDepth)
        return "bb";
    return F("S%d", static_cast<const Surface*>(surface.object)->id);
}

void LoggingGfxDevice::DestroyRenderSurface(RenderSurfaceHandle& surface)
{
    // The name is read from the surface, so this must come before the delete.
    Log("DestroyRenderSurface " + SurfaceName(surface));
    // The back buffers are members of the device and were not allocated with new; deleting them
    // would corrupt the heap. Their handle is still reset.
    if (surface.object != &m_BackColor && surface.object != &m_BackDepth)
        delete static_cast<Surface*>(surface.object);
    surface.Reset();
}

void LoggingGfxDevice::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                        int mipLevel, int cubeFace)
{
    std::string text = F("SetRenderTargets %d", count);
    for (int i = 0; i < count; ++i)
    {
        text += ' ';  // not " " + name: g++ 12 -O3 warns wrongly of an overlap there (-Wrestrict)
        text += SurfaceName(colors[i]);
    }
    text += " depth " + SurfaceName(depth) + F(" %d %d", mipLevel, cubeFace);
    Log(text);
    // The first colour target counts as the active one, and a call without colours leaves none.
    // GetActiveRenderColorSurface reads this back.
    m_ActiveColor = count > 0 ? colors[0] : RenderSurfaceHandle();
    m_ActiveDepth = depth;
}

void LoggingGfxDevice::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    Log("ResolveColorSurface " + SurfaceName(source) + " " + SurfaceName(destination));
}

void LoggingGfxDevice::DiscardContents(RenderSurfaceHandle& surface)
{
    Log("DiscardContents " + SurfaceName(surface));
}

RenderSurfaceHandle LoggingGfxDevice::GetActiveRenderColorSurface(int index)
{
    // The other targets of a multi-target setup are not kept, so a higher index gives an invalid
    // handle.
    return index == 0 ? m_ActiveColor : RenderSurfaceHandle();
}

// The pixels must hold dataSize bytes, all of which go into the checksum. Comparing two lines thus
// compares the contents too, without keeping the texture in memory.
void LoggingGfxDevice::UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width,
                                       int height, int format, int mipCount, uint32_t uploadFlags, int skipMipLevels,
                                       int usageMode, int colorSpace)
{
    Log(F("UploadTexture2D %d %d %d %d %d %d %d %u %d %d %d sum %08x", texture, dimension, dataSize, width, height,
          format, mipCount, uploadFlags, skipMipLevels, usageMode, colorSpace,
          LogChecksum(data, static_cast<size_t>(dataSize))));
}

void LoggingGfxDevice::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel,
                                              int x, int y, int width, int height, int format, int colorSpace)
{
    // The sum covers dataSize bytes from the start of data, whatever the rectangle says.
    Log(F("UploadTextureSubData2D %d %d %d %d %d %d %d %d %d sum %08x", texture, dataSize, mipLevel, x, y, width,
          height, format, colorSpace, LogChecksum(data, static_cast<size_t>(dataSize))));
}

void LoggingGfxDevice::UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize,
                                         int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    // One sum spans all the faces, so faces sent in another order change the line.
    Log(F("UploadTextureCube %d %d %d %d %d %d %u %d sum %08x", texture, dataSize, faceDataSize, size, format,
          mipCount, uploadFlags, colorSpace, LogChecksum(data, static_cast<size_t>(dataSize))));
}

void LoggingGfxDevice::UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height,
                                       int depth, int format, int mipCount, uint32_t uploadFlags)
{
    Log(F("UploadTexture3D %d %d %d %d %d %d %d %u sum %08x", texture, dataSize, width, height, depth, format,
          mipCount, uploadFlags, LogChecksum(data, static_cast<size_t>(dataSize))));
}

void LoggingGfxDevice::DeleteTexture(TextureID texture)
{
    Log(F("DeleteTexture %d", texture));
}

void LoggingGfxDevice::BeginFrame()
{
    m_InsideFrame = true;
    Log("BeginFrame");
}

void LoggingGfxDevice::EndFrame()
{
    m_InsideFrame = false;
    Log("EndFrame");
}

// Notes the name of the calling thread, so a test can tell where the present ran. It goes into its
// own list because in the log it would make a threaded run differ from a direct one.
void LoggingGfxDevice::PresentFrame()
{
    char name[32] = {};
    // Linux thread names take at most 16 bytes with the ending zero, so 32 are enough.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    presentThreads.push_back(name);
    Log("PresentFrame");
}

void LoggingGfxDevice::FinishRendering()
{
    Log("FinishRendering");
}

void LoggingGfxDevice::ImmediateVertex(float x, float y, float z)
{
    // Immediate calls are logged one by one and not gathered into a draw, so the order of colour,
    // coordinate and vertex stays visible.
    Log(F("ImmediateVertex %g %g %g", x, y, z));
}

void LoggingGfxDevice::ImmediateNormal(float x, float y, float z)
{
    Log(F("ImmediateNormal %g %g %g", x, y, z));
}

void LoggingGfxDevice::ImmediateColor(float r, float g, float b, float a)
{
    Log(F("ImmediateColor %g %g %g %g", r, g, b, a));
}

void LoggingGfxDevice::ImmediateTexCoordAll(float x, float y, float z)
{
    Log(F("ImmediateTexCoordAll %g %g %g", x, y, z));
}

void LoggingGfxDevice::ImmediateTexCoord(int unit, float x, float y, float z)
{
    Log(F("ImmediateTexCoord %d %g %g %g", unit, x, y, z));
}

void LoggingGfxDevice::ImmediateBegin(GfxPrimitiveType type)
{
    Log(F("ImmediateBegin %d", type));
}

void LoggingGfxDevice::ImmediateEnd()
{
    Log("ImmediateEnd");
}

bool LoggingGfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    Log(F("CaptureScreenshot %d %d %d %d", left, bottom, width, height));
    // Fills the picture with a fixed byte that a test can look for. The buffer needs width *
    // height * 4 bytes, and the cast makes that product size_t, so it does not overflow int.
    if (rgba32 && width > 0 && height > 0)
        std::memset(rgba32, 0x7F, static_cast<size_t>(width) * height * 4);
    return true;
}

void LoggingGfxDevice::GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y,
                                             int width, int height)
{
    Log("GrabIntoRenderTexture " + SurfaceName(color) + " " + SurfaceName(depth) +
        F(" %d %d %d %d", x, y, width, height));
}

namespace
{
// The number behind a skinning info or compute object of the logging device.
struct LoggedObject
{
    int id;
};

// Reads the id behind a compute handle, or 0 for an empty one. The pointer carries no type, so it
// must come from a LoggedObject made by this device.
int SkinningIdOf(const void* object)
{
    return object ? static_cast<const LoggedObject*>(object)->id : 0;
}

// Lists numbers of any integer type as int, so 16 and 32 give "16,32" and an unsigned value above
// the int range prints as negative. A count of 0 gives an empty string and does not read the
// array.
template <typename T>
std::string Values(const T* values, unsigned count)
{
    std::string text;
    for (unsigned i = 0; i < count; ++i)
        text += F(i ? ",%d" : "%d", static_cast<int>(values[i]));
    return text;
}
} // namespace

namespace
{
// The client writes the description and destination into the real skin.
struct LoggedSkin : GPUSkinningInfo
{
    explicit LoggedSkin(int skinId) : id(skinId) {}
    int id;
};

// Overload for skins, which are not LoggedObjects: the id lies behind the GPUSkinningInfo part,
// and reading it through the untyped version would give other bytes. The compiler picks this one
// for a skin pointer, as it needs no conversion to void.
int SkinningIdOf(const GPUSkinningInfo* info)
{
    return info ? static_cast<const LoggedSkin*>(info)->id : 0;
}
} // namespace

GPUSkinningInfo* LoggingGfxDevice::CreateGPUSkinningInfo()
{
    auto* info = new LoggedSkin(NextObjectId());
    Log(F("CreateGPUSkinningInfo %d", info->id));
    return info;
}

void LoggingGfxDevice::DeleteGPUSkinningInfo(GPUSkinningInfo* info)
{
    Log(F("DeleteGPUSkinningInfo %d", SkinningIdOf(info)));
    // Deleted as the type it was created with, after the id has been read for the line.
    delete static_cast<LoggedSkin*>(info);
}

void LoggingGfxDevice::SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame)
{
    Log(F("SkinOnGPU %d %d", SkinningIdOf(info), lastThisFrame ? 1 : 0));
}

void LoggingGfxDevice::UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices,
                                            const BoneInfluence* influences, bool dirty)
{
    // With no vertices the count is logged as -1 and the sum as 0. Of the influences just their
    // presence is shown, so a change in their values does not alter the line.
    Log(F("UpdateSkinSourceData %d %d sum %08x %d %d", SkinningIdOf(info), vertices ? vertices->vertexCount : -1,
          vertices && vertices->buffer ? LogChecksum(vertices->buffer, vertices->bufferSize) : 0u,
          influences ? 1 : 0, dirty ? 1 : 0));
}

void LoggingGfxDevice::UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const float* boneMatrices)
{
    // A bone matrix is 16 floats of 4 bytes, so two bones sum 128 bytes.
    Log(F("UpdateSkinBonePoses %d %d sum %08x", SkinningIdOf(info), boneCount,
          boneMatrices ? LogChecksum(boneMatrices, size_t(boneCount) * 64) : 0u));
}

void LoggingGfxDevice::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size)
{
    Log(F("SetComputeBufferData %d %zu sum %08x", buffer, size, data ? LogChecksum(data, size) : 0u));
}

void LoggingGfxDevice::GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t size)
{
    Log(F("GetComputeBufferData %d %zu", buffer, size));
    if (dest)
        std::memset(dest, buffer & 0xFF, size);
}

void LoggingGfxDevice::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destOffset)
{
    Log(F("CopyComputeBufferCount %d %d %u", source, destination, destOffset));
}

void LoggingGfxDevice::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    Log(F("SetRandomWriteTargetTexture %d %d", index, texture));
}

void LoggingGfxDevice::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    Log(F("SetRandomWriteTargetBuffer %d %d", index, buffer));
}

void LoggingGfxDevice::ClearRandomWriteTargets()
{
    Log("ClearRandomWriteTargets");
}

// The code is not compiled, just summed. The handle owns a record with an id until
// DestroyComputeProgram frees it.
ComputeProgramHandle LoggingGfxDevice::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    auto* program = new LoggedObject{NextObjectId()};
    Log(F("CreateComputeProgram %d %zu sum %08x", program->id, codeSize, code ? LogChecksum(code, codeSize) : 0u));
    ComputeProgramHandle handle;
    handle.object = program;
    return handle;
}

void LoggingGfxDevice::DestroyComputeProgram(ComputeProgramHandle& program)
{
    Log(F("DestroyComputeProgram %d", SkinningIdOf(program.object)));
    delete static_cast<LoggedObject*>(program.object);
    program = ComputeProgramHandle();
}

void LoggingGfxDevice::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs)
{
    // The ids are gathered while the buffers are made, and one line is written for the whole
    // group.
    std::string ids;
    for (unsigned i = 0; i < count; ++i)
    {
        auto* buffer = new LoggedObject{NextObjectId()};
        outCBs[i].object = buffer;
        ids += F(i ? ",%d" : "%d", buffer->id);
    }
    Log(F("CreateComputeConstantBuffers %s sizes %s", ids.c_str(), Values(sizes, count).c_str()));
}

void LoggingGfxDevice::DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs)
{
    std::string ids;
    for (unsigned i = 0; i < count; ++i)
    {
        // The id must be read before the delete. An empty handle adds a 0 and is cleared like the
        // rest.
        ids += F(i ? ",%d" : "%d", SkinningIdOf(cbs[i].object));
        delete static_cast<LoggedObject*>(cbs[i].object);
        cbs[i] = ConstantBufferHandle();
    }
    Log("DestroyComputeConstantBuffers " + ids);
}

void LoggingGfxDevice::CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags)
{
    // No record is allocated: the caller chooses the id, so destroying the buffer just logs it as
    // well.
    Log(F("CreateComputeBuffer %d %zu %zu %u", buffer, count, stride, flags));
}

void LoggingGfxDevice::DestroyComputeBuffer(ComputeBufferID buffer)
{
    Log(F("DestroyComputeBuffer %d", buffer));
}

// The size, offset and bind point lists each need count entries, matching the buffers by position.
// The data is one block, summed whole over dataSize bytes.
void LoggingGfxDevice::UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty,
                                                    size_t dataSize, const uint8_t* data, const uint32_t* cbSizes,
                                                    const uint32_t* cbOffsets, const int* bindPoints)
{
    std::string ids;
    for (unsigned i = 0; i < count; ++i)
        ids += F(i ? ",%d" : "%d", SkinningIdOf(cbs[i].object));
    Log(F("UpdateComputeConstantBuffers %s %u %zu sum %08x sizes %s offsets %s binds %s", ids.c_str(), cbDirty,
          dataSize, data ? LogChecksum(data, dataSize) : 0u, Values(cbSizes, count).c_str(),
          Values(cbOffsets, count).c_str(), Values(bindPoints, count).c_str()));
}

// Lists that belong together are joined by slashes: textures with bind points, then samplers, then
// input buffers with bind points and counter offsets, then output buffers with bind points. An
// empty list leaves nothing between its separators, so the positions in the line stay fixed.
void LoggingGfxDevice::UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                              unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount,
                                              const ComputeBufferID* inBuffers, const int* inBufferBindPoints,
                                              const unsigned* inBufferCounterOffsets, unsigned outBufferCount,
                                              const ComputeBufferID* outBuffers, const int* outBufferBindPoints)
{
    Log(F("UpdateComputeResources %s/%s %s %s/%s/%s %s/%s", Values(textures, texCount).c_str(),
          Values(texBindPoints, texCount).c_str(), Values(samplers, samplerCount).c_str(),
          Values(inBuffers, inBufferCount).c_str(), Values(inBufferBindPoints, inBufferCount).c_str(),
          Values(inBufferCounterOffsets, inBufferCount).c_str(), Values(outBuffers, outBufferCount).c_str(),
          Values(outBufferBindPoints, outBufferCount).c_str()));
}

void LoggingGfxDevice::DispatchComputeProgram(ComputeProgramHandle program, unsigned threadGroupsX,
                                              unsigned threadGroupsY, unsigned threadGroupsZ)
{
    // An empty handle is logged as program 0, and the dispatch is still recorded.
    Log(F("DispatchComputeProgram %d %u %u %u", SkinningIdOf(program.object), threadGroupsX, threadGroupsY, threadGroupsZ));
}

void LoggingGfxDevice::DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID argsBuffer,
                                                uint32_t argsOffset)
{
    // The argument buffer is logged by id and offset; its contents are not read.
    Log(F("DrawNullGeometryIndirect %d %d %u", static_cast<int>(topology), argsBuffer, argsOffset));
}
