using System;
using ZarvoEngine;

namespace MonoTests
{
    // Screen as scripts see it.
    public static class ScreenCalls
    {
        public static string Request()
        {
            int before = Screen.width;
            Screen.SetResolution(800, 600, false, 60);
            return before + " " + Screen.width + " " + Screen.fullScreen;
        }

        public static string Modes()
        {
            string text = "";
            foreach (Resolution mode in Screen.resolutions)
                text += mode.width + "x" + mode.height + "@" + mode.refreshRate + " ";
            Resolution current = Screen.currentResolution;
            return text + "| " + current.width + "x" + current.height + "@" + current.refreshRate;
        }

        public static string DisplayCount()
        {
            return Display.displays.Length.ToString();
        }

        public static string Rest()
        {
            Screen.sleepTimeout = 30;
            Screen.autorotateToPortrait = true;
            Screen.autorotateToLandscapeLeft = true;
            Screen.autorotateToLandscapeLeft = false;
            Screen.orientation = 3;
            Screen.fullScreen = false;
            return Screen.sleepTimeout + " " + Screen.autorotateToPortrait + " " + Screen.autorotateToLandscapeLeft + " " +
                   Screen.orientation + " " + Screen.dpi + " " + Screen.showCursor + " " + Screen.lockCursor;
        }
    }
}
