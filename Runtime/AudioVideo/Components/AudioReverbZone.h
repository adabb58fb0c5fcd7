#pragma once
// AudioReverbZone (class 167): one of the kit's 3D reverbs at its game
// object. Within its minimum distance the reverb applies fully, it fades out
// toward its maximum, beyond it there is none. Its properties come from a
// preset row, or from its own fields with the user preset (27 and above).

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"

class AudioReverbZone : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioReverbZone, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioReverbZone(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    // The per-frame step: the reverb follows the game object.
    void Update() override;

    // The kit record of a preset index: a preset row, or the zone's own fields for 27 and above.
    AudioKit::REVERB_PROPERTIES GetProperties(int preset) const;
    // Copies the record of the current preset into the fields (room rolloff 0).
    void ApplyPreset();
    // Position, distances and properties to the kit reverb (when there is one).
    void Push();
    // Makes the kit reverb when missing, turns it on and pushes.
    void Activate();
    // Kit close: the reverb goes.
    void ReleaseReverb();
    AudioKit::Reverb* GetKitReverb() const { return m_KitReverb; }

    // Scripts: each stores, applies the limits and pushes.
    void SetMinDistance(float value);
    void SetMaxDistance(float value);
    // Changes the fields at once; the kit hears of it at the next push.
    void SetPreset(int preset);
    int GetPreset() const { return m_ReverbPreset; }
    float GetMinDistance() const { return m_MinDistance; }
    float GetMaxDistance() const { return m_MaxDistance; }

    // The fields scripts read and write, each by name.
    enum Field
    {
        kRoom, kRoomHF, kRoomLF, kDecayTime, kDecayHFRatio, kReflections, kReflectionsDelay, kReverb, kReverbDelay,
        kHFReference, kLFReference, kRoomRolloffFactor, kDiffusion, kDensity
    };
    double GetField(Field field) const;
    // Stores the value, applies the limits and pushes.
    void SetField(Field field, double value);
    int GetRoom() const { return m_Room; }
    void SetRoom(int value) { SetField(kRoom, value); }
    float GetDecayTime() const { return m_DecayTime; }
    void SetDecayTime(float value) { SetField(kDecayTime, value); }

    IntrusiveListNode<AudioReverbZone> m_Node;

protected:
    ~AudioReverbZone() override;

private:
    // Stores, limits and pushes.
    void Changed();

    float m_MinDistance;
    float m_MaxDistance;
    int m_ReverbPreset;
    int m_Room;
    int m_RoomHF;
    float m_DecayTime;
    float m_DecayHFRatio;
    int m_Reflections;
    float m_ReflectionsDelay;
    int m_Reverb;
    float m_ReverbDelay;
    float m_HFReference;
    float m_RoomRolloffFactor;
    float m_Diffusion;
    float m_Density;
    float m_LFReference;
    int m_RoomLF;

    AudioKit::Reverb* m_KitReverb;
};
