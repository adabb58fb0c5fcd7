// The decoders. Headers are outside input: every size and count is checked
// against the bytes that exist before anything is allocated or read.

#include "Platform/AudioKit/Internal/KitDecoders.h"
#include "Platform/AudioKit/Internal/KitMemory.h"
#include "Platform/Posix/PosixSharedLibrary.h"

#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace AudioKit::detail
{
namespace
{
// The compressed formats' decoders are opened by the first sound that needs
// them, not at start: most games play few of these formats, and the libraries
// (with what they bring) cost every start their loading.
#define ZARVO_VORBISFILE_FUNCTIONS(X)                                                                        \
    X(ov_clear)                                                                                               \
    X(ov_open_callbacks)                                                                                      \
    X(ov_info)                                                                                                \
    X(ov_seekable)                                                                                            \
    X(ov_pcm_total)                                                                                           \
    X(ov_read_float)                                                                                          \
    X(ov_pcm_seek)
// The list names the functions this table offers. A decoder that calls a further one needs its
// name added to the list above.
ZARVO_LIBRARY_FUNCTIONS(VorbisFileFunctions, ZARVO_VORBISFILE_FUNCTIONS)
#define ZARVO_MPG123_FUNCTIONS(X)                                                                            \
    X(mpg123_init)                                                                                            \
    X(mpg123_new)                                                                                             \
    X(mpg123_close)                                                                                           \
    X(mpg123_delete)                                                                                          \
    X(mpg123_param)                                                                                           \
    X(mpg123_format_none)                                                                                     \
    X(mpg123_rates)                                                                                           \
    X(mpg123_format)                                                                                          \
    X(mpg123_replace_reader_handle)                                                                           \
    X(mpg123_open_handle)                                                                                     \
    X(mpg123_getformat)                                                                                       \
    X(mpg123_scan)                                                                                            \
    X(mpg123_length)                                                                                          \
    X(mpg123_read)                                                                                            \
    X(mpg123_seek)
ZARVO_LIBRARY_FUNCTIONS(Mpg123Functions, ZARVO_MPG123_FUNCTIONS)
#define ZARVO_OPENMPT_FUNCTIONS(X)                                                                           \
    X(openmpt_module_create_from_memory2)                                                                     \
    X(openmpt_module_destroy)                                                                                 \
    X(openmpt_module_get_metadata)                                                                            \
    X(openmpt_free_string)                                                                                    \
    X(openmpt_module_get_duration_seconds)                                                                    \
    X(openmpt_module_read_interleaved_float_stereo)                                                           \
    X(openmpt_module_set_position_seconds)                                                                    \
    X(openmpt_probe_file_header_get_recommended_size)                                                         \
    X(openmpt_probe_file_header)                                                                              \
    X(openmpt_log_func_silent)                                                                                \
    X(openmpt_error_func_ignore)
ZARVO_LIBRARY_FUNCTIONS(OpenMptFunctions, ZARVO_OPENMPT_FUNCTIONS)

// Each null when its library cannot be used (standard error then says why).
const VorbisFileFunctions* VorbisFile()
{
    // The number in the file name is the library's binary interface, so a build with another
    // interface is not picked up by this name. The same holds for the two below.
    return VorbisFileFunctions::Open("libvorbisfile.so.3", "Ogg Vorbis sounds cannot be played");
}
// OpenDecoder tests this for null before it makes an MPEGDecoder, which then uses the table
// without checking. The Vorbis and module decoders rely on the same arrangement.
const Mpg123Functions* Mpg123()
{
    return Mpg123Functions::Open("libmpg123.so.0", "MPEG sounds cannot be played");
}
const OpenMptFunctions* OpenMpt()
{
    return OpenMptFunctions::Open("libopenmpt.so.0", "tracker modules cannot be played");
}

// With at most 16 channels of 4 bytes, a PCM frame is no larger than 64 bytes, so the 8192-byte
// buffer in PCMDecoder holds at least 128 frames.
constexpr int kMaxSoundChannels = 16;
constexpr int kMinSoundRate = 100;
constexpr int kMaxSoundRate = 768000;
// Tracker modules are loaded whole; nothing real comes near this.
constexpr uint64_t kMaxModuleBytes = 64u << 20;

// These readers build numbers from single bytes, so they work at unaligned addresses and on hosts
// of either byte order. LE16 of 34 12 (hex) is 0x1234; BE16 of the same bytes is 0x3412.
uint16_t LE16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t LE32(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint16_t BE16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t BE32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]); }

// Applied to layouts that come from a file or from a raw request. Refusing zero channels also
// keeps PCMDecoder from dividing by a frame size of zero.
bool ValidLayout(int channels, int rate)
{
    return channels >= 1 && channels <= kMaxSoundChannels && rate >= kMinSoundRate && rate <= kMaxSoundRate;
}

// Reads exactly size bytes or says why not.
RESULT ReadExactly(ByteSource& source, void* destination, uint32_t size)
{
    uint32_t got = 0;
    // A source still waiting for data is reported as such. Other failures, an early end included,
    // count as a damaged file, because a header or chunk that was promised is not there.
    const RESULT result = source.ReadWaiting(destination, size, got);
    if (result == OK)
        return OK;
    return result == ERR_NOTREADY ? ERR_NOTREADY : ERR_FILE_BAD;
}

// Skips forward by reading: downloads cannot seek past what arrived.
RESULT Skip(ByteSource& source, uint64_t count)
{
    // Reading in pieces keeps the stack use fixed whatever size a header claims: 10000 bytes go as
    // 4096, 4096 and 1808.
    unsigned char scratch[4096];
    while (count > 0)
    {
        const uint32_t part = uint32_t(std::min<uint64_t>(count, sizeof(scratch)));
        const RESULT result = ReadExactly(source, scratch, part);
        if (result != OK)
            return result;
        count -= part;
    }
    return OK;
}

// A chunk's body of size bytes: up to capacity of them into body, the rest
// (and the pad byte of an odd size) skipped; too short a body is damage.
RESULT ReadChunkBody(ByteSource& source, uint32_t size, unsigned char* body, uint32_t capacity, uint32_t minimum)
{
    // The minimum is checked before reading, so callers can rely on that many bytes of the body.
    // Bytes between the body's end and the capacity are left as the caller set them.
    if (size < minimum)
        return ERR_FILE_BAD;
    const uint32_t keep = std::min(size, capacity);
    const RESULT result = ReadExactly(source, body, keep);
    // A 41-byte chunk read with a capacity of 40 skips 2 more bytes: the one left over and the pad
    // byte. The sum is made in 64 bits so that a size near 4 GB does not wrap.
    return result != OK ? result : Skip(source, uint64_t(size) - keep + (size & 1));
}

// ---- PCM in a byte layout (WAV, AIFF, raw).
class PCMDecoder : public Decoder
{
public:
    // The source must already stand at dataOffset, since nothing seeks there before the first
    // read. blockBytes is the size of one frame over all channels and must not be zero.
    PCMDecoder(std::unique_ptr<ByteSource> source, uint64_t dataOffset, uint64_t dataBytes, int blockBytes,
               bool bigEndian, bool unsigned8)
        : m_Source(std::move(source)), m_DataOffset(dataOffset), m_BlockBytes(blockBytes), m_BigEndian(bigEndian),
          m_Unsigned8(unsigned8)
    {
        // Division drops an incomplete last frame: 1003 bytes of 4-byte frames make 250 frames.
        m_Info.lengthFrames = dataBytes == kUnknownLength ? kUnknownLength : dataBytes / uint64_t(blockBytes);
    }

    // Fills out with interleaved floats. The got count is valid for any result, so a caller must
    // take those frames even when the end or a wait is reported. The end is reported once a
    // request goes past it.
    RESULT Read(float* out, uint32_t frames, uint32_t& got) override
    {
        got = 0;
        const int sampleBytes = BytesPerSample(m_Info.format);
        const int channels = m_Info.channels;
        unsigned char buffer[8192];
        // Stereo 24-bit sound has 6-byte frames, so one pass takes up to 1365 of them.
        const uint32_t framesPerRead = std::max<uint32_t>(1, sizeof(buffer) / uint32_t(m_BlockBytes));
        while (got < frames)
        {
            // Three limits apply: what is still asked for, what the buffer holds, and what is left
            // of a known length. The inner minimum keeps the subtraction from wrapping should the
            // position lie past the end.
            uint64_t want = std::min<uint64_t>(frames - got, framesPerRead);
            if (m_Info.lengthFrames != kUnknownLength)
                want = std::min(want, m_Info.lengthFrames - std::min(m_Frame, m_Info.lengthFrames));
            if (want == 0)
                return ERR_FILE_EOF;
            // A partial frame left over from a short read comes first.
            const uint32_t bytes = uint32_t(want) * uint32_t(m_BlockBytes);
            uint32_t read = 0;
            const RESULT result = m_Source->ReadWaiting(buffer + m_Pending, bytes - m_Pending, read);
            read += m_Pending;
            const uint32_t whole = read / uint32_t(m_BlockBytes);
            m_Pending = read - whole * uint32_t(m_BlockBytes);
            if (whole)
            {
                Convert(buffer, out + size_t(got) * size_t(channels), size_t(whole) * size_t(channels), sampleBytes);
                got += whole;
                m_Frame += whole;
            }
            if (m_Pending)
                std::memmove(buffer, buffer + whole * uint32_t(m_BlockBytes), m_Pending);
            // The wait is reported after the frames that did arrive have been converted and
            // counted, so none of them has to be asked for again.
            if (result == ERR_NOTREADY)
                return ERR_NOTREADY;
            // Any other failure is treated as the end, so a cut-off file plays as far as its data
            // goes.
            if (result != OK)
                return ERR_FILE_EOF;
        }
        return OK;
    }

    // A frame equal to the length is accepted, and the next Read then reports the end. The
    // position changes only after the source has moved, so a failed seek leaves it as it was.
    RESULT Seek(uint64_t frame) override
    {
        if (m_Info.lengthFrames != kUnknownLength && frame > m_Info.lengthFrames)
            return ERR_INVALID_POSITION;
        // Frame 1000 of 4-byte frames behind a 44-byte header is at byte 4044.
        const RESULT result = m_Source->Seek(m_DataOffset + frame * uint64_t(m_BlockBytes));
        if (result != OK)
            return result;
        m_Frame = frame;
        m_Pending = 0;
        return OK;
    }

    // Must be called before the first Read, which takes the sample size and channel count from
    // here.
    void SetLayout(SOUND_TYPE type, SOUND_FORMAT format, int bits, int channels, int rate)
    {
        m_Info.type = type;
        m_Info.format = format;
        m_Info.bits = bits;
        m_Info.channels = channels;
        m_Info.rate = rate;
    }

private:
    // Turns the file's bytes, in place, into the little-endian, signed form that ConvertToFloat
    // expects.
    void Convert(unsigned char* bytes, float* out, size_t count, int sampleBytes)
    {
        if (m_BigEndian && sampleBytes > 1)
        {
            // Each sample is reversed on its own, which keeps the order of samples and channels.
            // Big-endian floats need it just as integers do.
            for (size_t i = 0; i < count; ++i)
                std::reverse(bytes + i * size_t(sampleBytes), bytes + (i + 1) * size_t(sampleBytes));
        }
        if (m_Unsigned8)
        {
            // Flipping the top bit moves the unsigned middle to zero: 128 becomes 0, 0 becomes
            // -128 and 255 becomes 127.
            for (size_t i = 0; i < count; ++i)
                bytes[i] = static_cast<unsigned char>(bytes[i] ^ 0x80);
        }
        ConvertToFloat(bytes, m_Info.format, out, count);
    }

    std::unique_ptr<ByteSource> m_Source;
    uint64_t m_DataOffset;
    int m_BlockBytes;
    bool m_BigEndian;
    bool m_Unsigned8;
    // The next frame to deliver, counted from the start of the sound data and not of the file.
    uint64_t m_Frame = 0;
    uint32_t m_Pending = 0;
};


// The data bytes a header promises, limited to what the source holds; a
// placeholder size (0 or all ones, written by recorders that never finished)
// means "as much as follows".
uint64_t DataBytes(const ByteSource& source, uint64_t dataOffset, uint64_t declared)
{
    // The inner minimum keeps an offset past the end from wrapping to a huge count. A 1000-byte
    // file with data at 44 offers 956 bytes, so a header that declares 2000 gets 956.
    const uint64_t size = source.Size();
    const uint64_t available = size == kUnknownLength ? kUnknownLength : size - std::min(size, dataOffset);
    if (declared == 0 || declared == 0xFFFFFFFFull)
        return available;
    return std::min(declared, available);
}

// Walks the chunks forward until the data chunk and leaves the source at its first byte. A file
// that ends before a data chunk makes a read fail and is reported as damaged.
RESULT OpenWAV(std::unique_ptr<ByteSource> source, std::unique_ptr<Decoder>& out)
{
    // OpenDecoder has already recognised these 12 bytes; they are read again just to move past
    // them.
    unsigned char header[12];
    RESULT result = ReadExactly(*source, header, 12);
    if (result != OK)
        return result;
    bool haveFormat = false;
    int tag = 0, channels = 0, rate = 0, bits = 0;
    uint32_t dataSize = 0;
    for (;;)
    {
        unsigned char chunk[8];
        result = ReadExactly(*source, chunk, 8);
        if (result != OK)
            return result;
        // The size does not count the 8 bytes of the chunk's own header.
        const uint32_t size = LE32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            unsigned char format[40] = {};
            // 16 bytes are the basic format fields. The 40 bytes of room reach the sub-format of
            // the extensible kind.
            if ((result = ReadChunkBody(*source, size, format, sizeof(format), 16)) != OK)
                return result;
            tag = LE16(format);
            channels = LE16(format + 2);
            // Limited before the conversion so that a huge value cannot turn negative; ValidLayout
            // then refuses it as too high.
            rate = int(std::min<uint32_t>(LE32(format + 4), 0x7FFFFFFF));
            bits = LE16(format + 14);
            // Extensible: the real tag is the sub-format's first two bytes.
            if (tag == 0xFFFE)
                tag = size >= 40 ? LE16(format + 24) : 0;
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            // Data in front of its format cannot be interpreted, and going back to it is not
            // possible on a download.
            if (!haveFormat)
                return ERR_FILE_BAD;
            dataSize = size;
            break;
        }
        else if ((result = Skip(*source, uint64_t(size) + (size & 1))) != OK)
            return result;
    }
    // Tag 1 is integer PCM and tag 3 is floating point. Other tags, among them an extensible chunk
    // too short to name its sub-format, end in ERR_FORMAT.
    SOUND_FORMAT format = SOUND_FORMAT_NONE;
    if (tag == 1 && bits == 8)
        format = SOUND_FORMAT_PCM8;
    else if (tag == 1 && bits == 16)
        format = SOUND_FORMAT_PCM16;
    else if (tag == 1 && bits == 24)
        format = SOUND_FORMAT_PCM24;
    else if (tag == 1 && bits == 32)
        format = SOUND_FORMAT_PCM32;
    else if (tag == 3 && bits == 32)
        format = SOUND_FORMAT_PCMFLOAT;
    if (format == SOUND_FORMAT_NONE || !ValidLayout(channels, rate))
        return ERR_FORMAT;
    // The loop stopped right behind the data chunk's header, so the present position is where the
    // samples start. Both values must be taken before the source is moved into the decoder.
    const uint64_t dataOffset = source->Tell();
    const uint64_t dataBytes = DataBytes(*source, dataOffset, dataSize);
    // The frame size comes from the channels and bits, not from the header's own field: 16-bit
    // stereo gives 4. Samples of 8 bits are unsigned in WAV, hence the last argument.
    auto decoder = std::make_unique<PCMDecoder>(std::move(source), dataOffset, dataBytes, channels * (bits / 8), false,
                                                format == SOUND_FORMAT_PCM8);
    decoder->SetLayout(SOUND_TYPE_WAV, format, bits, channels, rate);
    out = std::move(decoder);
    return OK;
}

// An 80-bit IEEE extended value (AIFF's sample rate).
double Extended80(const unsigned char* p)
{
    // The top bit of the first byte is the sign; the other 15 bits are the exponent, with a bias
    // of 16383.
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    // Infinity and NaN become 0, which the caller's range check then turns into an invalid rate.
    if (exponent == 0x7FFF)
        return 0.0;
    // The mantissa has its leading 1 written out, with 63 bits behind it. For 44100 the exponent
    // is 16398 and the mantissa starts with 0xAC44, so the shift is 16398 - 16383 - 63 = -48 and
    // leaves 0xAC44 = 44100.
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -value : value;
}

// Follows the same forward walk as OpenWAV, with big-endian sizes. The compressed flag stands for
// the AIFC variant, whose common chunk also names an encoding.
RESULT OpenAIFF(std::unique_ptr<ByteSource> source, bool compressed, std::unique_ptr<Decoder>& out)
{
    unsigned char header[12];
    RESULT result = ReadExactly(*source, header, 12);
    if (result != OK)
        return result;
    bool haveCommon = false;
    int channels = 0, bits = 0, rate = 0;
    uint32_t frames = 0;
    bool littleEndian = false, isFloat = false, unsigned8 = false;
    for (;;)
    {
        unsigned char chunk[8];
        result = ReadExactly(*source, chunk, 8);
        if (result != OK)
            return result;
        const uint32_t size = BE32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0)
        {
            unsigned char common[22] = {};
            // Plain AIFF has 18 bytes here; AIFC adds the 4-byte encoding name, which the 22 bytes
            // of room take in.
            if ((result = ReadChunkBody(*source, size, common, sizeof(common), 18)) != OK)
                return result;
            channels = BE16(common);
            frames = BE32(common + 2);
            bits = BE16(common + 6);
            const double sampleRate = Extended80(common + 8);
            // The range is tested while the value is still a double, because converting one that
            // does not fit an int is undefined. A rate of 0 is refused later by ValidLayout.
            rate = (sampleRate >= kMinSoundRate && sampleRate <= kMaxSoundRate) ? int(sampleRate + 0.5) : 0;
            if (compressed)
            {
                if (size < 22)
                    return ERR_FILE_BAD;
                // The encodings accepted are uncompressed ones: "sowt" is little-endian, "raw " is
                // unsigned 8-bit, "fl32" is 32-bit float, and "NONE" and "twos" are the usual
                // big-endian integers.
                const unsigned char* kind = common + 18;
                if (std::memcmp(kind, "sowt", 4) == 0)
                    littleEndian = true;
                else if (std::memcmp(kind, "fl32", 4) == 0 || std::memcmp(kind, "FL32", 4) == 0)
                    isFloat = true;
                else if (std::memcmp(kind, "raw ", 4) == 0)
                    unsigned8 = true;
                else if (std::memcmp(kind, "NONE", 4) != 0 && std::memcmp(kind, "twos", 4) != 0)
                    return ERR_FORMAT;
            }
            haveCommon = true;
        }
        else if (std::memcmp(chunk, "SSND", 4) == 0)
        {
            // The chunk's body starts with two 4-byte fields. Requiring them also keeps size - 8
            // below from wrapping.
            if (!haveCommon || size < 8)
                return ERR_FILE_BAD;
            unsigned char sound[8];
            if ((result = ReadExactly(*source, sound, 8)) != OK)
                return result;
            // The offset tells how many bytes lie between the two fields and the first sample. The
            // second field, a block size, is not used.
            const uint32_t offset = BE32(sound);
            // When the offset itself is too large nothing has been skipped and result is still OK,
            // which is why that case has to be turned into ERR_FILE_BAD.
            if (offset > size - 8 || (result = Skip(*source, offset)) != OK)
                return result == OK ? ERR_FILE_BAD : result;
            // Odd bit depths are stored in whole bytes with the sample at the top: 12 bits take 2
            // bytes and 20 bits take 3, so they convert like full 16-bit or 24-bit samples.
            const int sampleBytes = (bits + 7) / 8;
            SOUND_FORMAT format = SOUND_FORMAT_NONE;
            if (isFloat)
                format = bits == 32 ? SOUND_FORMAT_PCMFLOAT : SOUND_FORMAT_NONE;
            else if (sampleBytes == 1)
                format = SOUND_FORMAT_PCM8;
            else if (sampleBytes == 2)
                format = SOUND_FORMAT_PCM16;
            else if (sampleBytes == 3)
                format = SOUND_FORMAT_PCM24;
            else if (sampleBytes == 4)
                format = SOUND_FORMAT_PCM32;
            if (format == SOUND_FORMAT_NONE || bits < 1 || !ValidLayout(channels, rate))
                return ERR_FORMAT;
            const uint64_t frameBytes = uint64_t(channels) * uint64_t(sampleBytes);
            const uint64_t dataOffset = source->Tell();
            // The frame count in the common chunk limits the data as well: 100 frames of 4 bytes
            // end after 400 bytes even when 1000 follow. It also supplies the length when the
            // source's size is unknown.
            uint64_t dataBytes = DataBytes(*source, dataOffset, uint64_t(size) - 8 - offset);
            if (dataBytes != kUnknownLength)
                dataBytes = std::min(dataBytes, uint64_t(frames) * frameBytes);
            else
                dataBytes = uint64_t(frames) * frameBytes;
            // AIFF samples are big-endian unless the encoding said otherwise, so the decoder
            // reverses them.
            auto decoder = std::make_unique<PCMDecoder>(std::move(source), dataOffset, dataBytes, int(frameBytes),
                                                        !littleEndian, unsigned8);
            // The depth reported is the stored one, so a 12-bit file is shown as 16 bits.
            decoder->SetLayout(SOUND_TYPE_AIFF, format, sampleBytes * 8, channels, rate);
            out = std::move(decoder);
            return OK;
        }
        else if ((result = Skip(*source, uint64_t(size) + (size & 1))) != OK)
            return result;
    }
}

// There is no header to read, so the layout comes from the request. A bad one is therefore the
// caller's error and not a damaged file.
RESULT OpenRaw(std::unique_ptr<ByteSource> source, const DecoderRequest& request, std::unique_ptr<Decoder>& out)
{
    const int sampleBytes = BytesPerSample(request.rawFormat);
    if (sampleBytes == 0 || !ValidLayout(request.rawChannels, request.rawRate))
        return ERR_INVALID_PARAM;
    // A declared size of 0 makes DataBytes return everything the source holds.
    const uint64_t dataBytes = DataBytes(*source, 0, 0);
    // Raw samples are taken as little-endian, and 8-bit ones as signed, unlike those of a WAV
    // file.
    auto decoder = std::make_unique<PCMDecoder>(std::move(source), 0, dataBytes, request.rawChannels * sampleBytes,
                                                false, false);
    decoder->SetLayout(SOUND_TYPE_RAW, request.rawFormat, sampleBytes * 8, request.rawChannels, request.rawRate);
    out = std::move(decoder);
    return OK;
}

// ---- Ogg Vorbis.
class VorbisDecoder : public Decoder
{
public:
    // Only stores the source. Open must succeed before Read or Seek is called.
    explicit VorbisDecoder(std::unique_ptr<ByteSource> source) : m_Source(std::move(source)) {}
    ~VorbisDecoder() override
    {
        // The library's state is cleared just when it was opened; a failed open leaves m_Open
        // false.
        if (m_Open)
            VorbisFile()->ov_clear(&m_File);
    }

    RESULT Open()
    {
        // Without seek and tell callbacks the library treats the stream as unseekable and does not
        // jump to its end while opening, which a running download could not serve. No close
        // callback is given because m_Source owns the source.
        ov_callbacks callbacks{&ReadCallback, m_Source->MayBeNotReady() ? nullptr : &SeekCallback, nullptr,
                               m_Source->MayBeNotReady() ? nullptr : &TellCallback};
        const int opened = VorbisFile()->ov_open_callbacks(this, &m_File, nullptr, 0, callbacks);
        // A missing byte looks like a broken file to the library, so the flag set by ReadCallback
        // is consulted first.
        if (opened != 0)
            return m_NotReady ? ERR_NOTREADY : (opened == OV_ENOTVORBIS ? ERR_FORMAT : ERR_FILE_BAD);
        m_Open = true;
        vorbis_info* info = VorbisFile()->ov_info(&m_File, -1);
        if (!info || !ValidLayout(info->channels, int(info->rate)))
            return ERR_FORMAT;
        m_Info.type = SOUND_TYPE_OGGVORBIS;
        // The format and depth are what the sound reports about itself; Read still delivers
        // floats.
        m_Info.format = SOUND_FORMAT_PCM16;
        m_Info.bits = 16;
        m_Info.channels = info->channels;
        m_Info.rate = int(info->rate);
        // The total covers the links of a chained file together. An unseekable stream takes the
        // negative error value and so ends up with an unknown length.
        const ogg_int64_t total = VorbisFile()->ov_seekable(&m_File) ? VorbisFile()->ov_pcm_total(&m_File, -1) : OV_EINVAL;
        m_Info.lengthFrames = total >= 0 ? uint64_t(total) : kUnknownLength;
        return OK;
    }

    // The library returns separate channel arrays, often shorter than requested, so the loop
    // interleaves them until the request is filled or the stream stops.
    RESULT Read(float* out, uint32_t frames, uint32_t& got) override
    {
        got = 0;
        const int channels = m_Info.channels;
        while (got < frames)
        {
            float** pcm = nullptr;
            int section = 0;
            // Cleared before each call so that a set flag can only come from this one.
            m_NotReady = false;
            const long n = VorbisFile()->ov_read_float(&m_File, &pcm, int(std::min<uint32_t>(frames - got, 4096)), &section);
            // A hole is a gap in the stream, such as a lost page. Decoding picks up behind it, so
            // playback goes on.
            if (n == OV_HOLE)
                continue;
            if (n < 0)
                return ERR_FILE_BAD;
            // Zero means that the library got no more bytes. The flag tells a download that is
            // merely behind from a real end.
            if (n == 0)
                return m_NotReady ? ERR_NOTREADY : ERR_FILE_EOF;
            // A chained stream may change its channel count: keep the first layout.
            vorbis_info* info = VorbisFile()->ov_info(&m_File, -1);
            const int have = info ? info->channels : channels;
            for (long i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    // When a later section has fewer channels, its last one fills the rest: a mono
                    // section sounds on both sides of a stereo sound. Channels beyond the first
                    // layout are dropped.
                    const float v = pcm[std::min(c, have - 1)][i];
                    out[(size_t(got) + size_t(i)) * size_t(channels) + size_t(c)] = std::isfinite(v) ? v : 0.0f;
                }
            got += uint32_t(n);
        }
        return OK;
    }

    RESULT Seek(uint64_t frame) override
    {
        // A stream opened without seeking can go back to the start and nowhere else.
        if (!VorbisFile()->ov_seekable(&m_File))
            return frame == 0 ? Rewind() : ERR_FILE_COULDNOTSEEK;
        return VorbisFile()->ov_pcm_seek(&m_File, ogg_int64_t(frame)) == 0 ? OK : ERR_FILE_COULDNOTSEEK;
    }

private:
    // An unseekable stream (a download) starts again by reopening at byte 0.
    RESULT Rewind()
    {
        // The source is moved first, so if that fails the open stream is still intact.
        if (m_Source->Seek(0) != OK)
            return ERR_FILE_COULDNOTSEEK;
        VorbisFile()->ov_clear(&m_File);
        // Reset before reopening: should Open fail, the destructor must not clear the same state a
        // second time.
        m_Open = false;
        return Open();
    }

    // Works like fread and returns a count of items, not bytes. One call is limited to 1 MiB,
    // which also keeps the size within 32 bits; the library simply asks again.
    static size_t ReadCallback(void* buffer, size_t size, size_t count, void* self)
    {
        VorbisDecoder& decoder = *static_cast<VorbisDecoder*>(self);
        const uint64_t bytes = uint64_t(size) * uint64_t(count);
        uint32_t got = 0;
        const RESULT result = decoder.m_Source->ReadWaiting(buffer, uint32_t(std::min<uint64_t>(bytes, 1u << 20)), got);
        // The flag is set only when nothing arrived. A partial read is passed on as an ordinary
        // short one.
        if (result == ERR_NOTREADY && got == 0)
            decoder.m_NotReady = true;
        return size ? got / size : 0;
    }
    // Works like fseek: 0 for success, -1 for failure. Seeking from the end needs a known size,
    // and a target before byte 0 is refused before it is turned into an unsigned number.
    static int SeekCallback(void* self, ogg_int64_t offset, int whence)
    {
        ByteSource& source = *static_cast<VorbisDecoder*>(self)->m_Source;
        int64_t base = 0;
        if (whence == SEEK_CUR)
            base = int64_t(source.Tell());
        else if (whence == SEEK_END)
        {
            if (source.Size() == kUnknownLength)
                return -1;
            base = int64_t(source.Size());
        }
        const int64_t target = base + offset;
        if (target < 0)
            return -1;
        return source.Seek(uint64_t(target)) == OK ? 0 : -1;
    }
    static long TellCallback(void* self) { return long(static_cast<VorbisDecoder*>(self)->m_Source->Tell()); }

    std::unique_ptr<ByteSource> m_Source;
    OggVorbis_File m_File{};
    // True exactly while m_File holds an opened stream that still has to be cleared.
    bool m_Open = false;
    // Set by ReadCallback to carry a waiting source past the library, whose own results cannot
    // express it.
    bool m_NotReady = false;
};

// ---- MPEG audio.
class MPEGDecoder : public Decoder
{
public:
    explicit MPEGDecoder(std::unique_ptr<ByteSource> source) : m_Source(std::move(source)) {}
    ~MPEGDecoder() override
    {
        // The handle can exist although Open failed later on, so the handle is tested here and not
        // a success flag. It is closed before it is deleted.
        if (m_Handle)
        {
            Mpg123()->mpg123_close(m_Handle);
            Mpg123()->mpg123_delete(m_Handle);
        }
    }

    RESULT Open(bool accurateLength)
    {
        // The library is initialised once per process, before the first handle is made, even when
        // several threads open sounds together.
        static std::once_flag once;
        std::call_once(once, [] { Mpg123()->mpg123_init(); });
        int error = 0;
        m_Handle = Mpg123()->mpg123_new(nullptr, &error);
        if (!m_Handle)
            return ERR_MEMORY;
        // Gapless mode cuts the silence that encoders add at both ends, so loops join up. Quiet
        // mode keeps the library from printing messages.
        Mpg123()->mpg123_param(m_Handle, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
        // All output formats are removed and float is then allowed at each native rate, so samples
        // arrive as floats at the file's own rate.
        Mpg123()->mpg123_format_none(m_Handle);
        const long* rates = nullptr;
        size_t rateCount = 0;
        Mpg123()->mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            Mpg123()->mpg123_format(m_Handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        // The same arrangement as for Vorbis: a source that may have to wait gets no seek
        // callback. The object itself is the handle passed to the callbacks.
        if (Mpg123()->mpg123_replace_reader_handle(m_Handle, &ReadCallback, m_Source->MayBeNotReady() ? nullptr : &SeekCallback,
                                         nullptr) != MPG123_OK ||
            Mpg123()->mpg123_open_handle(m_Handle, this) != MPG123_OK)
            return ERR_FORMAT;
        long rate = 0;
        int channels = 0, encoding = 0;
        // The first frame tells the layout.
        if (Mpg123()->mpg123_getformat(m_Handle, &rate, &channels, &encoding) != MPG123_OK)
            return m_NotReady ? ERR_NOTREADY : ERR_FORMAT;
        if (!ValidLayout(channels, int(rate)) || encoding != MPG123_ENC_FLOAT_32)
            return ERR_FORMAT;
        // Output is now restricted to the layout of the first frame, because m_Info describes the
        // whole sound with a single rate and channel count.
        Mpg123()->mpg123_format_none(m_Handle);
        Mpg123()->mpg123_format(m_Handle, rate, channels, MPG123_ENC_FLOAT_32);
        // The scan walks the whole file to count its frames, which takes time and needs all the
        // data. It therefore runs on request and never on a source that may have to wait.
        if (accurateLength && !m_Source->MayBeNotReady())
            Mpg123()->mpg123_scan(m_Handle);
        // Asked after the scan so that its count is used. Zero or a negative answer means the
        // length is not known.
        const off_t length = Mpg123()->mpg123_length(m_Handle);
        m_Info.type = SOUND_TYPE_MPEG;
        m_Info.format = SOUND_FORMAT_PCM16;
        m_Info.bits = 16;
        m_Info.channels = channels;
        m_Info.rate = int(rate);
        m_Info.lengthFrames = length > 0 ? uint64_t(length) : kUnknownLength;
        return OK;
    }

    RESULT Read(float* out, uint32_t frames, uint32_t& got) override
    {
        got = 0;
        // The library counts in bytes; a stereo float frame has 8.
        const size_t frameBytes = sizeof(float) * size_t(m_Info.channels);
        while (got < frames)
        {
            size_t done = 0;
            m_NotReady = false;
            const int result = Mpg123()->mpg123_read(m_Handle, reinterpret_cast<unsigned char*>(out + size_t(got) * size_t(m_Info.channels)),
                                           size_t(frames - got) * frameBytes, &done);
            const uint32_t whole = uint32_t(done / frameBytes);
            for (size_t i = 0; i < size_t(whole) * size_t(m_Info.channels); ++i)
            {
                // Damaged frames can decode to values that are not numbers, which would spread
                // through the mixer, so they become silence.
                float& v = out[size_t(got) * size_t(m_Info.channels) + i];
                if (!std::isfinite(v))
                    v = 0.0f;
            }
            got += whole;
            // This result announces a layout and is not an error. Frames delivered with it have
            // already been counted.
            if (result == MPG123_NEW_FORMAT)
                continue;
            // The library reports the same end for a finished file and for a read that returned
            // nothing, and the flag separates the two.
            if (result == MPG123_DONE)
                return m_NotReady ? ERR_NOTREADY : ERR_FILE_EOF;
            // Damage after some good frames ends the sound there, so those frames are still
            // played. With none decoded the file is reported as bad.
            if (result != MPG123_OK)
                return got > 0 ? ERR_FILE_EOF : ERR_FILE_BAD;
            // Success without data would otherwise keep this loop running for ever.
            if (done == 0)
                return ERR_FILE_EOF;
        }
        return OK;
    }

    RESULT Seek(uint64_t frame) override
    {
        return Mpg123()->mpg123_seek(m_Handle, off_t(frame), SEEK_SET) >= 0 ? OK : ERR_FILE_COULDNOTSEEK;
    }

private:
    // Returns the number of bytes, where 0 means the end to the library. As in the Vorbis decoder,
    // the flag records that the source was only waiting.
    static mpg123_ssize_t ReadCallback(void* self, void* buffer, size_t bytes)
    {
        MPEGDecoder& decoder = *static_cast<MPEGDecoder*>(self);
        uint32_t got = 0;
        const RESULT result = decoder.m_Source->ReadWaiting(buffer, uint32_t(std::min<size_t>(bytes, 1u << 20)), got);
        if (result == ERR_NOTREADY && got == 0)
            decoder.m_NotReady = true;
        return mpg123_ssize_t(got);
    }
    // Works like lseek: success returns the new position, unlike the Vorbis callback, which
    // returns 0.
    static off_t SeekCallback(void* self, off_t offset, int whence)
    {
        ByteSource& source = *static_cast<MPEGDecoder*>(self)->m_Source;
        int64_t base = 0;
        if (whence == SEEK_CUR)
            base = int64_t(source.Tell());
        else if (whence == SEEK_END)
        {
            if (source.Size() == kUnknownLength)
                return -1;
            base = int64_t(source.Size());
        }
        const int64_t target = base + int64_t(offset);
        if (target < 0 || source.Seek(uint64_t(target)) != OK)
            return -1;
        return off_t(target);
    }

    std::unique_ptr<ByteSource> m_Source;
    mpg123_handle* m_Handle = nullptr;
    // Set by ReadCallback when no byte was ready, and cleared by Read before each call into the
    // library.
    bool m_NotReady = false;
};

// ---- Tracker modules, rendered at the mixer's rate.
class ModuleDecoder : public Decoder
{
public:
    ~ModuleDecoder() override
    {
        if (m_Module)
            OpenMpt()->openmpt_module_destroy(m_Module);
    }

    // OpenDecoder's buffer goes away soon after this call, so no pointer to the bytes is kept
    // here.
    RESULT Open(const std::vector<unsigned char>& bytes, int rate)
    {
        int error = 0;
        m_Module = OpenMpt()->openmpt_module_create_from_memory2(bytes.data(), bytes.size(), OpenMpt()->openmpt_log_func_silent, nullptr,
                                                      OpenMpt()->openmpt_error_func_ignore, nullptr, &error, nullptr, nullptr);
        if (!m_Module)
            return ERR_FORMAT;
        // The string belongs to the caller and must be given back with the library's own function
        // once it has been compared.
        const char* kind = OpenMpt()->openmpt_module_get_metadata(m_Module, "type");
        SOUND_TYPE type = SOUND_TYPE_UNKNOWN;
        if (kind)
        {
            if (std::strcmp(kind, "mod") == 0)
                type = SOUND_TYPE_MOD;
            else if (std::strcmp(kind, "s3m") == 0)
                type = SOUND_TYPE_S3M;
            else if (std::strcmp(kind, "xm") == 0)
                type = SOUND_TYPE_XM;
            else if (std::strcmp(kind, "it") == 0)
                type = SOUND_TYPE_IT;
            OpenMpt()->openmpt_free_string(kind);
        }
        // The library knows many more module formats than these four; the others are refused, and
        // the destructor frees the module.
        if (type == SOUND_TYPE_UNKNOWN)
            return ERR_FORMAT;
        // The render rate is limited to this range, and m_Info reports the limited one. With an
        // output at 384000 Hz the module is rendered at 192000 Hz.
        m_Rate = std::clamp(rate, 8000, 192000);
        const double seconds = OpenMpt()->openmpt_module_get_duration_seconds(m_Module);
        m_Info.type = type;
        m_Info.format = SOUND_FORMAT_PCM16;
        m_Info.bits = 16;
        m_Info.channels = 2;
        m_Info.rate = m_Rate;
        // Any finite length is known, however long: a sample too long to hold
        // is then refused before it is decoded, not after hours of audio. The
        // ceiling (thousands of years) keeps the length's byte counts from wrapping.
        constexpr double kMaxFrames = double(uint64_t(1) << 48);
        // A song of 90.5 seconds at 48000 Hz has 4344000 frames. An infinite or undefined duration
        // becomes -1, which the test below turns into an unknown length.
        const double lengthFrames = std::isfinite(seconds) ? seconds * double(m_Rate) + 0.5 : -1.0;
        m_Info.lengthFrames =
            lengthFrames >= 1.0 && lengthFrames < kMaxFrames ? uint64_t(lengthFrames) : kUnknownLength;
        // Tells a module that never ends from one whose length is merely unknown.
        m_Info.endless = std::isinf(seconds);
        return OK;
    }

    RESULT Read(float* out, uint32_t frames, uint32_t& got) override
    {
        got = 0;
        while (got < frames)
        {
            // Rendering is always stereo, hence the factor of 2 in the output position. Zero
            // frames means that the song is over.
            const size_t n = OpenMpt()->openmpt_module_read_interleaved_float_stereo(
                m_Module, m_Rate, std::min<size_t>(frames - got, 4096), out + size_t(got) * 2);
            if (n == 0)
                return ERR_FILE_EOF;
            got += uint32_t(n);
        }
        return OK;
    }

    RESULT Seek(uint64_t frame) override
    {
        // The library is positioned in seconds: frame 96000 at 48000 Hz is 2.0. The position it
        // reports back is not used, so this always succeeds.
        OpenMpt()->openmpt_module_set_position_seconds(m_Module, double(frame) / double(m_Rate));
        return OK;
    }

private:
    openmpt_module* m_Module = nullptr;
    int m_Rate = 44100;
};

// ---- User sounds: the application's PCM callback writes the bytes.
class UserDecoder : public Decoder
{
public:
    // The layout is taken from the application's description as it stands; there is no header to
    // check it against.
    UserDecoder(Sound* sound, const CREATESOUNDEXINFO& exinfo, uint64_t lengthFrames)
        : m_Sound(sound), m_Read(exinfo.pcmreadcallback), m_SetPosition(exinfo.pcmsetposcallback),
          m_Bytes(MEMORY_STREAM_DECODE)
    {
        m_Info.type = SOUND_TYPE_USER;
        m_Info.format = exinfo.format;
        m_Info.bits = BytesPerSample(exinfo.format) * 8;
        m_Info.channels = exinfo.numchannels;
        m_Info.rate = exinfo.defaultfrequency;
        m_Info.lengthFrames = lengthFrames;
    }

    // May deliver fewer frames than asked for and still return OK when the sound's end is near.
    // The call after that reports the end.
    RESULT Read(float* out, uint32_t frames, uint32_t& got) override
    {
        got = 0;
        // With 1000 frames in all and 900 delivered, a request for 256 is cut to 100, so the
        // callback is never asked for bytes past the end.
        if (m_Info.lengthFrames != kUnknownLength)
            frames = uint32_t(std::min<uint64_t>(frames, m_Info.lengthFrames - std::min(m_Frame, m_Info.lengthFrames)));
        if (frames == 0)
            return ERR_FILE_EOF;
        const size_t frameBytes = size_t(BytesPerSample(m_Info.format)) * size_t(m_Info.channels);
        const size_t bytes = size_t(frames) * frameBytes;
        // The buffer grows when a larger request comes and is otherwise used again.
        if (m_Bytes.size() < bytes && !m_Bytes.Allocate(bytes))
            return ERR_MEMORY;
        // Without a callback the sound is silence of the declared length.
        if (!m_Read)
        {
            std::fill(out, out + size_t(frames) * size_t(m_Info.channels), 0.0f);
        }
        else
        {
            // Cleared on each call, so bytes that the callback leaves unwritten are silence and
            // not remains of the previous block.
            std::memset(m_Bytes.data(), 0, bytes);
            const RESULT result = m_Read(m_Sound, m_Bytes.data(), unsigned(bytes));
            // On a wait or a failure neither got nor the position moves, so the same stretch is
            // asked for again.
            if (result == ERR_NOTREADY)
                return ERR_NOTREADY;
            if (result != OK)
                return ERR_FILE_EOF;
            ConvertToFloat(m_Bytes.data(), m_Info.format, out, size_t(frames) * size_t(m_Info.channels));
        }
        got = frames;
        m_Frame += frames;
        return OK;
    }

    RESULT Seek(uint64_t frame) override
    {
        if (m_Info.lengthFrames != kUnknownLength && frame > m_Info.lengthFrames)
            return ERR_INVALID_POSITION;
        m_Frame = frame;
        // The callback takes a 32-bit position, so it is not told about frames beyond 4294967295.
        // Its result is not looked at.
        if (m_SetPosition && frame <= 0xFFFFFFFFull)
            m_SetPosition(m_Sound, 0, unsigned(frame), TIMEUNIT_PCM);
        return OK;
    }

private:
    // Not owned; it is kept to be passed to the callbacks.
    Sound* m_Sound;
    SOUND_PCMREADCALLBACK m_Read;
    SOUND_PCMSETPOSCALLBACK m_SetPosition;
    KitArray<unsigned char> m_Bytes;
    uint64_t m_Frame = 0;
};

bool IsTrackerType(SOUND_TYPE type)
{
    return type == SOUND_TYPE_IT || type == SOUND_TYPE_MOD || type == SOUND_TYPE_S3M || type == SOUND_TYPE_XM;
}

// Accepts an ID3 tag or a plausible frame header. For the bytes FF FB 90 (hex) the version bits
// are 3, the layer bits 1, the bit rate index 9 and the sample rate index 0, so they pass.
bool LooksLikeMPEG(const unsigned char* p, size_t n)
{
    if (n >= 3 && std::memcmp(p, "ID3", 3) == 0)
        return true;
    // A frame header: sync, a known version and layer, a valid bit rate and sample rate.
    return n >= 4 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && ((p[1] >> 3) & 3) != 1 && ((p[1] >> 1) & 3) != 0 &&
           (p[2] >> 4) != 15 && ((p[2] >> 2) & 3) != 3;
}
} // namespace

// Takes ownership of the source and picks a decoder by the file's first bytes, from the clearest
// mark to the weakest: RIFF, FORM, OggS, then a module probe, then MPEG. Unless the result is OK,
// out stays empty.
RESULT OpenDecoder(std::unique_ptr<ByteSource> source, const DecoderRequest& request, std::unique_ptr<Decoder>& out)
{
    out.reset();
    if (request.raw)
        return OpenRaw(std::move(source), request, out);
    if (request.suggestedType == SOUND_TYPE_XMA)
        return ERR_FORMAT;

    // A copy of the start is kept, so the tests below still work after the source has been rewound
    // or moved.
    unsigned char head[64] = {};
    uint32_t got = 0;
    const RESULT peek = source->ReadWaiting(head, sizeof(head), got);
    // Twelve bytes are enough for the RIFF and FORM tests, so a slow download goes on from there.
    // A file shorter than 64 bytes ends early and is accepted as well.
    if (peek == ERR_NOTREADY && got < 12)
        return ERR_NOTREADY;
    if (peek != OK && peek != ERR_FILE_EOF && peek != ERR_NOTREADY)
        return peek;
    if (got == 0)
        return ERR_FILE_EOF;
    // The decoders read their headers from byte 0, so the source goes back before any of them gets
    // it.
    if (source->Seek(0) != OK)
        return ERR_FILE_COULDNOTSEEK;

    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        return OpenWAV(std::move(source), out);
    if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        return OpenAIFF(std::move(source), std::memcmp(head + 8, "AIFC", 4) == 0, out);
    if (got >= 4 && std::memcmp(head, "OggS", 4) == 0)
    {
        if (!VorbisFile())
            return ERR_UNSUPPORTED;
        auto decoder = std::make_unique<VorbisDecoder>(std::move(source));
        const RESULT result = decoder->Open();
        if (result == OK)
            out = std::move(decoder);
        return result;
    }

    // A type or a file extension counts as a hint. The extensions are compared in lower case and
    // without a dot.
    const bool trackerHinted = IsTrackerType(request.suggestedType) || request.extension == "it" ||
                               request.extension == "mod" || request.extension == "s3m" || request.extension == "xm";
    const bool mpegHinted = request.suggestedType == SOUND_TYPE_MPEG || request.extension == "mp3" ||
                            request.extension == "mp2";
    // Modules have no magic at byte 0; ask the library about their header.
    // Without it, only a sound named as a module is refused: others may still be MPEG.
    if (trackerHinted && !OpenMpt())
        return ERR_UNSUPPORTED;
    // A sound named as MPEG skips the probe, which spares it the wait for the probe's bytes. A
    // module hint brings the probe back when both are given.
    if ((!mpegHinted || trackerHinted) && OpenMpt())
    {
        // The library says how much it would like to see; the cap bounds the allocation.
        std::vector<unsigned char> probe(std::min<size_t>(OpenMpt()->openmpt_probe_file_header_get_recommended_size(), 65536));
        uint32_t probed = 0;
        const RESULT read = source->ReadWaiting(probe.data(), uint32_t(probe.size()), probed);
        if (read == ERR_NOTREADY)
            return ERR_NOTREADY;
        // When the size is unknown, the bytes seen so far stand in for it.
        const uint64_t fileSize = source->Size() == kUnknownLength ? probed : source->Size();
        const bool isModule = OpenMpt()->openmpt_probe_file_header(OPENMPT_PROBE_FILE_HEADER_FLAGS_MODULES, probe.data(), probed,
                                                        fileSize, OpenMpt()->openmpt_log_func_silent, nullptr,
                                                        OpenMpt()->openmpt_error_func_ignore, nullptr, nullptr,
                                                        nullptr) == OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS;
        // The probe has moved the source, and either the module is now read whole or the MPEG
        // decoder starts at byte 0.
        if (source->Seek(0) != OK)
            return ERR_FILE_COULDNOTSEEK;
        if (isModule)
        {
            const uint64_t size = source->Size();
            // The size is checked before the memory is allocated. A module of unknown size cannot
            // be loaded whole and is unsupported; one above 64 MiB is refused as a format.
            if (size == kUnknownLength || size > kMaxModuleBytes)
                return size == kUnknownLength ? ERR_UNSUPPORTED : ERR_FORMAT;
            std::vector<unsigned char> bytes(size);
            uint32_t all = 0;
            const RESULT whole = source->ReadWaiting(bytes.data(), uint32_t(size), all);
            if (whole == ERR_NOTREADY)
                return ERR_NOTREADY;
            // A short read keeps what arrived, and the library decides whether that is enough for
            // a module.
            bytes.resize(all);
            auto decoder = std::make_unique<ModuleDecoder>();
            // Modules have no sample rate of their own, so they are rendered at the output's.
            const RESULT result = decoder->Open(bytes, request.outputRate);
            if (result == OK)
                out = std::move(decoder);
            return result;
        }
    }
    // A hint alone is enough here, because junk may precede the first frame; the library then
    // searches for it. Without a hint the header must look right.
    if (mpegHinted || LooksLikeMPEG(head, got))
    {
        if (!Mpg123())
            return ERR_UNSUPPORTED;
        auto decoder = std::make_unique<MPEGDecoder>(std::move(source));
        const RESULT result = decoder->Open(request.accurateLength);
        if (result == OK)
            out = std::move(decoder);
        return result;
    }
    return ERR_FORMAT;
}

std::unique_ptr<Decoder> MakeUserDecoder(Sound* sound, const CREATESOUNDEXINFO& exinfo, uint64_t lengthFrames)
{
    return std::make_unique<UserDecoder>(sound, exinfo, lengthFrames);
}

// Zero stands for a format without a fixed sample size, and OpenRaw uses it to refuse such a
// request.
int BytesPerSample(SOUND_FORMAT format)
{
    switch (format)
    {
    case SOUND_FORMAT_PCM8: return 1;
    case SOUND_FORMAT_PCM16: return 2;
    case SOUND_FORMAT_PCM24: return 3;
    case SOUND_FORMAT_PCM32: return 4;
    case SOUND_FORMAT_PCMFLOAT: return 4;
    default: return 0;
    }
}

// Expects little-endian, signed samples and scales them to the range from -1 up to just below 1:
// 16-bit -32768 gives -1.0, and 16384 gives 0.5. The source needs no alignment.
void ConvertToFloat(const void* source, SOUND_FORMAT format, float* destination, size_t count)
{
    const unsigned char* p = static_cast<const unsigned char*>(source);
    switch (format)
    {
    case SOUND_FORMAT_PCM8:
        for (size_t i = 0; i < count; ++i)
            destination[i] = float(int8_t(p[i])) * (1.0f / 128.0f);
        break;
    case SOUND_FORMAT_PCM16:
        for (size_t i = 0; i < count; ++i)
            destination[i] = float(int16_t(LE16(p + 2 * i))) * (1.0f / 32768.0f);
        break;
    case SOUND_FORMAT_PCM24:
        for (size_t i = 0; i < count; ++i)
        {
            const unsigned char* s = p + 3 * i;
            // The three bytes go into the top of a 32-bit word, and the shift back then extends
            // the sign: FF FF FF (hex) becomes 0xFFFFFF00 and then -1.
            const int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
            destination[i] = float(v) * (1.0f / 8388608.0f);
        }
        break;
    case SOUND_FORMAT_PCM32:
        // A float holds 24 significant bits, so the scaling is done in double and rounded once at
        // the end.
        for (size_t i = 0; i < count; ++i)
            destination[i] = float(double(int32_t(LE32(p + 4 * i))) * (1.0 / 2147483648.0));
        break;
    case SOUND_FORMAT_PCMFLOAT:
        for (size_t i = 0; i < count; ++i)
        {
            float v;
            // Copied bytewise because the address may not be aligned for a float. Values that are
            // not finite become silence before they reach the mixer.
            std::memcpy(&v, p + 4 * i, 4);
            destination[i] = std::isfinite(v) ? v : 0.0f;
        }
        break;
    default:
        // An unknown format yields silence, so the destination never keeps old contents.
        std::fill(destination, destination + count, 0.0f);
        break;
    }
}

// The reverse of ConvertToFloat, with the same scales and little-endian output for the 8, 16 and
// 24-bit formats.
void ConvertFromFloat(const float* source, SOUND_FORMAT format, void* destination, size_t count)
{
    unsigned char* p = static_cast<unsigned char*>(destination);
    auto scaled = [](float v, double scale, double low, double high) {
        // Rounds to the nearest step, then limits: for 16 bits, 0.5 gives 16384, while 1.0 gives
        // 32768 and is held at 32767. Doubles are used because a float cannot hold 2147483647
        // exactly, and the later cast to an integer must not overflow.
        const double x = std::isfinite(v) ? std::nearbyint(double(v) * scale) : 0.0;
        return std::clamp(x, low, high);
    };
    switch (format)
    {
    case SOUND_FORMAT_PCM8:
        for (size_t i = 0; i < count; ++i)
            p[i] = uint8_t(int8_t(scaled(source[i], 128.0, -128.0, 127.0)));
        break;
    case SOUND_FORMAT_PCM16:
        for (size_t i = 0; i < count; ++i)
        {
            // The value goes through the unsigned type so that its bytes can be shifted out, low
            // byte first: -2 is stored as FE FF (hex).
            const uint16_t v = uint16_t(int16_t(scaled(source[i], 32768.0, -32768.0, 32767.0)));
            p[2 * i] = uint8_t(v);
            p[2 * i + 1] = uint8_t(v >> 8);
        }
        break;
    case SOUND_FORMAT_PCM24:
        for (size_t i = 0; i < count; ++i)
        {
            // The limits fit the value into 24 bits, so the top byte left out below carries
            // nothing but the sign.
            const uint32_t v = uint32_t(int32_t(scaled(source[i], 8388608.0, -8388608.0, 8388607.0)));
            p[3 * i] = uint8_t(v);
            p[3 * i + 1] = uint8_t(v >> 8);
            p[3 * i + 2] = uint8_t(v >> 16);
        }
        break;
    case SOUND_FORMAT_PCM32:
        for (size_t i = 0; i < count; ++i)
        {
            const uint32_t v = uint32_t(int32_t(scaled(source[i], 2147483648.0, -2147483648.0, 2147483647.0)));
            std::memcpy(p + 4 * i, &v, 4);
        }
        break;
    case SOUND_FORMAT_PCMFLOAT:
        // Floats are copied as they are, so values beyond 1 or not finite are kept here.
        std::memcpy(p, source, count * 4);
        break;
    default:
        break;
    }
}
} // namespace AudioKit::detail
