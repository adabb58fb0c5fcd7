#pragma once
// Text on a bit stream, Huffman-coded: the code count (32 bits), then each
// character's code. The codes favour the letters, digits and punctuation of
// game and player names and chat; any byte value can be coded. Every end of a
// connection uses the same table (language 0, the only one).
//
//   StringCompressor::Instance()->EncodeString(name, 4096, &stream);
//   char text[4096];
//   if (!StringCompressor::Instance()->DecodeString(text, 4096, &stream)) ...

namespace RakNet
{
class BitStream;
}

class StringCompressor
{
public:
    static StringCompressor* Instance();

    // Writes input up to its terminator, at most maxCharsToWrite - 1 characters.
    void EncodeString(const char* input, int maxCharsToWrite, RakNet::BitStream* output, int languageID = 0);
    // Reads one encoded text into output, at most maxCharsToWrite - 1
    // characters and the terminator; further characters are read and dropped.
    // False when the stream holds no whole encoded text (output is then empty
    // and every bit the encoding announced, as far as the stream has them, is
    // consumed) or for a language other than 0.
    bool DecodeString(char* output, int maxCharsToWrite, RakNet::BitStream* input, int languageID = 0);
};
