#pragma once
// What the immediate-mode GUI's script calls share: the one GUI state they
// work on.

#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"

// The GUI state exists from engine start-up to shutdown; a call outside that
// span is the script's error, not a crash.
inline GUIState& ScriptGUIState()
{
    GUIState* state = GetGUIStatePtr();
    if (!state)
        Scripting::RaiseZarvoException("The GUI is not running: its calls work only while the engine runs.");
    return *state;
}

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Textures/Texture.h"

// Fills one of the shared native contents from a script's GUIContent (text,
// image, tooltip, in that order). The text borrows the managed strings, which
// the caller's argument keeps alive for the call.
inline GUIContent& FillTempGUIContent(GUIContent& temp, ScriptingObjectPtr content)
{
    temp.text.Clear();
    temp.tooltip.Clear();
    temp.image = nullptr;
    if (!content)
    {
        WarningString("GUIContent is null. Use GUIContent.none.");
        return temp;
    }
    using ManagedLayout::FieldAt;
    using ManagedLayout::kFirstFieldOffset;
    temp.text.BorrowManagedString(FieldAt<ScriptingStringPtr>(content, kFirstFieldOffset));
    ScriptingObjectPtr image = FieldAt<ScriptingObjectPtr>(content, kFirstFieldOffset + sizeof(void*));
    temp.image = Scripting::GetEngineObject<Texture>(image);
    temp.tooltip.BorrowManagedString(FieldAt<ScriptingStringPtr>(content, kFirstFieldOffset + 2 * sizeof(void*)));
    return temp;
}

// The one shared native content every call fills and uses at once.
inline GUIContent& TempGUIContent(ScriptingObjectPtr content)
{
    static GUIContent temp;
    return FillTempGUIContent(temp, content);
}

// A second one, for a call made while the first may still be in use (a
// prefix label drawn inside a control that holds its own content).
inline GUIContent& SecondTempGUIContent(ScriptingObjectPtr content)
{
    static GUIContent temp;
    return FillTempGUIContent(temp, content);
}

// The native style of a script's GUIStyle; a null style is the script's error.
inline GUIStyle& ScriptGUIStyle(ScriptingObjectPtr style)
{
    GUIStyle* native = style ? ManagedLayout::FieldAt<GUIStyle*>(style, ManagedLayout::kFirstFieldOffset) : nullptr;
    if (!native)
        Scripting::RaiseNullException("GetRef");
    return *native;
}
