#pragma once
// The system clipboard as Unicode text; it backs the GUI's system copy buffer
// (GUIUtility.systemCopyBuffer). Until a window system exists the clipboard is
// the process's own.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

// Replaces the clipboard's contents with the text; nothing happens when the
// clipboard cannot be opened. An empty text leaves an empty Unicode text.
void SetClipboardText(const EngineString& text);
// The clipboard's Unicode text, or an empty string when it holds none.
EngineString GetClipboardText();
