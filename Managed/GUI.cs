namespace ZarvoEngine
{
    // Immediate-mode GUI drawn from OnGUI.
    public class GUI
    {
        public delegate void WindowFunction(int id);

        private static GUISkin s_Skin;

        // The skin OnGUI code draws with; null means the built-in one.
        public static GUISkin skin
        {
            get { return s_Skin; }
            set { s_Skin = value; }
        }

        // The engine calls this to run a window's contents with the skin the window was opened with.
        internal static void CallWindowDelegate(WindowFunction func, int id, GUISkin skin, int forceRect, float width,
                                                float height, GUIStyle style)
        {
            if (func == null)
                return;
            GUISkin previous = s_Skin;
            if (skin != null)
                s_Skin = skin;
            try
            {
                func(id);
            }
            finally
            {
                s_Skin = previous;
            }
        }
    }
}
