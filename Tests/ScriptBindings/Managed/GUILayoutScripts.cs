using System;
using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // OnGUI bodies run as the engine runs them: the layout event, then the
    // event whose rects they read back; each returns what it placed.
    public static class GUILayoutCalls
    {
        static void Bracket(string name, int layoutType)
        {
            object[] arguments = name == "BeginGUI" ? new object[] { 0, 42, layoutType } : new object[] { layoutType };
            typeof(GUIUtility).GetMethod(name, BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, arguments);
        }

        // The body's rects in the repaint that follows its layout event, or the exception it raised there.
        static string Run(Func<string> body, Func<string> repaintBody = null, int layoutType = 1)
        {
            typeof(Event).GetMethod("Internal_MakeMasterEventCurrent", BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, null);
            Event.current.type = EventType.Layout;
            Bracket("BeginGUI", layoutType);
            try { body(); }
            finally { Bracket("EndGUI", layoutType); }
            Event.current.type = EventType.Repaint;
            Bracket("BeginGUI", layoutType);
            try { return (repaintBody ?? body)(); }
            catch (Exception e) { return e.GetType().Name + ": " + e.Message; }
            finally { Bracket("EndGUI", layoutType); }
        }

        static string Text(Rect r) { return r.x + "," + r.y + "," + r.width + "," + r.height; }

        static GUIStyle Margined()
        {
            GUIStyle style = new GUIStyle();
            style.margin = new RectOffset(4, 4, 4, 4);
            style.stretchWidth = false;
            return style;
        }

        // A row in a 300 x 200 area: a fixed rect, a flexible space, a fixed rect at the far end.
        public static string FlexibleSpacePushesToTheEnd()
        {
            return Run(() => {
                GUILayout.BeginArea(new Rect(10, 10, 300, 200));
                GUILayout.BeginHorizontal();
                Rect first = GUILayoutUtility.GetRect(50, 20);
                GUILayout.FlexibleSpace();
                Rect last = GUILayoutUtility.GetRect(30, 20);
                GUILayout.EndHorizontal();
                Rect row = GUILayoutUtility.GetLastRect();
                GUILayout.EndArea();
                return Text(first) + " " + Text(last) + " " + Text(row);
            });
        }

        // Two that may shrink from 100 to 50 share a row of 150 less their collapsed margins;
        // stretching ones share what is left over, up to their maximum.
        public static string RoomIsSharedTowardsPreferredThenByStretch()
        {
            GUIStyle style = Margined();
            return Run(() => {
                GUILayout.BeginArea(new Rect(0, 0, 150, 100));
                GUILayout.BeginHorizontal();
                Rect a = GUILayoutUtility.GetRect(50, 100, 10, 10, style);
                Rect b = GUILayoutUtility.GetRect(50, 100, 10, 10, style);
                GUILayout.EndHorizontal();
                GUILayout.EndArea();
                GUILayout.BeginArea(new Rect(0, 0, 300, 100));
                GUILayout.BeginHorizontal();
                Rect c = GUILayoutUtility.GetRect(20, 20, style, GUILayout.ExpandWidth(true));
                Rect d = GUILayoutUtility.GetRect(20, 20, style, GUILayout.ExpandWidth(true), GUILayout.MaxWidth(60));
                Rect e = GUILayoutUtility.GetRect(20, 20, style);
                GUILayout.EndHorizontal();
                GUILayout.EndArea();
                return Text(a) + " " + Text(b) + " " + Text(c) + " " + Text(d) + " " + Text(e);
            });
        }

        // One below the other with the margins collapsed; a fixed-size option and a space.
        public static string AColumnStacksAndTakesItsWidth()
        {
            GUIStyle style = Margined();
            return Run(() => {
                GUILayout.BeginArea(new Rect(0, 0, 200, 300));
                Rect a = GUILayoutUtility.GetRect(30, 10, style, GUILayout.ExpandWidth(true));
                GUILayout.Space(6);
                Rect b = GUILayoutUtility.GetRect(30, 10, style, GUILayout.Width(70), GUILayout.Height(25));
                GUILayout.EndArea();
                return Text(a) + " " + Text(b);
            });
        }

        // A view of 100 high over 10 rows of 20: a vertical bar takes 15 of the width.
        public static string AScrollViewKeepsItsContentAndShowsABar()
        {
            GUIStyle bar = new GUIStyle();
            return Run(() => {
                GUILayout.BeginArea(new Rect(0, 0, 200, 300));
                GUILayout.BeginScrollView(Vector2.zero, bar, bar, GUILayout.Height(100));
                Rect first = GUILayoutUtility.GetRect(10, 20, GUILayout.ExpandWidth(true));
                for (int i = 1; i < 10; ++i)
                    GUILayoutUtility.GetRect(10, 20);
                GUILayout.EndScrollView();
                Rect view = GUILayoutUtility.GetLastRect();
                GUILayout.EndArea();
                return Text(view) + " " + Text(first);
            });
        }

        // What the layout event did not see, groups ended once too often, and a behaviour without layout.
        public static string MistakesSaySo()
        {
            string more = Run(() => { GUILayoutUtility.GetRect(10, 10); return ""; },
                              () => { GUILayoutUtility.GetRect(10, 10); GUILayoutUtility.GetRect(10, 10); return "no error"; });
            string ended = Run(() => "", () => { GUILayout.EndHorizontal(); return "no error"; });
            string groupForControl = Run(() => { GUILayoutUtility.GetRect(10, 10); return ""; },
                                         () => { GUILayout.BeginVertical(); return "no error"; });
            string withoutLayout = Run(() => "", () => { GUILayoutUtility.GetRect(10, 10); return "no error"; }, 0);
            string notANumber = Run(() => {
                GUILayout.BeginArea(new Rect(0, 0, 100, 100));
                Rect r = GUILayoutUtility.GetRect(float.NaN, 10, GUILayout.Width(float.PositiveInfinity), GUILayout.MinHeight(float.NaN));
                GUILayout.EndArea();
                return "sizes " + Text(r);
            });
            // A group left open is logged, once however many frames leave it so.
            for (int frame = 0; frame < 2; ++frame)
                Run(() => { GUILayout.BeginVertical(); return ""; });
            return more + "\n" + ended + "\n" + groupForControl + "\n" + withoutLayout + "\n" + notANumber;
        }

        static string s_Edited = "";
        static bool s_EditedIsArea, s_EditedIsPassword;

        // A field (or an area, or a password field) of its own with this text, not yet focused.
        public static string EditStart(string text, int multiline, int password)
        {
            s_Edited = text;
            s_EditedIsArea = multiline != 0;
            s_EditedIsPassword = password != 0;
            GUIUtility.keyboardControl = 0;
            return text;
        }

        // One step on it: "click", "double", "triple" (a press at 20,20 and its
        // release), a key ("Left", "Right", "Home", "End", "Backspace",
        // "Delete", after "C-" for Control and "S-" for Shift), "t:" and the
        // characters to type ('~' types a space), or "u:" and one UTF-16 unit
        // in hex. The text afterwards.
        public static string EditStep(string step)
        {
            if (s_FieldStyle == null)
                s_FieldStyle = new GUIStyle();
            if (step == "click" || step == "double" || step == "triple")
            {
                Feed(EventType.MouseDown, KeyCode.None, '\0', EventModifiers.None, step == "double" ? 2 : 1);
                return Feed(EventType.MouseUp, KeyCode.None, '\0', EventModifiers.None, 1);
            }
            if (step.StartsWith("t:"))
            {
                string typed = "";
                foreach (char c in step.Substring(2))
                    typed = Feed(EventType.KeyDown, KeyCode.None, c == '~' ? ' ' : c, EventModifiers.None, 0);
                return typed;
            }
            if (step.StartsWith("u:"))
                return Feed(EventType.KeyDown, KeyCode.None, (char)System.Convert.ToInt32(step.Substring(2), 16), EventModifiers.None, 0);
            EventModifiers modifiers = EventModifiers.None;
            for (;;)
            {
                if (step.StartsWith("C-"))
                    modifiers |= EventModifiers.Control;
                else if (step.StartsWith("S-"))
                    modifiers |= EventModifiers.Shift;
                else
                    break;
                step = step.Substring(2);
            }
            KeyCode key = step == "Left" ? KeyCode.LeftArrow : step == "Right" ? KeyCode.RightArrow
                        : (KeyCode)System.Enum.Parse(typeof(KeyCode), step);
            return Feed(EventType.KeyDown, key, '\0', modifiers, 0);
        }

        static string Feed(EventType type, KeyCode key, char character, EventModifiers modifiers, int clickCount)
        {
            typeof(Event).GetMethod("Internal_MakeMasterEventCurrent", BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, null);
            Event e = Event.current;
            e.type = type;
            e.mousePosition = new Vector2(20, 20);
            e.keyCode = key;
            e.character = character;
            e.modifiers = modifiers;
            e.clickCount = clickCount;
            Rect rect = new Rect(10, 10, 100, 30);
            if (s_EditedIsPassword)
                s_Edited = GUI.PasswordField(rect, s_Edited, '*', s_FieldStyle);
            else if (s_EditedIsArea)
                s_Edited = GUI.TextArea(rect, s_Edited, s_FieldStyle);
            else
                s_Edited = GUI.TextField(rect, s_Edited, s_FieldStyle);
            return s_Edited;
        }

        // One event of a field of at most 5 characters: its text afterwards and whether it changed.
        static string s_Field = "";
        static GUIStyle s_FieldStyle;

        static string s_Password = "";

        public static string TextFieldStep(int type, int keyCode, int character, int modifiers, int password)
        {
            if (s_FieldStyle == null)
                s_FieldStyle = new GUIStyle();
            // The event as the engine hands it over: the master event, current.
            typeof(Event).GetMethod("Internal_MakeMasterEventCurrent", BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, null);
            Event e = Event.current;
            e.type = (EventType)type;
            e.mousePosition = new Vector2(20, 20);
            e.keyCode = (KeyCode)keyCode;
            e.character = (char)character;
            e.modifiers = (EventModifiers)modifiers;
            GUI.changed = false;
            if (password != 0)
            {
                s_Password = GUI.PasswordField(new Rect(10, 10, 100, 30), s_Password, '*', s_FieldStyle);
                return s_Password + " clipboard [" + GUIUtility.systemCopyBuffer + "]";
            }
            s_Field = GUI.TextField(new Rect(10, 10, 100, 30), s_Field, 5, s_FieldStyle);
            return s_Field + (GUI.changed ? " changed" : "");
        }
    }
}
