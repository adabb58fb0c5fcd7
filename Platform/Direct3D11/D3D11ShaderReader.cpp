/*
 * Parses compiled shader bytecode into a D3D11ShaderListing and answers the first fault in words,
 * or an empty string. The bytes pass through layers: the container with its checksum and chunk
 * table, the signature chunks, the shader model 4/5 token stream, and for feature levels 9.x the
 * 2.x program as well. Each layer proves its sizes before it reads, and the next relies on those
 * bounds. Declarations fill a Declared table that the operands of instructions are then checked
 * against, so they must come first. Chunks point into the caller's bytes, which must stay in place
 * during the call.
 */
#include "Platform/Direct3D11/D3D11ShaderReader.h"

#include <cstdio>
#include <cstring>

// Named, not anonymous: batched with the model's source, the helpers' names would meet.
namespace D3D11ShaderReaderDetail
{
// Builds the value byte by byte, lowest first, so the result does not depend on the host's byte
// order and the pointer needs no alignment. Bytes 1, 2, 0, 0 give 0x201. The caller must have made
// sure that four bytes are there.
uint32_t Word(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The first letter lands in the lowest byte, just as Word reads it from the container, so
// comparing two values compares the letters in file order. The text must have at least four
// characters.
uint32_t FourCC(const char* text)
{
    return Word(reinterpret_cast<const uint8_t*>(text));
}

// The longest result, 0x and eight digits with the terminator, takes 11 of the 16 characters.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// The runtime's container checksum: MD5's compression over bytes 20 onward,
// with its own final block ([8L][rest][0x80][zeros][2L + 1]).
void Compress(uint32_t state[4], const uint8_t* block)
{
    static const uint32_t kK[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Four rounds of 16 steps; each round has its own mixing function f and its own order g of the
    // block's words. Step 17 is in round 1 and takes word (5 * 17 + 1) % 16 = 6.
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int g;
        const int round = i / 16;
        if (round == 0)
            f = (b & c) | (~b & d), g = i;
        else if (round == 1)
            f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
        else if (round == 2)
            f = b ^ c ^ d, g = (3 * i + 5) % 16;
        else
            f = c ^ (b | ~d), g = (7 * i) % 16;
        // Computed before the four variables move along, because it needs the old a.
        const uint32_t sum = a + f + kK[i] + Word(block + 4 * g);
        const int s = kShift[round][i % 4];
        a = d;
        d = c;
        c = b;
        // A left rotation. The shifts in kShift lie between 4 and 23, so neither shift reaches 32,
        // which would be undefined.
        b = b + ((sum << s) | (sum >> (32 - s)));
    }
    // Adding to the incoming state chains the blocks, so they have to be compressed in the order
    // of the data.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// The inverse of Word: lowest byte first, with no need for alignment.
void PutWord(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// Skips the first 20 bytes, since the stored checksum sits in bytes 4 to 19 and cannot cover
// itself. The size must be at least 20 or the length would wrap; ReadContainer has refused
// anything under 32 by then.
void Checksum(const uint8_t* container, size_t size, uint8_t out[16])
{
    const uint8_t* data = container + 20;
    const size_t length = size - 20;
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t at = 0;
    for (; at + 64 <= length; at += 64)
        Compress(state, data + at);
    const size_t rest = length - at;
    uint8_t block[64] = {};
    // The tail shares its block with a leading word, the 0x80 byte and a closing word, so at most
    // 55 bytes fit: 4 + 55 puts 0x80 at byte 59, just before the last word. A container of 100
    // bytes has length 80 and rest 16, which gives a first word of 640, 0x80 at byte 20 and a last
    // word of 161.
    if (rest < 56)
    {
        PutWord(block, uint32_t(length * 8));
        std::memcpy(block + 4, data + at, rest);
        block[4 + rest] = 0x80;
    }
    else
    {
        // A tail of 56 to 63 bytes gets a block of its own without the leading word. The block is
        // then cleared, so that none of the tail remains in the final one, which carries the two
        // length words.
        std::memcpy(block, data + at, rest);
        block[rest] = 0x80;
        Compress(state, block);
        std::memset(block, 0, sizeof(block));
        PutWord(block, uint32_t(length * 8));
    }
    PutWord(block + 60, uint32_t(length * 2 + 1));
    Compress(state, block);
    for (int i = 0; i < 4; ++i)
        PutWord(out + 4 * i, state[i]);
}

// A view into the container, not a copy: data points just past the chunk's 8-byte header, and size
// leaves that header out.
struct Chunk
{
    uint32_t fourCC;
    const uint8_t* data;
    uint32_t size;
};

// Appends one entry per chunk in table order. After a fault the vector may already hold the chunks
// that came before the bad one, so callers must look at the answer first.
std::string ReadContainer(const uint8_t* bytes, size_t size, std::vector<Chunk>& chunks)
{
    if (!bytes)
        return "null bytecode";
    if (size < 32)
        return "bytecode of " + std::to_string(size) + " bytes is shorter than a container header";
    if (Word(bytes) != FourCC("DXBC"))
        return "no \"DXBC\" container";
    const uint32_t total = Word(bytes + 24);
    const uint32_t count = Word(bytes + 28);
    // Asks for equality, so bytes after the container are refused as well as a truncated one.
    if (total != size)
        return "container size " + std::to_string(total) + " differs from the " + std::to_string(size) + " bytes given";
    uint8_t checksum[16];
    Checksum(bytes, size, checksum);
    if (std::memcmp(checksum, bytes + 4, 16) != 0)
        return "container checksum does not match its bytes";
    // Dividing the room avoids multiplying count by 4, which could wrap. A container of 40 bytes
    // has room for (40 - 32) / 4 = 2 entries.
    if (count > (size - 32) / 4)
        return "chunk table of " + std::to_string(count) + " entries runs past the container";
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = Word(bytes + 32 + 4 * i);
        // Both the letters and the size of the chunk must lie inside before the size is read. The
        // sum is taken in 64 bits, so an offset near the 32-bit limit cannot wrap back into range.
        if (uint64_t(offset) + 8 > size || offset % 4 != 0)
            return "chunk " + std::to_string(i) + " offset " + std::to_string(offset) + " is outside the container";
        const uint32_t dataSize = Word(bytes + offset + 4);
        if (uint64_t(offset) + 8 + dataSize > size)
            return "chunk " + std::to_string(i) + " of " + std::to_string(dataSize) + " bytes runs past the container";
        chunks.push_back({Word(bytes + offset), bytes + offset + 8, dataSize});
    }
    return std::string();
}

// The first chunk with these letters wins, and null means there is none. The pointer leads into
// the vector, so it holds only while the vector is left unchanged.
const Chunk* Find(const std::vector<Chunk>& chunks, const char* fourCC)
{
    for (const Chunk& chunk : chunks)
        if (chunk.fourCC == FourCC(fourCC))
            return &chunk;
    return nullptr;
}

// The chunk opens with the element count and the offset of the first 24-byte record. Name offsets
// count from the start of the chunk's data, not from the record.
std::string ReadSignature(const Chunk& chunk, const char* what, std::vector<D3D11ShaderSignatureElement>& out)
{
    if (chunk.size < 8)
        return std::string(what) + " shorter than its header";
    const uint32_t count = Word(chunk.data);
    const uint32_t first = Word(chunk.data + 4);
    // Testing first before the subtraction keeps the difference from wrapping. In a chunk of 56
    // bytes with first 8 there is room for 48 / 24 = 2 records.
    if (first > chunk.size || count > (chunk.size - first) / 24)
        return std::string(what) + " of " + std::to_string(count) + " elements runs past its chunk";
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* record = chunk.data + first + 24 * i;
        D3D11ShaderSignatureElement element;
        const uint32_t nameAt = Word(record);
        if (nameAt >= chunk.size)
            return std::string(what) + " element " + std::to_string(i) + " names a string outside its chunk";
        // The terminator has to be found inside the chunk before the name is assigned, since the
        // assignment reads on until it meets one.
        const void* end = std::memchr(chunk.data + nameAt, 0, chunk.size - nameAt);
        if (!end)
            return std::string(what) + " element " + std::to_string(i) + " has an unterminated name";
        element.name.assign(reinterpret_cast<const char*>(chunk.data + nameAt));
        if (element.name.empty())
            return std::string(what) + " element " + std::to_string(i) + " has no name";
        element.semanticIndex = Word(record + 4);
        element.systemValue = Word(record + 8);
        element.componentType = Word(record + 12);
        element.reg = Word(record + 16);
        element.mask = record[20];
        element.secondMask = record[21];
        if (element.componentType < 1 || element.componentType > 3)
            return std::string(what) + " element \"" + element.name + "\" has component type " +
                   std::to_string(element.componentType);
        // A mask has one bit for each of four components and needs at least one. The register
        // limit agrees with the 32 entries of the input and output tables in Declared.
        if (element.mask == 0 || element.mask > 15 || element.reg >= 32)
            return std::string(what) + " element \"" + element.name + "\" has register " +
                   std::to_string(element.reg) + " mask " + std::to_string(element.mask);
        out.push_back(element);
    }
    return std::string();
}

// Shader model 4/5 opcodes: name, operands (-1: declaration, skipped by its
// length), destinations.
struct OpcodeInfo
{
    const char* name;
    // Destinations are part of this count: mad has 4 operands, the first written and the other
    // three read.
    int operands;
    // Destinations come first in the token stream, so operand i is written when i is below this
    // number; imul and sincos write two.
    int destinations;
};

// A linear search, so the order of the table does not matter. The answer points into a static
// table and stays valid; null means the opcode is not listed.
const OpcodeInfo* FindOpcode(uint32_t opcode)
{
    struct Entry
    {
        uint32_t opcode;
        OpcodeInfo info;
    };
    static const Entry kOpcodes[] = {
        {0, {"add", 3, 1}},       {1, {"and", 3, 1}},       {2, {"break", 0, 0}},     {3, {"breakc", 1, 0}},
        {7, {"continue", 0, 0}},  {8, {"continuec", 1, 0}}, {9, {"cut", 0, 0}},       {11, {"deriv_rtx", 2, 1}},
        {12, {"deriv_rty", 2, 1}}, {13, {"discard", 1, 0}}, {14, {"div", 3, 1}},      {15, {"dp2", 3, 1}},
        {16, {"dp3", 3, 1}},      {17, {"dp4", 3, 1}},      {18, {"else", 0, 0}},     {19, {"emit", 0, 0}},
        {21, {"endif", 0, 0}},    {22, {"endloop", 0, 0}},  {24, {"eq", 3, 1}},       {25, {"exp", 2, 1}},
        {26, {"frc", 2, 1}},      {27, {"ftoi", 2, 1}},     {28, {"ftou", 2, 1}},     {29, {"ge", 3, 1}},
        {30, {"iadd", 3, 1}},     {31, {"if", 1, 0}},       {32, {"ieq", 3, 1}},      {33, {"ige", 3, 1}},
        {34, {"ilt", 3, 1}},      {35, {"imad", 4, 1}},     {36, {"imax", 3, 1}},     {37, {"imin", 3, 1}},
        {38, {"imul", 4, 2}},     {39, {"ine", 3, 1}},      {40, {"ineg", 2, 1}},     {41, {"ishl", 3, 1}},
        {42, {"ishr", 3, 1}},     {43, {"itof", 2, 1}},     {45, {"ld", 3, 1}},       {47, {"log", 2, 1}},
        {48, {"loop", 0, 0}},     {49, {"lt", 3, 1}},       {50, {"mad", 4, 1}},      {51, {"min", 3, 1}},
        {52, {"max", 3, 1}},      {54, {"mov", 2, 1}},      {55, {"movc", 4, 1}},     {56, {"mul", 3, 1}},
        {57, {"ne", 3, 1}},       {58, {"nop", 0, 0}},      {59, {"not", 2, 1}},      {60, {"or", 3, 1}},
        {62, {"ret", 0, 0}},      {63, {"retc", 1, 0}},     {64, {"round_ne", 2, 1}}, {65, {"round_ni", 2, 1}},
        {66, {"round_pi", 2, 1}}, {67, {"round_z", 2, 1}},  {68, {"rsq", 2, 1}},      {69, {"sample", 4, 1}},
        {70, {"sample_c", 5, 1}}, {71, {"sample_c_lz", 5, 1}}, {72, {"sample_l", 5, 1}}, {73, {"sample_d", 6, 1}},
        {74, {"sample_b", 5, 1}}, {75, {"sqrt", 2, 1}},     {77, {"sincos", 3, 2}},   {78, {"udiv", 4, 2}},
        {79, {"ult", 3, 1}},      {80, {"uge", 3, 1}},      {83, {"umax", 3, 1}},     {84, {"umin", 3, 1}},
        {85, {"ushr", 3, 1}},     {86, {"utof", 2, 1}},     {87, {"xor", 3, 1}},      {129, {"rcp", 2, 1}},
        {165, {"ld_raw", 3, 1}},  {166, {"store_raw", 3, 1}}, {167, {"ld_structured", 4, 1}},
        {168, {"store_structured", 4, 1}},
        {88, {"dcl_resource", -1, 0}}, {89, {"dcl_constantbuffer", -1, 0}}, {90, {"dcl_sampler", -1, 0}},
        {91, {"dcl_indexrange", -1, 0}}, {92, {"dcl_outputtopology", -1, 0}}, {93, {"dcl_inputprimitive", -1, 0}},
        {94, {"dcl_maxout", -1, 0}}, {95, {"dcl_input", -1, 0}}, {96, {"dcl_input_sgv", -1, 0}},
        {97, {"dcl_input_siv", -1, 0}}, {98, {"dcl_input_ps", -1, 0}}, {99, {"dcl_input_ps_sgv", -1, 0}},
        {100, {"dcl_input_ps_siv", -1, 0}}, {101, {"dcl_output", -1, 0}}, {102, {"dcl_output_sgv", -1, 0}},
        {103, {"dcl_output_siv", -1, 0}}, {104, {"dcl_temps", -1, 0}}, {105, {"dcl_indexableTemp", -1, 0}},
        {106, {"dcl_globalFlags", -1, 0}},
    };
    for (const Entry& entry : kOpcodes)
        if (entry.opcode == opcode)
            return &entry.info;
    return nullptr;
}

// Shader-model 5 declarations of the tessellation and compute stages.
bool IsModel5Declaration(uint32_t opcode)
{
    // These have no entry in the opcode table, hence no name for messages, and are accepted for
    // shader model 5 only.
    return (opcode >= 113 && opcode <= 116) || (opcode >= 147 && opcode <= 163);
}

// Handled apart from the table because its length stands in the token after it; the 7-bit field of
// an ordinary opcode token ends at 127.
constexpr uint32_t kCustomData = 53;

enum OperandType : uint32_t
{
    kTemp = 0,
    kInput = 1,
    kOutput = 2,
    kIndexableTemp = 3,
    kImmediate32 = 4,
    kImmediate64 = 5,
    kSampler = 6,
    kResource = 7,
    kConstantBuffer = 8,
    kImmediateConstantBuffer = 9,
    kNull = 13,
    kUnorderedAccess = 30,
    kThreadID = 32,
    kThreadGroupID = 33,
    kThreadIDInGroup = 34,
};

const char* OperandPrefix(uint32_t type)
{
    switch (type)
    {
    case kTemp: return "r";
    case kInput: return "v";
    case kOutput: return "o";
    case kIndexableTemp: return "x";
    case kSampler: return "s";
    case kResource: return "t";
    case kConstantBuffer: return "cb";
    case kImmediateConstantBuffer: return "icb";
    case kNull: return "null";
    case kUnorderedAccess: return "u";
    case kThreadID: return "vThreadID";
    case kThreadGroupID: return "vThreadGroupID";
    case kThreadIDInGroup: return "vThreadIDInGroup";
    // A marker rather than a name: ReadOperand sees it and appends the number, so type 11 reads as
    // #11.
    default: return "#";
    }
}

// What one token stream has declared so far. ReadTokenStream makes a fresh one per shader, the
// declaration readers fill it and CheckUse consults it.
struct Declared
{
    bool temps = false;
    uint32_t temporaries = 0;
    bool inputs[32] = {};
    bool outputs[32] = {};
    // Signed, so that a buffer declared with 0 registers stays apart from one that was not
    // declared at all.
    int64_t constantBuffers[16];  // registers, -1 when undeclared
    bool samplers[16] = {};
    bool resources[128] = {};
    bool unorderedAccess[8] = {};
    Declared()
    {
        for (int64_t& registers : constantBuffers)
            registers = -1;
    }
};

// A cursor over 4-byte tokens; positions and ends are counted in tokens, not bytes.
class TokenReader
{
public:
    TokenReader(const uint8_t* tokens, uint32_t count) : m_Tokens(tokens), m_Count(count) {}
    // Stops at the caller's end, which is usually the end of the current instruction, and does not
    // compare with m_Count, so the end must not exceed Count. On failure neither the position nor
    // the value changes.
    bool Read(uint32_t end, uint32_t& value)
    {
        if (m_At >= end)
            return false;
        value = Word(m_Tokens + 4 * m_At++);
        return true;
    }
    uint32_t At() const { return m_At; }
    void Seek(uint32_t at) { m_At = at; }
    uint32_t Count() const { return m_Count; }
    // Looks at a token without moving and without a bounds test; the caller has to know that the
    // position exists.
    uint32_t Peek(uint32_t at) const { return Word(m_Tokens + 4 * at); }

private:
    const uint8_t* m_Tokens;
    uint32_t m_Count;
    uint32_t m_At = 0;
};

// One decoded operand: its fields serve the checks, and text is the readable form that goes into
// messages and the listing.
struct Operand
{
    uint32_t type = 0;
    uint32_t components = 0;  // 0, 1 or 4
    uint32_t selection = 0;
    uint32_t selector = 0;  // mask, swizzle or component
    int dimension = 0;
    // True by default, so an operand without an index looks like a known index of 0; checks that
    // care about this look at dimension first.
    bool immediateIndex[3] = {true, true, true};
    uint32_t index[3] = {};
    bool negate = false, absolute = false;
    uint32_t values[4] = {};
    std::string text;
};

// Only four-component operands get a suffix. A swizzle keeps two bits per position, lowest first:
// 0xE4 reads as .xyzw and 0x1B as .wzyx.
std::string ComponentText(const Operand& operand)
{
    static const char kLetters[] = "xyzw";
    std::string text;
    if (operand.components != 4)
        return text;
    if (operand.selection == 0)
    {
        // An empty mask gives no suffix, not a lone dot.
        if (operand.selector == 0)
            return text;
        text = ".";
        for (int i = 0; i < 4; ++i)
            if (operand.selector & (1u << i))
                text += kLetters[i];
    }
    else if (operand.selection == 1)
    {
        text = ".";
        for (int i = 0; i < 4; ++i)
            text += kLetters[(operand.selector >> (2 * i)) & 3];
    }
    else
        text = std::string(".") + kLetters[operand.selector & 3];
    return text;
}

// Copies the bits, because a pointer cast would break the aliasing rules. An immediate carries no
// type here, so an integer prints as the float with the same bits: 0x3F800000 is 1, but the
// integer 1 appears as 1.4013e-45.
std::string FloatText(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, 4);
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(value));
    return text;
}

// Reads one operand ending at or before end; relative indices recurse once.
std::string ReadOperand(TokenReader& reader, uint32_t end, Operand& operand, int depth = 0)
{
    uint32_t token;
    if (!reader.Read(end, token))
        return "operand runs past its instruction";
    // The low bits hold the component count code, where 2 stands for four components. Token
    // 0x00100012 decodes as four components, selection 0, mask 1, type 0 and one index, so with an
    // index word of 0 it reads r0.x.
    const uint32_t count = token & 3;
    if (count == 3)
        return "operand token " + Hex(token) + " with an unknown component count";
    operand.components = count == 2 ? 4 : count;
    operand.selection = (token >> 2) & 3;
    // The width of the field follows the selection mode: four mask bits, eight swizzle bits or two
    // bits for a single component.
    operand.selector = operand.selection == 0 ? (token >> 4) & 0xF : operand.selection == 1 ? (token >> 4) & 0xFF
                                                                                             : (token >> 4) & 3;
    if (operand.components == 4 && operand.selection == 3)
        return "operand token " + Hex(token) + " with an unknown selection mode";
    operand.type = (token >> 12) & 0xFF;
    operand.dimension = int((token >> 20) & 3);
    if (operand.type > 40)
        return "unknown operand type " + std::to_string(operand.type);
    if (operand.type == kImmediate64)
        return "64-bit immediates are not supported";
    // Bit 31 announces another token of the same chain. They must be taken off here, before the
    // values or indices that follow them, even when their kind is not used.
    bool extended = token >> 31;
    while (extended)
    {
        uint32_t modifier;
        if (!reader.Read(end, modifier))
            return "extended operand runs past its instruction";
        if ((modifier & 0x3F) == 1)
        {
            const uint32_t kind = (modifier >> 6) & 0xFF;
            if (kind > 3)
                return "unknown operand modifier " + std::to_string(kind);
            // Bit 0 negates and bit 1 takes the absolute value, so kind 3 is both.
            operand.negate = kind & 1;
            operand.absolute = kind & 2;
        }
        extended = modifier >> 31;
    }
    if (operand.type == kImmediate32)
    {
        if (operand.dimension != 0)
            return "immediate with an index";
        // A four-component immediate brings four words; one with fewer components brings a single
        // word.
        const uint32_t values = operand.components == 4 ? 4 : 1;
        operand.text = "l(";
        for (uint32_t i = 0; i < values; ++i)
        {
            if (!reader.Read(end, operand.values[i]))
                return "immediate runs past its instruction";
            operand.text += (i ? ", " : "") + FloatText(operand.values[i]);
        }
        operand.text += ")";
        return std::string();
    }
    operand.text = OperandPrefix(operand.type);
    if (operand.text == "#")
        operand.text += std::to_string(operand.type);
    for (int i = 0; i < operand.dimension; ++i)
    {
        // Each index has a three-bit form field, at bits 22, 25 and 28. Form 0 is a plain number,
        // 2 a register, 3 a number plus a register; the rest are refused.
        const uint32_t representation = (token >> (22 + 3 * i)) & 7;
        std::string indexText;
        if (representation == 0 || representation == 3)
        {
            if (!reader.Read(end, operand.index[i]))
                return "operand index runs past its instruction";
            indexText = std::to_string(operand.index[i]);
        }
        else if (representation != 2)
            return "operand index representation " + std::to_string(representation) + " is not supported";
        // For form 3 the number has been read just above and the register operand follows it in
        // the stream, so the two steps cannot trade places.
        if (representation == 2 || representation == 3)
        {
            // Limits the recursion to one level, so hostile or broken nesting cannot run deep.
            if (depth > 0)
                return "relative index inside a relative index";
            operand.immediateIndex[i] = false;
            Operand relative;
            const std::string fault = ReadOperand(reader, end, relative, depth + 1);
            if (!fault.empty())
                return fault;
            if (relative.type != kTemp && relative.type != kInput && relative.type != kIndexableTemp)
                return "relative index of operand type " + std::to_string(relative.type);
            indexText = relative.text + ComponentText(relative) + (indexText.empty() ? "" : " + " + indexText);
        }
        // The first plain index joins the prefix and later ones go in brackets, as in cb0[3]. The
        // immediate constant buffer has no slot number, so even its first index is bracketed.
        const bool bracket = i > 0 || !operand.immediateIndex[i] || operand.type == kImmediateConstantBuffer;
        operand.text += bracket ? "[" + indexText + "]" : indexText;
    }
    // The sign goes outside the bars and the components inside, as in -|r0.x|.
    operand.text = (operand.negate ? "-" : "") + std::string(operand.absolute ? "|" : "") + operand.text +
                   ComponentText(operand) + (operand.absolute ? "|" : "");
    return std::string();
}

// The number of indices a type must carry, or -1 where CheckUse should not insist on one. An
// input, for example, has one index or, when it is an array of vertices, two.
int ExpectedDimension(uint32_t type)
{
    switch (type)
    {
    case kTemp:
    case kOutput:
    case kSampler:
    case kResource:
        return 1;
    case kIndexableTemp:
    case kConstantBuffer:
        return 2;
    case kNull:
        return 0;
    default:
        return -1;  // several forms
    }
}

// Index ranges against the declarations, for an operand of an instruction.
std::string CheckUse(const Operand& operand, bool destination, const Declared& declared, int programType)
{
    // Settled first, so that the cases below know their index was really read for types with a
    // fixed count.
    const int expected = ExpectedDimension(operand.type);
    if (expected >= 0 && operand.dimension != expected)
        return "operand " + operand.text + " has " + std::to_string(operand.dimension) + " indices";
    const uint32_t index = operand.index[0];
    // False when the index comes from a register at run time. Such an input or output cannot be
    // compared with the declarations and is let through.
    const bool known = operand.immediateIndex[0];
    if (destination && (operand.type == kInput || operand.type == kConstantBuffer || operand.type == kImmediate32 ||
                        operand.type == kSampler || operand.type == kResource))
        return "instruction writes " + operand.text;
    switch (operand.type)
    {
    case kTemp:
        if (!declared.temps)
            return "temporary r" + std::to_string(index) + " used without dcl_temps";
        // Registers count from 0, so dcl_temps 3 allows r0 to r2.
        if (index >= declared.temporaries)
            return "temporary r" + std::to_string(index) + " beyond the " + std::to_string(declared.temporaries) +
                   " declared";
        break;
    case kInput:
        if (operand.dimension == 1 && known && (index >= 32 || !declared.inputs[index]))
            return "input v" + std::to_string(index) + " read without a declaration";
        break;
    case kOutput:
        if (!destination)
            return "instruction reads output " + operand.text;
        if (known && (index >= 32 || !declared.outputs[index]))
            return "output o" + std::to_string(index) + " written without a declaration";
        break;
    case kConstantBuffer:
        // The slot must be a plain number, and -1 in the table marks one that was not declared.
        // The register inside the buffer may be relative, in which case the range test below is
        // left out.
        if (!known || index >= 16 || declared.constantBuffers[index] < 0)
            return "constant buffer " + operand.text + " without a declaration";
        if (operand.immediateIndex[1] && int64_t(operand.index[1]) >= declared.constantBuffers[index])
            return "constant buffer register " + operand.text + " beyond the " +
                   std::to_string(declared.constantBuffers[index]) + " declared";
        break;
    case kSampler:
        if (index >= 16 || !declared.samplers[index])
            return "sampler " + operand.text + " without a declaration";
        break;
    case kResource:
        if (index >= 128 || !declared.resources[index])
            return "resource " + operand.text + " without a declaration";
        break;
    case kUnorderedAccess:
        if (index >= 8 || !declared.unorderedAccess[index])
            return "unordered-access view " + operand.text + " without a declaration";
        break;
    default:
        break;
    }
    (void)programType;
    return std::string();
}

// One element must cover the whole mask; the masks of several elements on one register are not
// added together. Mask 3 fits an element of mask 7, since 3 & ~7 is 0.
bool InSignature(const std::vector<D3D11ShaderSignatureElement>& signature, uint32_t reg, uint32_t mask)
{
    for (const D3D11ShaderSignatureElement& element : signature)
        if (element.reg == reg && (mask & ~uint32_t(element.mask)) == 0)
            return true;
    return false;
}

// The compute stage's declarations of shader model 5: the thread group, the
// unordered-access views and the raw and structured resources.
std::string ReadComputeDeclaration(uint32_t opcode, TokenReader& reader, uint32_t end, Declared& declared,
                                   D3D11ShaderListing& listing)
{
    if (opcode == 155)
    {
        // Three tokens, one per axis, each from 1 to 1024. A group of 32 x 32 x 1 is exactly 1024
        // threads and passes the product test below; 32 x 32 x 2 does not.
        for (UINT& size : listing.threadGroup)
            if (!reader.Read(end, size) || size == 0 || size > 1024)
                return "dcl_thread_group of the wrong form";
        if (uint64_t(listing.threadGroup[0]) * listing.threadGroup[1] * listing.threadGroup[2] > 1024)
            return "dcl_thread_group of more than 1024 threads";
        return std::string();
    }
    if (opcode < 156 || opcode > 162 || opcode == 159 || opcode == 160)
        return std::string();  // other model-5 forms: their length was checked
    Operand operand;
    std::string fault = ReadOperand(reader, end, operand);
    if (!fault.empty())
        return fault;
    const uint32_t index = operand.index[0];
    // Opcodes 156 to 158 declare unordered-access views, 161 and 162 buffer resources. The
    // register's range is tested before it indexes the table in Declared.
    if (opcode <= 158)
    {
        if (operand.type != kUnorderedAccess || operand.dimension != 1 || index >= 8)
            return "unordered-access declaration of " + operand.text;
        if (declared.unorderedAccess[index])
            return "a second declaration of " + operand.text;
        declared.unorderedAccess[index] = true;
        // These slots are what CheckDispatchBindings later walks to see that something is bound.
        listing.unorderedAccessSlots.push_back(index);
    }
    else
    {
        if (operand.type != kResource || operand.dimension != 1 || index >= 128)
            return "buffer resource declaration of " + operand.text;
        declared.resources[index] = true;
        listing.resourceSlots.push_back(index);
    }
    uint32_t stride = 0;
    // Only the two structured forms carry a stride, read after the operand. It obeys the same
    // limits as the buffer's own stride in CheckComputeBufferDesc.
    if ((opcode == 158 || opcode == 162) && (!reader.Read(end, stride) || stride == 0 || stride % 4 != 0 || stride > 2048))
        return "structured declaration of " + operand.text + " with stride " + std::to_string(stride);
    return std::string();
}

// Records what a shader model 4 declaration announces, both in Declared for the operand checks
// and, for slots, in the listing. It need not consume all tokens, because ReadTokenStream moves on
// to the end of the declaration itself.
std::string ReadDeclaration(uint32_t opcode, uint32_t token, TokenReader& reader, uint32_t end, Declared& declared,
                            D3D11ShaderListing& listing)
{
    const bool isInput = opcode >= 95 && opcode <= 100;
    const bool isOutput = opcode >= 101 && opcode <= 103;
    if (opcode == 104)
    {
        uint32_t count;
        // Exactly one token may follow the opcode. The subtraction cannot wrap, since Read does
        // not go past end.
        if (!reader.Read(end, count) || end - reader.At() != 0)
            return "dcl_temps of the wrong length";
        if (declared.temps)
            return "a second dcl_temps";
        if (count > 4096)
            return "dcl_temps of " + std::to_string(count) + " registers";
        // The flag is kept beside the count, so that a missing dcl_temps gets a message of its
        // own.
        declared.temps = true;
        declared.temporaries = count;
        return std::string();
    }
    if (opcode == 106 || (opcode >= 91 && opcode <= 94) || opcode == 105)
        return std::string();  // flags and geometry forms: their length was checked
    Operand operand;
    std::string fault = ReadOperand(reader, end, operand);
    if (!fault.empty())
        return fault;
    const uint32_t index = operand.index[0];
    switch (opcode)
    {
    case 88:
    {
        // The resource dimension sits in bits 11 to 15 of the opcode token and not in the operand,
        // which is why the token is passed in.
        const uint32_t dimension = (token >> 11) & 0x1F;
        if (operand.type != kResource || operand.dimension != 1 || index >= 128 || dimension < 1 || dimension > 10)
            return "dcl_resource of " + operand.text + " dimension " + std::to_string(dimension);
        declared.resources[index] = true;
        listing.resourceSlots.push_back(index);
        uint32_t returnType;
        if (!reader.Read(end, returnType))
            return "dcl_resource without its return type";
        break;
    }
    case 89:
        // The second index of the operand is the buffer's size in registers: cb0[4] allows cb0[0]
        // to cb0[3].
        if (operand.type != kConstantBuffer || operand.dimension != 2 || index >= 14 || operand.index[1] > 4096)
            return "dcl_constantbuffer of " + operand.text;
        declared.constantBuffers[index] = operand.index[1];
        listing.constantBufferSlots.push_back(index);
        break;
    case 90:
        if (operand.type != kSampler || operand.dimension != 1 || index >= 16)
            return "dcl_sampler of " + operand.text;
        declared.samplers[index] = true;
        listing.samplerSlots.push_back(index);
        break;
    default:
        if (isInput && operand.type == kInput && operand.dimension >= 1)
        {
            // With two indices the first is the vertex count and the second the register, so a
            // declaration with indices 3 and 1 declares register 1.
            const uint32_t reg = operand.dimension == 2 ? operand.index[1] : index;
            if (reg >= 32)
                return "dcl_input of " + operand.text;
            // Compared only when the container has a signature chunk; without one there is nothing
            // to hold the declaration against. Outputs below are treated the same way.
            if (listing.hasInputSignature && !InSignature(listing.inputs, reg, operand.selector))
                return "dcl_input " + operand.text + " has no element in the input signature";
            declared.inputs[reg] = true;
        }
        else if (isOutput && operand.type == kOutput)
        {
            if (index >= 32)
                return "dcl_output of " + operand.text;
            if (listing.hasOutputSignature && !InSignature(listing.outputs, index, operand.selector))
                return "dcl_output " + operand.text + " has no element in the output signature";
            declared.outputs[index] = true;
        }
        break;
    }
    return std::string();  // a system-value name token may follow: the length covers it
}

// Checks the two header tokens against the stage and feature level asked for, then walks the
// instructions one by one. It fills the listing as it goes, so after a fault the listing is only
// partly filled.
std::string ReadTokenStream(const Chunk& chunk, int programType, D3D_FEATURE_LEVEL level, D3D11ShaderListing& listing)
{
    // Whole tokens, and at least the two of the header, which the calls to Peek read without a
    // test.
    if (chunk.size < 8 || chunk.size % 4 != 0)
        return "shader chunk of " + std::to_string(chunk.size) + " bytes";
    TokenReader reader(chunk.data, chunk.size / 4);
    const uint32_t version = reader.Peek(0);
    const uint32_t length = reader.Peek(1);
    // The version token holds the stage in its upper half, then major and minor in four bits each:
    // 0x00010040 is a vertex shader of model 4.0, 0x00050050 a compute shader of model 5.0.
    listing.programType = int(version >> 16);
    listing.major = int((version >> 4) & 0xF);
    listing.minor = int(version & 0xF);
    static const char* const kStages[] = {"pixel", "vertex", "geometry", "hull", "domain", "compute"};
    if (listing.programType > 5)
        return "unknown program type " + std::to_string(listing.programType);
    // The caller's programType indexes kStages here and further down, so it must be between 0 and
    // 5.
    if (listing.programType != programType)
        return std::string("a ") + kStages[listing.programType] + " shader given where a " + kStages[programType] +
               " shader belongs";
    if ((listing.major != 4 && listing.major != 5) || listing.minor > 1 || (listing.major == 5 && listing.minor != 0))
        return "shader model " + std::to_string(listing.major) + "." + std::to_string(listing.minor);
    // The lowest feature level that runs the shader. Model 5 and the stages from hull on need
    // 11.0, model 4.1 needs 10.1, a 4.0 geometry shader needs 10.0, and 4.0 vertex and pixel
    // shaders pass from 9.1. The comparison counts on hull, domain and compute being numbered in
    // that order.
    const int needs = listing.major == 5 || programType >= kD3D11ProgramHull ? D3D_FEATURE_LEVEL_11_0
                      : listing.minor == 1                                   ? D3D_FEATURE_LEVEL_10_1
                      : programType == kD3D11ProgramGeometry                 ? D3D_FEATURE_LEVEL_10_0
                                                                             : D3D_FEATURE_LEVEL_9_1;
    if (int(level) < needs)
        return "shader model " + std::to_string(listing.major) + "." + std::to_string(listing.minor) + " " +
               kStages[programType] + " shader above the device's feature level";
    // The declared length includes the two header tokens and may be less than the chunk holds. It
    // bounds all reads below, so it must not exceed the real count.
    if (length < 2 || length > reader.Count())
        return "token count " + std::to_string(length) + " outside the shader chunk";
    reader.Seek(2);
    Declared declared;
    bool instructionsBegun = false;
    while (reader.At() < length)
    {
        const uint32_t start = reader.At();
        uint32_t token;
        reader.Read(length, token);
        const uint32_t opcode = token & 0x7FF;
        // Counts the opcode token itself, so a valid length is 1 to 127.
        uint32_t size = (token >> 24) & 0x7F;
        if (opcode == kCustomData)
        {
            if (start + 1 >= length)
                return "custom data at " + std::to_string(start) + " without its length";
            size = reader.Peek(start + 1);
            // A size under 2 could not hold the opcode and length tokens, and a size of 0 would
            // leave the loop standing in place. Comparing with length - start avoids a sum that
            // might wrap.
            if (size < 2 || size > length - start)
                return "custom data at " + std::to_string(start) + " of " + std::to_string(size) +
                       " tokens runs past the shader";
            reader.Seek(start + size);
            continue;
        }
        // A length of 0 would never move the loop forward. Past this test end lies within the
        // stream, which is the bound the operand readers count on.
        if (size == 0 || size > length - start)
            return "instruction at token " + std::to_string(start) + " of length " + std::to_string(size) +
                   " runs past the shader";
        const uint32_t end = start + size;
        const OpcodeInfo* info = FindOpcode(opcode);
        if (!info && !(listing.major == 5 && IsModel5Declaration(opcode)))
            return "unknown opcode " + std::to_string(opcode) + " at token " + std::to_string(start);
        // Extended opcode tokens (sample offsets, resource dimensions) follow the opcode.
        bool extended = token >> 31;
        while (extended)
        {
            uint32_t more;
            if (!reader.Read(end, more))
                return "extended opcode runs past its instruction";
            extended = more >> 31;
        }
        // Declarations are the listed opcodes with -1 operands and the model 5 ones without an
        // entry.
        if (!info || info->operands < 0)
        {
            // Keeps all declarations ahead of the code, so Declared is complete when CheckUse sees
            // the first operand.
            if (instructionsBegun)
                return std::string(info ? info->name : "declaration") + " after the first instruction";
            const std::string fault = info ? ReadDeclaration(opcode, token, reader, end, declared, listing)
                                           : ReadComputeDeclaration(opcode, reader, end, declared, listing);
            if (!fault.empty())
                return fault;
            // Passes over whatever the declaration readers left unread, such as a system-value
            // name.
            reader.Seek(end);
            continue;
        }
        instructionsBegun = true;
        std::string text = info->name;
        if (token & 0x2000)
            text += "_sat";
        // Each operand is checked right after it is read, destinations first. The text grows into
        // a line such as mul r0.x, r1.x, l(2).
        for (int i = 0; i < info->operands; ++i)
        {
            Operand operand;
            std::string fault = ReadOperand(reader, end, operand);
            if (fault.empty())
                fault = CheckUse(operand, i < info->destinations, declared, programType);
            if (!fault.empty())
                return std::string(info->name) + " at token " + std::to_string(start) + ": " + fault;
            text += (i ? ", " : " ") + operand.text;
        }
        // Leftover tokens mean that the operand count in the table and the instruction disagree.
        // Read stops at end, so the difference cannot wrap.
        if (reader.At() != end)
            return std::string(info->name) + " at token " + std::to_string(start) + " has " +
                   std::to_string(end - reader.At()) + " tokens beyond its operands";
        listing.instructions.push_back(text);
    }
    listing.temporaries = int(declared.temporaries);
    // A declared size is at least 1, so 0 shows that no dcl_thread_group was seen.
    if (programType == kD3D11ProgramCompute && listing.threadGroup[0] == 0)
        return "a compute shader without dcl_thread_group";
    return std::string();
}

// The 2.x program of "Aon9", by the rules of vertex and pixel shaders 2.0.
std::string ReadLevel9Program(const Chunk& chunk, int programType, D3D11ShaderListing& listing)
{
    const bool vertex = programType == kD3D11ProgramVertex;
    // Room for the four header words read below: size, program type, and the length and offset of
    // the program.
    if (chunk.size < 16 || chunk.size % 4 != 0)
        return "\"Aon9\" chunk of " + std::to_string(chunk.size) + " bytes";
    if (Word(chunk.data) > chunk.size)
        return "\"Aon9\" size " + std::to_string(Word(chunk.data)) + " runs past its chunk";
    if (Word(chunk.data + 4) != (vertex ? 0xFFFE0200u : 0xFFFF0200u))
        return "\"Aon9\" header of the wrong program type";
    const uint32_t bytes = Word(chunk.data + 8), offset = Word(chunk.data + 12);
    // The program needs a version word and an end token, hence at least 8 bytes. The offset counts
    // from the start of the chunk's data, and the 64-bit sum cannot wrap.
    if (offset % 4 != 0 || bytes % 4 != 0 || bytes < 8 || uint64_t(offset) + bytes > chunk.size)
        return "\"Aon9\" program of " + std::to_string(bytes) + " bytes at " + std::to_string(offset) +
               " runs past its chunk";
    const uint8_t* program = chunk.data + offset;
    const uint32_t count = bytes / 4;
    const uint32_t version = Word(program);
    // The upper half tells vertex from pixel and must agree with the stage. The low byte is the
    // minor version, so 2.0 and 2.1 pass.
    if ((version >> 16) != (vertex ? 0xFFFEu : 0xFFFFu) || ((version >> 8) & 0xFF) != 2 || (version & 0xFF) > 1)
        return "\"Aon9\" program version " + Hex(version);
    struct SM2Op
    {
        uint32_t opcode;
        const char* name;
        // The number of words after the opcode word, which has to equal the length the instruction
        // states; for def that is a register and four values.
        int operands;
        bool pixelOnly;
    };
    static const SM2Op kOps[] = {{0, "nop", 0, false},     {1, "mov", 2, false},   {2, "add", 3, false},
                                 {4, "mad", 4, false},     {5, "mul", 3, false},   {6, "rcp", 2, false},
                                 {7, "rsq", 2, false},     {8, "dp3", 3, false},   {9, "dp4", 3, false},
                                 {10, "min", 3, false},    {11, "max", 3, false},  {12, "slt", 3, false},
                                 {13, "sge", 3, false},    {14, "exp", 2, false},  {15, "log", 2, false},
                                 {18, "lrp", 4, false},    {19, "frc", 2, false},  {31, "dcl", 2, false},
                                 {32, "pow", 3, false},    {35, "abs", 2, false},  {36, "nrm", 2, false},
                                 {65, "texkill", 1, true}, {66, "texld", 3, true}, {81, "def", 5, false},
                                 {88, "cmp", 4, true}};
    bool instructionsBegun = false;
    bool ended = false;
    for (uint32_t at = 1; at < count;)
    {
        const uint32_t token = Word(program + 4 * at);
        if (token == 0x0000FFFFu)
        {
            // The end token must be the last word, so nothing can hide behind it.
            if (at + 1 != count)
                return "\"Aon9\" end token before the program's last word";
            ended = true;
            break;
        }
        if ((token & 0xFFFF) == 0xFFFE)  // comment
        {
            // A comment gives its length in 15 bits above the marker and is skipped unread. It
            // must leave at least one more word, as the end token still has to come.
            const uint32_t words = (token >> 16) & 0x7FFF;
            if (words >= count - at)
                return "\"Aon9\" comment runs past the program";
            at += 1 + words;
            continue;
        }
        const uint32_t opcode = token & 0xFFFF;
        const uint32_t length = (token >> 24) & 0xF;
        const SM2Op* op = nullptr;
        for (const SM2Op& known : kOps)
            if (known.opcode == opcode)
                op = &known;
        if (!op)
            return "\"Aon9\" unknown opcode " + std::to_string(opcode) + " at word " + std::to_string(at);
        if (op->pixelOnly && vertex)
            return std::string("\"Aon9\" ") + op->name + " in a vertex shader";
        // The length field leaves out the opcode word. The second test keeps the last operand
        // inside the program before any of them is read.
        if (int(length) != op->operands || length >= count - at)
            return std::string("\"Aon9\" ") + op->name + " at word " + std::to_string(at) + " of length " +
                   std::to_string(length);
        const bool declaration = opcode == 31 || opcode == 81;
        if (declaration && instructionsBegun)
            return std::string("\"Aon9\" ") + op->name + " after the first instruction";
        instructionsBegun = instructionsBegun || !declaration;
        // dcl's first word is its usage; def's last four are values.
        const uint32_t firstRegister = opcode == 31 ? 2 : 1;
        // Together with firstRegister this selects the words that must be registers: word 2 alone
        // for dcl, word 1 alone for def, all of them for the rest.
        const uint32_t lastRegister = opcode == 81 ? 1 : length;
        for (uint32_t i = firstRegister; i <= lastRegister; ++i)
        {
            const uint32_t reg = Word(program + 4 * (at + i));
            if (!(reg >> 31))
                return std::string("\"Aon9\" ") + op->name + " operand " + Hex(reg) + " is not a register";
            // The register type is split: its low three bits are at 28 to 30, its upper two at 11
            // and 12. For 0xA0000800 that is 2 | 8 = 10, a sampler, with number 0.
            const uint32_t type = ((reg >> 28) & 7) | ((reg >> 8) & 0x18);
            const uint32_t number = reg & 0x7FF;
            // Stays 0 for a type that this kind of shader does not have, and then even number 0 is
            // refused. Number 15 of type 10 passes in a pixel shader, while a vertex shader
            // accepts none.
            uint32_t limit = 0;
            switch (type)
            {
            case 0: limit = 12; break;               // temporary
            case 1: limit = vertex ? 16 : 2; break;  // input or colour
            case 2: limit = vertex ? 256 : 32; break;
            case 3: limit = vertex ? 0 : 8; break;   // texture coordinates of pixel shaders
            case 4: limit = vertex ? 3 : 0; break;   // rasteriser output
            case 5: limit = vertex ? 2 : 0; break;
            case 6: limit = vertex ? 8 : 0; break;   // texture-coordinate output
            case 8: limit = vertex ? 0 : 4; break;   // colour output
            case 10: limit = vertex ? 0 : 16; break; // sampler
            default: break;
            }
            if (number >= limit)
                return std::string("\"Aon9\" ") + op->name + " register type " + std::to_string(type) + " number " +
                       std::to_string(number) + " outside a " + (vertex ? "vertex" : "pixel") + " shader's range";
        }
        // Only the names of real instructions are listed, without operands.
        if (!declaration)
            listing.sm2Instructions.push_back(op->name);
        // Moves by at least one word even for an instruction of length 0 such as nop, so the loop
        // ends.
        at += 1 + length;
    }
    if (!ended)
        return "\"Aon9\" program without its end token";
    return std::string();
}

// The part both entry points share. The listing is reset first, so nothing from an earlier shader
// survives, even when the container is refused.
std::string ReadChunks(const void* bytes, size_t size, D3D11ShaderListing& listing, std::vector<Chunk>& chunks)
{
    listing = D3D11ShaderListing();
    std::string fault = ReadContainer(static_cast<const uint8_t*>(bytes), size, chunks);
    if (!fault.empty())
        return fault;
    // A missing signature is no fault; its flag stays false and ReadDeclaration then leaves out
    // the comparison. The output signature is read only if the input signature was sound, which
    // keeps the first fault.
    if (const Chunk* isgn = Find(chunks, "ISGN"))
    {
        listing.hasInputSignature = true;
        fault = ReadSignature(*isgn, "input signature", listing.inputs);
    }
    if (fault.empty())
        if (const Chunk* osgn = Find(chunks, "OSGN"))
        {
            listing.hasOutputSignature = true;
            fault = ReadSignature(*osgn, "output signature", listing.outputs);
        }
    return fault;
}
} // namespace D3D11ShaderReaderDetail

// Reads the container and its signatures but does not look at the code, so it needs neither a
// stage nor a feature level and leaves the instructions empty.
std::string D3D11ReadShaderContainer(const void* bytes, size_t size, D3D11ShaderListing& listing)
{
    using namespace D3D11ShaderReaderDetail;
    std::vector<Chunk> chunks;
    return ReadChunks(bytes, size, listing, chunks);
}

// Reads the signatures first, because the declarations in the token stream are compared with them.
// An empty answer means that each part needed at this feature level was read without a fault.
std::string D3D11ReadShader(const void* bytes, size_t size, int programType, D3D_FEATURE_LEVEL level,
                            D3D11ShaderListing& listing)
{
    using namespace D3D11ShaderReaderDetail;
    std::vector<Chunk> chunks;
    std::string fault = ReadChunks(bytes, size, listing, chunks);
    if (!fault.empty())
        return fault;
    // The code may stand under either name; SHEX is looked for only when there is no SHDR.
    const Chunk* shader = Find(chunks, "SHDR");
    if (!shader)
        shader = Find(chunks, "SHEX");
    if (!shader)
        return "no \"SHDR\" or \"SHEX\" chunk";
    fault = ReadTokenStream(*shader, programType, level, listing);
    // From 10.0 on the token stream is all that counts. Below that a good stream is not enough,
    // and the 2.x program has to pass too.
    if (!fault.empty() || level >= D3D_FEATURE_LEVEL_10_0)
        return fault;
    if (programType != kD3D11ProgramVertex && programType != kD3D11ProgramPixel)
        return "feature levels 9.x have no such stage";
    const Chunk* level9 = Find(chunks, "Aon9");
    if (!level9)
        return "no \"Aon9\" chunk for feature level 9.x";
    // Works on the same listing, so at 9.x it ends up with both the model 4 instructions and the
    // names from the 2.x program.
    return ReadLevel9Program(*level9, programType, listing);
}
