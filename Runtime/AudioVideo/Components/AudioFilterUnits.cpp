#include "Runtime/AudioVideo/Components/AudioFilterUnits.h"

// The built-in filters and the script filters are not part of this player
// yet: no component contributes a unit.

AudioKit::DSP* GetBuiltinFilterDSP(Component&, bool)
{
    return nullptr;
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

void ReleaseBuiltinFilterDSPs(GameObject*)
{
}

void ReleaseScriptFilters(GameObject*)
{
}

void UpdateLowPassFromCurve(GameObject&, float)
{
}
