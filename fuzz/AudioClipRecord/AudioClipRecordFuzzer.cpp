// A stored AudioClip record. The first byte picks the reader: 0 native, 1
// swapped, 2 the code's own type tree, 3-5 the type trees of the stored
// versions 1, 2 and 3 (the checked reader converts them). The clip is then
// loaded on a running audio system, its data read back and written, a
// channel made for it, and it is destroyed.

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Tests/AudioVideo/TestSupport/StoredClipLayouts.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/FuzzSupport/StoredLayouts.h"

#include <vector>

namespace
{
void StartAudio()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    Object* manager = Object::CreateByClassID(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault);
    manager->Reset();
    manager->FinishLoading(kDefaultAwakeFromLoad);
    SetManagerInSlot(kManagerSlotAudioManager, manager);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    StartAudio();
    if (size < 1)
        return 0;
    const uint8_t selector = data[0] % 6;
    AudioClip* clip =
        static_cast<AudioClip*>(Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    clip->Reset();
    switch (selector)
    {
    case 0: ReadStoredRecord(*clip, kReadNative, data + 1, size - 1); break;
    case 1: ReadStoredRecord(*clip, kReadSwapped, data + 1, size - 1); break;
    case 2: ReadStoredRecord(*clip, kReadTypeTreeChecked, data + 1, size - 1); break;
    case 3: ReadWithStoredTree<StoredLegacyClip<1>>(*clip, data + 1, size - 1); break;
    case 4: ReadWithStoredTree<StoredLegacyClip<2>>(*clip, data + 1, size - 1); break;
    default: ReadWithStoredTree<StoredClipVersion3>(*clip, data + 1, size - 1); break;
    }
    clip->CheckConsistency();
    clip->FinishLoading(kDefaultAwakeFromLoad);
    const unsigned int frames = clip->GetSampleCount();
    if (frames > 0 && frames < (1u << 20) && clip->GetChannelCount() > 0)
    {
        std::vector<float> samples(size_t(frames) * size_t(clip->GetChannelCount()));
        clip->GetData(samples.data(), int(frames), 0);
        clip->SetData(samples.data(), int(frames / 2), int(frames / 3));
    }
    clip->GetLength();
    clip->IsReadyToPlay();
    if (AudioKit::Channel* channel = clip->CreateChannel(nullptr))
        channel->stop();
    DestroyOneObject(clip);
    return 0;
}
