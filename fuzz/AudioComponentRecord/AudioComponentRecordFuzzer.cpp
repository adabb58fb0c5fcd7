// A stored AudioSource, AudioListener, AudioReverbZone or built-in filter
// record. The first byte picks the class (bit 5: a filter, its kind in bits
// 3, 4 and 6; else bit 4: zone; else bit 3: listener) and the reader (low bits: 0 native, 1 swapped, 2 the
// code's own type tree, 3 and 4 the type trees of the source's stored versions
// 1 and 2, which the checked reader converts). The component is then put on a
// game object beside a listener (or a source), finished, played (its clip, a
// one-shot, a scheduled start; a zone's reverb heard by the source) and walked by the audio manager's per-frame
// and fixed-step updates, its roll-off asked at a few distances, and destroyed.

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Components/AudioFilter.h"
#include "Runtime/AudioVideo/Components/AudioFilterUnits.h"
#include "Runtime/AudioVideo/Components/AudioListener.h"
#include "Runtime/AudioVideo/Components/AudioReverbZone.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/AudioVideo/TestSupport/StoredSourceLayouts.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/FuzzSupport/StoredLayouts.h"

#include <cstring>
#include <vector>

namespace
{
AudioManager* StartAudio()
{
    static AudioManager* manager = nullptr;
    if (manager)
        return manager;
    manager = static_cast<AudioManager*>(
        Object::CreateByClassID(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault));
    manager->Reset();
    manager->FinishLoading(kDefaultAwakeFromLoad);
    SetManagerInSlot(kManagerSlotAudioManager, manager);
    return manager;
}

// A tenth of a second of 16-bit mono sound, as a WAV file.
AudioClip* Clip()
{
    static AudioClip* clip = nullptr;
    if (clip)
        return clip;
    const uint32_t frames = 4410, dataBytes = frames * 2;
    std::vector<uint8_t> wav(44 + dataBytes);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&wav[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&wav[at], &v, 2); };
    std::memcpy(&wav[0], "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(&wav[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 44100);
    put32(28, 88200);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&wav[36], "data", 4);
    put32(40, dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
        put16(44 + i * 2, uint16_t(int16_t((i % 100) * 300 - 15000)));
    clip = static_cast<AudioClip*>(Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    clip->Reset();
    clip->InitFromMemory(wav.data(), wav.size(), true, false, 0, false, 20, 0);
    return clip;
}

void Read(Object& object, int reader, const uint8_t* data, size_t size)
{
    switch (reader)
    {
    case 0: ReadStoredRecord(object, kReadNative, data, size); break;
    case 1: ReadStoredRecord(object, kReadSwapped, data, size); break;
    case 3: ReadWithStoredTree<StoredSourceVersion1>(object, data, size); break;
    case 4: ReadWithStoredTree<StoredSourceVersion2>(object, data, size); break;
    default: ReadStoredRecord(object, kReadTypeTreeChecked, data, size); break;
    }
}

// A low-pass filter's curve asked at a few distances.
void UpdateLowPassFromCurveOf(GameObject& go)
{
    for (float x : {0.0f, 0.3f, 1.0f, 5.0f})
        UpdateLowPassFromCurve(go, x);
}

template <class T>
T* Attach(GameObject& go)
{
    T* component = NewResetObject<T>();
    go.AttachComponent(*component);
    return component;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    AudioManager* manager = StartAudio();
    if (size < 1)
        return 0;
    const bool filterRecord = data[0] & 32;
    const bool zoneRecord = !filterRecord && (data[0] & 16);
    const bool listenerRecord = !filterRecord && !zoneRecord && (data[0] & 8);
    const int reader = filterRecord || listenerRecord || zoneRecord ? (data[0] & 7) % 3 : (data[0] & 7) % 5;

    GameObject* go = CreateGameObject("fuzzed", "Transform", nullptr);
    go->GetTransform().SetPosition(Vector3f(3.0f, 0.0f, 4.0f));
    GameObject* other = CreateGameObject("other", "Transform", nullptr);
    AudioSource* source = nullptr;
    AudioFilter* filter = nullptr;
    if (filterRecord)
    {
        static const int kFilters[] = {ClassID(AudioLowPassFilter),    ClassID(AudioHighPassFilter),
                                       ClassID(AudioEchoFilter),       ClassID(AudioDistortionFilter),
                                       ClassID(AudioChorusFilter),     ClassID(AudioReverbFilter)};
        const int kind = (((data[0] >> 3) & 3) | ((data[0] >> 4) & 4)) % 6;
        filter = static_cast<AudioFilter*>(NewResetObject(kFilters[kind]));
        Read(*filter, reader, data + 1, size - 1);
        filter->CheckConsistency();
        source = Attach<AudioSource>(*go);
        go->AttachComponent(*filter);
        filter->FinishLoading(kDidLoadFromDisk);
        Attach<AudioListener>(*other);
    }
    else if (zoneRecord)
    {
        auto* zone = NewResetObject<AudioReverbZone>();
        Read(*zone, reader, data + 1, size - 1);
        zone->CheckConsistency();
        go->AttachComponent(*zone);
        zone->FinishLoading(kDidLoadFromDisk);
        source = Attach<AudioSource>(*other);
        Attach<AudioListener>(*other);
    }
    else if (listenerRecord)
    {
        auto* listener =
            static_cast<AudioListener*>(Object::CreateByClassID(ClassID(AudioListener), 0, kMemBaseObject, kCreateObjectDefault));
        listener->Reset();
        Read(*listener, reader, data + 1, size - 1);
        listener->CheckConsistency();
        go->AttachComponent(*listener);
        listener->FinishLoading(kDidLoadFromDisk);
        source = Attach<AudioSource>(*other);
    }
    else
    {
        source = static_cast<AudioSource*>(Object::CreateByClassID(ClassID(AudioSource), 0, kMemBaseObject, kCreateObjectDefault));
        source->Reset();
        Read(*source, reader, data + 1, size - 1);
        source->CheckConsistency();
        go->AttachComponent(*source);
        source->FinishLoading(kDidLoadFromDisk);
        Attach<AudioListener>(*other);
    }
    source->SetAudioClip(Clip());
    source->Play(0.0);
    source->PlayOneShot(*Clip(), 0.5f);
    manager->Update();
    manager->FixedUpdate();
    for (float distance : {0.0f, 0.5f, 1.0f, 7.0f, 1000.0f})
        source->GetRolloffGain(distance);
    source->Play(manager->GetDSPTime() + 0.01);
    go->GetTransform().SetPosition(Vector3f(-3.0f, 1.0f, 4.0f));
    manager->Update();
    manager->FixedUpdate();
    float wave[64];
    source->GetOutputData(wave, 64, 0);
    if (filter)
    {
        UpdateLowPassFromCurveOf(*go);
        filter->SetEnabled(false);
        filter->SetEnabled(true);
    }
    source->Stop(true);
    DestroyObjectImmediateChecked(go, true);
    DestroyObjectImmediateChecked(other, true);
    return 0;
}
