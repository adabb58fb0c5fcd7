/*
 * Turns a 16-bit WAV file into float samples and measures stretches of them. ReadWavFile fills a
 * PlayedSound, which the other functions only read. The extents found by loudness supply the first
 * frame and, through Length, the count that the peak, crossing and frequency measures take.
 * Positions count frames, not samples, and callers must pass a channel below sound.channels
 * because At does not check it.
 */
#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
// Assembled byte by byte, so neither host byte order nor alignment matters: 44 AC 00 00 gives
// 0xAC44, which is 44100.
uint32_t LE32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t LE16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
} // namespace

PlayedSound ReadWavFile(const std::string& path)
{
    PlayedSound sound;
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // 44 bytes is the smallest usual file: 12 of RIFF header, 8 + 16 of "fmt " and 8 of "data"
    // header. A file that cannot be opened reads as zero bytes and ends here too.
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return sound;
    size_t at = 12;
    int channels = 0, rate = 0, bits = 0;
    while (at + 8 <= bytes.size())
    {
        const uint32_t size = LE32(bytes.data() + at + 4);
        const unsigned char* body = bytes.data() + at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && at + 8 + 16 <= bytes.size())
        {
            channels = LE16(body + 2);
            rate = int(LE32(body + 4));
            bits = LE16(body + 14);
        }
        else if (std::memcmp(bytes.data() + at, "data", 4) == 0)
        {
            // bits and channels stay 0 until a "fmt " chunk was read, so data that comes before
            // its format is refused as well.
            if (bits != 16 || channels == 0)
                return sound;
            // The stated size is capped by what the file holds: 100 stated with 60 bytes left
            // gives 30 samples.
            const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            sound.channels = channels;
            sound.rate = rate;
            // Drops a trailing partial frame, so 7 stereo samples become 6.
            sound.frames.resize(count - count % size_t(channels));
            for (size_t i = 0; i < sound.frames.size(); ++i)
                sound.frames[i] = float(int16_t(LE16(body + 2 * i))) / 32768.0f;
            return sound;
        }
        // Chunks are padded to even length: a 5-byte body advances 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return sound;
}

SoundExtent FindSound(const PlayedSound& sound, int channel, float threshold)
{
    SoundExtent extent;
    const size_t frames = sound.FrameCount();
    size_t first = frames;
    size_t last = 0;
    for (size_t i = 0; i < frames; ++i)
        if (std::fabs(sound.At(i, channel)) > threshold)
        {
            first = std::min(first, i);
            last = i + 1;
        }
    if (first < last)
    {
        extent.first = first;
        extent.end = last;
    }
    return extent;
}

int RisingZeroCrossings(const PlayedSound& sound, int channel, size_t first, size_t count)
{
    int crossings = 0;
    const size_t end = std::min(first + count, sound.FrameCount());
    for (size_t i = first + 1; i < end; ++i)
        if (sound.At(i - 1, channel) <= 0.0f && sound.At(i, channel) > 0.0f)
            ++crossings;
    return crossings;
}

std::vector<SoundExtent> FindSounds(const PlayedSound& sound, size_t gap, float threshold)
{
    std::vector<SoundExtent> sounds;
    for (size_t i = 0; i < sound.FrameCount(); ++i)
    {
        bool loud = false;
        for (int channel = 0; channel < sound.channels; ++channel)
            loud = loud || std::fabs(sound.At(i, channel)) > threshold;
        if (!loud)
            continue;
        // With the last loud frame at 9, end is 10; a loud frame at 14 follows 4 silent ones, so
        // gap 4 starts a new extent and gap 5 extends the old one.
        if (sounds.empty() || i - sounds.back().end >= gap)
            sounds.push_back({i, i + 1});
        sounds.back().end = i + 1;
    }
    return sounds;
}

SoundExtent LongestSound(const PlayedSound& sound, size_t gap, float threshold)
{
    SoundExtent longest;
    for (const SoundExtent& extent : FindSounds(sound, gap, threshold))
        if (extent.Length() > longest.Length())
            longest = extent;
    return longest;
}

float Peak(const PlayedSound& sound, int channel, size_t first, size_t count)
{
    float peak = 0.0f;
    const size_t end = std::min(first + count, sound.FrameCount());
    for (size_t i = first; i < end; ++i)
        peak = std::max(peak, std::fabs(sound.At(i, channel)));
    return peak;
}

double MeasuredFrequency(const PlayedSound& sound, int channel, size_t first, size_t count)
{
    // Between the first and the last rising crossing lie whole periods.
    const size_t end = std::min(first + count, sound.FrameCount());
    double firstCrossing = -1.0, lastCrossing = -1.0;
    // Starts at -1 because n crossings enclose n - 1 periods.
    int periods = -1;
    for (size_t i = first + 1; i < end; ++i)
    {
        const float a = sound.At(i - 1, channel);
        const float b = sound.At(i, channel);
        if (a <= 0.0f && b > 0.0f)
        {
            // Interpolates between the two samples: a = -0.25 at frame 9 and b = 0.75 at frame 10
            // cross at 9.25. b - a cannot be zero, since a <= 0 < b.
            const double at = double(i - 1) + double(-a) / double(b - a);
            if (firstCrossing < 0.0)
                firstCrossing = at;
            lastCrossing = at;
            ++periods;
        }
    }
    if (periods <= 0 || lastCrossing <= firstCrossing)
        return 0.0;
    // 10 periods over 1000 frames at rate 44100 give 441 Hz.
    return double(periods) * double(sound.rate) / (lastCrossing - firstCrossing);
}
