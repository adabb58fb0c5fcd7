using System;

namespace ZarvoEngine
{
    // A display the player can render to. The player tells the list of displays once at start-up.
    public sealed class Display
    {
        public delegate void DisplaysUpdatedDelegate();

        internal IntPtr nativeDisplay;

        public static Display[] displays = new Display[] { new Display() };
        private static Display s_MainDisplay = displays[0];

        // Raised when the player reports a new list of displays.
        public static event DisplaysUpdatedDelegate onDisplaysUpdated;

        internal Display()
        {
            nativeDisplay = IntPtr.Zero;
        }

        internal Display(IntPtr nativeDisplay)
        {
            this.nativeDisplay = nativeDisplay;
        }

        public static Display main { get { return s_MainDisplay; } }

        // The player passes the display indices 0 .. count - 1. There is always a main display, so an
        // empty or missing list keeps a single one.
        private static void RecreateDisplayList(int[] nativeDisplay)
        {
            int count = nativeDisplay != null ? nativeDisplay.Length : 0;
            if (count == 0)
            {
                displays = new Display[] { new Display() };
            }
            else
            {
                Display[] list = new Display[count];
                for (int i = 0; i < count; ++i)
                    list[i] = new Display(new IntPtr(nativeDisplay[i]));
                displays = list;
            }
            s_MainDisplay = displays[0];
        }

        private static void FireDisplaysUpdated()
        {
            DisplaysUpdatedDelegate handler = onDisplaysUpdated;
            if (handler != null)
                handler();
        }
    }
}
