/*
 * Generates the vertex and pixel shaders that reproduce fixed-function state: lighting, texture
 * coordinates, combiners, alpha test and fog. The Emit routines describe each effect once through
 * FFEmitter, which either writes a 4.0 and a 2.x instruction stream side by side or records the
 * operations as a library function. BuildFFVertexShaderBytecode and BuildFFPixelShaderBytecode
 * string the routines together for one state, and both take their interface from
 * GetFFVertexNeedsD3D11 so that outputs and inputs line up. BuildFFFunctionLibrariesD3D11 wraps
 * the same routines as linkable functions, and EncodeFFLinkedProgramD3D11 turns a linked program
 * back into the two streams. The routines share fixed temporaries and constant registers, so their
 * order matters.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderGenerator.h"

#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FixedFunction.h"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"

#include "Platform/Direct3D11/D3D11FunctionLinker.h"

#include <cstring>
#include <cstdlib>
#include <initializer_list>

namespace
{
// Opcodes the writer has no 2.x form for: the 4.0 side of comparisons that
// the 2.x side writes with slt / sge.
constexpr uint32_t kOpAnd = 1;
constexpr uint32_t kOpEq = 24;
constexpr uint32_t kOpNe = 57;
constexpr uint32_t kOneBits = 0x3F800000u;  // 1.0f: "and" turns a comparison's mask into 1.0 or 0.0

// The temporary the 2.x side clamps saturated vertex results through.
constexpr int kClampTemporary = 11;

// A bit mask of the streams an instruction goes to; one-sided instructions serve where the two
// shader models need different sequences for the same result.
enum FFSides
{
    kBothSides = 3,
    kSide40 = 1,
    kSide2x = 2,
};

// A source operand. An immediate carries its numbers in value, and its swizzle and negate are not
// looked at when it is emitted or recorded.
struct Arg
{
    char letter = 'r';  // 'r', 'v', 'c', 'o', 't', 's'; 'l' an immediate
    int index = 0;
    uint8_t swizzle = kSwizzleXYZW;
    bool negate = false;
    float value[4] = {};
};

Arg Reg(char letter, int index, uint8_t swizzle = kSwizzleXYZW, bool negate = false)
{
    Arg arg;
    arg.letter = letter;
    arg.index = index;
    arg.swizzle = swizzle;
    arg.negate = negate;
    return arg;
}
Arg R(int index, uint8_t swizzle = kSwizzleXYZW, bool negate = false) { return Reg('r', index, swizzle, negate); }
Arg V(int index, uint8_t swizzle = kSwizzleXYZW, bool negate = false) { return Reg('v', index, swizzle, negate); }
Arg C(int index, uint8_t swizzle = kSwizzleXYZW, bool negate = false) { return Reg('c', index, swizzle, negate); }
Arg Imm(float x, float y, float z, float w)
{
    Arg arg;
    arg.letter = 'l';
    arg.value[0] = x, arg.value[1] = y, arg.value[2] = z, arg.value[3] = w;
    return arg;
}
Arg Imm(float all) { return Imm(all, all, all, all); }
// The same argument with another swizzle or sign.
Arg Swz(Arg arg, uint8_t swizzle)
{
    arg.swizzle = swizzle;
    return arg;
}
// Flipping the flag is enough for a register, but the flag of an immediate is ignored, so its
// values are negated as well.
Arg Neg(Arg arg)
{
    arg.negate = !arg.negate;
    if (arg.letter == 'l')
        for (float& v : arg.value)
            v = -v;
    return arg;
}

struct Dst
{
    char letter;
    int index;
    uint8_t mask;
};
Dst RD(int index, uint8_t mask = 0x0F) { return {'r', index, mask}; }
Dst OD(int index, uint8_t mask = 0x0F) { return {'o', index, mask}; }

// Write masks with one bit per component, x lowest; 0x3, used for texture coordinates, is x and y.
constexpr uint8_t kX = 0x1, kY = 0x2, kZ = 0x4, kW = 0x8, kXYZ = 0x7, kXYZW = 0xF;

// How a routine's fixed registers become a library function's operands:
// the routine's r<k> may be a parameter ('p'), the return value ('q') or
// stay a local temporary; its inputs are parameters; its outputs the return
// value.
struct FFRegisterMap
{
    D3DLinkOperand r[16];  // letter 0: a local temporary
    D3DLinkOperand v[16];
    int buffer = 0;  // the library's constant buffer the routine's c<k> read
};

// Writes to both streams of one writer, or records a library function.
class FFEmitter
{
public:
    explicit FFEmitter(ShaderBytecodeWriter* writer) : m_Writer(writer) {}
    FFEmitter(D3DLibraryFunction* function, const FFRegisterMap& map) : m_Writer(nullptr), m_Function(function), m_Map(map) {}

    // Emits one instruction to the chosen sides, or records it with its sides for the linker.
    // opcode2x replaces the opcode in the 2.x stream; its default of all ones means the same
    // opcode on both.
    void Op(uint32_t opcode, Dst dst, std::initializer_list<Arg> sources, bool saturate = false,
            int sides = kBothSides, uint32_t opcode2x = 0xFFFFFFFFu)
    {
        if (m_Function)
        {
            Record(opcode, dst, sources, saturate, sides, opcode2x);
            return;
        }
        if (sides & kSide40)
        {
            ShaderTokenEmitter* emitter = &m_Writer->emitter;
            EmitInstruction(emitter, opcode, saturate);
            EmitDestination(emitter, dst.letter, dst.index, dst.mask);
            for (const Arg& arg : sources)
            {
                if (arg.letter == 'l')
                    EmitImmediateVector(emitter, arg.value[0], arg.value[1], arg.value[2], arg.value[3]);
                else
                    EmitSource(emitter, arg.letter, arg.letter == 'c' ? (arg.index & 0xFFFF) : arg.index, arg.swizzle,
                               arg.negate);
            }
        }
        if (sides & kSide2x)
        {
            BeginSM2Instruction(m_Writer, opcode2x == 0xFFFFFFFFu ? opcode : opcode2x, saturate, kClampTemporary);
            AddSM2Destination(m_Writer, dst.letter, dst.index, dst.mask);
            for (const Arg& arg : sources)
            {
                if (opcode == kOpSample && arg.letter == 's')
                    continue;  // 2.x texld names the sampler only
                // 2.x instructions take no immediates, so the four values become a constant
                // register that GetSM2Constant supplies.
                if (arg.letter == 'l')
                    AddSM2Source(m_Writer, 'c',
                                 GetSM2Constant(m_Writer, arg.value[0], arg.value[1], arg.value[2], arg.value[3]),
                                 kSwizzleXYZW, false);
                else
                    AddSM2Source(m_Writer, arg.letter, arg.index, arg.swizzle, arg.negate);
            }
        }
    }
    void Mov(Dst dst, Arg a, bool saturate = false) { Op(kOpMov, dst, {a}, saturate); }
    void Add(Dst dst, Arg a, Arg b, bool saturate = false) { Op(kOpAdd, dst, {a, b}, saturate); }
    void Mul(Dst dst, Arg a, Arg b, bool saturate = false) { Op(kOpMul, dst, {a, b}, saturate); }
    void Mad(Dst dst, Arg a, Arg b, Arg c, bool saturate = false) { Op(kOpMad, dst, {a, b, c}, saturate); }
    void Dp3(Dst dst, Arg a, Arg b) { Op(kOpDp3, dst, {a, b}); }
    void Max(Dst dst, Arg a, Arg b) { Op(kOpMax, dst, {a, b}); }
    void Min(Dst dst, Arg a, Arg b) { Op(kOpMin, dst, {a, b}); }
    void Rsq(Dst dst, Arg a) { Op(kOpRsq, dst, {a}); }
    void Rcp(Dst dst, Arg a) { Op(kOpRcp, dst, {a}); }

    // dst = 1.0 where a >= b, else 0.0 (per component, on both sides).
    void SetGreaterEqual(Dst dst, Arg a, Arg b)
    {
        // The 4.0 comparison leaves a bit mask, which the and turns into a number; the 2.x form
        // yields 1.0 or 0.0 directly and needs one instruction. The and reads dst back, so dst has
        // to be a temporary and not an output.
        Op(kOpGe, dst, {a, b}, false, kSide40);
        Op(kOpAnd, dst, {Reg(dst.letter, dst.index), OneBits()}, false, kSide40);
        Op(kOpGe, dst, {a, b}, false, kSide2x);
    }
    // dst = 1.0 where a < b, else 0.0.
    void SetLess(Dst dst, Arg a, Arg b)
    {
        Op(kOpLt, dst, {a, b}, false, kSide40);
        Op(kOpAnd, dst, {Reg(dst.letter, dst.index), OneBits()}, false, kSide40);
        Op(kOpLt, dst, {a, b}, false, kSide2x);
    }

    // dst = matrix (four registers from base, one per column) x source; with
    // wIsOne the last column is added instead of scaled by the source's w.
    void EmitMatrixTransform(Dst dst, int base, Arg source, bool wIsOne)
    {
        Arg column = C(base);
        Mul(dst, column, Swz(source, kSwizzleXXXX));
        column.index = base + 1;
        Mad(dst, column, Swz(source, kSwizzleYYYY), R(dst.index));
        column.index = base + 2;
        Mad(dst, column, Swz(source, kSwizzleZZZZ), R(dst.index));
        column.index = base + 3;
        if (wIsOne)
            Add(dst, column, R(dst.index));
        else
            Mad(dst, column, Swz(source, kSwizzleWWWW), R(dst.index));
    }

    void DeclareTexture(int unit, int dimension)
    {
        // A library function keeps its texture slot and dimension as data; the declaration is
        // written when the linked program is encoded.
        if (m_Function)
        {
            m_Function->textureSlot = unit;
            m_Function->textureDimension = dimension;
        }
        else
            DeclareTextureAndSampler(m_Writer, unit, dimension);
    }

private:
    // Renames a routine's register to the library operand. A mapped temporary becomes a parameter
    // or the return value, an unmapped one stays local, and an output becomes the return value.
    // Constants carry their buffer number in the high half: c9 of buffer 1 is 0x10009.
    D3DLinkOperand Map(char letter, int index) const
    {
        D3DLinkOperand operand;
        if (letter == 'r' && index < 16 && m_Map.r[index].letter)
            return m_Map.r[index];
        if (letter == 'v')
            return index < 16 ? m_Map.v[index] : operand;  // an unmapped input stays unknown and is refused
        operand.letter = letter == 'o' ? 'q' : letter;
        operand.index = letter == 'o' ? 0 : letter == 'c' ? (m_Map.buffer << 16 | (index & 0xFFFF)) : index;
        return operand;
    }
    void Record(uint32_t opcode, Dst dst, std::initializer_list<Arg> sources, bool saturate, int sides,
                uint32_t opcode2x)
    {
        D3DLinkOp op;
        op.opcode = opcode;
        op.opcode2x = opcode2x;
        op.saturate = saturate;
        op.sides = uint8_t(sides);
        const D3DLinkOperand target = Map(dst.letter, dst.index);
        op.destination = target;
        // The operand has one field for both uses: a write mask on the destination, a swizzle on
        // the sources.
        op.destination.maskOrSwizzle = dst.mask;
        op.destination.negate = false;
        for (const Arg& arg : sources)
        {
            D3DLinkOperand& operand = op.sources[op.sourceCount++];
            if (arg.letter == 'l')
            {
                operand.letter = 'l';
                std::memcpy(operand.value, arg.value, sizeof(operand.value));
                continue;
            }
            operand = Map(arg.letter, arg.index);
            operand.maskOrSwizzle = arg.swizzle;
            operand.negate = arg.negate;
        }
        m_Function->ops.push_back(op);
    }

    static Arg OneBits()
    {
        // The and works on bits, so the immediate has to carry the exact pattern of 1.0f; copying
        // the bytes gives that float without a numeric conversion.
        float one;
        std::memcpy(&one, &kOneBits, 4);
        return Imm(one);
    }
    ShaderBytecodeWriter* m_Writer;
    D3DLibraryFunction* m_Function = nullptr;
    FFRegisterMap m_Map;
};

// ---- Vertex shader

// Vertex registers: r0 eye position, r1 normal, r2 view direction, r3
// reflection, r4 colour, r5 specular sum, r6-r9 scratch.
constexpr int kEyePos = 0, kNormal = 1, kViewDir = 2, kRefl = 3, kColor = 4, kSpecSum = 5;

// Input register numbers, filled in while BuildFFVertexShaderBytecode declares the inputs.
// texCoord is indexed by the mesh's coordinate set, not by texture unit, so two units reading set
// 0 share one register.
struct VertexInputs
{
    int color = -1;   // input register, -1: the constant _glesFFColor
    int normal = -1;
    int texCoord[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Output register numbers, -1 for an output the state does not need. Here unit is indexed by
// texture unit, since each unit passes on its own coordinate.
struct VertexOutputs
{
    int specular = -1;
    int unit[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int fog = -1;
    int position = -1;
};

Arg ColorSource(const VertexInputs& inputs)
{
    return inputs.color >= 0 ? V(inputs.color) : C(8);
}

void EmitEyePosition(FFEmitter& e)
{
    // c4 to c7 hold the model-view matrix. The full position is used, including its w.
    e.EmitMatrixTransform(RD(kEyePos), 4, V(0), false);
}

// Transforms the normal by the first three model-view columns, leaving out the translation in c7,
// then normalises it. For an eye-space result of (0, 0, 2) the dot product is 4, its reciprocal
// root 0.5 and the normal (0, 0, 1). r1.w is left holding that 0.5, so it is no coordinate
// component.
void EmitEyeNormal(FFEmitter& e, const VertexInputs& inputs)
{
    const Arg n = V(inputs.normal);
    e.Mul(RD(kNormal, kXYZ), C(4), Swz(n, kSwizzleXXXX));
    e.Mad(RD(kNormal, kXYZ), C(5), Swz(n, kSwizzleYYYY), R(kNormal));
    e.Mad(RD(kNormal, kXYZ), C(6), Swz(n, kSwizzleZZZZ), R(kNormal));
    e.Dp3(RD(kNormal, kW), R(kNormal), R(kNormal));
    e.Rsq(RD(kNormal, kW), R(kNormal, kSwizzleWWWW));
    e.Mul(RD(kNormal, kXYZ), R(kNormal), R(kNormal, kSwizzleWWWW));
}

// The eye is the origin of eye space, so the direction to it is the negated position, normalised:
// a vertex at (0, 0, -5) gives (0, 0, 1). EmitEyePosition has to run first.
void EmitViewDirection(FFEmitter& e)
{
    e.Dp3(RD(kViewDir, kW), R(kEyePos), R(kEyePos));
    e.Rsq(RD(kViewDir, kW), R(kViewDir, kSwizzleWWWW));
    e.Mul(RD(kViewDir, kXYZ), R(kEyePos, kSwizzleXYZW, true), R(kViewDir, kSwizzleWWWW));
}

void EmitReflection(FFEmitter& e)
{
    // R = 2 (V.n) n - V
    e.Dp3(RD(kRefl, kW), R(kViewDir), R(kNormal));
    // Adding the value to itself doubles it. r3.w keeps 2 (V.n) afterwards, which is why users of
    // the reflection treat its w as one.
    e.Add(RD(kRefl, kW), R(kRefl, kSwizzleWWWW), R(kRefl, kSwizzleWWWW));
    e.Mad(RD(kRefl, kXYZ), R(kNormal), R(kRefl, kSwizzleWWWW), R(kViewDir, kSwizzleXYZW, true));
}

// One light's diffuse (and specular) contribution into r4 (and r5).
void EmitLight(FFEmitter& e, int i, Arg diffuse, bool specular)
{
    // Four tables of eight registers, one entry per light: colours from c10, positions from c18,
    // attenuation from c26, spot directions from c34. Light 2 thus reads c12, c20, c28 and c36. A
    // ninth light would run into the next table.
    const int position = 18 + i, atten = 26 + i, spot = 34 + i, color = 10 + i;
    // D = position - eye x position.w; d2 = D.D; L = D / |D|
    e.Mad(RD(6, kXYZ), R(kEyePos, kSwizzleXYZW, true), C(position, kSwizzleWWWW), C(position));
    // r6.w keeps the squared distance for the attenuation and range steps below, while r6.xyz
    // becomes L. With position.w 0 the vertex drops out of D, and position.xyz itself serves as
    // the direction.
    e.Dp3(RD(6, kW), R(6), R(6));
    e.Rsq(RD(7, kW), R(6, kSwizzleWWWW));
    e.Mul(RD(6, kXYZ), R(6), R(7, kSwizzleWWWW));
    // spot = saturate((max(L.spot, 0) - atten.x) x atten.y)
    e.Dp3(RD(7, kX), R(6), C(spot));
    e.Max(RD(7, kX), R(7, kSwizzleXXXX), Imm(0.0f));
    e.Add(RD(7, kX), R(7, kSwizzleXXXX), C(atten, kSwizzleXXXX, true));
    // With atten.x 0.5 and atten.y 4, a cosine of 0.7 gives 0.8, a cosine of 0.8 is clamped from
    // 1.2 to 1, and anything under 0.5 gives 0.
    e.Mul(RD(7, kX), R(7, kSwizzleXXXX), C(atten, kSwizzleYYYY), true);
    // att = spot / (1 + atten.z x d2)
    e.Mad(RD(7, kY), C(atten, kSwizzleZZZZ), R(6, kSwizzleWWWW), Imm(1.0f));
    // For example, atten.z 0.25 at a squared distance of 16 gives 1 / (1 + 4) = 0.2.
    e.Rcp(RD(7, kY), R(7, kSwizzleYYYY));
    e.Mul(RD(7, kX), R(7, kSwizzleXXXX), R(7, kSwizzleYYYY));
    // A positional light (w 1) is out beyond its range (d2 > atten.w):
    // factor = max(d2 <= atten.w, 1 - position.w).
    e.SetGreaterEqual(RD(7, kZ), C(atten, kSwizzleWWWW), R(6, kSwizzleWWWW));
    // For a positional light this is 0, so the range comparison decides: a squared distance of 25
    // against a limit of 16 gives 0. With w 0 it is 1, and the maximum keeps the light whatever
    // the comparison says.
    e.Add(RD(7, kW), C(position, kSwizzleWWWW, true), Imm(1.0f));
    e.Max(RD(7, kZ), R(7, kSwizzleZZZZ), R(7, kSwizzleWWWW));
    e.Mul(RD(7, kX), R(7, kSwizzleXXXX), R(7, kSwizzleZZZZ));
    // NdotL = max(n.L, 0); colour += saturate(NdotL x diffuse x light x att)
    e.Dp3(RD(7, kY), R(kNormal), R(6));
    // r7.y holds NdotL and r7.x the attenuation until the end of the routine, because the specular
    // part reads both again; scratch work from here on stays in r8.
    e.Max(RD(7, kY), R(7, kSwizzleYYYY), Imm(0.0f));
    e.Mul(RD(8, kXYZ), diffuse, C(color));
    e.Mul(RD(8, kXYZ), R(8), R(7, kSwizzleYYYY));
    // The clamp applies to this light's share. The sum in r4 is not clamped here and can pass 1
    // with several lights.
    e.Mul(RD(8, kXYZ), R(8), R(7, kSwizzleXXXX), true);
    e.Add(RD(kColor, kXYZ), R(kColor), R(8));
    if (!specular)
        return;
    // H = normalise(L + V); s = min(exp2(log2(max(n.H, 0)) x shininess), 1) x att
    e.Add(RD(8, kXYZ), R(6), R(kViewDir));
    e.Dp3(RD(8, kW), R(8), R(8));
    e.Rsq(RD(8, kW), R(8, kSwizzleWWWW));
    e.Mul(RD(8, kXYZ), R(8), R(8, kSwizzleWWWW));
    e.Dp3(RD(8, kX), R(kNormal), R(8));
    e.Max(RD(8, kX), R(8, kSwizzleXXXX), Imm(0.0f));
    // Raises n.H to the shininess in c44.w through logarithms: 0.5 with shininess 4 gives log2 -1,
    // then -4, then exp2 0.0625.
    e.Op(kOpLog, RD(8, kX), {R(8, kSwizzleXXXX)});
    e.Mul(RD(8, kX), R(8, kSwizzleXXXX), C(44, kSwizzleWWWW));
    e.Op(kOpExp, RD(8, kX), {R(8, kSwizzleXXXX)});
    e.Min(RD(8, kX), R(8, kSwizzleXXXX), Imm(1.0f));
    e.Mul(RD(8, kX), R(8, kSwizzleXXXX), R(7, kSwizzleXXXX));
    // Only where the light reaches the front: NdotL > 0.
    e.SetLess(RD(8, kY), Imm(0.0f), R(7, kSwizzleYYYY));
    e.Mul(RD(8, kX), R(8, kSwizzleXXXX), R(8, kSwizzleYYYY));
    // The light colour alone goes into the sum; the material's specular colour is multiplied in
    // once, after the last light, by EmitModulateSpecular.
    e.Mad(RD(kSpecSum, kXYZ), C(color), R(8, kSwizzleXXXX), R(kSpecSum));
}

// colour.xyz = ambient x ambient light + emission
void EmitLightingStart(FFEmitter& e, Arg ambient, Arg emission)
{
    // Overwrites r4.xyz, so it has to come before the first EmitLight, which adds to it.
    e.Mad(RD(kColor, kXYZ), ambient, C(9), emission);
}

// colour.w = diffuse.w
void EmitLightingEnd(FFEmitter& e, Arg diffuse)
{
    // Alpha takes no part in lighting: lights write r4.xyz, and the alpha comes straight from the
    // diffuse material or the vertex colour standing in for it.
    e.Mov(RD(kColor, kW), Swz(diffuse, kSwizzleWWWW));
}

void EmitModulateSpecular(FFEmitter& e)
{
    // The xyz mask keeps c44.w, the shininess, out of the colour.
    e.Mul(RD(kSpecSum, kXYZ), R(kSpecSum), C(44));
}

// Emits the whole lighting sum and records which built-in values fill the constants it reads.
// colorMaterial 2 lets the vertex colour stand in for ambient and diffuse, 1 for emission; other
// values read the material constants c43, c42 and c45.
void EmitLighting(FFEmitter& e, const FixedFunctionStateD3D11& state, const VertexInputs& inputs,
                  FFStageRecordD3D11& record)
{
    const Arg source = ColorSource(inputs);
    const Arg ambient = state.colorMaterial == 2 ? source : C(43);
    const Arg diffuse = state.colorMaterial == 2 ? source : C(42);
    const Arg emission = state.colorMaterial == 1 ? source : C(45);
    RecordFFValueD3D11(record, kShaderVecLightModelAmbient, kFFOffsetAmbient);
    RecordFFValueD3D11(record, 111, kFFOffsetMatAmbient);
    RecordFFValueD3D11(record, 112, kFFOffsetMatDiffuse);
    RecordFFValueD3D11(record, 113, kFFOffsetMatSpecular);
    RecordFFValueD3D11(record, 110, kFFOffsetMatEmission);
    const bool specular = state.specularEnabled != 0;
    EmitLightingStart(e, ambient, emission);
    // The lights accumulate into this register. It is cleared even when there are no lights,
    // because the specular output exists whenever lighting and specular are enabled and then has
    // to receive a defined value.
    if (specular)
        e.Mov(RD(kSpecSum, kXYZ), Imm(0.0f));
    const int lights = state.lightCount < 0 ? 0 : state.lightCount > 8 ? 8 : state.lightCount;
    for (int i = 0; i < lights; ++i)
    {
        RecordFFValueD3D11(record, kShaderVecLight0Position + i, kFFOffsetLightPosition + 16 * i);
        RecordFFValueD3D11(record, kShaderVecLight0Atten + i, kFFOffsetLightAtten + 16 * i);
        RecordFFValueD3D11(record, kShaderVecLight0Diffuse + i, kFFOffsetLightColor + 16 * i);
        RecordFFValueD3D11(record, kShaderVecLight0SpotDirection + i, kFFOffsetSpotDirection + 16 * i);
        EmitLight(e, i, diffuse, specular);
    }
    EmitLightingEnd(e, diffuse);
    if (specular)
        EmitModulateSpecular(e);
}

// The sphere-map coordinate of the reflection into r6 (w is left to the caller).
void EmitSphereMap(FFEmitter& e)
{
    // T = R + (0, 0, 1); uv = R.xy x 0.5 / |T| + 0.5
    e.Add(RD(6, kXYZ), R(kRefl), Imm(0.0f, 0.0f, 1.0f, 0.0f));
    // A reflection of (0, 0, 1) gives T (0, 0, 2), a reciprocal length of 0.5 and a scale of 0.25,
    // so uv is (0.5, 0.5), the middle of the map. The scale stays behind in r6.w.
    e.Dp3(RD(6, kW), R(6), R(6));
    e.Rsq(RD(6, kW), R(6, kSwizzleWWWW));
    e.Mul(RD(6, kW), R(6, kSwizzleWWWW), Imm(0.5f));
    e.Mad(RD(6, 0x3), R(kRefl), R(6, kSwizzleWWWW), Imm(0.5f));
    e.Mov(RD(6, kZ), Imm(0.0f));
}

// The unit's coordinate into scratch r6 and from there into its output.
void EmitTexCoord(FFEmitter& e, int unit, int code, const VertexInputs& inputs, int output,
                  ProgramParameterLayout& layout)
{
    Arg source;
    bool wIsOne = true;
    switch (code)
    {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        source = V(inputs.texCoord[code]);
        wIsOne = false;
        break;
    case 9: source = V(0); wIsOne = false; break;
    case 10: source = R(kEyePos); break;
    case 11: source = R(kRefl); break;
    case 12: source = R(kNormal); break;
    case 8:
        EmitSphereMap(e);
        source = R(6);
        break;
    default:
        e.Mov(OD(output), Imm(0.0f));
        return;
    }
    if (unit < kFFMatrixUnits)
    {
        static const char* const kNames[kFFMatrixUnits] = {"glstate_matrix_texture0", "glstate_matrix_texture1",
                                                           "glstate_matrix_texture2", "glstate_matrix_texture3"};
        RecordFFMatrixD3D11(layout, kNames[unit], kFFOffsetTextureMatrix + 64 * unit);
        // Unit 2 reads c54 to c57, matching its byte offset of 128 from the first matrix. The sum
        // is built in r7 because the sphere map's source is r6 and an output cannot be read back.
        e.EmitMatrixTransform(RD(7), 46 + 4 * unit, source, wIsOne);
        e.Mov(OD(output), R(7));
        return;
    }
    // No matrix slot past unit 3: the coordinate as it is.
    if (wIsOne)
    {
        e.Mov(OD(output, kXYZ), source);
        e.Mov(OD(output, kW), Imm(1.0f));
    }
    else
        e.Mov(OD(output), source);
}

// Writes a factor that is 1 without fog and 0 in full fog, the weight EmitFog gives to the pixel's
// colour. Mode 1 is linear in the distance, 2 exponential and 3 exponential in the squared
// product; each has its own components of c62.
void EmitFogFactor(FFEmitter& e, int mode, int output)
{
    // The eye-space distance: 1 / rsq(d.d)
    e.Dp3(RD(6, kX), R(kEyePos), R(kEyePos));
    e.Rsq(RD(6, kX), R(6, kSwizzleXXXX));
    e.Rcp(RD(6, kX), R(6, kSwizzleXXXX));
    if (mode == 1)
        e.Mad(RD(6, kX), R(6, kSwizzleXXXX), C(62, kSwizzleZZZZ), C(62, kSwizzleWWWW), true);
    else
    {
        // At distance 20 with a parameter of 0.1 the product is 2: mode 2 gives exp2(-2) = 0.25,
        // mode 3 squares it first and gives exp2(-4) = 0.0625.
        e.Mul(RD(6, kX), R(6, kSwizzleXXXX), C(62, mode == 2 ? kSwizzleYYYY : kSwizzleXXXX));
        if (mode == 3)
            e.Mul(RD(6, kX), R(6, kSwizzleXXXX), R(6, kSwizzleXXXX));
        e.Op(kOpExp, RD(6, kX), {R(6, kSwizzleXXXX, true)}, true);
    }
    e.Mov(OD(output, kX), R(6, kSwizzleXXXX));
}

// ---- Pixel shader

// Pixel registers: r0 running colour, r1 sampled texture, r2-r4 modified
// arguments, r5-r7 the combiner's scratch.
struct PixelInputs
{
    int specular = -1;
    int unit[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int fog = -1;
};

// Source 0 is the result of the previous unit. Unit 0 has none, so it reads the interpolated
// vertex colour, the same register as source 3. Source 1 is this unit's texture sample and 2 its
// constant colour in c<unit>.
Arg CombinerSource(int unit, int source)
{
    switch (source)
    {
    case 0: return unit == 0 ? V(0) : R(0);
    case 1: return R(1);
    case 2: return C(unit);
    case 3: return V(0);
    default: return Imm(0.0f);  // unconnected
    }
}

// A combiner operation of its (already modified) arguments into r5; r6 and
// r7 are its scratch.
void EmitCombineOperation(FFEmitter& e, int operation, const Arg& a, const Arg& b, const Arg& c)
{
    switch (operation)
    {
    default:
    case 0: e.Mov(RD(5), a); break;
    case 1: e.Mul(RD(5), a, b); break;
    case 2: e.Add(RD(5), a, b); break;
    case 3:
        // Treats the second term as signed around one half: 0.75 and 0.5 give 0.75.
        e.Add(RD(5), a, b);
        e.Add(RD(5), R(5), Imm(-0.5f));
        break;
    case 4: e.Add(RD(5), a, Neg(b)); break;
    case 5:
        // The third argument is the weight of the first: a 1, b 0.2 and c 0.25 give 0.8 x 0.25 +
        // 0.2 = 0.4.
        e.Add(RD(5), a, Neg(b));
        e.Mad(RD(5), R(5), c, b);
        break;
    case 6:
    case 7:
        // Both arguments are moved from 0..1 to -0.5..0.5, and the factor 4 restores the scale:
        // two vectors of (0.5, 0.5, 1) give 0.25 x 4 = 1. Operation 7 writes the product to all
        // four components, 6 keeps the alpha of the first argument.
        e.Add(RD(6, kXYZ), a, Imm(-0.5f));
        e.Add(RD(7, kXYZ), b, Imm(-0.5f));
        e.Dp3(RD(6, kX), R(6), R(7));
        if (operation == 7)
            e.Mul(RD(5), R(6, kSwizzleXXXX), Imm(4.0f));
        else
        {
            e.Mul(RD(5, kXYZ), R(6, kSwizzleXXXX), Imm(4.0f));
            e.Mov(RD(5, kW), Swz(a, kSwizzleWWWW));
        }
        break;
    // In this and the next two cases the third argument is the factor and the second is the
    // addend.
    case 8: e.Mad(RD(5), a, c, b); break;
    case 9: e.Mad(RD(5), a, c, Neg(b)); break;
    case 10:
        e.Mad(RD(5), a, c, b);
        e.Add(RD(5), R(5), Imm(-0.5f));
        break;
    }
}

// r5 times the scale (2 or 4; 1 leaves it).
void EmitScale(FFEmitter& e, int scale)
{
    if (scale == 2)
        e.Add(RD(5), R(5), R(5));
    else if (scale == 4)
        e.Mul(RD(5), R(5), Imm(4.0f));
}

// Result in r0 under the channel's mask; whether the constant colour was read.
bool EmitFFCombiner(FFEmitter& e, int unit, uint32_t word, int channel)
{
    int operation = 0, sources[3] = {}, modifiers[3] = {}, scale = 1;
    DecodeTextureCombiner(word, operation, sources, modifiers, scale, true);
    const bool dot3 = operation == 6 || operation == 7;
    if (channel == 2 && dot3)
        return false;
    // An operation outside the table counts as having one argument, in step with
    // EmitCombineOperation, which treats it as a replace.
    const int count = operation >= 0 && operation < kFFCombinerOperationCount ? kFFCombinerArgumentCounts[operation] : 1;
    bool constantRead = false;
    Arg args[3];
    for (int i = 0; i < count; ++i)
    {
        Arg arg = CombinerSource(unit, sources[i]);
        constantRead = constantRead || sources[i] == 2;
        // Modifier 1 spreads the alpha over all components, 2 takes one minus the value, 3 does
        // both: an alpha of 0.25 becomes 0.75 everywhere.
        const int modifier = modifiers[i] & 3;
        if (modifier == 1 || modifier == 3)
            arg = Swz(arg, kSwizzleWWWW);
        if (modifier == 2 || modifier == 3)
        {
            // Each argument has its own register, r2 to r4, so complementing one cannot overwrite
            // another.
            e.Add(RD(2 + i), Neg(arg), Imm(1.0f));
            arg = R(2 + i);
        }
        args[i] = arg;
    }
    EmitCombineOperation(e, operation, args[0], args[1], args[2]);
    EmitScale(e, scale);
    // Channel 1 writes the colour and leaves r0.w, so the alpha pass that follows still finds the
    // previous unit's alpha there. Its w result depends on the w of its arguments, not on the new
    // colour. Nothing is clamped here, so values above 1 can reach the next unit.
    e.Mov(RD(0, channel == 1 ? kXYZ : channel == 2 ? kW : kXYZW), R(5));
    return constantRead;
}

void EmitSampleUnit(FFEmitter& e, const FixedFunctionStateD3D11& state, int unit, int input)
{
    const uint32_t bit = 1u << unit;
    // A unit flagged as both 3D and cube is sampled as 3D; without either flag it is 2D.
    const int dimension = (state.texUnit3D & bit) ? 5 : (state.texUnitCube & bit) ? 6 : 3;
    e.DeclareTexture(unit, dimension);
    Arg coordinate = V(input);
    if (dimension == 3 && (state.texUnitProjected & bit))
    {
        // The projective divide applies to 2D textures: a coordinate of (4, 2, 0, 2) becomes (2,
        // 1). r1 serves as scratch before the sample overwrites it.
        e.Rcp(RD(1, kW), V(input, kSwizzleWWWW));
        e.Mul(RD(1, 0x3), V(input), R(1, kSwizzleWWWW));
        coordinate = R(1);
    }
    e.Op(kOpSample, RD(1), {coordinate, Reg('t', unit), Reg('s', unit)});
}

// Discards the pixel where the alpha test fails: the 4.0 side tests a mask
// with discard_nz, the 2.x side kills on a negative value.
void EmitAlphaTest(FFEmitter& e, int function)
{
    const Arg alpha = R(0, kSwizzleWWWW);
    const Arg reference = C(8, kSwizzleXXXX);
    if (function == 1)
    {
        // Never passes: the 4.0 side gets a non-zero value and the 2.x side a negative one, so
        // both discard every pixel.
        e.Op(kOpMov, RD(2, kX), {Imm(1.0f)}, false, kSide40);
        e.Op(kOpMov, RD(2), {Imm(-1.0f)}, false, kSide2x);
    }
    else
    {
        // The failing comparison: 4.0 opcode and its operands.
        uint32_t opcode = kOpGe;
        Arg a = alpha, b = reference;
        switch (function)
        {
        case 2: opcode = kOpGe; break;                        // less fails on alpha >= reference
        case 3: opcode = kOpNe; break;                        // equal fails on alpha != reference
        case 4: opcode = kOpLt; a = reference, b = alpha; break;  // less-or-equal fails on alpha > reference
        case 5: opcode = kOpGe; a = reference, b = alpha; break;  // greater fails on alpha <= reference
        case 6: opcode = kOpEq; break;                        // not-equal fails on alpha == reference
        default: opcode = kOpLt; break;                       // greater-or-equal fails on alpha < reference
        }
        e.Op(opcode, RD(2, kX), {a, b}, false, kSide40);
        if (opcode == kOpGe || opcode == kOpLt)
        {
            // The 2.x comparison gives 1 where the test fails, and negation makes that the -1 the
            // kill reacts to. All four components are written because the 2.x kill tests more than
            // x.
            e.Op(opcode, RD(2), {a, b}, false, kSide2x);
            e.Op(kOpMov, RD(2), {R(2, kSwizzleXYZW, true)}, false, kSide2x);
        }
        else
        {
            // Unequal: slt(a, b) + slt(b, a) is 1.
            e.Op(kOpLt, RD(2), {a, b}, false, kSide2x);
            e.Op(kOpLt, RD(3), {b, a}, false, kSide2x);
            e.Op(kOpAdd, RD(2), {R(2), R(3)}, false, kSide2x);
            // The sum is 1 for different values and 0 for equal ones. An equal test negates it,
            // killing on a difference; a not-equal test subtracts 1, so equal values give -1 and
            // are killed.
            if (opcode == kOpNe)
                e.Op(kOpMov, RD(2), {R(2, kSwizzleXYZW, true)}, false, kSide2x);
            else
                e.Op(kOpAdd, RD(2), {R(2), Imm(-1.0f)}, false, kSide2x);
        }
    }
    // The tested register travels in the destination place, although the instruction reads it and
    // writes nothing.
    e.Op(kOpDiscard, RD(2, kX), {}, false, kSide40);
    e.Op(kOpDiscard, RD(2), {}, false, kSide2x);
}

void EmitSpecular(FFEmitter& e, int input)
{
    e.Add(RD(0, kXYZ), R(0), V(input));
}

void EmitFog(FFEmitter& e, int input)
{
    // colour = fog x (colour - fog colour) + fog colour
    e.Add(RD(2, kXYZ), R(0), C(9, kSwizzleXYZW, true));
    e.Mad(RD(0, kXYZ), R(2), V(input, kSwizzleXXXX), C(9));
}

// Ends the stream and destroys the writer whether or not bytes came out, so callers must not touch
// the writer afterwards. A null result goes with a size of 0.
uint8_t* Finish(ShaderBytecodeWriter* writer, size_t* outSize)
{
    size_t size = 0;
    uint8_t* bytes = FinishShaderBytecode(writer, &size);
    DestroyShaderBytecodeWriter(writer);
    *outSize = bytes ? size : 0;
    return bytes;
}
} // namespace

// Notes that a built-in value is to be stored at this offset of the stage's block. An offset
// already recorded is skipped, so the first entry for it stands.
void RecordFFValueD3D11(FFStageRecordD3D11& stage, int builtinIndex, int offset, int size)
{
    for (const FFValueRecordD3D11& value : stage.values)
        if (value.offset == offset)
            return;
    stage.values.push_back({builtinIndex, offset, size});
}

void RecordFFMatrixD3D11(ProgramParameterLayout& layout, const char* name, int offset)
{
    // The first matrix recorded creates the layout's vertex block, and the matrices that follow
    // join buffer 0.
    if (layout.GetConstantBuffers().empty())
        layout.AddConstantBuffer(0, "ZarvoFFVertex", kFFVertexBlockSize);
    layout.AddMatrixParam(offset, 0, name, 4, 4, 0, nullptr);
}

// Works out which intermediate values a state calls for. Both shader builders use the answer, and
// any change to specular or fog here alters the vertex outputs and the pixel inputs together.
FFVertexNeedsD3D11 GetFFVertexNeedsD3D11(const FixedFunctionStateD3D11& state)
{
    FFVertexNeedsD3D11 needs;
    needs.lights = state.lightingEnabled && state.lightCount >= 1;
    needs.specular = state.lightingEnabled && state.specularEnabled;
    needs.eyePosition = needs.lights || state.fogMode != 0;
    needs.normal = needs.lights;
    needs.viewDirection = needs.lights && state.specularEnabled;
    const int units = state.texUnitCount < 0 ? 0 : state.texUnitCount > 8 ? 8 : state.texUnitCount;
    for (int unit = 0; unit < units; ++unit)
    {
        const int code = state.GetTexSource(unit);
        if (code == 10)
            needs.eyePosition = true;
        else if (code == 12)
            needs.normal = true;
        else if (code == 8 || code == 11)
            needs.eyePosition = needs.normal = needs.viewDirection = needs.reflection = true;
    }
    // Counts colour, specular and coordinates; fog is dropped when they already fill eight. Six
    // units leave room for fog without specular (7), but not with it (8).
    const int before = 1 + (needs.specular ? 1 : 0) + units;
    needs.fog = state.fogMode != 0 && before < 8;
    return needs;
}

// Declares inputs and outputs, then emits the calculations in order of dependence: eye position
// and normal, view direction, reflection, and after them lighting, coordinates and fog, which read
// those registers. Alongside the bytecode it fills program.vertex and layout with the values and
// matrices the constants need.
uint8_t* BuildFFVertexShaderBytecode(const FixedFunctionStateD3D11& state, FixedFunctionProgramD3D11& program,
                                     ProgramParameterLayout& layout, size_t* outSize)
{
    FFStageRecordD3D11& record = program.vertex;
    record.blockName = FastPropertyName("ZarvoFFVertex").index;
    record.blockSize = kFFVertexBlockSize;
    const FFVertexNeedsD3D11 needs = GetFFVertexNeedsD3D11(state);
    const int units = state.texUnitCount < 0 ? 0 : state.texUnitCount > 8 ? 8 : state.texUnitCount;

    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    FFEmitter e(writer);
    // The block size is in bytes, while the declaration counts registers of 16 bytes.
    EmitConstantBufferDeclaration(&writer->emitter, 0, kFFVertexBlockSize / 16);

    // Inputs: position, colour, normal, then each coordinate set in order of first use.
    VertexInputs inputs;
    int next = 0;
    AddInputElement(writer, "POSITION", 0, next++, kXYZW);
    if (!state.useUniformInsteadOfVertexColor)
    {
        inputs.color = next;
        AddInputElement(writer, "COLOR", 0, next++, kXYZW);
    }
    if (needs.normal)
    {
        inputs.normal = next;
        AddInputElement(writer, "NORMAL", 0, next++, kXYZ);
    }
    for (int unit = 0; unit < units; ++unit)
    {
        const int code = state.GetTexSource(unit);
        // A set used by several units is declared once, at its first use.
        if (code < 8 && inputs.texCoord[code] < 0)
        {
            inputs.texCoord[code] = next;
            AddInputElement(writer, "TEXCOORD", code, next++, kXYZW);
        }
    }
    // Outputs: colour, specular, one coordinate per unit, fog, position.
    VertexOutputs outputs;
    int out = 0;
    AddOutputElement(writer, "COLOR", 0, out++, kXYZW);
    if (needs.specular)
    {
        outputs.specular = out;
        AddOutputElement(writer, "COLOR", 1, out++, kXYZ);
    }
    for (int unit = 0; unit < units; ++unit)
    {
        outputs.unit[unit] = out;
        AddOutputElement(writer, "TEXCOORD", unit, out++, kXYZW);
    }
    if (needs.fog)
    {
        outputs.fog = out;
        AddOutputElement(writer, "FOG", 0, out++, kX);
    }
    outputs.position = out;
    AddOutputElement(writer, "SV_POSITION", 0, out++, kXYZW);

    if (needs.eyePosition || needs.normal || needs.reflection)
        RecordFFMatrixD3D11(layout, "glstate_matrix_modelview0", kFFOffsetModelView);
    if (state.useUniformInsteadOfVertexColor)
        RecordFFValueD3D11(record, kShaderVecFFColor, kFFOffsetColor);
    if (needs.eyePosition)
        EmitEyePosition(e);
    if (needs.normal)
        EmitEyeNormal(e, inputs);
    if (needs.viewDirection)
        EmitViewDirection(e);
    if (needs.reflection)
        EmitReflection(e);

    if (state.lightingEnabled)
    {
        EmitLighting(e, state, inputs, record);
        // The lighting sum can exceed 1, so it is clamped on its way to the output.
        e.Mov(OD(0), R(kColor), true);
        if (needs.specular)
            e.Mov(OD(outputs.specular, kXYZ), R(kSpecSum), true);
    }
    else
        e.Mov(OD(0), ColorSource(inputs), true);

    for (int unit = 0; unit < units; ++unit)
        EmitTexCoord(e, unit, state.GetTexSource(unit), inputs, outputs.unit[unit], layout);

    if (needs.fog)
    {
        RecordFFValueD3D11(record, kShaderVecFogParamsGLES, kFFOffsetFogParams);
        EmitFogFactor(e, state.fogMode, outputs.fog);
    }

    RecordFFMatrixD3D11(layout, "glstate_matrix_mvp", kFFOffsetMVP);
    // r6 is free again by now, as the coordinates and the fog factor have gone to their outputs.
    // The transform accumulates in a temporary and is then copied, since outputs are not readable.
    e.EmitMatrixTransform(RD(6), 0, V(0), false);
    e.Mov(OD(outputs.position), R(6));
    EmitReturn(writer);
    return Finish(writer, outSize);
}

// Runs the units in order, each combining its sample with the result in r0, then applies alpha
// test, specular and fog to r0 and copies it out. Inputs are declared in the same order as the
// vertex shader's outputs, so both sides give each semantic the same register number.
uint8_t* BuildFFPixelShaderBytecode(const FixedFunctionStateD3D11& state, FixedFunctionProgramD3D11& program,
                                    size_t* outSize)
{
    FFStageRecordD3D11& record = program.pixel;
    record.blockName = FastPropertyName("ZarvoFFPixel").index;
    record.blockSize = kFFPixelBlockSize;
    const FFVertexNeedsD3D11 needs = GetFFVertexNeedsD3D11(state);
    const int units = state.texUnitCount < 0 ? 0 : state.texUnitCount > 8 ? 8 : state.texUnitCount;

    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramPixel);
    FFEmitter e(writer);
    AddOutputElement(writer, "SV_Target", 0, 0, kXYZW);
    PixelInputs inputs;
    int next = 0;
    AddInputElement(writer, "COLOR", 0, next++, kXYZW);
    if (needs.specular)
    {
        inputs.specular = next;
        AddInputElement(writer, "COLOR", 1, next++, kXYZ);
    }
    for (int unit = 0; unit < units; ++unit)
    {
        inputs.unit[unit] = next;
        AddInputElement(writer, "TEXCOORD", unit, next++, kXYZW);
    }
    if (needs.fog)
    {
        inputs.fog = next;
        AddInputElement(writer, "FOG", 0, next++, kX);
    }

    // Without texture units the vertex colour is the starting value; otherwise unit 0 reads it
    // through CombinerSource.
    if (units == 0)
        e.Mov(RD(0), V(0));
    for (int unit = 0; unit < units; ++unit)
    {
        EmitSampleUnit(e, state, unit, inputs.unit[unit]);
        const uint32_t colorWord = state.texUnitColorCombiner[unit];
        const uint32_t alphaWord = state.texUnitAlphaCombiner[unit];
        int colorOperation = 0, sources[3], modifiers[3], scale;
        // This decode serves to learn the colour operation; EmitFFCombiner decodes the word again
        // for its arguments.
        DecodeTextureCombiner(colorWord, colorOperation, sources, modifiers, scale, true);
        bool constantRead;
        // A dot3 colour leaves the alpha to its own result.
        if (colorWord == alphaWord || colorOperation == 6 || colorOperation == 7)
            constantRead = EmitFFCombiner(e, unit, colorWord, 0);
        else
        {
            constantRead = EmitFFCombiner(e, unit, colorWord, 1);
            // The call has to stand on the left of the ||: on the right it would be skipped
            // whenever the colour pass had read the constant, and the alpha instructions would be
            // missing.
            constantRead = EmitFFCombiner(e, unit, alphaWord, 2) || constantRead;
        }
        if (constantRead)
            RecordFFValueD3D11(record, 102 + unit, kFFOffsetTextureEnvColor + 16 * unit);
    }
    if (state.alphaTest >= 1 && state.alphaTest <= 7)
    {
        // A single float is stored, as the test reads just c8.x.
        RecordFFValueD3D11(record, kShaderVecAlphaTestReference, kFFOffsetAlphaReference, 4);
        EmitAlphaTest(e, state.alphaTest);
    }
    if (needs.specular)
        EmitSpecular(e, inputs.specular);
    if (needs.fog)
    {
        RecordFFValueD3D11(record, kShaderVecFogColorGLES, kFFOffsetFogColor);
        EmitFog(e, inputs.fog);
    }
    e.Mov(OD(0), R(0));
    EmitReturn(writer);
    // Which constants are read is known once the body has been emitted, so the declaration comes
    // this late, and a shader that reads none declares no buffer.
    if (!record.values.empty())
        EmitConstantBufferDeclaration(&writer->emitter, 0, kFFPixelBlockSize / 16);
    return Finish(writer, outSize);
}

// ---- The function libraries of the linked pair, from the same routines

namespace
{
D3DLinkOperand LinkOperand(char letter, int index)
{
    D3DLinkOperand operand;
    operand.letter = letter;
    operand.index = index;
    return operand;
}
D3DLinkOperand P(int k) { return LinkOperand('p', k); }
const D3DLinkOperand kResult = LinkOperand('q', 0);

// The routines' own registers, renamed: inputs v<k> are parameter k and r15
// the return value unless a routine's register is given.
FFRegisterMap LibraryMap(int buffer, std::initializer_list<std::pair<int, D3DLinkOperand>> registers = {})
{
    FFRegisterMap map;
    map.buffer = buffer;
    for (int k = 0; k < 16; ++k)
        map.v[k] = P(k);
    map.r[15] = kResult;
    for (const auto& entry : registers)
        map.r[entry.first] = entry.second;
    return map;
}

// These numbers are positions in main.constantBuffers in BuildFFFunctionLibrariesD3D11; the order
// there has to match.
constexpr int kVertexBuffer = 0;  // "ZarvoFFVertex" in the main library
constexpr int kPixelBuffer = 1;   // "ZarvoFFPixel"
// The routines use temporaries r0 to r8, so r15 is free to stand for the return value.
constexpr int kResultRegister = 15;

Dst Out(uint8_t mask = kXYZW) { return RD(kResultRegister, mask); }

// Records one library function: columns gives the width of each parameter, and body emits the code
// through an emitter that renames registers by map. inoutParameter is the index of a parameter the
// function also writes back, -1 for none. The body runs before Define returns, so lambdas may
// capture locals by reference.
template <class Body>
void Define(D3DLibrary& library, const std::string& name, std::initializer_list<int> columns, int returnColumns,
            const FFRegisterMap& map, Body body, int inoutParameter = -1)
{
    D3DLibraryFunction function;
    function.name = name;
    for (int column : columns)
        function.parameters.push_back({column, int(function.parameters.size()) == inoutParameter});
    function.returnColumns = returnColumns;
    FFEmitter e(&function, map);
    body(e);
    library.functions.push_back(std::move(function));
}

// Wraps each vertex routine as a function whose parameters take the place of the fixed registers
// it reads. The maps must cover each register that carries a value in or out; one left out becomes
// an uninitialised local.
void DefineVertexFunctions(D3DLibrary& library)
{
    const FFRegisterMap plain = LibraryMap(kVertexBuffer);
    Define(library, "LoadVertexColor", {4}, 4, plain, [](FFEmitter& e) { e.Mov(Out(), V(0)); });
    Define(library, "LoadVertexColorUniform", {}, 4, plain, [](FFEmitter& e) { e.Mov(Out(), C(8)); });
    Define(library, "LoadEyePos", {4}, 3, LibraryMap(kVertexBuffer, {{kEyePos, kResult}}),
           [](FFEmitter& e) { EmitEyePosition(e); });
    Define(library, "LoadEyeNormal", {3}, 3, LibraryMap(kVertexBuffer, {{kNormal, kResult}}), [](FFEmitter& e) {
        VertexInputs inputs;
        // The normal is this function's first parameter, so the routine is told to read v0.
        inputs.normal = 0;
        EmitEyeNormal(e, inputs);
    });
    Define(library, "LoadViewDir", {3}, 3, LibraryMap(kVertexBuffer, {{kEyePos, P(0)}, {kViewDir, kResult}}),
           [](FFEmitter& e) { EmitViewDirection(e); });
    Define(library, "LoadZero", {}, 3, plain, [](FFEmitter& e) { e.Mov(Out(), Imm(0.0f)); });
    Define(library, "LoadEyeRefl", {3, 3}, 3,
           LibraryMap(kVertexBuffer, {{kViewDir, P(0)}, {kNormal, P(1)}, {kRefl, kResult}}),
           [](FFEmitter& e) { EmitReflection(e); });
    Define(library, "LoadAmbientColor", {}, 4, plain, [](FFEmitter& e) { e.Mov(Out(), C(43)); });
    Define(library, "LoadDiffuseColor", {}, 4, plain, [](FFEmitter& e) { e.Mov(Out(), C(42)); });
    Define(library, "LoadEmissionColor", {}, 4, plain, [](FFEmitter& e) { e.Mov(Out(), C(45)); });
    // Emission .0, ambient .1.
    Define(library, "InitLightColor", {4, 4}, 4, LibraryMap(kVertexBuffer, {{kColor, kResult}}),
           [](FFEmitter& e) { EmitLightingStart(e, V(1), V(0)); });
    // Eye position .0, normal .1, view direction .2, diffuse .3, specular sum .4 (updated), light colour .5.
    const FFRegisterMap light = LibraryMap(
        kVertexBuffer, {{kEyePos, P(0)}, {kNormal, P(1)}, {kViewDir, P(2)}, {kSpecSum, P(4)}, {kColor, kResult}});
    // Sixteen functions, one for each count of 1 to 8 lights with and without specular; the loop
    // over the lights is unrolled into the body, as in the direct shader.
    for (int specular = 0; specular < 2; ++specular)
        for (int n = 1; n <= 8; ++n)
            Define(library, std::string(specular ? "ComputeSpotLightSpec" : "ComputeSpotLight") + char('0' + n),
                   {3, 3, 3, 4, 3, 4}, 4, light,
                   [&](FFEmitter& e) {
                       // EmitLight adds to r4, which is the return value here, so it has to start
                       // from the colour passed in.
                       e.Mov(RD(kColor), V(5));
                       for (int i = 0; i < n; ++i)
                           EmitLight(e, i, V(3), specular != 0);
                   },
                   4);
    Define(library, "Load3", {3}, 3, plain, [](FFEmitter& e) { e.Mov(Out(kXYZ), V(0)); });
    Define(library, "LoadLightingColor", {4, 4}, 4, LibraryMap(kVertexBuffer, {{kColor, kResult}}),
           [](FFEmitter& e) {
               e.Mov(RD(kColor, kXYZ), V(0));
               EmitLightingEnd(e, V(1));
           });
    Define(library, "ModulateSpec", {3}, 3, LibraryMap(kVertexBuffer, {{kSpecSum, kResult}}), [](FFEmitter& e) {
        // The routine multiplies r5 in place, and r5 is the return value here, so the parameter is
        // copied in first.
        e.Mov(RD(kSpecSum, kXYZ), V(0));
        EmitModulateSpecular(e);
    });
    Define(library, "Saturate4", {4}, 4, plain, [](FFEmitter& e) { e.Mov(Out(), V(0), true); });
    Define(library, "Saturate3", {3}, 3, plain, [](FFEmitter& e) { e.Mov(Out(kXYZ), V(0), true); });
    for (int unit = 0; unit < kFFMaxUnits; ++unit)
        Define(library, "MultiplyUV" + std::to_string(unit), {4}, 4, plain, [unit](FFEmitter& e) {
            // Units 4-7 have no matrix in the block: their coordinates go as they are.
            if (unit < kFFMatrixUnits)
                e.EmitMatrixTransform(Out(), 46 + 4 * unit, V(0), false);
            else
                e.Mov(Out(), V(0));
        });
    Define(library, "UVSphereMap", {3}, 4, LibraryMap(kVertexBuffer, {{kRefl, P(0)}}), [](FFEmitter& e) {
        EmitSphereMap(e);
        e.Mov(Out(kXYZ), R(6));
        // r6.w still holds the sphere map's scale, so the coordinate gets a w of 1 here.
        e.Mov(Out(kW), Imm(1.0f));
    });
    Define(library, "Float3to4", {3}, 4, plain, [](FFEmitter& e) {
        e.Mov(Out(kXYZ), V(0));
        e.Mov(Out(kW), Imm(1.0f));
    });
    static const char* const kFogNames[3] = {"FogLinear", "FogExp", "FogExp2"};
    for (int mode = 1; mode <= 3; ++mode)
        Define(library, kFogNames[mode - 1], {3}, 1, LibraryMap(kVertexBuffer, {{kEyePos, P(0)}}),
               [mode](FFEmitter& e) { EmitFogFactor(e, mode, 0); });
    Define(library, "TransformVertex", {4}, 4, plain,
           [](FFEmitter& e) { e.EmitMatrixTransform(Out(), 0, V(0), false); });
}

void DefinePixelFunctions(D3DLibrary& library)
{
    const FFRegisterMap plain = LibraryMap(kPixelBuffer);
    for (int unit = 0; unit < kFFMaxUnits; ++unit)
        Define(library, "LoadConstantColor" + std::to_string(unit), {}, 4, plain,
               [unit](FFEmitter& e) { e.Mov(Out(), C(unit)); });
    Define(library, "OneMinus4", {4}, 4, plain, [](FFEmitter& e) { e.Add(Out(), Neg(V(0)), Imm(1.0f)); });
    // The combiner routines leave their result in r5, which therefore becomes the return value; r6
    // and r7 stay local scratch.
    const FFRegisterMap combiner = LibraryMap(kPixelBuffer, {{5, kResult}});
    for (int operation = 0; operation < kFFCombinerOperationCount; ++operation)
    {
        const int count = kFFCombinerArgumentCounts[operation];
        // A braced list cannot be an operand of the conditional operator, so the three widths are
        // named lists, which also keeps their arrays alive during the call.
        const std::initializer_list<int> columns1 = {4}, columns2 = {4, 4}, columns3 = {4, 4, 4};
        Define(library, kFFCombinerFunctionNames[operation],
               count == 1 ? columns1 : count == 2 ? columns2 : columns3, 4, combiner,
               [operation](FFEmitter& e) { EmitCombineOperation(e, operation, V(0), V(1), V(2)); });
    }
    for (int scale : {2, 4})
        Define(library, scale == 2 ? "Scale2" : "Scale4", {4}, 4, combiner, [scale](FFEmitter& e) {
            e.Mov(RD(5), V(0));
            EmitScale(e, scale);
        });
    Define(library, "CombineAlpha", {4, 4}, 4, plain, [](FFEmitter& e) {
        e.Mov(Out(kXYZ), V(0));
        e.Mov(Out(kW), V(1, kSwizzleWWWW));
    });
    for (int function = 1; function <= 7; ++function)
        Define(library, kFFAlphaTestFunctionNames[function - 1], {4}, 4, LibraryMap(kPixelBuffer, {{0, P(0)}}),
               [function](FFEmitter& e) {
                   // The routine tests the parameter's alpha and may discard the pixel; the colour
                   // itself is returned unchanged so that the call can sit in a chain.
                   EmitAlphaTest(e, function);
                   e.Mov(Out(), R(0));
               });
    Define(library, "AddSpec", {4, 3}, 4, LibraryMap(kPixelBuffer, {{0, kResult}}), [](FFEmitter& e) {
        e.Mov(RD(0), V(0));
        EmitSpecular(e, 1);
    });
    Define(library, "ApplyFog", {4, 1}, 4, LibraryMap(kPixelBuffer, {{0, kResult}}), [](FFEmitter& e) {
        e.Mov(RD(0), V(0));
        EmitFog(e, 1);
    });
}

} // namespace

// Packs a library as a DXBC container: the header chunk first, then one chunk per function in
// library order.
std::vector<uint8_t> BuildFFFunctionLibraryContainerD3D11(const D3DLibrary& library)
{
    std::vector<std::vector<uint8_t>> chunks;
    auto addChunk = [&](uint32_t fourCC, const std::vector<uint8_t>& data) {
        // Each chunk starts with its four-character code and the payload size, which does not
        // count these 8 bytes: 20 bytes of data make a 28-byte chunk with size 20.
        std::vector<uint8_t> chunk(8);
        const uint32_t size = uint32_t(data.size());
        std::memcpy(chunk.data(), &fourCC, 4);
        std::memcpy(chunk.data() + 4, &size, 4);
        chunk.insert(chunk.end(), data.begin(), data.end());
        chunks.push_back(std::move(chunk));
    };
    addChunk(kD3DFourCC_LIBH, SerializeD3DLibraryHeader(library));
    for (const D3DLibraryFunction& function : library.functions)
        addChunk(kD3DFourCC_LIBF, SerializeD3DLibraryFunction(function));
    return BuildDXBCFromChunks(chunks);
}

namespace
{

// The semantic names the writer keeps (it holds literals).
const char* SemanticLiteral(const std::string& name)
{
    static const char* const kNames[] = {"POSITION", "COLOR", "NORMAL", "TEXCOORD", "FOG", "SV_POSITION", "SV_Target"};
    for (const char* literal : kNames)
        if (name == literal)
            return literal;
    return nullptr;
}

// The instructions the encoder accepts from a linked program; an opcode missing here makes
// EncodeFFLinkedProgramD3D11 fail. A routine that starts using another opcode needs it added.
bool IsLinkedOpcode(uint32_t opcode)
{
    static const uint32_t kOpcodes[] = {kOpAdd, kOpDiscard, kOpDp3, kOpDp4, kOpExp, kOpGe,  kOpLog, kOpLt,  kOpMad, kOpMin,
                                        kOpMax, kOpMov,     kOpMul, kOpRsq, kOpSample, kOpRcp, kOpAnd, kOpEq, kOpNe};
    for (uint32_t known : kOpcodes)
        if (opcode == known)
            return true;
    return false;
}

Arg LinkedArg(const D3DLinkOperand& operand)
{
    if (operand.letter == 'l')
        return Imm(operand.value[0], operand.value[1], operand.value[2], operand.value[3]);
    return Reg(operand.letter, operand.index, operand.maskOrSwizzle, operand.negate);
}
} // namespace

// Indexed by operation number, so the order must follow the cases of EmitCombineOperation, and the
// argument counts below must follow this order too.
const char* const kFFCombinerFunctionNames[kFFCombinerOperationCount] = {
    "CombReplace", "CombModulate", "CombAdd", "CombAddSigned", "CombSubtract", "CombLerp",
    "CombDot3", "CombDot3rgba", "CombMulAdd", "CombMulSub", "CombMulAddSigned"};
const int kFFCombinerArgumentCounts[kFFCombinerOperationCount] = {1, 2, 2, 2, 2, 3, 2, 2, 3, 3, 3};
// Indexed by the alpha test function minus 1: function 1 is the first entry.
const char* const kFFAlphaTestFunctionNames[7] = {"AlphaTestNever",   "AlphaTestLess",     "AlphaTestEqual",
                                                  "AlphaTestLEqual",  "AlphaTestGreater",  "AlphaTestNotEqual",
                                                  "AlphaTestGEqual"};

FFFunctionLibrariesD3D11 BuildFFFunctionLibrariesD3D11()
{
    FFFunctionLibrariesD3D11 libraries;
    D3DLibrary main;
    // The order gives the buffer numbers recorded in the functions' constants: 0 for the vertex
    // block, 1 for the pixel block.
    main.constantBuffers = {{"ZarvoFFVertex", kFFVertexBlockSize / 16}, {"ZarvoFFPixel", kFFPixelBlockSize / 16}};
    DefineVertexFunctions(main);
    DefinePixelFunctions(main);
    libraries.main = BuildFFFunctionLibraryContainerD3D11(main);
    for (int index = 0; index < kFFSamplingLibraryCount; ++index)
    {
        // The index runs through all units of one kind before the next kind: plain 2D, projected,
        // 3D, cube. With eight units, index 19 is kind 2, unit 3, a 3D texture.
        const int kind = index / kFFMaxUnits, unit = index % kFFMaxUnits;
        FixedFunctionStateD3D11 state;
        const uint32_t bit = 1u << unit;
        state.texUnitProjected = kind == 1 ? bit : 0;
        state.texUnit3D = kind == 2 ? bit : 0;
        state.texUnitCube = kind == 3 ? bit : 0;
        D3DLibrary sampling;
        // Each sampling library holds a single function. It reads no constants, so the library
        // lists no buffers; r1, where the routine leaves its sample, is the return value.
        Define(sampling, "LoadTex" + std::to_string(unit), {4}, 4, LibraryMap(kPixelBuffer, {{1, kResult}}),
               [&](FFEmitter& e) { EmitSampleUnit(e, state, unit, 0); });
        libraries.sampling[index] = BuildFFFunctionLibraryContainerD3D11(sampling);
    }
    return libraries;
}

// Checks the whole program before the writer exists, so a refusal returns null with size 0 and has
// nothing to clean up. After that it declares the interface and replays the operations through
// FFEmitter into both streams.
uint8_t* EncodeFFLinkedProgramD3D11(const void* bytes, size_t size, size_t* outSize)
{
    *outSize = 0;
    D3DLinkedProgram program;
    if (!ParseD3DLinkedProgram(bytes, size, program).empty())
        return nullptr;
    for (const D3DLinkedElement& element : program.inputs)
        if (!SemanticLiteral(element.semantic))
            return nullptr;
    for (const D3DLinkedElement& element : program.outputs)
        if (!SemanticLiteral(element.semantic))
            return nullptr;
    for (size_t slot = 0; slot < program.constantBuffers.size(); ++slot)
        if (slot > 0 && program.constantBuffers[slot] > 0)
            return nullptr;  // both blocks are slot 0 of their stage
    // The units' slots: 2.x has 16 samplers.
    if (program.textureDimensions.size() > 16)
        return nullptr;
    // 0 marks an unused slot; 3, 5 and 6 are the 2D, 3D and cube dimensions that EmitSampleUnit
    // declares.
    for (int dimension : program.textureDimensions)
        if (dimension != 0 && dimension != 3 && dimension != 5 && dimension != 6)
            return nullptr;
    for (const D3DLinkOp& op : program.ops)
    {
        // An opcode2x of all ones means the 2.x side uses the main opcode, so there is no second
        // opcode to check.
        if (!IsLinkedOpcode(op.opcode) || (op.opcode2x != 0xFFFFFFFFu && !IsLinkedOpcode(op.opcode2x)))
            return nullptr;
        // After linking, parameters and return values must have become temporaries or outputs, and
        // an empty write mask is refused.
        if ((op.destination.letter != 'r' && op.destination.letter != 'o') || op.destination.maskOrSwizzle == 0 ||
            op.destination.maskOrSwizzle > 15)
            return nullptr;
        // Outputs cannot be read, constants must come from buffer 0, and texture and sampler
        // numbers stay within the 16 slots.
        for (int i = 0; i < op.sourceCount; ++i)
            if (op.sources[i].letter == 'o' || (op.sources[i].letter == 'c' && (op.sources[i].index >> 16) != 0) ||
                ((op.sources[i].letter == 't' || op.sources[i].letter == 's') && op.sources[i].index >= 16))
                return nullptr;
    }

    ShaderBytecodeWriter* writer =
        CreateShaderBytecodeWriter(4, 0, program.programType == 1 ? kShaderProgramVertex : kShaderProgramPixel);
    if (!program.constantBuffers.empty() && program.constantBuffers[0] > 0)
        EmitConstantBufferDeclaration(&writer->emitter, 0, program.constantBuffers[0]);
    for (const D3DLinkedElement& element : program.inputs)
        AddInputElement(writer, SemanticLiteral(element.semantic), element.semanticIndex, element.reg, element.mask);
    for (const D3DLinkedElement& element : program.outputs)
        AddOutputElement(writer, SemanticLiteral(element.semantic), element.semanticIndex, element.reg, element.mask);
    for (size_t slot = 0; slot < program.textureDimensions.size(); ++slot)
        if (program.textureDimensions[slot])
            DeclareTextureAndSampler(writer, int(slot), program.textureDimensions[slot]);
    FFEmitter e(writer);
    for (const D3DLinkOp& op : program.ops)
    {
        const Dst dst{op.destination.letter, op.destination.index, op.destination.maskOrSwizzle};
        const Arg a = LinkedArg(op.sources[0]), b = LinkedArg(op.sources[1]), c = LinkedArg(op.sources[2]);
        // An initializer list has its length fixed in the source, so each operand count needs its
        // own call. Sources beyond the count are converted above but not passed on.
        switch (op.sourceCount)
        {
        case 0: e.Op(op.opcode, dst, {}, op.saturate, op.sides, op.opcode2x); break;
        case 1: e.Op(op.opcode, dst, {a}, op.saturate, op.sides, op.opcode2x); break;
        case 2: e.Op(op.opcode, dst, {a, b}, op.saturate, op.sides, op.opcode2x); break;
        default: e.Op(op.opcode, dst, {a, b, c}, op.saturate, op.sides, op.opcode2x); break;
        }
    }
    EmitReturn(writer);
    return Finish(writer, outSize);
}
