// The OpenGL ES 3.0 device's GPU skins: bone storage, source buffers, vertex
// arrays and the queue of transform-feedback passes.

#include "Runtime/GraphicsDevice/GLES/GPUSkinningGLES30.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESDeviceState.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESState.h"
#include "Runtime/GraphicsDevice/GLES/TransformFeedbackSkinningGLES30.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES30.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

using namespace gles;

namespace
{
// Bits of a skin's channel mask. SetupVertexArray insists on position and turns down a mask with
// bits other than these three.
constexpr uint32_t kSkinPositionBit = 1u << 0;
constexpr uint32_t kSkinNormalBit = 1u << 1;
constexpr uint32_t kSkinTangentBit = 1u << 5;
// Map access of a uniform-buffer storage: written whole, old contents dropped.
constexpr unsigned kBoneMapAccess = 0x0A;

// Skins waiting for the next flush, not owned. The key has the program in its high half, so the
// ordered map runs passes of one program next to each other.
std::map<uint64_t, GPUSkinningInfoGLES30*> s_SkinningQueue;
// Every constructed skin until its destruction, so that a context loss can reach those that are
// not queued.
std::unordered_set<GPUSkinningInfoGLES30*> s_LiveSkins;
// Shared by every uniform-buffer and texture storage: filled and sent at once.
std::vector<float> s_BoneScratch;
// May be null: unit selection is then sent each time, and RunPass falls back on the current GLES
// state.
GLESDeviceState* s_SkinningDeviceState = nullptr;

// Grows but never shrinks. The pointer and the contents hold only until the next Map that uses the
// scratch, so a storage must commit before another one maps.
float* GrowBoneScratch(int floatCount)
{
    if (s_BoneScratch.size() < size_t(floatCount))
        s_BoneScratch.resize(size_t(floatCount));
    return s_BoneScratch.data();
}

// Texture unit 0 selected, through the device's record when there is one.
void SelectSkinningUnitZero()
{
    if (s_SkinningDeviceState && s_SkinningDeviceState->activeTextureUnit == 0)
        return;
    glActiveTexture(GL_TEXTURE0);
    if (s_SkinningDeviceState)
        s_SkinningDeviceState->activeTextureUnit = 0;
}

// The device no longer knows what unit 0 holds.
void ForgetSkinningUnitZero()
{
    if (s_SkinningDeviceState)
        s_SkinningDeviceState->units[0].textureName = -1;
}

// Bytes per vertex that a pass writes: 12 for position alone, 40 with normal and tangent.
// QueuePass compares this with the stride of the destination stream.
int SkinOutputStride(uint32_t mask)
{
    return 12 + ((mask & kSkinNormalBit) ? 12 : 0) + ((mask & kSkinTangentBit) ? 16 : 0);
}

// Words that follow the vertex data in a record: one bone needs only its index, two need 2 weights
// and 2 indices, and any other count is treated as four bones with 4 and 4.
int ExtraWords(int bonesPerVertex)
{
    return bonesPerVertex == 1 ? 1 : bonesPerVertex == 2 ? 4 : 8;
}

// The same influence data in bytes. It must stay four times ExtraWords, or the copy in
// UpdateSourceData would not fill its records exactly.
int InfluenceBytes(int bonesPerVertex)
{
    return bonesPerVertex == 1 ? 4 : bonesPerVertex == 2 ? 16 : 32;
}
} // namespace

// ---- Bone storage

UniformArrayBoneStorage::UniformArrayBoneStorage() : BoneStorageGLES30(kBoneStorageUniformArray)
{
}

float* UniformArrayBoneStorage::Map(int floatCount)
{
    // Kept at exactly the requested size because Bind derives the upload count from it.
    if (m_Data.size() != size_t(floatCount))
        m_Data.resize(size_t(floatCount));
    return m_Data.data();
}

void UniformArrayBoneStorage::Bind(int bonesLocation)
{
    // One vec4 is 16 bytes: 32 bones are 384 floats, or 96 vectors. The call acts on the current
    // program, so RunPass selects the program first.
    glUniform4fv(bonesLocation, GLsizei(m_Data.size() * sizeof(float) / 16), m_Data.data());
}

bool UniformArrayBoneStorage::CanHold(int boneCapacity) const
{
    // A bone takes three vec4 uniforms and ten vectors are held back. With 1024 components that is
    // (256 - 10) / 3 = 82, so capacities up to 81 fit.
    return boneCapacity < (GetGLESCaps().maxVertexUniformComponents / 4 - 10) / 3;
}

UniformBufferBoneStorage::UniformBufferBoneStorage() : BoneStorageGLES30(kBoneStorageUniformBlock)
{
}

UniformBufferBoneStorage::~UniformBufferBoneStorage()
{
    GiveBackBuffer();
}

void UniformBufferBoneStorage::GiveBackBuffer()
{
    // A buffer can still be mapped here if Map was not followed by Commit; it is unmapped before
    // the manager gets it back.
    if (m_Buffer)
    {
        if (m_Mapped)
            m_Buffer->Unmap();
        GetBufferManagerGLES30().ReleaseBuffer(m_Buffer);
    }
    m_Buffer = nullptr;
    m_Mapped = false;
}

float* UniformBufferBoneStorage::Map(int floatCount)
{
    // Bones that were written but never drawn are dropped here, since each Map takes a buffer of
    // its own from the manager.
    GiveBackBuffer();
    m_Bytes = floatCount * int(sizeof(float));
    m_Buffer = GetBufferManagerGLES30().AcquireBuffer(m_Bytes, kDataBufferDynamicUniform);
    if (GetGLESCaps().mapsDynamicBuffers)
    {
        if (void* mapped = m_Buffer->Map(0, m_Bytes, kBoneMapAccess))
        {
            m_Mapped = true;
            return static_cast<float*>(mapped);
        }
    }
    // No mapping (or the driver refused one): written here, then uploaded.
    return GrowBoneScratch(floatCount);
}

void UniformBufferBoneStorage::Commit()
{
    if (!m_Buffer)
        return;
    if (m_Mapped)
        m_Buffer->Unmap();
    else
        m_Buffer->Upload(0, m_Bytes, s_BoneScratch.data());
    m_Mapped = false;
    m_Buffer->RecordUpdate();
}

void UniformBufferBoneStorage::Bind(int)
{
    // Binding point 0 is also the one that FlushSkinningPasses clears at its end.
    if (m_Buffer)
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_Buffer->GetName());
}

void UniformBufferBoneStorage::AfterDraw()
{
    if (!m_Buffer)
        return;
    m_Buffer->RecordRender();
    // A buffer serves one pass. Afterwards m_Buffer is null, and Bind does nothing until the next
    // Map.
    GiveBackBuffer();
}

bool UniformBufferBoneStorage::CanHold(int boneCapacity) const
{
    const GLESCapabilities& caps = GetGLESCaps();
    // 48 bytes are the three vec4 rows of one bone; a block limit of 16384 bytes holds 341 bones.
    return caps.usesUniformBufferBones && caps.maxUniformBlockSize / 48 >= boneCapacity;
}

void UniformBufferBoneStorage::Disown()
{
    if (!m_Buffer)
        return;
    // After a context loss the buffer is deleted here and does not return to the manager, because
    // its GL name died with the context.
    m_Buffer->Disown();
    ZARVO_DELETE(m_Buffer, kMemGfxDevice);
    m_Buffer = nullptr;
    m_Mapped = false;
}

TextureBoneStorage::TextureBoneStorage() : BoneStorageGLES30(kBoneStorageTexture)
{
    // Three textures used in turn, so new bones are not written into the texture that the pass
    // just issued may still be reading.
    glGenTextures(3, m_Textures);
}

TextureBoneStorage::~TextureBoneStorage()
{
    // After Disown all names are 0 and no GL call is made. Otherwise deleting may unbind a texture
    // from unit 0, so the device's record of that unit is dropped.
    if (m_Textures[0] || m_Textures[1] || m_Textures[2])
    {
        glDeleteTextures(3, m_Textures);
        ForgetSkinningUnitZero();
    }
}

float* TextureBoneStorage::Map(int floatCount)
{
    // One bone is one texture row of three RGBA texels, 12 floats: 384 floats make 32 rows.
    m_PendingRows = floatCount / 12;
    return GrowBoneScratch(floatCount);
}

void TextureBoneStorage::Commit()
{
    const int rows = m_PendingRows;
    if (rows <= 0)
        return;
    SelectSkinningUnitZero();
    glBindTexture(GL_TEXTURE_2D, m_Textures[m_Ring]);
    ForgetSkinningUnitZero();
    // m_Rows holds the allocated height of each ring texture, so each one grows on its own turn. A
    // smaller bone set overwrites only the top rows of a taller texture.
    if (m_Rows[m_Ring] < rows)
    {
        // 32-bit float textures cannot be filtered in OpenGL ES 3.0, so any other filter would
        // leave the texture incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 3, rows, 0, GL_RGBA, GL_FLOAT, s_BoneScratch.data());
    }
    else
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 3, rows, GL_RGBA, GL_FLOAT, s_BoneScratch.data());
    m_Rows[m_Ring] = std::max(m_Rows[m_Ring], rows);
}

void TextureBoneStorage::Bind(int)
{
    // Bound again because other rendering may have used unit 0 between the commit and the flush.
    SelectSkinningUnitZero();
    glBindTexture(GL_TEXTURE_2D, m_Textures[m_Ring]);
    ForgetSkinningUnitZero();
}

void TextureBoneStorage::AfterDraw()
{
    // Relies on unit 0 still being selected by Bind; nothing in RunPass changes the unit in
    // between.
    glBindTexture(GL_TEXTURE_2D, 0);
    m_Ring = (m_Ring + 1) % 3;
}

bool TextureBoneStorage::CanHold(int boneCapacity) const
{
    // Each bone is one row, so the texture height is the limit.
    return GetGraphicsCaps().maxTextureSize >= boneCapacity;
}

void TextureBoneStorage::Disown()
{
    // Zeroed and not deleted: a new context may give the same names to other textures, which the
    // destructor would then destroy.
    std::fill(std::begin(m_Textures), std::end(m_Textures), 0u);
    std::fill(std::begin(m_Rows), std::end(m_Rows), 0);
}

// ---- Skins

GPUSkinningInfoGLES30::GPUSkinningInfoGLES30()
{
    s_LiveSkins.insert(this);
}

GPUSkinningInfoGLES30::~GPUSkinningInfoGLES30()
{
    // A queued skin leaves the queue: the flush must never reach freed memory.
    if (m_Queued)
        s_SkinningQueue.erase(m_QueueKey);
    s_LiveSkins.erase(this);
    // ForgetGLObjects sets these names to 0, so a skin destroyed after a context loss makes no GL
    // call for them.
    if (m_SourceBuffer)
        glDeleteBuffers(1, &m_SourceBuffer);
    if (m_VertexArray)
        glDeleteVertexArrays(1, &m_VertexArray);
    if (m_TransformFeedback)
        glDeleteTransformFeedbacks(1, &m_TransformFeedback);
    if (m_Storage)
        ZARVO_DELETE(m_Storage, kMemGfxDevice);
}

int GPUSkinningInfoGLES30::RecordStride(int sourceStride, int bonesPerVertex)
{
    // The source stride is rounded down to whole words before the influences are added. A stride
    // of 40 with four bones gives 4 * (10 + 8) = 72 bytes.
    return 4 * (sourceStride / 4 + ExtraWords(bonesPerVertex));
}

// Returns true when the buffer is new or was reallocated, meaning its contents are undefined and
// the vertices must be sent again. It never shrinks the buffer.
bool GPUSkinningInfoGLES30::EnsureSourceBuffer()
{
    bool changed = false;
    if (!m_SourceBuffer)
    {
        glGenBuffers(1, &m_SourceBuffer);
        changed = true;
    }
    // Computed in 64 bits so that a large mesh cannot overflow before the range test below.
    const int64_t needed = int64_t(std::max(GetVertexCount(), 0)) * RecordStride(GetSourceStride(), GetBonesPerVertex());
    if (needed > 0x7FFFFFFF)
        return changed;
    if (m_SourceBufferSize < needed)
    {
        glBindBuffer(GL_UNIFORM_BUFFER, m_SourceBuffer);
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(needed), nullptr, GL_STATIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        m_SourceBufferSize = int(needed);
        changed = true;
    }
    return changed;
}

void GPUSkinningInfoGLES30::UpdateSourceData(const VertexBufferData* vertices, const void* influences, bool force)
{
    // An unchanged buffer still holds the earlier vertices, so only force makes the copy happen
    // again.
    if (!EnsureSourceBuffer() && !force)
        return;
    const int count = GetVertexCount();
    const int copied = GetSourceStride() & ~3;
    const int bones = GetBonesPerVertex() == 1 || GetBonesPerVertex() == 2 ? GetBonesPerVertex() : 4;
    const int stride = RecordStride(GetSourceStride(), bones);
    if (count <= 0 || copied <= 0)
        return;
    if (!vertices || !vertices->buffer || !influences || vertices->vertexCount < count)
        return GiveUp("the mesh's vertices or bone influences are missing");
    const StreamInfo& stream = vertices->streams[0];
    // The last vertex needs only its copied bytes, not a whole stride: 100 vertices with stride 48
    // and 40 copied bytes end at 99 * 48 + 40 = 4792 past the offset.
    const uint64_t end = uint64_t(stream.offset) + uint64_t(count - 1) * stream.stride + uint64_t(copied);
    if (stream.stride < copied || end > vertices->bufferSize)
        return GiveUp("its first vertex stream is smaller than the skin's source stride");
    // Kept after the upload as the processor-side copy from which the buffer is refilled after a
    // context loss.
    m_Records.resize(size_t(count) * size_t(stride));
    const uint8_t* in = vertices->buffer + stream.offset;
    const uint8_t* skin = static_cast<const uint8_t*>(influences);
    const size_t skinBytes = size_t(InfluenceBytes(bones));
    uint8_t* out = m_Records.data();
    for (int v = 0; v < count; ++v, in += stream.stride, skin += skinBytes, out += stride)
    {
        // A record is the vertex words followed directly by the influences; the offsets in
        // SetupVertexArray depend on this order.
        std::memcpy(out, in, size_t(copied));
        std::memcpy(out + copied, skin, skinBytes);
    }
    UploadRecords();
}

void GPUSkinningInfoGLES30::UploadRecords()
{
    if (m_Records.empty() || !m_SourceBuffer)
        return;
    // Never more than the size recorded for the buffer, so the sub-data upload stays within its
    // range.
    const GLsizeiptr bytes = GLsizeiptr(std::min(m_Records.size(), size_t(m_SourceBufferSize)));
    glBindBuffer(GL_UNIFORM_BUFFER, m_SourceBuffer);
    if (GetGLESCaps().useMapBufferForUploads)
        glBufferData(GL_UNIFORM_BUFFER, bytes, m_Records.data(), GL_STATIC_DRAW);
    else
        glBufferSubData(GL_UNIFORM_BUFFER, 0, bytes, m_Records.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

void GPUSkinningInfoGLES30::SetBoneMatrices(int count, const float* matrices)
{
    if (HasFailed())
        return;
    // Set by ForgetGLObjects when there are records to restore. The buffer has to exist again
    // before the vertex array below can refer to it.
    if (m_SourceLost)
    {
        m_SourceLost = false;
        EnsureSourceBuffer();
        UploadRecords();
    }
    const int capacity = RoundSkinningBoneCapacity(count);
    if (capacity != m_BoneCapacity)
    {
        // A storage that can hold the new capacity is kept with its kind; a new kind is chosen
        // only when there is no storage.
        if (m_Storage && !m_Storage->CanHold(capacity))
        {
            ZARVO_DELETE(m_Storage, kMemGfxDevice);
            m_Storage = nullptr;
        }
        // The program, and with it the attribute locations, depend on the capacity.
        if (m_VertexArray)
            glDeleteVertexArrays(1, &m_VertexArray);
        // Zero makes SetupVertexArray fetch the program for the new capacity; it returns at once
        // while an array exists.
        m_VertexArray = 0;
    }
    m_BoneCapacity = capacity;
    if (!m_Storage)
    {
        const GLESCapabilities& caps = GetGLESCaps();
        switch (ChooseBoneStorageKind(capacity, caps.maxVertexUniformComponents, caps.usesUniformBufferBones,
                                      caps.maxUniformBlockSize))
        {
        case kBoneStorageUniformArray:
            m_Storage = ZARVO_NEW(UniformArrayBoneStorage, kMemGfxDevice)();
            break;
        case kBoneStorageUniformBlock:
            m_Storage = ZARVO_NEW(UniformBufferBoneStorage, kMemGfxDevice)();
            break;
        default:
            m_Storage = ZARVO_NEW(TextureBoneStorage, kMemGfxDevice)();
            break;
        }
    }
    // The storage must exist by now, both for writing and because its kind selects the program in
    // SetupVertexArray.
    WriteBoneMatrices(*m_Storage, capacity, count, matrices);
    SetupVertexArray();
}

void WriteBoneMatrices(BoneStorageGLES30& storage, int boneCapacity, int count, const float* matrices)
{
    // Bone i: the first three rows of its column-major matrix.
    float* rows = storage.Map(boneCapacity * 12);
    // Null matrices or a negative count write nothing, and bones beyond the capacity are dropped.
    // Rows that are not written are not cleared either, so only bones below count have defined
    // values.
    const int written = matrices ? std::min(std::max(count, 0), boneCapacity) : 0;
    for (int bone = 0; bone < written; ++bone)
    {
        const float* m = matrices + size_t(bone) * 16;
        float* row = rows + size_t(bone) * 12;
        for (int r = 0; r < 3; ++r)
        {
            // Transposes while copying: row 0 is m[0], m[4], m[8], m[12], so the translation lands
            // in the fourth component of each row and the matrix's last row is left out.
            row[r * 4 + 0] = m[r];
            row[r * 4 + 1] = m[4 + r];
            row[r * 4 + 2] = m[8 + r];
            row[r * 4 + 3] = m[12 + r];
        }
    }
    storage.Commit();
}

void GPUSkinningInfoGLES30::SetupVertexArray()
{
    if (m_VertexArray || HasFailed() || !m_Storage)
        return;
    const uint32_t mask = GetChannelMask();
    if (!(mask & kSkinPositionBit) || (mask & ~(kSkinPositionBit | kSkinNormalBit | kSkinTangentBit)))
        return GiveUp("its vertices hold channels other than position, normal and tangent");
    const int bones = GetBonesPerVertex() == 1 || GetBonesPerVertex() == 2 ? GetBonesPerVertex() : 4;
    m_Program = GetTransformFeedbackProgram(mask, bones, m_BoneCapacity, m_Storage->GetKind());
    // Without a program its attribute locations mean nothing: no vertex array, no pass.
    if (!m_Program)
        return GiveUp("no skinning program could be made for it");
    // Locations in the order position, normal, tangent, bone indices, weights; a negative one is
    // skipped.
    const int* at = m_Program->attributes;
    const GLsizei stride = GLsizei(RecordStride(GetSourceStride(), bones));
    auto offset = [](int bytes) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(bytes)); };
    auto floats = [&](int location, int size, int bytes) {
        if (location < 0)
            return;
        glVertexAttribPointer(GLuint(location), size, GL_FLOAT, GL_FALSE, stride, offset(bytes));
        glEnableVertexAttribArray(GLuint(location));
    };
    glGenVertexArrays(1, &m_VertexArray);
    glBindVertexArray(m_VertexArray);
    // Must be bound before the pointer calls, since each of them stores the buffer bound at that
    // moment in the vertex array.
    glBindBuffer(GL_ARRAY_BUFFER, m_SourceBuffer);
    // Offsets within a record. With all three channels and four bones: position 0, normal 12,
    // tangent 24, weights 40, indices 56, stride 72.
    int next = 0;
    floats(at[0], 3, next);
    next += 12;
    if (mask & kSkinNormalBit)
    {
        floats(at[1], 3, next);
        next += 12;
    }
    if (mask & kSkinTangentBit)
    {
        floats(at[2], 4, next);
        next += 16;
    }
    int indexOffset = next;
    // A single bone has no weights, so its index follows the vertex data directly.
    if (bones > 1)
    {
        floats(at[4], bones, next);
        indexOffset = next + bones * 4;
    }
    if (at[3] >= 0)
    {
        // The integer variant hands the indices to the shader as integers; glVertexAttribPointer
        // would turn them into floats.
        glVertexAttribIPointer(GLuint(at[3]), bones, GL_INT, stride, offset(indexOffset));
        glEnableVertexAttribArray(GLuint(at[3]));
    }
    glBindVertexArray(0);
    // Draws of client-memory geometry need no buffer at the array binding.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Final for this skin: SetBoneMatrices and QueuePass check the failed mark and do no more GPU
// work. The message appears once per run, whichever skin fails first.
void GPUSkinningInfoGLES30::GiveUp(const char* why)
{
    static bool s_Logged = false;
    if (!s_Logged)
    {
        s_Logged = true;
        ErrorString(Format("GPU skinning: a skinned mesh cannot be skinned on the GPU (%s); it is skinned on the "
                           "processor",
                           why));
    }
    if (m_VertexArray)
        glDeleteVertexArrays(1, &m_VertexArray);
    m_VertexArray = 0;
    // RunPass checks the program, so a skin that is already queued when it gives up is passed over
    // by the flush.
    m_Program = nullptr;
    MarkFailed();
}

void GPUSkinningInfoGLES30::QueuePass(bool flush)
{
    const VBOGLES30* dest = static_cast<const VBOGLES30*>(GetDestVBO());
    // A skin already in the queue is not added again; its single pass uses whatever bones are
    // stored when the flush comes.
    if (!HasFailed() && m_Program && m_VertexArray && dest && !m_Queued)
    {
        // The feedback is packed: the stream it replaces must be laid out the same.
        if (dest->GetStreamStride(0) != SkinOutputStride(GetChannelMask()))
            GiveUp("its vertex buffer's first stream is not packed position, normal and tangent");
        else
        {
            if (!m_TransformFeedback)
                glGenTransformFeedbacks(1, &m_TransformFeedback);
            // The feedback object belongs to this skin alone, which keeps keys distinct between
            // skins sharing a program. Program 5 with feedback 9 gives 5 * 2^32 + 9.
            m_QueueKey = (uint64_t(m_Program->program) << 32) + m_TransformFeedback;
            m_Queued = s_SkinningQueue.emplace(m_QueueKey, this).second;
        }
    }
    if (flush)
        FlushSkinningPasses();
}

// Runs one skin's vertices through its program into the destination vertex buffer.
// FlushSkinningPasses calls it with rasterization switched off and unbinds the vertex array after
// the last pass.
void GPUSkinningInfoGLES30::RunPass()
{
    VBOGLES30* dest = static_cast<VBOGLES30*>(GetDestVBO());
    const unsigned target = dest ? dest->GetTransformFeedbackBuffer() : 0;
    if (!target || !m_Program)
        return;
    if (GetGLESCaps().isMaliEmulator)
        glFlush();
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, m_TransformFeedback);
    // The buffer binding is part of the bound transform feedback object, so the object has to be
    // bound first.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, target);
    // Comes before the storage's Bind, which may set uniforms of the current program, and before
    // the feedback begins, as the program may not change while it is active.
    UseGLESProgram(s_SkinningDeviceState ? *s_SkinningDeviceState : GetCurrentGLESState(), m_Program->program);
    m_Storage->Bind(m_Program->bonesLocation);
    glBindVertexArray(m_VertexArray);
    // With points each vertex gives exactly one output record, in source order.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, GetVertexCount());
    glEndTransformFeedback();
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
    m_Storage->AfterDraw();
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
}

// Drops the names without deleting them, since they belonged to the lost context. The caller must
// have emptied the queue, because m_Queued is reset here without touching it.
void GPUSkinningInfoGLES30::ForgetGLObjects()
{
    m_SourceBuffer = 0;
    m_SourceBufferSize = 0;
    m_VertexArray = 0;
    m_TransformFeedback = 0;
    m_Program = nullptr;
    m_Queued = false;
    // A new storage makes its GL objects anew on the next bones.
    if (m_Storage)
    {
        m_Storage->Disown();
        ZARVO_DELETE(m_Storage, kMemGfxDevice);
        m_Storage = nullptr;
    }
    // No longer matches a real capacity, so the next SetBoneMatrices goes through its rebuild
    // path.
    m_BoneCapacity = 0;
    m_SourceLost = !m_Records.empty();
}

void FlushSkinningPasses()
{
    if (s_SkinningQueue.empty())
        return;
    // Once, so a player's log tells where its skinned meshes were deformed.
    static bool s_Announced = false;
    if (!s_Announced)
    {
        s_Announced = true;
        PrintConsole("OpenGL ES 3.0: skinning meshes on the GPU through transform feedback\n");
    }
    // Only the captured vertex output is wanted; nothing of these draws reaches the framebuffer.
    glEnable(GL_RASTERIZER_DISCARD);
    for (auto& entry : s_SkinningQueue)
    {
        // Reset before the queue is cleared, so that the skin can be queued again and its
        // destructor does not look for an entry that is gone.
        entry.second->m_Queued = false;
        entry.second->RunPass();
    }
    s_SkinningQueue.clear();
    glDisable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
    glBindVertexArray(0);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
}

size_t GetQueuedSkinningPassCount()
{
    return s_SkinningQueue.size();
}

void ForgetGPUSkinsAfterContextLoss()
{
    // Cleared first: the queued passes refer to programs and feedback objects of the lost context.
    s_SkinningQueue.clear();
    for (GPUSkinningInfoGLES30* skin : s_LiveSkins)
        skin->ForgetGLObjects();
}

void SetGPUSkinningDeviceState(GLESDeviceState* state)
{
    // Only the pointer is kept, so the state must outlive its use here or be replaced with null.
    s_SkinningDeviceState = state;
}
