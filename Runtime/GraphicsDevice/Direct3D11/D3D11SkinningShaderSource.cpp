/*
 * Emits skinning vertex shaders as shader-model 4.0 bytecode, one token group at a time. Channel
 * mask, bone count and buffer size are folded into one table index, and the writer unfolds that
 * index into the same three choices before it emits anything. Both directions must keep the same
 * arithmetic, or a mesh would get a shader with the wrong inputs. The emitted program turns bone
 * indices into row offsets, blends three matrix rows, then transforms the position and any
 * directions with them.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SkinningShaders.h"

#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"

namespace
{
constexpr uint32_t kSkinningChannelMasks[4] = {1, 3, 35, 33};

// Shader-model 4.0 opcodes the skinning code needs beyond the writer's table.
constexpr uint32_t kOpImad = 35;

void Instruction(ShaderBytecodeWriter* writer, uint32_t opcode)
{
    EmitInstruction(&writer->emitter, opcode, false);
}
} // namespace

int GetSkinningChannelSetD3D11(uint32_t channelMask)
{
    for (int set = 0; set < 4; ++set)
        if (kSkinningChannelMasks[set] == channelMask)
            return set;
    return -1;
}

// Bone count varies fastest, then buffer size, then channel set. Mask 33 with 2 bones and size
// index 4 gives (3 * 5 + 4) * 3 + 1 = 58; a count such as 3 bones gives -1.
int GetSkinningShaderIndexD3D11(uint32_t channelMask, int bonesPerVertex, int sizeIndex)
{
    const int set = GetSkinningChannelSetD3D11(channelMask);
    const int bones = bonesPerVertex == 1 ? 0 : bonesPerVertex == 2 ? 1 : bonesPerVertex == 4 ? 2 : -1;
    if (set < 0 || bones < 0 || sizeIndex < 0 || sizeIndex >= kSkinningBoneBufferSizesD3D11)
        return -1;
    return (set * kSkinningBoneBufferSizesD3D11 + sizeIndex) * 3 + bones;
}

std::vector<uint8_t> WriteSkinningShaderD3D11(int index)
{
    if (index < 0 || index >= kSkinningShaderCountD3D11)
        return {};
    // Index 58 unfolds to 58 % 3 = 1 (2 bones), 19 % 5 = 4 (512 bones) and 19 / 5 = 3 (position
    // and tangent).
    const int bonesIndex = index % 3;
    const int sizeIndex = index / 3 % kSkinningBoneBufferSizesD3D11;
    const int set = index / 3 / kSkinningBoneBufferSizesD3D11;
    const bool normals = set == 1 || set == 2;
    const bool tangents = set == 2 || set == 3;
    const int bones = bonesIndex == 0 ? 1 : bonesIndex == 1 ? 2 : 4;
    const uint8_t boneMask = uint8_t((1u << bones) - 1);

    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    ShaderTokenEmitter* e = &writer->emitter;
    int reg = 0;
    AddInputElement(writer, "POSITION", 0, reg++, 0x07);
    // Registers go only to inputs that are present, so later ones move up: position, tangent and 4
    // bones put the tangent in v1, weights in v2 and indices in v3.
    const int normalReg = normals ? reg++ : -1;
    if (normals)
        AddInputElement(writer, "NORMAL", 0, normalReg, 0x07);
    const int tangentReg = tangents ? reg++ : -1;
    if (tangents)
        AddInputElement(writer, "TANGENT", 0, tangentReg, 0x0F);
    const int weightReg = bones > 1 ? reg++ : -1;
    if (bones > 1)
        AddInputElement(writer, "BLENDWEIGHT", 0, weightReg, boneMask);
    const int indexReg = reg++;
    AddIntegerInputElement(writer, bones > 1 ? "BLENDINDICES" : "BONEINDEX", 0, indexReg, boneMask);
    AddOutputElement(writer, "POSITION", 0, 0, 0x07);
    if (normals)
        AddOutputElement(writer, "TEXCOORD", 0, 1, 0x07);
    // The tangent stays in o2 even without a normal; only its semantic index drops to 0.
    if (tangents)
        AddOutputElement(writer, "TEXCOORD", normals ? 1 : 0, 2, 0x0F);
    // The bone rows, read at indices picked per vertex: declared dynamically indexed.
    const int rows = (32 << sizeIndex) * 3;
    e->declarations.insert(e->declarations.end(), {0x04000859u, 0x00208002u, 0u, uint32_t(rows)});

    // r0: each bone's first row (index x 3).
    Instruction(writer, kOpImad);
    EmitDestination(e, 'r', 0, boneMask);
    EmitSource(e, 'v', indexReg, kSwizzleXYZW, false);
    EmitImmediateBits(e, 3, 3, 3, 3);
    EmitImmediateBits(e, 0, 0, 0, 0);

    // r1-r3: the weighted sum of the bones' three rows.
    static const uint8_t kComponentSwizzles[4] = {kSwizzleXXXX, kSwizzleYYYY, kSwizzleZZZZ, kSwizzleWWWW};
    for (int row = 0; row < 3; ++row)
        for (int bone = 0; bone < bones; ++bone)
        {
            const bool first = bone == 0;
            // The first bone multiplies and later ones add to it, so r1-r3 need no clearing. A
            // single bone is copied, as that layout has no weight input. Weights are used as given
            // and are not normalised here.
            Instruction(writer, bones == 1 ? kOpMov : first ? kOpMul : kOpMad);
            EmitDestination(e, 'r', 1 + row, 0x0F);
            EmitRelativeConstantSource(e, 0, 0, bone, row, kSwizzleXYZW);
            if (bones > 1)
                EmitSource(e, 'v', weightReg, kComponentSwizzles[bone], false);
            if (bones > 1 && !first)
                EmitSource(e, 'r', 1 + row, kSwizzleXYZW, false);
        }
    // r4: the position with w = 1.
    Instruction(writer, kOpMov);
    EmitDestination(e, 'r', 4, 0x07);
    EmitSource(e, 'v', 0, kSwizzleXYZW, false);
    Instruction(writer, kOpMov);
    EmitDestination(e, 'r', 4, 0x08);
    EmitImmediateScalar(e, 1.0f);
    for (int row = 0; row < 3; ++row)
    {
        // With w = 1 the four-component product adds the row's fourth float, the translation.
        Instruction(writer, kOpDp4);
        EmitDestination(e, 'o', 0, uint8_t(1u << row));
        EmitSource(e, 'r', 1 + row, kSwizzleXYZW, false);
        EmitSource(e, 'r', 4, kSwizzleXYZW, false);
    }
    const int directions[2] = {normalReg, tangentReg};
    for (int which = 0; which < 2; ++which)
    {
        if (directions[which] < 0)
            continue;
        for (int row = 0; row < 3; ++row)
        {
            // Three components leave the translation out; the result is not renormalised, so scale
            // in the bones changes its length.
            Instruction(writer, kOpDp3);
            EmitDestination(e, 'o', 1 + which, uint8_t(1u << row));
            EmitSource(e, 'r', 1 + row, kSwizzleXYZW, false);
            EmitSource(e, 'v', directions[which], kSwizzleXYZW, false);
        }
    }
    if (tangents)
    {
        // The tangent's w passes through unblended, since the rows transform only xyz.
        Instruction(writer, kOpMov);
        EmitDestination(e, 'o', 2, 0x08);
        EmitSource(e, 'v', tangentReg, kSwizzleWWWW, false);
    }
    Instruction(writer, kOpRet);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}
