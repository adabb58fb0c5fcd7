#pragma once
// Reading back what the audio kit played: WAV files of the WAV sink, and the
// measures the tests compare (frequency by rising zero crossings, peaks,
// where the sound starts and ends).

#include <cstdint>
#include <string>
#include <vector>

struct PlayedSound
{
    int channels = 0;
    int rate = 0;
    std::vector<float> frames;  // interleaved
    size_t FrameCount() const { return channels ? frames.size() / size_t(channels) : 0; }
    float At(size_t frame, int channel) const { return frames[frame * size_t(channels) + size_t(channel)]; }
};

// A 16-bit PCM WAV file; empty (channels 0) when it is not one.
PlayedSound ReadWavFile(const std::string& path);

// The first and one past the last frame whose sample on the channel exceeds
// the threshold (first == end when none does).
struct SoundExtent
{
    size_t first = 0;
    size_t end = 0;
    size_t Length() const { return end - first; }
};
SoundExtent FindSound(const PlayedSound& sound, int channel, float threshold = 1e-4f);
// The sounds on any channel, one extent each, told apart by at least gap silent frames.
std::vector<SoundExtent> FindSounds(const PlayedSound& sound, size_t gap, float threshold = 1e-4f);

// The longest of FindSounds' extents (empty when there are none): a loaded
// machine may starve the output for a moment, so a tone is measured there.
SoundExtent LongestSound(const PlayedSound& sound, size_t gap, float threshold = 1e-4f);

// Over frames [first, first + count) of one channel.
int RisingZeroCrossings(const PlayedSound& sound, int channel, size_t first, size_t count);
float Peak(const PlayedSound& sound, int channel, size_t first, size_t count);
// Frequency from zero crossings over the extent.
double MeasuredFrequency(const PlayedSound& sound, int channel, size_t first, size_t count);
