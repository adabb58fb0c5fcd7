using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A line of generated text: its first character and its height.
    [StructLayout(LayoutKind.Sequential)]
    public struct UILineInfo
    {
        public int startCharIdx;
        public int height;
    }
}
