using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // Offsets for the four edges of a rectangle, as GUI styles use them for borders, margins and padding.
    // m_Ptr is the engine's record of the offsets; it stays null until the GUI style bindings own one,
    // and until then the offsets live in this object.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class RectOffset
    {
        internal IntPtr m_Ptr;
        private int m_Left;
        private int m_Right;
        private int m_Top;
        private int m_Bottom;

        public RectOffset()
        {
        }

        public RectOffset(int left, int right, int top, int bottom)
        {
            m_Left = left;
            m_Right = right;
            m_Top = top;
            m_Bottom = bottom;
        }

        public int left { get { return m_Left; } set { m_Left = value; } }
        public int right { get { return m_Right; } set { m_Right = value; } }
        public int top { get { return m_Top; } set { m_Top = value; } }
        public int bottom { get { return m_Bottom; } set { m_Bottom = value; } }
        public int horizontal { get { return m_Left + m_Right; } }
        public int vertical { get { return m_Top + m_Bottom; } }

        public Rect Add(Rect rect)
        {
            return new Rect(rect.x - m_Left, rect.y - m_Top, rect.width + m_Left + m_Right, rect.height + m_Top + m_Bottom);
        }

        public Rect Remove(Rect rect)
        {
            return new Rect(rect.x + m_Left, rect.y + m_Top, rect.width - m_Left - m_Right, rect.height - m_Top - m_Bottom);
        }

        public override string ToString()
        {
            return String.Format("RectOffset (l:{0} r:{1} t:{2} b:{3})", m_Left, m_Right, m_Top, m_Bottom);
        }
    }
}
