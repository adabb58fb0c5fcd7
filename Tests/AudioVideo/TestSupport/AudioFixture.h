#pragma once
// The engine started as far as the settings managers need, with an
// AudioManager in its slot whose kit runs on the machine's output (the
// no-sound output here, or the WAV sink of ZARVO_AUDIO_WAV), and clips made
// from sound files in memory.

#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cstdint>
#include <vector>

class AudioTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        unsetenv("ZARVO_AUDIO_WAV");
    }
    void TearDown() override
    {
        for (Object* object : m_Objects)
            DestroyOneObject(object);
        if (Object* manager = GetManagerFromSlot(kManagerSlotAudioManager))
        {
            SetManagerInSlot(kManagerSlotAudioManager, nullptr);
            DestroyOneObject(manager);
        }
    }

    AudioManager* StartAudio() { return CreateManagerInSlot<AudioManager>(kManagerSlotAudioManager); }

    // A clip of a sound file's bytes, loaded in the mode (0 decoded, 1 compressed in memory).
    AudioClip* ClipOf(const std::vector<uint8_t>& bytes, int loadMode, int type, int format = 0)
    {
        AudioClip* clip = static_cast<AudioClip*>(
            Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        clip->Reset();
        clip->SetName("tone");
        clip->InitFromMemory(bytes.data(), bytes.size(), false, false, loadMode, false, type, format);
        m_Objects.push_back(clip);
        return clip;
    }

    std::vector<Object*> m_Objects;
};
