#pragma once
// MovieTexture: a texture that shows a movie stored as Ogg (Theora video,
// Vorbis sound) in "m_MovieData", with its sound track in "m_AudioClip".
// The movie opens when it finishes loading (or at the first Play) and runs
// on the movie clock while playing; each frame's picture goes into the video
// texture's image. A source that plays the clip plays the sound track, and
// the movie's clock then follows what the listener hears.

#include "Runtime/AudioVideo/Video/MovieDecoder.h"
#include "Runtime/AudioVideo/Video/VideoTexture.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/References/PPtr.h"

class AudioClip;
class WWW;

class MovieTexture : public VideoTexture
{
    REGISTER_DERIVED_CLASS(MovieTexture, VideoTexture)
    DECLARE_OBJECT_SERIALIZE()
public:
    MovieTexture(MemoryLabel label, ObjectCreationMode mode);

    void FinishLoading(ObjectLoadMode loadMode) override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;
    void Update() override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    bool IsPlaying() const override;

    // Opens the stored movie; afterwards the image has the movie's size when a stream was found.
    void InitStream();
    bool IsReadyToPlay();
    bool GetLoop() const { return m_Loop; }
    void SetLoop(bool loop);
    // Seconds; -1 when the movie does not say.
    float GetDuration() const { return m_Decoder.GetDuration(); }
    PPtr<AudioClip> GetMovieAudioClip() const { return m_AudioClip; }
    // The clip that plays the sound track; it takes the movie's shape when the movie opens.
    void SetMovieAudioClip(AudioClip* clip);
    const dynamic_array<UInt8>& GetMovieData() const { return m_MovieData; }
    void SetMovieData(const UInt8* data, size_t size);
    // Plays the request's bytes while they arrive; a new clip (not 3D) carries the sound track.
    void SetStreamingWWW(WWW* request);
    WWW* GetStreamingWWW() const { return m_WWW; }
    MovieDecoder& GetDecoder() { return m_Decoder; }

protected:
    ~MovieTexture() override;

private:
    bool HasStream() const { return m_Decoder.HasVideo() || m_Decoder.HasAudio(); }

    bool m_Loop = false;
    PPtr<AudioClip> m_AudioClip;
    dynamic_array<UInt8> m_MovieData;
    MovieDecoder m_Decoder;
    WWW* m_WWW = nullptr;  // one reference held
};
