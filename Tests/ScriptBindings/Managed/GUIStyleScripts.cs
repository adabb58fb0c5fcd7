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

        public static string OffsetsAddAndRemove()
        {
            RectOffset offset = new RectOffset(2, 3, 4, 5);
            Rect rect = new Rect(10, 10, 100, 50);
            Rect added = offset.Add(rect);
            Rect removed = offset.Remove(rect);
            offset.left = 7;
            return added.x + " " + added.y + " " + added.width + " " + added.height + " | " + removed.x + " " + removed.y
                + " " + removed.width + " " + removed.height + " | " + offset.horizontal + " " + offset.vertical;
        }

        // A wrapper whose native record is gone, as after its finalizer ran.
        public static string ReleasedRecordsRaise()
        {
            RectOffset offset = new RectOffset();
            GUIStyle style = new GUIStyle();
            System.Reflection.BindingFlags flags = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance;
            typeof(RectOffset).GetMethod("Cleanup", flags).Invoke(offset, null);
            typeof(GUIStyle).GetMethod("Cleanup", flags).Invoke(style, null);
            string text = "";
            try { text += offset.left; } catch (NullReferenceException e) { text += e.Message; }
            text += " ";
            try { new GUIStyle(style); } catch (NullReferenceException e) { text += e.Message; }
            return text;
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
