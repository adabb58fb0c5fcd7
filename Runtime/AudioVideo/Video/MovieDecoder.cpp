/*
 * Plays Ogg movies held in memory or still being downloaded: Theora packets become pixels in a
 * VideoTexture, Vorbis packets become blocks of 16-bit sound queued on an AudioClip. LoadMovieData
 * must succeed first; it finds the streams, reads their headers and creates the decoders. Update
 * then runs Advance, which moves bytes through ReadChunk into the Ogg sync layer, pages through
 * QueuePage into the two streams, and packets into the decoders. Frames are shown by GetMovieTime,
 * which follows the sound while it is heard and the game's clock otherwise. Rewind goes back by
 * loading the same bytes again.
 */
#include "Runtime/AudioVideo/Video/MovieDecoder.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/AudioVideo/Video/VideoTexture.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/AudioVideo/Video/YUVConversion.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// The movie codecs are opened by the first movie, not at start: most games
// play none, and libtheoradec alone brings a drawing library and its X
// extensions with it.
#define ZARVO_THEORA_FUNCTIONS(X)                                                                                  \
    X(th_comment_clear)                                                                                             \
    X(th_comment_init)                                                                                              \
    X(th_comment_query)                                                                                             \
    X(th_decode_alloc)                                                                                              \
    X(th_decode_free)                                                                                               \
    X(th_decode_headerin)                                                                                           \
    X(th_decode_packetin)                                                                                           \
    X(th_decode_ycbcr_out)                                                                                          \
    X(th_granule_time)                                                                                              \
    X(th_info_clear)                                                                                                \
    X(th_info_init)                                                                                                 \
    X(th_setup_free)
// The list becomes a type whose members carry the library's own function names, so a library
// function called below must also stand in its list.
ZARVO_LIBRARY_FUNCTIONS(TheoraFunctions, ZARVO_THEORA_FUNCTIONS)
#define ZARVO_VORBIS_FUNCTIONS(X)                                                                                  \
    X(vorbis_block_clear)                                                                                           \
    X(vorbis_block_init)                                                                                            \
    X(vorbis_comment_clear)                                                                                         \
    X(vorbis_comment_init)                                                                                          \
    X(vorbis_comment_query)                                                                                         \
    X(vorbis_dsp_clear)                                                                                             \
    X(vorbis_info_clear)                                                                                            \
    X(vorbis_info_init)                                                                                             \
    X(vorbis_synthesis)                                                                                             \
    X(vorbis_synthesis_blockin)                                                                                     \
    X(vorbis_synthesis_headerin)                                                                                    \
    X(vorbis_synthesis_init)                                                                                        \
    X(vorbis_synthesis_pcmout)                                                                                      \
    X(vorbis_synthesis_read)                                                                                        \
    X(vorbis_synthesis_restart)
ZARVO_LIBRARY_FUNCTIONS(VorbisFunctions, ZARVO_VORBIS_FUNCTIONS)
#define ZARVO_OGG_FUNCTIONS(X)                                                                                     \
    X(ogg_page_bos)                                                                                                 \
    X(ogg_page_serialno)                                                                                            \
    X(ogg_stream_clear)                                                                                             \
    X(ogg_stream_init)                                                                                              \
    X(ogg_stream_packetout)                                                                                         \
    X(ogg_stream_pagein)                                                                                            \
    X(ogg_sync_buffer)                                                                                              \
    X(ogg_sync_clear)                                                                                               \
    X(ogg_sync_init)                                                                                                \
    X(ogg_sync_pageout)                                                                                             \
    X(ogg_sync_reset)                                                                                               \
    X(ogg_sync_wrote)
ZARVO_LIBRARY_FUNCTIONS(OggFunctions, ZARVO_OGG_FUNCTIONS)

constexpr const char* kNoMovies = "no movie can be played";
// CodecsAvailable tests this pointer; the other callers use it untested, so they may run only once
// that check has passed. Vorbis and Ogg follow the same rule.
const TheoraFunctions* Theora()
{
    return TheoraFunctions::Open("libtheoradec.so.1", kNoMovies);
}
const VorbisFunctions* Vorbis()
{
    return VorbisFunctions::Open("libvorbis.so.0", kNoMovies);
}
const OggFunctions* Ogg()
{
    return OggFunctions::Open("libogg.so.0", kNoMovies);
}
// The same answer for the whole run: a decoder made without them stays empty.
bool CodecsAvailable()
{
    // The static is set on the first call only, and the && stops at the first library that does
    // not open.
    static const bool available = Ogg() && Theora() && Vorbis();
    return available;
}

// The number of bytes ReadChunk moves at a time.
constexpr size_t kChunkSize = 4096;
// The clock never jumps further than this in one reading, so a stall resumes where it stopped.
constexpr double kLargestClockStep = 0.1;
// A larger picture cannot come from a real movie, and its frame buffers alone would exhaust memory.
constexpr unsigned kLargestPictureSide = 16384;
// The clock steps by sums of frame durations that rounding leaves a hair short of a frame's end.
constexpr double kClockTolerance = 1e-6;
// Decoded sound goes to the clip in blocks of this many bytes of 16-bit samples,
// and the clip's queue holds up to 65,536 bytes ahead of the listener.
constexpr size_t kAudioBlockBytes = 16384;
// GetMovieTime turns this into seconds: for 44,100 Hz stereo, 65536 / (2 * 2 * 44100) is about
// 0.37 s.
constexpr double kQueuedSoundBytes = 65536.0;
// A streamed movie opens once this much has arrived: enough for its headers.
constexpr uint32_t kStreamedMovieOpening = 16384;

// The clock of the sound: DecodeSound stamps m_LastAudioUpdateTime with it and GetMovieTime
// subtracts that stamp, so both must read this same clock.
double RealTime()
{
    if (TimeManager* time = GetTimeManager())
        return time->GetRealtime();
    return GetTimeSinceStartup();
}

// libtheora's and libvorbis's comment calls take the tag as writable text.
char kDurationTag[] = "DURATION";

// The fallback stays when the tag is missing or does not begin with a number. LoadMovieData passes
// the current m_Duration, so a Vorbis tag overrides a Theora one, and a missing Vorbis tag leaves
// Theora's value in place.
float ReadDurationComment(const char* value, float fallback)
{
    float duration = 0;
    return value && std::sscanf(value, "%f", &duration) == 1 ? duration : fallback;
}
} // namespace

// The buffer counts 16-bit samples, 8192 of them for 16384 bytes, while m_AudioFill counts bytes;
// hence the halving here and in DecodeSound.
MovieDecoder::MovieDecoder(VideoTexture* texture) : m_Texture(texture), m_AudioBuffer(kAudioBlockBytes / 2)
{
    // The sync layer lives as long as the decoder. Loads and rewinds only reset it, and the
    // destructor clears it.
    if (CodecsAvailable())
        Ogg()->ogg_sync_init(&m_Sync);
}

MovieDecoder::~MovieDecoder()
{
    Shutdown();
    // The clip may have been given to another movie since, so the link is cut only if it still
    // points here.
    if (m_AudioClip && m_AudioClip->GetMovieTexture() == this)
        m_AudioClip->SetMovieTexture(nullptr);
    if (CodecsAvailable())
        Ogg()->ogg_sync_clear(&m_Sync);
    // Gives back the reference that LoadFromWWW took.
    if (m_WWW)
        m_WWW->Release();
}

// Also answers false while fewer than 16,384 bytes have arrived. The request is kept even then, so
// a later call with the same one can try again.
bool MovieDecoder::LoadFromWWW(WWW* request)
{
    if (!request)
        return false;
    if (request != m_WWW)
    {
        // The reference is taken once per request: calling again with the same one skips this
        // block, so the destructor's single Release balances it.
        request->Retain();
        if (m_WWW)
            m_WWW->Release();
        m_WWW = request;
    }
    // The lock is held through LoadMovieData because the headers are parsed straight from the
    // download's buffer.
    request->LockPartialData();
    const uint32_t size = request->GetPartialSize();
    const uint8_t* data = request->GetPartialData();
    bool loaded = false;
    if (size >= kStreamedMovieOpening && data)
        loaded = LoadMovieData(data, size);
    request->UnlockPartialData();
    return loaded;
}

// Copies the next piece of the movie into the sync layer and returns its size. 10,000 bytes arrive
// as 4096, 4096 and 1808, then 0. For a download, 0 can mean only that no more has arrived yet,
// since m_Size is then the size so far.
size_t MovieDecoder::ReadChunk()
{
    if (!m_Data || m_ReadPosition >= m_Size)
        return 0;
    const size_t count = std::min(kChunkSize, m_Size - m_ReadPosition);
    // The full chunk size is asked for even when fewer bytes are left; ogg_sync_wrote then reports
    // how many of them were really filled.
    char* buffer = Ogg()->ogg_sync_buffer(&m_Sync, long(kChunkSize));
    if (!buffer)
        return 0;
    std::memcpy(buffer, m_Data + m_ReadPosition, count);
    Ogg()->ogg_sync_wrote(&m_Sync, long(count));
    m_ReadPosition += count;
    return count;
}

void MovieDecoder::QueuePage(ogg_page& page)
{
    // Each stream refuses the other's pages by their serial numbers.
    if (m_TheoraFound)
        Ogg()->ogg_stream_pagein(&m_TheoraStream, &page);
    if (m_VorbisFound)
        Ogg()->ogg_stream_pagein(&m_VorbisStream, &page);
    // A new page means there is more to decode, so an end noted earlier no longer holds.
    m_AtEnd = false;
}

bool MovieDecoder::QueueReadyPages()
{
    bool queued = false;
    ogg_page page;
    int result;
    // A negative result means bytes were skipped to find the next page, so the loop goes on; only
    // 0 says that more data is needed.
    while ((result = Ogg()->ogg_sync_pageout(&m_Sync, &page)) != 0)
        if (result > 0)
        {
            QueuePage(page);
            queued = true;
        }
    return queued;
}

// The bytes are not copied as a whole: m_Data keeps pointing at them, and Advance and Rewind read
// them later, so the caller must keep them alive. A failure after the set-up goes through Shutdown
// and leaves no stream or decoder behind. m_Playing is not touched, which lets Update rewind a
// looping movie without stopping it.
bool MovieDecoder::LoadMovieData(const uint8_t* data, size_t size)
{
    // Frees the previous movie's streams and decoders before the structures that hold them are
    // initialised again.
    Shutdown();
    if (!data)
    {
        ErrorString("LoadMoveData got NULL!");
        return false;
    }
    if (!CodecsAvailable())
    {
        ErrorString("The movie cannot be played: its codecs' libraries could not be opened");
        return false;
    }
    // Drops bytes of the previous movie, which would otherwise be read ahead of the new ones.
    Ogg()->ogg_sync_reset(&m_Sync);
    Theora()->th_info_init(&m_TheoraInfo);
    Theora()->th_comment_init(&m_TheoraComment);
    Vorbis()->vorbis_info_init(&m_VorbisInfo);
    Vorbis()->vorbis_comment_init(&m_VorbisComment);
    m_Data = data;
    m_Size = size;
    m_ReadPosition = 0;
    // Set only once all four structures are initialised, because from here on Shutdown will clear
    // them.
    m_Initialised = true;

    if (!FindStreams() || !ReadHeaders())
    {
        Shutdown();
        return false;
    }

    if (m_TheoraFound)
    {
        // Must come before th_decode_alloc, which allocates the frame buffers from these sizes.
        if (m_TheoraInfo.pic_width > kLargestPictureSide || m_TheoraInfo.pic_height > kLargestPictureSide)
        {
            ErrorString(Format("The movie's picture of %u x %u is too large to play", m_TheoraInfo.pic_width,
                               m_TheoraInfo.pic_height));
            Shutdown();
            return false;
        }
        m_TheoraDecoder = Theora()->th_decode_alloc(&m_TheoraInfo, m_TheoraSetup);
        if (!m_TheoraDecoder)
        {
            PrintConsole("Error parsing Theora stream headers; corrupt stream?\n");
            Shutdown();
            return false;
        }
        m_Duration = ReadDurationComment(Theora()->th_comment_query(&m_TheoraComment, kDurationTag, 0), m_Duration);
        // Set only when the decoder exists, as Shutdown frees it by this flag.
        m_HasVideo = true;
    }
    else
    {
        Theora()->th_info_clear(&m_TheoraInfo);
        Theora()->th_comment_clear(&m_TheoraComment);
    }
    // The setup data is needed only to create the decoder. The pointer is nulled so that Shutdown
    // does not free it a second time.
    Theora()->th_setup_free(m_TheoraSetup);
    m_TheoraSetup = nullptr;

    if (m_VorbisFound)
    {
        if (Vorbis()->vorbis_synthesis_init(&m_VorbisDsp, &m_VorbisInfo) != 0)
        {
            PrintConsole("Error parsing Vorbis stream headers; corrupt stream?\n");
            Shutdown();
            return false;
        }
        Vorbis()->vorbis_block_init(&m_VorbisDsp, &m_VorbisBlock);
        m_Duration = ReadDurationComment(Vorbis()->vorbis_comment_query(&m_VorbisComment, kDurationTag, 0), m_Duration);
        // Set after both the synthesis state and the block are initialised, since Shutdown clears
        // the two together by this flag.
        m_HasAudio = true;
    }
    else
    {
        Vorbis()->vorbis_info_clear(&m_VorbisInfo);
        Vorbis()->vorbis_comment_clear(&m_VorbisComment);
    }

    m_FrameTime = 0;
    m_LastMovieTime = 0;
    // Advance first collects a frame and a sound block, and shows or queues nothing until this
    // becomes true.
    m_Primed = false;
    m_FrameWaiting = false;
    m_AtEnd = false;
    m_LastAudioUpdateTime = 0;
    m_AudioFill = 0;
    m_AudioFull = false;
    // -1 means the sound's position is unknown; GetMovieTime uses the game's clock until it is 0
    // or more.
    m_AudioSamplePosition = -1;
    m_SoundSkipped = false;
    m_WasAudible = false;

    // The sound track's clip takes this movie's shape; a clip already playing keeps its stream.
    if (m_AudioClip && !m_AudioChannel)
    {
        m_AudioClip->Set3D(false);
        m_AudioClip->SetMovieTexture(this);
        // With a clip attached and no channel yet, the answer is the clip's readiness, not just
        // the movie's.
        return m_AudioClip->IsReadyToPlay();
    }
    return true;
}

// Reads the stream-opening pages, which Ogg places before all others, and tries each one's first
// packet on Theora and then on Vorbis. True says only that these pages are over; m_TheoraFound and
// m_VorbisFound tell what was met.
bool MovieDecoder::FindStreams()
{
    for (;;)
    {
        if (ReadChunk() == 0)
            return false;
        ogg_page page;
        int result;
        while ((result = Ogg()->ogg_sync_pageout(&m_Sync, &page)) != 0)
        {
            if (result < 0)
                continue;  // bytes skipped to the next page
            if (!Ogg()->ogg_page_bos(&page))
            {
                // This first ordinary page already belongs to a stream, perhaps with headers in
                // it, so it is queued rather than lost.
                QueuePage(page);
                return true;
            }
            // A trial stream for this page's serial number. When a codec accepts it, the struct
            // copy hands its buffers to the member, so it is cleared only when no codec takes it.
            ogg_stream_state test;
            if (Ogg()->ogg_stream_init(&test, Ogg()->ogg_page_serialno(&page)) != 0)
                return false;
            ogg_packet packet;
            if (Ogg()->ogg_stream_pagein(&test, &page) != 0 || Ogg()->ogg_stream_packetout(&test, &packet) != 1)
            {
                Ogg()->ogg_stream_clear(&test);
                return false;
            }
            // The test also consumes the packet as the codec's first header, so the header count
            // starts at 1. A second stream of a kind already found is not taken.
            if (!m_TheoraFound && Theora()->th_decode_headerin(&m_TheoraInfo, &m_TheoraComment, &m_TheoraSetup, &packet) > 0)
            {
                m_TheoraStream = test;
                m_TheoraFound = true;
                m_TheoraHeaders = 1;
            }
            else if (!m_VorbisFound && Vorbis()->vorbis_synthesis_headerin(&m_VorbisInfo, &m_VorbisComment, &packet) >= 0)
            {
                m_VorbisStream = test;
                m_VorbisFound = true;
                m_VorbisHeaders = 1;
            }
            else
                Ogg()->ogg_stream_clear(&test);
        }
    }
}

// Each codec needs three header packets, and FindStreams has taken the first. Packets are drained
// first, then one page is queued, and more bytes are read only when the sync layer yields no page.
bool MovieDecoder::ReadHeaders()
{
    for (;;)
    {
        ogg_packet packet;
        int result;
        // The loop stops at three, so movie packets that follow the headers on the same page stay
        // in the stream for Advance.
        while (m_TheoraFound && m_TheoraHeaders < 3 && (result = Ogg()->ogg_stream_packetout(&m_TheoraStream, &packet)) != 0)
        {
            if (result < 0 || Theora()->th_decode_headerin(&m_TheoraInfo, &m_TheoraComment, &m_TheoraSetup, &packet) <= 0)
            {
                PrintConsole("Error parsing Theora stream headers; corrupt stream?\n");
                return false;
            }
            ++m_TheoraHeaders;
        }
        while (m_VorbisFound && m_VorbisHeaders < 3 && (result = Ogg()->ogg_stream_packetout(&m_VorbisStream, &packet)) != 0)
        {
            if (result < 0 || Vorbis()->vorbis_synthesis_headerin(&m_VorbisInfo, &m_VorbisComment, &packet) != 0)
            {
                PrintConsole("Error parsing Vorbis stream headers; corrupt stream?\n");
                return false;
            }
            ++m_VorbisHeaders;
        }
        if (!(m_TheoraFound && m_TheoraHeaders < 3) && !(m_VorbisFound && m_VorbisHeaders < 3))
            return true;
        ogg_page page;
        if (Ogg()->ogg_sync_pageout(&m_Sync, &page) > 0)
            QueuePage(page);
        else if (ReadChunk() == 0)
        {
            std::fputs("End of file while searching for codec headers.\n", stderr);
            return false;
        }
    }
}

// Frees what the flags say exists, so it may be called after a failed load or twice in a row.
// m_Data and m_Size are kept, because Rewind loads from them again.
void MovieDecoder::Shutdown()
{
    if (m_TheoraSetup)
        Theora()->th_setup_free(m_TheoraSetup);
    m_TheoraSetup = nullptr;
    if (!m_Initialised)
        return;
    if (m_HasAudio)
    {
        // The order matters: the block goes before the synthesis state, and the synthesis state
        // before vorbis_info, which it still refers to.
        Vorbis()->vorbis_block_clear(&m_VorbisBlock);
        Vorbis()->vorbis_dsp_clear(&m_VorbisDsp);
    }
    if (m_VorbisFound)
        Ogg()->ogg_stream_clear(&m_VorbisStream);
    if (m_HasVideo)
        Theora()->th_decode_free(m_TheoraDecoder);
    m_TheoraDecoder = nullptr;
    if (m_TheoraFound)
        Ogg()->ogg_stream_clear(&m_TheoraStream);
    Vorbis()->vorbis_comment_clear(&m_VorbisComment);
    Vorbis()->vorbis_info_clear(&m_VorbisInfo);
    Theora()->th_comment_clear(&m_TheoraComment);
    Theora()->th_info_clear(&m_TheoraInfo);
    m_Initialised = m_VorbisFound = m_HasAudio = m_HasVideo = m_TheoraFound = false;
    m_TheoraHeaders = m_VorbisHeaders = 0;
}

// In bits per second, from the headers. A Theora target of 0 counts as 500,000, so with a nominal
// 128,000 for Vorbis the answer is 628,000. Vorbis falls back from the nominal to the upper rate,
// then to 0.
int MovieDecoder::GetBitrate() const
{
    int bitrate = 0;
    if (m_HasVideo)
        bitrate += m_TheoraInfo.target_bitrate != 0 ? m_TheoraInfo.target_bitrate : 500000;
    if (m_HasAudio)
        bitrate += m_VorbisInfo.bitrate_nominal > 0 ? int(m_VorbisInfo.bitrate_nominal)
                   : m_VorbisInfo.bitrate_upper > 0 ? int(m_VorbisInfo.bitrate_upper)
                                                    : 0;
    return bitrate;
}

double MovieDecoder::GetGameClockTime()
{
    // Until the sound track plays, the movie runs on the game's clock: the
    // frame time under a capture frame rate (so recordings are exact), else real time.
    double now;
    if (TimeManager* time = GetTimeManager())
        now = time->GetCaptureFramerate() > 0 ? time->GetCurTime() : time->GetRealtime();
    else
        now = GetTimeSinceStartup();
    double t = now - m_ClockOffset;
    // A jump forward of more than 0.1 s, or any step back, becomes a step of exactly 0.1 s. With
    // the last time 2.0 and t at 5.0, the offset grows by 2.9 and t becomes 2.1; a second call at
    // the same moment again gives 2.1. This also swallows the time spent paused.
    if (t > m_LastMovieTime + kLargestClockStep || t < m_LastMovieTime)
    {
        m_ClockOffset += t - m_LastMovieTime - kLargestClockStep;
        t = m_LastMovieTime + kLargestClockStep;
    }
    m_LastMovieTime = t;
    return t;
}

double MovieDecoder::GetMovieTime(bool audible)
{
    // The sound the listener hears now left the decoder a full queue ago. Until
    // the sound says where it is (its first granule), the game's clock goes on.
    if (!m_HasAudio || !audible || m_AudioSamplePosition < 0 || m_VorbisInfo.rate <= 0 || m_VorbisInfo.channels <= 0)
        return GetGameClockTime();
    // Time since the last decode, plus the decoded position, minus the queue's length. At 44,100
    // Hz stereo with position 88,200, 0.05 s after decoding: 0.05 + 2.0 - 0.37 = 1.68 s.
    const double rate = double(m_VorbisInfo.rate);
    const double t = (RealTime() - m_LastAudioUpdateTime) + std::max(double(m_AudioSamplePosition) / rate, 0.0) -
                     kQueuedSoundBytes / (double(m_VorbisInfo.channels) * 2.0 * rate);
    // Stored so that the game's clock goes on from here when the sound falls silent.
    m_LastMovieTime = t;
    return t;
}

// False until SetAudioChannel has given a channel; Advance discards the sound's packets while this
// is false.
bool MovieDecoder::IsAudible() const
{
    bool playing = false;
    return m_AudioClip && m_AudioChannel && m_AudioChannel->isPlaying(&playing) == AudioKit::OK && playing;
}

// Fills the current block until it is full or the stream has no packet left. A partly filled block
// is kept in m_AudioFill and continued on the next call.
void MovieDecoder::DecodeSound()
{
    const int channels = m_VorbisInfo.channels;
    const size_t frameBytes = size_t(channels) * 2;
    while (!m_AudioFull)
    {
        float** pcm = nullptr;
        const int available = Vorbis()->vorbis_synthesis_pcmout(&m_VorbisDsp, &pcm);
        if (available > 0)
        {
            // Takes whole frames only. With six channels a frame is 12 bytes, so a block holds
            // 1365 frames, 16,380 bytes, and the 4 bytes left over count as full.
            const int n = int(std::min<size_t>(size_t(available), (kAudioBlockBytes - m_AudioFill) / frameBytes));
            int16_t* out = m_AudioBuffer.data() + m_AudioFill / 2;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    // Adding 0.5 before the floor rounds to nearest. NaN passes through clamp
                    // unchanged and cannot be cast to an integer, so it becomes silence first.
                    const float scaled = std::floor(pcm[c][i] * 32767.0f + 0.5f);
                    *out++ = int16_t(std::isnan(scaled) ? 0.0f : std::clamp(scaled, -32768.0f, 32767.0f));
                }
            // Tells Vorbis how many frames were used; the rest is offered again by the next
            // pcmout.
            Vorbis()->vorbis_synthesis_read(&m_VorbisDsp, n);
            m_AudioFill += size_t(n) * frameBytes;
            // A block whose rest cannot take a whole frame is as full as it gets.
            m_AudioFull = kAudioBlockBytes - m_AudioFill < frameBytes;
            // The granule position belongs to the end of everything decoded, so the frames not yet
            // taken are subtracted: 10,000 with 1024 available and 1000 taken gives 9976. When it
            // is unknown, the count goes on from the last position. After skipped sound it stays
            // at -1, since the start is then no valid base.
            const ogg_int64_t granule = m_VorbisDsp.granulepos;
            if (granule >= 0)
                m_AudioSamplePosition = granule - available + n;
            else if (m_AudioSamplePosition >= 0)
                m_AudioSamplePosition += n;
            else if (!m_SoundSkipped)
                m_AudioSamplePosition = n;  // from the movie's start
            m_LastAudioUpdateTime = RealTime();
            continue;
        }
        ogg_packet packet;
        const int taken = Ogg()->ogg_stream_packetout(&m_VorbisStream, &packet);
        if (taken == 0)
            return;
        if (taken < 0)
            continue;  // a gap in the stream
        // A packet that is no decodable sound is passed over without ending the loop.
        if (Vorbis()->vorbis_synthesis(&m_VorbisBlock, &packet) == 0)
            Vorbis()->vorbis_synthesis_blockin(&m_VorbisDsp, &m_VorbisBlock);
    }
}

void MovieDecoder::ConvertFrame()
{
    th_ycbcr_buffer planes;
    // The planes point into the decoder's own buffers, so they must be converted before the next
    // packet is decoded.
    if (Theora()->th_decode_ycbcr_out(m_TheoraDecoder, planes) != 0)
        return;
    YUVFrame frame;
    YUVPlane* targets[3] = {&frame.y, &frame.u, &frame.v};
    for (int i = 0; i < 3; ++i)
    {
        // Each plane brings its own size and stride, because the colour planes may be smaller than
        // the brightness plane.
        targets[i]->width = planes[i].width;
        targets[i]->height = planes[i].height;
        targets[i]->stride = planes[i].stride;
        targets[i]->data = planes[i].data;
    }
    // The visible picture is a rectangle inside the coded frame, whose sides are multiples of 16.
    frame.pictureX = int(m_TheoraInfo.pic_x);
    frame.pictureY = int(m_TheoraInfo.pic_y);
    frame.pictureWidth = int(m_TheoraInfo.pic_width);
    frame.pictureHeight = int(m_TheoraInfo.pic_height);
    ConvertYUVToImage(frame, m_Texture->GetImageBuffer(), m_Texture->GetPaddedWidth(), m_Texture->GetPaddedWidth(),
                      m_Texture->GetPaddedHeight());
}

// Works in rounds: decode what the streams hold, read more if the frame or sound block is missing,
// then deliver what is due. It returns true after one new frame, and false when nothing is due or
// the end is reached, which m_AtEnd tells apart. For a download, the caller must hold the lock.
bool MovieDecoder::Advance()
{
    if (!m_Data || (!m_HasAudio && !m_HasVideo))
        return false;
    // Asked once, so that sound handling and the choice of clock stay the same for the whole call.
    const bool audible = m_HasAudio && IsAudible();
    if (audible && !m_WasAudible && m_SoundSkipped)
    {
        // The sound resumes after packets nobody heard: no overlap with what came before.
        Vorbis()->vorbis_synthesis_restart(&m_VorbisDsp);
        // The old position no longer fits; the game's clock takes over until a granule position
        // gives a new one.
        m_AudioSamplePosition = -1;
    }
    m_WasAudible = audible;
    bool converted = false;
    for (;;)
    {
        if (audible)
            DecodeSound();
        else if (m_HasAudio)
        {
            // The sound track reaches no listener: its packets are dropped as
            // they arrive, so they do not pile up in the stream for the whole movie.
            ogg_packet packet;
            while (Ogg()->ogg_stream_packetout(&m_VorbisStream, &packet) != 0)
                m_SoundSkipped = true;
        }

        // Frames whose end has already passed are decoded and skipped.
        while (m_HasVideo && !m_FrameWaiting)
        {
            ogg_packet packet;
            const int taken = Ogg()->ogg_stream_packetout(&m_TheoraStream, &packet);
            if (taken == 0)
                break;
            if (taken < 0)
                continue;  // a gap in the stream
            ogg_int64_t granule = -1;
            // An empty packet repeats the previous frame and still takes its time.
            const int decoded = Theora()->th_decode_packetin(m_TheoraDecoder, &packet, &granule);
            if (decoded == 0 || decoded == TH_DUPFRAME)
            {
                // The time at which this frame ends, in seconds, not when it begins.
                m_FrameTime = Theora()->th_granule_time(m_TheoraDecoder, granule);
                // At movie time 1.00, a frame ending at 0.96 is passed over and one ending at 1.00
                // is kept. The skipped frame still had to be decoded, because later frames are
                // built from it.
                if (GetMovieTime(audible) <= m_FrameTime + kClockTolerance)
                    m_FrameWaiting = true;
            }
        }

        const bool soundWaiting = audible && m_AudioFull;
        // The end comes once every byte was read and every page taken out.
        if (!m_FrameWaiting && !soundWaiting && m_ReadPosition >= m_Size)
        {
            // Pages may still sit in the sync layer after the last byte was read; if any come out,
            // another round decodes them.
            if (!QueueReadyPages())
            {
                m_AtEnd = true;
                return false;
            }
            continue;
        }

        // Reads one chunk per round, and only while a frame or a sound block is missing, so the
        // streams do not fill far ahead of play.
        if ((!m_FrameWaiting && m_HasVideo) || (audible && !m_AudioFull))
        {
            ReadChunk();
            QueueReadyPages();
        }

        // Delivery starts a round after a frame and, if audible, a full sound block are ready, so
        // that both begin together. A movie too short to fill them is primed once all its bytes
        // are read.
        if (m_Primed)
        {
            // When the clip does not take the block, it stays full and is offered again later;
            // that holds decoding back to the pace of listening.
            if (audible && m_AudioFull &&
                m_AudioClip->QueuePCMData(reinterpret_cast<const UInt8*>(m_AudioBuffer.data()), m_AudioFill))
            {
                m_AudioFill = 0;
                m_AudioFull = false;
            }
            // The kept frame is shown when the clock reaches its end, with the same tolerance as
            // the skip test above.
            if (m_FrameWaiting && GetMovieTime(audible) + kClockTolerance >= m_FrameTime)
            {
                if (m_Texture->GetImageBuffer())
                    ConvertFrame();
                // The frame counts as shown even without an image buffer, which keeps the timing
                // going; Update checks the buffer before it reports a new picture.
                converted = true;
                m_FrameWaiting = false;
            }
            // Everything needed is in hand but not yet due or not yet accepted, so further rounds
            // would achieve nothing now.
            if ((m_AudioFull || !audible) && (m_FrameWaiting || !m_HasVideo))
                return converted;
        }
        else if (((!m_HasVideo || m_FrameWaiting) && (!audible || m_AudioFull)) || m_ReadPosition >= m_Size)
            m_Primed = true;

        if (converted)
            return true;
    }
}

bool MovieDecoder::Update()
{
    if (!(m_HasVideo || m_HasAudio) || !m_Playing)
        return false;
    bool converted;
    if (m_WWW)
    {
        // The download's buffer may move between frames: its place and size are taken again under its lock.
        const bool done = m_WWW->IsDone();
        // IsDone was asked before the lock: a download that finishes in between still counts as
        // unfinished, which only puts the end off to a later update.
        m_WWW->LockPartialData();
        // m_ReadPosition is an offset, not a pointer, so it remains valid when the buffer moves.
        m_Data = m_WWW->GetPartialData();
        m_Size = m_Data ? m_WWW->GetPartialSize() : 0;
        converted = Advance() && m_Texture->GetImageBuffer();
        m_WWW->UnlockPartialData();
        // Spent bytes of a download that goes on are not the movie's end.
        if (!done)
            m_AtEnd = false;
    }
    else
        converted = Advance() && m_Texture->GetImageBuffer();
    if (m_AtEnd)
    {
        // Rewind leaves m_Playing set, so a looping movie goes on with the next update.
        if (m_Loop)
            Rewind();
        else
        {
            m_Playing = false;
            if (m_AudioChannel)
            {
                PauseSoundTrack();
                if (m_AudioClip)
                    m_AudioClip->ClearPCMData();
            }
        }
    }
    return converted;
}

// Goes on from where the movie stands; Stop is what returns to the start.
void MovieDecoder::Play()
{
    m_Playing = true;
    if (m_AudioClip && m_AudioChannel)
        m_AudioChannel->setPaused(false);
}

void MovieDecoder::Pause()
{
    m_Playing = false;
    if (m_AudioChannel)
        PauseSoundTrack();
}

void MovieDecoder::Stop()
{
    m_Playing = false;
    // The queued sound is cleared so that old blocks are not heard when the movie starts again.
    if (m_AudioClip && m_AudioChannel)
    {
        m_AudioClip->ClearPCMData();
        PauseSoundTrack();
    }
    Rewind();
}

// The caller must have checked that m_AudioChannel is not null.
void MovieDecoder::PauseSoundTrack()
{
    // A source that plays the sound track pauses itself, so it knows it is paused.
    void* user = nullptr;
    // (A one-shot's channel carries a tagged pointer, not a source.)
    if (m_AudioChannel->getUserData(&user) == AudioKit::OK && user && !(reinterpret_cast<uintptr_t>(user) & 1))
        static_cast<AudioSource*>(user)->Pause();
    else
        m_AudioChannel->setPaused(true);
}

// Null detaches the channel, after which Advance treats the movie as silent and runs on the game's
// clock.
void MovieDecoder::SetAudioChannel(AudioKit::Channel* channel)
{
    m_AudioChannel = channel;
    if (!channel)
        return;
    AudioKit::MODE mode = 0;
    channel->getMode(&mode);
    // Both loop and both 2D/3D bits are cleared before one of each pair is set, so the two can
    // never be on together; the other mode bits stay as the channel had them.
    mode &= ~AudioKit::MODE(AudioKit::MODE_LOOP_OFF | AudioKit::MODE_LOOP_NORMAL | AudioKit::MODE_2D | AudioKit::MODE_3D);
    mode |= m_Loop ? AudioKit::MODE_LOOP_NORMAL : AudioKit::MODE_LOOP_OFF;
    mode |= m_AudioClip && m_AudioClip->Is3D() ? AudioKit::MODE_3D : AudioKit::MODE_2D;
    channel->setMode(mode);
}

// A full reload: the decoders are freed and built again from the headers, and LoadMovieData sets
// the read position and clocks back to 0.
void MovieDecoder::Rewind()
{
    Shutdown();
    if (!CodecsAvailable())
        return;
    Ogg()->ogg_sync_reset(&m_Sync);
    if (m_WWW)
    {
        // The buffer's place is taken again under the lock, as it may have moved since the last
        // update.
        m_WWW->LockPartialData();
        m_Data = m_WWW->GetPartialData();
        m_Size = m_Data ? m_WWW->GetPartialSize() : 0;
        if (m_Data)
            LoadMovieData(m_Data, m_Size);
        m_WWW->UnlockPartialData();
    }
    else if (m_Data)
        LoadMovieData(m_Data, m_Size);
    // Under a capture frame rate this is the very clock that GetGameClockTime reads, so the movie
    // restarts at exactly zero.
    if (TimeManager* time = GetTimeManager())
        m_ClockOffset = time->GetCurTime();
}
