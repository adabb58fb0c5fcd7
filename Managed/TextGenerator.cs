using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // Lays out text into vertices, characters and lines for UI text. m_Ptr is the engine's
    // generator record; it stays null until the text generator bindings create one.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class TextGenerator
    {
        internal IntPtr m_Ptr;

        public TextGenerator()
        {
        }
    }
}
