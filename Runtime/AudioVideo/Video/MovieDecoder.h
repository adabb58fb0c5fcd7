#pragma once
// MovieDecoder: one movie's decoding state, owned by its MovieTexture. It
// takes the movie's Ogg bytes in 4096-byte chunks, finds the Theora and
// Vorbis streams, decodes Theora frames ahead of the movie clock and
// converts each into the texture's image when the clock reaches the frame's
// end time. Main thread only: the texture's Update drives it once a frame.
//
//   decoder.LoadMovieData(bytes, size);   // false: no stream could be read
//   decoder.Play();
//   each frame: if (decoder.Update()) texture->UploadImage();

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>

class VideoTexture;

class MovieDecoder
{
public:
    explicit MovieDecoder(VideoTexture* texture);
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // The bytes stay the caller's and must outlive the decoder's use of them.
    bool LoadMovieData(const uint8_t* data, size_t size);
    // True when a new frame was converted into the texture's image.
    bool Update();
    void Play() { m_Playing = true; }
    void Pause() { m_Playing = false; }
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

private:
    size_t ReadChunk();
    void QueuePage(ogg_page& page);
    // Every complete page the sync state holds goes to the streams; false when there was none.
    bool QueueReadyPages();
    bool FindStreams();
    bool ReadHeaders();
    bool Advance();
    double GetMovieTime();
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
};
