using System;
using ZarvoEngine;

namespace MonoTests
{
    // Styles made, copied and released by scripts.
    public static class GUIStyleCalls
    {
        public static string CopyKeepsTheNativeData()
        {
            GUIStyle source = new GUIStyle();
            source.name = "button";
            GUIStyle copy = new GUIStyle(source);
            source.name = "changed";
            return copy.name + " " + source.name;
        }

        public static string NullCopySourceThrows()
        {
            try
            {
                new GUIStyle(null);
                return "no exception";
            }
            catch (ArgumentNullException)
            {
                return "ArgumentNullException";
            }
        }

        public static string ManyStylesAreReleased()
        {
            for (int i = 0; i < 1000; ++i)
                new GUIStyle().name = "temporary";
            GC.Collect();
            GC.WaitForPendingFinalizers();
            return GUIStyle.none.name;
        }
    }
}
