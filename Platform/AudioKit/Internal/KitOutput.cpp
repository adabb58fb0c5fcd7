/*
 * Turns blocks of interleaved float frames into 16-bit samples for a WAV file or an ALSA device,
 * or drops them, and lists the sound cards a device can be opened on. The mixer opens an output
 * once and then calls Write for each block, and Write relies on the file or device handle and
 * channel count that a successful Open stored. Destruction ends the output: the WAV header gets
 * its final sizes, and the ALSA device plays out what is queued. Both card listings run through
 * one function that differs only in stream direction.
 */
#include "Platform/AudioKit/Internal/KitOutput.h"

#include "Platform/AudioKit/Internal/KitAlsa.h"
#include "Platform/Posix/PosixFiles.h"

#include <alloca.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace AudioKit::detail
{
namespace
{
class NullOutput : public Output
{
public:
    RESULT Open(int, int, uint32_t, int) override { return OK; }
    RESULT Write(const float*, uint32_t) override { return OK; }
    bool PacesItself() const override { return false; }
};

// Stores the low byte first whatever the byte order of the machine, as WAV needs: 0x1234 becomes
// 34 12.
void PutLE16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class WavOutput : public Output
{
public:
    explicit WavOutput(std::string path) : m_Path(std::move(path)) {}
    ~WavOutput() override
    {
        // The handle is null when Open was not called or could not create the file, and then there
        // is no header to complete.
        if (m_File)
        {
            WriteSizes();
            std::fclose(m_File);
        }
    }

    RESULT Open(int rate, int channels, uint32_t, int) override
    {
        m_File = std::fopen(m_Path.c_str(), "wb");
        if (!m_File)
            return ERR_OUTPUT_INIT;
        m_Rate = rate;
        m_Channels = channels;
        unsigned char header[44] = {};
        std::copy_n("RIFF", 4, header);
        std::copy_n("WAVEfmt ", 8, header + 8);
        PutLE32(header + 16, 16);
        PutLE16(header + 20, 1);
        PutLE16(header + 22, uint16_t(channels));
        PutLE32(header + 24, uint32_t(rate));
        // Bytes per second and, next, bytes per frame: 44100 Hz stereo gives 176400 and 4.
        PutLE32(header + 28, uint32_t(rate * channels * 2));
        PutLE16(header + 32, uint16_t(channels * 2));
        PutLE16(header + 34, 16);
        std::copy_n("data", 4, header + 36);
        if (std::fwrite(header, 1, sizeof(header), m_File) != sizeof(header))
            return ERR_OUTPUT_INIT;
        // Puts 36 and 0 into the size fields at once, so a file that gets no sound is already a
        // complete, empty WAV.
        WriteSizes();
        return OK;
    }

    RESULT Write(const float* frames, uint32_t count) override
    {
        const size_t samples = size_t(count) * size_t(m_Channels);
        m_Buffer.resize(samples * 2);
        for (size_t i = 0; i < samples; ++i)
        {
            // NaN and infinity become silence, because lrint has no defined result for them.
            const float v = std::isfinite(frames[i]) ? frames[i] : 0.0f;
            // Full scale is 32768, so 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 would
            // be one too many for 16 bits and is clamped to 32767.
            const long s = std::clamp(std::lrint(double(v) * 32768.0), -32768L, 32767L);
            PutLE16(&m_Buffer[2 * i], uint16_t(int16_t(s)));
        }
        // A WAV file holds at most 4 GiB: later sound is dropped, the file stays valid.
        const uint64_t room = 0xFFFFFFFFull - 36 - m_DataBytes;
        // The room is rounded down to whole frames so that a cut does not split one. In stereo an
        // empty file has room for 4294967259 bytes, of which 4294967256 are used, and adding 36
        // for the RIFF size still fits in 32 bits.
        const size_t bytes = size_t(std::min<uint64_t>(m_Buffer.size(), room - room % uint64_t(m_Channels * 2)));
        if (bytes && std::fwrite(m_Buffer.data(), 1, bytes, m_File) != bytes)
            return ERR_OUTPUT_DRIVERCALL;
        m_DataBytes += bytes;
        m_FramesSinceSizes += count;
        // The count is checked per block, so the interval is at least a second: with 1024-frame
        // blocks at 44100 Hz the sizes are rewritten on the 44th block, after 45056 frames.
        if (m_FramesSinceSizes >= uint64_t(m_Rate))
        {
            m_FramesSinceSizes = 0;
            WriteSizes();
        }
        return OK;
    }

    bool PacesItself() const override { return false; }

private:
    // The sizes in the header, so the file is whole whenever someone reads it.
    void WriteSizes()
    {
        // Patches the two size fields in place and then returns to the old end, without which the
        // next Write would overwrite the sound after the header. After 1024 stereo frames the
        // field at offset 4 holds 4132 and the one at offset 40 holds 4096. The flush makes the
        // new sizes visible to other readers of the file.
        unsigned char size[4];
        const long end = std::ftell(m_File);
        PutLE32(size, uint32_t(36 + m_DataBytes));
        std::fseek(m_File, 4, SEEK_SET);
        std::fwrite(size, 1, 4, m_File);
        PutLE32(size, uint32_t(m_DataBytes));
        std::fseek(m_File, 40, SEEK_SET);
        std::fwrite(size, 1, 4, m_File);
        std::fseek(m_File, end, SEEK_SET);
        std::fflush(m_File);
    }

    std::string m_Path;
    std::FILE* m_File = nullptr;
    int m_Rate = 44100;
    int m_Channels = 2;
    uint64_t m_DataBytes = 0;
    uint64_t m_FramesSinceSizes = 0;
    std::vector<unsigned char> m_Buffer;
};

class AlsaOutput : public Output
{
public:
    explicit AlsaOutput(std::string device) : m_Device(std::move(device)) {}
    ~AlsaOutput() override
    {
        if (m_PCM)
        {
            // Draining waits until the queued samples have played; closing straight away would cut
            // off the end of the sound.
            Alsa()->snd_pcm_drain(m_PCM);
            Alsa()->snd_pcm_close(m_PCM);
        }
    }

    RESULT Open(int rate, int channels, uint32_t blockFrames, int blockCount) override
    {
        const AlsaFunctions* alsa = Alsa();
        if (!alsa)
            return ERR_OUTPUT_INIT;
        // Comes after the null check, since QuietAlsa uses the function table, and before the
        // open, so that a failed open prints nothing.
        QuietAlsa();
        if (alsa->snd_pcm_open(&m_PCM, m_Device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
        {
            // Keeps the destructor from draining and closing a device that did not open.
            m_PCM = nullptr;
            return ERR_OUTPUT_INIT;
        }
        // The whole ring of blocks, in microseconds: 4 blocks of 1024 frames at 48000 Hz ask for
        // 85333.
        const unsigned latency = unsigned(double(blockFrames) * double(blockCount) * 1e6 / double(rate));
        // The 1 lets ALSA resample when the hardware lacks this rate. On failure the handle stays
        // set, and the destructor closes it.
        if (alsa->snd_pcm_set_params(m_PCM, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(channels),
                               unsigned(rate), 1, latency) < 0)
            return ERR_OUTPUT_FORMAT;
        m_Channels = channels;
        return OK;
    }

    RESULT Write(const float* frames, uint32_t count) override
    {
        const size_t samples = size_t(count) * size_t(m_Channels);
        m_Buffer.resize(samples);
        for (size_t i = 0; i < samples; ++i)
        {
            const float v = std::isfinite(frames[i]) ? frames[i] : 0.0f;
            m_Buffer[i] = int16_t(std::clamp(std::lrint(double(v) * 32768.0), -32768L, 32767L));
        }
        // Counts frames, not samples, because the device may take part of a block. If it takes 600
        // of 1024 stereo frames, the next call starts at sample 1200 with 424 frames left.
        uint32_t done = 0;
        while (done < count)
        {
            const snd_pcm_sframes_t n =
                Alsa()->snd_pcm_writei(m_PCM, m_Buffer.data() + size_t(done) * size_t(m_Channels), count - done);
            if (n < 0)
            {
                // An underrun or a suspend: recover and go on; a device that went away ends the write.
                if (Alsa()->snd_pcm_recover(m_PCM, int(n), 1) < 0)
                    return ERR_OUTPUT_DRIVERCALL;
                // The done count is unchanged, so the frames that failed are offered again.
                continue;
            }
            done += uint32_t(n);
        }
        return OK;
    }

    bool PacesItself() const override { return true; }

private:
    std::string m_Device;
    snd_pcm_t* m_PCM = nullptr;
    int m_Channels = 2;
    std::vector<int16_t> m_Buffer;
};

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA finds a card only by opening its control node under /dev/snd or, to
// have the kernel load the card's module, /dev/aloadC<n>. Without either kind
// of node every one of its 64 opens fails, so the listing is skipped: on a
// machine without sound it cost more than the rest of the kit's start (the
// opens, and the first touch of the library's code).
bool MayHaveSoundCards()
{
    struct stat info;
    // Only a definite "does not exist" leads on to the second test; any other error counts as a
    // possible card, so that a real one is not missed.
    if (stat("/dev/snd", &info) == 0 || errno != ENOENT)
        return true;
    std::vector<std::string> names;
    if (!ListFolder("/dev", names))
        return true;
    // Searching backwards from position 0 tests the start of the name alone: aloadC0 matches,
    // xaloadC0 does not.
    return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.rfind("aloadC", 0) == 0; });
}

// Gives one entry per card that has a device for the stream direction, in card order. The first
// entry uses the default device whatever its card number: if cards 1 and 2 qualify, their devices
// are "default" and "plughw:2".
std::vector<AlsaDriver> ListAlsaDrivers(snd_pcm_stream_t stream)
{
    if (!MayHaveSoundCards())
        return {};
    const AlsaFunctions* alsa = Alsa();
    if (!alsa)
        return {};
    QuietAlsa();
    std::vector<AlsaDriver> drivers;
    // Starting from -1 asks ALSA for the first card, and -1 comes back after the last one. The
    // device loop below works the same way and stops at the first match.
    int card = -1;
    while (alsa->snd_card_next(&card) == 0 && card >= 0)
    {
        // Only cards with a device of that direction.
        char control[32];
        std::snprintf(control, sizeof(control), "hw:%d", card);
        snd_ctl_t* handle = nullptr;
        if (alsa->snd_ctl_open(&handle, control, 0) < 0)
            continue;
        bool has = false;
        int device = -1;
        while (!has && alsa->snd_ctl_pcm_next_device(handle, &device) == 0 && device >= 0)
        {
            // snd_pcm_info_alloca, through the table.
            const size_t size = alsa->snd_pcm_info_sizeof();
            auto* info = static_cast<snd_pcm_info_t*>(alloca(size));
            std::memset(info, 0, size);
            alsa->snd_pcm_info_set_device(info, unsigned(device));
            alsa->snd_pcm_info_set_subdevice(info, 0);
            alsa->snd_pcm_info_set_stream(info, stream);
            has = alsa->snd_ctl_pcm_info(handle, info) >= 0;
        }
        alsa->snd_ctl_close(handle);
        if (!has)
            continue;
        char* name = nullptr;
        AlsaDriver driver;
        driver.name = (alsa->snd_card_get_name(card, &name) == 0 && name) ? name : control;
        // The library allocated the name with malloc and the driver holds a copy; freeing null is
        // harmless when there was no name.
        std::free(name);
        // The first card through the default device, so the system's routing applies.
        driver.device = drivers.empty() ? "default" : "plughw:" + std::to_string(card);
        drivers.push_back(driver);
    }
    return drivers;
}
} // namespace

void QuietAlsa()
{
    // Outputs, listings and recordings may get here from different threads; call_once lets one
    // install the handler while the others wait.
    static std::once_flag once;
    // Called only once the library is open.
    std::call_once(once, [] { Alsa()->snd_lib_error_set_handler(&SilentAlsaError); });
}

std::vector<AlsaDriver> ListAlsaPlaybackDrivers()
{
    return ListAlsaDrivers(SND_PCM_STREAM_PLAYBACK);
}

std::vector<AlsaDriver> ListAlsaCaptureDrivers()
{
    return ListAlsaDrivers(SND_PCM_STREAM_CAPTURE);
}

std::unique_ptr<Output> MakeNullOutput()
{
    return std::make_unique<NullOutput>();
}

std::unique_ptr<Output> MakeWavOutput(const std::string& path)
{
    return std::make_unique<WavOutput>(path);
}

std::unique_ptr<Output> MakeAlsaOutput(const std::string& device)
{
    return std::make_unique<AlsaOutput>(device);
}
} // namespace AudioKit::detail
