/*
 * Generates test tones and encodes them as WAV, AIFF, raw PCM, Ogg Vorbis or MP3, and writes a
 * small tracker module. Samples pass between the functions as interleaved floats, nominally from
 * -1 to 1, and the integer formats are all scaled through Quantise. The uncompressed formats and
 * the module are assembled byte by byte with the Put helpers, while Vorbis and MP3 go through
 * libvorbis and LAME. EncodeVorbisPackets hands out bare packets through a callback, so a caller
 * such as EncodeOggVorbis decides how they are put on pages.
 */
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace databuilder
{
namespace
{
// The Put functions take the low bits of v, so a negative sample cast to uint32_t comes out in
// two's complement: -2 gives FE FF here and FF FE in Put16BE.
void Put16LE(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32LE(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void Put16BE(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void Put32BE(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}
// Writes neither a terminator nor a length, as chunk names need.
void PutText(std::vector<uint8_t>& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

// Rounds to the nearest integer and then clamps. The clamp matters even for valid input: 1.0 *
// 32768 is one more than a 16-bit sample can hold and becomes 32767.
long Quantise(float v, double scale, long low, long high)
{
    return std::clamp(std::lrint(double(v) * scale), low, high);
}
} // namespace

std::vector<float> MakeTone(double frequency, double amplitude, double seconds, int rate, int channels)
{
    // Rounded to whole frames: 0.5 seconds at 44100 give 22050 frames, and twice as many floats
    // for two channels.
    const size_t frames = size_t(std::llround(seconds * rate));
    std::vector<float> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
    {
        // The phase is computed from the frame index and not summed up, so rounding errors do not
        // build up over a long tone. All channels get the same value.
        const float v = float(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / double(rate)));
        for (int c = 0; c < channels; ++c)
            out[i * size_t(channels) + size_t(c)] = v;
    }
    return out;
}

// Writes a 44-byte header and then the samples. The vector holds samples of all channels, so its
// size times the sample width is already the data size: one second of 16-bit mono at 44100 is
// 88200 bytes, and the RIFF size is 36 more, 88236.
std::vector<uint8_t> EncodeWav(const std::vector<float>& frames, int channels, int rate, PCMFormat format)
{
    int bits = 16;
    int tag = 1;
    switch (format)
    {
    case PCMFormat::Int8: bits = 8; break;
    case PCMFormat::Int16: bits = 16; break;
    case PCMFormat::Int24: bits = 24; break;
    case PCMFormat::Int32: bits = 32; break;
    case PCMFormat::Float32:
        bits = 32;
        // Format tag 3 marks IEEE float samples; 1 stands for integer PCM.
        tag = 3;
        break;
    }
    const uint32_t bytes = uint32_t(frames.size()) * uint32_t(bits / 8);
    std::vector<uint8_t> out;
    PutText(out, "RIFF");
    Put32LE(out, 36 + bytes);
    PutText(out, "WAVEfmt ");
    Put32LE(out, 16);
    Put16LE(out, uint32_t(tag));
    Put16LE(out, uint32_t(channels));
    Put32LE(out, uint32_t(rate));
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 gives 176400 and 4.
    Put32LE(out, uint32_t(rate * channels * bits / 8));
    Put16LE(out, uint32_t(channels * bits / 8));
    Put16LE(out, uint32_t(bits));
    PutText(out, "data");
    Put32LE(out, bytes);
    for (float v : frames)
    {
        switch (format)
        {
        // 8-bit WAV samples are unsigned with silence at 128, so -1.0 becomes 0 and 1.0 becomes
        // 127 + 128 = 255.
        case PCMFormat::Int8: out.push_back(uint8_t(Quantise(v, 128.0, -128, 127) + 128)); break;
        case PCMFormat::Int16: Put16LE(out, uint32_t(Quantise(v, 32768.0, -32768, 32767))); break;
        case PCMFormat::Int24:
        {
            const uint32_t s = uint32_t(Quantise(v, 8388608.0, -8388608, 8388607));
            out.push_back(uint8_t(s));
            out.push_back(uint8_t(s >> 8));
            out.push_back(uint8_t(s >> 16));
            break;
        }
        case PCMFormat::Int32: Put32LE(out, uint32_t(Quantise(v, 2147483648.0, -2147483648L, 2147483647L))); break;
        case PCMFormat::Float32:
        {
            uint32_t s;
            // Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is
            // stored as 00 00 80 3F.
            std::memcpy(&s, &v, 4);
            Put32LE(out, s);
            break;
        }
        }
    }
    return out;
}

std::vector<uint8_t> EncodeAiff(const std::vector<float>& frames, int channels, int rate)
{
    // COMM wants frames per channel, while the data size counts the samples of all channels.
    const uint32_t count = uint32_t(frames.size() / size_t(channels));
    const uint32_t bytes = uint32_t(frames.size()) * 2;
    std::vector<uint8_t> out;
    PutText(out, "FORM");
    // The sum is the form type (4), the COMM chunk (8 + 18) and the SSND chunk's header with its
    // two leading words (8 + 8), followed by the samples.
    Put32BE(out, 4 + 26 + 16 + bytes);
    PutText(out, "AIFFCOMM");
    Put32BE(out, 18);
    Put16BE(out, uint32_t(channels));
    Put32BE(out, count);
    Put16BE(out, 16);
    // The rate as an 80-bit extended value.
    int exponent = 0;
    // frexp gives a mantissa from 0.5 up to 1, so the exponent bias is 16382 instead of 16383, and
    // scaling by 2^64 sets the top bit, which this format stores explicitly. For 44100 the
    // exponent is 16, giving 0x400E and a mantissa of AC 44 followed by six zero bytes.
    const double mantissa = std::frexp(double(rate), &exponent);
    Put16BE(out, uint32_t(16382 + exponent));
    const uint64_t bits = uint64_t(std::ldexp(mantissa, 64));
    for (int i = 7; i >= 0; --i)
        out.push_back(uint8_t(bits >> (8 * i)));
    PutText(out, "SSND");
    // The chunk size includes the two zero words that follow, offset and block size.
    Put32BE(out, 8 + bytes);
    Put32BE(out, 0);
    Put32BE(out, 0);
    for (float v : frames)
        Put16BE(out, uint32_t(Quantise(v, 32768.0, -32768, 32767)));
    return out;
}

// There is no header, so the channel count and rate have to be kept by the caller.
std::vector<uint8_t> EncodeRaw16(const std::vector<float>& frames)
{
    std::vector<uint8_t> out;
    for (float v : frames)
        Put16LE(out, uint32_t(Quantise(v, 32768.0, -32768, 32767)));
    return out;
}

// Runs the Vorbis encoder over the samples and passes each packet to the callback, the three
// headers first. Packet data belongs to the encoder and is reused, so the callback must copy or
// consume it before it returns.
bool EncodeVorbisPackets(const std::vector<float>& frames, int channels, int rate, float quality,
                         const std::string& duration, const std::function<void(ogg_packet&)>& packet,
                         std::string* error)
{
    vorbis_info info;
    vorbis_info_init(&info);
    // The channel test comes first; it also keeps zero out of the division that counts the frames.
    if (channels <= 0 || vorbis_encode_init_vbr(&info, channels, rate, quality) != 0)
    {
        vorbis_info_clear(&info);
        if (error)
            *error = "the Vorbis encoder refuses this channel count and rate";
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    if (!duration.empty())
        vorbis_comment_add_tag(&comment, "DURATION", duration.c_str());
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    for (ogg_packet& header : headers)
        packet(header);

    const size_t total = frames.size() / size_t(channels);
    size_t done = 0;
    for (bool finished = false; !finished;)
    {
        // Input goes in by blocks of at most 1024 frames: 2500 frames are sent as 1024, 1024 and
        // 452. The next round finds 0 left, and writing 0 tells the encoder that the input has
        // ended, so that it releases its last blocks. Empty input takes that path at once.
        const size_t n = std::min<size_t>(1024, total - done);
        if (n == 0)
        {
            vorbis_analysis_wrote(&dsp, 0);
            finished = true;
        }
        else
        {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            // libvorbis wants one array per channel, so the interleaved samples are separated
            // here.
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = frames[(done + i) * size_t(channels) + size_t(c)];
            vorbis_analysis_wrote(&dsp, int(n));
            done += n;
        }
        // Drained after every write, the final empty one included, because a write can complete
        // several blocks or none.
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet made;
            while (vorbis_bitrate_flushpacket(&dsp, &made))
                packet(made);
        }
    }
    // Taken down in the reverse of the set-up order, since the block and the analysis state depend
    // on info, which goes last.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

bool EncodeOggVorbis(const std::vector<float>& frames, int channels, int rate, float quality, std::vector<uint8_t>& out,
                     std::string* error)
{
    ogg_stream_state stream;
    // The serial number is fixed, so it does not vary between runs.
    ogg_stream_init(&stream, 0x5A52);
    ogg_page page;
    // A page points into memory owned by the stream, so it is copied out before the next call.
    // Bytes are added to out, which is not cleared first.
    auto append = [&] { out.insert(out.end(), page.header, page.header + page.header_len);
                        out.insert(out.end(), page.body, page.body + page.body_len); };
    // The headers stand on pages of their own, as players expect of the stream's start.
    int headersLeft = 3;
    const bool encoded = EncodeVorbisPackets(frames, channels, rate, quality, "", [&](ogg_packet& packet) {
        ogg_stream_packetin(&stream, &packet);
        if (headersLeft > 0)
        {
            // Flushed only after the third header. libogg gives the first packet a page of its
            // own, the other two follow, and the first audio packet begins a new page.
            if (--headersLeft == 0)
                while (ogg_stream_flush(&stream, &page) != 0)
                    append();
            return;
        }
        // Unlike a flush, this gives a page only once enough data has gathered; the flush after
        // encoding writes out the rest.
        while (ogg_stream_pageout(&stream, &page) != 0)
            append();
    }, error);
    if (encoded)
        while (ogg_stream_flush(&stream, &page) != 0)
            append();
    ogg_stream_clear(&stream);
    return encoded;
}

bool EncodeMp3(const std::vector<float>& frames, int channels, int rate, std::vector<uint8_t>& out, std::string* error)
{
    lame_global_flags* lame = lame_init();
    if (!lame)
        return false;
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    lame_set_num_channels(lame, channels);
    // LAME works with one or two channels; these settings take effect only through
    // lame_init_params, which can refuse them.
    lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(lame, 128);
    lame_set_quality(lame, 5);
    // The tag frame carries the encoder delay and padding: decoders trim them.
    lame_set_bWriteVbrTag(lame, 1);
    if (lame_init_params(lame) < 0)
    {
        lame_close(lame);
        if (error)
            *error = "the MP3 encoder refuses this channel count and rate";
        return false;
    }
    const size_t total = frames.size() / size_t(channels);
    std::vector<float> left(total), right(total);
    for (size_t i = 0; i < total; ++i)
    {
        // Takes the first and the last channel. With mono both are the same sample, with stereo
        // they are left and right.
        left[i] = frames[i * size_t(channels)];
        right[i] = frames[i * size_t(channels) + size_t(channels - 1)];
    }
    // LAME's documented worst case is 1.25 times the sample count plus 7200; the rest is extra
    // room. One second at 44100 gets 55125 + 7200 + 16384 = 78709 bytes.
    std::vector<unsigned char> buffer(total * 5 / 4 + 7200 + 16384);
    int written = lame_encode_buffer_ieee_float(lame, left.data(), right.data(), int(total), buffer.data(), int(buffer.size()));
    if (written < 0)
    {
        lame_close(lame);
        if (error)
            *error = "the MP3 encoder failed";
        return false;
    }
    out.assign(buffer.begin(), buffer.begin() + written);
    // Flushing reuses the buffer, so the encoded bytes had to be copied to out before.
    written = lame_encode_flush(lame, buffer.data(), int(buffer.size()));
    if (written > 0)
        out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    unsigned char tag[8192];
    // LAME puts a placeholder frame at the start of the stream. Its final contents are known only
    // after the flush, so they are fetched now and written over the first bytes of out.
    const size_t tagSize = lame_get_lametag_frame(lame, tag, sizeof(tag));
    if (tagSize > 0 && tagSize <= out.size())
        std::copy(tag, tag + tagSize, out.begin());
    lame_close(lame);
    return true;
}

std::vector<uint8_t> WriteModule(int period, int loopSamples)
{
    // Sample lengths are stored in 16-bit words, so an odd count is rounded down, 33 to 32, and at
    // least one word is kept.
    loopSamples = std::max(2, loopSamples & ~1);
    // Made from the title rather than inserted into an empty vector: g++ 12 at
    // -O2 warns of a write past a zero-sized buffer there (-Wstringop-overflow),
    // which cannot happen.
    const char title[20] = "zarvo tone";
    std::vector<uint8_t> out(title, title + 20);
    // The format has room for 31 samples, so the 30 unused ones are written as empty records of
    // the same 30 bytes. Leaving them out would shift everything that follows.
    for (int sample = 0; sample < 31; ++sample)
    {
        char name[22] = {};
        if (sample == 0)
            std::strcpy(name, "sine");
        out.insert(out.end(), name, name + 22);
        const uint32_t words = sample == 0 ? uint32_t(loopSamples / 2) : 0;
        Put16BE(out, words);
        out.push_back(0);                      // finetune
        out.push_back(sample == 0 ? 64 : 0);   // volume
        Put16BE(out, 0);                       // loop start
        // The first sample loops over its full length; an empty one gets a loop of one word.
        Put16BE(out, sample == 0 ? words : 1); // loop length
    }
    out.push_back(1);    // song length
    out.push_back(127);
    for (int i = 0; i < 128; ++i)
        out.push_back(0);
    PutText(out, "M.K.");
    for (int row = 0; row < 64; ++row)
        for (int channel = 0; channel < 4; ++channel)
        {
            if (row == 0 && channel == 0)
            {
                const int instrument = 1;
                // Each cell packs a 12-bit period and an 8-bit sample number whose two halves sit
                // in different bytes. Period 428 (0x1AC) with sample 1 gives 01 AC 10 00.
                out.push_back(uint8_t((instrument & 0xF0) | ((period >> 8) & 0x0F)));
                out.push_back(uint8_t(period & 0xFF));
                out.push_back(uint8_t((instrument & 0x0F) << 4));
                out.push_back(0);
            }
            else
                out.insert(out.end(), {0, 0, 0, 0});
        }
    // Exactly one sine cycle, so the end runs into the start without a jump when it loops. Samples
    // are signed 8-bit with a peak of 100: with 32 samples, number 8 is 100 and number 24 is -100.
    for (int i = 0; i < loopSamples; ++i)
        out.push_back(uint8_t(int8_t(std::lrint(100.0 * std::sin(2.0 * M_PI * double(i) / double(loopSamples))))));
    return out;
}
} // namespace databuilder
