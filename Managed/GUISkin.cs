namespace ZarvoEngine
{
    // A set of GUI styles that OnGUI code draws with, and the font of those
    // without one of their own.
    public sealed class GUISkin : ScriptableObject
    {
        [SerializeField] private Font m_Font;
        [SerializeField] private GUIStyle m_box = new GUIStyle();
        [SerializeField] private GUIStyle m_button = new GUIStyle();
        [SerializeField] private GUIStyle m_toggle = new GUIStyle();
        [SerializeField] private GUIStyle m_label = new GUIStyle();
        [SerializeField] private GUIStyle m_textField = new GUIStyle();
        [SerializeField] private GUIStyle m_textArea = new GUIStyle();
        [SerializeField] private GUIStyle m_window = new GUIStyle();
        [SerializeField] private GUIStyle[] m_CustomStyles = new GUIStyle[0];
        [SerializeField] private GUISettings m_Settings = new GUISettings();

        private static GUISkin s_Builtin;

        public Font font { get { return m_Font; } set { m_Font = value; } }
        public GUIStyle box { get { return m_box; } set { m_box = value; } }
        public GUIStyle button { get { return m_button; } set { m_button = value; } }
        public GUIStyle toggle { get { return m_toggle; } set { m_toggle = value; } }
        public GUIStyle label { get { return m_label; } set { m_label = value; } }
        public GUIStyle textField { get { return m_textField; } set { m_textField = value; } }
        public GUIStyle textArea { get { return m_textArea; } set { m_textArea = value; } }
        public GUIStyle window { get { return m_window; } set { m_window = value; } }
        public GUIStyle[] customStyles { get { return m_CustomStyles; } set { m_CustomStyles = value; } }
        // Scroll bars and sliders: the skin's custom styles of those names, a plain style when it lacks them.
        public GUIStyle horizontalScrollbar { get { return Custom("horizontalscrollbar"); } }
        public GUIStyle horizontalScrollbarThumb { get { return Custom("horizontalscrollbarthumb"); } }
        public GUIStyle verticalScrollbar { get { return Custom("verticalscrollbar"); } }
        public GUIStyle verticalScrollbarThumb { get { return Custom("verticalscrollbarthumb"); } }
        public GUIStyle horizontalSlider { get { return Custom("horizontalslider"); } }
        public GUIStyle horizontalSliderThumb { get { return Custom("horizontalsliderthumb"); } }
        public GUIStyle verticalSlider { get { return Custom("verticalslider"); } }
        public GUIStyle verticalSliderThumb { get { return Custom("verticalsliderthumb"); } }

        private System.Collections.Generic.Dictionary<string, GUIStyle> m_Found;
        private GUIStyle[] m_FoundIn;

        private GUIStyle Custom(string styleName)
        {
            // A script may replace the custom styles: what was found in the old ones is forgotten.
            if (m_Found == null || m_FoundIn != m_CustomStyles)
            {
                m_Found = new System.Collections.Generic.Dictionary<string, GUIStyle>();
                m_FoundIn = m_CustomStyles;
            }
            GUIStyle style;
            if (!m_Found.TryGetValue(styleName, out style))
            {
                style = FindStyle(styleName) ?? new GUIStyle();
                m_Found[styleName] = style;
            }
            return style;
        }

        // How text fields behave: cursor and selection colours, cursor flashing, clicks that select.
        public GUISettings settings { get { return m_Settings; } }

        // Styles without a font of their own take the skin's.
        internal void MakeCurrent()
        {
            GUIStyle.SetDefaultFont(m_Font);
        }

        // The style of that name (a built-in one or a custom one); null when there is none.
        public GUIStyle FindStyle(string styleName)
        {
            foreach (GUIStyle style in new GUIStyle[] { m_box, m_button, m_toggle, m_label, m_textField, m_textArea, m_window })
                if (style != null && style.name == styleName)
                    return style;
            if (m_CustomStyles != null)
                foreach (GUIStyle style in m_CustomStyles)
                    if (style != null && style.name == styleName)
                        return style;
            return null;
        }

        // The player's own skin; a plain one (default styles) when the game's
        // data lacks it.
        internal static GUISkin builtin
        {
            get
            {
                if (s_Builtin == null)
                {
                    s_Builtin = GUIUtility.GetDefaultSkin();
                    if (s_Builtin == null)
                    {
                        Debug.LogWarning("The built-in GUI skin is missing from the game's data: controls are drawn without backgrounds.");
                        s_Builtin = (GUISkin)CreateInstance(typeof(GUISkin));
                    }
                }
                return s_Builtin;
            }
        }
    }
}
