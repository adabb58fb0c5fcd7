/*
 * Gives sources and listeners one set of functions for filter components, so they can walk a game
 * object without knowing the filter classes. Each lookup casts the component and returns null when
 * it is of another kind, which lets a caller try the built-in kind first and then the script kind.
 */
#include "Runtime/AudioVideo/Components/AudioFilterUnits.h"

#include "Runtime/AudioVideo/Components/AudioFilter.h"
#include "Runtime/AudioVideo/Components/ScriptAudioFilter.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Scene/GameObjects/GameObject.h"


AudioKit::DSP* GetBuiltinFilterDSP(Component& component, bool create)
{
    AudioFilter* filter = AsAudioFilter(component);
    if (!filter)
        return nullptr;
    // Without create, an existing unit is returned and none is made.
    return create ? filter->GetDSP() : filter->GetExistingDSP();
}

AudioKit::DSP* GetScriptFilterDSPOf(Component& component, bool create)
{
    MonoBehaviour* behaviour = CastToMonoBehaviour(&component);
    if (!behaviour)
        return nullptr;
    return create ? behaviour->GetOrCreateAudioFilterDSP() : behaviour->GetAudioFilterDSP();
}

ScriptAudioFilter* GetScriptFilterOfUnit(AudioKit::DSP* unit)
{
    return ScriptAudioFilter::OfUnit(unit);
}

void SetScriptFilterPlayingSource(ScriptAudioFilter* filter, AudioSource* source)
{
    if (filter)
        filter->SetPlayingSource(source);
}

void ReleaseBuiltinFilterDSPs(GameObject* gameObject)
{
    if (!gameObject)
        return;
    // Only the units go; the components stay, and GetDSP can make new units later.
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (AudioFilter* filter = AsAudioFilter(gameObject->GetComponentAtIndex(i)))
            filter->ReleaseDSP();
}

void ReleaseScriptFilters(GameObject* gameObject)
{
    if (!gameObject)
        return;
    // Behaviours without a script filter are skipped, and none is made just to be released.
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = CastToMonoBehaviour(&gameObject->GetComponentAtIndex(i)))
            if (ScriptAudioFilter* filter = behaviour->GetAudioFilter())
                filter->Release();
}

void UpdateLowPassFromCurve(GameObject& gameObject, float x)
{
    if (AudioLowPassFilter* filter = gameObject.QueryComponent<AudioLowPassFilter>())
        filter->SetCutoffFromCurve(x);
}
