using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // The native controls and style calls as scripts reach them; the test
    // sets the event each call sees.
    public static class GUIControlCalls
    {
        static readonly GUIStyle s_Style = new GUIStyle();

        public static string Button()
        {
            bool clicked = GUI.Button(new Rect(10, 10, 100, 30), new GUIContent("OK", "press"), s_Style);
            return clicked + " " + GUI.changed + " " + (GUIUtility.hotControl != 0);
        }

        public static string Toggle()
        {
            return GUI.Toggle(new Rect(10, 10, 100, 30), true, "On", s_Style).ToString();
        }

        // The content a control would be drawing with when a prefix label comes.
        public static readonly GUIContent s_FirstContent = new GUIContent("first");
        public static GUIContent FirstContent() { return s_FirstContent; }

        // A label that carries only a tooltip, drawn under the mouse; the tooltip
        // it leaves tells what was drawn.
        public static string DrawLabel(bool asPrefix)
        {
            GUIContent label = new GUIContent("", "prefix tip");
            object[] arguments = { new Rect(10, 10, 100, 30), label, 7 };
            if (asPrefix)
                typeof(GUIStyle).GetMethod("DrawPrefixLabel", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(s_Style, arguments);
            else
                s_Style.Draw(new Rect(10, 10, 100, 30), label, 7);
            return (string)typeof(GUI).GetMethod("Internal_GetMouseTooltip", BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, null);
        }

        static void Nothing(int id) {}

        static object Layout(string name, params object[] arguments)
        {
            return typeof(GUILayoutUtility).GetMethod(name, BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, arguments);
        }

        static string Text(Rect r)
        {
            return r.x + "," + r.y + "," + r.width + "," + r.height;
        }

        // Registers two windows and a modal one, then moves, reorders and measures them.
        public static string Windows()
        {
            // A private call read through a delegate; the method of that name without parameters (the
            // internal call itself is the overload that hands its rectangle out through an out parameter).
            System.Func<Rect> bounds = (System.Func<Rect>)System.Delegate.CreateDelegate(typeof(System.Func<Rect>),
                typeof(GUILayoutUtility).GetMethod("GetWindowsBounds", BindingFlags.NonPublic | BindingFlags.Static,
                                                   null, System.Type.EmptyTypes, null));
            // Through the calls the public overloads end in, without a skin.
            GUI.WindowFunction nothing = Nothing;
            MethodInfo window = typeof(GUI).GetMethod("DoWindow", BindingFlags.NonPublic | BindingFlags.Static);
            MethodInfo modal = typeof(GUI).GetMethod("DoModalWindow", BindingFlags.NonPublic | BindingFlags.Static);
            Rect first = (Rect)window.Invoke(null, new object[] { 1, new Rect(10, 10, 50, 50), nothing, new GUIContent("One"), s_Style, null, true });
            window.Invoke(null, new object[] { 2, new Rect(100, 0, 20, 20), nothing, new GUIContent("Two"), s_Style, null, true });
            modal.Invoke(null, new object[] { 3, new Rect(-5, 30, 10, 10), nothing, new GUIContent("Three"), s_Style, null });
            Layout("MoveWindow", 1, new Rect(0, 5, 50, 50));
            GUI.BringWindowToBack(2);
            GUI.FocusWindow(1);  // refused: window 3 is modal
            string result = Text(first) + " " + Text((Rect)Layout("GetWindowRect", 1)) + " " +
                            Text((Rect)Layout("GetWindowRect", 9)) + " " + Text(bounds()) + " " +
                            typeof(GUIUtility).GetProperty("hasModalWindow", BindingFlags.NonPublic | BindingFlags.Static).GetValue(null, null);
            GUI.DragWindow();
            return result;
        }

        public static string NullContent()
        {
            GUI.Label(new Rect(0, 0, 10, 10), (GUIContent)null, s_Style);
            GUIStyle padded = new GUIStyle();
            padded.padding = new RectOffset(4, 4, 2, 2);
            padded.fixedHeight = 20;
            Vector2 size = padded.CalcSize(GUIContent.none);
            return size.x + "," + size.y;
        }
    }
}
