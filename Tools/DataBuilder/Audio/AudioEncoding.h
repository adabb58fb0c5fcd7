#pragma once
// Sound files made from samples, for data descriptions ("audio") and tests:
// WAV, AIFF and raw PCM by our own writers, Ogg Vorbis through libvorbisenc,
// MP3 through libmp3lame (with the encoder-delay tag, so decoders give back
// exactly the frames that went in), and a ProTracker module of one looping
// instrument note by our own writer.

#include <ogg/ogg.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace databuilder
{
// seconds of a sine of the frequency and amplitude, every channel the same.
std::vector<float> MakeTone(double frequency, double amplitude, double seconds, int rate, int channels);

enum class PCMFormat
{
    Int8,
    Int16,
    Int24,
    Int32,
    Float32,
};

// Interleaved float frames in each container. False (with the reason) when the encoder refuses.
std::vector<uint8_t> EncodeWav(const std::vector<float>& frames, int channels, int rate, PCMFormat format);
std::vector<uint8_t> EncodeAiff(const std::vector<float>& frames, int channels, int rate);
std::vector<uint8_t> EncodeRaw16(const std::vector<float>& frames);
bool EncodeOggVorbis(const std::vector<float>& frames, int channels, int rate, float quality,
                     std::vector<uint8_t>& out, std::string* error);
// The Vorbis encoder over interleaved float frames (variable bit rate of the
// quality; a "DURATION" comment when one is given): each packet goes to
// `packet` as the encoder makes it, the three headers first and the last
// audio packet marked as the stream's end. False (with the reason) when the
// encoder refuses the channel count and rate; nothing is handed over then.
bool EncodeVorbisPackets(const std::vector<float>& frames, int channels, int rate, float quality,
                         const std::string& duration, const std::function<void(ogg_packet&)>& packet,
                         std::string* error);
bool EncodeMp3(const std::vector<float>& frames, int channels, int rate, std::vector<uint8_t>& out,
               std::string* error);

// A four-channel module whose first row plays one note (an Amiga period,
// 428 is C-2) of instrument 1: loopSamples signed 8-bit samples, one sine
// cycle, looped for the whole 64-row pattern.
std::vector<uint8_t> WriteModule(int period, int loopSamples);
} // namespace databuilder
