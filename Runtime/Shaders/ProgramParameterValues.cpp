// The value buffer of one draw, filled from a property sheet for a program's
// parameter layout.

#include "Runtime/Shaders/ProgramParameterValues.h"

#include "Runtime/GraphicsDevice/GfxPatchTables.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/TexEnvBinding.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr int kMatrixFloats = 16;

// Returns where the next value goes. The step is the slot size of the layout, not the amount of
// data found, so offsets do not depend on the sheet.
uint8_t* WriteValue(const PropertySheet* sheet, const ProgramParameterLayout::ValueParameter& param, uint8_t* out)
{
    if (param.rowCount == 1)
    {
        // A single float fills the first component and the other three stay zero, so the whole
        // slot is defined.
        float vector[4] = {};
        if (param.colCount == 1)
            vector[0] = LookupFloat(sheet, param.name);
        else
            std::memcpy(vector, LookupVector(sheet, param.name).GetPtr(), sizeof(vector));
        std::memcpy(out, vector, sizeof(vector));
        return out + ProgramParameterLayout::kVectorValueSize;
    }
    // A counted value: the float count, then the floats. The layout keeps room
    // for one matrix, so a longer array is cut to it.
    const int asked = std::max(param.rowCount * param.colCount * std::max(param.arraySize, 1), kMatrixFloats);
    int count = 0;
    // With 4 rows, 4 columns and an array of 3, asked is 48; a sheet holding 20 floats then
    // answers with 20, and the clamp below cuts them to 16. A smaller parameter asks for 16, which
    // a sheet must hold in full to answer.
    const float* values = LookupValueArray(sheet, param.name, asked, &count);
    count = std::clamp(count, 0, kMatrixFloats);
    // The full 16 floats are copied out even for a lower count, with zeros in the rest.
    float floats[kMatrixFloats] = {};
    if (values && count > 0)
        std::memcpy(floats, values, sizeof(float) * static_cast<size_t>(count));
    const int32_t word = count;
    std::memcpy(out, &word, sizeof(word));
    std::memcpy(out + sizeof(word), floats, sizeof(floats));
    return out + ProgramParameterLayout::kMatrixValueSize;
}
} // namespace

// The order of the four groups is shared with ListProgramLookedValues, which counts offsets by the
// same walk. A change to order or slot size here must be made there too.
uint8_t* PrepareProgramValues(ProgramParameterLayout& layout, const PropertySheet* sheet, uint8_t* output)
{
    using Layout = ProgramParameterLayout;
    layout.MakeReady();
    uint8_t* out = output;
    for (const Layout::ValueParameter& param : layout.GetValueParams())
        out = WriteValue(sheet, param, out);
    for (const Layout::ConstantBuffer& buffer : layout.GetConstantBuffers())
        for (const Layout::ValueParameter& param : buffer.values)
            out = WriteValue(sheet, param, out);
    for (const Layout::TextureParameter& param : layout.GetTextureParams())
    {
        // Constructed anew for each texture, so nothing carries over from the previous one.
        TexEnvData data;
        if (TexEnv* binding = LookupTexEnv(sheet, param.name, param.dimension))
            PrepareTexEnvData(*binding, param.name.index, -1, sheet, &data);
        std::memcpy(out, &data, sizeof(data));
        out += Layout::kTextureValueSize;
    }
    for (const Layout::BufferParameter& param : layout.GetBufferParams())
    {
        // A buffer found in neither sheet is written as 0, and its slot is still taken.
        const int32_t buffer = LookupBuffer(sheet, param.name);
        std::memcpy(out, &buffer, sizeof(buffer));
        out += Layout::kBufferValueSize;
    }
    return out;
}

// Repeats the walk of PrepareProgramValues without writing values: each lookup is made for the
// source it reports, and offset follows the position in the buffer.
void ListProgramLookedValues(ProgramParameterLayout& layout, const PropertySheet* sheet,
                             std::vector<ProgramLookedValue>& out)
{
    using Layout = ProgramParameterLayout;
    layout.MakeReady();
    uint32_t offset = 0;
    // Valued at: the value's own offset, or (a counted value) its first float's.
    auto add = [&](FastPropertyName name, PropertySource source, GfxPatchKind kind, uint32_t size,
                   uint32_t valueAt = 0) {
        // Defaults are listed along with globals and built-ins, because a global set later would
        // replace a default.
        if (source != kPropertySourceSheet)
        {
            ProgramLookedValue looked;
            looked.nameID = name.index;
            looked.kind = kind;
            looked.offset = offset + valueAt;
            out.push_back(looked);
        }
        // Advances for sheet values too; skipping them would shift the offsets of all that follow.
        offset += size;
    };
    // Chooses between matrix, float and vector by the same tests as WriteValue, so the kind
    // matches what lies in the buffer.
    auto value = [&](const Layout::ValueParameter& param) {
        PropertySource source = kPropertySourceDefault;
        if (param.rowCount != 1)
        {
            // A replay sends the 16 floats after the count word, which stays as recorded.
            int count = 0;
            LookupValueArray(sheet, param.name, kMatrixFloats, &count, &source);
            // The matrix is listed four bytes into its slot: one starting at offset 32 is listed
            // at 36, while the next value starts at 32 plus the full slot size.
            return add(param.name, source, kGfxPatchMatrix, Layout::kMatrixValueSize, sizeof(int32_t));
        }
        if (param.colCount == 1)
        {
            LookupFloat(sheet, param.name, &source);
            return add(param.name, source, kGfxPatchFloat, Layout::kVectorValueSize);
        }
        LookupVector(sheet, param.name, &source);
        add(param.name, source, kGfxPatchVector, Layout::kVectorValueSize);
    };
    for (const Layout::ValueParameter& param : layout.GetValueParams())
        value(param);
    for (const Layout::ConstantBuffer& buffer : layout.GetConstantBuffers())
        for (const Layout::ValueParameter& param : buffer.values)
            value(param);
    for (const Layout::TextureParameter& param : layout.GetTextureParams())
    {
        ProgramLookedValue looked;
        // Textures bypass add because their record carries its own flags, which decide whether it
        // is listed, and its own copy of the offset.
        PrepareTexEnvValue(sheet, param.name.index, param.dimension, -1, nullptr, looked.texEnv);
        if (looked.texEnv.flags != kGfxTexEnvFixed)
        {
            looked.nameID = param.name.index;
            looked.kind = kGfxPatchTexEnv;
            looked.offset = offset;
            looked.texEnv.offset = offset;
            out.push_back(looked);
        }
        offset += Layout::kTextureValueSize;
    }
    for (const Layout::BufferParameter& param : layout.GetBufferParams())
    {
        PropertySource source = kPropertySourceDefault;
        LookupBuffer(sheet, param.name, &source);
        // The buffer's ID was written as a 32-bit word, hence the integer kind.
        add(param.name, source, kGfxPatchInteger, Layout::kBufferValueSize);
    }
}
