// The value buffer of a draw: what each kind of parameter writes, in layout
// order, and what a missing value becomes.

#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/Shaders/ProgramParameterValues.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Tests/Shaders/ShaderRuntimeFixture.h"

#include <cstring>
#include <vector>

namespace
{
// Fills a value buffer from a parameter layout and a property sheet, then walks it by byte offset.
// The layout fixes order and slot sizes, the sheet supplies values by name, and the reads step
// through own values, constant buffer values, textures and buffers in turn. A change to a slot
// size shifts the offsets after it.
class ProgramParameterValuesTest : public ShaderRuntimeTest
{
};

// Copies bytes out because a slot's offset need not suit the alignment of T. T must be trivially
// copyable, and the caller keeps offset plus size inside the buffer.
template <typename T>
T At(const std::vector<uint8_t>& buffer, size_t offset)
{
    T value;
    std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}
} // namespace

TEST_F(ProgramParameterValuesTest, EachParameterTakesItsSlotInLayoutOrder)
{
    ProgramParameterLayout layout;
    // The returned index puts a parameter into this buffer; -1 puts it into the layout's own list,
    // which is written first.
    const int cb = layout.AddConstantBuffer(0);
    layout.AddVectorParam(0, 0, 1, "_PVFloat", -1, nullptr);
    layout.AddVectorParam(1, 0, 4, "_PVVector", cb, nullptr);
    layout.AddMatrixParam(2, 0, "_PVMatrix", 4, 4, -1, nullptr);
    layout.AddMatrixParam(6, 0, "_PVMissingMatrix", 4, 4, -1, nullptr);
    layout.AddTextureParam(0, 0, "_PVTex", kTexDim2D, nullptr);
    layout.AddBufferParam(0, "_PVBuffer", nullptr);

    PropertySheet* sheet = PropertySheet::Create();
    sheet->SetFloat(FastPropertyName("_PVFloat"), 2.5f);
    sheet->SetVector(FastPropertyName("_PVVector"), Vector4f(1, 2, 3, 4));
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i) * 0.5f;
    sheet->SetValueArray(FastPropertyName("_PVMatrix"), 16, matrix);
    sheet->SetTextureByID(FastPropertyName("_PVTex"), 42, 8, 8, 0.125f, 0.125f, 1.0f, 1.0f);
    sheet->SetComputeBuffer(FastPropertyName("_PVBuffer"), 9);

    // Eight guard bytes follow the real size, filled with a pattern that reveals a write past the
    // end.
    std::vector<uint8_t> buffer(layout.GetValuesSize() + 8, 0xEE);
    const uint8_t* end = PrepareProgramValues(layout, sheet, buffer.data());
    ASSERT_EQ(end - buffer.data(), layout.GetValuesSize());
    EXPECT_EQ(buffer[layout.GetValuesSize()], 0xEE);  // nothing past the end

    size_t offset = 0;
    // Own list, sorted by name: _PVFloat, _PVMatrix, _PVMissingMatrix (interned in that order).
    EXPECT_EQ(At<float>(buffer, offset), 2.5f);
    // A single float still takes a 16-byte slot, with zero after it.
    EXPECT_EQ(At<float>(buffer, offset + 4), 0.0f);
    offset += 16;
    // A matrix slot starts with its element count, so the last element lies at 4 + 15 * 4 and
    // holds 15 * 0.5 = 7.5.
    EXPECT_EQ(At<int32_t>(buffer, offset), 16);
    EXPECT_EQ(At<float>(buffer, offset + 4 + 15 * 4), 7.5f);
    offset += 68;
    EXPECT_EQ(At<int32_t>(buffer, offset), 16);  // a missing matrix is the identity
    EXPECT_EQ(At<float>(buffer, offset + 4), 1.0f);
    EXPECT_EQ(At<float>(buffer, offset + 8), 0.0f);
    offset += 68;
    EXPECT_EQ(At<float>(buffer, offset + 8), 3.0f);  // the constant buffer's vector
    offset += 16;
    const TexEnvData texture = At<TexEnvData>(buffer, offset);
    EXPECT_EQ(texture.textureID, 42);
    EXPECT_EQ(texture.textureName, FastPropertyName("_PVTex").index);
    EXPECT_EQ(texture.GetDimension(), kTexDim2D);
    offset += 80;
    // The buffer handle starts at 16 + 68 + 68 + 16 + 80 = 248.
    EXPECT_EQ(At<int32_t>(buffer, offset), 9);
    sheet->Release();
}
