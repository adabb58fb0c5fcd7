#pragma once
// The mouse cursor a game chooses: a texture made into a desktop cursor of the
// desktop's cursor size (mode 0, it moves with the pointer at no frame cost),
// or a texture the frame draws at the mouse (mode 1, software). Cursors made
// from textures are kept per texture, so switching between a few of them
// makes no new desktop cursors.
//
//   SetDefaultCursor(settingsTexture, hotX, hotY);   // the player settings' cursor
//   SetCustomCursor(texture, hotX, hotY, 0);         // a script's
//   HandleCursorMessage(msg);                        // window procedure: shown while over the game
//   DestroyCursors();                                // engine clean-up
//
// Main thread only.

#include "Platform/Windows/WinUser.h"

class Texture2D;

enum CursorMode
{
    kCursorModeAuto = 0,
    kCursorModeForceSoftware = 1,
};

void SetDefaultCursor(Texture2D* texture, float hotX, float hotY);
void SetCustomCursor(Texture2D* texture, float hotX, float hotY, int mode);
// Shows the current cursor, only while the mouse is over the game view.
void ApplyCurrentCursor();
// WM_SETCURSOR and WM_MOUSEMOVE over the game view show the current cursor;
// true for WM_SETCURSOR then (the window answers 1).
bool HandleCursorMessage(UINT message);
// The current software cursor's texture, null for a desktop cursor.
Texture2D* GetSoftwareCursorTexture();
// The current cursor's hot spot in cursor pixels.
void GetCursorHotspot(float* x, float* y);
// The desktop cursor shown for the current record (null for a software one).
HCURSOR GetCurrentCursorHandle();
void DestroyCursors();
