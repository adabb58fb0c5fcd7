#pragma once
// Ogg movies for data descriptions ("movie"), tests and benchmarks: Theora
// video through libtheoraenc, Vorbis sound through libvorbisenc, and our own
// interleaving of the two streams' pages by time.
//
//   MovieVideo video;  video.width = 320; video.height = 240; video.frames = 30;
//   MovieStream theora, vorbis;
//   EncodeTheoraStream(video, theora, &error);
//   EncodeVorbisStream(MakeTone(440, 0.5, 2, 44100, 1), 1, 44100, "", vorbis, &error);
//   std::vector<uint8_t> movie = MuxOgg({&theora, &vorbis});

#include <cstdint>
#include <string>
#include <vector>

namespace databuilder
{
struct MoviePacket
{
    std::vector<uint8_t> bytes;
    int64_t granule = -1;
    bool bos = false;
    bool eos = false;
    // When the packet's content ends, in seconds (headers 0).
    double time = 0;
};

// One logical stream's packets: its three headers, then its data.
struct MovieStream
{
    std::vector<MoviePacket> headers;
    std::vector<MoviePacket> packets;
};

enum class ChromaLayout
{
    Yuv420,
    Yuv422,
    Yuv444,
};

struct MovieVideo
{
    int width = 320;
    int height = 240;
    int framesPerSecond = 15;
    int frames = 15;
    // Frame k is coloured by palette[(k / runLength) % palette size] (RGB bytes);
    // empty: red, green, blue, white.
    std::vector<uint32_t> palette;
    int runLength = 5;
    // A diagonal ramp over the colour that moves each frame, so frames cost
    // what a real picture costs to code (benchmarks).
    bool textured = false;
    // Each run is one coded frame followed by empty packets that repeat it.
    bool duplicateRuns = false;
    ChromaLayout layout = ChromaLayout::Yuv420;
    // A "DURATION" comment, when not empty.
    std::string duration;
    int quality = 48;
};

// The Y'CbCr (studio range) of an RGB colour, as the frames are filled.
void RGBToYCbCr(uint32_t rgb, uint8_t& y, uint8_t& cb, uint8_t& cr);
uint32_t MovieFrameColour(const MovieVideo& video, int frame);

bool EncodeTheoraStream(const MovieVideo& video, MovieStream& out, std::string* error);
bool EncodeVorbisStream(const std::vector<float>& frames, int channels, int rate, const std::string& duration,
                        MovieStream& out, std::string* error);
// The streams' first headers on their own pages (in the order given), the
// other headers after them, then the data pages in the order of their times.
std::vector<uint8_t> MuxOgg(const std::vector<const MovieStream*>& streams);
} // namespace databuilder
