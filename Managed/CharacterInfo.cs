using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A glyph of a font as scripts see it; the font's own record starts with the same 48 bytes.
    [StructLayout(LayoutKind.Sequential)]
    public struct CharacterInfo
    {
        public int index;
        public Rect uv;
        public Rect vert;
        public float width;
        public int size;
        public FontStyle style;
        public bool flipped;
    }
}
