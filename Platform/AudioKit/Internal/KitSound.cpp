// Sounds: creation (samples decoded whole, streams decoded ahead), locking
// for direct access to a sample's data, and the streams' rings.

#include "Platform/AudioKit/Internal/KitSystem.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace AudioKit
{
using namespace detail;

namespace
{
SoundImpl* Impl(Sound* sound)
{
    return static_cast<SoundImpl*>(sound);
}

// UTF-16 (the unicode mode's names) to UTF-8; unpaired surrogates become U+FFFD.
std::string UTF16ToUTF8(const char16_t* text)
{
    std::string out;
    for (size_t i = 0; text[i]; ++i)
    {
        uint32_t c = text[i];
        // Looking one unit ahead stays within the string, because text[i] is not the terminator.
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
        {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        else
        {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A dot before the last slash belongs to a directory and does not count: "a.b/Theme" gives an
// empty string, "a.b/Theme.OGG" gives "ogg".
std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return extension;
}

// A whole sample's float frames must fit 4 GB. Tested by division, so that no
// frame count can wrap past the test.
bool FitsWholeSample(uint64_t frames, size_t channels)
{
    // For stereo the limit is 0xFFFFFFFF / 8 = 536870911 frames. Multiplying the frames instead
    // could overflow for a huge count and seem to fit.
    return frames <= 0xFFFFFFFFull / (std::max<size_t>(channels, 1) * sizeof(float));
}

// Decodes every frame of a sample. With `readLock`, each read holds it, so the
// decoder takes turns with the stream decoders that share its reader's buffer.
RESULT DecodeWhole(Decoder& decoder, KitArray<float>& samples, uint64_t& frames, std::mutex* readLock)
{
    // There are two routes. A known length is allocated once and filled in place; an unknown one
    // grows in a vector that is copied at the end, so both buffers exist for a moment.
    const DecoderInfo& info = decoder.Info();
    frames = 0;
    // Such a source never reports its end, so the loop below would run until memory gave out.
    if (info.endless)
        return ERR_MEMORY;
    const size_t channels = size_t(info.channels);
    std::vector<float> grown;
    if (info.lengthFrames != kUnknownLength)
    {
        if (!FitsWholeSample(info.lengthFrames, channels))
            return ERR_MEMORY;
        if (!samples.Allocate(size_t(info.lengthFrames) * channels))
            return ERR_MEMORY;
    }
    constexpr uint32_t kChunk = 16384;
    std::vector<float> chunk(size_t(kChunk) * channels);
    for (;;)
    {
        uint32_t got = 0;
        RESULT result;
        {
            // The guard stays empty when no mutex was given. Its scope ends right after the read,
            // so copying happens outside the lock and the stream decoders get their turn between
            // chunks.
            std::unique_lock<std::mutex> guard;
            if (readLock)
                guard = std::unique_lock<std::mutex>(*readLock);
            result = decoder.Read(chunk.data(), kChunk, got);
        }
        // Frames are stored before the result is looked at, because a read can deliver its last
        // frames together with the end of file.
        if (got)
        {
            if (info.lengthFrames != kUnknownLength)
            {
                // A header that promised fewer frames than the data holds: the header wins.
                const uint64_t room = info.lengthFrames - frames;
                // With 20000 promised frames, the first chunk keeps 16384 and the second at most
                // 3616, so the copy cannot run past the allocation.
                const uint64_t keep = std::min<uint64_t>(got, room);
                std::memcpy(samples.data() + size_t(frames) * channels, chunk.data(), size_t(keep) * channels * sizeof(float));
                frames += keep;
                if (keep < got)
                    break;
            }
            else
            {
                if (!FitsWholeSample(frames + got, channels))
                    return ERR_MEMORY;
                // A long decode can outgrow the memory there is: that is the
                // sound's failure, not the program's.
                try
                {
                    grown.insert(grown.end(), chunk.begin(), chunk.begin() + ptrdiff_t(size_t(got) * channels));
                }
                catch (const std::bad_alloc&)
                {
                    return ERR_MEMORY;
                }
                frames += got;
            }
        }
        if (result == ERR_FILE_EOF)
            break;
        // Frames decoded so far are given up here: the caller gets the error rather than a sample
        // that stops early.
        if (result == ERR_NOTREADY)
            return ERR_NOTREADY;
        // Damage after the first frames ends the sound at that point, and what was decoded is
        // kept. Only a failure before any frame fails the whole sound.
        if (result != OK)
        {
            if (frames == 0)
                return ERR_FILE_BAD;
            break;
        }
    }
    if (info.lengthFrames == kUnknownLength)
    {
        // Allocated to the exact size found. The copy is skipped for an empty vector, whose data
        // pointer may be null.
        if (!samples.Allocate(grown.size()))
            return ERR_MEMORY;
        if (!grown.empty())
            std::memcpy(samples.data(), grown.data(), grown.size() * sizeof(float));
    }
    return OK;
}
} // namespace

// ---- Streams.
namespace detail
{
// Results too large for 32 bits stop at 0xFFFFFFFF instead of wrapping. 66150 frames at 44100 Hz
// are 1500 ms. A missing sound gives 0 for milliseconds and bytes, and an unsupported unit gives 0
// as well.
unsigned int FramesTo(const SoundImpl* sound, uint64_t frames, TIMEUNIT unit)
{
    uint64_t value = 0;
    switch (unit)
    {
    case TIMEUNIT_MS:
        value = sound && sound->defaultFrequency > 0.0f
                    ? uint64_t(double(frames) * 1000.0 / double(sound->defaultFrequency))
                    : 0;
        break;
    case TIMEUNIT_PCM: value = frames; break;
    case TIMEUNIT_PCMBYTES: value = sound ? frames * uint64_t(sound->FrameBytes()) : 0; break;
    default: break;
    }
    return unsigned(std::min<uint64_t>(value, 0xFFFFFFFFu));
}

// The answer can be out of date as soon as the lock is let go, since Fill may add frames and Seek
// may drop them all.
uint32_t Stream::Available()
{
    std::lock_guard<std::mutex> guard(ringMutex);
    return count;
}

// Copies frames without removing them; Consume does that. Where offset + i reaches count the copy
// stops and the rest of out is left untouched, so a caller must have filled it or know how much
// was available.
void Stream::Peek(float* out, uint32_t offset, uint32_t frames)
{
    std::lock_guard<std::mutex> guard(ringMutex);
    const size_t c = size_t(channels);
    for (uint32_t i = 0; i < frames && offset + i < count; ++i)
    {
        // The ring wraps here: with a capacity of 16384 and head at 16000, the frame 500 further
        // on lies at 116.
        const uint32_t at = (head + offset + i) % capacity;
        std::memcpy(out + size_t(i) * c, ring.data() + size_t(at) * c, c * sizeof(float));
    }
}

void Stream::Consume(uint32_t frames)
{
    std::lock_guard<std::mutex> guard(ringMutex);
    // Limited to what is there, so count cannot wrap below zero and headFrame moves by exactly the
    // frames removed. Looping in Fill does not set headFrame back.
    frames = std::min(frames, count);
    head = (head + frames) % capacity;
    count -= frames;
    headFrame += frames;
}

// Empties the ring at once but leaves the decoder alone: the target waits in pendingSeek for the
// next pass of Fill. Taking only ringMutex means the caller does not wait for a decode in
// progress. The new generation tells such a decode that its block is stale, and clearing ended
// lets a finished stream run again.
void Stream::Seek(uint64_t frame)
{
    std::lock_guard<std::mutex> guard(ringMutex);
    pendingSeek.store(frame);
    head = 0;
    count = 0;
    headFrame = frame;
    ended = false;
    ++generation;
}

bool Stream::Fill(uint32_t target)
{
    // This mutex gives the decoder to one Fill at a time and is held throughout. ringMutex is
    // taken inside it for short stretches, so code holding ringMutex must not call Fill.
    std::lock_guard<std::mutex> decodeGuard(decodeMutex);
    target = std::min(target, capacity);
    bool added = false;
    int emptyRestarts = 0;
    std::vector<float> block;
    for (;;)
    {
        // The exchange takes the request and clears it in one step, so a seek is carried out once,
        // and one that arrives later is found on the next pass. kUnknownLength stands for no
        // request.
        const uint64_t seek = pendingSeek.exchange(kUnknownLength);
        if (seek != kUnknownLength)
        {
            // A decoder that cannot reach the position ends the stream, and the check below then
            // returns.
            decoderEnded = decoder->Seek(seek) != OK;
            std::lock_guard<std::mutex> guard(ringMutex);
            ended = decoderEnded;
        }
        uint64_t startGeneration;
        uint32_t want;
        {
            std::lock_guard<std::mutex> guard(ringMutex);
            // The target was capped at the capacity, so the subtraction below neither wraps nor
            // asks for more than fits. Blocks of at most 4096 frames let a new seek be noticed
            // soon.
            if (ended || count >= target)
                return added;
            startGeneration = generation;
            want = std::min<uint32_t>(target - count, 4096);
        }
        block.resize(size_t(want) * size_t(channels));
        uint32_t got = 0;
        // Decoded into a private block without ringMutex, so Peek and Consume can go on while a
        // slow read runs.
        const RESULT result = decoder->Read(block.data(), want, got);
        // A looping stream goes on from its start; one that has nothing to give ends.
        bool restarted = false;
        if (result == ERR_FILE_EOF && loop.load())
        {
            emptyRestarts = got ? 0 : emptyRestarts + 1;
            restarted = emptyRestarts < 2 && decoder->Seek(0) == OK;
        }
        // From here the ring is changed. If the generation moved on, the next pass takes the
        // pending seek, which also overrides a restart made just above.
        std::lock_guard<std::mutex> guard(ringMutex);
        // A seek came while decoding: what was decoded belongs to the old position.
        if (generation != startGeneration)
            continue;
        // Other threads can only have lowered count since want was computed, as frames are added
        // here under decodeMutex, so the block still fits.
        for (uint32_t i = 0; i < got && count < capacity; ++i)
        {
            const uint32_t at = (head + count) % capacity;
            std::memcpy(ring.data() + size_t(at) * size_t(channels), block.data() + size_t(i) * size_t(channels),
                        size_t(channels) * sizeof(float));
            ++count;
        }
        added = added || got > 0;
        if (result == OK || restarted)
            continue;
        // The source has run dry for now. ended stays false, so a later call tries again.
        if (result == ERR_NOTREADY)
            return added;
        // Reached at the end of a stream that does not restart, and on any other read error.
        // Further calls then return at once until Seek clears the flag.
        decoderEnded = true;
        ended = true;
        return added;
    }
}
} // namespace detail

// ---- Creation.
RESULT System::createStream(const char* name_or_data, MODE mode, CREATESOUNDEXINFO* exinfo, Sound** sound)
{
    return createSound(name_or_data, mode | MODE_CREATESTREAM, exinfo, sound);
}

RESULT System::createSound(const char* name_or_data, MODE mode, CREATESOUNDEXINFO* exinfo, Sound** sound)
{
    SystemImpl& system = *static_cast<SystemImpl*>(this);
    if (!sound)
        return ERR_INVALID_PARAM;
    *sound = nullptr;
    int outputRate = 44100;
    uint32_t bufferLength = 1024;
    int bufferCount = 4;
    {
        // The lock is held just long enough to copy the output settings. Opening and decoding
        // below can take long and run without it.
        std::lock_guard<std::recursive_mutex> guard(system.lock);
        if (!system.initialized)
            return ERR_UNINITIALIZED;
        outputRate = system.sampleRate;
        bufferLength = system.bufferLength;
        bufferCount = system.bufferCount;
    }
    // The caller states the size of its structure; a different one would mean that the fields read
    // below lie elsewhere.
    if (exinfo && exinfo->cbsize != int(sizeof(CREATESOUNDEXINFO)))
        return ERR_INVALID_PARAM;
    const bool stream = (mode & MODE_CREATESTREAM) != 0;
    const bool user = (mode & MODE_OPENUSER) != 0;
    const bool memory = (mode & (MODE_OPENMEMORY | MODE_OPENMEMORY_POINT)) != 0;

    // Owned by this pointer until the sound is registered, so the error returns on the way free
    // everything made so far.
    auto made = std::make_unique<SoundImpl>();
    made->system = &system;
    made->userData = exinfo ? exinfo->userdata : nullptr;

    std::unique_ptr<Decoder> decoder;
    bool blocking = false;
    if (user)
    {
        // With no file header to read, the layout must come whole from the caller. A format whose
        // sample size is 0 is refused because the frame size is divided by below.
        if (!exinfo || exinfo->numchannels < 1 || exinfo->numchannels > 16 || exinfo->defaultfrequency < 100 ||
            exinfo->defaultfrequency > 768000 || BytesPerSample(exinfo->format) == 0)
            return ERR_INVALID_PARAM;
        const uint64_t frameBytes = uint64_t(BytesPerSample(exinfo->format)) * uint64_t(exinfo->numchannels);
        // The length is in bytes: 176400 bytes at 4 bytes a frame are 44100 frames. The largest
        // value means no known end, which a stream accepts but a sample to be decoded whole does
        // not.
        const uint64_t frames = exinfo->length == 0xFFFFFFFFu ? kUnknownLength : exinfo->length / frameBytes;
        if (!stream && frames == kUnknownLength)
            return ERR_INVALID_PARAM;
        // The decoder is given the sound's address, which stays good because release() further
        // down hands over the same object.
        decoder = MakeUserDecoder(made.get(), *exinfo, frames);
    }
    else
    {
        std::unique_ptr<ByteSource> source;
        std::string extension;
        if (exinfo && exinfo->useropen)
        {
            // Callbacks are looked at before the memory flags, so they win when both are given.
            const RESULT result = MakeCallbackSource(name_or_data, *exinfo, source);
            if (result != OK)
                return result;
        }
        else if (memory)
        {
            // A bare pointer carries no size, so memory sounds need the length from exinfo.
            if (!name_or_data || !exinfo || exinfo->length == 0)
                return ERR_INVALID_PARAM;
            // A stream reads its bytes after this call returns: keep a copy unless told to point.
            source = MakeMemorySource(name_or_data, exinfo->length, stream && (mode & MODE_OPENMEMORY));
        }
        else
        {
            if (!name_or_data)
                return ERR_INVALID_PARAM;
            const std::string path = (mode & MODE_UNICODE) ? UTF16ToUTF8(reinterpret_cast<const char16_t*>(name_or_data))
                                                          : std::string(name_or_data);
            extension = LowerExtension(path);
            const RESULT result = MakeFileSource(path, exinfo ? exinfo->fileoffset : 0, exinfo ? exinfo->length : 0, source);
            if (result != OK)
                return result;
        }
        // Asked now because the source is moved into the decoder below and cannot be reached
        // afterwards.
        blocking = source->MayBeNotReady();
        DecoderRequest request;
        request.suggestedType = exinfo ? exinfo->suggestedsoundtype : SOUND_TYPE_UNKNOWN;
        request.raw = (mode & MODE_OPENRAW) != 0;
        if (request.raw)
        {
            // Raw data has no header, so its format, channels and rate can come from nowhere else.
            if (!exinfo)
                return ERR_INVALID_PARAM;
            request.rawFormat = exinfo->format;
            request.rawChannels = exinfo->numchannels;
            request.rawRate = exinfo->defaultfrequency;
        }
        request.outputRate = outputRate;
        request.accurateLength = (mode & (MODE_ACCURATETIME | MODE_MPEGSEARCH)) != 0;
        request.extension = extension;
        const RESULT result = OpenDecoder(std::move(source), request, decoder);
        if (result != OK)
            return result;
    }

    const DecoderInfo& info = decoder->Info();
    made->type = info.type;
    made->format = info.format;
    made->bits = info.bits;
    made->channels = info.channels;
    made->defaultFrequency = float(info.rate);
    made->mode = mode;
    // Defaults fill a group of flags the caller left blank; a choice the caller made is not
    // touched.
    if (!(mode & (MODE_2D | MODE_3D)))
        made->mode |= MODE_2D;
    if (!(mode & (MODE_LOOP_OFF | MODE_LOOP_NORMAL | MODE_LOOP_BIDI)))
        made->mode |= MODE_LOOP_OFF;

    if (!stream)
    {
        uint64_t frames = 0;
        // A script's PCM reader fills the one buffer the stream thread's readers use too.
        const RESULT result = DecodeWhole(*decoder, made->samples, frames, user ? &system.streamsMutex : nullptr);
        if (result != OK)
            return result;
        // The count really decoded, not the header's: a file that breaks off early becomes a
        // shorter sound.
        made->lengthFrames = frames;
    }
    else
    {
        auto ring = std::make_unique<Stream>();
        ring->channels = info.channels;
        ring->lengthFrames = info.lengthFrames;
        ring->blockingSource = blocking;
        const uint32_t decodeFrames = exinfo ? exinfo->decodebuffersize : 0;
        // The largest of three sizes wins. 1024 frames x 4 buffers x 2 is 8192, so 16384 applies;
        // 2048 x 8 x 2 gives 32768 and is used as it is.
        ring->capacity = std::max<uint32_t>({decodeFrames, bufferLength * uint32_t(std::max(bufferCount, 2)) * 2, 16384});
        if (!ring->ring.Allocate(size_t(ring->capacity) * size_t(info.channels)))
            return ERR_MEMORY;
        // Moving the pointer leaves the decoder itself in place, so info can still be read on the
        // next line.
        ring->decoder = std::move(decoder);
        made->lengthFrames = info.lengthFrames;
        made->stream = std::move(ring);
    }

    // Ownership passes to the caller's handle and the system's list. From here on Sound::release
    // is what frees the sound.
    SoundImpl* result = made.release();
    {
        std::lock_guard<std::recursive_mutex> guard(system.lock);
        system.sounds.push_back(result);
    }
    if (result->stream)
    {
        Stream& ring = *result->stream;
        // A source that can keep a reader waiting gets a thread of its own, so it does not hold up
        // the other streams. createSound then returns without waiting for the first frames.
        if (ring.blockingSource)
        {
            ring.ownThread = std::thread([&ring] {
                pthread_setname_np(pthread_self(), "ZarvoAudioStrm");
                // Tops up the ring, then sleeps 5 ms, until cancel is set. The thread holds a
                // reference to the ring, so it must be joined before the sound is deleted, as
                // ReleaseSoundLocked does.
                while (!ring.cancel.load())
                {
                    ring.Fill(ring.capacity);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        else
        {
            // Play starts from decoded frames.
            std::lock_guard<std::mutex> guard(system.streamsMutex);
            ring.Fill(ring.capacity);
            system.streams.push_back(result);
            system.EnsureStreamThread();
        }
    }
    *sound = result;
    return OK;
}

// ---- Sound.
RESULT Sound::release()
{
    SoundImpl* sound = Impl(this);
    SystemImpl& system = *sound->system;
    // A recording into the sound ends first (its thread takes the system lock).
    StopRecordings(system, sound);
    {
        std::lock_guard<std::recursive_mutex> guard(system.lock);
        // Voices are stopped before the sound leaves the list and long before its memory goes, so
        // none is left playing freed samples.
        system.StopVoicesOf(sound);
        auto found = std::find(system.sounds.begin(), system.sounds.end(), sound);
        if (found == system.sounds.end())
            return ERR_INVALID_HANDLE;
        system.sounds.erase(found);
    }
    // Called after the system lock has been let go, because joining the stream's thread can mean
    // waiting for a decode that is still running.
    system.ReleaseSoundLocked(sound);
    return OK;
}

namespace detail
{
// The sound is out of every list already; ends its stream's decoding and frees it.
void SystemImpl::ReleaseSoundLocked(SoundImpl* sound)
{
    if (sound->stream)
    {
        Stream& ring = *sound->stream;
        // The order matters: cancel ends the thread's loop, the join waits for its last Fill, and
        // only then may the ring it uses be deleted. The list is changed under streamsMutex, the
        // lock createSound adds to it with.
        ring.cancel.store(true);
        if (ring.ownThread.joinable())
            ring.ownThread.join();
        std::lock_guard<std::mutex> guard(streamsMutex);
        streams.erase(std::remove(streams.begin(), streams.end(), sound), streams.end());
    }
    delete sound;
}
} // namespace detail

RESULT Sound::getSystemObject(System** system)
{
    if (!system)
        return ERR_INVALID_PARAM;
    *system = Impl(this)->system;
    return OK;
}

RESULT Sound::lock(unsigned int offset, unsigned int length, void** ptr1, void** ptr2, unsigned int* len1,
                   unsigned int* len2)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    if (!ptr1 || !ptr2 || !len1 || !len2)
        return ERR_INVALID_PARAM;
    *ptr1 = *ptr2 = nullptr;
    *len1 = *len2 = 0;
    // A stream holds just a moving window of its data, so there is no buffer to hand out.
    if (sound.IsStream())
        return ERR_BADCOMMAND;
    if (sound.locked)
        return ERR_ALREADYLOCKED;
    const int sampleBytes = BytesPerSample(sound.format);
    const uint64_t total = sound.lengthFrames * uint64_t(sound.FrameBytes());
    if (sampleBytes == 0 || length == 0 || uint64_t(offset) >= total)
        return ERR_INVALID_PARAM;
    // The region from the offset to the end, then what is left wrapped to the start.
    const uint64_t first = std::min<uint64_t>(length, total - offset);
    // With 1000 bytes in all, offset 900 and length 300, the first region has 100 bytes and the
    // second 200. Capping the second at the offset stops it from running into the first when the
    // length exceeds the sound.
    const uint64_t second = std::min<uint64_t>(uint64_t(length) - first, offset);
    // Whole samples around each region, converted from the mixer's floats.
    auto region = [&](uint64_t byteStart, uint64_t bytes, size_t at) {
        // Rounds the start down and the end up to whole samples. With 2-byte samples, 4 bytes from
        // byte 3 cover samples 1 to 3, and the returned position is one byte into the converted
        // data. Samples are counted per channel here, not in frames.
        const uint64_t sampleStart = byteStart / uint64_t(sampleBytes);
        const uint64_t sampleEnd = (byteStart + bytes + uint64_t(sampleBytes) - 1) / uint64_t(sampleBytes);
        ConvertFromFloat(sound.samples.data() + sampleStart, sound.format, sound.lockBuffer.data() + at,
                         size_t(sampleEnd - sampleStart));
        return at + size_t(byteStart - sampleStart * uint64_t(sampleBytes));
    };
    // Two extra samples allow for a cut at both ends: 6 bytes from byte 3 of 4-byte samples touch
    // three of them, and 6 / 4 + 2 is 3.
    const uint64_t span1 = (first / uint64_t(sampleBytes) + 2) * uint64_t(sampleBytes);
    const uint64_t span2 = second ? (second / uint64_t(sampleBytes) + 2) * uint64_t(sampleBytes) : 0;
    // Sized once for both regions before any pointer is taken, since growing it later would leave
    // ptr1 dangling.
    sound.lockBuffer.assign(size_t(span1 + span2), 0);
    const size_t at1 = region(offset, first, 0);
    *ptr1 = sound.lockBuffer.data() + at1;
    *len1 = unsigned(first);
    if (second)
    {
        const size_t at2 = region(0, second, size_t(span1));
        *ptr2 = sound.lockBuffer.data() + at2;
        *len2 = unsigned(second);
    }
    // Until unlock clears this, another lock is refused, because it would replace the buffer the
    // caller is writing to. The offset and lengths are kept so that unlock can find the same bytes
    // again.
    sound.locked = true;
    sound.lockOffset = offset;
    sound.lockLength1 = unsigned(first);
    sound.lockLength2 = unsigned(second);
    return OK;
}

RESULT Sound::unlock(void* ptr1, void* ptr2, unsigned int len1, unsigned int len2)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    if (!sound.locked)
        return ERR_BADCOMMAND;
    // The lengths must be those lock gave out. On a mismatch the sound stays locked and the caller
    // can try again.
    if (len1 != sound.lockLength1 || len2 != sound.lockLength2 || !ptr1)
        return ERR_INVALID_PARAM;
    const int sampleBytes = BytesPerSample(sound.format);
    // Must be the same formula as in lock, as it tells where the second region starts in
    // lockBuffer.
    const uint64_t span1 = (uint64_t(sound.lockLength1) / uint64_t(sampleBytes) + 2) * uint64_t(sampleBytes);
    // Whole samples back to floats; the bytes at either edge came from the sound, so they are unchanged.
    auto back = [&](uint64_t byteStart, uint64_t bytes, size_t at) {
        const uint64_t sampleStart = byteStart / uint64_t(sampleBytes);
        const uint64_t sampleEnd = (byteStart + bytes + uint64_t(sampleBytes) - 1) / uint64_t(sampleBytes);
        // Reads from lockBuffer, which the pointers from lock lead into, so edits made through
        // them are already there and ptr2 is not needed.
        ConvertToFloat(sound.lockBuffer.data() + at, sound.format, sound.samples.data() + sampleStart,
                       size_t(sampleEnd - sampleStart));
    };
    back(sound.lockOffset, sound.lockLength1, 0);
    if (sound.lockLength2)
        back(0, sound.lockLength2, size_t(span1));
    (void)ptr2;
    sound.locked = false;
    sound.lockBuffer.clear();
    // Gives the memory back. The pointers from lock are dead from here on.
    sound.lockBuffer.shrink_to_fit();
    return OK;
}

RESULT Sound::setDefaults(float frequency, float volume, float pan, int priority)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    // All three are tested before any is stored, so a bad value leaves the defaults as they were.
    if (!Finite(frequency) || !Finite(volume) || !Finite(pan))
        return ERR_INVALID_FLOAT;
    // Stored without a range, so it may be zero or negative; FramesTo tests for that before it
    // divides.
    sound.defaultFrequency = frequency;
    sound.defaultVolume = std::clamp(volume, 0.0f, 1.0f);
    sound.defaultPan = std::clamp(pan, -1.0f, 1.0f);
    sound.defaultPriority = std::clamp(priority, 0, 256);
    return OK;
}

RESULT Sound::getDefaults(float* frequency, float* volume, float* pan, int* priority)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    if (frequency)
        *frequency = sound.defaultFrequency;
    if (volume)
        *volume = sound.defaultVolume;
    if (pan)
        *pan = sound.defaultPan;
    if (priority)
        *priority = sound.defaultPriority;
    return OK;
}

RESULT Sound::getLength(unsigned int* length, TIMEUNIT lengthtype)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    if (!length)
        return ERR_INVALID_PARAM;
    // The unit is not looked at in this case: an unknown length gives the same answer for all of
    // them.
    if (sound.lengthFrames == kUnknownLength)
    {
        *length = 0xFFFFFFFFu;
        return OK;
    }
    // Raw bytes are answered with the decoded size, not the size of the file. Milliseconds depend
    // on the default frequency, so setDefaults changes them: 88200 frames are 2000 ms at 44100 Hz
    // and 1000 ms at 88200 Hz.
    if (lengthtype != TIMEUNIT_MS && lengthtype != TIMEUNIT_PCM && lengthtype != TIMEUNIT_PCMBYTES &&
        lengthtype != TIMEUNIT_RAWBYTES)
        return ERR_INVALID_PARAM;
    *length = FramesTo(&sound, sound.lengthFrames, lengthtype == TIMEUNIT_RAWBYTES ? TIMEUNIT_PCMBYTES : lengthtype);
    return OK;
}

RESULT Sound::getFormat(SOUND_TYPE* type, SOUND_FORMAT* format, int* channels, int* bits)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    if (type)
        *type = sound.type;
    if (format)
        *format = sound.format;
    if (channels)
        *channels = sound.channels;
    if (bits)
        *bits = sound.bits;
    return OK;
}

RESULT Sound::setMode(MODE mode)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    sound.mode = MergeMode(sound.mode, mode);
    return OK;
}

RESULT Sound::getMode(MODE* mode)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    if (!mode)
        return ERR_INVALID_PARAM;
    *mode = sound.mode;
    return OK;
}

RESULT Sound::setUserData(void* userdata)
{
    SoundImpl& sound = *Impl(this);
    std::lock_guard<std::recursive_mutex> guard(sound.system->lock);
    sound.userData = userdata;
    return OK;
}

RESULT Sound::getUserData(void** userdata)
{
    SoundImpl& sound = *Impl(this);
    if (!userdata)
        return ERR_INVALID_PARAM;
    // Read without the lock: the PCM callbacks ask from the stream thread
    // while the mixer may hold it, and the value is set once at creation.
    *userdata = sound.userData;
    return OK;
}
} // namespace AudioKit
