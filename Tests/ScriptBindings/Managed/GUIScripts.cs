using System;
using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // The GUI state, events and clips as scripts reach them.
    public static class GUICalls
    {
        const BindingFlags kPrivateStatic = BindingFlags.NonPublic | BindingFlags.Static;

        // Without engine objects no skin can be made: the script sees null, not a crash.
        public static string SkinWithoutEngineObjects()
        {
            return GUI.skin == null ? "null" : "a skin";
        }

        static object CallPrivate(Type type, string name, params object[] arguments)
        {
            return type.GetMethod(name, kPrivateStatic).Invoke(null, arguments);
        }

        public static string ControlIDsOutsideOnGUI()
        {
            int first = GUIUtility.GetControlID(FocusType.Passive);
            int a = GUIUtility.GetPermanentControlID();
            int b = GUIUtility.GetPermanentControlID();
            return first + " " + a + " " + b;
        }

        public static string Tooltips()
        {
            object never = CallPrivate(typeof(GUI), "Internal_GetTooltip");
            GUI.tooltip = "";
            object empty = CallPrivate(typeof(GUI), "Internal_GetTooltip");
            GUI.tooltip = "Grüße";
            return (never == null ? "null" : "set") + " [" + (string)empty + "] " + (empty == null ? "null" : "not null")
                + " " + GUI.tooltip;
        }

        public static string StateRoundTrips()
        {
            GUI.color = new Color(0.5f, 0.25f, 1f, 0.75f);
            GUI.changed = true;
            GUI.depth = -3;
            GUIUtility.hotControl = 7;
            GUIUtility.keyboardControl = 9;
            Color c = GUI.color;
            string text = c.r + " " + c.g + " " + c.a + " " + GUI.changed + " " + GUI.depth + " " + GUIUtility.hotControl
                + " " + GUIUtility.keyboardControl;
            GUI.SetNextControlName("name field");
            int id = GUIUtility.GetControlID(FocusType.Keyboard);
            text += " " + (id > 0);
            GUI.FocusControl("no such control");
            text += " " + GUIUtility.keyboardControl + " [" + GUI.GetNameOfFocusedControl() + "]";
            GUIUtility.hotControl = 0;
            return text;
        }

        public static string Clipboard()
        {
            GUIUtility.systemCopyBuffer = "Grüße ✓ 日本";
            return GUIUtility.systemCopyBuffer;
        }

        public static string FlashSpeed()
        {
            return new GUISettings().cursorFlashSpeed.ToString("F3");
        }

        public static string FlashOffset()
        {
            return ((float)CallPrivate(typeof(GUIStyle), "Internal_GetCursorFlashOffset")).ToString("F3");
        }

        public static string NewEvents()
        {
            Event e = new Event();
            string text = e.rawType + " " + (int)e.rawType;
            e.Use();
            text += " " + (int)e.rawType + " [" + e.commandName + "]";
            e.commandName = "Copy";
            e.mousePosition = new Vector2(3, 4);
            e.keyCode = KeyCode.A;
            e.shift = true;
            Event copy = new Event(e);
            e.commandName = null;
            text += " [" + e.commandName + "] " + copy.commandName + " " + copy.mousePosition.x + "," + copy.mousePosition.y
                + " " + copy.keyCode + " " + copy.modifiers + " " + copy.shift;
            return text;
        }

        public static string EventsWithoutRecord()
        {
            Event e = new Event();
            typeof(Event).GetMethod("Cleanup", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(e, null);
            string text = "";
            try { text += e.rawType; } catch (NullReferenceException x) { text += x.Message; }
            text += " ";
            try { new Event(e); } catch (NullReferenceException x) { text += x.Message; }
            text += " ";
            try { Event.PopEvent(e); } catch (NullReferenceException x) { text += x.Message; }
            text += " ";
            try { new Event(null); } catch (ArgumentException x) { text += x.Message; }
            return text;
        }

        public static string PopEvents()
        {
            string text = Event.GetEventCount().ToString();
            Event e = new Event();
            while (Event.PopEvent(e))
                text += " " + e.rawType + ":" + e.keyCode + ":" + (int)e.character;
            text += " " + Event.PopEvent(e) + " " + e.rawType + " " + Event.GetEventCount();
            return text;
        }

        public static void MakeMasterEventCurrent()
        {
            CallPrivate(typeof(Event), "Internal_MakeMasterEventCurrent");
        }

        public static string CurrentEvent()
        {
            Event e = Event.current;
            string text = e.type + " " + e.mousePosition.x + "," + e.mousePosition.y + " " + e.button;
            GUI.enabled = false;
            text += " " + e.type + " " + e.rawType;
            GUI.enabled = true;
            return text;
        }

        public static string ClipsAndMatrix()
        {
            GUI.BeginGroup(new Rect(100, 50, 200, 100));
            Vector2 origin = GUIUtility.GUIToScreenPoint(Vector2.zero);
            Vector2 back = GUIUtility.ScreenToGUIPoint(new Vector2(110, 60));
            GUI.EndGroup();
            GUI.matrix = Matrix4x4.Scale(new Vector3(2, 2, 1));
            Vector2 scaled = GUIUtility.GUIToScreenPoint(new Vector2(10, 10));
            GUI.matrix = Matrix4x4.Scale(new Vector3(1, 1, 0));
            float kept = GUI.matrix.m00;
            GUI.matrix = Matrix4x4.identity;
            return origin.x + "," + origin.y + " " + back.x + "," + back.y + " " + scaled.x + "," + scaled.y + " " + kept;
        }
    }
}
