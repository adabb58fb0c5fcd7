#pragma once
// The controls the engine runs natively for the scripts' GUI.Label,
// GUI.Button and GUI.Toggle: each reads the current event of the GUI state,
// takes or gives up the hot control, and draws on a repaint.

class GUIState;
class GUIStyle;
struct GUIContent;
struct Rectf;

namespace IMGUI
{
// The control-ID hint of buttons.
constexpr int kButtonHint = 2001146706;

void GUILabel(GUIState& state, const Rectf& rect, const GUIContent& content, GUIStyle& style);
// True on a release inside after a press inside, and on Space with the keyboard focus.
bool GUIButton(GUIState& state, const Rectf& rect, const GUIContent& content, GUIStyle& style);
// The value, inverted where a button would return true.
bool GUIToggle(GUIState& state, const Rectf& rect, int id, bool value, const GUIContent& content, GUIStyle& style);
} // namespace IMGUI
