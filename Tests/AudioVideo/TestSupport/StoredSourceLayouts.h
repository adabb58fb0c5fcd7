/*
 * Describes two stored forms of an audio source as plain structs whose Transfer hands each field
 * and its stored name to the transfer object it is given. Both report the same type string, so the
 * number passed to SetVersion is what tells them apart. The order of the calls, the names and the
 * Align calls make up the stored layout; the order of the members does not. The member
 * initialisers are the values stored unless a test sets others.
 */
#pragma once
// Audio sources as older players stored them, for reading through the
// type-tree checked reader: version 1 (volumes and a roll-off factor, no
// distances) and version 2 (the curves in world distances).

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

struct StoredSourceVersion1
{
    PPtr<Object> gameObject;
    UInt8 enabled = 1;
    PPtr<Object> clip;
    bool playOnAwake = false;
    float volume = 1, pitch = 1, minVolume = 0, maxVolume = 1, rolloffFactor = 0.1f;
    bool loop = false;
    static const char* GetTypeString() { return "AudioSource"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Comes before the fields, so the version is known when they are transferred.
        transfer.SetVersion(1);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        // enabled is a single byte; the padding after it puts the clip reference on an aligned
        // position.
        transfer.Align();
        transfer.Transfer(clip, "m_audioClip");
        // In this version no Align follows the flag, while version 2 has one here.
        transfer.Transfer(playOnAwake, "m_PlayOnAwake");
        transfer.Transfer(volume, "m_Volume");
        transfer.Transfer(pitch, "m_Pitch");
        transfer.Transfer(minVolume, "m_MinVolume");
        transfer.Transfer(maxVolume, "m_MaxVolume");
        transfer.Transfer(rolloffFactor, "m_RolloffFactor");
        // "Loop" has no m_ prefix, unlike the names above it. The spelling is part of the stored
        // layout, so making it uniform would describe a different one.
        transfer.Transfer(loop, "Loop");
    }
};

// The stored layout of version 2: the curves in world distances.
struct StoredSourceVersion2
{
    PPtr<Object> gameObject;
    UInt8 enabled = 1;
    PPtr<Object> clip;
    bool playOnAwake = false;
    float volume = 1, pitch = 1;
    bool loop = false, mute = false;
    int priority = 128;
    float doppler = 1, minDistance = 1, maxDistance = 20, pan = 0;
    int rolloffMode = 2;
    bool bypassEffects = false, bypassListenerEffects = false, bypassReverbZones = false;
    AnimationCurve rolloff, panLevel, spread;
    static const char* GetTypeString() { return "AudioSource"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(clip, "m_audioClip");
        transfer.Transfer(playOnAwake, "m_PlayOnAwake");
        transfer.Align();
        transfer.Transfer(volume, "m_Volume");
        transfer.Transfer(pitch, "m_Pitch");
        transfer.Transfer(loop, "Loop");
        transfer.Transfer(mute, "Mute");
        // loop and mute lie next to each other and share this one alignment before the integer.
        transfer.Align();
        transfer.Transfer(priority, "Priority");
        transfer.Transfer(doppler, "DopplerLevel");
        transfer.Transfer(minDistance, "MinDistance");
        transfer.Transfer(maxDistance, "MaxDistance");
        transfer.Transfer(pan, "Pan2D");
        transfer.Transfer(rolloffMode, "rolloffMode");
        transfer.Transfer(bypassEffects, "BypassEffects");
        transfer.Transfer(bypassListenerEffects, "BypassListenerEffects");
        transfer.Transfer(bypassReverbZones, "BypassReverbZones");
        // One alignment again serves the whole run of three flags, here ahead of the curves.
        transfer.Align();
        transfer.Transfer(rolloff, "rolloffCustomCurve");
        transfer.Transfer(panLevel, "panLevelCustomCurve");
        transfer.Transfer(spread, "spreadCustomCurve");
    }
};
