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
    // ASSERT_EQ returns from this void helper only: after a failure here or on the next line
    // nothing is played and the caller carries on.
    ASSERT_EQ(kit.System()->createChannelGroup("through", &group), OK);
    ASSERT_EQ(group->addDSP(unit, nullptr), OK);
    // Started paused so that the voice is in the group before its first frame is mixed; otherwise
    // the opening, such as a click on frame 0, could miss the unit.
    Channel* channel = kit.Play(sound, true);
    channel->setChannelGroup(group);
    channel->setPaused(false);
}

// The steady level of a 0.8 tone through a group holding a unit of the type at the cutoff (1.0 = unchanged).
float LevelThrough(DSP_TYPE type, float cutoff, double frequency, bool bypass = false)
{
    ManualKit kit;
    // Half a second at 44,100 Hz is 22,050 frames, the length of the run below. Float samples keep
    // 16-bit rounding out of the measured level.
    Sound* sound = kit.SoundFromBytes(databuilder::EncodeWav(databuilder::MakeTone(frequency, 0.8, 0.5, 44100, 1), 1,
                                                             44100, databuilder::PCMFormat::Float32));
    DSP* unit = nullptr;
    EXPECT_EQ(kit.System()->createDSPByType(type, &unit), OK);
    // ASSERT_* cannot be used in a function that returns a value, so a missing unit is reported as
    // -1. Its logarithm is not a number, which fails both bounds in the calling test.
    if (!unit)
        return -1.0f;
    EXPECT_EQ(unit->setParameter(0, cutoff), OK);
    // What is not a number is refused and the unit keeps its last value.
    EXPECT_EQ(unit->setParameter(0, std::nanf("")), ERR_INVALID_FLOAT);
    unit->setBypass(bypass);
    PlayThrough(kit, sound, unit);
    kit.Run(22050);
    const PlayedSound played = kit.Finish();
    // Frames 8192 to 16383 leave out the filter's response to the tone's onset and stop well
    // before the tone ends at 22,050. Even at 200 Hz that window holds about 37 periods, so the
    // peak is a true crest.
    return Peak(played, 0, 8192, 8192) / 0.8f;
}

// Amplitude ratio to decibels: 1.0 gives 0 dB, 0.1 gives -20 dB, and 0 gives minus infinity.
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
        // The -200 dB floor makes a completely silent output fail: its minus infinity is below the
        // floor, so a unit that mutes everything does not count as a working filter.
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
    // A refused type must leave the pointer null, because the helpers here go by the pointer when
    // they decide whether to carry on.
    EXPECT_EQ(kit.System()->createDSPByType(DSP_TYPE_PITCHSHIFT, &unit), ERR_UNSUPPORTED);
    EXPECT_EQ(unit, nullptr);
}

TEST(AudioKitEffects, AnEchoRepeatsAClickEachDelayAtTheDecayOfTheLast)
{
    ManualKit kit;
    // The silence after the click keeps the voice alive for the whole half-second run, so the unit
    // is still being fed while it repeats.
    std::vector<float> click(44100, 0.0f);
    click[0] = 0.8f;
    Sound* sound =
        kit.SoundFromBytes(databuilder::EncodeWav(click, 1, 44100, databuilder::PCMFormat::Float32));
    DSP* echo = nullptr;
    ASSERT_EQ(kit.System()->createDSPByType(DSP_TYPE_ECHO, &echo), OK);
    const float parameters[] = {100.0f, 0.5f, 0.0f, 1.0f, 1.0f};  // 100 ms, decay 0.5, dry 1, wet 1
    // The array index is the unit's parameter number, so the order of the values matters.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(echo->setParameter(i, parameters[i]), OK);
    PlayThrough(kit, sound, echo);
    kit.Run(22050);
    const PlayedSound played = kit.Finish();
    // Positions are counted from the first audible frame, so the test does not depend on which
    // frame the voice starts at.
    const size_t first = FindSound(played, 0).first;
    // The click itself, then its repeats: at full wet level the first repeat is as loud as the
    // click, and the decay of 0.5 halves each one after it, 0.8 to 0.4 to 0.2.
    const float expected[] = {0.8f, 0.8f, 0.4f, 0.2f};
    for (size_t repeat = 0; repeat < 4; ++repeat)
    {
        SCOPED_TRACE(repeat);
        // 100 ms is 4410 frames, so the repeats fall at 4410, 8820 and 13,230 after the click. The
        // silence check covers the 4400 frames after each and stops 9 short of the next repeat.
        EXPECT_NEAR(played.At(first + repeat * 4410, 0), expected[repeat], expected[repeat] * 0.05f);
        // Silence between the repeats.
        EXPECT_LT(Peak(played, 0, first + repeat * 4410 + 1, 4400), 1e-3f);
    }
}

TEST(AudioKitEffects, DistortionKeepsAToneAtLevel0AndMovesItsEnergyIntoHarmonicsAt09)
{
    for (const float level : {0.0f, 0.9f})
    {
        SCOPED_TRACE(level);
        ManualKit kit;
        Sound* sound = kit.SoundFromBytes(databuilder::EncodeWav(databuilder::MakeTone(441.0, 0.8, 0.5, 44100, 1), 1,
                                                                 44100, databuilder::PCMFormat::Float32));
        DSP* distortion = nullptr;
        ASSERT_EQ(kit.System()->createDSPByType(DSP_TYPE_DISTORTION, &distortion), OK);
        ASSERT_EQ(distortion->setParameter(0, level), OK);
        PlayThrough(kit, sound, distortion);
        kit.Run(22050);
        const PlayedSound played = kit.Finish();
        // 441 Hz has exactly 100 frames a period: project 40 periods onto the fundamental.
        const size_t first = 4000, count = 4000;
        // Total energy, and the correlation with a sine and a cosine at 441 Hz. Using both makes
        // the result independent of the phase the tone has at the first frame measured.
        double total = 0, sine = 0, cosine = 0;
        for (size_t i = 0; i < count; ++i)
        {
            const double x = played.At(first + i, 0);
            const double phase = 2.0 * 3.14159265358979323846 * double(i) / 100.0;
            total += x * x;
            sine += x * std::sin(phase);
            cosine += x * std::cos(phase);
        }
        // The energy the fundamental holds. A pure 0.8 tone gives a total of 4000 * 0.64 / 2 =
        // 1280 and a sine sum of 4000 * 0.8 / 2 = 1600; 2 * 1600 * 1600 / 4000 is 1280 again,
        // which leaves nothing for the harmonics. This holds only over whole periods.
        const double fundamental = 2.0 * (sine * sine + cosine * cosine) / double(count);
        // Silence makes this 0 / 0, which is not a number and fails either check below.
        const double harmonics = (total - fundamental) / total;
        if (level == 0.0f)
        {
            // With 100 frames a period one sample falls on the crest, so the peak can be held to
            // 0.1 percent.
            EXPECT_NEAR(Peak(played, 0, first, count), 0.8f, 0.8f * 0.001f);
            EXPECT_LT(harmonics, 0.001);
        }
        else
            EXPECT_GE(harmonics, 0.10);
    }
}

TEST(AudioKitEffects, AChorusWithoutWetMixesIsTheDryMixAndOneStillTapRepeatsAClickAfterTheDelay)
{
    struct Case
    {
        float parameters[7];  // dry, wet 1-3, delay ms, rate, depth
        float atStart, atDelay;
    };
    // With no wet mix the click is only scaled by the dry mix, 0.8 * 0.5 = 0.4, and nothing
    // follows. In the second case depth 0 keeps the tap from moving, so the repeat lands on one
    // exact frame at full level.
    const Case cases[] = {{{0.5f, 0.0f, 0.0f, 0.0f, 40.0f, 0.8f, 0.03f}, 0.4f, 0.0f},
                          {{1.0f, 1.0f, 0.0f, 0.0f, 40.0f, 0.8f, 0.0f}, 0.8f, 0.8f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.parameters[1]);
        ManualKit kit;
        std::vector<float> click(44100, 0.0f);
        click[0] = 0.8f;
        Sound* sound = kit.SoundFromBytes(databuilder::EncodeWav(click, 1, 44100, databuilder::PCMFormat::Float32));
        DSP* chorus = nullptr;
        ASSERT_EQ(kit.System()->createDSPByType(DSP_TYPE_CHORUS, &chorus), OK);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(chorus->setParameter(i, c.parameters[i]), OK);
        PlayThrough(kit, sound, chorus);
        kit.Run(8192);
        const PlayedSound played = kit.Finish();
        const size_t first = FindSound(played, 0).first;
        EXPECT_NEAR(played.At(first, 0), c.atStart, 0.001f);
        EXPECT_NEAR(played.At(first + 1764, 0), c.atDelay, 0.001f);  // 40 ms at 44,100 Hz
        // Covers each frame strictly between the click and the repeat at 1764.
        EXPECT_LT(Peak(played, 0, first + 1, 1763), 1e-3f);
    }
}

namespace
{
// A 0.8 click at the start of 2.5 s of silence through an SFX reverb with the
// decay time and dry level (room, reverb level 0 mB, reflections off).
PlayedSound ClickThroughReverb(float decayTime, float dryLevel)
{
    ManualKit kit;
    std::vector<float> click(44100 * 5 / 2, 0.0f);
    click[0] = 0.8f;
    Sound* sound = kit.SoundFromBytes(databuilder::EncodeWav(click, 1, 44100, databuilder::PCMFormat::Float32));
    DSP* reverb = nullptr;
    EXPECT_EQ(kit.System()->createDSPByType(DSP_TYPE_SFXREVERB, &reverb), OK);
    // The empty result has no frames, which the calling test checks for before it reads any.
    if (!reverb)
        return {};
    // Only the dry level (0) and the decay time (3) are set; the others keep the values the unit
    // was created with.
    EXPECT_EQ(reverb->setParameter(0, dryLevel), OK);
    EXPECT_EQ(reverb->setParameter(3, decayTime), OK);
    EXPECT_EQ(reverb->setParameter(3, std::nanf("")), ERR_INVALID_FLOAT);
    PlayThrough(kit, sound, reverb);
    kit.Run(44100 * 5 / 2);
    return kit.Finish();
}
} // namespace

TEST(AudioKitEffects, AReverbTailFallsBy60DbWithinTheDecayTimeAndTheDryLevelRemovesTheClick)
{
    // The click is the first sound of the dry run; the same clock puts it at the same frame in every run.
    const PlayedSound dry = ClickThroughReverb(1.0f, 0.0f);
    ASSERT_GT(dry.FrameCount(), 0u);
    // The later runs have no dry click to search for, so its frame is taken from this one.
    const size_t click = FindSound(dry, 0).first;
    ASSERT_NEAR(dry.At(click, 0), 0.8f, 0.01f);
    const size_t second = 44100;
    struct Case
    {
        float decayTime;
        bool fallen;  // 60 dB below the tail's start after 1.5 s
    };
    for (const Case c : {Case{1.0f, true}, Case{4.0f, false}})
    {
        SCOPED_TRACE(c.decayTime);
        // 100 mB are 1 dB, so this is -100 dB: the 0.8 click drops to 0.000008, under the 0.0001
        // allowed below.
        const PlayedSound played = ClickThroughReverb(c.decayTime, -10000.0f);
        // The last window read ends 1.6 s after the click.
        ASSERT_GT(played.FrameCount(), click + 2 * second);
        // Dry level -10000 mB: the click itself is gone, its tail (after the 40 ms reverb delay) is there.
        EXPECT_LT(Peak(played, 0, click, second / 50), 1e-4f);
        // The first 200 ms hold the 40 ms delay and the opening of the tail. The louder side is
        // taken, as the two need not be alike.
        const float start = std::max(Peak(played, 0, click, second / 5), Peak(played, 1, click, second / 5));
        EXPECT_GT(start, 0.02f);
        const float later =
            std::max(Peak(played, 0, click + second * 3 / 2, second / 10), Peak(played, 1, click + second * 3 / 2, second / 10));
        // A factor of 0.001 is 60 dB. At a steady rate a 1 s decay has fallen about 90 dB after
        // 1.5 s, a 4 s decay only about 22 dB.
        if (c.fallen)
            EXPECT_LT(later, start * 1e-3f);
        else
            EXPECT_GT(later, start * 1e-3f);
    }
}

namespace
{
// Read callbacks: one scales by its user data's first float and adds its second.
RESULT ScaleAndAdd(DSP_STATE* state, float* in, float* out, unsigned int length, int inchannels, int)
{
    // The user data must point to two floats that outlive the kit's runs; the tests pass local
    // arrays.
    void* data = nullptr;
    state->instance->getUserData(&data);
    const float* factors = static_cast<const float*>(data);
    // The length is in frames and the samples are interleaved, hence the product. The output
    // channel count is ignored: as many samples are written as are read.
    for (size_t i = 0; i < size_t(length) * size_t(inchannels); ++i)
        out[i] = in[i] * factors[0] + factors[1];
    return OK;
}
RESULT WritesNothing(DSP_STATE*, float*, float*, unsigned int, int, int)
{
    return OK;
}

DSP* CallbackUnit(ManualKit& kit, DSP_READCALLBACK read, void* userData)
{
    DSP_DESCRIPTION description{};
    description.read = read;
    description.userdata = userData;
    DSP* unit = nullptr;
    EXPECT_EQ(kit.System()->createDSP(&description, &unit), OK);
    return unit;
}
} // namespace

TEST(AudioKitEffects, ReadCallbacksRunInTheChainsOrderAndOneThatWritesNothingPassesTheSoundOn)
{
    ManualKit kit;
    Sound* sound = kit.SoundFromBytes(databuilder::EncodeWav(std::vector<float>(8192, 0.5f), 1, 44100,
                                                             databuilder::PCMFormat::Float32));
    // The order shows in the result: scaling first gives 0.5 * 0.5 + 0.25 = 0.5, adding first
    // would give (0.5 + 0.25) * 0.5 = 0.375.
    float half[2] = {0.5f, 0.0f}, quarter[2] = {1.0f, 0.25f};
    DSP* scale = CallbackUnit(kit, ScaleAndAdd, half);
    DSP* add = CallbackUnit(kit, ScaleAndAdd, quarter);
    DSP* nothing = CallbackUnit(kit, WritesNothing, nullptr);
    ASSERT_TRUE(scale && add && nothing);
    ChannelGroup* group = nullptr;
    ASSERT_EQ(kit.System()->createChannelGroup("through", &group), OK);
    for (DSP* unit : {scale, nothing, add})
        ASSERT_EQ(group->addDSP(unit, nullptr), OK);
    Channel* channel = kit.Play(sound, true);
    channel->setChannelGroup(group);
    channel->setPan(-1.0f);  // the sound on the left only: the right shows what the units make of silence
    channel->setPaused(false);
    kit.Run(4096);
    const PlayedSound played = kit.Finish();
    EXPECT_NEAR(played.At(2048, 0), 0.5f * 0.5f + 0.25f, 1e-3f);
    // The left result equals the source's own 0.5, so this side proves that the units ran: silence
    // becomes 0.25, or 0.125 if the order were reversed.
    EXPECT_NEAR(played.At(2048, 1), 0.25f, 1e-3f);

    DSP_DESCRIPTION none{};
    DSP* unit = nullptr;
    // A description without a read callback is refused. The kit above has finished, so a temporary
    // one lives just for this call.
    EXPECT_EQ(ManualKit().System()->createDSP(&none, &unit), ERR_INVALID_PARAM);
    EXPECT_EQ(unit, nullptr);
}

TEST(AudioKitEffects, APlayedUnitIsTheVoicesSoundAndPlaysOnUntilStopped)
{
    ManualKit kit;
    // The factor 0 drops whatever input the unit is given, so its output is a constant 0.3.
    float level[2] = {0.0f, 0.3f};
    DSP* unit = CallbackUnit(kit, ScaleAndAdd, level);
    ASSERT_NE(unit, nullptr);
    Channel* channel = nullptr;
    ASSERT_EQ(kit.System()->playDSP(CHANNEL_FREE, unit, false, &channel), OK);
    ASSERT_NE(channel, nullptr);
    // A unit runs once a block: while it plays it joins no chain.
    ChannelGroup* group = nullptr;
    ASSERT_EQ(kit.System()->createChannelGroup("chain", &group), OK);
    EXPECT_EQ(group->addDSP(unit, nullptr), ERR_DSP_CONNECTION);
    kit.Run(4096);
    bool playing = false;
    EXPECT_EQ(channel->isPlaying(&playing), OK);
    EXPECT_TRUE(playing);
    channel->stop();
    kit.Run(2048);
    const PlayedSound played = kit.Finish();
    EXPECT_NEAR(played.At(1024, 0), 0.3f, 1e-3f);
    EXPECT_NEAR(played.At(1024, 1), 0.3f, 1e-3f);
    // The second half of the 2048 frames run after the stop must be exactly zero.
    EXPECT_EQ(Peak(played, 0, played.FrameCount() - 1024, 1024), 0.0f);
}

TEST(AudioKitEffects, AReverbZoneGivesTheSoundsThatSendToItATailWhileTheListenerIsInside)
{
    struct Case
    {
        const char* what;
        float zoneX;     // the listener stands at the origin
        int channelRoom; // the channel's send, mB
        bool tail;
    };
    const Case cases[] = {{"within the minimum distance", 5.0f, 0, true},
                          {"beyond the maximum distance", 25.0f, 0, false},
                          {"a channel that sends nothing", 5.0f, -10000, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ManualKit kit;
        std::vector<float> click(44100, 0.0f);
        click[0] = 0.8f;
        Sound* sound = kit.SoundFromBytes(databuilder::EncodeWav(click, 1, 44100, databuilder::PCMFormat::Float32));
        Reverb* zone = nullptr;
        ASSERT_EQ(kit.System()->createReverb(&zone), OK);
        const VECTOR at{c.zoneX, 0.0f, 0.0f};
        // Minimum distance 10 and maximum 20: a zone 5 away has the listener inside its minimum,
        // one 25 away is out of reach.
        ASSERT_EQ(zone->set3DAttributes(&at, 10.0f, 20.0f), OK);
        REVERB_PROPERTIES cave{};
        // Read first, so that the fields not set below keep the zone's own values.
        ASSERT_EQ(zone->getProperties(&cave), OK);
        cave.Room = -1000;
        cave.DecayTime = 2.91f;
        cave.DecayHFRatio = 1.3f;
        cave.Reflections = -602;
        cave.ReflectionsDelay = 0.015f;
        cave.Reverb = -302;
        cave.ReverbDelay = 0.022f;
        ASSERT_EQ(zone->setProperties(&cave), OK);
        REVERB_PROPERTIES broken = cave;
        broken.DecayTime = std::nanf("");
        // Refused before the sound plays, so the tail measured below also shows that the zone kept
        // its earlier properties.
        EXPECT_EQ(zone->setProperties(&broken), ERR_INVALID_FLOAT);

        Channel* channel = kit.Play(sound, true);
        const REVERB_CHANNELPROPERTIES send{0, c.channelRoom, 0, nullptr};
        // Set while the voice is paused, so the click on its first frame is already sent at this
        // level.
        ASSERT_EQ(channel->setReverbProperties(&send), OK);
        channel->setPaused(false);
        kit.Run(22050);
        const PlayedSound played = kit.Finish();
        const size_t first = FindSound(played, 0).first;
        EXPECT_NEAR(played.At(first, 0), 0.8f, 0.01f);  // the dry click
        // From 10 ms to 210 ms after the click. The source is silent there, so whatever is heard
        // comes from the zone, and the cases without a tail can demand exactly zero.
        const float tail = Peak(played, 0, first + 441, 8820);
        if (c.tail)
            EXPECT_GT(tail, 0.005f);
        else
            EXPECT_EQ(tail, 0.0f);
    }
}
