using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // The base of the values a coroutine yields to tell the engine when to resume it.
    [StructLayout(LayoutKind.Sequential)]
    public class YieldInstruction
    {
    }
}
