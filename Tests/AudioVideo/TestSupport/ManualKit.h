#pragma once
// An audio kit System on the manual clock writing to a WAV file: every
// update mixes exactly one DSP buffer, so tests play and measure to the frame.
//
//   ManualKit kit;
//   AudioKit::Sound* sound = kit.SoundFromBytes(EncodeWav(...));
//   kit.Play(sound);
//   kit.Run(44100 + 2048);
//   PlayedSound played = kit.Finish();

#include "Platform/AudioKit/AudioKit.h"
#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

class ManualKit
{
public:
    explicit ManualKit(int rate = 44100, AudioKit::SPEAKERMODE speakerMode = AudioKit::SPEAKERMODE_STEREO)
        : m_Folder("audiokit")
    {
        EXPECT_EQ(AudioKit::System_Create(&m_System), AudioKit::OK);
        EXPECT_EQ(m_System->setOutput(AudioKit::OUTPUTTYPE_WAVWRITER_NRT), AudioKit::OK);
        EXPECT_EQ(m_System->setSoftwareFormat(rate, AudioKit::SOUND_FORMAT_PCM16, 0, 8, AudioKit::RESAMPLER_LINEAR),
                  AudioKit::OK);
        EXPECT_EQ(m_System->setSpeakerMode(speakerMode), AudioKit::OK);
        m_Path = m_Folder / "out.wav";
        EXPECT_EQ(m_System->init(100, AudioKit::INIT_NORMAL, const_cast<char*>(m_Path.c_str())), AudioKit::OK);
    }
    ~ManualKit()
    {
        if (m_System)
            m_System->release();
    }

    AudioKit::System* System() { return m_System; }

    // A sample (or stream, with extra mode bits) from a file's bytes in memory.
    AudioKit::Sound* SoundFromBytes(const std::vector<uint8_t>& bytes, AudioKit::MODE mode = AudioKit::MODE_DEFAULT,
                                    AudioKit::SOUND_TYPE type = AudioKit::SOUND_TYPE_UNKNOWN)
    {
        AudioKit::CREATESOUNDEXINFO info{};
        info.cbsize = sizeof(info);
        info.length = unsigned(bytes.size());
        info.suggestedsoundtype = type;
        AudioKit::Sound* sound = nullptr;
        m_LastResult = m_System->createSound(reinterpret_cast<const char*>(bytes.data()),
                                             mode | AudioKit::MODE_OPENMEMORY | AudioKit::MODE_SOFTWARE, &info, &sound);
        return sound;
    }
    AudioKit::RESULT LastResult() const { return m_LastResult; }

    AudioKit::Channel* Play(AudioKit::Sound* sound, bool paused = false)
    {
        AudioKit::Channel* channel = nullptr;
        EXPECT_EQ(m_System->playSound(AudioKit::CHANNEL_FREE, sound, paused, &channel), AudioKit::OK);
        return channel;
    }

    // Updates until at least frames more frames were mixed.
    void Run(uint64_t frames)
    {
        unsigned int length = 0;
        int count = 0;
        m_System->getDSPBufferSize(&length, &count);
        for (uint64_t mixed = 0; mixed < frames; mixed += length)
            m_System->update();
    }

    uint64_t Clock()
    {
        unsigned int hi = 0, lo = 0;
        m_System->getDSPClock(&hi, &lo);
        return (uint64_t(hi) << 32) | lo;
    }

    // Ends the system (the file gets its final sizes) and reads what was played.
    PlayedSound Finish()
    {
        m_System->release();
        m_System = nullptr;
        return ReadWavFile(m_Path);
    }

private:
    TempFolder m_Folder;
    std::string m_Path;
    AudioKit::System* m_System = nullptr;
    AudioKit::RESULT m_LastResult = AudioKit::OK;
};
