// The kit's effect units on the manual clock: what each does to tones played
// through a group whose chain holds it.

#include "Tests/AudioVideo/TestSupport/ManualKit.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <cmath>

using namespace AudioKit;

namespace
{
// Plays the sound through a new group whose chain holds the unit, for the kit to run.
void PlayThrough(ManualKit& kit, Sound* sound, DSP* unit)
{
    ChannelGroup* group = nullptr;
    ASSERT_EQ(kit.System()->createChannelGroup("through", &group), OK);
    ASSERT_EQ(group->addDSP(unit, nullptr), OK);
    Channel* channel = kit.Play(sound, true);
    channel->setChannelGroup(group);
    channel->setPaused(false);
}

// The steady level of a 0.8 tone through a group holding a unit of the type at the cutoff (1.0 = unchanged).
float LevelThrough(DSP_TYPE type, float cutoff, double frequency, bool bypass = false)
{
    ManualKit kit;
    Sound* sound = kit.SoundFromBytes(databuilder::EncodeWav(databuilder::MakeTone(frequency, 0.8, 0.5, 44100, 1), 1,
                                                             44100, databuilder::PCMFormat::Float32));
    DSP* unit = nullptr;
    EXPECT_EQ(kit.System()->createDSPByType(type, &unit), OK);
    if (!unit)
        return -1.0f;
    EXPECT_EQ(unit->setParameter(0, cutoff), OK);
    // What is not a number is refused and the unit keeps its last value.
    EXPECT_EQ(unit->setParameter(0, std::nanf("")), ERR_INVALID_FLOAT);
    unit->setBypass(bypass);
    PlayThrough(kit, sound, unit);
    kit.Run(22050);
    const PlayedSound played = kit.Finish();
    return Peak(played, 0, 8192, 8192) / 0.8f;
}

float Decibels(float level)
{
    return 20.0f * std::log10(level);
}
} // namespace

TEST(AudioKitEffects, LowAndHighPassAt1000HzCutTheFarSideAndKeepTheNearOne)
{
    struct Case
    {
        DSP_TYPE type;
        double frequency;
        bool bypass;
        float minDb, maxDb;
    };
    const Case cases[] = {
        {DSP_TYPE_LOWPASS, 5000.0, false, -200.0f, -20.0f}, {DSP_TYPE_LOWPASS, 200.0, false, -1.0f, 1.0f},
        {DSP_TYPE_HIGHPASS, 200.0, false, -200.0f, -20.0f}, {DSP_TYPE_HIGHPASS, 5000.0, false, -1.0f, 1.0f},
        {DSP_TYPE_LOWPASS, 5000.0, true, -0.1f, 0.1f},  // bypassed: passes its input on
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.frequency << " Hz, bypass " << c.bypass);
        const float db = Decibels(LevelThrough(c.type, 1000.0f, c.frequency, c.bypass));
        EXPECT_GE(db, c.minDb);
        EXPECT_LE(db, c.maxDb);
    }
    ManualKit kit;
    DSP* unit = nullptr;
    EXPECT_EQ(kit.System()->createDSPByType(DSP_TYPE_PITCHSHIFT, &unit), ERR_UNSUPPORTED);
    EXPECT_EQ(unit, nullptr);
}

TEST(AudioKitEffects, AnEchoRepeatsAClickEachDelayAtTheDecayOfTheLast)
{
    ManualKit kit;
    std::vector<float> click(44100, 0.0f);
    click[0] = 0.8f;
    Sound* sound =
        kit.SoundFromBytes(databuilder::EncodeWav(click, 1, 44100, databuilder::PCMFormat::Float32));
    DSP* echo = nullptr;
    ASSERT_EQ(kit.System()->createDSPByType(DSP_TYPE_ECHO, &echo), OK);
    const float parameters[] = {100.0f, 0.5f, 0.0f, 1.0f, 1.0f};  // 100 ms, decay 0.5, dry 1, wet 1
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(echo->setParameter(i, parameters[i]), OK);
    PlayThrough(kit, sound, echo);
    kit.Run(22050);
    const PlayedSound played = kit.Finish();
    const size_t first = FindSound(played, 0).first;
    const float expected[] = {0.8f, 0.8f, 0.4f, 0.2f};
    for (size_t repeat = 0; repeat < 4; ++repeat)
    {
        SCOPED_TRACE(repeat);
        EXPECT_NEAR(played.At(first + repeat * 4410, 0), expected[repeat], expected[repeat] * 0.05f);
        // Silence between the repeats.
        EXPECT_LT(Peak(played, 0, first + repeat * 4410 + 1, 4400), 1e-3f);
    }
}
