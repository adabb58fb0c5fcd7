using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // How a GUI element looks. m_Ptr is the engine's style record; it stays null until the
    // GUI style bindings create one, and the style's data lives there, not in this object.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class GUIStyle
    {
        internal IntPtr m_Ptr;
        private string m_Name = "";

        public GUIStyle()
        {
        }

        public GUIStyle(GUIStyle other)
        {
            if (other == null)
                throw new ArgumentNullException("other");
            m_Name = other.m_Name;
        }

        public string name { get { return m_Name ?? ""; } set { m_Name = value ?? ""; } }

        public static GUIStyle none { get { return new GUIStyle(); } }

        // The engine calls this after it has remapped the style's object references.
        internal void InternalOnAfterDeserialize()
        {
        }

        public override string ToString() { return String.Format("GUIStyle '{0}'", m_Name); }
    }
}
