#pragma once
// The shader bytecode container the Direct3D 11 runtime takes: "DXBC", a
// 16-byte checksum over everything after byte 20, the total size, the chunk
// offsets, then the chunks (FourCC, data size, data). The engine writes
// containers of its own (generated and patched shaders) and looks chunks up
// in the ones shader files bring, so every reader takes the byte count it was
// given and never reads past it, whatever the headers say.
//
//   std::vector<uint8_t> container;
//   BuildDXBCFromChunks(chunks, 3, container);                 // checksum included
//   const uint8_t* isgn = FindDXBCChunk(container.data(), container.size(), kFourCC_ISGN);
//
// All integers are 32-bit little-endian.

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t MakeDXBCFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kFourCC_DXBC = MakeDXBCFourCC('D', 'X', 'B', 'C');
constexpr uint32_t kFourCC_ISGN = MakeDXBCFourCC('I', 'S', 'G', 'N');
constexpr uint32_t kFourCC_OSGN = MakeDXBCFourCC('O', 'S', 'G', 'N');
constexpr uint32_t kFourCC_SHDR = MakeDXBCFourCC('S', 'H', 'D', 'R');
constexpr uint32_t kFourCC_SHEX = MakeDXBCFourCC('S', 'H', 'E', 'X');
constexpr uint32_t kFourCC_Aon9 = MakeDXBCFourCC('A', 'o', 'n', '9');
constexpr size_t kDXBCHeaderSize = 32;
constexpr size_t kDXBCChunkHeaderSize = 8;

// The checksum of a container of size bytes (over bytes 20 onward) into out.
// Size below 20 gives the checksum of nothing.
void ComputeDXBCChecksum(const uint8_t* container, size_t size, uint8_t out[16]);

// The chunk (its FourCC) of that FourCC, or null: also for a container
// without "DXBC" and for chunks whose offset or size lie outside it.
const uint8_t* FindDXBCChunk(const uint8_t* container, size_t size, uint32_t fourCC);

// The chunks of a container, each checked to lie inside it.
struct DXBCChunkList
{
    const uint8_t* container = nullptr;
    size_t size = 0;  // the bytes the chunks lie in: the header's total size
    std::vector<const uint8_t*> chunks;  // each at its FourCC
};
// Null for a container without "DXBC", a total size beyond the bytes given,
// or a chunk table or chunk outside it.
DXBCChunkList* ParseDXBCChunks(const uint8_t* container, size_t size);
void DestroyDXBCChunkList(DXBCChunkList* list);
// The data size a chunk's header gives (the caller has the chunk from the list).
uint32_t GetDXBCChunkDataSize(const uint8_t* chunk);

// A container of count chunks (each at its FourCC, followed by its data
// size and data), sized 32 + the chunks with their headers + 4 per offset.
void BuildDXBCFromChunks(const uint8_t* const* chunks, int count, std::vector<uint8_t>& out);
// The same container of whole chunks held each in its own vector.
std::vector<uint8_t> BuildDXBCFromChunks(const std::vector<std::vector<uint8_t>>& chunks);
// Writes the header, the offsets and the chunks into out (totalSize bytes),
// then the checksum.
void WriteDXBCContainer(int count, uint8_t* out, const uint8_t* const* chunks, size_t totalSize);

// One element of an input or output signature.
struct DXBCSignatureElement
{
    const char* name;
    int semanticIndex;
    int reg;
    uint8_t mask;  // the components the element has
    uint32_t componentType = 3;  // 1 unsigned, 2 signed integer, 3 float
};
// An "ISGN" or "OSGN" chunk (with its 8-byte header) padded with 0xAB to a
// multiple of 4: inputs repeat the mask as second mask, outputs hold the
// components never written; "SV_POSITION" is system value 1.
std::vector<uint8_t> WriteSignatureChunk(uint32_t fourCC, const std::vector<DXBCSignatureElement>& elements);
