// Seeds: a source of each roll-off mode, a listener, zones of a preset and
// of their own fields and each built-in filter in the current layout,
// and sources in the stored versions 1 and 2, behind the selector byte of
// their reader.

#include "Runtime/AudioVideo/Components/AudioFilter.h"
#include "Runtime/AudioVideo/Components/AudioListener.h"
#include "Runtime/AudioVideo/Components/AudioReverbZone.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Tests/AudioVideo/TestSupport/StoredSourceLayouts.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/FuzzSupport/StoredLayouts.h"

#include <string>
#include <vector>

// Writes seed records for the audio components, each behind a first byte that tells the fuzz
// target which class and reader to use. Live components are set up, passed to
// WriteStoredRecordSeeds with their class bits and then destroyed; the two old source versions are
// filled in as layout structs instead. The class bits must match the target's decoding: 0 for a
// source, 8 for a listener, 16 for a zone and 32 for a filter.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    auto* source = NewResetObject<AudioSource>();
    const char* const modes[] = {"logarithmic", "linear", "custom"};
    // The other settings vary with the mode: mode 0 has minimum distance 1, spread 0 and pitch
    // 0.5, and mode 2 has 3, 180 and 1.5.
    for (int mode = 0; mode < 3; ++mode)
    {
        source->SetRolloffMode(mode);
        source->SetMinDistance(1.0f + float(mode));
        source->SetMaxDistance(40.0f);
        source->SetSpread(90.0f * float(mode));
        source->SetPitch(0.5f + float(mode) * 0.5f);
        ok &= WriteStoredRecordSeeds(folder, std::string("source-") + modes[mode], *source, 0);
    }
    DestroyOneObject(source);
    auto* listener = NewResetObject<AudioListener>();
    ok &= WriteStoredRecordSeeds(folder, "listener", *listener, 8);
    DestroyOneObject(listener);
    auto* zone = NewResetObject<AudioReverbZone>();
    zone->SetPreset(9);
    ok &= WriteStoredRecordSeeds(folder, "zone-cave", *zone, 16);
    zone->SetPreset(27);
    // The two values are set after the preset, so that choosing it cannot replace them.
    zone->SetRoom(-300);
    zone->SetDecayTime(3.0f);
    ok &= WriteStoredRecordSeeds(folder, "zone-user", *zone, 16);
    DestroyOneObject(zone);
    // The order must match the target's kFilters table, because the loop stores the index and not
    // the class.
    const struct
    {
        int classID;
        const char* name;
    } filters[] = {{ClassID(AudioLowPassFilter), "lowpass"},     {ClassID(AudioHighPassFilter), "highpass"},
                   {ClassID(AudioEchoFilter), "echo"},           {ClassID(AudioDistortionFilter), "distortion"},
                   {ClassID(AudioChorusFilter), "chorus"},       {ClassID(AudioReverbFilter), "reverb"}};
    for (int kind = 0; kind < 6; ++kind)
    {
        Object* filter = NewResetObject(filters[kind].classID);
        if (auto* lowPass = dynamic_object_cast<AudioLowPassFilter>(filter))
        {
            AnimationCurve curve;
            curve.AddKey(Keyframe(0.0f, 0.0f));
            curve.AddKey(Keyframe(1.0f, 0.8f));
            lowPass->SetCustomCurve(curve);
        }
        // The kind's low two bits go to bits 3 and 4 and its third to bit 6, around the filter
        // flag in bit 5. Kind 5 gives 32 + 8 + 64 = 104, which the target turns back into 1 | 4 =
        // 5.
        const uint8_t classBits = uint8_t(32 | ((kind & 3) << 3) | ((kind & 4) << 4));
        ok &= WriteStoredRecordSeeds(folder, std::string("filter-") + filters[kind].name, *filter, classBits);
        DestroyOneObject(filter);
    }

    StoredSourceVersion1 oldest;
    oldest.rolloffFactor = 0.3f;
    // With no class bits set the record is a source, and 3 alone picks the version 1 reader;
    // version 2 uses 4 in the same way.
    ok &= WriteSeed(folder, "source-version1", StoredLayoutSeed(3, oldest));
    StoredSourceVersion2 version2;
    version2.rolloff.AddKey(Keyframe(0.0f, 1.0f));
    version2.rolloff.AddKey(Keyframe(10.0f, 0.5f));
    version2.rolloff.AddKey(Keyframe(20.0f, 0.0f));
    ok &= WriteSeed(folder, "source-version2", StoredLayoutSeed(4, version2));
    return ok ? 0 : 1;
}
