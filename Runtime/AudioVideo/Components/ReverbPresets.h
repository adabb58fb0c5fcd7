#pragma once
// The 27 reverb presets (off, generic, padded cell, room, bathroom, living
// room, stone room, auditorium, concert hall, cave, arena, hangar, carpeted
// hallway, hallway, stone corridor, alley, forest, city, mountains, quarry,
// plain, parking lot, sewer pipe, underwater, drugged, dizzy, psychotic),
// shared by reverb zones and the reverb filter.

#include "Platform/AudioKit/AudioKit.h"

constexpr int kReverbPresetCount = 27;
// Preset values from 27 on mean the component's own fields.
constexpr int kReverbPresetUser = 27;

// The row of a preset index in 0..26.
const AudioKit::REVERB_PROPERTIES& GetReverbPreset(int index);
