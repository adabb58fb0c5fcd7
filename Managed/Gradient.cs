using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A colour gradient. m_Ptr is the engine's gradient record; it stays null until the gradient
    // bindings create one, and the keys live there.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class Gradient
    {
        internal IntPtr m_Ptr;

        public Gradient()
        {
        }
    }
}
