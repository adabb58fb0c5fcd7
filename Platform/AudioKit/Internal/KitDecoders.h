#pragma once
// Where a sound's bytes come from, and the decoders that turn them into float
// frames: WAV, AIFF and raw by our code, Ogg Vorbis by libvorbisfile, MPEG by
// libmpg123, tracker modules by libopenmpt, and user sounds by the
// application's PCM callback.

#include "Platform/AudioKit/AudioKit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace AudioKit::detail
{
constexpr uint64_t kUnknownLength = UINT64_MAX;

class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // OK when every byte came; ERR_FILE_EOF when fewer (got may be 0) because
    // the data ends; ERR_NOTREADY when none are there yet (a download).
    virtual RESULT Read(void* destination, uint32_t size, uint32_t& got) = 0;
    virtual RESULT Seek(uint64_t position) = 0;
    virtual uint64_t Tell() const = 0;
    // kUnknownLength when not known.
    virtual uint64_t Size() const = 0;
    // Whether Read may answer ERR_NOTREADY.
    virtual bool MayBeNotReady() const { return false; }

    // A blocking source waits for data that is not ready (checking cancel)
    // instead of answering ERR_NOTREADY: only a stream's own thread reads so.
    RESULT ReadWaiting(void* destination, uint32_t size, uint32_t& got);
    void SetBlocking(const std::atomic<bool>* cancel) { m_Cancel = cancel; }
    bool IsBlocking() const { return m_Cancel != nullptr; }

private:
    const std::atomic<bool>* m_Cancel = nullptr;
};

// Bytes in memory, copied or pointed to.
std::unique_ptr<ByteSource> MakeMemorySource(const void* data, size_t size, bool copy);
// A window (offset, length; length 0: to the end) of a file.
RESULT MakeFileSource(const std::string& path, uint64_t offset, uint64_t length, std::unique_ptr<ByteSource>& out);
// The application's file callbacks.
RESULT MakeCallbackSource(const char* name, const CREATESOUNDEXINFO& exinfo, std::unique_ptr<ByteSource>& out);

struct DecoderInfo
{
    SOUND_TYPE type = SOUND_TYPE_UNKNOWN;
    SOUND_FORMAT format = SOUND_FORMAT_PCM16;  // of the data as stored, before decoding to float
    int bits = 16;
    int channels = 0;
    int rate = 0;
    uint64_t lengthFrames = kUnknownLength;
    // The data never end (a tracker song that loops back on itself): it can
    // be streamed, never decoded whole.
    bool endless = false;
};

class Decoder
{
public:
    virtual ~Decoder() = default;
    const DecoderInfo& Info() const { return m_Info; }
    // Up to frames interleaved float frames. OK: got == frames; ERR_FILE_EOF:
    // the data ended (got frames came first); ERR_NOTREADY: the bytes are not
    // there yet (got frames came first); other results: the data is damaged.
    virtual RESULT Read(float* out, uint32_t frames, uint32_t& got) = 0;
    virtual RESULT Seek(uint64_t frame) = 0;

protected:
    DecoderInfo m_Info;
};

struct DecoderRequest
{
    SOUND_TYPE suggestedType = SOUND_TYPE_UNKNOWN;
    bool raw = false;                  // MODE_OPENRAW
    SOUND_FORMAT rawFormat = SOUND_FORMAT_PCM16;
    int rawChannels = 0;
    int rawRate = 0;
    int outputRate = 44100;            // trackers render at the mixer's rate
    bool accurateLength = false;       // MPEG: scan the whole stream for its length
    std::string extension;             // of the file name, lower case, for the type guess
};

// Reads the headers and makes the decoder; ERR_FORMAT for data of no known
// type, ERR_FILE_BAD for a damaged header, ERR_NOTREADY when the header's
// bytes are not there yet.
RESULT OpenDecoder(std::unique_ptr<ByteSource> source, const DecoderRequest& request, std::unique_ptr<Decoder>& out);

// A user sound's frames from its PCM read callback.
std::unique_ptr<Decoder> MakeUserDecoder(Sound* sound, const CREATESOUNDEXINFO& exinfo, uint64_t lengthFrames);

// Bytes per sample of a format (0 for none).
int BytesPerSample(SOUND_FORMAT format);
// count samples of format to floats and back (clamping to the format's range).
void ConvertToFloat(const void* source, SOUND_FORMAT format, float* destination, size_t count);
void ConvertFromFloat(const float* source, SOUND_FORMAT format, void* destination, size_t count);
} // namespace AudioKit::detail
