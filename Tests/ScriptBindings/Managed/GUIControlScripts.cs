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
