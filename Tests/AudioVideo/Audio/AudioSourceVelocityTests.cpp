// A source's velocity for the Doppler shift: a rigid body on its own game
// object gives it; one on a parent does not (the source then moves only as its
// position changes).

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Tests/Physics/PhysicsTestSupport.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

namespace
{
// Plays one clip on two sources, steps the audio manager and reads back the velocity each playing
// channel holds. SetUp puts an audio manager in its slot and builds the clip from a WAV in memory;
// PlayOn starts it on a game object, and KitVelocity asks the kit's channel. Update has to run
// before FixedUpdate, since the first starts the sounds and the second passes their velocities on.
class AudioSourceVelocityTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        // Cleared before the manager is created, so a path left in the environment cannot send
        // this run's output to a WAV file.
        unsetenv("ZARVO_AUDIO_WAV");
        audio = CreateManagerInSlot<AudioManager>(kManagerSlotAudioManager);
        const std::vector<uint8_t> wav = databuilder::EncodeWav(databuilder::MakeTone(440.0, 0.8, 1.0, 44100, 1), 1,
                                                                44100, databuilder::PCMFormat::Int16);
        clip = NewClip();
        clip->InitFromMemory(wav.data(), wav.size(), true, false, 0, false, 20, 0);
    }
    void TearDown() override
    {
        PhysicsTest::TearDown();
        DestroyOneObject(clip);
        // The slot is emptied before the manager is destroyed, so it never points at a dead
        // object.
        SetManagerInSlot(kManagerSlotAudioManager, nullptr);
        DestroyOneObject(audio);
    }
    static AudioClip* NewClip()
    {
        auto* made = static_cast<AudioClip*>(
            Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        made->Reset();
        return made;
    }
    AudioSource* PlayOn(GameObject* gameObject)
    {
        AudioSource* source = Get<AudioSource>(gameObject);
        source->SetAudioClip(clip);
        source->Play();
        return source;
    }
    static AudioKit::VECTOR KitVelocity(AudioSource* source)
    {
        AudioKit::VECTOR position{}, velocity{};
        // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(source->GetChannel()->get3DAttributes(&position, &velocity), AudioKit::OK);
        return velocity;
    }
    AudioManager* audio = nullptr;
    AudioClip* clip = nullptr;
};
} // namespace

TEST_F(AudioSourceVelocityTest, ARigidBodyOnTheSourcesOwnGameObjectGivesItsVelocityOneOnAParentDoesNot)
{
    GameObject* own = Make("own", Vector3f(0, 10, 0), "Rigidbody", "AudioSource");
    // With gravity on, a physics step would pull y away from the 2 expected below.
    Get<Rigidbody>(own)->SetUseGravity(false);
    Get<Rigidbody>(own)->SetVelocity(Vector3f(1, 2, 3));
    GameObject* parent = Make("parent", Vector3f(5, 10, 0), "Rigidbody");
    Get<Rigidbody>(parent)->SetUseGravity(false);
    Get<Rigidbody>(parent)->SetVelocity(Vector3f(4, 0, 0));
    // Made where the parent stands and not moved afterwards, so its position gives a velocity of
    // 0; an inherited one would show as 4 on x.
    GameObject* child = Make("child", Vector3f(5, 10, 0), "AudioSource");
    child->GetTransform().SetParent(&parent->GetTransform());
    AudioSource* ownSource = PlayOn(own);
    AudioSource* childSource = PlayOn(child);
    audio->Update();  // starts them
    audio->FixedUpdate();  // both update in the fixed step: each has a rigid body on itself or above
    const AudioKit::VECTOR ownVelocity = KitVelocity(ownSource);
    EXPECT_FLOAT_EQ(ownVelocity.x, 1.0f);
    EXPECT_FLOAT_EQ(ownVelocity.y, 2.0f);
    EXPECT_FLOAT_EQ(ownVelocity.z, 3.0f);
    const AudioKit::VECTOR childVelocity = KitVelocity(childSource);
    EXPECT_EQ(childVelocity.x, 0.0f);
    EXPECT_EQ(childVelocity.y, 0.0f);
    EXPECT_EQ(childVelocity.z, 0.0f);
}
