/*
 * Writes text as a bit count followed by Huffman codes, and reads it back. The weight table yields
 * code lengths, the lengths yield the codes, and one HuffmanCode, built on first use, serves both
 * directions. EncodeString adds up the lengths before writing, because the count precedes the
 * codes; DecodeString takes symbols until that count is used up. Nothing about the table travels
 * with the text, so both ends must build it identically.
 */
#include "Platform/RakNet/StringCompressor.h"

#include "Platform/RakNet/BitStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <queue>
#include <vector>

namespace
{
constexpr int kSymbols = 256;
// The per-length arrays end here, and BuildLengths does not test against it, so the weights must
// keep every code within this length.
constexpr int kMaximumCodeLength = 31;

// Relative frequencies of the characters in names, chat and short messages;
// every other byte value weighs 1. Changing a weight changes the format.
struct Weight
{
    unsigned char symbol;
    uint32_t weight;
};
constexpr Weight kWeights[] = {
    {' ', 1700}, {'e', 1000}, {'t', 720},  {'a', 650},  {'o', 610},  {'i', 560},  {'n', 560},  {'s', 520},
    {'r', 500},  {'h', 420},  {'l', 330},  {'d', 320},  {'c', 250},  {'u', 230},  {'m', 210},  {'f', 180},
    {'p', 170},  {'g', 170},  {'w', 160},  {'y', 150},  {'b', 120},  {'v', 85},   {'k', 65},   {'x', 15},
    {'j', 12},   {'q', 10},   {'z', 9},    {'E', 60},   {'T', 70},   {'A', 70},   {'O', 40},   {'I', 60},
    {'N', 40},   {'S', 70},   {'R', 40},   {'H', 40},   {'L', 40},   {'D', 40},   {'C', 50},   {'U', 20},
    {'M', 50},   {'F', 30},   {'P', 50},   {'G', 40},   {'W', 30},   {'Y', 15},   {'B', 40},   {'V', 15},
    {'K', 15},   {'X', 8},    {'J', 10},   {'Q', 5},    {'Z', 8},    {'0', 90},   {'1', 100},  {'2', 70},
    {'3', 50},   {'4', 45},   {'5', 45},   {'6', 40},   {'7', 40},   {'8', 40},   {'9', 40},   {'.', 110},
    {',', 90},   {'!', 25},   {'?', 25},   {'\'', 30},  {'"', 15},   {':', 30},   {';', 8},    {'-', 40},
    {'_', 40},   {'(', 10},   {')', 10},   {'/', 25},   {'\\', 5},   {'@', 8},    {'#', 8},    {'%', 5},
    {'&', 5},    {'*', 5},    {'+', 8},    {'=', 10},   {'[', 5},    {']', 5},    {'<', 4},    {'>', 4},
    {'|', 4},    {'$', 4},    {'^', 2},    {'~', 2},    {'`', 2},    {'{', 4},    {'}', 4},    {'\n', 20},
    {'\t', 5},
};

// A canonical Huffman code: lengths from the weights, then codes in order of
// (length, symbol), so that both ends derive the same codes from the table.
class HuffmanCode
{
public:
    HuffmanCode()
    {
        uint32_t weights[kSymbols];
        // Starting every byte value at 1 gives each one a leaf, and so a code, even when the table
        // does not list it.
        std::fill(weights, weights + kSymbols, 1u);
        for (const Weight& w : kWeights)
            weights[w.symbol] = w.weight;
        BuildLengths(weights);
        BuildCodes();
    }

    void Encode(unsigned char symbol, RakNet::BitStream& out) const
    {
        unsigned char bytes[4];
        // Left-aligns the code so that its first bit is the top bit of bytes[0]: 101 with length 3
        // becomes 0xA0000000. With 256 leaves no length is 0, so the shift stays below 32.
        const uint32_t code = m_Codes[symbol] << (32 - m_Lengths[symbol]);
        bytes[0] = static_cast<unsigned char>(code >> 24);
        bytes[1] = static_cast<unsigned char>(code >> 16);
        bytes[2] = static_cast<unsigned char>(code >> 8);
        bytes[3] = static_cast<unsigned char>(code);
        out.WriteBits(bytes, m_Lengths[symbol], false);
    }
    unsigned Length(unsigned char symbol) const { return m_Lengths[symbol]; }

    // The next symbol from at most `left` bits; -1 when they hold no whole code.
    int Decode(RakNet::BitStream& in, uint32_t& left) const
    {
        // Codes of one length are consecutive numbers, so a symbol is found by its distance from
        // the first of them. With code lengths 1, 2, 3, 3, the bits 110 miss at length 1 (1 - 0 is
        // not below the count 1) and at length 2 (3 - 2 is not below 1), then match at length 3: 6
        // - 6 = 0 selects the entry at m_FirstIndex[3].
        uint32_t code = 0;
        for (int length = 1; length <= m_LongestCode; ++length)
        {
            if (left == 0)
                return -1;
            code = (code << 1) | (in.ReadBit() ? 1u : 0u);
            // left is the caller's own counter, so this is what brings the loop in DecodeString to
            // its end.
            --left;
            const uint32_t index = code - m_FirstCode[length];
            if (code >= m_FirstCode[length] && index < m_CountOfLength[length])
                return m_SortedSymbols[m_FirstIndex[length] + index];
        }
        return -1;
    }

private:
    void BuildLengths(const uint32_t* weights)
    {
        struct Node
        {
            uint64_t weight;
            int order;  // ties break on creation order, the same everywhere
            int left, right;
        };
        std::vector<Node> nodes;
        // priority_queue keeps the greatest element on top, so the comparison is reversed to bring
        // up the lightest node. The queue holds indices because nodes may reallocate as it grows.
        auto later = [&nodes](int a, int b) {
            return nodes[a].weight != nodes[b].weight ? nodes[a].weight > nodes[b].weight
                                                      : nodes[a].order > nodes[b].order;
        };
        std::priority_queue<int, std::vector<int>, decltype(later)> queue(later);
        // The leaves go in first, so a leaf's index equals its byte value; the walk below relies
        // on that when it stores m_Lengths[node].
        for (int s = 0; s < kSymbols; ++s)
        {
            nodes.push_back({weights[s], s, -1, -1});
            queue.push(s);
        }
        // Joins the two lightest nodes until only the root is left. Which of them goes left does
        // not matter, as only depths are used.
        while (queue.size() > 1)
        {
            const int a = queue.top();
            queue.pop();
            const int b = queue.top();
            queue.pop();
            nodes.push_back({nodes[a].weight + nodes[b].weight, static_cast<int>(nodes.size()), a, b});
            queue.push(static_cast<int>(nodes.size()) - 1);
        }
        // Depth of every leaf, walking from the root.
        std::vector<std::pair<int, unsigned>> stack{{queue.top(), 0u}};
        while (!stack.empty())
        {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            if (nodes[node].left < 0)
                m_Lengths[node] = depth;
            else
            {
                stack.push_back({nodes[node].left, depth + 1});
                stack.push_back({nodes[node].right, depth + 1});
            }
        }
    }

    void BuildCodes()
    {
        int order[kSymbols];
        for (int s = 0; s < kSymbols; ++s)
            order[s] = s;
        // Stability keeps symbols of equal length in byte order; without it two builds could
        // assign different codes.
        std::stable_sort(order, order + kSymbols, [this](int a, int b) { return m_Lengths[a] < m_Lengths[b]; });
        std::fill(m_CountOfLength, m_CountOfLength + kMaximumCodeLength + 1, 0u);
        m_LongestCode = 0;
        for (int i = 0; i < kSymbols; ++i)
        {
            m_SortedSymbols[i] = static_cast<unsigned char>(order[i]);
            ++m_CountOfLength[m_Lengths[order[i]]];
            m_LongestCode = std::max(m_LongestCode, static_cast<int>(m_Lengths[order[i]]));
        }
        uint32_t code = 0;
        uint32_t index = 0;
        for (int length = 1; length <= kMaximumCodeLength; ++length)
        {
            // Steps past the codes of the previous length and appends a zero bit, so no code is
            // the prefix of another. Lengths 1, 2, 3, 3 give first codes 0, 10 and 110, and the
            // last symbol gets 111.
            code = (code + m_CountOfLength[length - 1]) << 1;
            m_FirstCode[length] = code;
            m_FirstIndex[length] = index;
            index += m_CountOfLength[length];
        }
        for (int i = 0; i < kSymbols; ++i)
        {
            const int s = order[i];
            const unsigned length = m_Lengths[s];
            // The symbol's rank among those of its length, added to their first code; Decode
            // reverses this.
            m_Codes[s] = m_FirstCode[length] + static_cast<uint32_t>(i - static_cast<int>(m_FirstIndex[length]));
        }
    }

    // The first two arrays are indexed by byte value and serve Encode; the rest, by sorted
    // position or code length, serve Decode.
    unsigned m_Lengths[kSymbols] = {};
    uint32_t m_Codes[kSymbols] = {};
    unsigned char m_SortedSymbols[kSymbols] = {};
    uint32_t m_CountOfLength[kMaximumCodeLength + 1] = {};
    uint32_t m_FirstCode[kMaximumCodeLength + 1] = {};
    uint32_t m_FirstIndex[kMaximumCodeLength + 1] = {};
    int m_LongestCode = 0;
};

const HuffmanCode& Code()
{
    // The language guarantees that a local static is initialised once even when threads race here;
    // afterwards the tables are only read.
    static const HuffmanCode code;
    return code;
}
} // namespace

StringCompressor* StringCompressor::Instance()
{
    static StringCompressor instance;
    return &instance;
}

void StringCompressor::EncodeString(const char* input, int maxCharsToWrite, RakNet::BitStream* output, int languageID)
{
    if (output == nullptr || languageID != 0)
        return;
    const HuffmanCode& code = Code();
    size_t count = 0;
    // strnlen stops at the limit, so input needs no terminator within it. Null input or a limit
    // below 2 still writes a count of 0, which decodes as an empty text.
    if (input != nullptr && maxCharsToWrite > 1)
        count = strnlen(input, static_cast<size_t>(maxCharsToWrite - 1));
    uint64_t bits = 0;
    // The cast matters where char is signed: bytes from 0x80 up would otherwise become negative
    // before the conversion to an index.
    for (size_t i = 0; i < count; ++i)
        bits += code.Length(static_cast<unsigned char>(input[i]));
    // A text of 2^32 bits cannot be sent; write what fits the count.
    while (bits > 0xFFFFFFFFu && count > 0)
        bits -= code.Length(static_cast<unsigned char>(input[--count]));
    output->Write(static_cast<uint32_t>(bits));
    for (size_t i = 0; i < count; ++i)
        code.Encode(static_cast<unsigned char>(input[i]), *output);
}

bool StringCompressor::DecodeString(char* output, int maxCharsToWrite, RakNet::BitStream* input, int languageID)
{
    // Emptied before any check, so the early failure returns leave a terminated text.
    if (output != nullptr && maxCharsToWrite > 0)
        output[0] = 0;
    if (input == nullptr || languageID != 0)
        return false;
    uint32_t bits = 0;
    if (!input->Read(bits))
        return false;
    // Refuses a count beyond the remaining bits before any symbol is decoded.
    if (bits > input->GetNumberOfUnreadBits())
    {
        input->IgnoreBits(bits);
        return false;
    }
    const HuffmanCode& code = Code();
    int written = 0;
    while (bits > 0)
    {
        const int symbol = code.Decode(*input, bits);
        // The announced bits ended inside a code; characters already stored are discarded.
        if (symbol < 0)
        {
            if (output != nullptr && maxCharsToWrite > 0)
                output[0] = 0;
            return false;
        }
        // Decoding continues when output is full or null, so that the next read from the stream
        // starts right after this text. written stops at maxCharsToWrite - 1, which keeps room for
        // the terminator.
        if (output != nullptr && written < maxCharsToWrite - 1)
            output[written++] = static_cast<char>(symbol);
    }
    if (output != nullptr && maxCharsToWrite > 0)
        output[written] = 0;
    return true;
}
