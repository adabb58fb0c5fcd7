using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A display mode, copied field by field from the engine's display-mode record.
    [StructLayout(LayoutKind.Sequential)]
    public struct Resolution
    {
        private int m_Width;
        private int m_Height;
        private int m_RefreshRate;

        public int width { get { return m_Width; } set { m_Width = value; } }
        public int height { get { return m_Height; } set { m_Height = value; } }
        public int refreshRate { get { return m_RefreshRate; } set { m_RefreshRate = value; } }

        public override string ToString() { return String.Format("{0} x {1} @ {2}Hz", m_Width, m_Height, m_RefreshRate); }
    }
}
