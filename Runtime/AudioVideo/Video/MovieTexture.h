#pragma once
// MovieTexture: a texture that shows a movie stored as Ogg (Theora video,
// Vorbis sound) in "m_MovieData", with its sound track in "m_AudioClip".
// The stored movie loads and saves; this player has no movie decoder yet:
// Play reports that once and the texture stays stopped.

#include "Runtime/AudioVideo/Video/VideoTexture.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/References/PPtr.h"

class AudioClip;

class MovieTexture : public VideoTexture
{
    REGISTER_DERIVED_CLASS(MovieTexture, VideoTexture)
    DECLARE_OBJECT_SERIALIZE()
public:
    MovieTexture(MemoryLabel label, ObjectCreationMode mode);

    void Play() override;

    bool GetLoop() const { return m_Loop; }
    void SetLoop(bool loop) { m_Loop = loop; }
    PPtr<AudioClip> GetMovieAudioClip() const { return m_AudioClip; }
    const dynamic_array<UInt8>& GetMovieData() const { return m_MovieData; }
    void SetMovieData(const UInt8* data, size_t size);

protected:
    ~MovieTexture() override;

private:
    bool m_Loop = false;
    PPtr<AudioClip> m_AudioClip;
    dynamic_array<UInt8> m_MovieData;
};
