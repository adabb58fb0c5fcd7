#pragma once
// The script side of an animation event. A managed AnimationEvent owns one
// native record (AnimationEvent, CurveRecords.h) and says who made it:
// scripts make events of source 1, which they may change; the events the
// engine hands to animation-event callbacks carry another source and are
// read-only, and once the callback is over their record is gone, so a script
// that kept one is told it is out of scope.
//
//   AnimationEvent& record = AnimationEventScripting::GetRecord(self);        // raises when gone
//   AnimationEventScripting::GetWritableRecord(self).time = value;           // raises for engine events

#include "Runtime/AnimationClips/Clip/CurveRecords.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

namespace AnimationEventScripting
{
constexpr int kSourceScript = 1;
// Events passed to animation-event callbacks.
constexpr int kSourceEngine = 2;

AnimationEvent*& RecordOf(ScriptingObjectPtr wrapper);
int& SourceOf(ScriptingObjectPtr wrapper);

// A fresh record (time 0, empty strings, everything else 0) and its release.
AnimationEvent* CreateRecord();
void DestroyRecord(AnimationEvent* record);

// Null wrapper or record: NullReferenceException "Animation Event is out of scope".
AnimationEvent& GetRecord(ScriptingObjectPtr wrapper);
// As GetRecord, after refusing events the engine sent: "AnimationEvents sent by
// an Animation Event callback may not modify the AnimationEvent data".
AnimationEvent& GetWritableRecord(ScriptingObjectPtr wrapper);
} // namespace AnimationEventScripting
