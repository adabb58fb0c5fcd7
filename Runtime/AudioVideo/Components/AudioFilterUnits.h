#pragma once
// The filter units sources and listeners gather from the components of their
// game object: a built-in filter's unit, a script behaviour's
// "OnAudioFilterRead" unit, and the low-pass filter a source's distance curve
// drives.

namespace AudioKit
{
class DSP;
}

class AudioSource;
class Component;
class GameObject;
class ScriptAudioFilter;

// The unit of a built-in filter component (made when missing and create is
// set); null for any other component.
AudioKit::DSP* GetBuiltinFilterDSP(Component& component, bool create);
// The unit of a script behaviour with a filter method (made when missing and
// create is set and the behaviour is active); null for any other component.
AudioKit::DSP* GetScriptFilterDSPOf(Component& component, bool create);
// The script filter a unit belongs to; null for a built-in unit.
ScriptAudioFilter* GetScriptFilterOfUnit(AudioKit::DSP* unit);
// The source that plays the script filter as its sound (null: none).
void SetScriptFilterPlayingSource(ScriptAudioFilter* filter, AudioSource* source);
// Kit close: the built-in filters' units and the script filters of the game object go.
void ReleaseBuiltinFilterDSPs(GameObject* gameObject);
void ReleaseScriptFilters(GameObject* gameObject);
// A low-pass filter of the game object with a distance curve of more than one
// key takes its cutoff from it at x (distance over the source's maximum).
void UpdateLowPassFromCurve(GameObject& gameObject, float x);
