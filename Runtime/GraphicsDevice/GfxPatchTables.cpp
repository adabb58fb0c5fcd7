/*
 * Remembers where looked-up values sit in recorded bytes and refreshes them at replay. The Add
 * methods sort values into five lists, resolving built-in names to pointers at once and leaving
 * the others to GfxPropertyServices. At replay the values go either straight into the bytes with
 * ApplyPatchValues, or through the stream with WritePatchValues on one side and ReadPatchValues on
 * the other. The stream holds bare values, so both sides must walk equal tables in the same list
 * order and test the same flags.
 */
#include "Runtime/GraphicsDevice/GfxPatchTables.h"

#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstddef>
#include <cstring>

namespace
{
constexpr uint32_t kBindingBytes = 16;  // TexEnvData up to its matrix
constexpr uint32_t kMatrixBytes = 64;
constexpr uint32_t kIdentityBit = 0x100u;
// The first 16 bytes of a TexEnvData are copied as one block and the matrix is addressed right
// behind them, so a changed layout has to fail the build here.
static_assert(offsetof(TexEnvData, matrix) == kBindingBytes);

// Built-in names read the device's own tables the way the property lookups do:
// a float or vector name by its slot among the vectors, a counted one among
// the matrices.
const float* BuiltinVector(int nameID, const BuiltinShaderParamValues& builtins)
{
    FastPropertyName name;
    name.index = nameID;
    // The low 30 bits of the name are the slot. A name that is not built-in, or whose slot lies
    // past the table, gives null, and a null source makes the entry a lookup by name at replay.
    const int slot = nameID & 0x3FFFFFFF;
    if (!name.IsBuiltin() || slot >= kShaderVecBuiltinCount)
        return nullptr;
    return builtins.GetVectorParam(BuiltinShaderVectorParam(slot)).GetPtr();
}

const float* BuiltinMatrix(int nameID, const BuiltinShaderParamValues& builtins)
{
    FastPropertyName name;
    name.index = nameID;
    const int slot = nameID & 0x3FFFFFFF;
    if (!name.IsBuiltin() || slot >= kShaderMatBuiltinCount)
        return nullptr;
    return builtins.GetMatrixParam(BuiltinShaderMatrixParam(slot)).GetPtr();
}

float CurrentFloat(const GfxPatchEntry& entry)
{
    // The source is read at each call, so a replay gets the value the device's table holds now,
    // not the one it held at recording. For a float it points at the first component of a built-in
    // vector.
    return entry.source ? *entry.source : GfxPropertyServices::Get().CurrentFloat(entry.nameID);
}

void CurrentVector(const GfxPatchEntry& entry, float out[4])
{
    if (entry.source)
        std::memcpy(out, entry.source, 4 * sizeof(float));
    else
        GfxPropertyServices::Get().CurrentVector(entry.nameID, out);
}

void CurrentMatrix(const GfxPatchEntry& entry, float out[16])
{
    if (entry.source)
        std::memcpy(out, entry.source, 16 * sizeof(float));
    else
        GfxPropertyServices::Get().CurrentMatrix(entry.nameID, out);
}

// The binding's record, whose matrix is the one a replay sends when the
// patch looks the matrix up.
void CurrentTexEnv(const GfxTexEnvPatch& patch, TexEnvData& out)
{
    if (patch.flags & kGfxTexEnvBindingLooked)
    {
        GfxPropertyServices::Get().CurrentTexEnv(patch, &out);
        return;
    }
    // A fixed binding: only its matrix property is looked up, scaled as the
    // binding scaled it when it was recorded.
    out = TexEnvData();
    // Only the matrix of out means anything on this path. The callers use the first 16 bytes only
    // under kGfxTexEnvBindingLooked, so the default ones set above never reach the recording.
    GfxPropertyServices::Get().CurrentMatrix(patch.matrixName, out.matrix);
    if (patch.uvScale[0] != 1.0f || patch.uvScale[1] != 1.0f)
        for (int i = 0; i < 16; i += 4)
        {
            // Elements 0, 4, 8 and 12 take the first scale, and 1, 5, 9 and 13 the second. With
            // uvScale {0.5, 1} only the first four are halved; the last two of each group of four
            // stay as looked up.
            out.matrix[i] *= patch.uvScale[0];
            out.matrix[i + 1] *= patch.uvScale[1];
        }
}

bool Fits(uint32_t offset, uint32_t valueSize, uint32_t size)
{
    // Written as a subtraction because offset + valueSize could wrap: 0xFFFFFFF8 + 16 is 8 in 32
    // bits and would pass for a small offset. The first test keeps the subtraction itself from
    // wrapping.
    return offset <= size && size - offset >= valueSize;
}

// The binding part over the recorded one, whose identity bit stays: the
// matrix it speaks of may be the recorded one.
void PutBinding(uint8_t* destination, const void* binding)
{
    // The recorded packed word, bytes 12 to 15, has to be saved before the copy overwrites it. A
    // recorded 0x105 and a current 0x003 give 0x103: the current bits, with bit 0x100 from the
    // recording.
    uint32_t recordedPacked;
    std::memcpy(&recordedPacked, destination + 12, sizeof(recordedPacked));
    std::memcpy(destination, binding, kBindingBytes);
    uint32_t packed;
    std::memcpy(&packed, destination + 12, sizeof(packed));
    packed = (packed & ~kIdentityBit) | (recordedPacked & kIdentityBit);
    std::memcpy(destination + 12, &packed, sizeof(packed));
}
} // namespace

void GfxPatchTables::AddPatchableFloat(const GfxRecordedFloat& value, uint32_t offset,
                                       const BuiltinShaderParamValues& builtins)
{
    if (value.nameID != -1)
        m_Floats.push_back({value.nameID, BuiltinVector(value.nameID, builtins), offset});
}

void GfxPatchTables::AddPatchableVector(const GfxRecordedVector& value, uint32_t offset,
                                        const BuiltinShaderParamValues& builtins)
{
    // A name for the whole vector wins over component names and makes one 16-byte entry. Without
    // it, up to four separate float entries are made instead, and these travel in the float list.
    if (value.wholeName != -1)
    {
        m_Vectors.push_back({value.wholeName, BuiltinVector(value.wholeName, builtins), offset});
        return;
    }
    for (uint32_t i = 0; i < 4; ++i)
    {
        GfxRecordedFloat component;
        component.value = value.value[i];
        // Components without a name are dropped by AddPatchableFloat and keep their recorded
        // value. For a vector at offset 40, a named third component is patched at 48.
        component.nameID = value.componentNames[i];
        AddPatchableFloat(component, offset + i * 4, builtins);
    }
}

void GfxPatchTables::AddPatchableMatrix(int nameID, uint32_t offset, const BuiltinShaderParamValues& builtins)
{
    if (nameID != -1)
        m_Matrices.push_back({nameID, BuiltinMatrix(nameID, builtins), offset});
}

void GfxPatchTables::AddPatchableInteger(int nameID, uint32_t offset)
{
    // There are no built-in integers.
    if (nameID != -1)
        m_Integers.push_back({nameID, nullptr, offset});
}

void GfxPatchTables::AddPatchableTexEnv(const GfxTexEnvPatch& patch)
{
    if (patch.flags & (kGfxTexEnvBindingLooked | kGfxTexEnvMatrixLooked))
        m_TexEnvs.push_back(patch);
}

void GfxPatchTables::Clear()
{
    m_Floats.clear();
    m_Vectors.clear();
    m_Matrices.clear();
    m_TexEnvs.clear();
    m_Integers.clear();
}

bool GfxPatchTables::IsEmpty() const
{
    return m_Floats.empty() && m_Vectors.empty() && m_Matrices.empty() && m_TexEnvs.empty() && m_Integers.empty();
}

void GfxPatchTables::WritePatchValues(GfxCommandWriter& writer) const
{
    for (const GfxPatchEntry& entry : m_Floats)
    {
        const float value = CurrentFloat(entry);
        writer.WriteBlock(&value, sizeof(value));
    }
    for (const GfxPatchEntry& entry : m_Vectors)
    {
        float value[4];
        CurrentVector(entry, value);
        writer.WriteBlock(value, sizeof(value));
    }
    for (const GfxPatchEntry& entry : m_Matrices)
    {
        float value[16];
        CurrentMatrix(entry, value);
        writer.WriteBlock(value, sizeof(value));
    }
    for (const GfxTexEnvPatch& patch : m_TexEnvs)
    {
        TexEnvData value;
        CurrentTexEnv(patch, value);
        // One lookup serves both parts, which go out as separate blocks, binding first: 16, 64 or
        // 80 bytes in all. ReadPatchValues must test the flags in this same order, or each later
        // value would be read from the wrong place.
        if (patch.flags & kGfxTexEnvBindingLooked)
            writer.WriteBlock(&value, kBindingBytes);
        if (patch.flags & kGfxTexEnvMatrixLooked)
            writer.WriteBlock(value.matrix, kMatrixBytes);
    }
    for (const GfxPatchEntry& entry : m_Integers)
    {
        // Integer entries have no source pointer, so they go by name without the check the other
        // kinds make.
        const int32_t value = GfxPropertyServices::Get().CurrentInteger(entry.nameID);
        writer.WriteBlock(&value, sizeof(value));
    }
}

bool GfxPatchTables::ReadPatchValues(GfxCommandReader& reader, uint8_t* data, uint32_t size) const
{
    auto copy = [&](uint32_t offset, uint32_t valueSize) {
        // The block is taken from the stream before its place is checked. A false return leaves
        // the values copied so far in data, so the recording is then a mix of old and new.
        const void* value = reader.ReadBlock(valueSize);
        if (!value || !Fits(offset, valueSize, size))
            return false;
        std::memcpy(data + offset, value, valueSize);
        return true;
    };
    for (const GfxPatchEntry& entry : m_Floats)
        if (!copy(entry.offset, 4))
            return false;
    for (const GfxPatchEntry& entry : m_Vectors)
        if (!copy(entry.offset, 16))
            return false;
    for (const GfxPatchEntry& entry : m_Matrices)
        if (!copy(entry.offset, kMatrixBytes))
            return false;
    for (const GfxTexEnvPatch& patch : m_TexEnvs)
    {
        if (patch.flags & kGfxTexEnvBindingLooked)
        {
            // The binding does not go through copy, which would overwrite the recorded identity
            // bit; PutBinding keeps it.
            const void* value = reader.ReadBlock(kBindingBytes);
            if (!value || !Fits(patch.offset, kBindingBytes, size))
                return false;
            PutBinding(data + patch.offset, value);
        }
        if ((patch.flags & kGfxTexEnvMatrixLooked) && !copy(patch.offset + kBindingBytes, kMatrixBytes))
            return false;
    }
    for (const GfxPatchEntry& entry : m_Integers)
        if (!copy(entry.offset, 4))
            return false;
    return true;
}

void GfxPatchTables::ApplyPatchValues(uint8_t* data, uint32_t begin, uint32_t size) const
{
    // Where a value of valueSize at offset lands in data; null outside it.
    auto at = [&](uint32_t offset, uint32_t valueSize) -> uint8_t* {
        // An entry before begin is rejected first, since offset - begin would wrap to a huge
        // value.
        if (offset < begin || !Fits(offset - begin, valueSize, size))
            return nullptr;
        return data + (offset - begin);
    };
    for (const GfxPatchEntry& entry : m_Floats)
        if (uint8_t* destination = at(entry.offset, 4))
        {
            const float value = CurrentFloat(entry);
            std::memcpy(destination, &value, sizeof(value));
        }
    for (const GfxPatchEntry& entry : m_Vectors)
        if (uint8_t* destination = at(entry.offset, 16))
        {
            float value[4];
            CurrentVector(entry, value);
            std::memcpy(destination, value, sizeof(value));
        }
    for (const GfxPatchEntry& entry : m_Matrices)
        if (uint8_t* destination = at(entry.offset, kMatrixBytes))
        {
            float value[16];
            CurrentMatrix(entry, value);
            std::memcpy(destination, value, sizeof(value));
        }
    for (const GfxTexEnvPatch& patch : m_TexEnvs)
    {
        // The two parts are placed separately, so a range may take one without the other. For a
        // patch at 100 with both flags, begin 116 and size 64 leave the binding out and put the
        // matrix at data + 0.
        uint8_t* binding = (patch.flags & kGfxTexEnvBindingLooked) ? at(patch.offset, kBindingBytes)
                                                                    : nullptr;
        uint8_t* matrix =
            (patch.flags & kGfxTexEnvMatrixLooked) ? at(patch.offset + kBindingBytes, kMatrixBytes) : nullptr;
        if (!binding && !matrix)
            continue;
        // The lookup is made only once a part is known to land in the range, and CurrentTexEnv
        // fills both parts in one call.
        TexEnvData value;
        CurrentTexEnv(patch, value);
        if (binding)
            PutBinding(binding, &value);
        if (matrix)
            std::memcpy(matrix, value.matrix, kMatrixBytes);
    }
    for (const GfxPatchEntry& entry : m_Integers)
        if (uint8_t* destination = at(entry.offset, 4))
        {
            const int32_t value = GfxPropertyServices::Get().CurrentInteger(entry.nameID);
            std::memcpy(destination, &value, sizeof(value));
        }
}

GfxPropertyServices::~GfxPropertyServices() = default;

void GfxPropertyServices::CurrentTexEnv(const GfxTexEnvPatch& patch, TexEnvData* out)
{
    ReportMissing("CurrentTexEnv");
    *out = TexEnvData();
    out->textureName = patch.textureName;
    // The fallback binding carries the identity matrix, so texture coordinates pass through it
    // unchanged.
    std::memcpy(out->matrix, Matrix4x4f().GetPtr(), sizeof(out->matrix));
}

float GfxPropertyServices::CurrentFloat(int)
{
    ReportMissing("CurrentFloat");
    return 0.0f;
}

void GfxPropertyServices::CurrentVector(int, float out[4])
{
    ReportMissing("CurrentVector");
    for (int i = 0; i < 4; ++i)
        out[i] = 0.0f;
}

void GfxPropertyServices::CurrentMatrix(int, float out[16])
{
    ReportMissing("CurrentMatrix");
    std::memcpy(out, Matrix4x4f().GetPtr(), 16 * sizeof(float));
}

int32_t GfxPropertyServices::CurrentInteger(int)
{
    ReportMissing("CurrentInteger");
    return 0;
}
