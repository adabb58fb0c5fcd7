#pragma once
// AudioFilter (class 181, abstract) and the six built-in filters: each puts
// one kit effect unit into the sound of the sources or the listener on its
// game object. A filter stores its parameters, limits them when loaded (and
// when reset) and pushes them to its unit; scripts set them without limits.
// A disabled filter keeps its unit, bypassed.

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"

class AudioFilter : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioFilter, Behaviour)
public:
    AudioFilter(MemoryLabel label, ObjectCreationMode mode);

    // The unit, made when missing (bypassed while the filter is disabled); null without a kit.
    AudioKit::DSP* GetDSP();
    AudioKit::DSP* GetExistingDSP() const { return m_DSP; }
    // Kit close: the unit goes.
    void ReleaseDSP();
    // Pushes the parameters to the unit, in parameter order.
    void Update() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    static constexpr int kNoUnit = 0x10000;

protected:
    ~AudioFilter() override;
    // The kit parameters of the filter, by index.
    virtual void PushParameters(AudioKit::DSP& unit) = 0;
    // Sends one parameter; a kit refusal is logged.
    void Send(AudioKit::DSP& unit, int index, float value);

    int m_DSPType;
    AudioKit::DSP* m_DSP;
};

class AudioLowPassFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioLowPassFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioLowPassFilter(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    float GetCutoffFrequency() const { return m_CutoffFrequency; }
    void SetCutoffFrequency(float value);
    float GetLowpassResonanceQ() const { return m_LowpassResonanceQ; }
    void SetLowpassResonanceQ(float value);
    const AnimationCurve& GetCustomCurve() const { return m_LowpassLevelCustomCurve; }
    void SetCustomCurve(const AnimationCurve& curve) { m_LowpassLevelCustomCurve = curve; }
    // A curve of more than one key sets the cutoff from the level at x (distance over the source's maximum).
    void SetCutoffFromCurve(float x);

protected:
    ~AudioLowPassFilter() override = default;
    void PushParameters(AudioKit::DSP& unit) override;

private:
    float m_CutoffFrequency;
    float m_LowpassResonanceQ;
    AnimationCurve m_LowpassLevelCustomCurve;
    bool m_CurveInWorldDistance;  // stored in version 2 or older: rescaled when finished
};

class AudioHighPassFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioHighPassFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioHighPassFilter(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;

    float GetCutoffFrequency() const { return m_CutoffFrequency; }
    void SetCutoffFrequency(float value);
    float GetHighpassResonanceQ() const { return m_HighpassResonanceQ; }
    void SetHighpassResonanceQ(float value);

protected:
    ~AudioHighPassFilter() override = default;
    void PushParameters(AudioKit::DSP& unit) override;

private:
    float m_CutoffFrequency;
    float m_HighpassResonanceQ;
};

class AudioEchoFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioEchoFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioEchoFilter(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;

    unsigned int GetDelay() const { return m_Delay; }
    void SetDelay(unsigned int value);
    float GetDecayRatio() const { return m_DecayRatio; }
    void SetDecayRatio(float value);
    float GetWetMix() const { return m_WetMix; }
    void SetWetMix(float value);
    float GetDryMix() const { return m_DryMix; }
    void SetDryMix(float value);

protected:
    ~AudioEchoFilter() override = default;
    void PushParameters(AudioKit::DSP& unit) override;

private:
    unsigned int m_Delay;
    float m_DecayRatio;
    float m_WetMix;
    float m_DryMix;
};

class AudioDistortionFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioDistortionFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioDistortionFilter(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;

    float GetDistortionLevel() const { return m_DistortionLevel; }
    void SetDistortionLevel(float value);

protected:
    ~AudioDistortionFilter() override = default;
    void PushParameters(AudioKit::DSP& unit) override;

private:
    float m_DistortionLevel;
};

class AudioChorusFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioChorusFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioChorusFilter(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;

    // 0 dry mix, 1-3 wet mixes, 4 delay ms, 5 rate Hz, 6 depth: the kit's parameter order.
    float GetValue(int index) const { return m_Values[index]; }
    void SetValue(int index, float value);

protected:
    ~AudioChorusFilter() override = default;
    void PushParameters(AudioKit::DSP& unit) override;

private:
    float m_Values[7];
};

class AudioReverbFilter : public AudioFilter
{
    REGISTER_DERIVED_CLASS(AudioReverbFilter, AudioFilter)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioReverbFilter(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;

    // The fields in stored order.
    enum Field
    {
        kDryLevel, kRoom, kRoomHF, kRoomRolloff, kDecayTime, kDecayHFRatio, kReflectionsLevel, kReverbLevel,
        kReverbDelay, kDiffusion, kDensity, kHFReference, kRoomLF, kLFReference, kReflectionsDelay, kFieldCount
    };
    float GetValue(Field field) const { return m_Values[field]; }
    void SetValue(Field field, float value);
    int GetPreset() const { return m_ReverbPreset; }
    // Stores the preset, copies its row into the fields and pushes.
    void SetPreset(int preset);

protected:
    ~AudioReverbFilter() override = default;
    void PushParameters(AudioKit::DSP& unit) override;

private:
    void ApplyPreset();

    float m_Values[kFieldCount];
    int m_ReverbPreset;
};

// The component as a built-in filter; null for any other.
AudioFilter* AsAudioFilter(Object& object);
