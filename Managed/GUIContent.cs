using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // What a GUI control shows: a text, an image and a tooltip. The engine reads
    // the three fields in this order, so their layout is fixed.
    [StructLayout(LayoutKind.Sequential)]
    public class GUIContent
    {
        [SerializeField] private string m_Text = string.Empty;
        [SerializeField] private Texture m_Image;
        [SerializeField] private string m_Tooltip = string.Empty;

        private static readonly GUIContent s_Text = new GUIContent();

        // Content without text, image or tooltip.
        public static GUIContent none = new GUIContent("");

        public GUIContent() { }
        public GUIContent(string text) { m_Text = text; }
        public GUIContent(Texture image) { m_Image = image; }
        public GUIContent(string text, Texture image) { m_Text = text; m_Image = image; }
        public GUIContent(string text, string tooltip) { m_Text = text; m_Tooltip = tooltip; }
        public GUIContent(Texture image, string tooltip) { m_Image = image; m_Tooltip = tooltip; }
        public GUIContent(string text, Texture image, string tooltip) { m_Text = text; m_Image = image; m_Tooltip = tooltip; }
        public GUIContent(GUIContent src) { m_Text = src.m_Text; m_Image = src.m_Image; m_Tooltip = src.m_Tooltip; }

        public string text { get { return m_Text; } set { m_Text = value; } }
        public Texture image { get { return m_Image; } set { m_Image = value; } }
        public string tooltip { get { return m_Tooltip; } set { m_Tooltip = value; } }

        // One shared content for the controls that take a plain text.
        internal static GUIContent Temp(string text)
        {
            s_Text.m_Text = text;
            s_Text.m_Image = null;
            s_Text.m_Tooltip = string.Empty;
            return s_Text;
        }

        internal static GUIContent Temp(Texture image)
        {
            s_Text.m_Text = string.Empty;
            s_Text.m_Image = image;
            s_Text.m_Tooltip = string.Empty;
            return s_Text;
        }

        internal static GUIContent[] Temp(string[] texts)
        {
            if (texts == null)
                return null;
            GUIContent[] contents = new GUIContent[texts.Length];
            for (int i = 0; i < texts.Length; ++i)
                contents[i] = new GUIContent(texts[i]);
            return contents;
        }
    }
}
