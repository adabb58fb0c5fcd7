/*
 * Brings the looked-up values of a recording up to date at replay, either in place or through a
 * command stream. Both paths fetch each value with CurrentValue and size it with ValueSize. The
 * stream carries the bare values without names, sizes or offsets, so the writing and the reading
 * side must walk equal entries in the same order.
 */
#include "Runtime/GraphicsDevice/GfxPatchInfo.h"

#include "Runtime/GraphicsDevice/GfxCommandStream.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstring>

namespace
{
// Room for the largest value, a texture binding.
union PatchValue
{
    float floats[4];
    TexEnvData binding;
    PatchValue() : floats{} {}
};

void CurrentValue(const GfxPatchInfo::Entry& entry, PatchValue& out)
{
    GfxPropertyServices& properties = GfxPropertyServices::Get();
    if (entry.kind == kGfxPatchTexEnv)
        properties.CurrentTexEnv(entry.nameID, &out.binding);
    else if (entry.kind == kGfxPatchVector)
        properties.CurrentVector(entry.nameID, out.floats);
    else
        out.floats[0] = properties.CurrentFloat(entry.nameID);
}
} // namespace

void GfxPatchInfo::WriteValues(GfxCommandWriter& writer) const
{
    for (const Entry& entry : m_Entries)
    {
        PatchValue value;
        CurrentValue(entry, value);
        writer.WriteBlock(&value, ValueSize(entry.kind));
    }
}

bool GfxPatchInfo::ReadValues(GfxCommandReader& reader, uint8_t* data, uint32_t size) const
{
    for (const Entry& entry : m_Entries)
    {
        const uint32_t valueSize = ValueSize(entry.kind);
        // The block is taken from the stream before the entry is checked. On false, the entries
        // before this one have already been patched, so data is left partly updated.
        const void* value = reader.ReadBlock(valueSize);
        if (!value || entry.offset > size || size - entry.offset < valueSize)
            return false;
        std::memcpy(data + entry.offset, value, valueSize);
    }
    return true;
}

void GfxPatchInfo::ApplyValues(uint8_t* data, uint32_t begin, uint32_t size) const
{
    for (const Entry& entry : m_Entries)
    {
        const uint32_t valueSize = ValueSize(entry.kind);
        // An entry only partly inside the range is skipped whole. With begin 100 and size 32, a
        // vector at 116 lands at data + 16 and just fits; one at 120 has 12 bytes left and is
        // passed over.
        if (entry.offset < begin || entry.offset - begin > size || size - (entry.offset - begin) < valueSize)
            continue;
        PatchValue value;
        CurrentValue(entry, value);
        std::memcpy(data + (entry.offset - begin), &value, valueSize);
    }
}

GfxPropertyServices::~GfxPropertyServices() = default;

void GfxPropertyServices::CurrentTexEnv(int textureName, TexEnvData* out)
{
    ReportMissing("CurrentTexEnv");
    *out = TexEnvData();
    out->textureName = textureName;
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
