/*
 * Turns packed combiner words, one for colour and one for alpha per stage, into pixel-stage work
 * for a Direct3D 9 device. A list is first offered a ps_1_1 shader, assembled from text and cached
 * along with failures; without one, its words become texture-stage states, and a word with no
 * equivalent makes the whole list fail. Both routes read one layout: scale in bits 24 to 31, first
 * operand in 16 to 23, operation in 8 to 15, second operand in 0 to 7. The operation table is
 * built once from the device caps, so those have to be filled first.
 */
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Combiners.h"

#include "Platform/Direct3D9/D3DX9Shader.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <algorithm>

namespace
{
// A cached shader with the key it was made from: stage count, both flags and the first count words
// of each array. A null shader marks a list that failed.
struct CombinerShaderEntry
{
    int count;
    bool vertexColor;
    uint32_t colors[4];
    uint32_t alphas[4];
    bool addSpecular;
    IDirect3DPixelShader9* shader;
};

// The device's thread only, as every combiner call.
std::vector<CombinerShaderEntry> s_CombinerShaders;
unsigned s_CombinerCounter = 1;
DWORD s_OperationTable[7][3];
bool s_OperationTableReady = false;

// Keeps an operation where the device has its cap bit and puts D3DTOP_DISABLE elsewhere. It runs
// once, so caps filled after the first call do not reach the table. Replace at double scale is an
// ADD, which relies on the caller passing the same operand twice.
void PrepareOperationTable()
{
    if (s_OperationTableReady)
        return;
    s_OperationTableReady = true;
    struct { DWORD op, cap; } table[7][3] = {
        {{D3DTOP_SELECTARG1, D3DTEXOPCAPS_SELECTARG1}, {D3DTOP_ADD, D3DTEXOPCAPS_ADD}, {D3DTOP_DISABLE, 0}},
        {{D3DTOP_MODULATE, D3DTEXOPCAPS_MODULATE}, {D3DTOP_MODULATE2X, D3DTEXOPCAPS_MODULATE2X},
         {D3DTOP_MODULATE4X, D3DTEXOPCAPS_MODULATE4X}},
        {{D3DTOP_ADD, D3DTEXOPCAPS_ADD}, {D3DTOP_DISABLE, 0}, {D3DTOP_DISABLE, 0}},
        {{D3DTOP_ADDSIGNED, D3DTEXOPCAPS_ADDSIGNED}, {D3DTOP_ADDSIGNED2X, D3DTEXOPCAPS_ADDSIGNED2X}, {D3DTOP_DISABLE, 0}},
        {{D3DTOP_SUBTRACT, D3DTEXOPCAPS_SUBTRACT}, {D3DTOP_DISABLE, 0}, {D3DTOP_DISABLE, 0}},
        {{D3DTOP_LERP, D3DTEXOPCAPS_LERP}, {D3DTOP_DISABLE, 0}, {D3DTOP_DISABLE, 0}},
        {{D3DTOP_DOTPRODUCT3, D3DTEXOPCAPS_DOTPRODUCT3}, {D3DTOP_DISABLE, 0}, {D3DTOP_DISABLE, 0}},
    };
    const DWORD caps = GetD3D9Caps().d3dCaps.TextureOpCaps;
    for (int op = 0; op < 7; ++op)
        for (int scale = 0; scale < 3; ++scale)
            s_OperationTable[op][scale] =
                table[op][scale].cap == 0 || (caps & table[op][scale].cap) ? table[op][scale].op : D3DTOP_DISABLE;
}

// Rounds the scale byte down to 1x, 2x or 4x: 0 and 1 give index 0, 2 and 3 give 1, and 4 or more
// gives 2.
int ScaleIndex(uint32_t word)
{
    const uint32_t scale = word >> 24;
    return scale >= 4 ? 2 : scale >= 2 ? 1 : 0;
}

// Operand bits 0 and 1 pick the source, bit 2 reads its alpha and bit 3 inverts it. In a colour
// word, 13 (8 + 4 + 1) is the texture with alpha replicate and complement. Alpha words read alpha
// anyway, so bit 2 adds nothing there.
DWORD StageArgument(uint32_t operand, bool isAlpha, bool primaryIsVertexColor)
{
    static const DWORD sources[4] = {D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_DIFFUSE};
    DWORD argument = sources[operand & 3];
    if ((operand & 3) == 3 && !primaryIsVertexColor)
        argument = D3DTA_TFACTOR;
    if ((operand & 4) && !isAlpha)
        argument |= D3DTA_ALPHAREPLICATE;
    if (operand & 8)
        argument |= D3DTA_COMPLEMENT;
    return argument;
}

// Stage 0 has no earlier result in r0, so source 0 falls through to the primary colour. Source 2
// is the stage's own constant, c0 to c3 in a shader, which leaves c4 for a primary colour that is
// not per vertex.
std::string RegisterName(uint32_t source, int stage, bool primaryIsVertexColor)
{
    switch (source & 3)
    {
        case 0:
            if (stage > 0)
                return "r0";
            [[fallthrough]];
        case 3: return primaryIsVertexColor ? "v0" : "c4";
        // Appended rather than added to a literal: gcc 12 warns falsely on the latter.
        case 1: return std::string(1, 't').append(std::to_string(stage));
        default: return std::string(1, 'c').append(std::to_string(stage));
    }
}

// Constants take no modifiers in ps_1_1: one of them goes through r1 first.
void MoveConstantToR1(std::string& operand, bool isAlpha, bool alphaSuffix, std::string& preparation,
                      size_t prefixLength)
{
    // prefixLength counts the characters before the register number: 3 for "1-c", 1 for "c". In a
    // colour instruction "1-c2" puts "mov_sat r1.rgb, c2" into the preparation and leaves "1-r1"
    // as the operand.
    preparation += (isAlpha ? "+mov_sat r1.a, c" : "mov_sat r1.rgb, c") + operand.substr(prefixLength) + "\n";
    operand = (prefixLength == 3 ? "1-r1" : "r1") + std::string(alphaSuffix ? ".a" : "");
}

struct EmitResult
{
    // Set when this instruction reads r0 as a biased operand or a blend factor, so the previous
    // stage has to clamp what it writes.
    bool saturatePrevious = false;
    bool skipAlpha = false;
};

// Appends one instruction to main, and any moves of constants to preparation, which the caller has
// to place ahead of it. Operations below 0x80 take two operands; with bit 7 set, the operation
// byte also packs a third.
EmitResult EmitCombinerInstruction(uint32_t word, int stage, bool primaryIsVertexColor, bool isAlpha,
                                   std::string& main, std::string& preparation)
{
    EmitResult result;
    const uint32_t src0 = (word >> 16) & 0xFF;
    const uint32_t src1 = word & 0xFF;
    const uint32_t operation = (word >> 8) & 0xFF;
    const int scale = ScaleIndex(word);
    const auto operandText = [&](uint32_t operand, bool withSuffix) {
        std::string text = ((operand & 8) ? "1-" : "") + RegisterName(operand, stage, primaryIsVertexColor);
        if (withSuffix && (operand & 4) && !isAlpha)
            text += ".a";
        return text;
    };
    std::string a0 = operandText(src0, true);
    std::string a1 = operandText(src1, false);
    const bool a0Alpha = (src0 & 4) && !isAlpha;
    const bool a1Alpha = (src1 & 4) && !isAlpha;
    const std::string suffix1 = a1Alpha ? ".a" : "";

    static const char* colorDestinations[] = {" r0.rgb", "_x2 r0.rgb", "_x4 r0.rgb"};
    static const char* alphaDestinations[] = {" r0.a", "_x2 r0.a", "_x4 r0.a"};
    static const char* bothDestinations[] = {" r0", "_x2 r0", "_x4 r0"};
    std::string d = isAlpha ? alphaDestinations[scale] : colorDestinations[scale];

    // Two cases need the detour through r1: a complemented constant, and a plain constant in a dot
    // product, where _bx2 is the modifier.
    for (std::string* operand : {&a0, &a1})
    {
        // The second operand's ".a" is written at the end of the instruction.
        const bool alphaSuffix = operand == &a0 && a0Alpha;
        if (operand->size() >= 4 && operand->compare(0, 3, "1-c") == 0)
            MoveConstantToR1(*operand, isAlpha, alphaSuffix, preparation, 3);
        else if ((operation == 6 || operation == 7) && operand->size() >= 2 && (*operand)[0] == 'c')
            MoveConstantToR1(*operand, isAlpha, alphaSuffix, preparation, 1);
    }

    std::string line;
    bool saturate = false;
    if (!(operation & 0x80))
    {
        switch (operation)
        {
            case 0: line = "mov" + d + ", " + a0; break;
            case 1: line = "mul" + d + ", " + a0 + ", " + a1 + suffix1; break;
            case 2: line = "add" + d + ", " + a0 + ", " + a1 + suffix1; break;
            case 3:
                if (!a1.empty() && a1[0] == 'c')
                    MoveConstantToR1(a1, isAlpha, false, preparation, 1);
                line = "add" + d + ", " + a0 + ", " + a1 + "_bias" + suffix1;
                saturate = (src1 & 3) == 0;
                break;
            case 4: line = "sub" + d + ", " + a0 + ", " + a1 + suffix1; break;
            case 5: break;
            case 6:
                line = isAlpha ? "mov" + d + ", " + a0 : "dp3" + d + ", " + a0 + "_bx2, " + a1 + "_bx2" + suffix1;
                break;
            case 7:
                line = "dp3" + std::string(bothDestinations[scale]) + ", " + a0 + "_bx2, " + a1 + "_bx2" + suffix1;
                result.skipAlpha = true;
                break;
            default: break;
        }
    }
    else
    {
        // Bits 0 and 1 are the third operand's source and bit 3 its complement; bit 2 is forced
        // on, so it is read as alpha. Bits 5 and 6 pick the form. For 0xA1 the operand is 5, the
        // texture's alpha, and the form is 1, a mad that multiplies the first operand by it and
        // adds the second.
        const uint32_t src2 = (operation & 3) | (operation & 8) | 4;
        std::string a2 = ((src2 & 8) ? "1-" : "") + RegisterName(src2, stage, primaryIsVertexColor);
        if (a2.size() >= 4 && a2.compare(0, 3, "1-c") == 0)
            MoveConstantToR1(a2, isAlpha, !isAlpha, preparation, 3);
        else if (!isAlpha)
            a2 += ".a";
        switch ((operation >> 5) & 3)
        {
            case 0:
                line = "lrp" + d + ", " + a2 + ", " + a0 + ", " + a1 + suffix1;
                saturate = (src2 & 3) == 0;
                break;
            case 1: line = "mad" + d + ", " + a0 + ", " + a2 + ", " + a1 + suffix1; break;
            case 2:
                if (!a1.empty() && a1[0] == 'c')
                    MoveConstantToR1(a1, isAlpha, false, preparation, 1);
                line = "mad" + d + ", " + a0 + ", " + a2 + ", " + a1 + "_bias" + suffix1;
                saturate = (src1 & 3) == 0;
                break;
            default: line = "mad" + d + ", " + a0 + ", " + a2 + ", -" + a1 + suffix1; break;
        }
    }
    // The plus sign pairs the alpha instruction with the colour one just before it, so both read
    // r0 as it was before the pair.
    main += (isAlpha ? "+" : "") + line + "\n";
    // At stage 0, source 0 is the primary colour and there is no earlier instruction to change.
    result.saturatePrevious = saturate && stage != 0;
    return result;
}

// The first blank ends the opcode and its scale, so "mul_x2 r0.rgb" becomes "mul_x2_sat r0.rgb".
void InsertSaturate(std::string& text, size_t from)
{
    const size_t blank = text.find(' ', from);
    if (blank != std::string::npos)
        text.insert(blank, "_sat");
}
}  // namespace

// Fills half a row of stageStates: the op, then arguments 1, 2 and 0. On false, out is not
// written; the device lacks the operation at this scale, or the stage states have no form for it.
bool TranslateCombinerToStageStates(uint32_t word, bool isAlpha, bool primaryIsVertexColor, DWORD out[4])
{
    PrepareOperationTable();
    const int scale = ScaleIndex(word);
    const DWORD arg0 = StageArgument((word >> 16) & 0xFF, isAlpha, primaryIsVertexColor);
    const DWORD arg1 = StageArgument(word & 0xFF, isAlpha, primaryIsVertexColor);
    const uint32_t operation = (word >> 8) & 0xFF;
    const DWORD caps = GetD3D9Caps().d3dCaps.TextureOpCaps;
    if (!(operation & 0x80))
    {
        const DWORD op = operation <= 7 ? s_OperationTable[std::min<uint32_t>(operation, 6)][scale] : D3DTOP_DISABLE;
        if (op == D3DTOP_DISABLE)
            return false;
        out[0] = op;
        out[1] = arg0;
        // Replace repeats its operand, so the ADD used for double scale yields twice its value.
        out[2] = operation == 0 ? arg0 : arg1;
        out[3] = D3DTA_CURRENT;
        return true;
    }
    if (scale != 0)
        return false;
    const DWORD arg2 = StageArgument((operation & 3) | (operation & 8) | 4, isAlpha, primaryIsVertexColor);
    switch ((operation >> 5) & 3)
    {
        case 0:
            if (!(caps & D3DTEXOPCAPS_LERP))
                return false;
            // D3DTOP_LERP takes its factor as argument 0, the last slot. D3DTOP_MULTIPLYADD adds
            // argument 0 to the product of the other two, so there the last slot holds the second
            // operand.
            out[0] = D3DTOP_LERP, out[1] = arg0, out[2] = arg1, out[3] = arg2;
            return true;
        case 1:
            if (!(caps & D3DTEXOPCAPS_MULTIPLYADD))
                return false;
            out[0] = D3DTOP_MULTIPLYADD, out[1] = arg0, out[2] = arg2, out[3] = arg1;
            return true;
        default: return false;
    }
}

// ps_1_1 has four texture registers, hence the limit. The start of each stage's instructions is
// remembered, because the next stage may still have to add _sat to them.
bool WriteCombinerShaderText(int count, const TextureCombinerStage* stages, bool primaryIsVertexColor,
                             bool addSpecular, std::string& text)
{
    if (count > 4 || count < 1)
        return false;
    text = "ps_1_1\n";
    for (int i = 0; i < count; ++i)
        text += "tex t" + std::to_string(i) + "\n";
    size_t colorStart = 0, alphaStart = 0;
    for (int j = 0; j < count; ++j)
    {
        std::string main, preparation;
        const EmitResult color =
            EmitCombinerInstruction(stages[j].colorCombiner, j, primaryIsVertexColor, false, main, preparation);
        if (color.saturatePrevious)
        {
            InsertSaturate(text, colorStart);
            // The "_sat" just inserted is four characters long and pushed the alpha instruction
            // back by as much.
            alphaStart += 4;
        }
        const size_t colorLength = main.size();
        if (!color.skipAlpha)
        {
            const EmitResult alpha =
                EmitCombinerInstruction(stages[j].alphaCombiner, j, primaryIsVertexColor, true, main, preparation);
            if (alpha.saturatePrevious)
                InsertSaturate(text, alphaStart);
        }
        // The moves of both instructions go before the colour line, so nothing splits the colour
        // and alpha pair. colorStart is taken after them, so that a later _sat lands on the write
        // to r0.
        text += preparation;
        colorStart = text.size();
        alphaStart = color.skipAlpha ? text.size() : text.size() + colorLength;
        text += main;
    }
    if (addSpecular)
        text += "add r0.rgb, r0, v1";
    return true;
}

IDirect3DPixelShader9* GetCombinerPixelShader(int count, const TextureCombinerStage* stages,
                                              bool primaryIsVertexColor, bool addSpecular)
{
    if (count > 4 || count < 1)
        return nullptr;
    for (const CombinerShaderEntry& entry : s_CombinerShaders)
    {
        if (entry.count != count || entry.vertexColor != primaryIsVertexColor || entry.addSpecular != addSpecular)
            continue;
        bool same = true;
        for (int i = 0; i < count && same; ++i)
            same = entry.colors[i] == stages[i].colorCombiner && entry.alphas[i] == stages[i].alphaCombiner;
        if (same)
            return entry.shader;
    }
    std::string text;
    WriteCombinerShaderText(count, stages, primaryIsVertexColor, addSpecular, text);
    IDirect3DPixelShader9* shader = nullptr;
    if (ID3DXBuffer* code = AssembleD3D9Shader(text))
    {
        IDirect3DDevice9* device = GetD3DDevice();
        const HRESULT result = device ? device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                                                  &shader)
                                      : D3DERR_INVALIDCALL;
        code->Release();
        if (FAILED(result))
        {
            shader = nullptr;
            ErrorString(Format("D3D9 Combiners: failed to create pixel shader representation: %s", text.c_str()));
        }
    }
    // Stored with a null shader too, even when only the device was missing, so the same list gets
    // null without another attempt until ReleaseD3D9CombinerShaders.
    CombinerShaderEntry entry{count, primaryIsVertexColor, {}, {}, addSpecular, shader};
    for (int i = 0; i < count; ++i)
    {
        entry.colors[i] = stages[i].colorCombiner;
        entry.alphas[i] = stages[i].alphaCombiner;
    }
    s_CombinerShaders.push_back(entry);
    return shader;
}

// Lists of five to eight stages get no shader and go straight to stage states. The caller owns the
// record, but not its pixelShader.
TextureCombinersD3D9* CreateD3D9TextureCombiners(int count, const TextureCombinerStage* stages,
                                                 bool primaryIsVertexColor, bool addSpecular)
{
    PrepareOperationTable();
    if (count < 0 || count > 8 || (count > 0 && !stages))
        return nullptr;
    const DWORD primary = primaryIsVertexColor ? D3DTA_DIFFUSE : D3DTA_TFACTOR;
    auto* record = new TextureCombinersD3D9;
    record->id = ++s_CombinerCounter;
    record->count = count;
    record->stages.assign(stages, stages + count);
    if (count == 0)
    {
        const DWORD pass[8] = {D3DTOP_SELECTARG1, primary, primary, primary,
                               D3DTOP_SELECTARG1, primary, primary, primary};
        std::copy(pass, pass + 8, record->stageStates[0]);
        record->stageStates[1][0] = D3DTOP_DISABLE;
        record->stagesUsed = 1;
        return record;
    }
    record->pixelShader = GetCombinerPixelShader(count, stages, primaryIsVertexColor, addSpecular);
    record->stagesUsed = count;
    if (record->pixelShader)
        return record;
    if (DWORD(count) > GetD3D9Caps().d3dCaps.MaxSimultaneousTextures)
    {
        delete record;
        return nullptr;
    }
    for (int i = 0; i < count; ++i)
    {
        uint32_t alphaWord = stages[i].alphaCombiner;
        // A dot product's colour leaves the alpha to a replace of its first operand.
        if (((stages[i].colorCombiner >> 8) & 0xFF) == 6)
            alphaWord &= ~0xFF00u;
        if (!TranslateCombinerToStageStates(stages[i].colorCombiner, false, primaryIsVertexColor,
                                            record->stageStates[i]) ||
            !TranslateCombinerToStageStates(alphaWord, true, primaryIsVertexColor, record->stageStates[i] + 4))
        {
            delete record;
            return nullptr;
        }
    }
    // count is at most 8, so the terminator fits the ninth row.
    record->stageStates[count][0] = D3DTOP_DISABLE;
    return record;
}

// Records keep their pixelShader pointer after this, so they must not be bound again.
void ReleaseD3D9CombinerShaders()
{
    for (CombinerShaderEntry& entry : s_CombinerShaders)
        if (entry.shader)
            entry.shader->Release();
    s_CombinerShaders.clear();
}

size_t GetD3D9CombinerShaderCount() { return s_CombinerShaders.size(); }
