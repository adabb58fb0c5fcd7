#include "Runtime/AudioVideo/Components/AudioFilterUnits.h"

#include "Runtime/AudioVideo/Components/AudioFilter.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

// Script filters are not part of this player yet: no script behaviour contributes a unit.

AudioKit::DSP* GetBuiltinFilterDSP(Component& component, bool create)
{
    AudioFilter* filter = AsAudioFilter(component);
    if (!filter)
        return nullptr;
    return create ? filter->GetDSP() : filter->GetExistingDSP();
}

AudioKit::DSP* GetScriptFilterDSPOf(Component&, bool)
{
    return nullptr;
}

ScriptAudioFilter* GetScriptFilterOfUnit(AudioKit::DSP*)
{
    return nullptr;
}

void SetScriptFilterPlayingSource(ScriptAudioFilter*, AudioSource*)
{
}

void ReleaseBuiltinFilterDSPs(GameObject* gameObject)
{
    if (!gameObject)
        return;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (AudioFilter* filter = AsAudioFilter(gameObject->GetComponentAtIndex(i)))
            filter->ReleaseDSP();
}

void ReleaseScriptFilters(GameObject*)
{
}

void UpdateLowPassFromCurve(GameObject& gameObject, float x)
{
    if (AudioLowPassFilter* filter = gameObject.QueryComponent<AudioLowPassFilter>())
        filter->SetCutoffFromCurve(x);
}
