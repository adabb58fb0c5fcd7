// Audio sources and listeners over a running kit: stored settings and their
// limits, playback states and the manager's lists, scheduling on the DSP
// clock, roll-off and the listeners' choice; reverb zones and built-in filters.

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Components/AudioFilter.h"
#include "Runtime/AudioVideo/Components/AudioFilterUnits.h"
#include "Runtime/AudioVideo/Components/AudioListener.h"
#include "Runtime/AudioVideo/Components/AudioReverbZone.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/AudioVideo/TestSupport/AudioFixture.h"
#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"
#include "Tests/AudioVideo/TestSupport/StoredSourceLayouts.h"
#include "Tests/TestSupport/TempFolder.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <chrono>
#include <cstring>
#include <cmath>
#include <thread>

using namespace databuilder;

namespace
{
// Builds sources, listeners and reverb zones on game objects of their own, and destroys those
// objects when the test ends. The makers expect StartAudio to have been called by the test.
class AudioSourceTest : public AudioTest
{
protected:
    // A source on a new active game object, with a clip of the tone.
    AudioSource* MakeSource(const char* name, double seconds = 1.0, bool threeD = false)
    {
        GameObject* go = CreateGameObject(name, "Transform", nullptr);
        m_GameObjects.push_back(go);
        auto* source = static_cast<AudioSource*>(
            Object::CreateByClassID(ClassID(AudioSource), 0, kMemBaseObject, kCreateObjectDefault));
        // Reset gives the defaults, so it comes before the settings. Play on awake is turned off
        // before the source joins its active game object, which leaves the tests to decide when it
        // starts.
        source->Reset();
        source->SetPlayOnAwake(false);
        go->AttachComponent(*source);
        AudioClip* clip = ClipOf(EncodeWav(MakeTone(440.0, 0.8, seconds, 44100, 1), 1, 44100, PCMFormat::Int16), 1, 20);
        clip->Set3D(threeD);
        source->SetAudioClip(clip);
        return source;
    }
    AudioListener* MakeListener(const char* name, const Vector3f& position)
    {
        GameObject* go = CreateGameObject(name, "Transform", nullptr);
        m_GameObjects.push_back(go);
        // The game object is in place before the listener joins it.
        go->GetTransform().SetPosition(position);
        auto* listener = static_cast<AudioListener*>(
            Object::CreateByClassID(ClassID(AudioListener), 0, kMemBaseObject, kCreateObjectDefault));
        listener->Reset();
        go->AttachComponent(*listener);
        return listener;
    }
    AudioReverbZone* MakeZone(const char* name, int preset)
    {
        GameObject* go = CreateGameObject(name, "Transform", nullptr);
        m_GameObjects.push_back(go);
        auto* zone = static_cast<AudioReverbZone*>(
            Object::CreateByClassID(ClassID(AudioReverbZone), 0, kMemBaseObject, kCreateObjectDefault));
        // Reset has to come before the preset, which it would otherwise set back to the default.
        zone->Reset();
        zone->SetPreset(preset);
        go->AttachComponent(*zone);
        return zone;
    }
    // The game objects go first, while what the base fixture set up is still there for their
    // components.
    void TearDown() override
    {
        for (GameObject* go : m_GameObjects)
            DestroyObjectImmediateChecked(go, true);
        AudioTest::TearDown();
    }
    // The game objects the makers created. A test that destroys them itself must clear this list,
    // or TearDown would destroy them a second time.
    std::vector<GameObject*> m_GameObjects;
};
} // namespace

// Reads one source several times from stored records, newer and older, to see which values are
// repaired and how curves over distance become curves over 0..1.
TEST_F(AudioSourceTest, StoredSettingsAreRepairedAndOldCurvesRescaled)
{
    StartAudio();
    StoredSourceVersion2 stored;
    stored.minDistance = 5;
    stored.maxDistance = 20;
    // Key times in this layout are distances. Over the maximum of 20 the time 10 becomes 0.5, and
    // the slope grows by the same factor: 0.02 * 20 = 0.4.
    stored.rolloff.AddKey(Keyframe(10.0f, 0.5f, 0.02f, 0.02f));
    stored.rolloff.AddKey(Keyframe(20.0f, 0.0f));
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "AudioSource");
    auto* source =
        static_cast<AudioSource*>(Object::CreateByClassID(ClassID(AudioSource), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(source);
    ReadObjectSafe(*source, tree, WriteValue(stored));
    const AnimationCurve& rolloff = source->GetCustomRolloffCurve();
    ASSERT_EQ(rolloff.GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(rolloff.GetKey(0).time, 0.5f);
    EXPECT_FLOAT_EQ(rolloff.GetKey(0).inSlope, 0.4f);
    EXPECT_FLOAT_EQ(rolloff.GetKey(1).time, 1.0f);

    // A maximum below the minimum, values that are no numbers, a distance that cannot divide.
    stored.maxDistance = 2;
    stored.volume = std::nanf("");
    stored.pitch = INFINITY;
    ReadObjectSafe(*source, tree, WriteValue(stored));
    // The maximum is lifted to just above the minimum of 5, so the range between them is not
    // empty.
    EXPECT_FLOAT_EQ(source->GetMaxDistance(), 5.000001f);
    EXPECT_EQ(source->GetVolume(), 1.0f);
    EXPECT_EQ(source->GetPitch(), 1.0f);
    // With a maximum of 0 there is nothing to divide by, so the key times stay distances and the
    // first key is still at 10.
    stored.maxDistance = 0;
    ReadObjectSafe(*source, tree, WriteValue(stored));
    EXPECT_FLOAT_EQ(source->GetCustomRolloffCurve().GetKey(0).time, 10.0f);

    // The oldest layout: its gain curve rebuilt in keys over 0..1 of the default maximum distance.
    StoredSourceVersion1 oldest;
    oldest.volume = 0.5f;
    TypeTree oldestTree;
    BuildValueTypeTree(oldest, oldestTree, "AudioSource");
    ReadObjectSafe(*source, oldestTree, WriteValue(oldest));
    EXPECT_EQ(source->GetRolloffMode(), AudioSource::kRolloffCustom);
    EXPECT_EQ(source->GetMaxDistance(), 500.0f);
    const AnimationCurve& rebuilt = source->GetCustomRolloffCurve();
    ASSERT_GT(rebuilt.GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(rebuilt.GetKey(0).value, 0.5f / 0.9f);  // 1 / ((0 - 1) * 0.1 + 1) * 0.5
    // Time 1 stands for the default maximum distance of 500.
    EXPECT_FLOAT_EQ(rebuilt.GetKey(rebuilt.GetKeyCount() - 1).time, 1.0f);
    // Distance 11 lies at 11 / 500 = 0.022 on the curve. The tolerance allows for interpolation
    // between the sampled keys.
    EXPECT_NEAR(source->GetRolloffGain(11.0f), 0.25f, 0.005f);  // 1 / ((11 - 1) * 0.1 + 1) * 0.5, between keys

    // Settings from code keep to their limits.
    source->SetPitch(std::nanf(""));
    EXPECT_TRUE(LogContains("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!"));
    EXPECT_EQ(source->GetPitch(), 1.0f);
    // The spread is limited to 360 degrees and kept in its curve as a fraction of that, so the key
    // reads 1.
    source->SetSpread(720.0f);
    EXPECT_FLOAT_EQ(source->GetSpread(), 360.0f);
    EXPECT_FLOAT_EQ(source->GetSpreadCurve().GetKey(0).value, 1.0f);
    source->SetPanLevel(2.0f);
    EXPECT_FLOAT_EQ(source->GetPanLevel(), 1.0f);
}

// Follows one source through the manager's lists: scheduled after Play, active after the next
// Update, and still active after its main channel stops for as long as a one-shot sounds.
TEST_F(AudioSourceTest, PlayingResumesAPausedSourceRestartsAPlayingOneAndOneShotsKeepItListed)
{
    AudioManager* manager = StartAudio();
    AudioSource* source = MakeSource("source");
    source->Play();
    AudioKit::Channel* first = source->GetChannel();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(source->IsPlaying());
    EXPECT_TRUE(manager->IsSourceScheduled(*source));
    // Play only puts the source on the scheduled list; Update moves it to the active one.
    manager->Update();
    EXPECT_TRUE(manager->IsSourceActive(*source));

    source->Pause();
    EXPECT_FALSE(source->IsPlaying());
    source->Play();
    EXPECT_EQ(source->GetChannel(), first);  // resumed
    source->Play();
    EXPECT_NE(source->GetChannel(), first);  // restarted
    bool paused = false;
    // A restart gives up the old channel, so the pointer kept from before is now a stale handle,
    // which the kit reports.
    EXPECT_EQ(first->getPaused(&paused), AudioKit::ERR_INVALID_HANDLE);

    source->PlayOneShot(*source->GetAudioClip(), 0.5f);
    // Stop(false) ends the main channel and leaves one-shots playing, so the source has to stay
    // listed. Stop(true) ends the one-shots as well, and the source leaves the lists.
    source->Stop(false);
    EXPECT_EQ(source->GetOneShotCount(), 1u);
    EXPECT_TRUE(manager->IsSourceActive(*source));
    source->Stop(true);
    EXPECT_FALSE(manager->IsSourceActive(*source) || manager->IsSourcePaused(*source));

    source->SetEnabled(false);
    // Play on a disabled source logs a message and creates no channel.
    source->Play();
    EXPECT_TRUE(LogContains("Can not play a disabled audio source"));
    EXPECT_EQ(source->GetChannel(), nullptr);
}

// The pause is set before anything plays, so this covers sounds that start during a pause, both
// one-shots and the main channel.
TEST_F(AudioSourceTest, TheListenerPauseHoldsOneShotsUnlessTheSourceIgnoresIt)
{
    AudioManager* manager = StartAudio();
    AudioSource* held = MakeSource("held");
    AudioSource* free = MakeSource("free");
    free->SetIgnoreListenerPause(true);
    manager->SetPause(true);
    held->PlayOneShot(*held->GetAudioClip(), 1.0f);
    free->PlayOneShot(*free->GetAudioClip(), 1.0f);
    EXPECT_TRUE(manager->IsSourcePaused(*held));
    EXPECT_TRUE(manager->IsSourceActive(*free));
    // A playing source under the pause stays paused; one that ignores it plays on.
    held->Play();
    free->Play();
    // Update handles the plays just scheduled and must not wake the held source while the listener
    // pause lasts.
    manager->Update();
    bool paused = false;
    held->GetChannel()->getPaused(&paused);
    EXPECT_TRUE(paused);
    free->GetChannel()->getPaused(&paused);
    EXPECT_FALSE(paused);
    // Lifting the pause releases the held channel at once, with no Update in between.
    manager->SetPause(false);
    held->GetChannel()->getPaused(&paused);
    EXPECT_FALSE(paused);
}

TEST_F(AudioSourceTest, RolloffModesGiveTheirGainsAndDistancesAreToTheFirstListener)
{
    AudioManager* manager = StartAudio();
    AudioSource* source = MakeSource("source");
    source->SetMinDistance(1.0f);
    source->SetMaxDistance(500.0f);
    // Inside the minimum distance the gain is full. Beyond it the gain is 1 / (1 + (distance - 1))
    // with these settings, so distance 10 gives 0.1.
    EXPECT_FLOAT_EQ(source->GetRolloffGain(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(source->GetRolloffGain(10.0f), 0.1f);
    // "Rolloff Scale" 2 doubles the distance beyond the minimum: 1 / (1 + 2 * 2). It
    // is a stored setting, the second float of the manager's record after "m_Volume".
    ByteVector bytes = WriteObject(*manager);
    const float two = 2.0f;
    // Four bytes skip the volume, the record's first float. Reading the patched record back puts
    // the new scale into the running manager.
    std::memcpy(bytes.data() + 4, &two, 4);
    ReadObject(*manager, bytes);
    EXPECT_FLOAT_EQ(source->GetRolloffGain(3.0f), 0.2f);
    source->SetRolloffMode(AudioSource::kRolloffLinear);
    // The minimum and maximum are now both 1, so the linear slope has no length to divide by; the
    // gain is 1 at every distance asked.
    source->SetMaxDistance(1.0f);
    EXPECT_FLOAT_EQ(source->GetRolloffGain(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(source->GetRolloffGain(100.0f), 1.0f);

    // Two listeners: the first listed is the one distances are to.
    AudioListener* near = MakeListener("near", Vector3f(1.0f, 0.0f, 0.0f));
    AudioListener* far = MakeListener("far", Vector3f(100.0f, 0.0f, 0.0f));
    // Order in the list decides, not distance: the listener made last comes first, though it is
    // 100 units away. Once it is disabled the earlier one takes its place.
    EXPECT_EQ(manager->GetFirstAudioListener(), far);
    far->SetEnabled(false);
    EXPECT_EQ(manager->GetFirstAudioListener(), near);
}

TEST_F(AudioSourceTest, ScheduledPlaysStartOnTheirExactDSPClockFrames)
{
    TempFolder folder("audiosources");
    const std::string wav = folder / "out.wav";
    // The variable is needed only while the kit starts and opens its file, so it is removed right
    // after StartAudio.
    setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
    AudioManager* manager = StartAudio();
    unsetenv("ZARVO_AUDIO_WAV");
    AudioSource* left = MakeSource("left", 0.1);
    AudioSource* right = MakeSource("right", 0.1);
    // Hard left and hard right put each tone in its own channel of the file, where its start can
    // be found without the other.
    left->SetPan(-1.0f);
    right->SetPan(1.0f);
    // Both plays count from one reading of the time, so their distance is exactly 0.25 seconds
    // however long the calls take.
    const double now = manager->GetDSPTime();
    left->Play(now + 1.0);
    right->Play(now + 1.25);
    manager->Update();
    // The clock origin turns DSP time into frames of the kit's clock. The 0.2 seconds cover the
    // 0.1 second tone of the later source and as much again to spare.
    const uint64_t end = manager->GetDSPClockOrigin() + uint64_t((now + 1.25 + 0.2) * 44100.0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->GetDSPClock() < end && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(manager->GetDSPClock(), end);
    // The file is read only after the manager is destroyed and its output closed. The slot is
    // emptied first, then the game objects go while the manager still exists, and the list is
    // cleared so that TearDown finds nothing left to destroy.
    SetManagerInSlot(kManagerSlotAudioManager, nullptr);
    for (GameObject* go : m_GameObjects)
        DestroyObjectImmediateChecked(go, true);
    m_GameObjects.clear();
    DestroyOneObject(manager);
    const PlayedSound played = ReadWavFile(wav);
    const SoundExtent first = FindSound(played, 0);
    const SoundExtent second = FindSound(played, 1);
    // Both sounds must have been found, or the difference of their starts would mean nothing.
    ASSERT_LT(first.first, first.end);
    ASSERT_LT(second.first, second.end);
    // 0.25 * 44100 = 11025 frames, with no tolerance. The two tones are alike, so any delay in
    // detecting their first sample cancels out.
    EXPECT_EQ(second.first - first.first, 11025u);
}

TEST_F(AudioSourceTest, APlayingSourcesOutputAndSpectrumShowItsTone)
{
    AudioManager* manager = StartAudio();
    AudioSource* source = MakeSource("source");
    source->Play();
    manager->Update();
    std::vector<float> wave(1024), spectrum(1024);
    source->GetOutputData(wave.data(), 1024, 0);  // the first question starts the recording
    // The recording starts empty, so the test lets 8192 frames pass, eight times what it then asks
    // for.
    const uint64_t until = manager->GetDSPClock() + 8192;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->GetDSPClock() < until && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    source->GetOutputData(wave.data(), 1024, 0);
    source->GetSpectrumData(spectrum.data(), 1024, 0, AudioKit::DSP_FFT_WINDOW_BLACKMANHARRIS);
    // Only upward crossings count, one for each period: 440 * 1024 / 44100 is about 10.2. Where
    // the window begins in the wave can change the count by one.
    int crossings = 0;
    for (size_t i = 1; i < wave.size(); ++i)
        crossings += wave[i - 1] <= 0.0f && wave[i] > 0.0f;
    EXPECT_NEAR(crossings, 10, 1);  // 440 Hz in 1024 frames at 44,100 Hz
    const size_t loudest = size_t(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
    // The 1024 bins cover 0 to 22,050 Hz, about 21.5 Hz each, so 440 Hz falls at 20.4, in bin 20.
    EXPECT_EQ(loudest, size_t(440.0 / (22050.0 / 1024.0)));
}

TEST_F(AudioSourceTest, AReverbZonePushesItsPresetOrItsOwnFieldsWithinTheirLimits)
{
    StartAudio();
    AudioReverbZone* zone = MakeZone("zone", 1);
    ASSERT_NE(zone->GetKitReverb(), nullptr);
    // Asks the kit's reverb object rather than the zone, so it shows what was really pushed.
    auto kitRoom = [&] {
        AudioKit::REVERB_PROPERTIES properties{};
        EXPECT_EQ(zone->GetKitReverb()->getProperties(&properties), AudioKit::OK);
        return properties.Room;
    };
    // A preset row wins over the fields, which still store what scripts set.
    zone->SetRoom(-500);
    EXPECT_EQ(zone->GetRoom(), -500);
    // The kit still has the room level of preset 1, although the zone's own field now says -500.
    EXPECT_EQ(kitRoom(), -1000);
    // Preset 27 lets the zone's own fields through. The room is set again after it because
    // choosing a preset may rewrite the fields.
    zone->SetPreset(27);
    zone->SetRoom(-500);
    EXPECT_EQ(kitRoom(), -500);
    // The limits, and what is not a number takes its default.
    zone->SetRoom(500);
    EXPECT_EQ(zone->GetRoom(), 0);
    zone->SetDecayTime(50.0f);
    EXPECT_EQ(zone->GetDecayTime(), 20.0f);
    zone->SetDecayTime(std::nanf(""));
    EXPECT_EQ(zone->GetDecayTime(), 1.49f);
    zone->SetMaxDistance(5.0f);
    EXPECT_EQ(zone->GetMaxDistance(), zone->GetMinDistance());
    // Choosing a preset changes the fields at once.
    zone->SetPreset(9);
    EXPECT_EQ(zone->GetDecayTime(), 2.91f);
}

// Plays the same tone twice into a WAV file, first from a source that bypasses reverb zones and
// then from one that does not, and compares what is left after each tone has ended.
TEST_F(AudioSourceTest, ASourceInACaveZoneGetsATailUnlessItBypassesZones)
{
    TempFolder folder("audiozones");
    const std::string wav = folder / "out.wav";
    setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
    AudioManager* manager = StartAudio();
    unsetenv("ZARVO_AUDIO_WAV");
    MakeZone("cave", 9);  // at the listener's place: within its minimum distance
    // The bypassing source plays first. The other way round, the tail of the heard tone could run
    // into the stretch that has to be silent.
    AudioSource* bypassing = MakeSource("bypassing", 0.1);
    AudioSource* heard = MakeSource("heard", 0.1);
    bypassing->SetBypassReverbZones(true);
    const double now = manager->GetDSPTime();
    bypassing->Play(now + 0.5);
    heard->Play(now + 1.5);
    manager->Update();
    // The wait ends 0.5 seconds after the second tone starts, which leaves 0.4 seconds of file for
    // its tail.
    const uint64_t end = manager->GetDSPClockOrigin() + uint64_t((now + 2.0) * 44100.0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->GetDSPClock() < end && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(manager->GetDSPClock(), end);
    // The manager has to be gone before the file is read, and the game objects before the manager.
    SetManagerInSlot(kManagerSlotAudioManager, nullptr);
    for (GameObject* go : m_GameObjects)
        DestroyObjectImmediateChecked(go, true);
    m_GameObjects.clear();
    DestroyOneObject(manager);
    const PlayedSound played = ReadWavFile(wav);
    // The first sound in the file is the bypassing one; the heard tone starts 44,100 frames, one
    // second, later.
    const size_t first = FindSound(played, 0).first;
    ASSERT_GT(played.FrameCount(), first + 44100 + 4410 + 11025);
    // Each tone lasts 4410 frames; a tail is what follows it.
    EXPECT_EQ(Peak(played, 0, first + 4410 + 441, 11025), 0.0f);
    EXPECT_GT(Peak(played, 0, first + 44100 + 4410 + 441, 11025), 1e-3f);
}

namespace
{
// Enabled or not is settled before the filter joins the game object, so a disabled one is never
// active there, not even for a moment.
template <class T>
T* AddFilter(GameObject& go, bool enabled = true)
{
    auto* filter = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    filter->Reset();
    filter->SetEnabled(enabled);
    go.AttachComponent(*filter);
    return filter;
}

// Reads a parameter from the filter's unit in the kit, not from the filter's own field, so it
// shows what was pushed. It does not create the unit, and a missing one fails the test and gives
// NaN.
float Parameter(AudioFilter& filter, int index)
{
    float value = NAN;
    AudioKit::DSP* unit = filter.GetExistingDSP();
    EXPECT_NE(unit, nullptr);
    if (unit)
    {
        EXPECT_EQ(unit->getParameter(index, &value, nullptr, 0), AudioKit::OK);
    }
    return value;
}
} // namespace

TEST_F(AudioSourceTest, BuiltInFiltersPushTheirParametersAndABypassWhileDisabled)
{
    StartAudio();
    AudioSource* source = MakeSource("filtered");
    GameObject& go = source->GetGameObject();

    // Limits apply to stored data; scripts' values go to the unit as they are.
    auto* echo = AddFilter<AudioEchoFilter>(go);
    // 3 is below the limit of 10 and still reaches the unit; only CheckConsistency, the check for
    // stored data, raises the field to 10.
    echo->SetDelay(3);
    EXPECT_EQ(Parameter(*echo, 0), 3.0f);
    echo->CheckConsistency();
    EXPECT_EQ(echo->GetDelay(), 10u);

    // A disabled filter's unit exists, bypassed; enabling it clears the bypass with its parameters pushed.
    auto* lowPass = AddFilter<AudioLowPassFilter>(go, false);
    ASSERT_NE(lowPass->GetDSP(), nullptr);  // as a playing source asks for it
    bool bypass = false;
    lowPass->GetExistingDSP()->getBypass(&bypass);
    EXPECT_TRUE(bypass);
    lowPass->SetEnabled(true);
    lowPass->GetExistingDSP()->getBypass(&bypass);
    EXPECT_FALSE(bypass);
    // The default cutoff of 5000 Hz reached the unit without a setter being called.
    EXPECT_EQ(Parameter(*lowPass, 0), 5000.0f);

    // A curve of two keys drives the cutoff by distance over the maximum.
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, 0.0f, 1.0f, 1.0f));  // a straight line
    curve.AddKey(Keyframe(1.0f, 1.0f, 1.0f, 1.0f));
    lowPass->SetCustomCurve(curve);
    UpdateLowPassFromCurve(go, 0.25f);
    EXPECT_NEAR(Parameter(*lowPass, 0), 22000.0f - 21990.0f * 0.25f, 0.5f);

    // The room rolloff is kept but never sent; a preset row overrides the fields it covers.
    auto* reverb = AddFilter<AudioReverbFilter>(go);
    // -777 serves as a marker: if the rolloff were sent, it would turn up in one of the 14
    // parameters read below.
    reverb->SetValue(AudioReverbFilter::kRoomRolloff, -777.0f);
    for (int i = 0; i < 14; ++i)
        EXPECT_NE(Parameter(*reverb, i), -777.0f) << i;
    reverb->SetPreset(9);
    reverb->SetValue(AudioReverbFilter::kDecayTime, 7.0f);
    // Unlike the reverb zone, the filter does not keep the 7 in its field: both the field and the
    // unit hold the preset's 2.91.
    EXPECT_EQ(reverb->GetValue(AudioReverbFilter::kDecayTime), 2.91f);
    EXPECT_EQ(Parameter(*reverb, 3), 2.91f);

    // A filter added to a listener's game object has its unit at once.
    AudioListener* listener = MakeListener("ears", Vector3f(0.0f, 0.0f, 0.0f));
    auto* distortion = AddFilter<AudioDistortionFilter>(listener->GetGameObject());
    // No GetDSP call is needed here, unlike for the low-pass filter above, whose unit was made on
    // request.
    EXPECT_NE(distortion->GetExistingDSP(), nullptr);
}
