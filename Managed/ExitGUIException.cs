using System;

namespace ZarvoEngine
{
    // Thrown by GUIUtility.ExitGUI to leave OnGUI at once; the engine does not report it as an error.
    public sealed class ExitGUIException : Exception
    {
    }
}
