/*
 * Defines the numbers and bit layouts of shader tokens, together with one table that gives each
 * listed opcode its name, operand counts, lowest shader model and stages. The assembler searches
 * the table by name to build tokens, while the reader goes through FindOpcode to take them apart.
 * Register kinds and numbers are packed by RegisterBits and unpacked by RegisterTypeOf and
 * RegisterNumberOf, which must stay exact inverses. The header keeps no changing state, so nothing
 * needs setting up before use.
 */
#pragma once
// The shader token format both the assembler and the model's reader use, so
// that the two cannot disagree on an opcode's operands.

#include <cstdint>

namespace d3d9tokens
{
// Compared as a whole token, unlike kComment and kPhase, which are matched against the low 16
// bits.
constexpr uint32_t kEnd = 0x0000FFFF;
constexpr uint32_t kComment = 0xFFFE;
constexpr uint32_t kPhase = 0xFFFD;
// Version tokens add the major version in bits 8 to 15 and the minor in bits 0 to 7: pixel 2.0 is
// 0xFFFF0200.
constexpr uint32_t kVertexVersion = 0xFFFE0000;
constexpr uint32_t kPixelVersion = 0xFFFF0000;
constexpr uint32_t kParameterBit = 0x80000000u;
// Lies just above the register number in bits 0 to 10 and the upper kind bits in 11 and 12.
constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kCoissueBit = 1u << 30;

enum Opcode : uint16_t
{
    // The values are the opcodes written into the stream and count up from 0 without gaps, so a
    // name inserted or removed here would renumber those after it; kDcl must stay 31.
    kNop = 0, kMov, kAdd, kSub, kMad, kMul, kRcp, kRsq, kDp3, kDp4, kMin, kMax, kSlt, kSge, kExp, kLog, kLit,
    kDst, kLrp, kFrc, kM4x4, kM4x3, kM3x4, kM3x3, kM3x2, kCall, kCallnz, kLoop, kRet, kEndloop, kLabel, kDcl,
    kPow, kCrs, kSgn, kAbs, kNrm, kSincos, kRep, kEndrep, kIf, kIfc, kElse, kEndif, kBreak, kBreakc, kMova,
    kDefb, kDefi,
    kTexcoord = 64, kTexkill, kTex, kTexbem, kTexbeml, kTexreg2ar, kTexreg2gb, kTexm3x2pad, kTexm3x2tex,
    kTexm3x3pad, kTexm3x3tex, kReserved0, kTexm3x3spec, kTexm3x3vspec, kExpp, kLogp, kCnd, kDef, kTexreg2rgb,
    kTexdp3tex, kTexm3x2depth, kTexdp3, kTexm3x3, kTexdepth, kCmp, kBem, kDp2add, kDsx, kDsy, kTexldd, kSetp,
    kTexldl, kBreakp,
};

// Five-bit values. kAddress and kTexture share 3, and the shader's stage decides which is meant,
// so code that tests for one of them must check the stage too.
enum RegisterType : uint32_t
{
    kTemp = 0, kInput = 1, kConst = 2, kAddress = 3, kTexture = 3, kRastOut = 4, kAttrOut = 5, kOutput = 6,
    kConstInt = 7, kColorOut = 8, kDepthOut = 9, kSampler = 10, kConstBool = 14, kLoopCounter = 15,
    kMiscType = 17, kLabelType = 18, kPredicate = 19,
};

// One row of the opcode table, used to check operands on both the writing and the reading side.
struct OpcodeInfo
{
    const char* name;
    uint16_t opcode;
    uint8_t destinations;  // 0 or 1
    // Bit N: N sources are allowed (sincos takes 1 or 3, texld by version).
    uint8_t sourceCounts;
    // Compared with the major version alone; differences between minor versions are handled by the
    // code that uses the row.
    uint8_t minMajor;  // the lowest shader model with it
    uint8_t stages;    // 1 vertex, 2 pixel, 3 both
};

// Every opcode with its name; def, defi, defb and dcl are listed with their
// operand counts but read their own way.
inline const OpcodeInfo* Opcodes(int& count)
{
    // The third number is the destination count and the fourth the source mask: add has 4, bit 2,
    // for two sources, and nop has 1, bit 0, for none. The table is static, so pointers to its
    // rows stay valid after the call.
    static const OpcodeInfo table[] = {
        {"nop", kNop, 0, 1, 1, 3},           {"mov", kMov, 1, 2, 1, 3},
        {"add", kAdd, 1, 4, 1, 3},           {"sub", kSub, 1, 4, 1, 3},
        {"mad", kMad, 1, 8, 1, 3},           {"mul", kMul, 1, 4, 1, 3},
        {"rcp", kRcp, 1, 2, 1, 3},           {"rsq", kRsq, 1, 2, 1, 3},
        {"dp3", kDp3, 1, 4, 1, 3},           {"dp4", kDp4, 1, 4, 1, 3},
        {"min", kMin, 1, 4, 1, 3},           {"max", kMax, 1, 4, 1, 3},
        {"slt", kSlt, 1, 4, 1, 3},           {"sge", kSge, 1, 4, 1, 3},
        {"exp", kExp, 1, 2, 1, 3},           {"log", kLog, 1, 2, 1, 3},
        {"lit", kLit, 1, 2, 1, 1},           {"dst", kDst, 1, 4, 1, 1},
        {"lrp", kLrp, 1, 8, 1, 3},           {"frc", kFrc, 1, 2, 1, 3},
        {"m4x4", kM4x4, 1, 4, 1, 3},         {"m4x3", kM4x3, 1, 4, 1, 3},
        {"m3x4", kM3x4, 1, 4, 1, 3},         {"m3x3", kM3x3, 1, 4, 1, 3},
        {"m3x2", kM3x2, 1, 4, 1, 3},         {"call", kCall, 0, 2, 2, 3},
        {"callnz", kCallnz, 0, 4, 2, 3},     {"loop", kLoop, 0, 4, 2, 3},
        {"ret", kRet, 0, 1, 2, 3},           {"endloop", kEndloop, 0, 1, 2, 3},
        {"label", kLabel, 0, 2, 2, 3},       {"dcl", kDcl, 1, 1, 1, 3},
        {"pow", kPow, 1, 4, 2, 3},           {"crs", kCrs, 1, 4, 2, 3},
        {"sgn", kSgn, 1, 8, 2, 1},           {"abs", kAbs, 1, 2, 2, 3},
        {"nrm", kNrm, 1, 2, 2, 3},           {"sincos", kSincos, 1, 2 | 8, 2, 3},
        {"rep", kRep, 0, 2, 2, 3},           {"endrep", kEndrep, 0, 1, 2, 3},
        {"if", kIf, 0, 2, 2, 3},             {"ifc", kIfc, 0, 4, 2, 3},
        {"else", kElse, 0, 1, 2, 3},         {"endif", kEndif, 0, 1, 2, 3},
        {"break", kBreak, 0, 1, 2, 3},       {"breakc", kBreakc, 0, 4, 2, 3},
        {"mova", kMova, 1, 2, 2, 1},         {"defb", kDefb, 1, 1, 2, 3},
        {"defi", kDefi, 1, 1, 2, 3},         {"texcoord", kTexcoord, 1, 1 | 2, 1, 2},
        {"texkill", kTexkill, 1, 1, 1, 2},   {"texld", kTex, 1, 1 | 2 | 4, 1, 2},
        {"texbem", kTexbem, 1, 2, 1, 2},     {"texbeml", kTexbeml, 1, 2, 1, 2},
        {"texreg2ar", kTexreg2ar, 1, 2, 1, 2}, {"texreg2gb", kTexreg2gb, 1, 2, 1, 2},
        {"texm3x2pad", kTexm3x2pad, 1, 2, 1, 2}, {"texm3x2tex", kTexm3x2tex, 1, 2, 1, 2},
        {"texm3x3pad", kTexm3x3pad, 1, 2, 1, 2}, {"texm3x3tex", kTexm3x3tex, 1, 2, 1, 2},
        {"texm3x3spec", kTexm3x3spec, 1, 4, 1, 2}, {"texm3x3vspec", kTexm3x3vspec, 1, 2, 1, 2},
        {"expp", kExpp, 1, 2, 1, 1},         {"logp", kLogp, 1, 2, 1, 1},
        {"cnd", kCnd, 1, 8, 1, 2},           {"def", kDef, 1, 1, 1, 3},
        {"texreg2rgb", kTexreg2rgb, 1, 2, 1, 2}, {"texdp3tex", kTexdp3tex, 1, 2, 1, 2},
        {"texm3x2depth", kTexm3x2depth, 1, 2, 1, 2}, {"texdp3", kTexdp3, 1, 2, 1, 2},
        {"texm3x3", kTexm3x3, 1, 2, 1, 2},   {"texdepth", kTexdepth, 1, 1, 1, 2},
        {"cmp", kCmp, 1, 8, 1, 2},           {"bem", kBem, 1, 4, 1, 2},
        {"dp2add", kDp2add, 1, 8, 2, 2},     {"dsx", kDsx, 1, 2, 2, 2},
        {"dsy", kDsy, 1, 2, 2, 2},           {"texldd", kTexldd, 1, 16, 2, 2},
        {"setp", kSetp, 1, 4, 2, 3},         {"texldl", kTexldl, 1, 4, 2, 3},
        {"breakp", kBreakp, 0, 2, 2, 3},
    };
    count = int(sizeof(table) / sizeof(table[0]));
    return table;
}

// Searches the table in order and returns null for an opcode without a row, such as kReserved0, so
// callers must test the result.
inline const OpcodeInfo* FindOpcode(uint16_t opcode)
{
    int count = 0;
    const OpcodeInfo* table = Opcodes(count);
    for (int i = 0; i < count; ++i)
        if (table[i].opcode == opcode)
            return &table[i];
    return nullptr;
}

// The kind is split: its low three bits sit in 28 to 30 and its high two in 11 and 12. kSampler is
// 10, or 8 + 2, so it is stored as 0x20000000 | 0x800. The mask of 7 drops the marker in bit 31.
inline uint32_t RegisterTypeOf(uint32_t token) { return ((token >> 28) & 7) | ((token >> 8) & 0x18); }
inline uint32_t RegisterNumberOf(uint32_t token) { return token & 0x7FF; }
// The number is cut to 11 bits without an error, so callers have to refuse values above 2047
// first.
inline uint32_t RegisterBits(uint32_t type, uint32_t number)
{
    return ((type & 7) << 28) | ((type & 0x18) << 8) | (number & 0x7FF);
}
}  // namespace d3d9tokens
