#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/AudioVideo/Video/WebCamTexture.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

namespace
{
// A source that always starts, so the base's own playing flag shows.
class RunningVideoTexture : public VideoTexture
{
    REGISTER_DERIVED_CLASS_WITH_ID(RunningVideoTexture, VideoTexture, ClassID(ProceduralTexture))
public:
    RunningVideoTexture(MemoryLabel label, ObjectCreationMode mode) : VideoTexture(label, mode) {}

protected:
    ~RunningVideoTexture() override = default;
};
IMPLEMENT_CLASS(RunningVideoTexture)

template <class T>
T* Create()
{
    return static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}
} // namespace

TEST_F(SceneTest, VideoTexturesCarryTheirClassIDsAndTheBasePlaySetsPlaying)
{
    MovieTexture* movie = Create<MovieTexture>();
    WebCamTexture* camera = Create<WebCamTexture>();
    ASSERT_TRUE(movie && camera);
    EXPECT_EQ(movie->GetClassID(), 152);
    EXPECT_EQ(camera->GetClassID(), 158);
    EXPECT_TRUE(movie->IsDerivedFrom(ClassID(Texture)));

    RunningVideoTexture* video = Create<RunningVideoTexture>();
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->IsPlaying());
    video->Play();
    video->Play();
    EXPECT_TRUE(video->IsPlaying());
    video->Pause();
    EXPECT_FALSE(video->IsPlaying());
    video->Play();
    video->Stop();
    EXPECT_FALSE(video->IsPlaying());

    // Without a decoder or a camera nothing starts, so neither claims to play.
    movie->Play();
    camera->Play();
    EXPECT_FALSE(movie->IsPlaying());
    EXPECT_FALSE(camera->IsPlaying());
    EXPECT_TRUE(LogContains("cannot decode movies yet"));
    EXPECT_TRUE(LogContains("no web camera capture yet"));

    DestroyObjectByInstanceID(movie->GetInstanceID());
    DestroyObjectByInstanceID(camera->GetInstanceID());
    DestroyObjectByInstanceID(video->GetInstanceID());
}
