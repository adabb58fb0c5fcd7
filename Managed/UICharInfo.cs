using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // The caret position in front of a character of generated text, and the character's advance.
    [StructLayout(LayoutKind.Sequential)]
    public struct UICharInfo
    {
        public Vector2 cursorPos;
        public float charWidth;
    }
}
