#pragma once
// MovieDecoder: one movie's decoding state, owned by its MovieTexture. It
// takes the movie's Ogg bytes in 4096-byte chunks, finds the Theora and
// Vorbis streams, decodes Theora frames ahead of the movie clock and
// converts each into the texture's image when the clock reaches the frame's
// end time. Main thread only: the texture's Update drives it once a frame.
//
// The sound track plays through an AudioClip: once a source plays the clip
// (SetAudioChannel), the decoder decodes Vorbis ahead into 16,384-byte blocks
// for the clip's queue, and the movie clock follows the sound the listener
// hears; until then the sound is skipped and the clock is the game's.
//
//   decoder.LoadMovieData(bytes, size);   // false: no stream could be read
//   decoder.Play();
//   each frame: if (decoder.Update()) texture->UploadImage();

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class AudioClip;
class VideoTexture;
class WWW;
namespace AudioKit
{
class Channel;
}

class MovieDecoder
{
public:
    explicit MovieDecoder(VideoTexture* texture);
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // The bytes stay the caller's and must outlive the decoder's use of them.
    bool LoadMovieData(const uint8_t* data, size_t size);
    // A movie that is still downloading: it opens once 16,384 bytes are there
    // (the headers), then plays while the rest arrives. Holds a reference.
    bool LoadFromWWW(WWW* request);
    WWW* GetWWW() const { return m_WWW; }
    // True when a new frame was converted into the texture's image.
    bool Update();
    void Play();
    void Pause();
    void Stop();
    void Rewind();
    void Shutdown();

    void SetLoop(bool loop) { m_Loop = loop; }
    bool GetLoop() const { return m_Loop; }
    bool IsPlaying() const { return m_Playing; }
    bool HasVideo() const { return m_HasVideo; }
    bool HasAudio() const { return m_HasAudio; }

    int GetMovieWidth() const { return m_HasVideo ? int(m_TheoraInfo.pic_width) : 0; }
    int GetMovieHeight() const { return m_HasVideo ? int(m_TheoraInfo.pic_height) : 0; }
    int GetMovieAudioRate() const { return m_HasAudio ? int(m_VorbisInfo.rate) : 0; }
    int GetMovieAudioChannelCount() const { return m_HasAudio ? m_VorbisInfo.channels : 0; }
    // Seconds; -1 when neither stream says.
    float GetDuration() const { return m_Duration; }
    void SetDuration(float duration) { m_Duration = duration; }
    // Bits per second the streams were made for (a video stream without a target counts 500,000).
    int GetBitrate() const;
    // The movie time of the last clock reading.
    double GetLastMovieTime() const { return m_LastMovieTime; }

    // The clip that carries the sound track (null for none), and the channel
    // that plays it (set by the source that starts the clip).
    void SetAudioClip(AudioClip* clip) { m_AudioClip = clip; }
    AudioClip* GetAudioClip() const { return m_AudioClip; }
    void SetAudioChannel(AudioKit::Channel* channel);
    AudioKit::Channel* GetAudioChannel() const { return m_AudioChannel; }

private:
    size_t ReadChunk();
    void QueuePage(ogg_page& page);
    // Every complete page the sync state holds goes to the streams; false when there was none.
    bool QueueReadyPages();
    bool FindStreams();
    bool ReadHeaders();
    bool Advance();
    double GetMovieTime(bool audible);
    double GetGameClockTime();
    bool IsAudible() const;
    // Decodes sound into the staging block until it is full or no packet is left.
    void DecodeSound();
    void PauseSoundTrack();
    void ConvertFrame();

    VideoTexture* m_Texture;

    ogg_sync_state m_Sync;
    ogg_stream_state m_TheoraStream;
    ogg_stream_state m_VorbisStream;
    th_info m_TheoraInfo;
    th_comment m_TheoraComment;
    th_setup_info* m_TheoraSetup = nullptr;
    th_dec_ctx* m_TheoraDecoder = nullptr;
    vorbis_info m_VorbisInfo;
    vorbis_comment m_VorbisComment;
    vorbis_dsp_state m_VorbisDsp;
    vorbis_block m_VorbisBlock;
    int m_TheoraHeaders = 0;
    int m_VorbisHeaders = 0;

    bool m_Initialised = false;
    bool m_TheoraFound = false;
    bool m_VorbisFound = false;
    bool m_HasVideo = false;
    bool m_HasAudio = false;
    bool m_Playing = false;
    bool m_Loop = false;

    const uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    size_t m_ReadPosition = 0;

    double m_FrameTime = 0;
    bool m_FrameWaiting = false;
    bool m_Primed = false;
    bool m_AtEnd = false;
    double m_LastMovieTime = 0;
    double m_ClockOffset = 0;
    float m_Duration = -1;

    AudioClip* m_AudioClip = nullptr;
    AudioKit::Channel* m_AudioChannel = nullptr;
    WWW* m_WWW = nullptr;
    std::vector<int16_t> m_AudioBuffer;
    size_t m_AudioFill = 0;  // bytes
    bool m_AudioFull = false;
    int64_t m_AudioSamplePosition = -1;
    double m_LastAudioUpdateTime = 0;
    // Sound packets were skipped while nobody listened: positions are known again at the next granule.
    bool m_SoundSkipped = false;
    bool m_WasAudible = false;
};
