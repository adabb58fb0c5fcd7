#pragma once
// The steps the player shell takes into subsystems this player does not have
// yet. Each is a named call that does what the player does without that
// subsystem: nothing, or the answer of a player without it (no cursor to lock,
// a window that is visible and has the focus). The player shell links every subsystem, so when one arrives its
// lines here become direct calls into it and the function goes.
//
// Keep them grouped by the subsystem that will own them.

#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Strings/EngineString.h"


namespace pending
{
// ---- OpenGL ES devices.
inline bool LoadGLESLibraries(bool /*gles3*/) { return false; }  // from the "gles3" or "gles2" folder

// ---- Rendering: render loops, render textures, renderers, materials.
inline void NotifyRendererVisibility() {}
inline void ReleaseMaterialCaches() {}

// ---- Text and the immediate-mode GUI.
inline void DrawSoftwareCursor() {}  // the screen manager's custom cursor

// ---- Asset loading's procedural materials.
inline void UpdateProceduralMaterials(bool /*forceImmediate*/) {}

// ---- Scripting: the managed mouse events of the GUI layer.
inline void SendMouseEvents(int /*mouseUsed*/, int /*skipRTCameras*/) {}

// ---- Screen manager, displays and the player window's input.
inline void ReleaseCursor() {}  // no clipping, cursor shown
inline void UpdateCursorInsideWindow() {}
inline bool IsWindowVisible() { return true; }

// ---- Engine start and clean-up of the graphics side.
inline void MarkBuiltinResourcesGraphicsReady() {}
} // namespace pending
